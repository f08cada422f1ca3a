// The commands and snapshot sections of the device preset blob, packed and unpacked through the
// real msgpack codec.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kDevice = 0x210001;

// Opens the work tables that the controller and DSP sections fill before the snapshot section.
class TablePreset : public KxOrvexPreset {
public:
    // The tables are protected members of the preset, so a test can fill them only from a derived
    // class. The codec is given the preset and reads them there, which lets a snapshot test run
    // without first writing or reading the other sections.
    TablePreset() : KxOrvexPreset(kDevice, 0x03010000) {}
    // Raises the count to index + 1 when the index lies past the old end, so a first call with
    // index 1 gives a count of 2 and also counts the skipped place 0. A lower index leaves the
    // count as it is. The caller must keep the index inside the table.
    void setName(int index, const char* path) {
        m_assignmentNames[index] = path;
        if (index >= m_assignmentNameCount) {
            m_assignmentNameCount = index + 1;
        }
    }
    // The subscripts run DSP, zone, index, the same order as keys 23, 24 and 25 of a block
    // address. setSlot(0, 1, 2, 5) makes the address DSP 0, zone 1, index 2 stand for "block5".
    void setSlot(int dsp, int zone, int index, int block) { m_blockSlots[dsp][zone][index] = block; }
};

// Flags of 0 let the codec pick the shortest form of a number, while KxMsgPackFixedWidthValues
// keeps the full width even for 0. The bytes are copied out because the buffer ends with this
// function. The check is an EXPECT because a gtest ASSERT cannot be used in a function that
// returns a value.
std::vector<std::uint8_t> pack(const KxVariant& section, unsigned flags) {
    KxBuffer buffer;
    EXPECT_TRUE(KxVariantToMsgPack(section, &buffer, flags));
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// The decoder returns how many bytes it used, and this must equal the whole input. Bytes left over
// after the first value therefore fail the test even when the value itself decodes well.
KxVariant unpack(const std::vector<std::uint8_t>& bytes) {
    KxVariant out;
    EXPECT_EQ(KxVariantFromMsgPack(bytes.data(), bytes.size(), out), bytes.size());
    return out;
}

// Drops the result of getParamValue, so a missing parameter and one stored as null both come back
// as null. A test that must tell the two apart calls getParamValue itself.
KxVariant value(const KxOrvexPreset& preset, std::int32_t dsp, const char* group, const char* key) {
    KxVariant out;
    preset.getParamValue(dsp, group, key, out);
    return out;
}

TEST(KxOrvexBlobCommands, EmptySlotsWriteTheDefaultBytesInFixedWidth) {
    KxOrvexPreset preset(kDevice, 1);
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(preset, nullptr).writeCommandSection(section), KxERRSUCCESS);
    const std::vector<std::uint8_t> bytes = pack(section, KxMsgPackFixedWidthValues);
    // The size follows from the fixed widths: 1 byte for the map, 4 + 24 * 3 = 76 for key 0 with
    // its types, and 4 + 24 * 11 = 268 for key 1 with its fields, 345 in all.
    ASSERT_EQ(bytes.size(), 345u);
    std::vector<std::uint8_t> expected = {0x82, 0x00, 0xDC, 0x00, 0x18};
    for (int i = 0; i < 24; ++i) {
        // Each type is a signed 16-bit value of 0 with its full three bytes. In the shortest form
        // it would take a single byte, and the section would no longer have a constant size.
        expected.insert(expected.end(), {0xD1, 0x00, 0x00});
    }
    expected.insert(expected.end(), {0x01, 0xDC, 0x00, 0x18});
    for (int i = 0; i < 24; ++i) {
        // An empty slot still has a list of five fields, each an unsigned 8-bit value with its own
        // 0xCC marker. That makes 1 + 5 * 2 = 11 bytes for a slot.
        expected.insert(expected.end(), {0x95, 0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00});
    }
    EXPECT_EQ(bytes, expected);
}

