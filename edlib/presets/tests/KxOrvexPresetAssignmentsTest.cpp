/*
 * Checks how a preset finds, counts and edits the parameters and blocks assigned to controllers
 * and footswitches. The tests start from a freshly loaded fixture preset and compare path lists,
 * so the order of the results is tested as well. Two numberings meet here: footswitches count from
 * 1, and footswitch n drives parameters as controller n + 5, so footswitch 3 is controller 8.
 * Output lists are seeded with a marker string where it matters whether a call appends or clears.
 */
#include "edlib/presets/tests/KxOrvexAssignmentFixture.h"

#include <utility>

namespace {

using kxtest::strings;
using Paths = std::vector<std::string>;

TEST(KxOrvexControllerAssignments, CollectedByControllerNumberInKeyOrder) {
    auto preset = kxtest::loadFixture();
    KxOrvexPreset::AssignmentMap map;
    preset->collectControllerAssignments(map);
    // Controller 0 gets a list like the other numbers, although the count further down leaves it
    // out. "dsp0.block5.Ghost" is in none of these lists, yet getControllerAssignments returns it,
    // so the two calls do not select the same entries.
    const std::pair<std::uint32_t, Paths> expected[] = {
        {0, {"dsp0.block3.Tone"}},
        {1, {"dsp0.block3.Drive"}},
        {2, {"dsp0.split.Balance"}},
        {4, {"global.@pellane_volumeknob"}},
        {6, {"global.@tempo"}},
        {8, {"dsp0.block0.Gain", "dsp0.block3.Level", "global_device.GlobalTempo"}},
        {17, {"dsp1.block3.Time"}},
        {18, {"dsp1.block3.Mix"}},
    };
    int lists = 0;
    for (auto it = map.begin(); !it.isEnd(); ++it, ++lists) {
        // Stops before the expected array is read past its end if the map holds too many lists;
        // the check after the loop catches too few.
        ASSERT_LT(lists, int(std::size(expected)));
        EXPECT_EQ(it.key(), expected[lists].first);
        EXPECT_EQ(strings(it.value()), expected[lists].second) << it.key();
    }
    EXPECT_EQ(lists, int(std::size(expected)));

    // One prefix at a time adds to what the map holds.
    KxOrvexPreset::AssignmentMap one;
    one[8].append("kept");
    preset->collectControllerAssignmentsOf("global_device", one);
    EXPECT_EQ(strings(one[8]), (Paths{"kept", "global_device.GlobalTempo"}));
    EXPECT_EQ(one.count(), 1);
}

TEST(KxOrvexControllerAssignments, ListedByDspAndGroup) {
    auto preset = kxtest::loadFixture();
    struct Case {
        std::int32_t dsp;
        const char* group;
        bool fullPath;
        Paths paths;
    };
    // An empty group means all groups of that DSP, and with DSP -1 it means the whole preset. With
    // DSP -1 and a group name, the group at the top level is listed. Without full paths only the
    // parameter name is left, which is unambiguous because one group was asked for. Unknown groups
    // and DSP 2 add nothing.
    const Case cases[] = {
        {0, "block3", false, {"Drive", "Level", "Tone"}},
        {1, "block3", true, {"dsp1.block3.Mix", "dsp1.block3.Time"}},
        {0,
         "",
         true,
         {"dsp0.block0.Gain", "dsp0.block3.Drive", "dsp0.block3.Level", "dsp0.block3.Tone",
          "dsp0.block5.Ghost", "dsp0.split.Balance"}},
        {0, "block7", true, {}},
        {2, "", true, {}},
        {-1, "global", false, {"@pellane_volumeknob", "@tempo"}},
        {-1, "global_device", true, {"global_device.GlobalTempo"}},
        {-1,
         "",
         true,
         {"dsp0.block0.Gain", "dsp0.block3.Drive", "dsp0.block3.Level", "dsp0.block3.Tone",
          "dsp0.block5.Ghost", "dsp0.split.Balance", "dsp1.block3.Mix", "dsp1.block3.Time",
          "global.@pellane_volumeknob", "global.@tempo", "global_device.GlobalTempo"}},
    };
    for (const Case& c : cases) {
        KxArray<KxString> out;
        // This call appends, so the entry already in the list must stay in front.
        out.append("first");
        preset->getControllerAssignments(c.dsp, c.group, out, c.fullPath);
        Paths expected{"first"};
        expected.insert(expected.end(), c.paths.begin(), c.paths.end());
        EXPECT_EQ(strings(out), expected) << c.dsp << " " << c.group;
    }
}

TEST(KxOrvexControllerAssignments, CountLeavesOutControllerZeroAndGlobalEntries) {
    auto preset = kxtest::loadFixture();
    // Gain, Drive, Level and Balance on DSP 0, Mix and Time on DSP 1.
    EXPECT_EQ(preset->countControllerAssignments(), 6);

    KxOrvexPreset empty(kxtest::kFixtureDevice, 1);
    EXPECT_EQ(empty.countControllerAssignments(), 0);
    // Of these three entries just the last counts: the first is global, the second has controller
    // 0, and the third holds its number as the text "3", which is accepted as well.
    empty.setParamValue(-1, "controller", "global.@tempo.@controller", std::uint32_t(1), true);
    empty.setParamValue(-1, "controller", "dsp1.join.Level.@controller", std::uint32_t(0), true);
    empty.setParamValue(-1, "controller", "dsp1.join.Mix.@controller", "3", true);
    EXPECT_EQ(empty.countControllerAssignments(), 1);
}

TEST(KxOrvexControllerAssignments, GlobalAssignmentsThroughOneInputBlock) {
    auto preset = kxtest::loadFixture();
    struct Case {
        std::int32_t dsp;
        const char* block;
        Paths paths;
    };
    const Case cases[] = {
        {0, "inputA", {"global.@pellane_volumeknob", "global.@tempo"}},
        // No "@globaldsp" matches every DSP; "@globaldsp" 0 only DSP 0.
        {1, "inputA", {"global.@pellane_volumeknob", "global_device.GlobalTempo"}},
        {1, "inputB", {"global_device.GlobalTempo"}},
        {0, "inputB", {}},
    };
    for (const Case& c : cases) {
        KxArray<KxString> out;
        // Here the list is emptied first, also when nothing is found, as for "inputB" on DSP 0.
        out.append("cleared");
        preset->getGlobalControllerAssignments(c.dsp, c.block, out);
        EXPECT_EQ(strings(out), c.paths) << c.dsp << " " << c.block;
    }
}

TEST(KxOrvexFootswitchAssignments, BlocksCollectedByFootswitchIndex) {
    auto preset = kxtest::loadFixture();
    KxOrvexPreset::AssignmentMap map;
    // The two calls fill the same map, so the list at key 2 holds blocks of both DSPs, with DSP 0
    // first because it was collected first. Keys are the footswitch number less one: footswitch 3
    // is found at 2 and footswitch 13 at 12.
    preset->collectFootswitchAssignments(0, map);
    preset->collectFootswitchAssignments(1, map);
    const std::pair<std::uint32_t, Paths> expected[] = {
        {2, {"dsp0.block0", "dsp0.block1", "dsp1.block2"}},
        {4, {"dsp0.block3"}},
        {12, {"dsp1.block3"}},
    };
    int lists = 0;
    for (auto it = map.begin(); !it.isEnd(); ++it, ++lists) {
        ASSERT_LT(lists, int(std::size(expected)));
        EXPECT_EQ(it.key(), expected[lists].first);
        EXPECT_EQ(strings(it.value()), expected[lists].second) << it.key();
    }
    EXPECT_EQ(lists, int(std::size(expected)));

    // Footswitch 0 lands where no footswitch looks.
    preset->setParamValue(-1, "footswitch", "dsp1.block7.@fs_index", std::uint32_t(0), true);
    KxOrvexPreset::AssignmentMap dsp1;
    preset->collectFootswitchAssignments(1, dsp1);
    // Taking one from an unsigned 0 wraps round to the largest 32-bit value.
    EXPECT_EQ(strings(dsp1[0xFFFFFFFFu]), (Paths{"dsp1.block7"}));
}

TEST(KxOrvexFootswitchAssignments, CountedPerFootswitchWithTheBlockThatIsFound) {
    auto preset = kxtest::loadFixture();
    // One counter per footswitch, with footswitch n at n - 1 and the toe switch, number 13, in the
    // last place.
    std::int32_t counts[13];
    std::int32_t found = -1;
    preset->countFootswitchAssignments(counts, found);
    // Footswitch 3: three blocks, Gain and Level on controller 8 and the command of "commandFS3"; 5: block3
    // of DSP 0; 12: Time on controller 17; 13: block3 of DSP 1 and the toe switch's command. Controller 8 of
    // "global_device" and the zero command of "commandFS12" do not count.
    const std::int32_t expected[13] = {0, 0, 6, 0, 1, 0, 0, 0, 0, 0, 0, 1, 2};
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(counts[i], expected[i]) << "footswitch " << i + 1;
    }
    // block1 of DSP 0 has type 6.
    EXPECT_EQ(found, 3);

