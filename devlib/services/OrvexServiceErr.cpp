/*
 * Looks a transport or device code up in a fixed table and returns the library's code for it, so
 * -28 becomes -8212 and 1 stays 1.
 */
#include "devlib/services/OrvexServiceErr.h"

std::int32_t mapResult(std::int32_t code) {
    struct Row {
        std::int32_t transport;
        std::int32_t library;
    };
    static const Row kRows[] = {
        {0, 0},         {1, 1},
        {-2, -3},       {-3, -4},
        {-30, -4},      {-6, -8216},
        {-32, -8216},   {-7, -8201},
        {-9, -2},       {-13, -2},
        {-31, -2},      {-19, -8611},
        {-28, -8212},   {-43, -8209},
        {-44, -8209},   {-45, -8209},
        {-47, -8206},   {-1000, -8213},
        {-2000, -8600}, {-2001, -8601},
        {-2002, -8214}, {kServiceStreamEnded, kLibNotConnected},
    };
    for (const Row& row : kRows) {
        if (row.transport == code) {
            return row.library;
        }
    }
    // A code without a row ends here, a positive one such as 2 included.
    return -8200;
}
