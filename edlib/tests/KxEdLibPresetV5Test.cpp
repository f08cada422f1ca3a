/*
 * Exercises the preset base class through a small product class whose supported devices and
 * validation result the tests control. A preset joins a device binding, metadata and parameter
 * groups addressed by DSP and key; the tests change these, turn the preset into a tone tree or a
 * file, load files back and compare the whole text. Most tests start from fill(), so their
 * expected counts and names depend on its contents. Between them they cover the differences
 * between formats 5 and 6, loads that fail without leaving a trace, and the operations that raise
 * or lower the dirty flag.
 */
#include "edlib/KxEdLibPresetV5.h"

#include "edlib/KxEdLibErr.h"
#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// In the JSON texts below these appear in decimal: kDeviceA is 65537, kDeviceB is 65538 and
// kBadVersion is 2989.
constexpr std::uint32_t kDeviceA = 0x10001;
constexpr std::uint32_t kDeviceB = 0x10002;
constexpr std::uint32_t kBadVersion = 0xBAD;

// The smallest product: two supported devices, every version but one, validation on request.
class TestPreset : public KxEdLibPresetV5 {
public:
    explicit TestPreset(std::int32_t formatVersion = 6) : KxEdLibPresetV5(formatVersion) {}

    // Goes through the copy constructor, so the validation result and the call count are copied
    // along with the preset.
    KxEdLibPresetV5* clone() const override { return new TestPreset(*this); }
    KxErr reservedOperation(std::int32_t, const KxVariant&, std::uint32_t) override { return -3; }
    bool isDeviceSupported(std::uint32_t device) const override {
        return device == kDeviceA || device == kDeviceB;
    }
    bool isDeviceVersionSupported(std::uint32_t version) const override { return version != kBadVersion; }
    KxErr exportDevicePreset(const KxOrvexPresetContext*, KxBuffer&) override { return -3; }
    KxErr importDevicePreset(const KxOrvexPresetContext*, const void*, std::uint32_t, bool) override {
        return -3;
    }
    // Returns what the test has set and counts the calls, so a test can make a load fail at this
    // step and can also see whether a load validated at all.
    KxErr validate() override {
        ++m_validations;
        return m_validateResult;
    }

    KxErr m_validateResult = 0;
    int m_validations = 0;
};

KxVariant parse(const std::string& text) {
    KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
    KxVariant value;
    EXPECT_TRUE(KxJsonParse(buffer, value)) << text;
    return value;
}

