#pragma once
// printf-style text, formatted into a 16 KB buffer, to the debugger output. The device
// library's own trace call is not in this tree yet; the updater's classes write through this.

void KxAppTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
