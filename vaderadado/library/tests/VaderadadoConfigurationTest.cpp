/*
 * Checks how the device manager builds its map from product id to back-end library out of the
 * configuration files in the system folder. Each table case writes its files to a test machine,
 * loads them with a fresh manager and compares lookups with the expected map. A separate test
 * covers a system folder that cannot be listed.
 */
#include "vaderadado/library/tests/VaderadadoTestMachine.h"

#include "platform/win32/WinDebug.h"
#include "vaderadado/library/VaderadadoDeviceManager.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// One scan: the files as pairs of name and content, and the libraries that must be found
// afterwards by product id. An empty map means that no lookup may succeed.
struct ScanCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::map<std::uint32_t, std::string> expected;
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ScanCase& scanCase, std::ostream* out) {
    *out << scanCase.name;
}

// Values go in unescaped, so a quote or an ampersand in one would make the file malformed.
std::string entry(const std::string& productId, const std::string& library) {
    return "<device ProductId=\"" + productId + "\" library=\"" + library + "\"/>";
}

std::string config(const std::string& children) {
    return "<?xml version=\"1.0\"?>\n<kxconfig>" + children + "</kxconfig>";
}

// The ids are parsed as hexadecimal text. "  +41aBz" skips the blanks and the sign, reads 4, 1, a,
// B and stops at z, giving 0x41AB; "-1" is 0 minus 1 in 32 bits, so 0xFFFFFFFF. "0x4156" and
// "4156" are the same key, and the later entry replaces the earlier one. "0x" has no digit after
// the prefix, so only its 0 is read.
const std::vector<ScanCase> kScanCases = {
    {"PrefixAndExtensionInCapitals", {{"KXCONFIG.XML", config(entry("4241", "Upper"))}}, {{0x4241, "Upper"}}},
    {"BackupCopyIsRead", {{"kxconfig.xml.bak", config(entry("4241", "Backup"))}}, {{0x4241, "Backup"}}},
    {"NameBeforeThePrefixIsNotRead", {{"old-kxconfig.xml", config(entry("4241", "Old"))}}, {}},
    {"NameWithoutXmlIsNotRead", {{"kxconfig.txt", config(entry("4241", "Text"))}}, {}},
    {"WithAndWithoutHexPrefixTheLastWins",
     {{"kxconfig.xml", config(entry("0x4156", "First") + entry("4156", "Second"))}},
     {{0x4156, "Second"}}},
    {"BlanksSignAndStopAtNonHex",
     {{"kxconfig.xml", config(entry("  +41aBz", "Mixed") + entry("-1", "Negative"))}},
     {{0x41AB, "Mixed"}, {0xFFFFFFFF, "Negative"}}},
    {"NoDigitGivesKeyZero", {{"kxconfig.xml", config(entry("zz", "Letters"))}}, {{0, "Letters"}}},
    {"HexPrefixAloneIsZero", {{"kxconfig.xml", config(entry("0x", "Prefix"))}}, {{0, "Prefix"}}},
    {"AttributeNamesHaveCase",
     {{"kxconfig.xml",
       config(
           "<device productid=\"4241\" library=\"Lower\"/><device ProductId=\"4242\" Library=\"Lower\"/>")}},
     {}},
    {"ChildWithoutLibraryIsSkipped",
     {{"kxconfig.xml", config("<device ProductId=\"4241\"/>" + entry("4242", "Kept"))}},
     {{0x4242, "Kept"}}},
    {"OnlyChildrenOfTheRootCount",
     {{"kxconfig.xml", config("<group>" + entry("4241", "Deep") + "</group>" + entry("4242", "Top"))}},
     {{0x4242, "Top"}}},
    {"LibraryNamesWithPathsAreRefused",
     {{"kxconfig.xml", config(entry("1", "..\\Evil") + entry("2", "sub/Evil") + entry("3", "C:Evil") +
                              entry("4", "a..b") + entry("5", "") + entry("6", "Plain"))}},
     {{6, "Plain"}}},
    {"MalformedFileIsPassedOver",
     {{"kxconfig-broken.xml", "<kxconfig><device ProductId=\"4241\" library=\"Broken\">"},
      {"kxconfig-good.xml", config(entry("4242", "Good"))}},
     {{0x4242, "Good"}}},
};

class ConfigurationScan : public ::testing::TestWithParam<ScanCase> {
protected:
    void SetUp() override {
        // Trace lines go to a hook that drops them. TearDown sets an empty hook, so that later
        // tests do not inherit this one.
        WinSetDebugOutputHook([](const std::string&) {});
    }
    void TearDown() override { WinSetDebugOutputHook({}); }
};

TEST_P(ConfigurationScan, MapHoldsWhatTheFilesSay) {
    VaderadadoTestMachine machine;
    // The files have to be in place before loadConfiguration(), which is what reads them.
    for (const auto& file : GetParam().files) {
        machine.writeSystemFile(file.first, file.second);
    }
    VaderadadoDeviceManager manager;
    ASSERT_EQ(manager.loadConfiguration(), VADERADADO_OK);

    // Holds every id that the cases use, including those whose entries must be refused, so a
    // wrongly accepted entry fails too. A new case with another id needs that id added here, or it
    // goes unchecked.
    for (std::uint32_t productId :
         {0u, 1u, 2u, 3u, 4u, 5u, 6u, 0x4156u, 0x41ABu, 0x4241u, 0x4242u, 0xFFFFFFFFu}) {
        kxdrv::KxStringEx library;
        auto expected = GetParam().expected.find(productId);
        if (expected == GetParam().expected.end()) {
            EXPECT_FALSE(manager.findBackendLibrary(productId, library)) << std::hex << productId;
        } else {
            // An assertion rather than an expectation, because the name is only worth comparing
            // after a successful lookup.
            ASSERT_TRUE(manager.findBackendLibrary(productId, library)) << std::hex << productId;
            EXPECT_STREQ(library.c_str(), expected->second.c_str());
        }
    }
}

// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, ConfigurationScan, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigurationScanFailure, SystemFolderThatCannotBeListedIsTheResult) {
    VaderadadoTestMachine machine;
    // A plain file takes the folder's place, so listing it fails instead of finding an empty
    // folder. The temporary stream is closed at the end of its statement, before the manager
    // looks.
    std::filesystem::remove_all(machine.systemFolder());
    std::ofstream(machine.systemFolder()) << "not a folder";
    VaderadadoDeviceManager manager;
    const VaderadadoResult result = manager.loadConfiguration();
    EXPECT_TRUE(vaderadadoFailed(result));
    // The result must be more specific than the general failure code.
    EXPECT_NE(result, VADERADADO_ERR_FAIL);
}

} // namespace
