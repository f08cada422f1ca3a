// Copy and paste through the librarian against the simulated unit's clipboard: the three parts of
// what the context remembers stay apart, every paste is checked against what was copied before
// the unit is asked, and a paste into the flow or of all commands is read back with its pair of
// notices while a snapshot or single-command paste is not.

#include "librarian/tests/EditBufferWriteRig.h"

#include "edlib/presets/KxOrvexCommandTables.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <string>
#include <vector>

namespace {

constexpr std::int32_t kRefused = -4;

KxVariant word(std::uint32_t high, std::uint32_t low) {
    return KxVariant(high << 16 | low);
}

class ClipboardTest : public EditBufferWriteFixture {
protected:
    KxVariant onUnit(std::int32_t dsp, const char* group, const char* param) {
        KxVariant value;
        unitPreset().getParamValue(dsp, group, param, value);
        return value;
    }

    // The names of the will-change and did-change notices that reached the application, and
    // that each says the editor made the change (with the result on the did-change).
    std::vector<std::string> pairNotes() {
        settleThreads();
        std::vector<std::string> names;
        for (const AppNote& note : m_app.take()) {
            if (note.name.find("WillChange") == std::string::npos &&
                note.name.find("DidChange") == std::string::npos) {
                continue;
            }
            names.push_back(note.name);
            EXPECT_FALSE(note.payload.valueForKey("onDevice").toBool()) << note.name;
            if (note.name.find("DidChange") != std::string::npos) {
                EXPECT_EQ(note.payload.valueForKey("result").type(), KxVariant::TypeInt32) << note.name;
                EXPECT_EQ(note.payload.valueForKey("result").toInt32(), 0) << note.name;
            }
        }
        return names;
    }
};

TEST_F(ClipboardTest, WhatWasCopiedIsRememberedInThreeIndependentParts) {
    const KxString grindle = group(0, "block0");
    // Nothing copied: nothing fits.
    std::size_t requests = requestCount();
    EXPECT_EQ(m_librarian->canPaste(1, word(0, 4)), kRefused);
    EXPECT_EQ(m_librarian->paste(1, word(0, 4)), kRefused);
    EXPECT_EQ(m_librarian->paste(-1, "snapshot"), kRefused);
    EXPECT_EQ(m_librarian->paste(-1, "commands"), kRefused);
    EXPECT_EQ(m_librarian->paste(-1, "commandInst2"), kRefused);
    EXPECT_EQ(m_context->lastResult(), kRefused);
    EXPECT_EQ(m_librarian->canCopy(0, grindle), 0);
    EXPECT_EQ(m_librarian->canCopy(0, "block9"), kRefused);
    EXPECT_EQ(m_librarian->copy(0, "block9"), kRefused);
    EXPECT_EQ(m_librarian->copy(2, grindle), kRefused);
    EXPECT_EQ(requestCount(), requests);

    ASSERT_EQ(m_librarian->copy(0, grindle), 0);
    ASSERT_EQ(m_librarian->copy(-1, "snapshot"), 0);
    EXPECT_EQ(opsSince(requests), (std::vector<std::string>{"op 83", "op 90"}));
    // The snapshot copy left the block where it was, and the copy of the split the snapshot.
    EXPECT_EQ(m_librarian->canPaste(1, word(0, 4)), 0);
    ASSERT_EQ(m_librarian->copy(0, "split"), 0);
    EXPECT_EQ(m_librarian->canPaste(-1, "snapshot"), 0);
    EXPECT_EQ(m_librarian->canPaste(1, KxVariant()), 0);
    // A block paste on a third DSP or on no place of the flow.
    ASSERT_EQ(m_librarian->copy(0, grindle), 0);
    EXPECT_EQ(m_librarian->canPaste(2, word(0, 4)), kRefused);
    EXPECT_EQ(m_librarian->canPaste(1, word(2, 4)), kRefused);
    EXPECT_EQ(m_librarian->canPaste(-1, "commandInst2"), kRefused);
    // A failed copy keeps what was copied.
    EXPECT_EQ(m_librarian->copy(0, "block9"), kRefused);
    EXPECT_EQ(m_librarian->canPaste(1, word(0, 4)), 0);
    EXPECT_TRUE(pairNotes().empty());
}

TEST_F(ClipboardTest, ACommandPasteIsSentExactlyWhenTheCheckAllowsIt) {
    ASSERT_EQ(m_librarian->copy(-1, "commandFS1"), 0);
    // One command is not all of them.
    std::size_t requests = requestCount();
    EXPECT_EQ(m_librarian->canPaste(-1, "commands"), kRefused);
    EXPECT_EQ(m_librarian->paste(-1, "commands"), kRefused);
    EXPECT_EQ(requestCount(), requests);
    for (int slot = 0; slot < KxOrvexCommandSlotCount; ++slot) {
        const char* name = KxOrvexCommandSlotName(unsigned(slot));
        SCOPED_TRACE(name);
        const std::int32_t allowed = m_librarian->canPaste(-1, name);
        EXPECT_EQ(allowed == 0, KxOrvexIsValidCommandType(2, slot));
        // The unit's notice of the last paste may still be followed by its reads.
        settleThreads();
        requests = requestCount();
        EXPECT_EQ(m_librarian->paste(-1, name), allowed);
        EXPECT_EQ(opsSince(requests),
                  allowed == 0 ? std::vector<std::string>{"op 95"} : std::vector<std::string>{});
        if (allowed == 0) {
            EXPECT_EQ(onUnit(-1, name, "@command").toUInt32(), 2u);
            EXPECT_EQ(onUnit(-1, name, "@cc").toUInt32(), 11u);
        }
    }
    EXPECT_TRUE(pairNotes().empty());
    // All commands fit no single slot.
    ASSERT_EQ(m_librarian->copy(-1, "commands"), 0);
    EXPECT_EQ(m_librarian->canPaste(-1, "commands"), 0);
    for (int slot = 0; slot < KxOrvexCommandSlotCount; ++slot) {
        EXPECT_EQ(m_librarian->canPaste(-1, KxOrvexCommandSlotName(unsigned(slot))), kRefused) << slot;
    }
}

TEST_F(ClipboardTest, AnAllCommandsPasteIsReadBackWithTheAssignmentsPair) {
    ASSERT_EQ(m_librarian->copy(-1, "commands"), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "commandInst1", "@command", std::uint32_t(0)), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "commandFS1", "@value", std::uint32_t(99)), 0);
    ASSERT_EQ(onUnit(-1, "commandInst1", "@command").toUInt32(), 0u);
    settleThreads();
    m_app.take();
    const std::size_t requests = requestCount();
    ASSERT_EQ(m_librarian->paste(-1, "commands"), 0);
    const std::vector<std::string> ops = opsSince(requests);
    ASSERT_GT(ops.size(), 1u);
    EXPECT_EQ(ops[0], "op 93");
    EXPECT_EQ(onUnit(-1, "commandInst1", "@command").toUInt32(), 6u);
    EXPECT_EQ(editValue(-1, "commandInst1", "@command").toUInt32(), 6u);
    EXPECT_EQ(editValue(-1, "commandInst1", "@message").toUInt32(),
              onUnit(-1, "commandInst1", "@message").toUInt32());
    EXPECT_EQ(editValue(-1, "commandFS1", "@value").toUInt32(), 64u);
    EXPECT_EQ(onUnit(-1, "commandFS1", "@value").toUInt32(), 64u);
    EXPECT_EQ(pairNotes(), (std::vector<std::string>{"EditBuffer_OrvexAssignmentsWillChange",
                                                     "EditBuffer_OrvexAssignmentsDidChange"}));
}

