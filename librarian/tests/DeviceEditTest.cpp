// Edits made on the simulated unit's front panel, through the whole stack to the edit-buffer
// context: blocks added, given a new model, removed, switched and re-routed; assignments,
// commands, footswitches, the cursor and snapshots. After each the edit buffer is the unit's
// (both exported to the unit's blob and read back), and every notice says onDevice true and comes
// from the thread that handles its kind: the context's queue thread for re-reads, blocks added
// and removed and parameter values, the Notify thread for the rest.

#include "edlib/presets/KxOrvexModelHelpers.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxBuffer.h"
#include "librarian/tests/EditBufferWriteRig.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimMsgValue.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kFirstBlockId = 12;

int unitBlockId(std::uint32_t dsp, std::uint32_t path, std::uint32_t position) {
    return kFirstBlockId + int(16 * dsp + 8 * path + position);
}

class DeviceEditTest : public EditBufferWriteFixture {
protected:
    void SetUp() override {
        EditBufferWriteFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        m_testThread = GetCurrentThreadId();
        std::weak_ptr<OrvexEditBufferContext> context = m_context;
        m_app.queueThread = [context] {
            const auto held = context.lock();
            return held && held->onQueueThread();
        };
        expectSameAsUnit();
    }

    void TearDown() override {
        EXPECT_EQ(unit().protocolErrors(), 0);
        m_app.queueThread = nullptr;
        EditBufferWriteFixture::TearDown();
    }

