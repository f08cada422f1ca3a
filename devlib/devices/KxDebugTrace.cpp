/*
 * Formats a message on the stack and passes it to the debugger, dropping it when formatting fails.
 */
#include "devlib/devices/KxDebugTrace.h"

#include "platform/win32/WinDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void KxDebugTrace(const char* format, ...) {
    static constexpr std::size_t kLimit = 16383;
    // Room for 16,383 characters, the added line feed and the terminator.
    char line[kLimit + 2];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(line, kLimit + 1, format, arguments);
    va_end(arguments);
    if (written < 0) {
        return;
    }
    const std::size_t length = std::strlen(line);
    line[length] = '\n';
    line[length + 1] = 0;
    OutputDebugStringA(line);
}