// Covers what happens to a field that does not fit an unsigned byte. It is written as 0, neither
// clamped nor wrapped: 300 gives 0 and not 255 or 44, and -1 gives 0. The float 12.7 also gives 0
// and not 12, while the text "64" is converted to 64. The field "@current" is never set and gives
// 0 as well.
TEST(KxOrvexBlobCommands, FieldValuesAreLimitedToOneByteWhenWritten) {
    KxOrvexPreset preset(kDevice, 1);
    // Type 4: "@channel", "@bank0", "@bank32", "@program", "@current".
    preset.setParamValue(-1, "commandFS2", "@command", std::int32_t(4), true);
    preset.setParamValue(-1, "commandFS2", "@channel", std::int32_t(300), true);
    preset.setParamValue(-1, "commandFS2", "@bank0", std::int32_t(-1), true);
    preset.setParamValue(-1, "commandFS2", "@bank32", 12.7f, true);
    preset.setParamValue(-1, "commandFS2", "@program", "64", true);
    preset.setParamValue(-1, "commandInst1", "@command", std::int32_t(2), true);
    KxVariant section;
    KxOrvexBlobCodec(preset, nullptr).writeCommandSection(section);
    const KxVariant read = unpack(pack(section, KxMsgPackFixedWidthValues));
    // The slot number is the place in both arrays. "commandInst1" is slot 0 and "commandFS2" is
    // slot 7, so the FS names start at slot 6.
    EXPECT_EQ(read.valueForKey(0u).itemAt(7).toInt32(), 4);
    EXPECT_EQ(read.valueForKey(0u).itemAt(0).toInt32(), 2);
    const KxVariant& fields = read.valueForKey(1u).itemAt(7);
    const int expected[] = {0, 0, 0, 64, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(fields.itemAt(k).toInt32(), expected[k]) << k;
    }
}

TEST(KxOrvexBlobCommands, ReadingStoresTypesAndFieldsAsDecoded) {
    // Slot 6 type 5 with two fields, slot 7 type 11, slot 8 type 0, slot 9 fields not an array,
    // which refuses the section there; the type array is longer than the field array.
    KxVariant section;
    section.setToDictionary();
    KxVariant& types = section.valueForKey(0u);
    KxVariant& fields = section.valueForKey(1u);
    types.setToArray();
    fields.setToArray();
    for (int slot = 0; slot < 30; ++slot) {
        // Slots not named here get type 0. Slot 12 has a real type but stands after the refused
        // slot 9 and past the twelve field lists, so it must not reach the preset.
        const std::uint32_t type = slot == 6 ? 5 : slot == 7 ? 11 : slot == 9 ? 2 : slot == 12 ? 8 : 0;
        types.arrayValue()->append(KxVariant(type));
        if (slot < 12) {
            KxVariant list;
            // For slot 9 the variant stays null, which is still appended so that later lists keep
            // their places. The null is what makes the reader return the type error.
            if (slot != 9) {
                list.setToArray();
                list.arrayValue()->append(KxVariant(std::uint64_t(3)));
                list.arrayValue()->append(KxVariant(std::uint64_t(60)));
            }
            fields.arrayValue()->append(list);
        }
    }
    KxOrvexPreset preset(kDevice, 1);
    ASSERT_EQ(KxOrvexBlobCodec(preset, nullptr).readCommandSection(unpack(pack(section, 0))),
              KxERR_MSGPACK_BAD_TYPE);
    // Reading goes slot by slot, and an error does not undo earlier slots. Slots 6 and 7 are
    // therefore still in the preset although the call as a whole was refused at slot 9.
    EXPECT_EQ(value(preset, -1, "commandFS1", "@command").toUInt32(), 5u);
    EXPECT_EQ(value(preset, -1, "commandFS1", "@channel").toUInt32(), 3u);
    EXPECT_EQ(value(preset, -1, "commandFS1", "@note").toUInt32(), 60u);
    // Type 5 has five fields but the list held two. The other three are stored under their names
    // with a null value, so the lookup succeeds and gives null.
    for (const char* absent : {"@velocity", "@noteoff", "@pending"}) {
        KxVariant out;
        EXPECT_TRUE(preset.getParamValue(-1, "commandFS1", absent, out)) << absent;
        EXPECT_TRUE(out.isNull()) << absent;
    }
    EXPECT_EQ(value(preset, -1, "commandFS2", "@command").toUInt32(), 11u);
    // Type 11 has no known field names, so "@command" is the only entry of the group and the two
    // decoded numbers are dropped.
    EXPECT_EQ(preset.group(-1, "commandFS2")->count(), 1);
    // A slot of type 0 creates no group at all, which is how an empty slot looks in the preset.
    EXPECT_EQ(preset.group(-1, "commandFS3"), nullptr);
    EXPECT_EQ(preset.group(-1, "commandFS4"), nullptr);
    EXPECT_EQ(preset.group(-1, "commandFS7"), nullptr);

    // Written back: the missing fields and the unknown type's fields become 0.
    KxVariant written;
    KxOrvexBlobCodec(preset, nullptr).writeCommandSection(written);
    const KxVariant again = unpack(pack(written, KxMsgPackFixedWidthValues));
    EXPECT_EQ(again.valueForKey(0u).itemAt(7).toUInt32(), 11u);
    const int expected[] = {3, 60, 0, 0, 0};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(again.valueForKey(1u).itemAt(6).itemAt(k).toInt32(), expected[k]);
        EXPECT_EQ(again.valueForKey(1u).itemAt(7).itemAt(k).toInt32(), 0);
    }
}

