/*
 * Checks that removing or clearing a preset group also cleans up what points to it elsewhere in
 * the preset: controller and footswitch assignments, snapshot entries and the cursor. The tests
 * load a common fixture, call removeGroup and compare the lists that referencesTo gathers before
 * and after, or the whole preset as JSON. The last argument of removeGroup picks the mode: false
 * deletes the group, true empties it but keeps it in place, and then fewer references go. Several
 * tests also save the result and load it back, to show that the cleaned preset is still
 * consistent.
 */
#include "edlib/presets/tests/KxOrvexAssignmentFixture.h"

namespace {

using kxtest::has;
using kxtest::value;

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix compares unequal, so it gives false without a length check.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Every reference to a group that the preset holds: controller and footswitch assignments, snapshot entries
// of all eight snapshots and the cursor.
std::vector<std::string> referencesTo(const KxOrvexPreset& preset, std::int32_t dsp, const std::string& key) {
    std::vector<std::string> found;
    // Groups on a DSP are addressed as "dsp1.block3", top-level groups (negative dsp) by the bare
    // key, such as "global".
    const std::string dspPath = dsp < 0 ? key : "dsp" + std::to_string(dsp) + "." + key;

    KxArray<KxString> controllers;
    preset.getControllerAssignments(-1, "", controllers, true);
    for (const std::string& path : kxtest::strings(controllers)) {
        // The added dot ends the group name, so "dsp1.block3" does not match a path that starts
        // with "dsp1.block30".
        if (startsWith(path, dspPath + ".")) {
            found.push_back("controller " + path);
        }
    }
    KxOrvexPreset::AssignmentMap footswitches;
    // Both calls fill the same map, so the loop below sees the assignments of both numbers
    // together.
    preset.collectFootswitchAssignments(0, footswitches);
    preset.collectFootswitchAssignments(1, footswitches);
    for (auto it = footswitches.begin(); !it.isEnd(); ++it) {
        for (const std::string& path : kxtest::strings(it.value())) {
            // A footswitch path names the whole block and is compared in full, whereas a
            // controller path goes on to a parameter.
            if (path == dspPath) {
                found.push_back("footswitch " + path);
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        const std::string snapshot = "snapshot" + std::to_string(i);
        KxArray<KxVariant> names;
        preset.getParamNames(-1, snapshot.c_str(), names, true);
        for (int n = 0; n < names.count(); ++n) {
            const std::string name = names.at(n).stringValue().c_str();
            const std::string blockEntry = "blocks.dsp" + std::to_string(dsp) + "." + key;
            // Snapshots use three forms: "blocks." with the DSP number and key, "controllers."
            // with the full path and a parameter, and "commands." with the bare key. The last has
            // no DSP part, so it matches by key alone.
            if (name == blockEntry || startsWith(name, "controllers." + dspPath + ".") ||
                startsWith(name, "commands." + key + ".")) {
                found.push_back(snapshot + " " + name);
            }
        }
    }
    KxVariant cursorGroup, cursorDsp;
    preset.getParamValue(-1, "global", "@cursor_group", cursorGroup);
    preset.getParamValue(-1, "global", "@cursor_dsp", cursorDsp);
    // Group and DSP must both match, since the same key, such as "block3", exists on both DSPs.
    if (cursorGroup.stringValue() == KxString(key.c_str()) && cursorDsp.toInt32() == dsp) {
        found.push_back("cursor");
    }
    // The order is fixed by the steps above (controllers, footswitches, snapshots 0 to 7, cursor),
    // and callers compare whole lists, so reordering the steps breaks their expectations.
    return found;
}

// Saved and loaded back, the preset is the same and saves to the same bytes.
void expectSavedFormLoadsBackEqual(const KxOrvexPreset& preset) {
    KxBuffer saved;
    // A failed ASSERT leaves only this helper; the calling test carries on with its next
    // statement.
    ASSERT_EQ(preset.saveToBuffer(saved), KxERRSUCCESS);
    auto loaded = kxtest::loadPreset(saved.data(), saved.length());
    EXPECT_EQ(kxtest::presetJson(*loaded), kxtest::presetJson(preset));
    KxBuffer again;
    ASSERT_EQ(loaded->saveToBuffer(again), KxERRSUCCESS);
    // Built with explicit lengths, so zero bytes in the saved data do not cut the comparison
    // short.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.data()), again.length()),
              std::string(reinterpret_cast<const char*>(saved.data()), saved.length()));
}

TEST(KxOrvexGroupRemoval, RemovedGroupsLeaveNoReferenceBehind) {
    struct Case {
        std::int32_t dsp;
        const char* key;
        std::int32_t cleanedDsp; // the DSP whose group the address names
        // What referencesTo must find in the untouched fixture, in the order in which it reports.
        std::vector<std::string> before;
    };
    const Case cases[] = {
        {1,
         "block3",
         1,
         {"controller dsp1.block3.Mix", "controller dsp1.block3.Time", "footswitch dsp1.block3",
          "snapshot0 blocks.dsp1.block3", "snapshot0 controllers.dsp1.block3.Mix.@fs_enabled",
          "snapshot0 controllers.dsp1.block3.Mix.@value", "snapshot5 blocks.dsp1.block3",
          "snapshot5 controllers.dsp1.block3.Time.@fs_enabled",
          "snapshot5 controllers.dsp1.block3.Time.@value", "cursor"}},
        {0,
         "block3",
         0,
         {"controller dsp0.block3.Drive", "controller dsp0.block3.Level", "controller dsp0.block3.Tone",
          "footswitch dsp0.block3", "snapshot0 blocks.dsp0.block3",
          "snapshot0 controllers.dsp0.block3.Drive.@fs_enabled",
          "snapshot0 controllers.dsp0.block3.Drive.@value", "snapshot2 blocks.dsp0.block3"}},
        // DSP numbers above 1 address DSP 0, and so does the clean-up.
        {2,
         "block0",
         0,
         {"controller dsp0.block0.Gain", "footswitch dsp0.block0", "snapshot0 blocks.dsp0.block0"}},
        {0, "split", 0, {"controller dsp0.split.Balance"}},
        {-1,
         "commandFS3",
         -1,
         {"snapshot0 commands.commandFS3.@fs_enabled", "snapshot0 commands.commandFS3.@value",
          "snapshot3 commands.commandFS3.@fs_enabled", "snapshot3 commands.commandFS3.@value"}},
        {-1,
         "global",
         -1,
         {"controller global.@pellane_volumeknob", "controller global.@tempo",
          "snapshot0 controllers.global.@tempo.@fs_enabled", "snapshot0 controllers.global.@tempo.@value"}},
    };
    for (const Case& c : cases) {
        // Loaded anew for each case, because a removal also changes assignments and snapshots that
        // later cases count on.
        auto preset = kxtest::loadFixture();
        // Without this check the empty list expected after the removal would also pass for a group
        // that nothing ever referred to.
        EXPECT_EQ(referencesTo(*preset, c.cleanedDsp, c.key), c.before) << c.dsp << " " << c.key;
        ASSERT_TRUE(preset->removeGroup(c.dsp, c.key, false)) << c.dsp << " " << c.key;
        // Looks at the DSP that was really changed: the case {2, "block0"} removes through DSP 2
        // but is checked on DSP 0.
        EXPECT_EQ(referencesTo(*preset, c.cleanedDsp, c.key), std::vector<std::string>())
            << c.dsp << " " << c.key;
        expectSavedFormLoadsBackEqual(*preset);
    }
}

TEST(KxOrvexGroupRemoval, RemovalKeepsWhatNamesOtherGroups) {
    auto preset = kxtest::loadFixture();
    ASSERT_TRUE(preset->removeGroup(1, "block3", false));
    EXPECT_EQ(preset->group(1, "block3"), nullptr);
    ASSERT_NE(preset->group(0, "block3"), nullptr);
    // All 8 references to the group of the same key on DSP 0 survive: 3 controllers, 1 footswitch
    // and 4 snapshot entries.
    EXPECT_EQ(referencesTo(*preset, 0, "block3").size(), 8u);
    EXPECT_TRUE(has(*preset, -1, "controller", "global_device.GlobalTempo.@controller"));
    EXPECT_TRUE(has(*preset, -1, "footswitch", "dsp1.block2.@fs_index"));
    // snapshot5 did lose its entries for the removed block, so this shows that entries are deleted
    // one by one and the rest of the snapshot stays.
    EXPECT_TRUE(has(*preset, -1, "snapshot5", "@tempo"));
    EXPECT_EQ(preset->countControllerAssignments(), 4);
}

TEST(KxOrvexGroupRemoval, CursorMovesToWhereTheRemovedBlockWas) {
    auto preset = kxtest::loadFixture();
    // The cursor is on DSP 1: removing DSP 0's group of the same key leaves it.
    ASSERT_TRUE(preset->removeGroup(0, "block3", false));
    EXPECT_EQ(value(*preset, -1, "global", "@cursor_group").stringValue(), KxString("block3"));

    ASSERT_TRUE(preset->removeGroup(1, "block3", false));
    const KxVariant group = value(*preset, -1, "global", "@cursor_group");
    // The type is checked too, so that a null value does not pass as an empty group name.
    EXPECT_EQ(group.type(), KxVariant::TypeString);
    EXPECT_TRUE(group.stringValue().isEmpty());
    const KxVariant dsp = value(*preset, -1, "global", "@cursor_dsp");
    EXPECT_EQ(dsp.type(), KxVariant::TypeInt32);
    EXPECT_EQ(dsp.toInt32(), 1);
    // Path 1 and position 4 are those of the removed block, so they have to be read before the
    // group is gone.
    EXPECT_EQ(value(*preset, -1, "global", "@cursor_path").toInt32(), 1);
    EXPECT_EQ(value(*preset, -1, "global", "@cursor_position").toInt32(), 4);

    // A group without "@path" and "@position" leaves them null.
    preset->setParamValue(-1, "global", "@cursor_group", "join", true);
    preset->setParamValue(-1, "global", "@cursor_dsp", std::int32_t(0), true);
    // Creates "join" with a single parameter, leaving it without a path or position for the cursor
    // to take over.
    preset->setParamValue(0, "join", "@enabled", true, true);
    ASSERT_TRUE(preset->removeGroup(0, "join", false));
    EXPECT_TRUE(value(*preset, -1, "global", "@cursor_group").stringValue().isEmpty());
    // The entry must exist and be null: it replaces the 1 left by the previous removal instead of
    // keeping it or being erased.
    EXPECT_TRUE(has(*preset, -1, "global", "@cursor_path"));
    EXPECT_TRUE(value(*preset, -1, "global", "@cursor_path").isNull());
    EXPECT_TRUE(value(*preset, -1, "global", "@cursor_position").isNull());
}

TEST(KxOrvexGroupRemoval, ClearingDropsOnlyControllerAssignments) {
    auto preset = kxtest::loadFixture();
    ASSERT_TRUE(preset->removeGroup(0, "block3", true));
    ASSERT_NE(preset->group(0, "block3"), nullptr);
    EXPECT_EQ(preset->group(0, "block3")->count(), 0);
    // Of 8 references 3 remain. The controller assignments go together with their snapshot values,
    // because the parameters they name no longer exist; footswitch and block entries name the
    // group itself, which is still there.
    EXPECT_EQ(referencesTo(*preset, 0, "block3"),
              (std::vector<std::string>{"footswitch dsp0.block3", "snapshot0 blocks.dsp0.block3",
                                        "snapshot2 blocks.dsp0.block3"}));

    // The cursor stays on a group that is only cleared.
    ASSERT_TRUE(preset->removeGroup(1, "block3", true));
    // Here 10 references shrink to 4, the cursor among them.
    EXPECT_EQ(referencesTo(*preset, 1, "block3"),
              (std::vector<std::string>{"footswitch dsp1.block3", "snapshot0 blocks.dsp1.block3",
                                        "snapshot5 blocks.dsp1.block3", "cursor"}));
    // Both cleared groups are now empty, so this also shows that an empty group survives saving
    // and loading.
    expectSavedFormLoadsBackEqual(*preset);
}

TEST(KxOrvexGroupRemoval, AbsentGroupsChangeNothing) {
    const struct {
        std::int32_t dsp;
        const char* key;
    } cases[] = {{0, "block2"}, {1, "block0"}, {-1, "commandFS1"}, {-1, "global_device"}};
    for (const auto& c : cases) {
        auto preset = kxtest::loadFixture();
        const std::string before = kxtest::presetJson(*preset);
        EXPECT_FALSE(preset->removeGroup(c.dsp, c.key, false)) << c.key;
        // Both modes can run on one preset because the first call is expected to change nothing.
        EXPECT_FALSE(preset->removeGroup(c.dsp, c.key, true)) << c.key;
        EXPECT_EQ(kxtest::presetJson(*preset), before) << c.key;
        // The JSON comparison says nothing about the dirty flag, so a removal that finds no group
        // is checked separately for leaving it unset.
        EXPECT_FALSE(preset->isDirty()) << c.key;
    }
}

TEST(KxOrvexGroupRemoval, GroupWithoutReferencesChangesOnlyItself) {
    auto preset = kxtest::loadFixture();
    // Adds a group the fixture has no references to; removing it should lead exactly back to the
    // fixture.
    preset->setParamValue(1, "block7", "Mix", std::int32_t(1), true);
    const std::string before = kxtest::presetJson(*preset);
    ASSERT_TRUE(preset->removeGroup(1, "block7", false));
    auto expected = kxtest::loadFixture();
    EXPECT_EQ(kxtest::presetJson(*preset), kxtest::presetJson(*expected));
    // Proves that adding the group was visible in the JSON; otherwise the equality above would
    // hold even if the removal did nothing.
    EXPECT_NE(kxtest::presetJson(*preset), before);
}

} // namespace