std::string textOf(const KxBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// Compact JSON, for comparing trees.
std::string jsonOf(const KxVariant& value) {
    KxBuffer out;
    if (!KxJsonWrite(value, out)) {
        return "<none>";
    }
    std::string text;
    bool quoted = false;
    for (char c : textOf(out)) {
        // quoted flips at each quotation mark, so blanks inside strings such as names are kept and
        // the layout outside them is dropped. The closing mark is handled as unquoted but is no
        // blank, so it stays. This holds for strings without escaped quotation marks.
        quoted ^= c == '"';
        if (quoted || (c != ' ' && c != '\n')) {
            text += c;
        }
    }
    return text;
}

std::string toneOf(const KxEdLibPresetV5& preset) {
    KxVariant tone;
    EXPECT_EQ(preset.toVariant(tone), KxERRSUCCESS);
    return jsonOf(tone);
}

// The complete file text with its envelope and layout, so that two presets can be compared
// character by character. Metadata that is kept in memory only does not show in it.
std::string fileOf(const KxEdLibPresetV5& preset) {
    KxBuffer file;
    EXPECT_EQ(preset.saveToBuffer(file), KxERRSUCCESS);
    return textOf(file);
}

// By default this is a full load that lowers the dirty flag on success.
KxErr load(KxEdLibPresetV5& preset, const std::string& file, bool resetDirty = true, bool metaOnly = false) {
    return preset.loadFromBuffer(file.data(), static_cast<std::uint32_t>(file.size()), resetDirty, metaOnly);
}

// Puts data, which must itself be JSON text, into the envelope. The schema and version can be set
// to values that a preset has to refuse.
std::string presetFile(const std::string& data, int version = 6, const char* schema = "KxPreset") {
    return std::string(R"({"schema": ")") + schema + R"(", "version": )" + std::to_string(version) +
           R"(, "data": )" + data + "}";
}

// A format-6 preset with something in every kind of group.
void fill(KxEdLibPresetV5& preset) {
    // A failed ASSERT in here leaves fill() but not the test that called it, so the first failure
    // reported is the one to look at.
    preset.setDevice(kDeviceA, 3);
    ASSERT_TRUE(preset.setMetaValue(KxVariant(2), KxVariant("name"), KxVariant("Crunch")));
    // 4000000000 is above 2147483647, the largest signed 32-bit number, so the round trip also
    // shows that unsigned values keep their range.
    ASSERT_TRUE(preset.setMetaValue(KxVariant(2), KxVariant("tnid"), KxVariant(std::uint32_t(4000000000u))));
    ASSERT_TRUE(preset.setMetaValue(KxVariant(1), KxVariant("edit"), KxVariant(1))); // memory only
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("global"), KxVariant("@tempo"), KxVariant(120.5f), true));
    ASSERT_TRUE(
        preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("@name"), KxVariant("Verse"), true));
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("controllers.dsp0.amp.gain.value"),
                                     KxVariant(0.25f), true));
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("list.0"), KxVariant(true), true));
    ASSERT_TRUE(preset.setParamValue(0, KxVariant("amp"), KxVariant("@model"), KxVariant("Clean"), true));
    ASSERT_TRUE(preset.setParamValue(0, KxVariant("amp"), KxVariant("gain"), KxVariant(0.5f), true));
    // An integer key, which the tone tree writes as the text "7".
    ASSERT_TRUE(preset.setParamValue(0, KxVariant("amp"), KxVariant(std::int32_t(7)), KxVariant(-3), true));
    ASSERT_TRUE(preset.setParamValue(1, KxVariant("delay"), KxVariant("@enabled"), KxVariant(false), true));
    ASSERT_TRUE(preset.addGroup(1, KxVariant("empty")));
}

} // namespace

