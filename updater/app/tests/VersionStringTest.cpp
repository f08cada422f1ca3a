/*
 * Pins the packed form of version text with a table of inputs, then checks that comparing the
 * packed words puts releases in the right order.
 */
#include "updater/app/VersionString.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// In the two-part forms the minor's two digits take one nibble each: "1.10" gives 0x10 in the
// second byte, while "1.9a" gives 0x90 and so ranks above it. A fourth number from 1 to 26 packs
// like a letter: 4 gives 0x64, 'd', and 27 gives 0.
TEST(ParseVersionString, PacksEachFormIntoAComparableWord) {
    const struct {
        const char* text;
        std::uint32_t packed;
    } rows[] = {
        {"1.09", 0x01090000},     {"1.10", 0x01100000},
        {"2.10", 0x02100000},     {"2.1.3", 0x02130000},
        {"3.10b", 0x03100062},    {"1.2.3.4", 0x01020364},
        {"1.09a", 0x01090061},    {"", 0},
        {"1.2.3.26", 0x0102037A}, {"1.2.3.0", 0x01020300},
        {"3.10B", 0x03100062},    {"1.9a", 0x01900061},
        {"1.2.3.27", 0x01020300}, {"junk", 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(parseVersionString(row.text), row.packed) << row.text;
    }
    EXPECT_EQ(parseVersionString(nullptr), 0u);
}

TEST(ParseVersionString, OrdersReleasesAsTheirNumbersDo) {
    EXPECT_GT(parseVersionString("1.10"), parseVersionString("1.09"));
    EXPECT_GT(parseVersionString("1.09a"), parseVersionString("1.09"));
    EXPECT_LT(parseVersionString("1.08"), parseVersionString("1.09"));
}

} // namespace
