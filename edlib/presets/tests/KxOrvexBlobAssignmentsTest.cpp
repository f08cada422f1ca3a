// The controller and footswitch sections of the device preset blob, through real msgpack bytes,
// on a preset whose blocks the device's symbol table knows.

#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexBlobErr.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/internal/KxOrvexBlobCodes.h"
#include "edlib/presets/tests/KxOrvexBlobDevice.h"

#include <string>

namespace {

// Stores controller, footswitch and command assignments in a preset, has the codec write them as
// blob sections, and checks both the entries and what reading them back puts into the groups. The
// fixture's helpers collect the assignments, run the section writer and pass the result through
// msgpack, so the tests see maps keyed by plain ids, as a reader does. Tests then alter single
// entries to reach the readers' refusals. The tests share the preset's work tables with the codec:
// block locations need a rebuilt zone layout, and writing a controller section leaves assignment
// names behind in the preset.
KxVariant throughWire(const KxVariant& section) {
    KxBuffer buffer;
    EXPECT_TRUE(KxVariantToMsgPack(section, &buffer, 0));
    KxVariant read;
    EXPECT_EQ(KxVariantFromMsgPack(buffer.data(), buffer.length(), read), buffer.length());
    return read;
}

// Builds an array variant from the items in order; with no items it is an empty array, not null.
KxVariant list(std::initializer_list<KxVariant> items) {
    KxVariant out;
    out.setToArray();
    for (const KxVariant& item : items) {
        out.arrayValue()->append(item);
    }
    return out;
}

class KxOrvexBlobAssignments : public KxOrvexBlobDeviceTest {
protected:
    KxOrvexBlobAssignments() : m_preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion) {}

    void SetUp() override {
        // The base fixture goes first. Both zone layouts are rebuilt after the blocks are added,
        // because the codec names a block by its slot and the slots must be current before a
        // section is written or read.
        KxOrvexBlobDeviceTest::SetUp();
        KxOrvexBuildDefaultPreset(m_preset);
        KxOrvexAddBlock(m_preset, 0, "block3", "QS2_Grindle", 0, 0, 2);
        KxOrvexAddBlock(m_preset, 1, "block2", "QS2_Grindle", 0, 1, 4);
        ASSERT_EQ(m_preset.rebuildZoneLayout(0, false), KxERRSUCCESS);
        ASSERT_EQ(m_preset.rebuildZoneLayout(1, false), KxERRSUCCESS);
    }

    // Writes the preset's present controller assignments and returns them as read from the wire.
    // This is not a pure query: the writer hands out assignment names in m_preset, so a test that
    // checks names afterwards has to reset the work tables first.
    KxVariant controllerSection() {
        KxOrvexPreset::AssignmentMap map;
        m_preset.collectControllerAssignments(map);
        KxVariant section;
        EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).writeControllerSection(map, section), KxERRSUCCESS);
        return throughWire(section);
    }

    KxVariant footswitchSection() {
        // Both collect calls add to one map, so blocks of either DSP reach the writer together.
        // The controller map is needed as well, since parameters assigned to a footswitch's
        // controller are written into that footswitch's list.
        KxOrvexPreset::AssignmentMap footswitches, controllers;
        m_preset.collectFootswitchAssignments(0, footswitches);
        m_preset.collectFootswitchAssignments(1, footswitches);
        m_preset.collectControllerAssignments(controllers);
        KxVariant section;
        EXPECT_EQ(
            KxOrvexBlobCodec(m_preset, &m_context).writeFootswitchSection(footswitches, controllers, section),
            KxERRSUCCESS);
        return throughWire(section);
    }

    // An entry of the controller section for DSP 0's block3 "Level" on that controller.
    KxVariant levelEntry(std::uint32_t index, std::uint32_t controller) {
        // The entry is taken from list 1, so "Level" must be on controller 1 when this is called.
        // Only the assignment number (key 0) and the controller (key 0 of the target) are
        // replaced; the location stays valid.
        const KxVariant section = controllerSection();
        KxVariant entry = section.itemAt(1).itemAt(0);
        entry.valueForKey(std::uint32_t(0)) = KxVariant(index);
        entry.valueForKey(std::uint32_t(1)).valueForKey(std::uint32_t(0)) = KxVariant(controller);
        return entry;
    }

    // Reads from a top-level group. The result of the lookup is dropped, so an absent parameter
    // shows as null.
    KxVariant value(const char* group, const KxString& key) const {
        KxVariant out;
        m_preset.getParamValue(-1, group, key, out);
        return out;
    }

    KxOrvexPreset m_preset;
};

