/*
 * Formats a printf-style line and passes it to the debugger when KX_LOG contains a fixed name,
 * which is looked up once per process.
 */
#include "devlib/channel/internal/KxChannelLog.h"

#include "platform/win32/WinDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool written() {
    static const bool on = [] {
        const char* filter = std::getenv("KX_LOG");
        return filter != nullptr && std::strstr(filter, "WindowsUsbBulkMsgChannel") != nullptr;
    }();
    return on;
}

} // namespace

void KxChannelLog(int, const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    // At most 254 characters are written, leaving room for the newline and the terminator.
    std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
    std::strcat(line, "\n");
    if (written()) {
        OutputDebugStringA(line);
    }
}
