// The device preset blob frame: the bytes of the built-in default, export, import and state apply
// through real msgpack bytes, and their refusals of bad blobs.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexDefaultBlob.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"
#include "edlib/presets/tests/KxOrvexBlobDevice.h"

#include <cstdio>
#include <string>

namespace {

// Reads one offset from the table at the front of a blob, least significant byte first: the bytes
// 55 01 00 00 give 0x155, which is 341. The blob must hold the whole table, as no length is
// checked.
std::uint32_t tableEntry(const std::vector<std::uint8_t>& blob, int index) {
    // The tag takes 10 bytes (one raw header, eight letters, a zero) and the table's own raw
    // header 3, so entries start at 13. Ten entries of 4 bytes then end at 53, where the section
    // map begins.
    const std::size_t at = 13 + std::size_t(index) * 4;
    return std::uint32_t(blob[at]) | std::uint32_t(blob[at + 1]) << 8 | std::uint32_t(blob[at + 2]) << 16 |
           std::uint32_t(blob[at + 3]) << 24;
}

// Formats bytes as the body of a C array, sixteen to a row, so that a failed comparison prints
// text that can be read against the built-in array.
std::string asArray(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // One entry such as "0x0A," needs five characters and the terminator, which fits in eight.
    char hex[8];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(hex, sizeof(hex), "0x%02X,", bytes[i]);
        text += hex;
        text += i % 16 == 15 ? "\n" : " ";
    }
    return text;
}

using KxOrvexBlobFrame = KxOrvexBlobDeviceTest;

// Pins the export to exact bytes in two steps: first the offsets and the byte each one points at,
// which shows where a layout change began, then the whole blob.
TEST_F(KxOrvexBlobFrame, DefaultContentExportsAsTheBuiltInBlob) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(preset);
    KxBuffer buffer;
    ASSERT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERRSUCCESS);
    const std::vector<std::uint8_t> blob = bytesOf(buffer);
    EXPECT_EQ(blob.size(), 4723u);
    // Entry 0 points at the map's own header and each later entry at a section's key byte, not at
    // its value. The entries do not rise in step with the index: entry 8 is 54, directly after the
    // map header at 53.
    const std::uint32_t offsets[] = {53, 78, 341, 604, 623, 647, 993, 1035, 54, 1047};
    // 0x89 is the msgpack header of a map with nine entries, which matches the nine section keys
    // that follow it here.
    const std::uint8_t keys[] = {0x89, 0, 1, 3, 4, 2, 5, 6, 7, 10};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(tableEntry(blob, i), offsets[i]) << i;
        EXPECT_EQ(blob[offsets[i]], keys[i]) << i;
    }
    const std::vector<std::uint8_t> builtIn(KxOrvexDefaultBlob,
                                            KxOrvexDefaultBlob + KxOrvexDefaultBlobLength);
    // Compared as a plain condition so that a mismatch prints the exported blob in array form.
    EXPECT_TRUE(blob == builtIn) << asArray(blob);
}

// A frame around the given objects: the tag raw, then each further object as packed.
std::vector<std::uint8_t> frame(const std::vector<std::uint8_t>& tag, const std::vector<KxVariant>& objects) {
    // The tag comes in as finished bytes, so that tests can pass a wrong type or a cut-off header
    // that the packer would not produce.
    std::vector<std::uint8_t> bytes = tag;
    for (const KxVariant& object : objects) {
        KxBuffer packed;
        EXPECT_TRUE(KxVariantToMsgPack(object, &packed, 0));
        bytes.insert(bytes.end(), packed.data(), packed.data() + packed.length());
    }
    return bytes;
}

