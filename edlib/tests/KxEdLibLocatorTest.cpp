/*
 * Runs locator texts through the parser and checks the dictionary it fills. A device locator gives
 * six entries, a file locator two, and a refused one leaves the dictionary empty. The parser tests
 * on device and refused forms put a stale entry in first, which shows that the parser clears its
 * output whether it succeeds or not. The last test covers percent decoding and splitting by
 * themselves, including the input they leave unchanged.
 */
#include "edlib/KxEdLibLocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// All 32 bits set: the value of a folder or index that the locator does not give. The same number
// written out in a locator cannot be told apart from a missing one.
constexpr std::uint32_t kNone = 4294967295u;

std::string text(const KxString& s) {
    return std::string(s.c_str());
}

// Builds a locator from its format, so the cases also cover the text that formatting produces.
// Formats with fewer than two %d leave b, or both a and b, unused.
KxString written(const char* format, std::uint32_t device, const char* udid, int a = 0, int b = 0) {
    KxString locator;
    EXPECT_TRUE(locator.format(format, device, udid, a, b));
    return locator;
}

// The lookup goes through find, so a missing key is reported and not added to the descriptor. The
// early return keeps the end iterator from being read, and the test goes on with 0.
std::uint32_t number(const KxEdLibLocatorDescriptor& d, const char* key) {
    auto it = d.find(KxString(key));
    if (it.isEnd()) {
        ADD_FAILURE() << "no " << key;
        return 0;
    }
    EXPECT_EQ(it.value().type(), KxVariant::TypeUInt32) << key;
    return it.value().toUInt32();
}

std::string string(const KxEdLibLocatorDescriptor& d, const char* key) {
    auto it = d.find(KxString(key));
    if (it.isEnd()) {
        ADD_FAILURE() << "no " << key;
        return "";
    }
    // The stored type is checked as well, since a number might otherwise pass through its text
    // form.
    EXPECT_EQ(it.value().type(), KxVariant::TypeString) << key;
    return text(it.value().stringValue());
}

// The expected entries for one locator. A preset's numbers are folder, then index; the single
// number of an ir is its index, so its folder stays at kNone.
struct DeviceCase {
    KxString locator;
    std::uint32_t device;
    const char* udid;
    const char* object;
    std::uint32_t folder;
    std::uint32_t index;
};

TEST(Locator, DeviceForms) {
    const DeviceCase cases[] = {
        {written("kxdevice://0x%08x:%s/preset/%d/%d", 0x210001, "QX7-0042", 2, 5), 2162689, "QX7-0042",
         "preset", 2, 5},
        {written("kxdevice://0x%08x:%s/preset/%d", 0x210001, "QX7-0042", 3), 2162689, "QX7-0042", "preset", 3,
         kNone},
        {written("kxdevice://0x%08x:%s/preset", 0x210001, "QX7-0042"), 2162689, "QX7-0042", "preset", kNone,
         kNone},
        {written("kxdevice://0x%08x:%s/ir", 0x210001, "QX7-0042"), 2162689, "QX7-0042", "ir", kNone, kNone},
        {written("kxdevice://0x%08x:%s/ir/%d", 0x210001, "QX7-0042", 7), 2162689, "QX7-0042", "ir", kNone, 7},
        // Numbers in the notation of strtoul: octal after a leading 0, hexadecimal after 0x.
        {"kxdevice://0x1:u/preset/010/0x10", 1, "u", "preset", 8, 16},
        {"kxdevice://017:u/ir/012", 15, "u", "ir", kNone, 10},
        // An encoded "/" separates parts once decoded.
        {"kxdevice://5:u/preset%2F4%2f9", 5, "u", "preset", 4, 9},
        {"kxdevice://5:u/%70reset/1", 5, "u", "preset", 1, kNone},
        // Without "//" the authority is empty.
        {"kxdevice:preset/1/2", 0, "", "preset", 1, 2},
        {"kxdevice:ir", 0, "", "ir", kNone, kNone},
        {"kxdevice://:u/ir/1", 0, "u", "ir", kNone, 1},
        {"kxdevice://42/preset", 42, "", "preset", kNone, kNone},
        // The UDID keeps its further colons.
        {"kxdevice://7:ab:cd:ef/ir/1", 7, "ab:cd:ef", "ir", kNone, 1},
        // Empty number parts read as 0; parts after the last number are ignored.
        {"kxdevice://1:u/preset//", 1, "u", "preset", 0, 0},
        {"kxdevice://1:u/preset/1/2/more/parts", 1, "u", "preset", 1, 2},
        {"kxdevice://1:u/ir/3/x", 1, "u", "ir", kNone, 3},
        // strtoul skips leading white space and takes a sign.
        {"kxdevice://1:u/ir/ +1", 1, "u", "ir", kNone, 1},
        // All ones written out, or as -1.
        {"kxdevice://0xffffffff:u/preset/-1/4294967295", kNone, "u", "preset", kNone, kNone},
        {"kxdevice://1:u/preset/2147483647/-1", 1, "u", "preset", 2147483647, kNone},
        {"kxdevice://1:u/preset/-2147483648/0", 1, "u", "preset", 2147483648u, 0},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(text(c.locator));
        KxEdLibLocatorDescriptor d;
        // Must be gone after parsing; left in place, it would make the count below 7.
        d[KxString("stale")] = KxVariant(1);
        ASSERT_TRUE(KxEdLibParseLocator(c.locator, d));
        // Every key is present in each device form: parts that are not given appear as 0, an empty
        // string or kNone, so callers need not test for missing keys.
        EXPECT_EQ(d.count(), 6);
        EXPECT_EQ(number(d, "type"), 2u);
        EXPECT_EQ(number(d, "device"), c.device);
        EXPECT_EQ(string(d, "udid"), c.udid);
        EXPECT_EQ(string(d, "object"), c.object);
        EXPECT_EQ(number(d, "folder"), c.folder);
        EXPECT_EQ(number(d, "index"), c.index);
    }
}

