/*
 * Checks how a preset keeps its snapshots, which are groups on DSP -1 with keys such as snapshot0.
 * A case stores parameters first, calls the snapshot methods and then compares a whole snapshot
 * group with expected JSON, so a stray value fails it just as a lost one does. Writes go to the
 * snapshot that "@current_snapshot" in the global group names, while removals go through snapshots
 * 0 to 7 whatever is current. No preset is passed from one case to the next.
 */
#include "edlib/presets/tests/KxOrvexAssignmentFixture.h"

namespace {

using kxtest::groupJson;
using kxtest::has;
using kxtest::normalJson;
using kxtest::value;

TEST(KxOrvexSnapshots, WritesGoToTheCurrentSnapshot) {
    KxOrvexPreset preset(kxtest::kFixtureDevice, 1);
    // Both parameters have to be there before storeSnapshotController runs, because it copies the
    // value it finds: Drive is stored as 5, the tempo as 98.0.
    preset.setParamValue(0, "block3", "Drive", std::int32_t(5), true);
    preset.setParamValue(-1, "global", "@tempo", 98.0f, true);

    // Without "@current_snapshot" everything goes to snapshot0.
    preset.storeSnapshotController(0, "block3", "Drive", true);
    // The entry is made although block3 has no such parameter. The JSON text does not show its
    // null value, so that needs the two separate checks below.
    preset.storeSnapshotController(0, "block3", "Missing", false);
    preset.storeSnapshotController(-1, "global", "@tempo", true);
    preset.storeSnapshotController(-1, "global_device", "@pellane_volumeknob", true);
    // An unknown device-level setting gets 0.0 rather than the null of a missing block parameter.
    preset.storeSnapshotController(-1, "global_device", "NoSuchSetting", false);
    preset.setSnapshotCommandValue("commandFS3", std::uint32_t(64));
    preset.setSnapshotCommandEnabled("commandFS3", true);
    preset.setSnapshotBlockEnabled(1, "block2", false);
    // This is the "@tempo" of the snapshot itself, separate from the controller entry for the
    // global "@tempo", so 140.0 and 98.0 stand side by side.
    preset.setSnapshotTempo(140.0f);
    EXPECT_EQ(groupJson(preset, "snapshot0"), normalJson(R"({
        "@tempo": 140.0,
        "blocks": {"dsp1": {"block2": false}},
        "commands": {"commandFS3": {"@value": 64, "@fs_enabled": true}},
        "controllers": {
            "dsp0": {"block3": {"Drive": {"@value": 5, "@fs_enabled": true},
                                "Missing": {"@fs_enabled": false}}},
            "global": {"@tempo": {"@value": 98.0, "@fs_enabled": true}},
            "global_device": {"@pellane_volumeknob": {"@value": 10.0, "@fs_enabled": true},
                              "NoSuchSetting": {"@value": 0.0, "@fs_enabled": false}}
        }})"));
    // A parameter its group lacks is stored as a null value.
    EXPECT_TRUE(has(preset, -1, "snapshot0", "controllers.dsp0.block3.Missing.@value"));
    EXPECT_TRUE(value(preset, -1, "snapshot0", "controllers.dsp0.block3.Missing.@value").isNull());
    // A device-level setting stores the setting's typed default, not a value of the preset.
    EXPECT_EQ(value(preset, -1, "snapshot0", "controllers.global_device.@pellane_volumeknob.@value").type(),
              KxVariant::TypeFloat);

    // From here on writes go to snapshot3. It ends up with the block state alone, so a write adds
    // no name or tempo.
    preset.setParamValue(-1, "global", "@current_snapshot", std::uint32_t(3), true);
    preset.setSnapshotBlockEnabled(0, "block3", true);
    EXPECT_EQ(groupJson(preset, "snapshot3"), normalJson(R"({"blocks": {"dsp0": {"block3": true}}})"));
}

TEST(KxOrvexSnapshots, UpdatesChangeOnlyStoredEntries) {
    KxOrvexPreset preset(kxtest::kFixtureDevice, 1);
    preset.setParamValue(1, "block4", "Mix", std::int32_t(30), true);
    // No controller entry exists yet, so both setters do nothing. They do not even create the
    // snapshot group.
    preset.setSnapshotControllerValue(1, "block4", "Mix", std::int32_t(70));
    preset.setSnapshotControllerEnabled(1, "block4", "Mix", true);
    EXPECT_EQ(preset.group(-1, "snapshot0"), nullptr);

    // Storing copies the current 30 with the flag off. Now the entry exists, so the same two
    // setters turn it into 70 and on.
    preset.storeSnapshotController(1, "block4", "Mix", false);
    preset.setSnapshotControllerValue(1, "block4", "Mix", std::int32_t(70));
    preset.setSnapshotControllerEnabled(1, "block4", "Mix", true);
    // block4 has an entry for Mix but none for Other, so nothing is added: the lookup goes down to
    // the single parameter.
    preset.setSnapshotControllerValue(1, "block4", "Other", std::int32_t(1));
    EXPECT_EQ(groupJson(preset, "snapshot0"), normalJson(R"({
        "controllers": {"dsp1": {"block4": {"Mix": {"@value": 70, "@fs_enabled": true}}}}})"));
    // The parameter itself keeps its value: recalling a snapshot is the edit buffer's business.
    EXPECT_EQ(value(preset, 1, "block4", "Mix").toInt32(), 30);
}

TEST(KxOrvexSnapshots, CurrentIndexOutsideTheEightIsUsedAsItStands) {
    auto preset = kxtest::loadFixture();
    preset->setParamValue(-1, "global", "@current_snapshot", std::uint32_t(9), true);
    // Index 9 gives the key snapshot9; writes are not clamped to 0 to 7.
    preset->setSnapshotTempo(80.0f);
    preset->setSnapshotControllerValue(0, "block3", "Drive", std::int32_t(1));
    EXPECT_EQ(groupJson(*preset, "snapshot9"), normalJson(R"({"@tempo": 80.0})"));
    preset->setSnapshotBlockEnabled(0, "block3", true);
    // Removal ignores the current index and stops at snapshot7, so the entry just written to
    // snapshot9 survives.
    preset->removeSnapshotBlockEntries(0, "block3");
    EXPECT_TRUE(has(*preset, -1, "snapshot9", "blocks.dsp0.block3"));
}

TEST(KxOrvexSnapshots, RemovalsReachAllEightSnapshots) {
    struct Case {
        const char* what;
        void (*remove)(KxOrvexPreset&);
        std::vector<std::pair<const char*, const char*>> gone; // snapshot, key
        std::vector<std::pair<const char*, const char*>> kept;
    };
    // Removal also drops the parents it leaves empty. The fixture's snapshot5 has
    // blocks.dsp1.block3, as the third case confirms; the first case removes it and with it the
    // whole blocks entry. A parent with other children stays: snapshot0 loses blocks.dsp1 but
    // keeps blocks.dsp0.block3. Groups of DSP -1 have no dsp level and sit directly under
    // controllers.
    const Case cases[] = {
        {"block entries",
         [](KxOrvexPreset& p) { p.removeSnapshotBlockEntries(1, "block3"); },
         {{"snapshot0", "blocks.dsp1"}, {"snapshot5", "blocks"}},
         {{"snapshot0", "blocks.dsp0.block3"},
          {"snapshot2", "blocks.dsp0.block3"},
          {"snapshot5", "controllers.dsp1.block3.Time"}}},
        {"command entries",
         [](KxOrvexPreset& p) { p.removeSnapshotCommandEntries("commandFS3"); },
         {{"snapshot0", "commands"}, {"snapshot3", "commands"}},
         {{"snapshot3", "@name"}}},
        {"group controller entries",
         [](KxOrvexPreset& p) { p.removeSnapshotGroupControllerEntries(1, "block3"); },
         {{"snapshot0", "controllers.dsp1"}, {"snapshot5", "controllers"}},
         {{"snapshot0", "controllers.dsp0.block3.Drive"}, {"snapshot5", "blocks.dsp1.block3"}}},
        {"DSP -1 group controller entries",
         [](KxOrvexPreset& p) { p.removeSnapshotGroupControllerEntries(-1, "global"); },
         {{"snapshot0", "controllers.global"}},
         {{"snapshot0", "controllers.dsp1.block3.Mix"}}},
        {"one parameter's entries",
         [](KxOrvexPreset& p) { p.removeSnapshotControllerEntries(0, "block3", "Drive"); },
         {{"snapshot0", "controllers.dsp0"}},
         {{"snapshot0", "controllers.dsp1.block3.Mix.@value"}}},
        {"missing entries",
         [](KxOrvexPreset& p) { p.removeSnapshotControllerEntries(0, "block9", "Drive"); },
         {},
         {{"snapshot0", "controllers.dsp0.block3.Drive"}}},
    };
    for (const Case& c : cases) {
        // The removals change the preset, so a case loads its own; otherwise entries gone in one
        // case would look removed in the next.
        auto preset = kxtest::loadFixture();
        c.remove(*preset);
        for (const auto& [snapshot, key] : c.gone) {
            EXPECT_FALSE(has(*preset, -1, snapshot, key)) << c.what << ": " << snapshot << " " << key;
        }
        for (const auto& [snapshot, key] : c.kept) {
            EXPECT_TRUE(has(*preset, -1, snapshot, key)) << c.what << ": " << snapshot << " " << key;
        }
        // Pruning must stop at the snapshot group itself, even where its blocks, commands or
        // controllers went as a whole.
        for (int i = 0; i < 8; ++i) {
            KxString key;
            key.format("snapshot%d", i);
            EXPECT_TRUE(has(*preset, -1, key.c_str(), "@name")) << c.what;
        }
    }
}

TEST(KxOrvexSnapshots, CopyAndExchangeWholeSnapshots) {
    auto preset = kxtest::loadFixture();
    const std::string one = groupJson(*preset, "snapshot1");
    const std::string two = groupJson(*preset, "snapshot2");
    const std::string five = groupJson(*preset, "snapshot5");
    // The exchange can be seen only if the two groups differ to begin with.
    ASSERT_NE(two, five);

    // Cleared so that the flag seen below comes from the exchange.
    preset->setDirty(false);
    preset->swapTopLevelGroups("snapshot2", "snapshot5");
    EXPECT_EQ(groupJson(*preset, "snapshot2"), five);
    EXPECT_EQ(groupJson(*preset, "snapshot5"), two);
    EXPECT_TRUE(preset->isDirty());
    preset->swapTopLevelGroups("snapshot2", "snapshot5");
    EXPECT_EQ(groupJson(*preset, "snapshot2"), two);
    EXPECT_EQ(groupJson(*preset, "snapshot5"), five);

    // Source first, target second. The target's old content is replaced, not merged.
    preset->copyTopLevelGroup("snapshot5", "snapshot1");
    EXPECT_EQ(groupJson(*preset, "snapshot1"), five);
    EXPECT_EQ(groupJson(*preset, "snapshot5"), five);
    ASSERT_NE(one, five);

    // The copy is a copy: a later write into one leaves the other as it was.
    preset->setParamValue(-1, "snapshot1", "@name", "MINE", true);
    EXPECT_EQ(groupJson(*preset, "snapshot5"), five);

    // An absent group counts as empty: the exchange creates it and empties the other.
    preset->swapTopLevelGroups("snapshot5", "snapshot12");
    EXPECT_EQ(groupJson(*preset, "snapshot12"), five);
    ASSERT_NE(preset->group(-1, "snapshot5"), nullptr);
    EXPECT_EQ(preset->group(-1, "snapshot5")->count(), 0);
    // Copying from an absent group empties the target but keeps it in place, so a caller finds a
    // group with count 0 and not a null pointer.
    preset->copyTopLevelGroup("snapshot99", "snapshot0");
    ASSERT_NE(preset->group(-1, "snapshot0"), nullptr);
    EXPECT_EQ(preset->group(-1, "snapshot0")->count(), 0);
}

TEST(KxOrvexSnapshots, DefaultSnapshotsOfAFreshPreset) {
    KxOrvexPreset preset(kxtest::kFixtureDevice, 1);
    preset.createDefaultSnapshots();
    const KxVariant current = value(preset, -1, "global", "@current_snapshot");
    // The index is stored as a signed integer here, while the cases that set it by hand use an
    // unsigned one, so code that looks at the type has to expect both.
    EXPECT_EQ(current.type(), KxVariant::TypeInt32);
    EXPECT_EQ(current.toInt32(), 0);
    for (int i = 0; i < 8; ++i) {
        KxString key, expected;
        key.format("snapshot%d", i);
        // Names count from 1 and keys from 0: snapshot0 is SNAPSHOT 1 and snapshot7 is SNAPSHOT 8.
        expected.format(R"({"@name": "SNAPSHOT %d", "@tempo": 120.0})", i + 1);
        EXPECT_EQ(groupJson(preset, key.c_str()), normalJson(expected.c_str()));
    }
}

TEST(KxOrvexSnapshots, DefaultSnapshotsKeepTheStatesOfBlocksAssignmentsAndCommands) {
    auto preset = kxtest::loadFixture();
    // The fixture's own snapshots go first, so that what is found later was made by
    // createDefaultSnapshots.
    for (int i = 0; i < 8; ++i) {
        KxString key;
        key.format("snapshot%d", i);
        ASSERT_TRUE(preset->removeGroup(-1, key.c_str(), false));
    }
    // The states must still land in snapshot0, not snapshot4, and the index must be back at 0
    // afterwards.
    preset->setParamValue(-1, "global", "@current_snapshot", std::uint32_t(4), true);
    // These writes set up the command rules checked below: commandFS5 has a kept type but no
    // value, commandExpPedal2 is a pedal, and commandFS6 has a type its slot does not keep.
    preset->setParamValue(-1, "commandFS5", "@command", std::uint32_t(2), true);
    preset->setParamValue(-1, "commandFS5", "@fs_enabled", true, true);
    preset->setParamValue(-1, "commandExpPedal2", "@command", std::uint32_t(9), true);
    preset->setParamValue(-1, "commandFS6", "@command", std::uint32_t(3), true);
    preset->createDefaultSnapshots();

    // Only block groups count: the split's Balance gets no entry. Every listed parameter of a block does,
    // also one without a controller number (Tone) or without a group (block5 Ghost). Commands: the instant
    // and footswitch slots whose type snapshots keep; a type-2 command without "@value" stores 0, the toe
    // switch and the pedals store nothing, nor does a type a footswitch slot does not keep.
    EXPECT_EQ(groupJson(*preset, "snapshot0"), normalJson(R"({
        "@name": "SNAPSHOT 1", "@tempo": 120.0,
        "blocks": {"dsp0": {"block0": true, "block1": false, "block3": true},
                   "dsp1": {"block2": true, "block3": false}},
        "controllers": {
            "dsp0": {"block0": {"Gain": {"@value": 3, "@fs_enabled": false}},
                     "block3": {"Drive": {"@value": 5, "@fs_enabled": true},
                                "Level": {"@value": 0.5, "@fs_enabled": false},
                                "Tone": {"@value": 2, "@fs_enabled": false}},
                     "block5": {"Ghost": {"@fs_enabled": false}}},
            "dsp1": {"block3": {"Mix": {"@value": 40, "@fs_enabled": false},
                                "Time": {"@value": 500, "@fs_enabled": true}}}
        },
        "commands": {"commandInst1": {"@value": 3, "@fs_enabled": false},
                     "commandFS3": {"@value": 64, "@fs_enabled": true},
                     "commandFS5": {"@value": 0, "@fs_enabled": true}}
        })"));
    EXPECT_EQ(value(*preset, -1, "global", "@current_snapshot").toInt32(), 0);
    // Snapshots 1 to 7 get the name and the tempo and nothing else, hence a count of 2.
    for (int i = 1; i < 8; ++i) {
        KxString key;
        key.format("snapshot%d", i);
        EXPECT_EQ(preset->group(-1, key.c_str())->count(), 2) << i;
    }
}

} // namespace