// Makes a msgpack raw with a one-byte header, which holds lengths up to 31 only. The length is
// taken from the string, so embedded zeros count: "kx-orvex" built with length 9 includes its
// terminator and starts with 0xA9, while the plain literal starts with 0xA8.
std::vector<std::uint8_t> rawOf(const std::string& text) {
    std::vector<std::uint8_t> bytes(1 + text.size());
    bytes[0] = static_cast<std::uint8_t>(0xA0 + text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

// A table of the given length with every offset zero. Blobs framed with it still import, so a test
// can change sections freely without working out matching offsets.
KxVariant table(std::uint32_t length) {
    KxVariant raw;
    raw.setToBuffer();
    const std::vector<std::uint8_t> zeros(length, 0);
    raw.setBufferData(zeros.data(), length);
    return raw;
}

// The section map of the built-in blob.
KxVariant defaultSections() {
    KxVariant sections;
    KxVariantFromMsgPack(KxOrvexDefaultBlob + 53, KxOrvexDefaultBlobLength - 53, sections);
    return sections;
}

// The saved file serves as a fingerprint of a preset: comparing it before and after a call shows a
// change in whatever the file stores.
std::vector<std::uint8_t> fileOf(const KxOrvexPreset& preset) {
    KxBuffer buffer;
    EXPECT_EQ(preset.saveToBuffer(buffer), KxERRSUCCESS);
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

TEST_F(KxOrvexBlobFrame, ResetToDefaultImportsTheBuiltInPreset) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // Starts from a filled preset with another name, so content that the reset left behind would
    // show up below.
    KxOrvexBuildFullPreset(preset);
    preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "name", "Old");
    preset.resetToDefault(&m_context);
    EXPECT_EQ(preset.getMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "name").stringValue(),
              KxString("New Preset"));
    KxVariant value;
    ASSERT_TRUE(preset.getParamValue(-1, "global", "@topology1", value));
    EXPECT_EQ(value.stringValue(), KxString("A"));
    // The two DSPs differ in the default: the first input of DSP 0 is set to 1 and that of DSP 1
    // to 0. Swapped DSP sections would therefore be caught here.
    ASSERT_TRUE(preset.getParamValue(0, "inputA", "@input", value));
    EXPECT_EQ(value.toInt32(), 1);
    ASSERT_TRUE(preset.getParamValue(1, "inputA", "@input", value));
    EXPECT_EQ(value.toInt32(), 0);
    // Groups count from zero and the shown names from one, so snapshot7 carries "SNAPSHOT 8".
    ASSERT_TRUE(preset.getParamValue(-1, "snapshot7", "@name", value));
    EXPECT_EQ(value.stringValue(), KxString("SNAPSHOT 8"));
    // Blocks and commands must be gone as groups, whereas the controller and footswitch groups
    // must still exist and be empty; the two checks on count would crash on a missing group.
    EXPECT_EQ(preset.group(0, "block0"), nullptr);
    EXPECT_EQ(preset.group(-1, "commandFS1"), nullptr);
    EXPECT_EQ(preset.group(-1, "controller")->count(), 0);
    EXPECT_EQ(preset.group(-1, "footswitch")->count(), 0);
    // The reset preset exports as the built-in blob again.
    const std::vector<std::uint8_t> builtIn(KxOrvexDefaultBlob,
                                            KxOrvexDefaultBlob + KxOrvexDefaultBlobLength);
    EXPECT_TRUE(exportOf(preset) == builtIn);
}

TEST_F(KxOrvexBlobFrame, ExportAndImportSettleOnOneForm) {
    KxOrvexPreset first(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(first);
    const std::vector<std::uint8_t> once = exportOf(first);
    // A second export of the same preset gives the same bytes, so exporting does not alter
    // anything that a later export depends on.
    EXPECT_EQ(exportOf(first), once);
    // The count is read after the exports because exporting is what assigns the names.
    EXPECT_EQ(first.assignmentNameCount(), 5);

    // Import renumbers blocks and stores the snapshot fall-backs, so the second export is the
    // settled form: importing and exporting it again changes no byte.
    KxOrvexPreset second(kKxOrvexBlobDevice, 0);
    ASSERT_EQ(second.importDevicePreset(&m_context, once.data(), std::uint32_t(once.size()), true),
              KxERRSUCCESS);
    // The first export may differ from this one, so the test compares the second with the third
    // and not with the first.
    const std::vector<std::uint8_t> twice = exportOf(second);
    KxOrvexPreset third(kKxOrvexBlobDevice, 0);
    ASSERT_EQ(third.importDevicePreset(&m_context, twice.data(), std::uint32_t(twice.size()), true),
              KxERRSUCCESS);
    EXPECT_EQ(exportOf(third), twice);

    // What the sections carried arrives.
    KxVariant value;
    // The preset was created with version 0, so a match here can only come from the imported blob.
    EXPECT_EQ(third.deviceVersion(), kKxOrvexBlobDeviceVersion);
    // The checks from here on sample the different sections: controllers, footswitches, commands,
    // snapshots, cursor, globals and header. Byte equality alone would not notice content that the
    // first export had already dropped.
    EXPECT_TRUE(third.getParamValue(-1, "controller", "global.@tempo.@cc", value));
    EXPECT_EQ(value.toUInt32(), 20u);
    EXPECT_TRUE(third.getParamValue(-1, "controller", "dsp0.block0.Drive.@fs_label", value));
    EXPECT_EQ(value.stringValue(), KxString("Drive"));
    EXPECT_TRUE(third.getParamValue(-1, "controller", "dsp0.cab0.Distance.@controller", value));
    EXPECT_EQ(value.toUInt32(), 2u);
    EXPECT_TRUE(third.getParamValue(-1, "footswitch", "dsp0.block1.@fs_customlabel", value));
    EXPECT_EQ(value.stringValue(), KxString("Tails"));
    EXPECT_TRUE(third.getParamValue(-1, "commandFS1", "@fs_enabled", value));
    EXPECT_TRUE(value.toBool());
    EXPECT_TRUE(third.getParamValue(-1, "snapshot0", "controllers.dsp0.block2.Gain.@value", value));
    EXPECT_FLOAT_EQ(value.toFloat(), 3.0f);
    EXPECT_TRUE(third.getParamValue(-1, "global", "@cursor_group", value));
    EXPECT_EQ(value.stringValue(), KxString("block0"));
    EXPECT_TRUE(third.getParamValue(-1, "global", "@pedalstate", value));
    EXPECT_EQ(value.toInt32(), 1);
    EXPECT_EQ(third.getMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha").stringValue(),
              KxString("1f2e3d4"));
}

TEST_F(KxOrvexBlobFrame, SectionsStandInTheirOrderAndCommandsInFixedWidth) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(preset);
    const std::vector<std::uint8_t> blob = exportOf(preset);
    const std::uint8_t keys[] = {0x89, 0, 1, 3, 4, 2, 5, 6, 7, 10};
    std::uint32_t previous = 0;
    // Table indices listed in the order their sections stand in the blob. Index 8, which is key 7,
    // comes straight after the map header, and index 5, which is key 2, comes after keys 3 and 4.
    const int byteOrder[] = {0, 8, 1, 2, 3, 4, 5, 6, 7, 9};
    for (int i : byteOrder) {
        EXPECT_EQ(blob[tableEntry(blob, i)], keys[i]) << i;
        // Both sides carry the same plus one, so this asks for strictly rising offsets. With 53
        // then 54 it compares 55 with 54; the plus one lets the first entry be tested against the
        // starting 0.
        EXPECT_GT(tableEntry(blob, i) + 1, previous) << i;
        previous = tableEntry(blob, i) + 1;
    }
    // Commands: map, key 0, array 24, then the first type as int16; the header's version is
    // compact elsewhere.
    const std::uint32_t commands = tableEntry(blob, 5);
    const std::vector<std::uint8_t> start(blob.begin() + commands, blob.begin() + commands + 9);
    // 0x02 is the section key, 0x82 a map of two, 0x00 its first key, DC 00 18 an array of 24 and
    // D1 00 06 the number 6 as an int16. The compact form of 6 would be the single byte 0x06, so
    // this pins the fixed width.
    const std::vector<std::uint8_t> expected = {0x02, 0x82, 0x00, 0xDC, 0x00, 0x18, 0xD1, 0x00, 0x06};
    EXPECT_EQ(start, expected);
    // Entry 3 points at section key 3. Two bytes on, past the section's map header, stands key 7,
    // and its value 1 fills just one byte, so the fixed width does not spread to this section.
    EXPECT_EQ(blob[tableEntry(blob, 3) + 2], 0x07);
    EXPECT_EQ(blob[tableEntry(blob, 3) + 3], 0x01);
}