// Calls the reader for a single slot directly. Slots run from 0 to 23, so 24 is the first bad
// index. Slot 3 would be "commandInst4"; that its group is absent and the preset is not dirty
// shows that the arguments are checked before anything is stored.
TEST(KxOrvexBlobCommands, SlotReaderRefusesBadFieldsAndSlots) {
    KxOrvexPreset preset(kDevice, 1);
    KxVariant list;
    list.setToArray();
    EXPECT_EQ(KxOrvexBlobCodec(preset, nullptr).readCommandSlot(3, 2, KxVariant(std::uint32_t(1))),
              KxERR_MSGPACK_BAD_TYPE);
    EXPECT_EQ(KxOrvexBlobCodec(preset, nullptr).readCommandSlot(24, 2, list), kxorvexblob::kBadIndex);
    EXPECT_EQ(preset.group(-1, "commandInst4"), nullptr);
    EXPECT_FALSE(preset.isDirty());
}

TEST(KxOrvexBlobSnapshots, PresetWithoutSnapshotsWritesTheDefaultSection) {
    KxOrvexPreset preset(kDevice, 1);
    KxVariant section;
    ASSERT_EQ(KxOrvexBlobCodec(preset, nullptr).writeSnapshotSection(section), KxERRSUCCESS);
    const std::vector<std::uint8_t> bytes = pack(section, 0);
    // The keys before the entries take 11 bytes and each of the eight entries takes 458, so 11 + 8
    // * 458 = 3675.
    ASSERT_EQ(bytes.size(), 3675u);
    std::vector<std::uint8_t> expected = {0x85, 0x06, 0x00, 0x07, 0x00, 0x08, 0x00, 0x09, 0x00, 0x0A, 0x98};
    for (int i = 0; i < 8; ++i) {
        expected.insert(expected.end(), {0x86, 0x00, 0xC2, 0x01, 0xDC, 0x00, 0x12});
        for (int j = 0; j < 18; ++j) {
            // An unused command place holds slot number 24, one past the last real slot, then a
            // false flag and the value 0.
            expected.insert(expected.end(), {0x93, 0x18, 0xC2, 0x00});
        }
        expected.insert(expected.end(), {0x02, 0xDC, 0x00, 0x40});
        for (int j = 0; j < 64; ++j) {
            // An unused controller place holds index 64, one past the 64 places of the array, and
            // a null value. Index 0 could not mark it, as that is a real assignment.
            expected.insert(expected.end(), {0x93, 0xC2, 0x40, 0xC0});
        }
        expected.insert(expected.end(), {0x03, 0xDC, 0x00, 0x20});
        for (int j = 0; j < 32; ++j) {
            expected.insert(expected.end(), {0x92, 0xC0, 0xC2});
        }
        const std::string name = "SNAPSHOT " + std::to_string(i + 1);
        // The string length counts a closing zero byte. "SNAPSHOT 1" has 10 characters, so the
        // header is 0xA0 + 11 = 0xAB.
        expected.insert(expected.end(), {0x04, std::uint8_t(0xA0 + name.size() + 1)});
        expected.insert(expected.end(), name.begin(), name.end());
        // The zero ends the name, then key 5 holds the default tempo as a 32-bit float: 0x42F00000
        // is 120.0.
        expected.insert(expected.end(), {0x00, 0x05, 0xCA, 0x42, 0xF0, 0x00, 0x00});
    }
    EXPECT_EQ(bytes, expected);
}