TEST_F(ClipboardTest, APasteIntoTheFlowIsReadBackWithTheSignalFlowPair) {
    const KxString grindle = group(0, "block0");
    ASSERT_EQ(m_librarian->copy(0, grindle), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(0, grindle, "Gain", 8.5f), 0);
    settleThreads();
    m_app.take();
    std::size_t requests = requestCount();
    ASSERT_EQ(m_librarian->paste(1, word(0, 4)), 0);
    std::vector<std::string> ops = opsSince(requests);
    ASSERT_GT(ops.size(), 1u);
    EXPECT_EQ(ops[0], "op 84");
    const KxString pasted = editGroupAt(1, 0, 4);
    ASSERT_FALSE(pasted.isEmpty());
    EXPECT_EQ(editValue(1, pasted.c_str(), "@model").stringValue(), KxString("QS2_Grindle"));
    // The copy is of the block as it was.
    EXPECT_EQ(editValue(1, pasted.c_str(), "Gain").toFloat(), 5.0f);
    EXPECT_EQ(editValue(0, grindle.c_str(), "Gain").toFloat(), 8.5f);
    EXPECT_EQ(pairNotes(), (std::vector<std::string>{"EditBuffer_OrvexSignalFlowWillChange",
                                                     "EditBuffer_OrvexSignalFlowDidChange"}));

    // An input onto the other DSP's second input; there is no third.
    ASSERT_EQ(m_librarian->setEditBufferParam(0, "inputA", "@input", std::int32_t(4)), 0);
    ASSERT_EQ(m_librarian->copy(0, "inputA"), 0);
    requests = requestCount();
    EXPECT_EQ(m_librarian->canPaste(1, word(2, 0)), kRefused);
    EXPECT_EQ(requestCount(), requests);
    settleThreads();
    m_app.take();
    ASSERT_EQ(m_librarian->paste(1, word(1, 0)), 0);
    EXPECT_EQ(editValue(1, "inputB", "@input").toInt32(), 4);
    EXPECT_EQ(onUnit(1, "inputB", "@input").toInt32(), 4);
    EXPECT_EQ(pairNotes(), (std::vector<std::string>{"EditBuffer_OrvexSignalFlowWillChange",
                                                     "EditBuffer_OrvexSignalFlowDidChange"}));
}