TEST_F(KxOrvexBlobFrame, MoreControllerAssignmentsThanTheBlobCarriesAreRefused) {
    // Two DSPs of two full paths: 32 blocks with two assigned parameters each fill the 64 names.
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(preset);
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        // Topology "AB" gives each DSP two paths, which the sixteen blocks below need.
        preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "AB", true);
        for (std::uint32_t n = 0; n < 16; ++n) {
            KxString key;
            key.format("block%u", n);
            // Eight blocks go on each path: n = 10 lands on path 1 at position 2. No two blocks of
            // a DSP share a place.
            KxOrvexAddBlock(preset, dsp, key.c_str(), "QS2_Grindle", 0, n / 8, n % 8);
            // Two DSPs with 16 blocks and 2 parameters each make 2 * 16 * 2 = 64 assignments,
            // exactly the limit.
            for (const char* param : {"Gain", "Level"}) {
                KxString path;
                path.format("dsp%d.%s.%s.@controller", dsp, key.c_str(), param);
                // The controller number runs from 1 to 5 and repeats. The limit is on distinct
                // parameter names, so sharing controllers does not save any room.
                preset.setParamValue(-1, "controller", path, std::uint32_t(1 + n % 5), true);
            }
        }
    }
    KxBuffer buffer;
    ASSERT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERRSUCCESS);
    // Reaching the limit exactly is still a success; the refusal starts with the 65th name.
    EXPECT_EQ(preset.assignmentNameCount(), 64);

    // One more is refused, not dropped: the blob would lose it on the way to the device.
    preset.setParamValue(-1, "controller", "global.@tempo.@controller", std::uint32_t(19), true);
    EXPECT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERR_MSGPACK_SERIALIZE_PRESET);
    // An assignment that cannot be placed takes no name and is skipped as before.
    preset.removeParam(-1, "controller", "global.@tempo");
    preset.setParamValue(-1, "controller", "dsp0.block9.Gain.@controller", std::uint32_t(2), true);
    EXPECT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERRSUCCESS);
}

TEST_F(KxOrvexBlobFrame, ExportRefusesWhatItCannotWrite) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(preset);
    KxBuffer buffer;
    // A missing context and a context without symbols give the same error, so a caller cannot tell
    // them apart by the code.
    EXPECT_EQ(preset.exportDevicePreset(nullptr, buffer), KxERR_MSGPACK_NO_SYMBOL_TABLE);
    KxOrvexPresetContext bare = m_context;
    bare.symbols = nullptr;
    EXPECT_EQ(preset.exportDevicePreset(&bare, buffer), KxERR_MSGPACK_NO_SYMBOL_TABLE);
    KxOrvexPresetContext other = m_context;
    // Any number other than the preset's own device serves here; the symbols remain valid, so the
    // device check alone decides the result.
    other.device = 0x210002;
    EXPECT_EQ(preset.exportDevicePreset(&other, buffer), KxERR_PRESET_DEVICE);
    KxOrvexPreset unbound(KxOrvexPreset::kNoDevice, 0);
    KxOrvexBuildDefaultPreset(unbound);
    // A preset without a device is not a wildcard. It is refused for a specific device and
    // accepted below only when the context names no device either.
    EXPECT_EQ(unbound.exportDevicePreset(&m_context, buffer), KxERR_PRESET_DEVICE);
    KxOrvexPresetContext any = m_context;
    any.device = KxOrvexPreset::kNoDevice;
    EXPECT_EQ(unbound.exportDevicePreset(&any, buffer), KxERRSUCCESS);

    // An output that takes no bytes gives a failure, never a shortened blob.
    KxBuffer locked;
    locked.setReadOnly(true);
    // The same preset exported successfully is covered elsewhere, so the read-only output is the
    // one difference that can cause this error.
    EXPECT_EQ(preset.exportDevicePreset(&m_context, locked), KxERR_MSGPACK_SERIALIZE_PRESET);
    EXPECT_EQ(locked.length(), 0u);
}

