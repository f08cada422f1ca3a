/*
 * Translates Windows system error numbers into the foundation's file codes by searching a constant
 * table from the top; a number with no entry becomes KxERR_FILE_UNKNOWN, which is negative and so
 * still counts as a failure.
 */
#include "foundation/KxErr.h"

namespace {

struct Win32Entry {
    std::uint32_t systemError;
    KxErr result;
};

// Several numbers share one result, so a code cannot be turned back into its number. Each number
// stands here once, so the order of the entries does not affect the result. 38 gives success as 0
// does: a caller testing for a value below 0 sees no failure.
constexpr Win32Entry kWin32Table[] = {
    {0, KxERRSUCCESS},
    {38, KxERRSUCCESS},
    {2, KxERR_FILE_NOT_FOUND},
    {3, KxERR_FILE_NOT_FOUND},
    {5, KxERR_FILE_ACCESS_DENIED},
    {19, KxERR_FILE_ACCESS_DENIED},
    {26, KxERR_FILE_ACCESS_DENIED},
    {32, KxERR_FILE_ACCESS_DENIED},
    {33, KxERR_FILE_ACCESS_DENIED},
    {82, KxERR_FILE_ACCESS_DENIED},
    {108, KxERR_FILE_ACCESS_DENIED},
    {148, KxERR_FILE_ACCESS_DENIED},
    {170, KxERR_FILE_ACCESS_DENIED},
    {1112, KxERR_FILE_ACCESS_DENIED},
    {80, KxERR_FILE_EXISTS},
    {183, KxERR_FILE_EXISTS},
    {39, KxERR_FILE_DISK_FULL},
    {8, KxERR_FILE_NO_MEMORY},
    {14, KxERR_FILE_NO_MEMORY},
    {30, KxERR_FILE_READ_FAULT},
    {29, KxERR_FILE_WRITE_FAULT},
    {110, KxERR_FILE_OPEN_FAILED},
    {4, KxERR_FILE_TOO_MANY_OPEN},
    {25, KxERR_FILE_SEEK},
    {131, KxERR_FILE_SEEK},
    {132, KxERR_FILE_SEEK},
    {6, KxERR_FILE_NOT_OPEN},
    {17, KxERR_FILE_NOT_SAME_DEVICE},
    {21, KxERR_FILE_NOT_READY},
    {15, KxERR_FILE_BAD_PATH},
    {20, KxERR_FILE_BAD_PATH},
    {53, KxERR_FILE_BAD_PATH},
    {111, KxERR_FILE_BAD_PATH},
    {123, KxERR_FILE_BAD_PATH},
    {144, KxERR_FILE_BAD_PATH},
    {161, KxERR_FILE_BAD_PATH},
    {206, KxERR_FILE_BAD_PATH},
    {208, KxERR_FILE_BAD_PATH},
    {267, KxERR_FILE_BAD_PATH},
    {27, KxERR_FILE_CORRUPT},
    {1005, KxERR_FILE_CORRUPT},
    {1006, KxERR_FILE_CORRUPT},
    {1392, KxERR_FILE_CORRUPT},
    {1393, KxERR_FILE_CORRUPT},
    {145, KxERR_FILE_DIR_NOT_EMPTY},
};

} // namespace

// For example 32 and 33 both give KxERR_FILE_ACCESS_DENIED, and 7, which has no entry, gives
// KxERR_FILE_UNKNOWN.
KxErr KxErrorFromWin32(std::uint32_t systemError) {
    for (const Win32Entry& entry : kWin32Table) {
        if (entry.systemError == systemError) {
            return entry.result;
        }
    }
    return KxERR_FILE_UNKNOWN;
}