TEST_F(ClipboardTest, SnapshotAndSingleCommandPastesAreNotReadBack) {
    // The current snapshot is "Chorus"; its copy goes onto the first one.
    ASSERT_EQ(m_librarian->copy(-1, "snapshot"), 0);
    ASSERT_EQ(m_librarian->setEditBufferParam(-1, "global", "@current_snapshot", std::uint32_t(0)), 0);
    settleThreads();
    m_app.take();
    std::size_t requests = requestCount();
    ASSERT_EQ(m_librarian->paste(-1, "snapshot"), 0);
    EXPECT_EQ(opsSince(requests), std::vector<std::string>{"op 91"});
    EXPECT_EQ(onUnit(-1, "snapshot0", "@name").stringValue(), KxString("Chorus"));

    ASSERT_EQ(m_librarian->copy(-1, "commandInst1"), 0);
    requests = requestCount();
    ASSERT_EQ(m_librarian->paste(-1, "commandInst4"), 0);
    EXPECT_EQ(opsSince(requests), std::vector<std::string>{"op 95"});
    EXPECT_EQ(onUnit(-1, "commandInst4", "@command").toUInt32(), 6u);
    EXPECT_TRUE(pairNotes().empty());
    // The unit's own notices of the pasted snapshot and command bring the edit buffer along.
    EXPECT_EQ(editValue(-1, "snapshot0", "@name").stringValue(), KxString("Chorus"));
    EXPECT_EQ(editValue(-1, "commandInst4", "@command").toUInt32(), 6u);
    EXPECT_EQ(editValue(-1, "commandInst4", "@message").toUInt32(),
              onUnit(-1, "commandInst4", "@message").toUInt32());
}

} // namespace