TEST(KxEdLibPresetV5, GroupAddressing) {
    // Rows run in order against one preset per format, so later rows depend on earlier ones: DSP 2
    // with "amp" is refused because the row for DSP 0 has just made that group. added is false
    // both for a group that is already there and for an address that names nothing; the check on
    // group() tells the two apart.
    struct Case {
        std::int32_t formatVersion;
        std::int32_t dsp;
        KxVariant key;
        bool added;
    } cases[] = {
        {6, -1, KxVariant("global"), false},       // always there
        {6, -1, KxVariant("snapshot0"), true},     // top-level
        {6, -7, KxVariant("snapshot0"), false},    // any DSP below 0
        {6, -1, KxVariant(std::int32_t(4)), true}, // not a string: never global
        {6, 0, KxVariant("amp"), true},
        {6, 2, KxVariant("amp"), false}, // DSP 2 and above address DSP 0
        {6, 1, KxVariant("amp"), true},
        {6, 0, KxVariant("global"), true}, // only below 0 is "global" special
        {5, -1, KxVariant("global"), false},
        {5, -1, KxVariant("snapshot0"), false}, // no top-level groups before version 6
        {5, 3, KxVariant("amp"), true},
        {5, 0, KxVariant("amp"), false},
    };
    TestPreset six(6), five(5);
    for (const Case& c : cases) {
        TestPreset& preset = c.formatVersion == 6 ? six : five;
        // Packs format and DSP into one number: 599 is format 6 with DSP -1, and 503 is format 5
        // with DSP 3.
        SCOPED_TRACE(c.formatVersion * 100 + c.dsp);
        EXPECT_EQ(preset.addGroup(c.dsp, c.key), c.added) << c.key.toString().c_str();
        // Added or not, the group must exist afterwards. The exception is format 5 below DSP 0,
        // where "global" is the one key that names a group.
        ASSERT_NE(preset.group(c.dsp, c.key) != nullptr,
                  c.formatVersion == 5 && c.dsp < 0 && c.key.stringValue() != KxString("global"));
    }
    EXPECT_EQ(six.group(-1, KxVariant("global")), six.group(-3, KxVariant("global")));
    EXPECT_EQ(six.group(0, KxVariant("amp")), six.group(9, KxVariant("amp")));
    EXPECT_NE(six.group(0, KxVariant("amp")), six.group(1, KxVariant("amp")));
    // Groups take the format version of their preset, which decides how they treat dotted keys.
    EXPECT_EQ(six.group(0, KxVariant("amp"))->formatVersion(), 6);
    EXPECT_EQ(five.group(0, KxVariant("amp"))->formatVersion(), 5);

    // An address that names nothing fails everywhere.
    KxEdLibParamGroup source(5);
    ASSERT_TRUE(source.setValue(KxVariant("a"), KxVariant(1), true));
    EXPECT_FALSE(five.setParamValue(-1, KxVariant("snapshot0"), KxVariant("a"), KxVariant(1), true));
    EXPECT_FALSE(five.setGroup(-1, KxVariant("snapshot0"), source));
    EXPECT_FALSE(five.removeGroup(-1, KxVariant("snapshot0"), false));
    EXPECT_EQ(five.group(-1, KxVariant("snapshot0")), nullptr);

    // The global group is only ever emptied; other groups go unless only cleared.
    ASSERT_TRUE(six.setParamValue(-1, KxVariant("global"), KxVariant("@tempo"), KxVariant(90), true));
    EXPECT_TRUE(six.removeGroup(-1, KxVariant("global"), false));
    ASSERT_NE(six.group(-1, KxVariant("global")), nullptr);
    EXPECT_EQ(six.group(-1, KxVariant("global"))->count(), 0);
    ASSERT_TRUE(six.setGroup(1, KxVariant("amp"), source));
    // With true the group is emptied but stays; with false, below, it goes, and a second removal
    // finds nothing.
    EXPECT_TRUE(six.removeGroup(1, KxVariant("amp"), true));
    ASSERT_NE(six.group(1, KxVariant("amp")), nullptr);
    EXPECT_EQ(six.group(1, KxVariant("amp"))->count(), 0);
    EXPECT_TRUE(six.removeGroup(1, KxVariant("amp"), false));
    EXPECT_EQ(six.group(1, KxVariant("amp")), nullptr);
    EXPECT_FALSE(six.removeGroup(1, KxVariant("amp"), false));

    KxEdLibParamGroup copy(5);
    // The group is gone by now, so the target stays empty, yet it changes from version 5 to the
    // preset's version 6.
    six.copyGroup(copy, 1, KxVariant("amp"));
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(copy.formatVersion(), 6);
}

// An unbound device is written as 4294967295, which is 0xFFFFFFFF. Format 6 writes both DSP
// dictionaries even when they are empty, while format 5 has no such level. Empty metadata and the
// empty global group are left out in both.
TEST(KxEdLibPresetV5, FreshPresetForm) {
    TestPreset preset;
    EXPECT_EQ(toneOf(preset), R"({"device":4294967295,"device_version":0,"tone":{"dsp0":{},"dsp1":{}}})");
    TestPreset older(5);
    EXPECT_EQ(toneOf(older), R"({"device":4294967295,"device_version":0,"tone":{}})");
}

TEST(KxEdLibPresetV5, FileRoundTripIsEqualAndStable) {
    TestPreset preset;
    fill(preset);
    // Members come out sorted by key and not in the order of insertion: "7" was stored last in amp
    // but stands before "@model" and "gain". The "edit" metadata and the group "empty" are
    // missing, and DSP groups lie one level deeper than "global" and "snapshot0".
    EXPECT_EQ(
        toneOf(preset),
        R"({"device":65537,"device_version":3,"meta":{"name":"Crunch","tnid":4000000000},"tone":{)"
        R"("dsp0":{"amp":{"7":-3,"@model":"Clean","gain":0.50}},"dsp1":{"delay":{"@enabled":false}},)"
        R"("global":{"@tempo":120.50},"snapshot0":{"@name":"Verse","controllers":{"dsp0":{"amp":{"gain":)"
        R"({"value":0.250}}}},"list":[true]}}})");
    const std::string file = fileOf(preset);

    TestPreset loaded;
    ASSERT_EQ(load(loaded, file), 0);
    EXPECT_EQ(toneOf(loaded), toneOf(preset));
    // Saving the loaded preset must give the same text again, so number formats and member order
    // have to survive a load.
    EXPECT_EQ(fileOf(loaded), file);
    EXPECT_EQ(loaded.device(), kDeviceA);
    EXPECT_EQ(loaded.deviceVersion(), 3u);
    EXPECT_EQ(loaded.metaCount(KxVariant(1)), 0);
    EXPECT_EQ(loaded.getMetaValue(KxVariant(2), KxVariant("name")).stringValue(), KxString("Crunch"));
    KxVariant value;
    ASSERT_TRUE(loaded.getParamValue(-1, KxVariant("snapshot0"), KxVariant("controllers.dsp0.amp.gain.value"),
                                     value));
    // The text form 0.250 must read back as exactly 0.25f; the comparison allows no tolerance.
    EXPECT_EQ(value.toFloat(), 0.25f);
    EXPECT_EQ(loaded.group(1, KxVariant("empty")), nullptr); // groups without parameters are not written
    // A full load calls validate() once, and saving does not call it on the loaded preset.
    EXPECT_EQ(loaded.m_validations, 1);

    // A copy is equal and starts clean.
    TestPreset copy(preset);
    EXPECT_EQ(fileOf(copy), file);
    // fill() left the source dirty, so the flag is not among the things copied.
    EXPECT_FALSE(copy.isDirty());
}

