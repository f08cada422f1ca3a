#pragma once
// The update engines' diagnostic lines: printf-style, through a 16 KB buffer, to the debugger
// output.

#if defined(__GNUC__)
#define KX_UPDATE_LOG_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KX_UPDATE_LOG_FORMAT
#endif

void KxUpdateLog(const char* format, ...) KX_UPDATE_LOG_FORMAT;
