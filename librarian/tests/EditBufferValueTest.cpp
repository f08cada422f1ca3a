// The edit buffer's values through the librarian: the block list, the values made on the fly
// (block ids, DSP load from the unit, the label of a shared footswitch) and the counts.

#include "librarian/tests/EditBufferWriteRig.h"

#include "devlib/services/FootswitchInfo.h"
#include "edlib/presets/KxOrvexPreset.h"

#include <string>
#include <vector>

namespace {

class EditBufferValueTest : public EditBufferWriteFixture {
protected:
    // Writes straight into the context's edit buffer under its lock, without going through the
    // librarian, so a test decides exactly what getEditBufferValue will find there. Every lock
    // needs its matching unlock, also for a single write.
    void set(std::int32_t dsp, const char* group, const char* param, const KxVariant& value) {
        m_context->lockEditBuffer().setParamValue(dsp, group, param, value, true);
        m_context->unlockEditBuffer();
    }
};

TEST_F(EditBufferValueTest, TheBlockListNamesPopulatedGroupsInListOrder) {
    KxOrvexPreset& preset = m_context->lockEditBuffer();
    // Whatever the full preset holds in these groups of DSP 1 has to go, since the comparison
    // below is exact and one group left over would fail it.
    for (const char* name : {"outputB", "split", "join", "block0"}) {
        preset.removeGroup(1, name, false);
    }
    // Present without parameters: not listed.
    preset.removeGroup(1, "inputB", true);
    // block3 is filled while block0 to block2 of DSP 1 are empty, so the listing has to go on past
    // empty slots to reach it.
    preset.initGroupWithModel(1, "block3", "QS2_Grindle");
    m_context->unlockEditBuffer();
    KxArray<KxVariant> list;
    ASSERT_EQ(m_librarian->getBlockList(1, list), 0);
    std::vector<std::string> names;
    for (int i = 0; i < list.count(); ++i) {
        names.push_back(list.at(i).stringValue().c_str());
    }
    // Comparing whole vectors checks the order as well as the absence of the removed groups: the
    // input and output come before the blocks.
    EXPECT_EQ(names, (std::vector<std::string>{"inputA", "outputA", "block3"}));
}

TEST_F(EditBufferValueTest, ValuesMadeOnTheFly) {
    // After the read from the unit the blocks carry the unit's names, so the full preset's block1
    // has to be looked up by its place. The string must outlive the cases below, which keep its
    // c_str() pointer.
    const KxString amp = group(0, "block1");
    const std::uint32_t block1 = std::uint32_t(m_context->blockIds(0)[amp.c_str()]);
    // One float holds every expectation. Ids are integers, so the loop converts them to float
    // before it compares.
    struct Case {
        const char* name;
        std::int32_t dsp;
        const char* group;
        const char* param;
        float expected;
    };
    // The unit's load is 10 % plus 4.5 % a block: four blocks on DSP 0, one on DSP 1.
    const Case cases[] = {
        {"a block's id", 0, amp.c_str(), "@blockID", float(block1)},
        {"the id of a block the unit does not have", 0, "block9", "@blockID", float(0xFFFFFFFFu)},
        {"no id on a third DSP", 2, "block0", "@blockID", float(0xFFFFFFFFu)},
        {"load of DSP 0", -1, "global", "dspLoad0", 28.0f},
        {"load of DSP 1", -1, "global", "dspLoad1", 14.5f},
        {"a stored value", 0, amp.c_str(), "Drive", 7.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxVariant out;
        // An id that does not exist is still a successful read: the result is 0 and the value is
        // 0xFFFFFFFF. Only a parameter that cannot be found gives an error, as checked after the
        // loop.
        EXPECT_EQ(m_librarian->getEditBufferValue(c.dsp, c.group, c.param, out), 0);
        // Both sides go through the same conversion, so 0xFFFFFFFF, which a float rounds to
        // 4294967296, still compares equal.
        EXPECT_EQ(out.type() == KxVariant::TypeFloat ? out.toFloat() : float(out.toUInt32()), c.expected);
    }
    KxVariant out;
    EXPECT_EQ(m_librarian->getEditBufferValue(0, amp, "Nothing", out), -4);
    EXPECT_TRUE(out.isNull());
    // Starts at -1 so that the 1 expected below can only come from the call.
    std::int32_t count = -1;
    EXPECT_EQ(m_librarian->getEditBufferValueCount(-1, "footswitch", "dsp0", count), 0);
    EXPECT_EQ(count, 1);

    // The load comes from the unit, so without a connection there is nothing to ask. The read
    // still succeeds and gives a float 0. As out was null after the failed lookup above, the type
    // check proves that this call wrote it.
    ASSERT_EQ(m_librarian->disconnect(), 1);
    settleThreads();
    EXPECT_EQ(m_librarian->getEditBufferValue(-1, "global", "dspLoad0", out), 0);
    EXPECT_EQ(out.type(), KxVariant::TypeFloat);
    EXPECT_EQ(out.toFloat(), 0.0f);
}

TEST_F(EditBufferValueTest, ASharedFootswitchIsLabelledMultiple) {
    // Builds the parameter name of an assignment from the block's present group name. With
    // "Drive.@" as the rest and "controller" added by the caller, a block now called block4 on DSP
    // 0 gives "dsp0.block4.Drive.@controller".
    const auto path = [&](std::int32_t dsp, const char* block, const char* rest) {
        return "dsp" + std::to_string(dsp) + "." + group(dsp, block).c_str() + "." + rest;
    };
    // The two blocks lie on different DSPs, so their shared footswitch is only noticed if the
    // assignments of both DSPs are counted together.
    const std::string first = path(0, "block0", "@fs_");
    const std::string second = path(1, "block0", "@fs_");
    const std::string drive = path(0, "block1", "Drive.@");
    set(-1, "footswitch", (first + "index").c_str(), std::uint32_t(3));
    set(-1, "footswitch", (first + "label").c_str(), "Crunch");
    set(-1, "footswitch", (second + "index").c_str(), std::uint32_t(3));
    // Controller 1 lies below the footswitches (controller n + 5 is footswitch n).
    set(-1, "controller", (drive + "controller").c_str(), std::uint32_t(1));
    set(-1, "controller", (drive + "fs_label").c_str(), "Drive");
    set(-1, "footswitch", path(0, "block2", "@fs_label").c_str(), "Echo");
    struct Case {
        const char* name;
        const char* group;
        std::string param;
        std::int32_t result;
        const char* label;
    };
    // Two blocks have index 3, so both read "Multiple (2)", even the second, which was given no
    // label. Controller 1 would be footswitch -4, hence none, and its stored label comes back
    // unchanged.
    const Case cases[] = {
        {"first block on footswitch 3", "footswitch", first + "label", 0, "Multiple (2)"},
        {"second block, without a label of its own", "footswitch", second + "label", 0, "Multiple (2)"},
        {"a parameter on controller 1", "controller", drive + "fs_label", 0, "Drive"},
        {"a footswitch of its own", "footswitch", path(0, "block2", "@fs_label"), 0, "Echo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KxVariant out;
        EXPECT_EQ(m_librarian->getEditBufferValue(-1, c.group, c.param.c_str(), out), c.result);
        EXPECT_EQ(out.stringValue(), KxString(c.label));
    }
    // A parameter on footswitch 3 (controller 8) makes three.
    set(-1, "controller", (drive + "controller").c_str(), std::uint32_t(8));
    KxVariant out;
    // Controller 8 is footswitch 8 - 5 = 3, so the parameter joins the two blocks there. Its own
    // label now reads "Multiple (3)" although "Drive" is still what was stored.
    EXPECT_EQ(m_librarian->getEditBufferValue(-1, "controller", (drive + "fs_label").c_str(), out), 0);
    EXPECT_EQ(out.stringValue(), KxString("Multiple (3)"));
    // Footswitch 3 alone again: the stored label, or none (footswitch 2 has nothing else).
    set(-1, "footswitch", (second + "index").c_str(), std::uint32_t(2));
    set(-1, "controller", (drive + "controller").c_str(), std::uint32_t(1));
    // "Crunch" coming back shows that the shared label is made for the reader only and does not
    // replace the stored one.
    EXPECT_EQ(m_librarian->getEditBufferValue(-1, "footswitch", (first + "label").c_str(), out), 0);
    EXPECT_EQ(out.stringValue(), KxString("Crunch"));
    // The second block is now alone on footswitch 2, so its stored label counts again. It has
    // none, hence the error.
    EXPECT_EQ(m_librarian->getEditBufferValue(-1, "footswitch", (second + "label").c_str(), out), -4);
}

TEST_F(EditBufferValueTest, TheTagNameIsThePresetsName) {
    // Reads the unit's buffer again first, so that the name in the context and the one in the
    // unit's state belong to the same preset.
    ASSERT_EQ(m_context->sync(true), 0);
    KxVariant out;
    ASSERT_EQ(m_librarian->getEditBufferTag("name", out), 0);
    EXPECT_EQ(out.stringValue(), KxString(unit().services().state().editName.c_str()));
}

// Needs no librarian: the table is filled by hand and findEntry gives the index of the matching
// entry, or -1. Entries 1 and 4 differ only in the cab flag, so a search that ignored it would
// return 1 for both.
TEST(FootswitchInfoTest, FindEntryMatchesByType) {
    FootswitchInfo info;
    const FootswitchInfo::Entry entries[] = {
        {1, 20, false, 0, 0, KxString(), 0, true}, {2, 20, true, 1, 4, KxString(), 0, true},
        {3, 0, false, 0, 0, KxString(), 0, true},  {4, 0, false, 0, 16, KxString(), 0, true},
        {2, 20, true, 0, 4, KxString(), 0, true},
    };
    for (const FootswitchInfo::Entry& entry : entries) {
        info.entries[info.count++] = entry;
    }
    struct Case {
        const char* name;
        std::int32_t type;
        std::uint32_t blockId;
        bool byModel;
        std::uint32_t cabFlag;
        std::uint32_t paramIndex;
        int expected;
    };
    // Which arguments count depends on the type. Type 1 compares the block id and ignores the
    // rest, type 2 compares all of them, type 3 matches whatever is passed, and type 4 goes by the
    // parameter index, 16 here, whatever the model and cab flags say.
    const Case cases[] = {
        {"a block", 1, 20, true, 1, 9, 0},
        {"another block", 1, 21, false, 0, 0, -1},
        {"a cab parameter", 2, 20, true, 1, 4, 1},
        {"the model's parameter of the same index", 2, 20, true, 0, 4, 4},
        {"a parameter by another numbering", 2, 20, false, 1, 4, -1},
        {"any command", 3, 99, true, 1, 7, 2},
        {"a global parameter", 4, 0, true, 1, 16, 3},
        {"another global parameter", 4, 0, false, 0, 17, -1},
        {"no such type", 5, 20, false, 0, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(info.findEntry(c.type, c.blockId, c.byModel, c.cabFlag, c.paramIndex), c.expected);
    }
    // Entries past the count are not looked at.
    info.count = 2;
    // The entry of type 3 is still in the array at index 2, where the same type was found above,
    // but a count of 2 ends the search at index 1.
    EXPECT_EQ(info.findEntry(3, 0, false, 0, 0), -1);
}

} // namespace
