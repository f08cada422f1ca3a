#pragma once
// The device library's trace line to the debugger output: printf-style, cut to 16,383
// characters, ended with a line feed.

void KxDebugTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
