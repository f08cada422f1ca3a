#pragma once
// The drivers' tracing: one macro, printf-style, to the debugger-output sink (quiet in tests).

#include <cstdarg>

void KxTraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define KX_TRACE(...) KxTraceLine(__VA_ARGS__)