    KxOrvexPreset empty(kxtest::kFixtureDevice, 1);
    empty.setParamValue(-1, "footswitch", "dsp0.block2.@fs_index", std::uint32_t(14), true);
    empty.setParamValue(-1, "controller", "dsp0.block2.Mix.@controller", std::uint32_t(18), true);
    // Footswitch 14 and controller 18 lie just past the counted ranges and must not touch the
    // array. Counters and result still hold the values of the first call, so this also shows that
    // both are reset.
    empty.countFootswitchAssignments(counts, found);
    for (int i = 0; i < 13; ++i) {
        EXPECT_EQ(counts[i], 0);
    }
    EXPECT_EQ(found, 0);
}

TEST(KxOrvexFootswitchAssignments, PropertiesSetOnEveryAssignmentOfOneFootswitch) {
    struct Case {
        const char* kind;
        // A footswitch number for both "footswitch" and "controller"; for the latter, 3 reaches
        // the entries of controller 8 and 12 those of controller 17. Command slots name their
        // switch in the kind, and the cases pass 0.
        std::int32_t number;
        const char* property;
        KxVariant value;
        const char* group;
        // Every key that holds the value afterwards (that is absent, for a null value).
        Paths keys;
        // Keys reported as changed, which can be fewer than the keys holding the value:
        // "dsp1.block2" ends up with the label "BOOST" but is not reported. Keys are relative to
        // the group, so a command slot reports just the property.
        Paths changed;
    };
    const Case cases[] = {
        {"footswitch",
         3,
         "@fs_label",
         "BOOST",
         "footswitch",
         {"dsp0.block0.@fs_label", "dsp0.block1.@fs_label", "dsp1.block2.@fs_label"},
         {"dsp0.block0.@fs_label", "dsp0.block1.@fs_label"}},
        {"footswitch",
         13,
         "@fs_label",
         KxVariant(),
         "footswitch",
         {"dsp1.block3.@fs_label"},
         {"dsp1.block3.@fs_label"}},
        {"controller",
         3,
         "@fs_ledcolor",
         std::uint32_t(5),
         "controller",
         {"dsp0.block0.Gain.@fs_ledcolor", "dsp0.block3.Level.@fs_ledcolor",
          "global_device.GlobalTempo.@fs_ledcolor"},
         {"dsp0.block0.Gain.@fs_ledcolor", "dsp0.block3.Level.@fs_ledcolor",
          "global_device.GlobalTempo.@fs_ledcolor"}},
        {"controller", 12, "@fs_label", KxVariant(), "controller", {"dsp1.block3.Time.@fs_label"}, {}},
        {"commandFS3", 0, "@fs_label", "CC7", "commandFS3", {"@fs_label"}, {}},
        {"commandFS3", 0, "@fs_momentary", true, "commandFS3", {"@fs_momentary"}, {"@fs_momentary"}},
        {"commandExpSwitch", 0, "@fs_enabled", KxVariant(), "commandExpSwitch", {"@fs_enabled"}, {}},
    };
    for (const Case& c : cases) {
        // Edits stay in the preset, so each case needs a fresh one, and the dirty check below
        // needs one that starts unmarked.
        auto preset = kxtest::loadFixture();
        ASSERT_FALSE(preset->isDirty());
        KxArray<KxString> changed;
        changed.append("before");
        preset->setAssignmentProperty(c.kind, c.number, c.property, c.value, &changed);
        Paths expectedChanged{"before"};
        expectedChanged.insert(expectedChanged.end(), c.changed.begin(), c.changed.end());
        EXPECT_EQ(strings(changed), expectedChanged) << c.kind << " " << c.number;
        for (const std::string& key : c.keys) {
            KxVariant stored;
            const bool present = preset->getParamValue(-1, c.group, key.c_str(), stored);
            if (c.value.isNull()) {
                EXPECT_FALSE(present) << key;
            } else {
                EXPECT_TRUE(present) << key;
                EXPECT_EQ(stored.compare(c.value), 0) << key;
            }
        }
        // Every store marks the preset, also when nothing changes; removals leave the mark alone.
        EXPECT_EQ(preset->isDirty(), !c.value.isNull()) << c.kind;
    }

    // The footswitch entry keeps its number when its label goes.
    auto preset = kxtest::loadFixture();
    // A caller with no use for the list of changes passes null.
    preset->setAssignmentProperty("footswitch", 13, "@fs_label", KxVariant(), nullptr);
    EXPECT_EQ(kxtest::value(*preset, -1, "footswitch", "dsp1.block3.@fs_index").toUInt32(), 13u);
}

TEST(KxOrvexFootswitchAssignments, PropertiesOutsideAnyAssignmentChangeNothing) {
    struct Case {
        const char* kind;
        std::int32_t number;
    };
    // "controller" ends at footswitch 12, since 13 + 5 would be 18, the MIDI controller.
    // Footswitch 7 is a valid number with nothing assigned to it.
    const Case cases[] = {
        {"", 3},           {"controller", 13}, {"controller", 0},
        {"footswitch", 0}, {"footswitch", 7},  {"commandFS1", 0},
    };
    for (const Case& c : cases) {
        auto preset = kxtest::loadFixture();
        const std::string before = kxtest::presetJson(*preset);
        KxArray<KxString> changed;
        preset->setAssignmentProperty(c.kind, c.number, "@fs_label", "X", &changed);
        EXPECT_EQ(changed.count(), 0) << c.kind << " " << c.number;
        // Comparing the whole preset also catches an empty group or entry that the call might have
        // created on the way.
        EXPECT_EQ(kxtest::presetJson(*preset), before) << c.kind << " " << c.number;
    }
}

} // namespace
