/*
 * Formats printf-style text in a 16 KiB heap buffer and sends it to the debugger, cutting it at
 * 16383 characters.
 */
#include "updater/app/internal/KxAppTrace.h"

#include "platform/win32/WinDebug.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

void KxAppTrace(const char* format, ...) {
    std::vector<char> buffer(16 * 1024);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    OutputDebugStringA(buffer.data());
}
