#pragma once
// Result codes of the programs: 0 is success, every negative value a failure. Callers test for a
// value below 0. Each area's codes stand with the library that owns the area.

#include <cstdint>

using KxErr = std::int32_t;

constexpr KxErr KxERRSUCCESS = 0;
constexpr KxErr KxERRFAIL = -1;

constexpr KxErr KxERR_THREAD_JOIN_PENDING = -100;
constexpr KxErr KxERR_THREAD_JOIN_TIMEOUT = -101;

constexpr KxErr KxERR_FILE_NOT_FOUND = -400;
constexpr KxErr KxERR_FILE_ACCESS_DENIED = -401;
constexpr KxErr KxERR_FILE_EXISTS = -402;
constexpr KxErr KxERR_FILE_DISK_FULL = -403;
constexpr KxErr KxERR_FILE_NO_MEMORY = -404;
constexpr KxErr KxERR_FILE_READ_FAULT = -405;
constexpr KxErr KxERR_FILE_WRITE_FAULT = -406;
constexpr KxErr KxERR_FILE_OPEN_FAILED = -408;
constexpr KxErr KxERR_FILE_TOO_MANY_OPEN = -409;
constexpr KxErr KxERR_FILE_SEEK = -410;
constexpr KxErr KxERR_FILE_NOT_OPEN = -413;
constexpr KxErr KxERR_FILE_NOT_SAME_DEVICE = -414;
constexpr KxErr KxERR_FILE_NOT_READY = -415;
constexpr KxErr KxERR_FILE_BAD_PATH = -417;
constexpr KxErr KxERR_FILE_CORRUPT = -418;
constexpr KxErr KxERR_FILE_DIR_NOT_EMPTY = -419;
constexpr KxErr KxERR_FILE_UNKNOWN = -421;
constexpr KxErr KxERR_FILE_BAD_FOLDER = -422;
constexpr KxErr KxERR_FILE_WALK_STOPPED = -423;

// The foundation file code for a Windows system error number.
KxErr KxErrorFromWin32(std::uint32_t systemError);