TEST(Locator, RefusedFormsLeaveAnEmptyDescriptor) {
    const char* cases[] = {
        "KXDEVICE://0x1:u/preset",
        "Kxdevice://0x1:u/preset",
        "kxdevice//0x1:u/preset",
        "no scheme at all",
        "",
        "http://0x1:u/preset",
        "kxdevice://0x1:u/bank/1",
        "kxdevice://0x1:u/Preset",
        "kxdevice://0x1:u",
        "kxdevice://0x1:u/",
        "kxdevice://0x1:u//preset",
        "kxdevice://0x1z:u/preset",
        "kxdevice://0x:u/preset",
        "kxdevice:// 1x:u/preset",
        "kxdevice://0x100000000:u/preset",
        "kxdevice://1:u/preset/08",
        "kxdevice://1:u/preset/1/09",
        "kxdevice://1:u/ir/0x",
        "kxdevice://1:u/ir/--1",
        "kxdevice://1:u/ir/1.0",
        // Beyond 32 bits is refused rather than clamped to all ones.
        "kxdevice://1:u/preset/2147483648",
        "kxdevice://1:u/preset/1/4294967296",
        "kxdevice://1:u/ir/99999999999999999999",
        // A string cannot hold a 0 byte, so "%00" stays as it is.
        "kxdevice://1:u/preset/1%00/2",
        "kxdevice://1:u/ir%00",
        "kxdevice://1:u/ir/%zz",
        "FILE:///home/u/a.kxpreset",
    };
    for (const char* locator : cases) {
        SCOPED_TRACE(locator);
        KxEdLibLocatorDescriptor d;
        // A refusal has to remove this entry too, so that a caller who ignores the result finds no
        // data from an earlier locator.
        d[KxString("stale")] = KxVariant(1);
        EXPECT_FALSE(KxEdLibParseLocator(locator, d));
        EXPECT_EQ(d.count(), 0);
    }
}

TEST(Locator, FileForm) {
    KxEdLibLocatorDescriptor d;
    ASSERT_TRUE(KxEdLibParseLocator("file:///home/u/My%20Tone.kxpreset", d));
    EXPECT_EQ(d.count(), 2);
    EXPECT_EQ(number(d, "type"), 1u);
    EXPECT_EQ(string(d, "path"), "\\home\\u\\My Tone.kxpreset");
    EXPECT_TRUE(d.find(KxString("device")).isEnd());
}

TEST(Locator, PercentDecodeAndSplit) {
    // The closing "%2" has one digit too few for an escape and is kept as it stands.
    EXPECT_EQ(text(KxEdLibPercentDecode("%41%62c%2F%2")), "Abc/%2");
    // A "%" that starts no valid escape is copied alone and decoding resumes at the next
    // character. Of "%%41" the first "%" therefore stays, and "%41" still becomes "A".
    EXPECT_EQ(text(KxEdLibPercentDecode("100%%41%g1%")), "100%A%g1%");
    EXPECT_EQ(text(KxEdLibPercentDecode("a%00b%C3%A9")), "a%00b\xC3\xA9");

    // Splitting gives one part more than there are separators, so an empty text yields one empty
    // part and "/a//b/" with four separators yields five. The last case has a separator of two
    // bytes in UTF-8, which must be matched as one character.
    const struct {
        const char* text;
        char16_t separator;
        std::vector<std::string> parts;
    } cases[] = {
        {"", u'/', {""}},
        {"a", u'/', {"a"}},
        {"/a//b/", u'/', {"", "a", "", "b", ""}},
        {"x\xC3\xA9y\xC3\xA9", u'\u00E9', {"x", "y", ""}},
    };
    for (const auto& c : cases) {
        KxArray<KxString> parts;
        parts.append(KxString("stale"));
        KxEdLibSplitText(c.text, c.separator, parts);
        // Stops at a wrong count, because the loop below uses the same index for both lists.
        ASSERT_EQ(parts.count(), int(c.parts.size())) << c.text;
        for (int i = 0; i < parts.count(); ++i) {
            EXPECT_EQ(text(parts.at(i)), c.parts[std::size_t(i)]) << c.text;
        }
    }
}

} // namespace