TEST(KxOrvexBlobSnapshots, WriterTakesStoredStatesAndFallBacks) {
    TablePreset preset;
    // Does not fit a byte, so the writer is expected to give 0 for the current snapshot.
    preset.setParamValue(-1, "global", "@current_snapshot", std::uint32_t(300), true);
    // A snapshot command with an own entry in snapshot 1 and a fall-back elsewhere; a command
    // with a value but no flag in snapshot 2 gives no state there; a toe-switch command is never
    // kept.
    preset.setParamValue(-1, "commandFS1", "@command", std::int32_t(2), true);
    preset.setParamValue(-1, "commandFS1", "@value", std::int32_t(9), true);
    preset.setParamValue(-1, "commandFS1", "@fs_enabled", true, true);
    preset.setParamValue(-1, "commandExpSwitch", "@command", std::int32_t(2), true);
    preset.setParamValue(-1, "snapshot1", "commands.commandFS1.@value", std::int32_t(77), true);
    preset.setParamValue(-1, "snapshot1", "commands.commandFS1.@fs_enabled", false, true);
    preset.setParamValue(-1, "snapshot2", "commands.commandFS1.@value", std::int32_t(5), true);
    // Two assignments; snapshot 1 stores a value for the second.
    preset.setName(0, "dsp0.block1.Gain");
    preset.setName(1, "global.@tempo");
    preset.setParamValue(-1, "snapshot1", "controllers.global.@tempo.@value", 90.0f, true);
    preset.setParamValue(-1, "snapshot1", "controllers.global.@tempo.@fs_enabled", true, true);
    // A block with a stored state in snapshot 3, on path B position 2.
    preset.setParamValue(1, "block4", "@enabled", true, true);
    preset.setParamValue(1, "block4", "@path", std::uint32_t(1), true);
    preset.setParamValue(1, "block4", "@position", std::uint32_t(2), true);
    preset.setParamValue(-1, "snapshot3", "blocks.dsp1.block4", false, true);
    preset.setParamValue(-1, "snapshot3", "@tempo", std::int32_t(100), true);
    preset.setParamValue(-1, "snapshot4", "@tempo", "fast", true);
    preset.setParamValue(-1, "snapshot5", "@name", "Lead", true);

    KxVariant written;
    KxOrvexBlobCodec(preset, nullptr).writeSnapshotSection(written);
    const KxVariant section = unpack(pack(written, 0));
    // This is the stored 300 after the limit. Keys 7, 8 and 9 are 0 for a preset without snapshots
    // and 1 here.
    EXPECT_EQ(section.valueForKey(6u).toUInt32(), 0u);
    EXPECT_EQ(section.valueForKey(7u).toUInt32(), 1u);
    EXPECT_EQ(section.valueForKey(8u).toUInt32(), 1u);
    EXPECT_EQ(section.valueForKey(9u).toUInt32(), 1u);
    const KxVariant& entries = section.valueForKey(10u);
    ASSERT_EQ(entries.count(), 8);

    const KxVariant& first = entries.itemAt(1);
    EXPECT_TRUE(first.valueForKey(0u).toBool());
    const KxVariant& command = first.valueForKey(1u).itemAt(0);
    // Commands with a state are packed to the front, and each carries its slot number, because its
    // place in the list does not tell the slot. "commandFS1" is slot 6 but stands at place 0, and
    // place 1 is already the unused mark 24.
    EXPECT_EQ(command.itemAt(0).toUInt32(), 6u);
    EXPECT_FALSE(command.itemAt(1).toBool());
    EXPECT_EQ(command.itemAt(2).toInt32(), 77);
    EXPECT_EQ(first.valueForKey(1u).itemAt(1).itemAt(0).toUInt32(), 24u);
    const KxVariant& controllers = first.valueForKey(2u);
    // Controller states name their assignment by its index in the name table. The first has no
    // stored value in snapshot 1 but still takes its place, and after the two named assignments
    // the list goes on with the mark 64.
    EXPECT_EQ(controllers.itemAt(0).itemAt(1).toUInt32(), 0u);
    EXPECT_EQ(controllers.itemAt(1).itemAt(1).toUInt32(), 1u);
    EXPECT_TRUE(controllers.itemAt(1).itemAt(0).toBool());
    EXPECT_FLOAT_EQ(controllers.itemAt(1).itemAt(2).toFloat(), 90.0f);
    EXPECT_EQ(controllers.itemAt(2).itemAt(1).toUInt32(), 64u);

    // Snapshot 0 holds only fall-backs: the command's own value and flag, the block's "@enabled".
    const KxVariant& zero = entries.itemAt(0);
    EXPECT_TRUE(zero.valueForKey(0u).toBool());
    EXPECT_EQ(zero.valueForKey(1u).itemAt(0).itemAt(2).toInt32(), 9);
    EXPECT_TRUE(zero.valueForKey(1u).itemAt(0).itemAt(1).toBool());
    const KxVariant& block = zero.valueForKey(3u).itemAt(0);
    // Keys 23, 24 and 25 are DSP, zone and index. "block4" has "@path" 1 and "@position" 2, which
    // gives zone 2 and index 2 on DSP 1.
    EXPECT_EQ(block.itemAt(0).valueForKey(23u).toInt32(), 1);
    EXPECT_EQ(block.itemAt(0).valueForKey(24u).toUInt32(), 2u);
    EXPECT_EQ(block.itemAt(0).valueForKey(25u).toUInt32(), 2u);
    EXPECT_TRUE(block.itemAt(1).toBool());
    // Snapshot 3 stores false for the block, and this wins over the block's own "@enabled", which
    // is true.
    EXPECT_FALSE(entries.itemAt(3).valueForKey(3u).itemAt(0).itemAt(1).toBool());

    EXPECT_EQ(entries.itemAt(2).valueForKey(1u).itemAt(0).itemAt(0).toUInt32(), 24u);
    // A stored integer tempo becomes a float, while text that is no number gives 0.0. The default
    // of 120.0 is used only where no tempo is stored.
    EXPECT_FLOAT_EQ(entries.itemAt(3).valueForKey(5u).toFloat(), 100.0f);
    EXPECT_FLOAT_EQ(entries.itemAt(4).valueForKey(5u).toFloat(), 0.0f);
    EXPECT_EQ(KxStringFromBinaryVariant(entries.itemAt(5).valueForKey(4u)), KxString("Lead"));
    EXPECT_EQ(KxStringFromBinaryVariant(entries.itemAt(6).valueForKey(4u)), KxString("SNAPSHOT 7"));
}

