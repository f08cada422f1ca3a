#pragma once
// Result codes of the driver-side foundation: 0 is success, a code with bit 31 set a failure.
// They belong to the same family as the interface library's own codes.

#include <cstdint>

namespace kxdrv {

using KxResult = std::uint32_t;

enum : KxResult {
    KX_OK = 0,
    KX_E_FAIL = 0x80000000,
    KX_E_OUT_OF_MEMORY = 0x80000001,
    KX_E_BAD_ARGUMENT = 0x80000002,
    KX_E_WALK_STOPPED = 0x80000004,
    KX_E_WAIT_IN_PROGRESS = 0x80000006,
    KX_E_TOO_LARGE = 0x80000007,
    KX_E_TIMEOUT = 0x8000000A,

    KX_E_FILE_NOT_FOUND = 0x80001000,
    KX_E_FILE_ACCESS = 0x80001003,
    KX_E_FILE_EXISTS = 0x80001004,
    KX_E_FILE_DISK_FULL = 0x80001005,
    KX_E_FILE_NO_MEMORY = 0x80001006,
    KX_E_FILE_WRITE_PROTECT = 0x80001007,
    KX_E_FILE_READ_FAULT = 0x80001008,
    KX_E_FILE_WRITE_FAULT = 0x80001009,
    KX_E_FILE_EOF = 0x8000100A,
    KX_E_FILE_OPEN_FAILED = 0x8000100B,
    KX_E_FILE_NOT_OPEN = 0x8000100C,
    KX_E_FILE_ALREADY_OPEN = 0x8000100D,
    KX_E_FILE_TOO_MANY_OPEN = 0x8000100E,
    KX_E_FILE_BAD_HANDLE = 0x8000100F,
    KX_E_FILE_SEEK = 0x80001010,
    KX_E_FILE_CORRUPT = 0x80001012,
    KX_E_FILE_NOT_READY = 0x80001013,
    KX_E_FILE_BAD_PATH = 0x80001017,
    KX_E_XML_REJECTED = 0x80001019,

    KX_E_WALK_NOT_FOUND = 0x80006000,
    KX_E_WALK_BAD_PATH = 0x80006001,
    KX_E_WALK_DEVICE = 0x80006003,
    KX_E_WALK_ACCESS = 0x80006004,
    KX_E_WALK_EXISTS = 0x80006005,
    KX_E_WALK_READ_FAULT = 0x80006006,
    KX_E_WALK_WRITE_FAULT = 0x80006007,
    KX_E_WALK_DISK_FULL = 0x80006008,
    KX_E_WALK_SEEK_ON_DEVICE = 0x80006009,
    KX_E_WALK_DIR_NOT_EMPTY = 0x8000600A,
    KX_E_WALK_NOT_SAME_DEVICE = 0x8000600B,

    KX_E_THREAD_UNKNOWN = 0x8000D005,
    KX_E_THREAD_START = 0x8000D006,
};

// A Win32 error code by groups: 0 for no error, 0x80006000 to 0x8000600B for the errors of files,
// folders and devices that a directory walk meets, 0x80000000 for any other.
KxResult KxDrvErrorFromWin32(std::uint32_t error);

// A failure code has bit 31 set (it reads as negative when taken as a signed 32-bit value).
inline bool kxFailed(KxResult result) {
    return (result & 0x80000000u) != 0;
}

} // namespace kxdrv