TEST_F(KxOrvexBlobFrame, BadBlobsAreRefusedAndLeaveThePresetAsItWas) {
    // The explicit length 9 takes in the literal's terminating zero, which makes this the same tag
    // as in the built-in blob.
    const std::vector<std::uint8_t> tag = rawOf(std::string("kx-orvex", 9));
    KxVariant noDsp0 = defaultSections();
    noDsp0.dictionaryValue()->remove(KxVariant(std::uint64_t(0)));
    KxVariant badZones = defaultSections();
    // Key 32 is one of the three zone sizes of a DSP section. The default sizes are 0, 0 and 8,
    // and raising the 8 to 9 gives a count that the reader refuses. Section 1 is DSP 1, so the
    // error is found only after DSP 0 has been read.
    badZones.valueForKey(std::uint32_t(1)).valueForKey(std::uint32_t(32)) = KxVariant(std::uint32_t(9));
    KxVariant badTopology = defaultSections();
    // Key 15 holds the topology as a number, with 0 standing for "A" in the default; 7 stands for
    // none.
    badTopology.valueForKey(std::uint32_t(1)).valueForKey(std::uint32_t(15)) = KxVariant(std::uint32_t(7));
    KxVariant noJoin = defaultSections();
    // Sets up a flow with split and join whose counts add up: zones of 2, 0 and 6 make 8 as
    // before. Only the emptied record under key 20 is wrong, so the refusal is due to the join and
    // not to the sizes.
    noJoin.valueForKey(std::uint32_t(0)).valueForKey(std::uint32_t(15)) = KxVariant(std::uint32_t(1));
    noJoin.valueForKey(std::uint32_t(0)).valueForKey(std::uint32_t(31)) = KxVariant(std::uint32_t(2));
    noJoin.valueForKey(std::uint32_t(0)).valueForKey(std::uint32_t(32)) = KxVariant(std::uint32_t(6));
    noJoin.valueForKey(std::uint32_t(0)).valueForKey(std::uint32_t(20)) = KxVariant();
    // An empty array is valid msgpack, so this gets past decoding and fails on its type.
    KxVariant notMap;
    notMap.setToArray();

    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        KxErr result;
    };
    // The error tells how far the reader got. Trouble in the tag or the table is a bad format, a
    // section map that is absent, not a map or lacks DSP 0 is a bad type, and a signal flow that
    // cannot be laid out gets its own code. In the truncated table the header DA 00 28 announces
    // 40 bytes and one follows.
    const std::vector<Case> cases = {
        {"other tag", frame(rawOf(std::string("kx-orvey", 9)), {table(40), defaultSections()}),
         KxERR_MSGPACK_BAD_FORMAT},
        {"tag not a raw", frame({0x07}, {table(40), defaultSections()}), KxERR_MSGPACK_BAD_FORMAT},
        {"truncated tag", {0xA9, 'k', 'x'}, KxERR_MSGPACK_BAD_FORMAT},
        {"nil table", frame(tag, {KxVariant(), defaultSections()}), KxERR_MSGPACK_BAD_FORMAT},
        {"integer table", frame(tag, {KxVariant(std::uint32_t(40)), defaultSections()}),
         KxERR_MSGPACK_BAD_FORMAT},
        {"map table", frame(tag, {defaultSections()}), KxERR_MSGPACK_BAD_FORMAT},
        {"truncated table",
         {0xA9, 'k', 'x', '-', 'o', 'r', 'v', 'e', 'x', 0, 0xDA, 0x00, 0x28, 0x35},
         KxERR_MSGPACK_BAD_FORMAT},
        {"no DSP 0 section", frame(tag, {table(40), noDsp0}), KxERR_MSGPACK_BAD_TYPE},
        {"section map not a map", frame(tag, {table(40), notMap}), KxERR_MSGPACK_BAD_TYPE},
        {"truncated section map", frame(tag, {table(40)}), KxERR_MSGPACK_BAD_TYPE},
        {"impossible zones", frame(tag, {table(40), badZones}), KxERR_MSGPACK_BAD_ZONE_COUNTS},
        {"unknown topology", frame(tag, {table(40), badTopology}), KxERR_MSGPACK_BAD_TOPOLOGY},
        {"split and join without a join record", frame(tag, {table(40), noJoin}),
         KxERR_MSGPACK_BAD_ZONE_COUNTS},
    };
    for (const Case& c : cases) {
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildFullPreset(preset);
        // Exporting first fills the assignment names, so there is something for a refused import
        // to lose. The buffer is a throwaway that lives to the end of this statement, and
        // dereferencing the pointer gives the output reference something to bind to.
        ASSERT_EQ(preset.exportDevicePreset(&m_context, *std::make_unique<KxBuffer>()), KxERRSUCCESS);
        // Set beforehand so that a refused import that cleared the flag would be caught.
        preset.setDirty(true);
        const std::vector<std::uint8_t> before = fileOf(preset);
        const std::int32_t names = preset.assignmentNameCount();
        EXPECT_EQ(preset.importDevicePreset(&m_context, c.blob.data(), std::uint32_t(c.blob.size()), true),
                  c.result)
            << c.what;
        EXPECT_EQ(fileOf(preset), before) << c.what;
        EXPECT_TRUE(preset.isDirty()) << c.what;
        // The name count and the block slot are asked for directly, since they are working state
        // that the comparison of saved files need not cover.
        EXPECT_EQ(preset.assignmentNameCount(), names) << c.what;
        EXPECT_EQ(preset.blockSlot(0, 1, 1), 1) << c.what;
    }

    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexPresetContext bare = m_context;
    bare.symbols = nullptr;
    KxOrvexPresetContext other = m_context;
    other.device = 0x210002;
    // A null blob and an empty one share the error code of a missing context or symbol table.
    EXPECT_EQ(preset.importDevicePreset(&m_context, nullptr, 10, true), KxERR_MSGPACK_NO_SYMBOL_TABLE);
    EXPECT_EQ(preset.importDevicePreset(&m_context, KxOrvexDefaultBlob, 0, true),
              KxERR_MSGPACK_NO_SYMBOL_TABLE);
    EXPECT_EQ(preset.importDevicePreset(nullptr, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_MSGPACK_NO_SYMBOL_TABLE);
    EXPECT_EQ(preset.importDevicePreset(&bare, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_MSGPACK_NO_SYMBOL_TABLE);
    // The blob itself is valid here, so the mismatch between the context's device and the preset's
    // is what refuses it; applying state checks the same thing.
    EXPECT_EQ(preset.importDevicePreset(&other, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_PRESET_DEVICE);
    EXPECT_EQ(preset.applyDeviceState(&other, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_PRESET_DEVICE);
    EXPECT_EQ(preset.applyDeviceState(&bare, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_MSGPACK_NO_SYMBOL_TABLE);

    // A device whose symbol table lacks the output model cannot place the outputs.
    const KxOrvexTestSymbolTable noOutput({{"QS2_AppDSPFlow1Input", {}}, {"QS2_AppDSPFlow2Input", {}}});
    KxOrvexPresetContext partial = m_context;
    // Only a pointer is stored, so the table above must outlive the import below.
    partial.symbols = &noOutput;
    KxOrvexBuildFullPreset(preset);
    // The preset was filled again just before, so a partly applied default would change these
    // bytes.
    const std::vector<std::uint8_t> before = fileOf(preset);
    EXPECT_EQ(preset.importDevicePreset(&partial, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
              KxERR_MSGPACK_BAD_MODEL);
    EXPECT_EQ(fileOf(preset), before);
}

TEST_F(KxOrvexBlobFrame, ImportAcceptsTagAndTableVariants) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> tag;
        std::uint32_t tableLength;
    };
    // The tag is compared up to its first zero, if it has one: "kx-orvex" passes with no zero and
    // with "abc" after it. A table of 3 bytes cannot hold even one offset, so import must find the
    // sections by decoding and not through the table.
    const std::vector<Case> cases = {
        {"tag without its zero byte", rawOf("kx-orvex"), 40},
        {"tag with bytes after its zero", rawOf(std::string("kx-orvex\0abc", 12)), 40},
        {"short table", rawOf(std::string("kx-orvex", 9)), 3},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> blob = frame(c.tag, {table(c.tableLength), defaultSections()});
        // 0xC1 is a byte that msgpack never uses, so a reader that went on past the section map
        // would fail on it.
        blob.push_back(0xC1); // bytes after the section map are not read
        // Starts without a device, so the device found afterwards must have come from the context.
        KxOrvexPreset preset(KxOrvexPreset::kNoDevice, 0);
        EXPECT_EQ(preset.importDevicePreset(&m_context, blob.data(), std::uint32_t(blob.size()), false),
                  KxERRSUCCESS)
            << c.what;
        EXPECT_EQ(preset.device(), kKxOrvexBlobDevice) << c.what;
        // The last argument of the import was false, and the preset must not be marked dirty then.
        EXPECT_FALSE(preset.isDirty()) << c.what;
    }
    // Without a header section the build stamp is empty.
    KxVariant sections = defaultSections();
    // Key 7 is the header section; the map stays valid without it, unlike the section of DSP 0,
    // whose absence is refused.
    sections.dictionaryValue()->remove(KxVariant(std::uint64_t(7)));
    const std::vector<std::uint8_t> blob = frame(rawOf("kx-orvex"), {table(40), sections});
    KxOrvexPreset preset(kKxOrvexBlobDevice, 0);
    // An old stamp is put in first, so the import has to overwrite it; merely leaving the value
    // alone would fail the check.
    preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha", "old");
    ASSERT_EQ(preset.importDevicePreset(&m_context, blob.data(), std::uint32_t(blob.size()), true),
              KxERRSUCCESS);
    EXPECT_EQ(preset.getMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha").stringValue(),
              KxString());
}

TEST_F(KxOrvexBlobFrame, ApplyTakesOverStateAndKeepsTheSignalFlow) {
    KxOrvexPreset device(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(device);
    const std::vector<std::uint8_t> state = exportOf(device);

    // The preset on the host has the same blocks in its own numbering, other assignments and
    // commands, and its own global values.
    KxOrvexPreset host(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // Importing the state first gives the host the same blocks under the numbers that import hands
    // out. The changes below then make it differ from the blob in known places.
    ASSERT_EQ(host.importDevicePreset(&m_context, state.data(), std::uint32_t(state.size()), true),
              KxERRSUCCESS);
    host.setParamValue(-1, "global", "@tempo", 77.0f, true);
    // Each change marks one kind of data. The tempo, the block parameter and, at first, the
    // command must survive the apply, while the assignment and the snapshot name must be replaced
    // by the blob's.
    host.setParamValue(0, "block0", "Drive", 1.5f, true);
    host.removeGroup(-1, "controller", false);
    host.setParamValue(-1, "controller", "dsp1.block0.Gain.@controller", std::uint32_t(3), true);
    host.setParamValue(-1, "commandInst2", "@command", std::int32_t(8), true);
    host.setParamValue(-1, "snapshot4", "@name", "Host", true);
    // A copy taken before the apply, used below as the reference for the groups that must not
    // change.
    KxOrvexPreset signalFlow(host);

    // The false at the end leaves the commands out, which is why commandInst2 is still there
    // afterwards.
    ASSERT_EQ(host.applyDeviceState(&m_context, state.data(), std::uint32_t(state.size()), false),
              KxERRSUCCESS);
    KxVariant value;
    EXPECT_TRUE(host.getParamValue(-1, "global", "@tempo", value));
    EXPECT_FLOAT_EQ(value.toFloat(), 77.0f);
    EXPECT_TRUE(host.getParamValue(0, "block0", "Drive", value));
    EXPECT_FLOAT_EQ(value.toFloat(), 1.5f);
    // The host's own assignment is gone and the blob's tempo assignment has come back, so
    // controllers are replaced as a whole and not merged.
    EXPECT_FALSE(host.getParamValue(-1, "controller", "dsp1.block0.Gain.@controller", value));
    EXPECT_TRUE(host.getParamValue(-1, "controller", "global.@tempo.@controller", value));
    EXPECT_TRUE(host.getParamValue(-1, "commandInst2", "@command", value));
    EXPECT_TRUE(host.getParamValue(-1, "snapshot4", "@name", value));
    EXPECT_EQ(value.stringValue(), KxString("SNAPSHOT 5"));
    // Snapshots now come from the blob, and their entries name the blocks by the host's group
    // names.
    EXPECT_TRUE(host.getParamValue(-1, "snapshot0", "blocks.dsp0.block2", value));
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        for (const char* group :
             {"block0", "block1", "block2", "block3", "inputA", "split", "join", "cab0"}) {
            KxEdLibParamGroup before(6), after(6);
            signalFlow.copyGroup(before, dsp, group);
            host.copyGroup(after, dsp, group);
            // A fatal check, because the loop below uses the count of one group to index both.
            ASSERT_EQ(before.count(), after.count()) << dsp << group;
            for (int i = 0; i < before.count(); ++i) {
                KxVariant k1, v1, k2, v2;
                before.paramAt(i, k1, v1);
                after.paramAt(i, k2, v2);
                // Keys and values are compared position by position, so a changed order of
                // parameters fails as well as a changed value.
                EXPECT_EQ(k1.compare(k2), 0) << dsp << group;
                EXPECT_EQ(v1.compare(v2), 0) << dsp << group << k1.stringValue().c_str();
            }
        }
    }

    // With its commands flag the commands come from the blob; a bad commands section does not
    // stop the rest.
    ASSERT_EQ(host.applyDeviceState(&m_context, state.data(), std::uint32_t(state.size()), true),
              KxERRSUCCESS);
    // The host's own command does not exist in the blob, so taking over commands removes its group
    // altogether.
    EXPECT_EQ(host.group(-1, "commandInst2"), nullptr);
    EXPECT_TRUE(host.getParamValue(-1, "commandFS1", "@value", value));
    EXPECT_EQ(value.toInt32(), 64);
    KxVariant sections;
    // The exported state has the same tag and table sizes as the built-in blob, so its section map
    // also starts at 53.
    KxVariantFromMsgPack(state.data() + 53, state.size() - 53, sections);
    // Puts a plain number where the commands section should be a map. This is passed over, whereas
    // a proper commands map with a broken entry inside refuses the whole blob, as a later test
    // shows.
    sections.valueForKey(std::uint32_t(2)) = KxVariant(std::uint32_t(5));
    const std::vector<std::uint8_t> badCommands = frame(rawOf("kx-orvex"), {table(40), sections});
    ASSERT_EQ(host.applyDeviceState(&m_context, badCommands.data(), std::uint32_t(badCommands.size()), true),
              KxERRSUCCESS);
    // The footswitch section still gives the switch's command slot its properties.
    EXPECT_FALSE(host.getParamValue(-1, "commandFS1", "@command", value));
    // Key 3 is processed on its own, so the switch's properties arrive although its command does
    // not.
    EXPECT_TRUE(host.getParamValue(-1, "commandFS1", "@fs_enabled", value));
    EXPECT_TRUE(host.getParamValue(-1, "controller", "global.@tempo.@controller", value));
}

TEST_F(KxOrvexBlobFrame, ApplyRefusesAnUnplaceableSignalFlowBeforeChangingAnything) {
    struct Case {
        const char* topology;
        bool splitPosition;
        KxErr result;
    };
    // The flow in question is the preset's own: one lacks the split position that "SAB" needs, one
    // has a topology name that is not known, and the null stands for no topology parameter at all.
    const Case cases[] = {{"SAB", false, KxERR_MSGPACK_BAD_ZONE_COUNTS},
                          {"XY", true, KxERR_MSGPACK_BAD_TOPOLOGY},
                          {nullptr, true, KxERR_MSGPACK_BAD_TOPOLOGY}};
    for (const Case& c : cases) {
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildFullPreset(preset);
        if (c.topology != nullptr) {
            preset.setParamValue(-1, "global", "@topology0", c.topology, true);
        } else {
            preset.removeParam(-1, "global", "@topology0");
        }
        if (!c.splitPosition) {
            preset.removeParam(0, "split", "@position");
        }
        const std::vector<std::uint8_t> before = fileOf(preset);
        // The blob is the valid built-in one, so these errors can only come from the flow already
        // in the preset.
        EXPECT_EQ(preset.applyDeviceState(&m_context, KxOrvexDefaultBlob, KxOrvexDefaultBlobLength, true),
                  c.result);
        EXPECT_EQ(fileOf(preset), before);
    }
}

// A map of plain ids, as the device sends one.
KxVariant record(std::initializer_list<std::pair<std::uint32_t, KxVariant>> entries) {
    KxVariant out;
    out.setToDictionary();
    for (const auto& entry : entries) {
        // Asking for a key that is not there yet creates it, which is how the map is filled.
        out.valueForKey(entry.first) = entry.second;
    }
    return out;
}

// Controller and footswitch sections keep a list of entries for each slot, so a single test entry
// has to be wrapped in an array before it can take a slot's place.
KxVariant listOf(const KxVariant& item) {
    KxVariant out;
    out.setToArray();
    out.arrayValue()->append(item);
    return out;
}

TEST_F(KxOrvexBlobFrame, AReaderErrorInAnySectionRefusesTheBlobAndChangesNothing) {
    KxOrvexPreset device(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(device);
    const std::vector<std::uint8_t> state = exportOf(device);
    KxVariant exported;
    // A count of zero would mean that nothing was decoded, and every case below would then be
    // built on an empty map.
    ASSERT_GT(KxVariantFromMsgPack(state.data() + 53, state.size() - 53, exported), 0u);
    const std::vector<std::uint8_t> tag = rawOf(std::string("kx-orvex", 9));

    // A nil value, used below under key 4 of a target where its location should stand.
    const KxVariant noLocation;
    struct Case {
        const char* what;
        std::uint32_t section;
        KxVariant value;
        KxErr result;
    };
    KxVariant commands = exported.valueForKey(std::uint32_t(2));
    commands.valueForKey(std::uint32_t(0)).itemAt(0) = KxVariant(std::uint32_t(5));
    // Key 0 lists the command types and key 1 the fields of each command at the same index. Slot 0
    // gets a type and, in place of its array of fields, a number, so the reader fails on the
    // fields.
    commands.valueForKey(std::uint32_t(1)).itemAt(0) = KxVariant(std::uint32_t(1));
    KxVariant controllers = exported.valueForKey(std::uint32_t(4));
    KxVariant footswitches = exported.valueForKey(std::uint32_t(3));
    auto controllerEntry = [&](const KxVariant& entry) {
        KxVariant section = controllers;
        // Replaces the list of the first slot only; the remaining slots keep their exported
        // content, so the given entry is the one thing wrong.
        section.itemAt(0) = listOf(entry);
        return section;
    };
    auto footswitchEntry = [&](const KxVariant& entry) {
        KxVariant section = footswitches;
        // The footswitch slots sit one level deeper than the controller slots, in an array under
        // key 8 of the section's map.
        section.valueForKey(std::uint32_t(8)).itemAt(0) = listOf(entry);
        return section;
    };
    // Key 5 tells the kind of target, 0 for a parameter and 1 for a global, and key 4 its
    // location. The two kinds report a missing location with different errors, so each needs its
    // own record.
    const KxVariant paramTarget = record({{5, std::uint32_t(0)}, {4, noLocation}});
    const KxVariant globalTarget = record({{5, std::uint32_t(1)}, {4, noLocation}});
    // Index 64 is the first one past a table of 64 names, whose last index is 63. For footswitches
    // the kind stands under key 0 of the record at key 9, where 1 is a block and 4 a global; as
    // with controllers, a block without a place is a bad location and a global without one a bad
    // index.
    const std::vector<Case> cases = {
        {"command fields not an array", 2, commands, KxERR_MSGPACK_BAD_TYPE},
        {"controller entry not a map", 4, controllerEntry(KxVariant(std::uint32_t(3))),
         KxERR_MSGPACK_BAD_TYPE},
        {"controller name index past the table", 4, controllerEntry(record({{0, std::uint32_t(64)}})),
         kxorvexblob::kBadIndex},
        {"controller parameter placed nowhere", 4,
         controllerEntry(record({{0, std::uint32_t(1)}, {1, paramTarget}})), KxERR_MSGPACK_BAD_LOCATION},
        {"controller global placed nowhere", 4,
         controllerEntry(record({{0, std::uint32_t(1)}, {1, globalTarget}})), kxorvexblob::kBadIndex},
        {"footswitch entry not a map", 3, footswitchEntry(KxVariant(std::uint32_t(1))),
         KxERR_MSGPACK_BAD_TYPE},
        {"footswitch block placed nowhere", 3,
         footswitchEntry(record({{9, record({{0, std::uint32_t(1)}})}})), KxERR_MSGPACK_BAD_LOCATION},
        {"footswitch global placed nowhere", 3,
         footswitchEntry(record({{9, record({{0, std::uint32_t(4)}})}})), kxorvexblob::kBadIndex},
    };
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> blobs;
    std::vector<KxErr> results;
    for (const Case& c : cases) {
        KxVariant sections = exported;
        // Each blob takes the exported sections and swaps one of them, so the expected error can
        // be traced to that section.
        sections.valueForKey(c.section) = c.value;
        blobs.emplace_back(c.what, frame(tag, {table(40), sections}));
        results.push_back(c.result);
    }
    // A section map that does not decode, or is no map, holds no section to apply.
    blobs.emplace_back("truncated section map", frame(tag, {table(40)}));
    results.push_back(KxERR_MSGPACK_BAD_TYPE);
    KxVariant notMap;
    notMap.setToArray();
    blobs.emplace_back("section map not a map", frame(tag, {table(40), notMap}));
    results.push_back(KxERR_MSGPACK_BAD_TYPE);

    for (std::size_t i = 0; i < blobs.size(); ++i) {
        const char* what = blobs[i].first;
        const std::vector<std::uint8_t>& blob = blobs[i].second;
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        KxOrvexBuildFullPreset(preset);
        ASSERT_EQ(preset.exportDevicePreset(&m_context, *std::make_unique<KxBuffer>()), KxERRSUCCESS);
        // The opposite starting value to the other refusal test, so that a refused call is shown
        // neither to clear nor to set the flag.
        preset.setDirty(false);
        const std::vector<std::uint8_t> before = fileOf(preset);
        const std::int32_t names = preset.assignmentNameCount();
        EXPECT_EQ(preset.importDevicePreset(&m_context, blob.data(), std::uint32_t(blob.size()), true),
                  results[i])
            << what;
        // Applied to the same preset right after the refused import, so the comparison below
        // covers both calls, and both must report the same error.
        EXPECT_EQ(preset.applyDeviceState(&m_context, blob.data(), std::uint32_t(blob.size()), true),
                  results[i])
            << what;
        EXPECT_EQ(fileOf(preset), before) << what;
        EXPECT_FALSE(preset.isDirty()) << what;
        EXPECT_EQ(preset.assignmentNameCount(), names) << what;
    }
}

TEST_F(KxOrvexBlobFrame, PresetFileSurvivesTheBlob) {
    // The settled form (block numbers and snapshot entries as the blob gives them back) goes
    // file -> blob -> file with every byte kept.
    KxOrvexPreset built(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(built);
    const std::vector<std::uint8_t> blob = exportOf(built);
    // One pass through the blob comes first, since the import renumbers blocks and adds snapshot
    // entries; the file of the preset as built could differ from what comes back.
    KxOrvexPreset settled(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    ASSERT_EQ(settled.importDevicePreset(&m_context, blob.data(), std::uint32_t(blob.size()), true),
              KxERRSUCCESS);
    const std::vector<std::uint8_t> file = fileOf(settled);

    KxOrvexPreset loaded(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // Exporting from a preset loaded from the file, rather than from the one it was saved from,
    // makes the file the only source of what reaches the blob.
    ASSERT_EQ(loaded.loadFromBuffer(file.data(), std::uint32_t(file.size()), true, false), KxERRSUCCESS);
    const std::vector<std::uint8_t> again = exportOf(loaded);
    KxOrvexPreset back(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    ASSERT_EQ(back.importDevicePreset(&m_context, again.data(), std::uint32_t(again.size()), true),
              KxERRSUCCESS);
    EXPECT_EQ(fileOf(back), file);
}

} // namespace