TEST(KxOrvexBlobSnapshots, ReaderSkipsWhatItCannotPlace) {
    TablePreset preset;
    preset.setName(0, "dsp0.block5.Gain");
    preset.setSlot(0, 1, 2, 5);

    KxVariant section;
    section.setToDictionary();
    // The reader stores this number as it stands, although only two entries follow. Keys 7 to 9
    // are left out of the section, and reading still succeeds.
    section.valueForKey(6u) = KxVariant(std::uint32_t(12));
    KxVariant& entries = section.valueForKey(10u);
    entries.setToArray();
    auto state = [](std::vector<KxVariant> values) {
        KxVariant out;
        out.setToArray();
        for (const KxVariant& v : values) {
            out.arrayValue()->append(v);
        }
        return out;
    };
    auto address = [](std::int32_t dsp, std::uint32_t zone, std::uint32_t index) {
        KxVariant out;
        out.setToDictionary();
        out.valueForKey(23u) = KxVariant(dsp);
        out.valueForKey(24u) = KxVariant(zone);
        out.valueForKey(25u) = KxVariant(index);
        return out;
    };
    for (int i = 0; i < 2; ++i) {
        KxVariant entry;
        entry.setToDictionary();
        entry.valueForKey(0u) = KxVariant(i == 0);
        entry.valueForKey(4u) = KxVariant(i == 0 ? "Clean" : "Ignored tables");
        entry.valueForKey(5u) = i == 0 ? KxVariant(98.5f) : KxVariant(std::uint32_t(98));
        KxVariant& commands = entry.valueForKey(1u);
        commands.setToArray();
        // Only the third state can be placed. Slot 24 is the unused mark, and the second list has
        // two items where three are needed. Slot 2 is "commandInst3".
        commands.arrayValue()->append(state({std::uint32_t(24), true, std::uint32_t(5)}));
        commands.arrayValue()->append(state({std::uint32_t(3), true}));
        commands.arrayValue()->append(state({std::uint32_t(2), true, std::uint32_t(7)}));
        KxVariant& controllers = entry.valueForKey(2u);
        controllers.setToArray();
        // The name table has one assignment, so only index 0 can be placed. Index 64 is the unused
        // mark, 1 is past the count, and 256 would turn into 0 if it were cut to a byte.
        controllers.arrayValue()->append(state({true, std::uint32_t(64), 1.0f}));
        controllers.arrayValue()->append(state({true, std::uint32_t(256), 1.0f}));
        controllers.arrayValue()->append(state({true, std::uint32_t(1), 1.0f}));
        controllers.arrayValue()->append(state({true, std::uint32_t(0), 4.5f}));
        KxVariant& blocks = entry.valueForKey(3u);
        blocks.setToArray();
        // The first three addresses are each one past a limit: DSPs are 0 and 1, zones 0 to 3,
        // indexes 0 to 7. The fourth is in range but its slot is empty. The last finds block 5,
        // and its flag of 1 is taken as true although it is no boolean.
        blocks.arrayValue()->append(state({address(2, 1, 2), true}));
        blocks.arrayValue()->append(state({address(0, 4, 2), true}));
        blocks.arrayValue()->append(state({address(0, 1, 8), true}));
        blocks.arrayValue()->append(state({address(0, 1, 3), true}));
        blocks.arrayValue()->append(state({address(0, 1, 2), std::uint32_t(1)}));
        entries.arrayValue()->append(entry);
    }
    ASSERT_EQ(KxOrvexBlobCodec(preset, nullptr).readSnapshotSection(unpack(pack(section, 0))), KxERRSUCCESS);

    EXPECT_EQ(value(preset, -1, "global", "@current_snapshot").toUInt32(), 12u);
    KxArray<KxVariant> names;
    preset.getParamNames(-1, "snapshot0", names, true);
    std::vector<std::string> keys;
    for (int i = 0; i < names.count(); ++i) {
        keys.push_back(names.at(i).stringValue().c_str());
    }
    // The list is compared whole, so it proves both that nothing from the skipped states was
    // stored and that the names come out in this order.
    const std::vector<std::string> expected = {"@name",
                                               "@tempo",
                                               "commands.commandInst3.@fs_enabled",
                                               "commands.commandInst3.@value",
                                               "controllers.dsp0.block5.Gain.@fs_enabled",
                                               "controllers.dsp0.block5.Gain.@value",
                                               "blocks.dsp0.block5"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(KxString(value(preset, -1, "snapshot0", "@name").stringValue()), KxString("Clean"));
    EXPECT_FLOAT_EQ(value(preset, -1, "snapshot0", "@tempo").toFloat(), 98.5f);
    EXPECT_FLOAT_EQ(value(preset, -1, "snapshot0", "controllers.dsp0.block5.Gain.@value").toFloat(), 4.5f);
    EXPECT_TRUE(value(preset, -1, "snapshot0", "blocks.dsp0.block5").toBool());

    // A false flag keeps only the name and a tempo (0.0 when it is no float).
    EXPECT_EQ(preset.group(-1, "snapshot1")->count(), 2);
    EXPECT_FLOAT_EQ(value(preset, -1, "snapshot1", "@tempo").toFloat(), 0.0f);
}

} // namespace