TEST_F(KxOrvexBlobAssignments, ControllerEntriesCarryTheAssignment) {
    m_preset.setParamValue(-1, "controller", "dsp0.block3.Level.@controller", std::uint32_t(1), true);
    m_preset.setParamValue(-1, "controller", "dsp0.block3.Level.@min", 2.6f, true);
    m_preset.setParamValue(-1, "controller", "dsp0.block3.Level.@max", -2.5f, true);
    m_preset.setParamValue(-1, "controller", "global.@tempo.@controller", std::uint32_t(18), true);
    m_preset.setParamValue(-1, "controller", "global.@tempo.@cc", std::uint32_t(74), true);
    const KxVariant section = controllerSection();
    // One list for each controller from 0 to 19, indexed by the controller number itself. A
    // controller without assignments holds null, not an empty array.
    ASSERT_EQ(section.count(), 20);
    EXPECT_TRUE(section.itemAt(5).isNull());
    const KxVariant& target = section.itemAt(1).itemAt(0).valueForKey(1u);
    EXPECT_EQ(target.valueForKey(1u).toUInt32(), 4u);
    // Limits travel as whole numbers, rounded to the nearest with halves away from zero: 2.6
    // becomes 3 and -2.5 becomes -3. The non-negative one comes back from msgpack as an unsigned
    // 64-bit value.
    EXPECT_EQ(target.valueForKey(2u).type(), KxVariant::TypeUInt64);
    EXPECT_EQ(target.valueForKey(2u).toInt32(), 3);
    EXPECT_EQ(target.valueForKey(3u).toInt32(), -3);
    EXPECT_EQ(target.valueForKey(5u).toUInt32(), 0u);
    EXPECT_EQ(target.valueForKey(6u).toInt32(), 1);
    const KxVariant& global = section.itemAt(18).itemAt(0);
    // Key 0 is the index into the assignment names. Controller 1 is written before 18, so "Level"
    // gets 0 and the tempo 1, as the name checks below confirm.
    EXPECT_EQ(global.valueForKey(0u).toUInt32(), 1u);
    EXPECT_EQ(global.valueForKey(1u).valueForKey(1u).toUInt32(), 74u);
    EXPECT_EQ(global.valueForKey(1u).valueForKey(9u).toUInt32(), 16u);
    EXPECT_EQ(m_preset.assignmentName(0), KxString("dsp0.block3.Level"));
    EXPECT_EQ(m_preset.assignmentName(1), KxString("global.@tempo"));

    // Read back: no "@cc" below controller 18; the global one gains its input block.
    m_preset.removeGroup(-1, "controller", false);
    // The group was removed first, so the values checked next can only come from the section. The
    // minimum returns as 3, not 2.6: the fraction does not survive the round trip.
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerSection(section), KxERRSUCCESS);
    EXPECT_TRUE(value("controller", "dsp0.block3.Level.@cc").isNull());
    EXPECT_EQ(value("controller", "dsp0.block3.Level.@min").toInt32(), 3);
    EXPECT_EQ(value("controller", "global.@tempo.@cc").toUInt32(), 74u);
    EXPECT_EQ(value("controller", "global.@tempo.@globaldsp").toInt32(), 0);
    EXPECT_EQ(value("controller", "global.@tempo.@globalblock").stringValue(), KxString("inputA"));
}

