/*
 * Checks how version texts are packed into words and turned into display text, using tables of
 * inputs with their expected results, among them null, empty and overlong text. Packing keeps the
 * decimal digits as hex digits, so 2.10.1a becomes 0x02100161, with the letter's character code in
 * the last byte.
 */
#include "updater/devices/KxFirmwareVersion.h"

#include "devlib/devices/KxOrvexDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KxFirmwareVersion, PacksTheVersionText) {
    const struct {
        const char* text;
        std::uint32_t word;
    } cases[] = {
        {"2.10.1a", 0x02100161}, {"1.0.0", 0x01000000},  {"1.2.3Z", 0x0102037A},
        {"1.2.3-", 0x01020300},  {"1.23.4", 0x01230400}, {"", 0},
        {"7", 0x07000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KxPackFirmwareVersion(c.text), c.word) << c.text;
    }
    EXPECT_EQ(KxPackFirmwareVersion(nullptr), 0u);
}

TEST(KxFirmwareVersion, FormatsOnlyFourDotTextsWithinFifteenCharacters) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"1.2.3.4.5", "1.23.45"}, {"1.2.3.4.0", "1.23.4"},    {"1.2.3.0.0", "1.23"}, {"1.2.3.4", "Unknown"},
        {"1.2.3", "Unknown"},     {"1.2.3.4.5.6", "Unknown"}, {"", "Unknown"},
    };
    // The second and third numbers are joined, as are the fourth and fifth, and zeros at the end
    // are dropped: 1.2.3.4.0 gives 1.23.4 and 1.2.3.0.0 gives 1.23.
    for (const auto& c : cases) {
        EXPECT_STREQ(KxFormatFourPartVersion(c.text).c_str(), c.shown) << c.text;
    }
    // Numbers too long for the 16-byte buffer are cut, never written past it.
    const std::string longText = KxFormatFourPartVersion("123456789.987654321.5.123456.7").c_str();
    EXPECT_EQ(longText.size(), 15u);
    EXPECT_EQ(longText, std::string("123456789.98765"));
    EXPECT_STREQ(KxFormatFourPartVersion(nullptr).c_str(), "Unknown");
}

TEST(KxFirmwareVersion, TheFloorUnitsVersionText) {
    // The third byte is shown in decimal, 0x45 as 69, while the second keeps its hex digits, 0x23
    // as 23. A last byte of 0x20, a space, adds neither letter nor SHA.
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x01234520, 0xbeef).c_str(), "1.23.69");
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x01230020, 0xbeef).c_str(), "1.23");
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x01234561, 0xbeef).c_str(), "1.23.69a \n(SHA: beef)");
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x00000020, 0).c_str(), "0.00");
}

} // namespace