TEST(KxEdLibPresetV5, FormatFiveAgainstSix) {
    TestPreset five(5);
    five.setDevice(kDeviceA, 3);
    ASSERT_TRUE(five.setParamValue(0, KxVariant("amp"), KxVariant("gain"), KxVariant(2), true));
    // In format 5 "dsp0" is a group name like any other, so it appears beside "amp" in the tone
    // and is not taken for a DSP level, neither on saving nor on loading.
    ASSERT_TRUE(
        five.setParamValue(0, KxVariant("dsp0"), KxVariant("a.b"), KxVariant(1), true)); // ordinary key
    ASSERT_TRUE(five.setParamValue(1, KxVariant("delay"), KxVariant("time"), KxVariant(300), true));
    ASSERT_TRUE(five.setParamValue(-1, KxVariant("global"), KxVariant("@tempo"), KxVariant(100), true));
    // Arrays are refused in a format 5 group even with create, so the expected tone has no "list".
    EXPECT_FALSE(five.setParamValue(0, KxVariant("amp"), KxVariant("list"), parse("[1]"), true));
    // DSP 0 groups straight inside "tone", DSP 1 left out.
    const std::string tone =
        R"({"device":65537,"device_version":3,"tone":{"amp":{"gain":2},"dsp0":{"a.b":1},)"
        R"("global":{"@tempo":100}}})";
    EXPECT_EQ(toneOf(five), tone);

    const std::string file = fileOf(five);
    // Searches the raw file, so the spacing has to be the writer's own; the compact form would not
    // match.
    EXPECT_NE(file.find("\"version\" : 5"), std::string::npos);
    TestPreset fiveAgain(5);
    ASSERT_EQ(load(fiveAgain, file), 0);
    EXPECT_EQ(toneOf(fiveAgain), tone);
    EXPECT_EQ(fileOf(fiveAgain), file);

    TestPreset six;
    fill(six);
    const std::string before = fileOf(six);
    // The refusal works in both directions: format 6 rejects a format 5 file, and below format 5
    // rejects a format 6 file. The saved text shows that the refused load changed nothing.
    EXPECT_EQ(load(six, file), KxERR_PRESET_VERSION);
    EXPECT_EQ(fileOf(six), before);
    EXPECT_EQ(load(fiveAgain, before), KxERR_PRESET_VERSION);
}