TEST_F(KxOrvexBlobAssignments, ControllerReaderSkipsNilAndRefusesWhatItCannotPlace) {
    m_preset.setParamValue(-1, "controller", "dsp0.block3.Level.@controller", std::uint32_t(1), true);
    // The name table has 64 places, 0 to 63, so 64 is the first index refused.
    const KxVariant pastTable = levelEntry(64, 3);
    // Built here because levelEntry needs "Level" on controller 1; the section read below moves it
    // to controller 2.
    const KxVariant next = levelEntry(62, 4);
    KxVariant nilTarget = levelEntry(5, 2);
    nilTarget.valueForKey(std::uint32_t(1)) = KxVariant();
    KxVariant badPlace = levelEntry(6, 2);
    badPlace.valueForKey(std::uint32_t(1))
        .valueForKey(std::uint32_t(4))
        .valueForKey(std::uint32_t(21))
        .valueForKey(std::uint32_t(25)) = KxVariant(std::uint32_t(7));
    // Four outcomes for a single entry: not a map is a type error, an index past the table is
    // kBadIndex, a nil target succeeds and places nothing, and a location that leads to no group
    // is a location error.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerEntry(KxVariant(std::uint32_t(3))),
              KxERR_MSGPACK_BAD_TYPE);
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerEntry(throughWire(pastTable)),
              kxorvexblob::kBadIndex);
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerEntry(throughWire(nilTarget)),
              KxERRSUCCESS);
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerEntry(throughWire(badPlace)),
              KxERR_MSGPACK_BAD_LOCATION);

    // Twenty-one lists, one more than the writer produces, so that index 20 lies past the last
    // controller.
    KxVariant section = list({});
    for (int n = 0; n < 21; ++n) {
        section.arrayValue()->append(KxVariant());
    }
    // Index 63 is the last valid name. The nil target beside it must be skipped without failing
    // the list.
    section.itemAt(2) = list({levelEntry(63, 2), nilTarget});
    // A list that is not an array is passed over, not refused.
    section.itemAt(3) = KxVariant(std::uint32_t(1));
    // The entry itself is readable and names controller 19; it must be ignored only because its
    // list stands at index 20. Name 7 staying empty proves that.
    section.itemAt(20) = list({levelEntry(7, 19)});
    // Writing the entries above handed out names; start the table afresh.
    m_preset.resetWorkTables();
    // Locations resolve through the block slots, so the layout is rebuilt after the reset. DSP 0
    // is enough, as the entries to be placed name its block3.
    ASSERT_EQ(m_preset.rebuildZoneLayout(0, false), KxERRSUCCESS);
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerSection(throughWire(section)),
              KxERRSUCCESS);
    EXPECT_EQ(value("controller", "dsp0.block3.Level.@controller").toUInt32(), 2u);
    EXPECT_EQ(m_preset.assignmentName(63), KxString("dsp0.block3.Level"));
    EXPECT_TRUE(m_preset.assignmentName(7).isEmpty());
    EXPECT_TRUE(m_preset.assignmentName(5).isEmpty());
    // Not an array: the group stays as it is.
    ASSERT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerSection(KxVariant(std::uint32_t(0))),
              KxERRSUCCESS);
    EXPECT_EQ(value("controller", "dsp0.block3.Level.@controller").toUInt32(), 2u);

    // An entry that cannot be read refuses the section with its code; nothing after it is read.
    section.itemAt(2) = list({pastTable, next});
    // The good entry with index 62 follows the refused one in the same list; its name staying
    // empty shows that reading stops at the first error.
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerSection(throughWire(section)),
              kxorvexblob::kBadIndex);
    EXPECT_TRUE(m_preset.assignmentName(62).isEmpty());
    section.itemAt(2) = list({badPlace});
    EXPECT_EQ(KxOrvexBlobCodec(m_preset, &m_context).readControllerSection(throughWire(section)),
              KxERR_MSGPACK_BAD_LOCATION);
}

