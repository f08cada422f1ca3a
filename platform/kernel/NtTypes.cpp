/*
 * Turns NTSTATUS values into Win32 error numbers, builds and compares counted UTF-16 strings,
 * answers the kernel version query and formats driver trace lines. The major version is the one
 * piece of shared state: KxSetKernelMajorVersion writes it and RtlGetVersion reads it. Nothing
 * here allocates memory.
 */
#include "platform/kernel/NtTypes.h"

#include "platform/kernel/KxTrace.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"

#include <atomic>
#include <cstdio>

namespace {

std::atomic<ULONG> g_majorVersion{10};

// Folds ASCII a to z only; an accented letter keeps its case and so compares as different.
WCHAR upper(WCHAR c) {
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

} // namespace

DWORD KxWin32ErrorFromNtStatus(NTSTATUS status) {
    if (NT_SUCCESS(status)) {
        return ERROR_SUCCESS;
    }
    switch (status) {
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case STATUS_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_NO_MEMORY:
        return ERROR_NOT_ENOUGH_MEMORY;
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_CANCELLED:
        return ERROR_OPERATION_ABORTED;
    case STATUS_IO_TIMEOUT:
        return 121; // ERROR_SEM_TIMEOUT
    default:
        return ERROR_GEN_FAILURE;
    }
}

// The string borrows source and copies nothing, so source must outlive it. "abc" gives Length 6
// and MaximumLength 8; null gives zero for both.
void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source) {
    std::size_t units = 0;
    if (source != nullptr) {
        while (source[units] != 0) {
            ++units;
        }
    }
    destination->Buffer = const_cast<WCHAR*>(source);
    destination->Length = static_cast<USHORT>(units * sizeof(WCHAR));
    destination->MaximumLength =
        source != nullptr ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
    const std::size_t aUnits = a->Length / sizeof(WCHAR);
    const std::size_t bUnits = b->Length / sizeof(WCHAR);
    for (std::size_t i = 0; i < aUnits && i < bUnits; ++i) {
        WCHAR x = caseInsensitive ? upper(a->Buffer[i]) : a->Buffer[i];
        WCHAR y = caseInsensitive ? upper(b->Buffer[i]) : b->Buffer[i];
        if (x != y) {
            // With case ignored, "a" against "B" gives 65 - 66 = -1; with case it gives 97 - 66 =
            // 31.
            return static_cast<LONG>(x) - static_cast<LONG>(y);
        }
    }
    // When one string is a prefix of the other the shorter sorts first: "abc" against "ab" gives 3
    // - 2 = 1.
    return static_cast<LONG>(aUnits) - static_cast<LONG>(bUnits);
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    info->dwMajorVersion = g_majorVersion.load();
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;
    // Only the first unit is written, which makes the string empty; the rest of the array keeps
    // its old contents.
    info->szCSDVersion[0] = 0;
    return STATUS_SUCCESS;
}

void KxSetKernelMajorVersion(ULONG major) {
    g_majorVersion = major;
}

void KxTraceLine(const char* format, ...) {
    // Drivers trace on every request: a line nobody would see is not formatted.
    if (!WinDebugOutputWanted()) {
        return;
    }
    // A longer message is cut to 1023 characters and a terminator.
    char line[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof(line), format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}