    std::string asUnitReadsIt(const KxOrvexPreset& preset) {
        KxOrvexPreset copy(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        copy = preset;
        KxBuffer bytes;
        copy.saveToBuffer(bytes);
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }

    // The edit buffer, written as the unit's blob and read back, is the unit's edit buffer.
    void expectSameAsUnit() {
        KxOrvexPresetContext device;
        device.device = kKxOrvexBlobDevice;
        device.deviceVersion = kKxOrvexBlobDeviceVersion;
        device.symbols = m_symbols.get();
        KxBuffer blob;
        ASSERT_GE(m_context->lockEditBuffer().exportDevicePreset(&device, blob), 0);
        m_context->unlockEditBuffer();
        KxOrvexPreset edit(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        ASSERT_GE(edit.importDevicePreset(&device, blob.data(), blob.length(), true), 0);
        const std::string mine = asUnitReadsIt(edit);
        const std::string units = asUnitReadsIt(unitPreset());
        EXPECT_TRUE(mine == units) << firstDifference(mine, units);
    }

    // The lines around the first one that differs, for a readable failure.
    static std::string firstDifference(const std::string& a, const std::string& b) {
        std::size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) {
            ++at;
        }
        const auto around = [at](const std::string& text) {
            std::size_t from = at;
            for (int lines = 0; from > 0 && lines < 8; --from) {
                lines += text[from - 1] == '\n' ? 1 : 0;
            }
            return text.substr(from, std::min<std::size_t>(600, text.size() - from));
        };
        return "edit buffer:\n" + around(a) + "\nunit:\n" + around(b);
    }

    // Waits (on the platform clock) until the note arrived, then long enough for any pacing and
    // re-read behind it; every note taken says onDevice true and came from the expected thread.
    std::vector<AppNote> settle(const char* last = nullptr) {
        for (int i = 0; last != nullptr && i < 3000 && !seen(last); ++i) {
            KxSleep(10);
        }
        KxSleep(1000);
        std::vector<AppNote> notes = m_app.take();
        for (const AppNote& note : notes) {
            EXPECT_NE(note.thread, m_testThread) << note.name;
            if (note.payload.type() == KxVariant::TypeDictionary && note.name != "Device_UIStateChanged") {
                EXPECT_TRUE(note.payload.valueForKey("onDevice").toBool()) << note.name;
            }
        }
        return notes;
    }

    bool seen(const char* name) {
        const std::vector<std::string> names = m_app.names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    static std::vector<std::string> namesOf(const std::vector<AppNote>& notes) {
        std::vector<std::string> names;
        for (const AppNote& note : notes) {
            names.push_back(note.name);
        }
        return names;
    }

    static const AppNote* find(const std::vector<AppNote>& notes, const char* name,
                               const char* param = nullptr) {
        for (const AppNote& note : notes) {
            if (note.name == name &&
                (param == nullptr || note.payload.valueForKey("paramID").stringValue() == KxString(param))) {
                return &note;
            }
        }
        return nullptr;
    }

    std::uint32_t model(const char* name) { return std::uint32_t(m_symbols->modelIndex(KxString(name))); }
    SimUnitServices& panel() { return unit().services(); }

    std::uint32_t m_testThread = 0;
};

TEST_F(DeviceEditTest, ABlockAddedIntoAnEmptySlotFillsTheFirstFreeGroup) {
    // DSP 1 has one block, at path 1 position 0: the new one on path 0 takes the next group.
    ASSERT_TRUE(panel().addBlock(1, 1, 3, std::uint32_t(KxOrvexDeviceBlockCode(7, "QS2_Tapeline", false)),
                                 model("QS2_Tapeline"), 0xFFFFFFFF));
    const std::vector<AppNote> notes = settle("EditBuffer_OrvexBlockAdded");
    const AppNote* added = find(notes, "EditBuffer_OrvexBlockAdded");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->onQueue);
    EXPECT_EQ(added->payload.valueForKey("dsp").toInt32(), 1);
    const KxString group = added->payload.valueForKey("blockID").stringValue();
    EXPECT_EQ(group, editGroupAt(1, 0, 3));
    EXPECT_EQ(group, KxString("block1"));
    EXPECT_EQ(editValue(1, group.c_str(), "@model").stringValue(), KxString("QS2_Tapeline"));
    EXPECT_EQ(editValue(1, group.c_str(), "@type").toUInt32(), 7u);
    EXPECT_EQ(editValue(1, group.c_str(), "@path").toUInt32(), 0u);
    EXPECT_EQ(editValue(1, group.c_str(), "@position").toUInt32(), 3u);
    EXPECT_FALSE(editValue(1, group.c_str(), "Time").isNull());
    EXPECT_EQ(m_context->blockIds(1).at(group.c_str()), unitBlockId(1, 0, 3));
    // The assignments were read again around it.
    EXPECT_NE(find(notes, "EditBuffer_OrvexAssignmentsDidChange"), nullptr);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, AModelChangeOfAnExistingBlockPostsItsModel) {
    struct Case {
        const char* what;
        const char* model;
        int type;
        bool stereo;
    };
    const KxString grindle = editGroupAt(0, 0, 0);
    const KxString hexamp = editGroupAt(0, 0, 3);
    const int grindleId = unitBlockId(0, 0, 0);
    // To another effect, then the amp to its stereo variant (which keeps its cab out: a plain amp).
    ASSERT_TRUE(panel().changeBlock(grindleId, std::uint32_t(KxOrvexDeviceBlockCode(0, "QS2_Tweedle", false)),
                                    model("QS2_Tweedle"), 0xFFFFFFFF));
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    EXPECT_EQ(find(notes, "EditBuffer_OrvexBlockAdded"), nullptr);
    const AppNote* changed = find(notes, "EditBuffer_ParamChanged", "@model");
    ASSERT_NE(changed, nullptr);
    EXPECT_TRUE(changed->onQueue);
    EXPECT_EQ(changed->payload.valueForKey("groupID").stringValue(), grindle);
    EXPECT_EQ(changed->payload.valueForKey("value").stringValue(), KxString("QS2_Tweedle"));
    EXPECT_EQ(editValue(0, grindle.c_str(), "@model").stringValue(), KxString("QS2_Tweedle"));
    expectSameAsUnit();

    ASSERT_TRUE(panel().changeBlock(unitBlockId(0, 0, 3),
                                    std::uint32_t(KxOrvexDeviceBlockCode(1, "QS2_HexampStereo", false)),
                                    model("QS2_HexampStereo"), 0xFFFFFFFF));
    notes = settle("EditBuffer_ParamChanged");
    changed = find(notes, "EditBuffer_ParamChanged", "@model");
    ASSERT_NE(changed, nullptr);
    // Stored without its channel suffix, the suffix in "@stereo".
    EXPECT_EQ(changed->payload.valueForKey("value").stringValue(), KxString("QS2_Hexamp"));
    EXPECT_TRUE(editValue(0, hexamp.c_str(), "@stereo").toBool());
    EXPECT_EQ(editValue(0, hexamp.c_str(), "@type").toUInt32(), 1u);
    // The cab went with the amp-with-cab block.
    EXPECT_TRUE(editValue(0, hexamp.c_str(), "@cab").isNull());
    EXPECT_TRUE(editValue(0, "cab0", "@model").isNull());
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, RemovingTheLastBlockOfPathBReadsTheFlowAgain) {
    // DSP 0's only path-B block is the delay at position 1; the phraser at path 0 goes first.
    ASSERT_TRUE(panel().removeBlock(unitBlockId(0, 0, 7)));
    std::vector<AppNote> notes = settle("EditBuffer_OrvexBlockRemoved");
    const AppNote* removed = find(notes, "EditBuffer_OrvexBlockRemoved");
    ASSERT_NE(removed, nullptr);
    EXPECT_TRUE(removed->onQueue);
    EXPECT_TRUE(editGroupAt(0, 0, 7).isEmpty());
    expectSameAsUnit();

    ASSERT_TRUE(panel().removeBlock(unitBlockId(0, 1, 1)));
    notes = settle("EditBuffer_OrvexSignalFlowDidChange");
    EXPECT_EQ(find(notes, "EditBuffer_OrvexBlockRemoved"), nullptr);
    const AppNote* did = find(notes, "EditBuffer_OrvexSignalFlowDidChange");
    ASSERT_NE(did, nullptr);
    EXPECT_TRUE(did->onQueue);
    EXPECT_EQ(did->payload.valueForKey("result").toInt32(), 0);
    EXPECT_NE(find(notes, "EditBuffer_OrvexSignalFlowWillChange"), nullptr);
    expectSameAsUnit();
}

TEST_F(DeviceEditTest, AnEnableChangePostsOnceAndNothingWhenItChangesNothing) {
    const KxString grindle = editGroupAt(0, 0, 0);
    const bool before = editValue(0, grindle.c_str(), "@enabled").toBool();
    ASSERT_TRUE(panel().switchBlock(unitBlockId(0, 0, 0), !before));
    std::vector<AppNote> notes = settle("EditBuffer_ParamChanged");
    ASSERT_EQ(namesOf(notes), std::vector<std::string>{"EditBuffer_ParamChanged"});
    EXPECT_FALSE(notes[0].onQueue);
    EXPECT_EQ(notes[0].payload.valueForKey("paramID").stringValue(), KxString("@enabled"));
    EXPECT_EQ(editValue(0, grindle.c_str(), "@enabled").toBool(), !before);
    expectSameAsUnit();

    ASSERT_TRUE(panel().switchBlock(unitBlockId(0, 0, 0), !before));
    EXPECT_TRUE(settle().empty());
    expectSameAsUnit();
}

} // namespace