TEST_F(KxOrvexBlobAssignments, FootswitchListsHoldBlocksThenParametersThenTheCommand) {
    m_preset.setParamValue(-1, "footswitch", "dsp1.block2.@fs_index", std::uint32_t(4), true);
    m_preset.setParamValue(-1, "footswitch", "dsp1.block2.@fs_label", "Lead", true);
    m_preset.setParamValue(-1, "footswitch", "dsp1.block2.@fs_ledcolor", std::uint32_t(6), true);
    m_preset.setParamValue(-1, "footswitch", "dsp1.block2.@fs_enabled", true, true);
    KxVariant section = footswitchSection();
    // These references point into the section, which is assigned anew further down, so they are
    // not to be used after that.
    const KxVariant& lists = section.valueForKey(8u);
    ASSERT_EQ(lists.count(), 13);
    for (int f = 0; f < 13; ++f) {
        // "@fs_index" counts from 1 and the lists from 0: footswitch 4 is list 3, and every other
        // list is null.
        EXPECT_EQ(lists.itemAt(f).isNull(), f != 3) << f;
    }
    const KxVariant& entry = lists.itemAt(3).itemAt(0);
    EXPECT_EQ(entry.count(), 7);
    EXPECT_EQ(entry.valueForKey(8u).toUInt32(), 0u);
    const KxVariant& target = entry.valueForKey(9u);
    EXPECT_EQ(target.valueForKey(0u).toUInt32(), 1u);
    // The label travels as binary data, so it is converted before the comparison.
    EXPECT_EQ(KxStringFromBinaryVariant(target.valueForKey(5u)), KxString("Lead"));
    EXPECT_EQ(target.valueForKey(6u).toUInt32(), 6u);
    EXPECT_TRUE(target.valueForKey(7u).toBool());
    EXPECT_EQ(target.valueForKey(1u).valueForKey(21u).valueForKey(24u).toUInt32(), 2u);
    EXPECT_EQ(target.valueForKey(2u).toInt32(), 0);

    // A parameter on controller 8 is a kind-2 entry of footswitch 3, a global parameter on
    // controller 6 a kind-4 entry of footswitch 1, and a command closes the footswitch's list.
    m_preset.setParamValue(-1, "footswitch", "dsp0.block3.@fs_index", std::uint32_t(3), true);
    // The footswitch is the controller number less 5: controller 8 gives footswitch 3, which is
    // list 2, and controller 6 gives footswitch 1, which is list 0.
    m_preset.setParamValue(-1, "controller", "dsp0.block3.Gain.@controller", std::uint32_t(8), true);
    m_preset.setParamValue(-1, "controller", "global.@tempo.@controller", std::uint32_t(6), true);
    m_preset.setParamValue(-1, "commandFS3", "@command", std::int32_t(7), true);
    section = footswitchSection();
    const KxVariant& third = section.valueForKey(8u).itemAt(2);
    ASSERT_EQ(third.count(), 3);
    // Block, parameter and command entries in that order. Key 8 numbers them 0, 1, 2 through the
    // whole list and does not start again with each kind.
    const std::uint32_t kinds[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(third.itemAt(i).valueForKey(8u).toUInt32(), std::uint32_t(i));
        EXPECT_EQ(third.itemAt(i).valueForKey(9u).valueForKey(0u).toUInt32(), kinds[i]);
    }
    const KxVariant& first = section.valueForKey(8u).itemAt(0).itemAt(0).valueForKey(9u);
    EXPECT_EQ(first.valueForKey(0u).toUInt32(), 4u);
    // The same id, 16, that the controller section carries for the tempo under key 9.
    EXPECT_EQ(first.valueForKey(94u).toUInt32(), 16u);
}

