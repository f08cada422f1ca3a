// The edit-buffer context attached to the simulated unit through the whole stack: the reload
// after a preset change on the unit, with a blob that decodes and one that does not, the reset
// written to the unit, and the block ids that come back.

#include "librarian/context/OrvexEditBufferContext.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <msgpack.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

// Runs the edit-buffer context against the simulated unit. A test connects, takes the context from
// the librarian, clears the recorded notes, causes a change, and then compares the notes, the
// results and the serialized edit buffer. The helpers here wait for notes that arrive later and
// take a byte snapshot of the preset under its lock.
class EditBufferContextTest : public LibrarianFixture {
protected:
    // Polls every 10 ms, up to 3000 times, so it gives up after 30 s. It reads names() and leaves
    // the notes recorded, so a test can still take() them afterwards.
    bool waitForNote(const char* name, std::size_t count = 1) {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> names = m_app.names();
            if (std::size_t(std::count(names.begin(), names.end(), name)) >= count) {
                return true;
            }
            KxSleep(10);
        }
        return false;
    }

    // Copies the serialized preset out with its explicit length, so zero bytes are kept and the
    // result can be compared after the lock is released.
    std::string editBufferBytes(OrvexEditBufferContext& context) {
        KxBuffer bytes;
        KxOrvexPreset& preset = context.lockEditBuffer();
        preset.saveToBuffer(bytes);
        context.unlockEditBuffer();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }
};

TEST_F(EditBufferContextTest, APresetChangeOnTheUnitReloadsTheEditBuffer) {
    struct Case {
        const char* name;
        bool decodes;
    };
    const Case cases[] = {{"a blob that decodes", true}, {"a blob that does not decode", false}};
    ASSERT_EQ(connectDevice(activate()), 0);
    const std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
    // Goes up by one per case, so the second case selects setlist 4 and its locator differs from
    // the one the first case left behind.
    std::uint32_t setlist = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            // Replaces the unit's answer to request 79 for this case. The reply keeps its two-key
            // map, but key 84 carries 18 bytes of plain text, the terminating zero included, where
            // the preset blob belongs.
            unit().frames().setScript(6, 79, [](const SimFrameLayer::Request&) {
                SimFrameLayer::Reply reply;
                reply.payload = SimFrameLayer::pack([](msgpack_packer* packer) {
                    const char garbage[] = "not a preset blob";
                    msgpack_pack_map(packer, 2);
                    msgpack_pack_uint32(packer, 84);
                    msgpack_pack_bin(packer, sizeof garbage);
                    msgpack_pack_bin_body(packer, garbage, sizeof garbage);
                    msgpack_pack_uint32(packer, 85);
                    msgpack_pack_nil(packer);
                });
                return reply;
            });
        }
        // A preset of another name, so a reload that decodes changes the edit buffer.
        ASSERT_TRUE(unit().services().renamePreset(setlist, 7, "Reloaded"));
        const std::string before = editBufferBytes(*context);
        // Older notes must go first, or the wait below could end on a DidChange from the connect
        // or the previous case.
        m_app.take();
        ASSERT_TRUE(unit().services().selectPreset(setlist, 7));
        ASSERT_TRUE(waitForNote("EditBuffer_PresetContentsDidChange"));
        const std::vector<AppNote> notes = m_app.take();
        const AppNote& did = notes.back();
        ASSERT_EQ(did.name, "EditBuffer_PresetContentsDidChange");
        EXPECT_EQ(did.payload.valueForKey("result").toInt32() == 0, c.decodes);
        EXPECT_EQ(context->lastResult() == 0, c.decodes);
        // Equality is expected exactly when decoding fails: a bad blob leaves the old contents
        // untouched.
        EXPECT_EQ(editBufferBytes(*context) == before, !c.decodes);
        KxString expected;
        expected.format("kxdevice://0x00210001:2162689/preset/%u/7", setlist);
        // The locator follows the selection in both cases, even when the contents could not be
        // loaded.
        EXPECT_EQ(context->locator(), expected);
        ++setlist;
    }
}

TEST_F(EditBufferContextTest, AResetIsWrittenToTheUnitAndItsBlockIdsComeBack) {
    ASSERT_EQ(connectDevice(activate()), 0);
    const std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
    const std::size_t before = requestCount();
    m_app.take();
    EXPECT_EQ(context->resetEditBuffer(), 0);
    std::vector<std::string> opcodes;
    for (const std::string& request : requestsSince(before)) {
        // The search starts at index 3, just past "op ", so it finds the space after the number
        // and "op 21 {...}" becomes "op 21".
        opcodes.push_back(request.substr(0, request.find(' ', 3)));
    }
    EXPECT_EQ(opcodes, (std::vector<std::string>{"op 21", "op 80"}));
    const std::vector<AppNote> notes = m_app.take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "EditBuffer_PresetContentsWillChange");
    EXPECT_EQ(notes[1].payload.valueForKey("result").toInt32(), 0);
    EXPECT_FALSE(notes[1].payload.valueForKey("onDevice").toBool());
    EXPECT_FALSE(context->isModified());
    const std::map<std::string, std::int32_t> ids = context->blockIds(1);
    for (const char* fixed : {"inputA", "inputB", "outputA", "outputB", "split", "join"}) {
        EXPECT_EQ(ids.count(fixed), 1u) << fixed;
    }
}

} // namespace
