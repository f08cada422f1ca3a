#pragma once
// The library's trace lines ("Class::method() - text") to the debugger output.

#include "platform/win32/WinDebug.h"

#include <cstdarg>
#include <cstdio>

// A line nobody would see is not formatted: the library traces every call.
__attribute__((format(printf, 1, 2))) inline void vaderadadoTrace(const char* format, ...) {
    if (!WinDebugOutputWanted()) {
        return;
    }
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}
