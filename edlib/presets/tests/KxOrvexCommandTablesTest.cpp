/*
 * Checks the lookup tables that turn Orvex slot, command type, controller and footswitch numbers
 * into names or rules, and slot names back into numbers. Expected values are written out in full,
 * so the position of a string in a list is itself part of the contract. The tests also probe past
 * the last entry, where name lookups give null and slot lookups give -1.
 */
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexAssignmentNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KxOrvexCommandSlots, NamesAndIndexes) {
    // The position is the slot number SlotRules works with: 0 to 5 are the Inst slots, 6 to 17 the
    // FS slots, 18 the switch, 19 to 23 the pedal and Pellane slots.
    const char* const expected[] = {
        "commandInst1",     "commandInst2",     "commandInst3",      "commandInst4",       "commandInst5",
        "commandInst6",     "commandFS1",       "commandFS2",        "commandFS3",         "commandFS4",
        "commandFS5",       "commandFS6",       "commandFS7",        "commandFS8",         "commandFS9",
        "commandFS10",      "commandFS11",      "commandFS12",       "commandExpSwitch",   "commandExpPedal1",
        "commandExpPedal2", "commandExpPedal3", "commandPellaneVol", "commandPellaneTone",
    };
    for (unsigned i = 0; i < 24; ++i) {
        EXPECT_STREQ(KxOrvexCommandSlotName(i), expected[i]);
        EXPECT_EQ(KxOrvexCommandSlotIndex(expected[i]), int(i));
    }
    EXPECT_EQ(KxOrvexCommandSlotName(24), nullptr);
    // The lookup is case sensitive, and a null name counts as unknown.
    EXPECT_EQ(KxOrvexCommandSlotIndex("commandfs1"), -1);
    EXPECT_EQ(KxOrvexCommandSlotIndex(nullptr), -1);
}

TEST(KxOrvexCommandTypes, FieldsInBlobOrder) {
    struct Case {
        int type;
        std::string fields;
        // Index into the field list, or -1 for none; type 4 has 3, which is "@program".
        int snapshotField;
    };
    const Case cases[] = {
        {1, "@channel @cc @initial @toggle @current", -1},
        {2, "@channel @cc @value", 2},
        {3, "@channel @cc @min @max", -1},
        {4, "@channel @bank0 @bank32 @program @current", 3},
        {5, "@channel @note @velocity @noteoff @pending", 1},
        {6, "@message", 0},
        {7, "@select", -1},
        {8, "@value", 0},
        {9, "@min @max", -1},
        {10, "@initial @toggle @current", -1},
    };
    for (const Case& c : cases) {
        const char* const* fields = nullptr;
        int count = 0;
        // No case expects -2, so a call that leaves the output unset fails.
        int snapshot = -2;
        KxOrvexCommandTypeFields(c.type, fields, count, snapshot);
        std::string joined;
        for (int i = 0; i < count; ++i) {
            joined += (i > 0 ? " " : "") + std::string(fields[i]);
        }
        EXPECT_EQ(joined, c.fields) << c.type;
        EXPECT_EQ(snapshot, c.snapshotField) << c.type;
    }
    for (int type : {0, 11, -1}) {
        // The outputs start with leftovers because an unknown type must reset all three, the
        // pointer included.
        static const char* const kOld[] = {"x"};
        const char* const* fields = kOld;
        int count = 9;
        int snapshot = 9;
        KxOrvexCommandTypeFields(type, fields, count, snapshot);
        EXPECT_EQ(fields, nullptr);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(snapshot, -1);
    }
}

TEST(KxOrvexCommandTypes, SlotRules) {
    // Accepted types per slot kind, as a bit per type 0 to 11.
    auto accepted = [](int slot, bool snapshot) {
        unsigned bits = 0;
        for (int type = 0; type <= 11; ++type) {
            if (snapshot ? KxOrvexIsSnapshotCommand(slot, type) : KxOrvexIsValidCommandType(type, slot)) {
                bits |= 1u << type;
            }
        }
        return bits;
    };
    const unsigned instant = (1u << 2) | (1u << 4) | (1u << 6) | (1u << 7) | (1u << 8);
    const unsigned footswitch = instant | (1u << 1) | (1u << 5) | (1u << 10);
    const unsigned pedal = (1u << 3) | (1u << 9);
    // Slots -1, 24 and 25 lie outside the range, so both masks must be 0 there.
    for (int slot = -1; slot <= 25; ++slot) {
        unsigned valid = 0;
        unsigned kept = 0;
        if (slot >= 0 && slot <= 5) {
            valid = kept = instant;
        } else if (slot >= 6 && slot <= 17) {
            valid = kept = footswitch;
        } else if (slot == 18) {
            // Slot 18 takes the same types as a footswitch, but its commands are not snapshot
            // commands, so kept stays 0.
            valid = footswitch;
        } else if (slot >= 19 && slot <= 23) {
            valid = pedal;
        }
        EXPECT_EQ(accepted(slot, false), valid) << slot;
        EXPECT_EQ(accepted(slot, true), kept) << slot;
    }
}

TEST(KxOrvexAssignmentNames, ControllerAndFootswitchNames) {
    const char* const controllers[] = {"@none",      "@expPedal1",  "@expPedal2",
                                       "@expPedal3", "@pellaneVol", "@pellaneTone"};
    for (unsigned n = 0; n < 6; ++n) {
        EXPECT_STREQ(KxOrvexControllerName(n), controllers[n]);
    }
    // A number without a name of its own gives an empty string; null is kept for numbers past the
    // end. Numbers 6 to 17 stand for footswitches 1 to 12.
    for (unsigned n = 6; n <= 17; ++n) {
        EXPECT_STREQ(KxOrvexControllerName(n), "") << n;
    }
    EXPECT_STREQ(KxOrvexControllerName(18), "@midi");
    EXPECT_STREQ(KxOrvexControllerName(19), "");
    EXPECT_EQ(KxOrvexControllerName(20), nullptr);

    for (unsigned f = 0; f < 12; ++f) {
        // The argument counts from 0 and the name from 1, so 0 gives "@fs1" and 11 gives "@fs12".
        EXPECT_EQ(std::string(KxOrvexFootswitchName(f)), "@fs" + std::to_string(f + 1));
    }
    EXPECT_STREQ(KxOrvexFootswitchName(12), "@fsExp");
    EXPECT_EQ(KxOrvexFootswitchName(13), nullptr);
}

} // namespace
