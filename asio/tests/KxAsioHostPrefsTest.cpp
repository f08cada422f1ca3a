/*
 * Exercises the ASIO host preferences, the name and family lookups, and the conversions between
 * 64-bit values and high/low word pairs. Preference tests run against a registry kept as files
 * under a test folder, reached both through Win32 registry calls and through a store object, so
 * one path can check what the other wrote. The lookup tests need no fixture, while the time test
 * switches the clock to virtual and back.
 */
#include "asio/KxAsioHostPrefs.h"
#include "asio/KxAsioNames.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinRegistryStore.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace kxasio;

class KxAsioHostPrefs : public ::testing::Test {
protected:
    // The registry root comes from this variable, so it must be set before a test touches a key.
    // gtest builds a new fixture for each test, and with it a new folder object.
    void SetUp() override { setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1); }
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    WinRegistryStore prefs() {
        return WinRegistryStore(u"\\Registry\\Machine\\SOFTWARE\\ASIO\\ASIO Orvex\\HostPrefs");
    }

    std::string fileText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    KxTestFolder m_folder;
};

TEST_F(KxAsioHostPrefs, WithoutTheDriverKeyNothingIsWrittenAndDebugFlagsReadZero) {
    EXPECT_EQ(readHostPref("DebugFlags", 0, "ASIO Orvex"), 0);
    // Writing needs the driver's key to exist already. The call gives -1 and, as the next checks
    // show, creates neither that key nor HostPrefs.
    EXPECT_EQ(writeHostPref("CalculatedIdleTime", 3, "ASIO Orvex"), -1);
    EXPECT_EQ(keyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex"), 0);
    EXPECT_FALSE(prefs().exists());
    EXPECT_EQ(keyExists(HKEY_LOCAL_MACHINE, nullptr), -1);
}

TEST_F(KxAsioHostPrefs, ValuesAreDecimalTextUnderHostPrefs) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex", &key), ERROR_SUCCESS);
    RegCloseKey(key);

    // A missing preference is written with its default.
    EXPECT_EQ(readHostPref("DebugFlags", 0, "ASIO Orvex"), 0);
    std::u16string text;
    ASSERT_TRUE(prefs().queryString(u"DebugFlags", text));
    EXPECT_EQ(text, u"0");

    EXPECT_EQ(writeHostPref("tc.wPeriodMin", -7, "ASIO Orvex"), 0);
    EXPECT_EQ(fileText(prefs().filePath()), "DebugFlags=sz:0\ntc.wPeriodMin=sz:-7\n");
    DWORD size = 0;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex\\HostPrefs", &key), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(key, "tc.wPeriodMin", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Two characters of "-7" plus the terminating zero.
    EXPECT_EQ(size, 3u);
    RegCloseKey(key);

    // "12" sets both the test mark and the silenced last output.
    ASSERT_EQ(setStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex\\HostPrefs", "DebugFlags", "12"),
              0);
    const auto flags = static_cast<std::uint32_t>(readHostPref("DebugFlags", 0, "ASIO Orvex"));
    EXPECT_NE(flags & kDebugMarkSecondInput, 0u);
    EXPECT_NE(flags & kDebugSilenceLastOutput, 0u);

    // Parsing skips leading spaces, takes a sign and stops at the first non-digit. Text without
    // digits gives 0 rather than the default of 1, and too large a number is held at the int
    // maximum.
    struct Row {
        const char* text;
        int value;
    } rows[] = {{"  -12x", -12}, {"+5", 5}, {"abc", 0}, {"99999999999", 0x7FFFFFFF}, {"", 0}};
    for (const Row& row : rows) {
        ASSERT_EQ(
            setStringValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex\\HostPrefs", "Row", row.text), 0);
        EXPECT_EQ(readHostPref("Row", 1, "ASIO Orvex"), row.value) << row.text;
    }

    // "12" needs three bytes with its terminator, so a two-byte buffer fails.
    char small[2];
    EXPECT_EQ(getValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\ASIO Orvex\\HostPrefs", "DebugFlags", small, 2),
              -1);
    EXPECT_EQ(ensureSubKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Missing", "HostPrefs"), -1);
}

TEST(KxAsioNames, TablesOfTheInterface) {
    EXPECT_STREQ(getAsioSelectorName(1), "kAsioEnableTimeCodeRead");
    EXPECT_STREQ(getAsioSelectorName(10), "kAsioCanTimeInfo");
    EXPECT_STREQ(getAsioSelectorName(16), "kAsioCanOutputMeter");
    EXPECT_STREQ(getAsioSelectorName(0x23112004), "kAsioCanDoIoFormat");
    EXPECT_STREQ(getAsioSelectorName(0), "Unknown selector");
    EXPECT_STREQ(getAsioSelectorName(17), "Unknown selector");
    EXPECT_STREQ(getAsioErrorName(ASE_SUCCESS), "ASE_SUCCESS");
    EXPECT_STREQ(getAsioErrorName(-994), "ASE_NoMemory");
    EXPECT_STREQ(getAsioErrorName(-1001), "Unknown error code");
    // No size is passed on, so the caller must bring a buffer long enough for the name.
    char text[256];
    getAsioSampleTypeName(ASIOSTInt32LSB24, text);
    EXPECT_STREQ(text, "ASIOSTInt32LSB24");
    getAsioSampleTypeName(5, text);
    EXPECT_STREQ(text, "Unknown Format");
    EXPECT_EQ(sampleTypeToBits(ASIOSTInt16LSB), 16u);
    EXPECT_EQ(sampleTypeToBits(ASIOSTInt24LSB), 24u);
    EXPECT_EQ(sampleTypeToBits(ASIOSTFloat32LSB), 32u);
    EXPECT_EQ(sampleTypeToBits(ASIOSTInt32LSB), 0u);
}

TEST(KxAsioNames, FamilyCodes) {
    // Each function answers its base code, plus 1 when the id belongs to it: 0x5061 gives 0x5001
    // from the first but the bare 0x5000 from the second. The last two rows belong to none.
    struct Row {
        std::uint32_t id;
        std::uint32_t f5060, f5063, f4240;
    } rows[] = {
        {0x5061, 0x5001, 0x5000, 0x4200}, {0x5066, 0x5001, 0x5000, 0x4200}, {0x5063, 0x5000, 0x5001, 0x4200},
        {0x5065, 0x5000, 0x5001, 0x4200}, {0x4241, 0x5000, 0x5000, 0x4201}, {0x4242, 0x5000, 0x5000, 0x4201},
        {0x4243, 0x5000, 0x5000, 0x4200}, {0x5060, 0x5000, 0x5000, 0x4200},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(familyCodeOf5060(row.id), row.f5060) << std::hex << row.id;
        EXPECT_EQ(familyCodeOf5063(row.id), row.f5063) << std::hex << row.id;
        EXPECT_EQ(familyCodeOf4240(row.id), row.f4240) << std::hex << row.id;
    }
    EXPECT_TRUE(sameFamily(0x4241, 0x4242));
    // High bits are ignored here, but ids outside the known families must match in full, as the
    // 0x1234 pair below shows.
    EXPECT_TRUE(sameFamily(0x4241, 0x10004242));
    EXPECT_FALSE(sameFamily(0x4241, 0x5061));
    EXPECT_TRUE(sameFamily(0x5062, 0x5066));
    EXPECT_FALSE(sameFamily(0x5062, 0x5063));
    EXPECT_TRUE(sameFamily(0x1234, 0x1234));
    EXPECT_FALSE(sameFamily(0x1234, 0x10001234));
}

TEST(KxAsioNames, TimeWordsSplitNanoseconds) {
    KxClock::setVirtual(true);
    // Taking off the remainder lands the clock on a multiple of 1000000, and 5000000000 exceeds
    // 2^32, so the high word is at least 1 wherever the clock stood before.
    KxClock::advance(5000000000ull - KxClock::now() % 1000000);
    const std::uint64_t packed = currentSystemTimePacked();
    const ASIOTimeStamp stamp = currentSystemTime();
    EXPECT_EQ(static_cast<std::uint64_t>(stamp.hi) << 32 | stamp.lo, packed);
    EXPECT_EQ(packed % 1000000, 0u);
    EXPECT_GE(stamp.hi, 1u);
    EXPECT_DOUBLE_EQ(asioWordsToDouble(stamp), static_cast<double>(packed));
    KxClock::setVirtual(false);

    // Three times 2^32 puts 3 in the high word and leaves 64 for the low one. A double holds this
    // sum exactly, so the round trip loses nothing.
    const ASIOSamples words = samplesToWords(4294967296.0 * 3 + 64);
    EXPECT_EQ(words.hi, 3u);
    EXPECT_EQ(words.lo, 64u);
    EXPECT_DOUBLE_EQ(asioWordsToDouble(words), 4294967296.0 * 3 + 64);
}

} // namespace