TEST_F(KxOrvexBlobAssignments, FootswitchReaderPlacesProperties) {
    m_preset.setParamValue(-1, "footswitch", "dsp0.block3.@fs_index", std::uint32_t(1), true);
    m_preset.setParamValue(-1, "footswitch", "dsp0.block3.@fs_label", "Fuzz", true);
    m_preset.setParamValue(-1, "footswitch", "dsp0.block3.@fs_momentary", true, true);
    m_preset.setParamValue(-1, "commandExpSwitch", "@command", std::int32_t(8), true);
    m_preset.setParamValue(-1, "commandExpSwitch", "@fs_customlabel", "Toe", true);
    m_preset.setParamValue(-1, "global", "@pedalstate", std::int32_t(2), true);
    KxVariant section = footswitchSection();
    // The command entry of the toe switch says a custom label is absent but carries a text.
    KxVariant& toe = section.valueForKey(std::uint32_t(8)).itemAt(12).itemAt(0);
    // The flag decides over the text: with false here the reader must store no "@fs_customlabel",
    // even though the entry still holds "Toe".
    toe.valueForKey(std::uint32_t(11)) = KxVariant(false);

    // A second preset with block3 in the same place, so that the location in the section resolves
    // to the same group. None of the footswitch properties checked below are set in it beforehand.
    KxOrvexPreset read(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(read);
    KxOrvexAddBlock(read, 0, "block3", "QS2_Grindle", 0, 0, 2);
    ASSERT_EQ(read.rebuildZoneLayout(0, false), KxERRSUCCESS);
    // Gives footswitch 1 a command slot before the read. The section has no command entry for that
    // footswitch, so the slot's label and momentary state can only come from the block entry.
    read.setParamValue(-1, "commandFS1", "@command", std::int32_t(7), true);
    ASSERT_EQ(KxOrvexBlobCodec(read, &m_context).readFootswitchSection(throughWire(section)), KxERRSUCCESS);
    KxVariant out;
    EXPECT_TRUE(read.getParamValue(-1, "footswitch", "dsp0.block3.@fs_index", out));
    EXPECT_EQ(out.toUInt32(), 1u);
    EXPECT_TRUE(read.getParamValue(-1, "footswitch", "dsp0.block3.@fs_label", out));
    EXPECT_EQ(out.stringValue(), KxString("Fuzz"));
    // The first entry of footswitch 1's list gives its command slot the same properties.
    EXPECT_TRUE(read.getParamValue(-1, "commandFS1", "@fs_label", out));
    EXPECT_EQ(out.stringValue(), KxString("Fuzz"));
    EXPECT_TRUE(read.getParamValue(-1, "commandFS1", "@fs_momentary", out));
    EXPECT_TRUE(out.toBool());
    // The source preset never set "@fs_enabled" on this slot; the entry carries it all the same
    // and the reader stores it.
    EXPECT_TRUE(read.getParamValue(-1, "commandExpSwitch", "@fs_enabled", out));
    EXPECT_FALSE(read.getParamValue(-1, "commandExpSwitch", "@fs_customlabel", out));
    EXPECT_TRUE(read.getParamValue(-1, "global", "@pedalstate", out));
    EXPECT_EQ(out.toInt32(), 2);

    // Lists past the thirteenth are not read.
    KxVariant extra = throughWire(section);
    // Repeats the toe switch's list as a fourteenth, index 13. The read must succeed and create no
    // "commandExpPedal1" group from it.
    extra.valueForKey(std::uint32_t(8)).arrayValue()->append(extra.valueForKey(std::uint32_t(8)).itemAt(12));
    KxOrvexPreset longer(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(longer);
    KxOrvexAddBlock(longer, 0, "block3", "QS2_Grindle", 0, 0, 2);
    ASSERT_EQ(longer.rebuildZoneLayout(0, false), KxERRSUCCESS);
    ASSERT_EQ(KxOrvexBlobCodec(longer, &m_context).readFootswitchSection(extra), KxERRSUCCESS);
    EXPECT_EQ(longer.group(-1, "commandExpPedal1"), nullptr);

    // An entry that places nothing refuses the section with its code.
    KxOrvexPreset other(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // This preset was given no blocks and no zone layout, so the location of block3 leads nowhere
    // and the whole section is refused.
    EXPECT_EQ(KxOrvexBlobCodec(other, &m_context).readFootswitchSection(extra), KxERR_MSGPACK_BAD_LOCATION);
    EXPECT_FALSE(other.getParamValue(-1, "footswitch", "dsp0.block3.@fs_index", out));
    // An entry that is not a map is a type error, as in the controller reader. The footswitch
    // argument counts from 0.
    EXPECT_EQ(KxOrvexBlobCodec(other, &m_context).readFootswitchEntry(KxVariant(std::uint32_t(1)), 0),
              KxERR_MSGPACK_BAD_TYPE);
}

} // namespace