TEST(KxEdLibPresetV5, DeviceBinding) {
    const std::string fromB = presetFile(R"({"device": 65538, "device_version": 9, "tone": {}})");
    // Device and version are bound independently: what is already set stays, and only a missing
    // device or a version of 0 is taken from the file. In "device only", kDeviceA is kept and
    // version 9 is filled in. A preset bound to kDeviceA still loads the file of kDeviceB.
    struct Case {
        const char* what;
        std::uint32_t device, version;
        std::uint32_t expectedDevice, expectedVersion;
    } cases[] = {
        {"fresh", KxEdLibPresetV5::kNoDevice, 0, kDeviceB, 9},
        {"bound", kDeviceA, 3, kDeviceA, 3},
        {"device only", kDeviceA, 0, kDeviceA, 9},
        {"version only", KxEdLibPresetV5::kNoDevice, 3, kDeviceB, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPreset preset;
        preset.setDevice(c.device, c.version);
        ASSERT_EQ(load(preset, fromB), 0);
        EXPECT_EQ(preset.device(), c.expectedDevice);
        EXPECT_EQ(preset.deviceVersion(), c.expectedVersion);
    }
}

TEST(KxEdLibPresetV5, FailedLoadsLeaveThePresetAsItWas) {
    const std::string tone = R"("tone": {"global": {"@tempo": 80}, "dsp0": {"amp": {"gain": 1}}})";
    // Each row fails for its own reason, from a broken envelope to a refused validation, and names
    // the error expected. The last three files carry the name "New" and a supported device, so
    // storing metadata or the device before the failure would show in the checks below. The
    // validation result matters only in the last row, where all else is in order.
    struct Case {
        const char* what;
        std::string file;
        KxErr expected;
        KxErr validation;
    } cases[] = {
        {"not an envelope", "{\"schema\": \"KxPreset\"", KxERR_DATAFILE_FORMAT, KxERRSUCCESS},
        {"setlist file", presetFile(R"({"device": 65537, )" + tone + "}", 1, "KxSetlist"),
         KxERR_PRESET_SCHEMA, KxERRSUCCESS},
        {"empty payload", presetFile("{}"), KxERR_PRESET_SCHEMA, KxERRSUCCESS},
        {"other format version", presetFile(R"({"device": 65537, )" + tone + "}", 5), KxERR_PRESET_VERSION,
         0},
        {"unsupported device", presetFile(R"({"device": 99, )" + tone + "}"), KxERR_PRESET_DEVICE,
         KxERRSUCCESS},
        {"unsupported version", presetFile(R"({"device": 65537, "device_version": 2989, )" + tone + "}"),
         KxERR_PRESET_DEVICE_VERSION, KxERRSUCCESS},
        {"no tone", presetFile(R"({"device": 65538, "meta": {"name": "New"}})"), KxERR_PRESET_TONE,
         KxERRSUCCESS},
        {"tone a number", presetFile(R"({"device": 65538, "meta": {"name": "New"}, "tone": 5})"),
         KxERR_PRESET_TONE, KxERRSUCCESS},
        {"validation fails", presetFile(R"({"device": 65538, "meta": {"name": "New"}, )" + tone + "}"),
         KxERR_PRESET_INVALID, KxERR_PRESET_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPreset preset;
        fill(preset);
        preset.setDevice(KxEdLibPresetV5::kNoDevice, 0); // so that a load would take the file's device
        // This entry is not saved, so comparing files cannot show its loss; it is read back
        // separately after the load.
        ASSERT_TRUE(preset.setMetaValue(KxVariant(1), KxVariant("edit"), KxVariant(2)));
        const std::string before = fileOf(preset);
        // Set just before the load, so that a file which passes the other checks is still turned
        // down at the end.
        preset.m_validateResult = c.validation;
        EXPECT_EQ(load(preset, c.file, true, false), c.expected);
        EXPECT_EQ(fileOf(preset), before);
        // The load was asked to reset the flag, but a failed one must leave it raised, or unsaved
        // changes would pass for saved.
        EXPECT_TRUE(preset.isDirty());
        EXPECT_EQ(preset.getMetaValue(KxVariant(1), KxVariant("edit")).toInt32(), 2);
        EXPECT_EQ(preset.device(), KxEdLibPresetV5::kNoDevice);
    }
}

// Reads the metadata and skips the tone: "cab" from the file does not appear, and the groups
// already there stay but lose their parameters. The old values must not remain beside metadata
// that describes another preset.
TEST(KxEdLibPresetV5, MetaOnlyLoadEmptiesGroupsAndReadsMetadata) {
    TestPreset preset;
    fill(preset);
    const std::string file =
        presetFile(R"({"device": 65538, "meta": {"name": "Other"}, "tone": {"dsp0": {"cab": {"mic": 2}}}})");
    ASSERT_EQ(load(preset, file, false, true), 0);
    // The parameters are not loaded, so validate() is not called either.
    EXPECT_EQ(preset.m_validations, 0);
    EXPECT_TRUE(preset.isDirty()); // the metadata was stored
    EXPECT_EQ(preset.getMetaValue(KxVariant(2), KxVariant("name")).stringValue(), KxString("Other"));
    // The metadata is replaced, not merged: fill() stored a name and a tnid, and only the file's
    // name remains.
    EXPECT_EQ(preset.metaCount(KxVariant(2)), 1);
    EXPECT_EQ(preset.metaCount(KxVariant(1)), 0);
    ASSERT_NE(preset.group(0, KxVariant("amp")), nullptr);
    EXPECT_EQ(preset.group(0, KxVariant("amp"))->count(), 0);
    EXPECT_EQ(preset.group(0, KxVariant("cab")), nullptr);
    EXPECT_EQ(preset.group(-1, KxVariant("global"))->count(), 0);
}

TEST(KxEdLibPresetV5, DirtyFlagRules) {
    KxEdLibParamGroup source(6);
    using Op = std::function<void(TestPreset&)>;
    // dirty is the flag after op. It is lowered before op runs, so false means that op did not
    // leave it raised. Failed operations do not raise it, and neither does removing a single
    // parameter, although removing a group does. A load raises the flag by storing values, and
    // only resetDirty lowers it again.
    struct Case {
        const char* what;
        Op op;
        bool dirty;
    } cases[] = {
        {"add a group", [](TestPreset& p) { EXPECT_TRUE(p.addGroup(0, KxVariant("new"))); }, true},
        {"add an existing group", [](TestPreset& p) { EXPECT_FALSE(p.addGroup(0, KxVariant("amp"))); },
         false},
        {"set a group", [&](TestPreset& p) { EXPECT_TRUE(p.setGroup(0, KxVariant("amp"), source)); }, true},
        {"remove a group", [](TestPreset& p) { EXPECT_TRUE(p.removeGroup(0, KxVariant("amp"), false)); },
         true},
        {"remove a missing group",
         [](TestPreset& p) { EXPECT_FALSE(p.removeGroup(0, KxVariant("x"), false)); }, false},
        {"store the same value",
         [](TestPreset& p) {
             // fill() already stored 0.5 here. Storing raises the flag without comparing old and
             // new values.
             EXPECT_TRUE(p.setParamValue(0, KxVariant("amp"), KxVariant("gain"), 0.5f, false));
         },
         true},
        {"store into no group",
         [](TestPreset& p) { EXPECT_FALSE(p.setParamValue(0, KxVariant("x"), KxVariant("gain"), 1, false)); },
         false},
        {"refused value",
         [](TestPreset& p) {
             KxVariant buffer;
             buffer.setToBuffer();
             EXPECT_FALSE(p.setParamValue(0, KxVariant("amp"), KxVariant("raw"), buffer, true));
         },
         false},
        {"set metadata",
         [](TestPreset& p) { EXPECT_TRUE(p.setMetaValue(KxVariant(2), KxVariant("name"), KxVariant("x"))); },
         true},
        {"remove a parameter",
         [](TestPreset& p) { EXPECT_TRUE(p.removeParam(0, KxVariant("amp"), KxVariant("gain"))); }, false},
        {"clear keeping the flag", [](TestPreset& p) { p.clear(KxEdLibPresetV5::ClearValues, false); },
         false},
        {"load keeping the flag", [](TestPreset& p) { EXPECT_EQ(load(p, fileOf(p), false, false), 0); },
         true},
        {"load resetting the flag", [](TestPreset& p) { EXPECT_EQ(load(p, fileOf(p), true, false), 0); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPreset preset;
        fill(preset);
        // fill() raised the flag; without this the rows that expect false could not tell an
        // operation that leaves the flag alone from one that raises it.
        preset.setDirty(false);
        c.op(preset);
        EXPECT_EQ(preset.isDirty(), c.dirty);
    }

    TestPreset preset;
    fill(preset);
    // With false, clear() leaves the flag as it finds it, here raised, even though the metadata
    // goes.
    preset.clear(KxEdLibPresetV5::ClearMeta, false);
    EXPECT_TRUE(preset.isDirty());
    // Without any clear bits this empties nothing and just lowers the flag.
    preset.clear(0, true);
    EXPECT_FALSE(preset.isDirty());
    // Stored without create, so it succeeds only if the clear(0, true) above left the parameter in
    // place. It also makes the source of the assignment dirty.
    ASSERT_TRUE(preset.setParamValue(0, KxVariant("amp"), KxVariant("gain"), 1, false));
    TestPreset assigned;
    assigned = preset;
    EXPECT_FALSE(assigned.isDirty());
}

TEST(KxEdLibPresetV5, ClearFlags) {
    TestPreset preset;
    fill(preset);
    // Empties the groups, global included, but keeps the groups themselves and the metadata.
    preset.clear(KxEdLibPresetV5::ClearValues, true);
    ASSERT_NE(preset.group(0, KxVariant("amp")), nullptr);
    EXPECT_EQ(preset.group(0, KxVariant("amp"))->count(), 0);
    EXPECT_EQ(preset.group(-1, KxVariant("global"))->count(), 0);
    EXPECT_EQ(preset.metaCount(KxVariant(2)), 2);

    TestPreset other;
    fill(other);
    // The bits combine. ClearGroups removes DSP groups and top-level groups but leaves the global
    // group with its one parameter, "@tempo"; emptying that takes ClearValues.
    other.clear(KxEdLibPresetV5::ClearGroups | KxEdLibPresetV5::ClearMeta, true);
    EXPECT_EQ(other.group(0, KxVariant("amp")), nullptr);
    EXPECT_EQ(other.group(-1, KxVariant("snapshot0")), nullptr);
    EXPECT_EQ(other.group(-1, KxVariant("global"))->count(), 1);
    EXPECT_EQ(other.metaCount(KxVariant(2)), 0);
}

TEST(KxEdLibPresetV5, ParamNamesAndCounts) {
    TestPreset preset;
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("@name"), KxVariant("A"), true));
    // The members of the first element are given as b, a and the last element is empty, so that
    // the flattened list below shows both the sorting and the skipping of empty containers.
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("blocks"),
                                     parse(R"([{"b": 1, "a": 2}, {"c": {"d": 3}}, {}])"), true));
    ASSERT_TRUE(preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant("empty"), parse("{}"), true));
    ASSERT_TRUE(
        preset.setParamValue(-1, KxVariant("snapshot0"), KxVariant(std::int32_t(5)), parse("[1]"), true));

    auto names = [&](bool flatten) {
        KxArray<KxVariant> list;
        // getParamNames() must replace the contents of the list, not append to them; a leftover
        // "stale" would show up in the comparison.
        list.append(KxVariant("stale"));
        preset.getParamNames(-1, KxVariant("snapshot0"), list, flatten);
        std::vector<std::string> out;
        for (int i = 0; i < list.count(); ++i) {
            out.push_back(list.at(i).toString().c_str());
        }
        return out;
    };
    // Parameters are listed in the order of insertion, and the integer key appears as "5".
    EXPECT_EQ(names(false), (std::vector<std::string>{"@name", "blocks", "empty", "5"}));
    // Flattening lists the path of each leaf: the third element of "blocks" and the parameter
    // "empty" hold none and vanish. Members of a dictionary come in key order, a before b. The
    // array under the integer key is not opened, since integer keys cannot begin a dotted path.
    EXPECT_EQ(names(true),
              (std::vector<std::string>{"@name", "blocks.0.a", "blocks.0.b", "blocks.1.c.d", "5"}));

    // Counts the direct children, not the leaves: "blocks" has 3 elements, the empty one included,
    // and "blocks.0" has 2 members. A scalar and a missing parameter both give 0.
    EXPECT_EQ(preset.getParamValueCount(-1, KxVariant("snapshot0"), KxVariant("blocks")), 3);
    EXPECT_EQ(preset.getParamValueCount(-1, KxVariant("snapshot0"), KxVariant("blocks.0")), 2);
    EXPECT_EQ(preset.getParamValueCount(-1, KxVariant("snapshot0"), KxVariant("@name")), 0);
    EXPECT_EQ(preset.getParamValueCount(-1, KxVariant("snapshot0"), KxVariant("absent")), 0);
    KxArray<KxVariant> none;
    none.append(KxVariant(1));
    // The list is emptied even when the group does not exist.
    preset.getParamNames(0, KxVariant("absent"), none, true);
    EXPECT_EQ(none.count(), 0);
}
