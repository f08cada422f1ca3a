/*
 * Gives driver code the fixed-width types, status values and counted-string records that the
 * kernel layer passes between its functions. A result travels as one signed 32-bit NTSTATUS whose
 * sign tells success from failure, so callers test it with NT_SUCCESS and not against zero.
 * KxWin32ErrorFromNtStatus then carries it over to user mode's error numbers.
 */
#pragma once
// The kernel's base types and status codes, cut to what the drivers use. Windows widths, as in
// platform/win32: ULONG is 32 bits, wide text is UTF-16.

#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>

using NTSTATUS = std::int32_t;
using UCHAR = std::uint8_t;
using CHAR = char;
using CCHAR = std::int8_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using PVOID = void*;
using KIRQL = UCHAR;
using KPRIORITY = LONG;
using KPROCESSOR_MODE = CHAR;
using ACCESS_MASK = ULONG;
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PLARGE_INTEGER = LARGE_INTEGER*;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

// The top bit marks warnings and errors. STATUS_PENDING (0x103) therefore passes although the
// request is not finished, while the warning STATUS_BUFFER_OVERFLOW (0x80000005) is negative and
// does not pass.
constexpr bool NT_SUCCESS(NTSTATUS status) {
    return status >= 0;
}

constexpr NTSTATUS STATUS_SUCCESS = 0;
// Same value as STATUS_SUCCESS, so the two cannot both be case labels in one switch.
constexpr NTSTATUS STATUS_WAIT_0 = 0;
constexpr NTSTATUS STATUS_TIMEOUT = 0x102;
constexpr NTSTATUS STATUS_PENDING = 0x103;
// A completion routine that returns plain success lets completion carry on up the stack;
// STATUS_MORE_PROCESSING_REQUIRED stops it there.
constexpr NTSTATUS STATUS_CONTINUE_COMPLETION = STATUS_SUCCESS;
// The literal does not fit a signed 32-bit integer, so this and the codes below are cast to keep
// the bit pattern and come out negative.
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = static_cast<NTSTATUS>(0xC0000016);
constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = static_cast<NTSTATUS>(0x80000005);
constexpr NTSTATUS STATUS_NO_MORE_ENTRIES = static_cast<NTSTATUS>(0x8000001A);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = static_cast<NTSTATUS>(0xC0000001);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);
constexpr NTSTATUS STATUS_INVALID_HANDLE = static_cast<NTSTATUS>(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = static_cast<NTSTATUS>(0xC000000E);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS STATUS_NO_MEMORY = static_cast<NTSTATUS>(0xC0000017);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS STATUS_SEMAPHORE_LIMIT_EXCEEDED = static_cast<NTSTATUS>(0xC0000047);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = static_cast<NTSTATUS>(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = static_cast<NTSTATUS>(0xC000009C);
constexpr NTSTATUS STATUS_DEVICE_NOT_CONNECTED = static_cast<NTSTATUS>(0xC000009D);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS STATUS_IO_TIMEOUT = static_cast<NTSTATUS>(0xC00000B5);
constexpr NTSTATUS STATUS_CANCELLED = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = static_cast<NTSTATUS>(0xC0000184);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = static_cast<NTSTATUS>(0xC0000206);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = static_cast<NTSTATUS>(0xC00002B6);
constexpr NTSTATUS STATUS_END_OF_FILE = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = static_cast<NTSTATUS>(0xC00000A3);
constexpr NTSTATUS STATUS_NOT_FOUND = static_cast<NTSTATUS>(0xC0000225);
constexpr NTSTATUS STATUS_PROPSET_NOT_FOUND = static_cast<NTSTATUS>(0xC0000230);
constexpr NTSTATUS STATUS_NO_MATCH = static_cast<NTSTATUS>(0xC0000272);
constexpr NTSTATUS STATUS_POWER_STATE_INVALID = static_cast<NTSTATUS>(0xC00002D3);

// The Windows error number user mode sees for a request's status: success codes (STATUS_TIMEOUT
// too) are success; the I/O manager's table gives the rest, ERROR_GEN_FAILURE for what it lacks.
DWORD KxWin32ErrorFromNtStatus(NTSTATUS status);

// A counted string: readers must go by Length, as Buffer need not end in a zero. Divide Length by
// sizeof(WCHAR) to get units, so 6 bytes are 3 units.
struct UNICODE_STRING {
    USHORT Length;        // bytes, without a terminator
    USHORT MaximumLength; // bytes
    WCHAR* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

void RtlInitUnicodeString(PUNICODE_STRING destination, const WCHAR* source);
// <0, 0, >0 as the strings sort; case-insensitive compares the upper-case forms.
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);

struct RTL_OSVERSIONINFOW {
    // RtlGetVersion neither reads nor sets this field.
    ULONG dwOSVersionInfoSize;
    ULONG dwMajorVersion;
    ULONG dwMinorVersion;
    ULONG dwBuildNumber;
    ULONG dwPlatformId;
    WCHAR szCSDVersion[128];
};

// Major version 10 unless a test sets another.
NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info);
// The setting holds for the whole process until the next call, so a test that changes it must put
// 10 back for those that follow.
void KxSetKernelMajorVersion(ULONG major);
