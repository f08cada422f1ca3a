/*
 * Drives the Editor service against a simulated unit and checks both ends of each call: the
 * request as the unit decoded it, and the result and outputs the caller received. The table tests
 * script one reply per opcode and run their rows in order, while the later tests let the unit
 * answer from its own state. Notifications travel from the unit through the Notify service to
 * EditorDelegate, which records their codes and passes preset reports back to the editor, whose
 * selecting and saving wait for them. EditorBlobTest adds a symbol table and model definitions, so
 * that edit buffers can be exported, imported and compared as presets.
 */
#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"
#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "platform/win32/KxClock.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Call = std::function<std::int32_t(OrvexEditorService&)>;

// The librarian's Notify delegate as far as these tests need it: the preset reports go to the
// Editor service's hooks, every call is recorded by its code.
class EditorDelegate : public OrvexNotifySvcDelegate {
public:
    // Must be set before the Notify service delivers a preset report: the two preset hooks call
    // through m_editor without a null test.
    void setEditor(OrvexEditorService* editor) { m_editor = editor; }
    void onLibrarianReply(KxVariant& body) override { add(1, body); }
    void onPresetSelected(KxVariant& body) override {
        // The code is recorded before the signal is given. The signal may end a wait in
        // selectPreset, and by then the test can already count on finding the 4 in the list.
        // onPresetSaved keeps the same order for its 5.
        add(4, body);
        m_editor->signalPresetSelected(body.valueForKey(107u).toInt32(), body.valueForKey(108u).toInt32());
    }
    void onPresetSaved(KxVariant& body) override {
        add(5, body);
        m_editor->signalPresetSaved(body.valueForKey(107u).toInt32(), body.valueForKey(108u).toInt32());
    }
    void onDeviceSettingChanged(KxVariant& body) override { add(22, body); }
    // One hook serves several codes, so the code it was called with is recorded instead of a fixed
    // number; the tests use it with 1001.
    void onEditBufferChanged(std::uint32_t code, KxVariant& body) override { add(code, body); }
    void onFootswitchAssigned(KxVariant& body) override { add(31, body); }
    void onGlobalEqChanged(KxVariant& body) override { add(38, body); }
    void onCursorMoved(KxVariant& body) override { add(39, body); }
    void onSnapshotCopied(KxVariant& body) override { add(44, body); }

    // The codes since the last call, up to a marker (code 1 with 92: -7) the test sends.
    std::vector<std::uint32_t> codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Copied and cleared under one lock: a code that arrives meanwhile lands either in this
        // batch or in the next, and is neither lost nor reported twice. The marker flag is cleared
        // with it, so that the next marker can be told from this one.
        std::vector<std::uint32_t> codes = m_codes;
        m_codes.clear();
        m_marked = false;
        return codes;
    }
    bool marked() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_marked;
    }

private:
    void add(std::uint32_t code, KxVariant& body) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The marker itself is not recorded, so a test can expect an empty list after sending it.
        // A code 1 with another value under key 92 is recorded like any other code.
        if (code == 1 && body.valueForKey(92u).toInt32() == -7) {
            m_marked = true;
        } else {
            m_codes.push_back(code);
        }
    }

    OrvexEditorService* m_editor = nullptr;
    std::mutex m_mutex;
    std::vector<std::uint32_t> m_codes;
    bool m_marked = false;
};

// One request of a table test. run scripts the reply for the opcode, makes the call and then
// compares the request and the result, so a row fails on a wrong key or number width as well as on
// a wrong return value.
struct Row {
    const char* what;
    std::uint8_t opcode;
    Call call;
    // The request as the unit decoded it.
    std::string request;
    // The unit's reply.
    Msg reply;
    // The library code the caller sees, after mapResult, not the transport code in the reply: a
    // reply with {111: -7} would be -8201 here.
    std::int32_t result;
    // Checks the outputs, when the row has any.
    std::function<void()> check;
};

// The Editor and Notify services on the simulated unit's ports, both open, notify set.
class EditorTest : public ::testing::Test {
protected:
    EditorTest() = default;
    // For a fixture whose unit needs a symbol table. The rig is built with the fixture, so the
    // setting has to come in through the constructor; SetUp would be too late.
    explicit EditorTest(const ChannelTestRig::Blobs& blobs) : m_rig(blobs) {}

    void SetUp() override {
        // The delegate gets its editor before either service opens, since a notification may come
        // in as soon as the Notify service is open.
        m_delegate.setEditor(&m_editor);
        ASSERT_EQ(m_notify.open(), 0);
        ASSERT_EQ(m_editor.open(), 0);
        // Without this the operations that register ignores return -8207 and send nothing.
        m_editor.setNotify(&m_notify);
    }
    void TearDown() override {
        // close returns -1 for a service that is not open, so a test that closes the editor must
        // open it again before it ends.
        EXPECT_EQ(m_editor.close(), 0);
        EXPECT_EQ(m_notify.close(), 0);
        // Holds for each test in addition to its own checks: whatever was sent, the unit must not
        // have counted a single malformed exchange.
        EXPECT_EQ(m_rig.unit().protocolErrors(), 0);
    }

    void script(std::uint8_t opcode, const Msg& reply) {
        // The reply is built once and captured by value, because the script outlives the Msg it
        // was made from. It answers each request with this opcode on channel 6 until the opcode is
        // scripted again; several tests make two calls on one script.
        const SimFrameLayer::Reply answer = reply.reply();
        m_rig.frames().setScript(6, opcode, [answer](const SimFrameLayer::Request&) { return answer; });
    }
    // The script sends the notification (code, body) before its reply.
    void scriptWithEcho(std::uint8_t opcode, const Msg& reply, std::uint32_t code, const Msg& body) {
        const SimFrameLayer::Reply answer = reply.reply();
        // Packed before the lambda is made, so the script holds its own bytes and does not depend
        // on the caller's Msg.
        const std::vector<std::uint8_t> bytes = body.pack();
        m_rig.frames().setScript(6, opcode, [this, answer, code, bytes](const SimFrameLayer::Request&) {
            m_rig.frames().sendNotification(code, bytes);
            return answer;
        });
    }
    std::vector<SimFrameLayer::Request> requests() { return m_rig.frames().requests(); }

    void run(const Row& row) {
        SCOPED_TRACE(row.what);
        script(row.opcode, row.reply);
        // The count is taken before the call, so the check below fails both when nothing was sent
        // and when a call sent more than one request. It is also what guarantees that sent.back()
        // exists.
        const std::size_t before = requests().size();
        EXPECT_EQ(row.call(m_editor), row.result);
        const std::vector<SimFrameLayer::Request> sent = requests();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().opcode, row.opcode);
        EXPECT_EQ(sent.back().channel, 6);
        // The text names the width of larger numbers, as in u16 300 or i16 -300, and leaves small
        // ones bare. Comparing it therefore pins down the encoded type of a number as well as its
        // value.
        EXPECT_EQ(sent.back().body.text(), row.request);
        // Runs right after the row's own call. Rows of one table share their output variables, so
        // a later row would overwrite what is checked here.
        if (row.check) {
            row.check();
        }
    }
    void runAll(const std::vector<Row>& rows) {
        for (const Row& row : rows) {
            run(row);
        }
    }

    // The notifications that reached the delegate since the last call.
    std::vector<std::uint32_t> delivered() {
        // The marker takes the same way as the notifications before it, so once it has arrived
        // they have been delivered or dropped. Without it an empty list could simply mean that a
        // notification was still on its way. The marker is taken out by its value, so a test may
        // still count its own codes of kind 1.
        EXPECT_TRUE(m_rig.frames().sendNotification(1, SimFrameLayer::intMap({{92, -7}})));
        EXPECT_TRUE(waitUntil([&] { return m_delegate.marked(); }));
        return m_delegate.codes();
    }

    // The declaration order matters: the services take the rig's owner and ports and the
    // delegate's address, so both must be built before the services and destroyed after them.
    ServiceTestRig m_rig;
    EditorDelegate m_delegate;
    OrvexNotifyService m_notify{&m_rig.owner(), &m_rig.notifyPort(), 1, 0, 0, &m_delegate};
    OrvexEditorService m_editor{&m_rig.owner(), &m_rig.editorPort(), 1, 0x02800020, 0};
};

// A dictionary without key 111 leaves the transaction's result at 0, so this reply stands for
// plain success with no data.
const Msg kEmpty = Msg::map({});

// Covers the conversions of the preset and setting requests. A setting id is cut to 16 bits, 65536
// + 300 going out as 300. Setting 27 is the special case in both directions: a boolean on the
// wire, an unsigned number for the caller. Other settings keep the type they have.
TEST_F(EditorTest, PresetAndSettingRequests) {
    KxVariant setting;
    std::int32_t setlist = 0;
    std::int32_t preset = 0;
    const std::vector<std::uint8_t> blobBytes = {1, 2, 3};
    const std::vector<Row> rows = {
        {"getCurrentPresetLocation", 23,
         [&](OrvexEditorService& e) { return e.getCurrentPresetLocation(setlist, preset); }, "nil",
         Msg::map({{107, 3}, {108, 127}, {109, "Crunch"}}), 0,
         [&] {
             EXPECT_EQ(setlist, 3);
             EXPECT_EQ(preset, 127);
         }},
        {"getDeviceSetting cuts the id to 16 bits", 24,
         [&](OrvexEditorService& e) { return e.getDeviceSetting(65536 + 300, setting); }, "{118: u16 300}",
         Msg::map({{119, 1.5f}}), 0,
         [&] {
             // The float of the reply reaches the caller unconverted; the next row shows the one
             // id in this table for which that is not so.
             EXPECT_EQ(setting.type(), KxVariant::TypeFloat);
             EXPECT_FLOAT_EQ(setting.toFloat(), 1.5f);
         }},
        {"setting 27 is read as an unsigned number", 24,
         [&](OrvexEditorService& e) { return e.getDeviceSetting(27, setting); }, "{118: 27}",
         Msg::map({{119, true}}), 0,
         [&] {
             // The unit answered true, yet the caller gets an unsigned 1. The row after this one
             // takes such a number and must send a boolean again.
             EXPECT_EQ(setting.type(), KxVariant::TypeUInt32);
             EXPECT_EQ(setting.toUInt32(), 1u);
         }},
        {"setting 27 is written as a boolean", 25,
         [&](OrvexEditorService& e) { return e.setDeviceSetting(27, KxVariant(std::uint32_t(1))); },
         "{118: 27, 119: true}", kEmpty, 0, nullptr},
        {"other settings keep their type", 25,
         [&](OrvexEditorService& e) { return e.setDeviceSetting(4, KxVariant(std::int32_t(-300))); },
         "{118: 4, 119: i16 -300}", kEmpty, 0, nullptr},
        {"loadEditBuffer", 21,
         [&](OrvexEditorService& e) { return e.loadEditBuffer(KxBuffer(blobBytes.data(), 3)); },
         "{110: raw(3)}", kEmpty, 0, nullptr},
        {"loadEditBuffer sends an empty blob as nil", 21,
         [&](OrvexEditorService& e) { return e.loadEditBuffer(KxBuffer()); }, "{110: nil}", kEmpty, 0,
         nullptr},
    };
    runAll(rows);
}

// Selecting and saving succeed only when the unit's report names the awaited setlist and preset;
// the reply to the request alone is not enough. The report runs from the script through the Notify
// service and the delegate to the editor's signal hooks, which compare both numbers.
TEST_F(EditorTest, SelectAndSaveWaitForTheUnitsReport) {
    scriptWithEcho(20, kEmpty, 4, Msg::map({{107, 2}, {108, 7}}));
    EXPECT_EQ(m_editor.selectPreset(256 + 2, 7), -8212)
        << "258 goes out as 2, but the awaited location is the full argument";
    EXPECT_EQ(requests().back().body.text(), "{107: 2, 108: 7}");
    EXPECT_EQ(m_editor.selectPreset(2, 7), 0);
    // Both reports reached the delegate, the one of the timed-out selection included: waiting for
    // a report does not keep it from being delivered.
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{4, 4}));

    // Answered by (2, 6) only: a time-out after 2000 ms; the awaited location stays.
    scriptWithEcho(20, kEmpty, 4, Msg::map({{107, 2}, {108, 6}}));
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_editor.selectPreset(2, 7), -8212);
    // The clock counts in nanoseconds, so 2000 ms are 2000 * 1000 * 1000. Only a lower bound is
    // tested, as a busy machine may take longer.
    EXPECT_GE(KxClock::now() - start, 2000ull * 1000 * 1000);
    // Calls the hook directly, after the time-out. (2, 6) does not match the location still
    // awaited and changes nothing, the first (2, 7) matches and uses it up, and the second finds
    // nothing left to match.
    EXPECT_FALSE(m_editor.signalPresetSelected(2, 6));
    EXPECT_TRUE(m_editor.signalPresetSelected(2, 7));
    EXPECT_FALSE(m_editor.signalPresetSelected(2, 7)) << "a report counts once";

    scriptWithEcho(71, kEmpty, 5, Msg::map({{107, 1}, {108, 44}}));
    // 300 cut to 8 bits is 44, which is what the unit receives and reports. The awaited location
    // keeps the full 300, so the report (1, 44) does not match and the wait runs out; the next
    // call, with 44 itself, succeeds.
    EXPECT_EQ(m_editor.savePreset(1, 300, KxString("Lead")), -8212) << "the wait is for (1, 300)";
    EXPECT_EQ(requests().back().body.text(), "{107: 1, 108: 44, 109: \"Lead\"}");
    EXPECT_EQ(m_editor.savePreset(1, 44, KxString("Lead")), 0);
    // The successful save has already used up the report, so the same location no longer counts.
    EXPECT_FALSE(m_editor.signalPresetSaved(1, 44));

    // A refused request does not wait.
    m_rig.frames().setScript(6, 71, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    const std::uint64_t refusedAt = KxClock::now();
    // The refusal comes back as -1000 and is mapped to -8213. The time limit below is the length
    // of the wait, which shows that the call returned without starting it.
    EXPECT_EQ(m_editor.savePreset(1, 2, KxString("x")), -8213);
    EXPECT_LT(KxClock::now() - refusedAt, 2000ull * 1000 * 1000);
}

// With an id table the edit buffer is read by op 79, which brings blob and ids together; without
// one op 22 brings the blob alone. A status is fetched by a second request, op 23, and only after
// the blob was read. The cases below show which outputs are reset and which are left alone when
// one of the two fails.
TEST_F(EditorTest, EditBufferWithIdsAndStatus) {
    const std::vector<std::uint8_t> bytes = {9, 8, 7, 6};
    script(79, Msg::map({{84, Msg::bin(bytes)},
                         {85, Msg::map({{86, Msg::array({1, 2, 3, 4})},
                                        {87, Msg::array({5, 6})},
                                        {88, Msg::array({7, 8})},
                                        {89, Msg::array({9})},
                                        {90, Msg::array({10, 11})}})}}));
    script(23, Msg::map({{107, 4}, {108, 9}, {109, "Clean"}, {117, true}, {83, Msg::array({1250, 4375})}}));
    // Starts with two bytes in it: had the call only appended, the blob would hold six bytes
    // afterwards instead of four.
    KxBuffer blob(bytes.data(), 2);
    EditBufferStatus status;
    BlockIdTable ids;
    const std::size_t before = requests().size();
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), 0);
    // Two requests in a fixed order, the blob first and the status second. Both go out with a nil
    // request, not with an empty dictionary.
    ASSERT_EQ(requests().size(), before + 2);
    EXPECT_EQ(requests()[before].opcode, 79);
    EXPECT_TRUE(requests()[before].nilRequest);
    EXPECT_EQ(requests()[before + 1].opcode, 23);
    EXPECT_TRUE(requests()[before + 1].nilRequest);
    EXPECT_EQ(std::vector<std::uint8_t>(blob.data(), blob.data() + blob.length()), bytes)
        << "emptied, then appended";
    EXPECT_EQ(status.setlist, 4);
    EXPECT_EQ(status.preset, 9);
    EXPECT_STREQ(status.name.c_str(), "Clean");
    EXPECT_TRUE(status.modified);
    // The unit sends the loads in hundredths, so 1250 is read as 12.5 and 4375 as 43.75.
    EXPECT_FLOAT_EQ(status.dspLoad[0], 12.5f);
    EXPECT_FLOAT_EQ(status.dspLoad[1], 43.75f);
    // Each list fills its part of the table from the front, and places beyond the list's end read
    // -1. Key 87 brought two outputs, so outputs[1] is 6 and outputs[2] is -1.
    EXPECT_EQ(ids.inputs[3], 4);
    EXPECT_EQ(ids.outputs[1], 6);
    EXPECT_EQ(ids.outputs[2], -1);
    EXPECT_EQ(ids.joins[0], 9);
    EXPECT_EQ(ids.joins[1], -1);
    EXPECT_EQ(ids.blocks[1], 11);
    EXPECT_EQ(ids.blocks[2], -1);

    // Without key 84: -8214, the blob empty, the ids untouched, no status request.
    script(79, Msg::map({{85, Msg::map({{86, Msg::array({1})}})}}));
    // A value no reply in this test contains, so finding it again proves that the failed call did
    // not write to the table.
    ids.inputs[0] = 77;
    const std::size_t later = requests().size();
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), -8214);
    EXPECT_EQ(requests().size(), later + 1);
    EXPECT_EQ(blob.length(), 0u);
    EXPECT_EQ(ids.inputs[0], 77);
    // The call before left 4 and 9 here, so the zeros show that the status is reset even when the
    // blob cannot be read.
    EXPECT_EQ(status.setlist, 0);
    EXPECT_EQ(status.preset, 0);

    // Without ids: op 22, whose reply is the blob itself; a failing status request keeps 0, 0.
    script(22, Msg::bin(bytes));
    m_rig.frames().setScript(6, 23, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    status.setlist = -5;
    // The refused status request does not spoil the result: the blob was read, so the call returns
    // 0. The -5 set above has become 0, because the status is reset before the request.
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, nullptr), 0);
    EXPECT_EQ(blob.length(), 4u);
    EXPECT_EQ(status.setlist, 0);
    EXPECT_EQ(status.preset, 0);
    // Op 22 must answer with the blob itself. A dictionary is a reply of the wrong shape and gives
    // -8214, the same code as a missing key 84.
    script(22, Msg::map({{1, 2}}));
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, nullptr, nullptr), -8214);
}

// getDspLoad picks one entry out of the list under key 83 and divides it by 100. An index without
// an entry, a negative index and a value that is no list all give a load of 0 with result 0, so a
// caller cannot tell them from an idle DSP.
TEST_F(EditorTest, DspLoads) {
    struct Case {
        Msg loads;
        std::int32_t dsp;
        float load;
    };
    const Case cases[] = {
        {Msg::array({1250, 4375}), 1, 43.75f},
        {Msg::array({1250, 4375}), 0, 12.5f},
        {Msg::array({1250}), 1, 0.0f},
        {Msg::array({1250, 4375}), -1, 0.0f},
        {Msg(7), 0, 0.0f},
    };
    for (const Case& c : cases) {
        script(23, Msg::map({{83, c.loads}}));
        // Starts at -1, so the cases that expect 0 show that the output is written and not just
        // left alone.
        float load = -1;
        EXPECT_EQ(m_editor.getDspLoad(c.dsp, &load), 0);
        EXPECT_FLOAT_EQ(load, c.load);
    }
    // The output pointer may be null; the script of the last case still answers the request.
    EXPECT_EQ(m_editor.getDspLoad(0, nullptr), 0);
}

// Checks the requests that edit the signal flow and the record that comes back from some of them.
// A place is sent as {120: {56: DSP, 50: {57: segment, 118: index}}}, and a different key inside
// 120 stands for an input, output, split or join.
TEST_F(EditorTest, SignalFlowRequests) {
    BlockInfo info;
    std::int32_t newId = 0;
    BlockIdTable ids;
    // Its place, DSP 1, segment 2, index 3, differs on purpose from the one insertBlock asks for
    // below, which is 0, 1, 2. The check can then pass only if the record is filled from the reply
    // and not from the arguments.
    const Msg blockReply =
        Msg::map({{120, Msg::map({{56, 1}, {50, Msg::map({{57, 2}, {118, 3}})}})},
                  {63, Msg::map({{102, 12}, {59, true}, {50, Msg::map({{5, 7}, {26, 40}, {27, 3}})}})}});
    // Shared by the rows whose reply is blockReply. Key 50 in the record makes it kind 1, with
    // type, model and cab model under 5, 26 and 27. The model counts as enabled although this
    // reply has no key 58.
    const auto isBlock = [&] {
        EXPECT_EQ(info.kind, 1u);
        EXPECT_EQ(info.dsp, 1u);
        EXPECT_EQ(info.segment, 2u);
        EXPECT_EQ(info.index, 3u);
        EXPECT_EQ(info.blockId, 12u);
        EXPECT_TRUE(info.enabled);
        EXPECT_TRUE(info.modelEnabled);
        EXPECT_EQ(info.blockType, 7u);
        EXPECT_EQ(info.model, 40);
        EXPECT_EQ(info.cabModel, 3);
    };
    const std::vector<Row> rows = {
        {"insertBlock", 39, [&](OrvexEditorService& e) { return e.insertBlock(0, 1, 2, 7, 40, -1, info); },
         "{120: {56: 0, 50: {57: 1, 118: 2}}, 50: {5: 7, 26: 40, 27: u32 4294967295}}", blockReply, 0,
         isBlock},
        {"removeBlock", 28, [](OrvexEditorService& e) { return e.removeBlock(1, 2, 3); },
         "{120: {56: 1, 50: {57: 2, 118: 3}}}", kEmpty, 0, nullptr},
        {"moveBlock", 43, [&](OrvexEditorService& e) { return e.moveBlock(17, 3, newId); }, "{75: 17, 76: 3}",
         Msg::map({{102, 55}}), 0, [&] { EXPECT_EQ(newId, 55); }},
        {"moveBlock without a new id", 43, [&](OrvexEditorService& e) { return e.moveBlock(17, 3, newId); },
         "{75: 17, 76: 3}", kEmpty, 0, [&] { EXPECT_EQ(newId, -1); }},
        {"getBlock", 45, [&](OrvexEditorService& e) { return e.getBlock(12, info); }, "{102: 12}", blockReply,
         0, isBlock},
        {"setBlockModel", 40, [&](OrvexEditorService& e) { return e.setBlockModel(12, 7, 40, 3, info); },
         "{102: 12, 50: {5: 7, 26: 40, 27: 3}}", blockReply, 0, isBlock},
        {"setSplitModel", 40, [&](OrvexEditorService& e) { return e.setSplitModel(30, 2, 1, info); },
         "{102: 30, 53: {25: 1, 60: 2, 58: true}}",
         Msg::map({{63, Msg::map({{102, 30}, {53, Msg::map({{58, false}, {60, 2}})}})}}), 0,
         [&] {
             // A record with key 53 is a split, kind 2. Its key 58 is false although the request
             // sent true, so modelEnabled follows the reply; a split has no cab model, hence -1.
             EXPECT_EQ(info.kind, 2u);
             EXPECT_FALSE(info.modelEnabled);
             EXPECT_EQ(info.model, 2);
             EXPECT_EQ(info.cabModel, -1);
         }},
        {"setJoinModel; the record carries the join under key 54", 40,
         [&](OrvexEditorService& e) { return e.setJoinModel(31, 1, 0, info); },
         "{102: 31, 54: {25: 0, 60: 1, 58: true}}",
         Msg::map({{63, Msg::map({{102, 31}, {54, Msg::map({{58, true}, {60, 1}})}})}}), 0,
         [&] {
             // Key 54 marks a join, kind 3, and is read like a split: the model from key 60 and
             // the enabled flag from key 58.
             EXPECT_EQ(info.kind, 3u);
             EXPECT_TRUE(info.modelEnabled);
             EXPECT_EQ(info.model, 1);
             EXPECT_EQ(info.blockId, 31u);
         }},
        {"setBlockEnabled", 41, [](OrvexEditorService& e) { return e.setBlockEnabled(12, false); },
         "{102: 12, 59: false}", kEmpty, 0, nullptr},
        {"setInput", 42, [](OrvexEditorService& e) { return e.setInput(40, 2); }, "{102: 40, 51: 2}", kEmpty,
         0, nullptr},
        {"setOutput", 42, [](OrvexEditorService& e) { return e.setOutput(41, 1); }, "{102: 41, 52: 1}",
         kEmpty, 0, nullptr},
        {"moveSplit removes it with position 9", 46, [](OrvexEditorService& e) { return e.moveSplit(9); },
         "{76: 9}", kEmpty, 0, nullptr},
        {"moveJoin", 47, [](OrvexEditorService& e) { return e.moveJoin(25); }, "{76: 25}", kEmpty, 0,
         nullptr},
        {"getBlockIds: 20 block ids fill (0, 0-15) and (1, 0-3)", 80,
         [&](OrvexEditorService& e) { return e.getBlockIds(ids); }, "nil",
         Msg::map({{85, Msg::map({{90, Msg::array({100, 101, 102, 103, 104, 105, 106, 107, 108, 109,
                                                   110, 111, 112, 113, 114, 115, 116, 117, 118, 119})},
                                  {88, Msg(5)}})}}),
         0,
         [&] {
             for (int k = 0; k < 32; ++k) {
                 // The table holds 16 places per DSP in one row, so 20 ids fill all of DSP 0 and
                 // the first four places of DSP 1. Place 19 gets 119 and places 20 to 31 stay at
                 // -1.
                 EXPECT_EQ(ids.blocks[k], k < 20 ? 100 + k : -1) << k;
             }
             EXPECT_EQ(ids.splits[0], -1) << "a list that is no array";
             EXPECT_EQ(ids.inputs[0], -1);
         }},
        {"setCursor to a block", 78, [](OrvexEditorService& e) { return e.setCursor(12, 1, 1, 2, 3); },
         "{24: 12, 120: {4: 1, 21: {23: 1, 24: 2, 25: 3}}}", kEmpty, 0, nullptr},
        {"setCursor to the split", 78, [](OrvexEditorService& e) { return e.setCursor(-1, 2, 1, 5, 6); },
         "{24: u32 4294967295, 120: {4: 2, 21: {19: 1}}}", kEmpty, 0, nullptr},
        {"setCursor to the join", 78, [](OrvexEditorService& e) { return e.setCursor(31, 3, 0, 5, 6); },
         "{24: 31, 120: {4: 3, 21: {20: 0}}}", kEmpty, 0, nullptr},
        {"setCursor to an output", 78, [](OrvexEditorService& e) { return e.setCursor(41, 5, 1, 5, 1); },
         "{24: 41, 120: {4: 5, 21: {23: 1, 17: 1}}}", kEmpty, 0, nullptr},
        {"setCursor of another kind", 78, [](OrvexEditorService& e) { return e.setCursor(41, 7, 1, 5, 1); },
         "{24: 41, 120: {4: 7, 21: {}}}", kEmpty, 0, nullptr},
        {"copyBlock", 83, [](OrvexEditorService& e) { return e.copyBlock(12); }, "{24: 12}", kEmpty, 0,
         nullptr},
        {"pasteBlock", 84, [](OrvexEditorService& e) { return e.pasteBlock(1, 3, 0); },
         "{120: {56: 1, 50: {57: 3, 118: 0}}}", kEmpty, 0, nullptr},
        {"pasteInput", 84, [](OrvexEditorService& e) { return e.pasteInput(0, 2); }, "{120: {56: 0, 51: 2}}",
         kEmpty, 0, nullptr},
        {"pasteOutput", 84, [](OrvexEditorService& e) { return e.pasteOutput(1, 0); },
         "{120: {56: 1, 52: 0}}", kEmpty, 0, nullptr},
        {"pasteSplit", 84, [](OrvexEditorService& e) { return e.pasteSplit(1); }, "{120: {56: 1, 53: 1}}",
         kEmpty, 0, nullptr},
        {"pasteJoin", 84, [](OrvexEditorService& e) { return e.pasteJoin(0); }, "{120: {56: 0, 54: 0}}",
         kEmpty, 0, nullptr},
        {"setParameterValue keeps the value's type", 30,
         [](OrvexEditorService& e) { return e.setParameterValue(12, 1, true, 300, KxVariant(0.25f)); },
         "{24: 12, 29: true, 26: 1, 28: u16 300, 119: f32 0.25}", kEmpty, 0, nullptr},
    };
    // The order of the rows is part of the test. The second moveBlock row runs while newId still
    // holds the 55 of the first, so its -1 shows that the output is written even when the reply
    // brings no id.
    runAll(rows);
}

// Reads block records of the less common shapes: an input, an output, an empty model dictionary
// and a value of the wrong type. The kind follows from which key the record holds, 4 for key 51
// and 5 for key 52.
TEST_F(EditorTest, BlockRecords) {
    // No model, split or join dictionary, but an input model: kind 4. Parameter entries at or
    // beyond key 61's count are the block-level ones.
    const auto entry = [](int slot, int index, Msg value) {
        return Msg::map({{28, slot}, {29, index}, {2, value}});
    };
    // Key 61 says that the first two of the four entries are ordinary parameters. Entry 0 has slot
    // 0 and goes to params, entry 1 has slot 1 and goes to cabParams. Entries 2 and 3 are beyond
    // the count and go to extraParams and, with slot 2, to cabExtraParams. It is the position in
    // the list that decides: entry 1 has index 4 and is still an ordinary one.
    script(
        45,
        Msg::map(
            {{120, Msg::map({{56, 1}, {51, 2}})},
             {63, Msg::map({{102, 40},
                            {51, 3},
                            {55, Msg::map({{61, 2},
                                           {106, Msg::array({entry(0, 0, 0.5f), entry(1, 4, 7),
                                                             entry(0, 9, true), entry(2, 1, "x")})}})}})}}));
    BlockInfo info;
    EXPECT_EQ(m_editor.getBlock(40, info), 0);
    EXPECT_EQ(info.kind, 4u);
    // The input's model is the 3 under key 51 of the record, while the 2 under key 51 of the
    // address is its index. The address has no segment, which reads as 0.
    EXPECT_EQ(info.model, 3);
    EXPECT_EQ(info.dsp, 1u);
    EXPECT_EQ(info.segment, 0u);
    EXPECT_EQ(info.index, 2u);
    ASSERT_EQ(info.params.count(), 1);
    EXPECT_FLOAT_EQ(info.params.at(0).value.toFloat(), 0.5f);
    ASSERT_EQ(info.cabParams.count(), 1);
    EXPECT_EQ(info.cabParams.at(0).index, 4u);
    ASSERT_EQ(info.extraParams.count(), 1);
    EXPECT_EQ(info.extraParams.at(0).index, 9u);
    ASSERT_EQ(info.cabExtraParams.count(), 1);
    EXPECT_EQ(info.cabExtraParams.at(0).index, 1u);

    // An output, and a model dictionary without its keys: model 0, not -1.
    script(45, Msg::map({{120, Msg::map({{56, 0}, {52, 1}})}, {63, Msg::map({{52, 2}})}}));
    EXPECT_EQ(m_editor.getBlock(41, info), 0);
    EXPECT_EQ(info.kind, 5u);
    EXPECT_EQ(info.index, 1u);
    EXPECT_TRUE(info.params.count() == 0 && info.cabParams.count() == 0) << "reset before the read";
    script(45, Msg::map({{63, Msg::map({{50, kEmpty}})}}));
    EXPECT_EQ(m_editor.getBlock(42, info), 0);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.model, 0);
    EXPECT_EQ(info.cabModel, 0);
    script(45, Msg::map({{63, Msg::map({{51, "3"}})}}));
    EXPECT_EQ(m_editor.getBlock(43, info), 0);
    EXPECT_EQ(info.kind, 0u) << "an input model must be an integer";
    EXPECT_EQ(info.model, -1);

    // Block id -1: getBlock leaves the record alone, the model changes reset it; nothing is sent.
    const std::size_t before = requests().size();
    // A marker value: getBlock must leave it standing, while the two model changes after it must
    // replace it with -1.
    info.model = 77;
    EXPECT_EQ(m_editor.getBlock(-1, info), -4);
    EXPECT_EQ(info.model, 77);
    EXPECT_EQ(m_editor.setSplitModel(-1, 2, 1, info), -4);
    EXPECT_EQ(info.model, -1);
    EXPECT_EQ(info.cabModel, -1);
    info.model = 77;
    EXPECT_EQ(m_editor.setBlockModel(-1, 1, 2, 3, info), -4);
    EXPECT_EQ(info.model, -1);
    EXPECT_EQ(requests().size(), before);

    // A failed request reads nothing of its reply.
    script(39, Msg::map({{111, -7}, {63, Msg::map({{102, 12}, {52, 2}})}}));
    // The reply carries a full output record, but transact hands a reply over only when the result
    // is not negative. The record has been reset before the request, so kind and block id read 0,
    // not 5 and 12.
    EXPECT_EQ(m_editor.insertBlock(0, 0, 0, 1, 2, 3, info), -8201);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.blockId, 0u);
}

// Sends each code to the caller through the whole path: the scripted reply carries it under key
// 111, the token pool takes it from there as the transaction's result, and the service maps it.
// The same pairs are then put to mapResult directly, so a failure tells the table apart from the
// path.
TEST_F(EditorTest, EveryTransportCodeMapsToItsLibraryCode) {
    // The last three pairs have no row in the table and fall back to -8200. -8212 is among them
    // because a library code that comes in as a transport code must not pass through unchanged.
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {0, 0},         {1, 1},       {-2, -3},       {-3, -4},       {-30, -4},
        {-6, -8216},    {-32, -8216}, {-7, -8201},    {-9, -2},       {-13, -2},
        {-31, -2},      {-19, -8611}, {-28, -8212},   {-43, -8209},   {-44, -8209},
        {-45, -8209},   {-47, -8206}, {-1000, -8213}, {-2000, -8600}, {-2001, -8601},
        {-2002, -8214}, {-41, -8207}, {2, -8200},     {-5, -8200},    {-8212, -8200},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        script(83, Msg::map({{111, row.first}}));
        EXPECT_EQ(m_editor.copyBlock(12), row.second);
        EXPECT_EQ(mapResult(row.first), row.second);
    }
    // The codes of the transport itself: a refusal, a silent unit.
    m_rig.frames().setScript(6, 83, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    EXPECT_EQ(m_editor.copyBlock(12), -8213);
    // The unit stays silent, so this call lasts the token pool's full 5000 ms before it returns.
    m_rig.frames().setScript(6, 83, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::None;
        return reply;
    });
    EXPECT_EQ(m_editor.copyBlock(12), -8212);
}

// The unit reports changes made by the editor too. These echoes must not reach the delegate, but
// the unit's own changes must, and the operations differ in how they tell the two apart: one
// notice dropped, everything dropped for a time, or a wait for one certain notice.
TEST_F(EditorTest, EchoesOfTheEditorsOwnChanges) {
    // The cursor's echo is dropped once; the unit's next cursor notice reaches the delegate.
    scriptWithEcho(78, kEmpty, 39, Msg::map({{24, 12}}));
    EXPECT_EQ(m_editor.setCursor(12, 1, 0, 0, 0), 0);
    EXPECT_TRUE(delivered().empty());
    // Block 13 instead of 12 is a move the editor did not ask for. The ignore was used up by the
    // echo, so this notice passes.
    EXPECT_TRUE(m_rig.frames().sendNotification(39, Msg::map({{24, 13}}).pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{39}));

    // Parameter echoes are dropped for the whole window, then pass again.
    scriptWithEcho(30, kEmpty, 1001, kEmpty);
    EXPECT_EQ(m_editor.setParameterValue(12, 0, true, 3, KxVariant(0.5f)), 0);
    // A second notice inside the window, sent without any request. It is dropped as well, which
    // sets the parameter's ignore apart from the cursor's.
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_TRUE(delivered().empty());
    // Just over the second for which parameter notices are dropped.
    KxSleep(1001);
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{1001}));

    // A removal waits for its notice (23 {23: 3}), which the delegate never sees.
    scriptWithEcho(28, kEmpty, 23, Msg::map({{23, 3}}));
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_editor.removeBlock(0, 0, 1), 0);
    // A second is the limit of the wait, so a shorter time means that the notice was recognised
    // although it was withheld from the delegate.
    EXPECT_LT(KxClock::now() - start, 1000ull * 1000 * 1000) << "the notice ended the wait";
    EXPECT_TRUE(delivered().empty());

    // A load ends every ignore at once, its own suppression and the entries before it: the unit's
    // next change is reported.
    script(25, kEmpty);
    EXPECT_EQ(m_editor.setDeviceSetting(3, KxVariant(1)), 0);
    scriptWithEcho(21, kEmpty, 23, Msg::map({{23, 0}}));
    EXPECT_EQ(m_editor.loadEditBuffer(KxBuffer()), 0);
    // Asks for each code by itself, since an ignore left behind would otherwise show only when
    // that very notice is next lost.
    for (const std::uint32_t code : {22u, 23u, 1000u, 1001u, 1003u, 1005u, 31u, 39u}) {
        EXPECT_FALSE(m_notify.shouldIgnore(code)) << code;
    }
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{1001}));
}

// An operation that registers ignores needs the Notify service and refuses with -8207 when it has
// none; one without ignores works all the same. Once the editor is closed each request is refused.
// In both cases nothing may be sent, yet the outputs are reset as if the request had been made.
TEST_F(EditorTest, WithoutNotifyOrConnectionNothingIsSent) {
    const std::size_t before = requests().size();
    m_editor.setNotify(nullptr);
    BlockInfo info;
    // Not the reset value, so that the -1 below shows insertBlock clearing the record before it
    // refuses.
    info.model = 5;
    EXPECT_EQ(m_editor.setParameterValue(1, 0, true, 0, KxVariant(1.0f)), -8207);
    EXPECT_EQ(m_editor.loadEditBuffer(KxBuffer()), -8207);
    EXPECT_EQ(m_editor.insertBlock(0, 0, 0, 1, 1, 1, info), -8207);
    EXPECT_EQ(info.model, -1);
    EXPECT_EQ(m_editor.pasteSnapshot(), -8207);
    EXPECT_EQ(m_editor.assignFootswitch(0, 1), -8207);
    EXPECT_EQ(requests().size(), before);
    script(83, kEmpty);
    EXPECT_EQ(m_editor.copyBlock(1), 0) << "an operation without ignores needs no notify";
    m_editor.setNotify(&m_notify);

    ASSERT_EQ(m_editor.close(), 0);
    // Counted again because copyBlock did send a request; from here on the number must not change.
    const std::size_t closed = requests().size();
    // The outputs start with values that differ from their reset values, so a call that returned
    // early without touching them would be noticed. The reset values themselves differ: -1 for the
    // location and the ids, 0 for the load and the status.
    std::int32_t setlist = 5;
    std::int32_t preset = 5;
    float load = 3;
    EXPECT_EQ(m_editor.getCurrentPresetLocation(setlist, preset), -8207);
    EXPECT_EQ(setlist, -1);
    EXPECT_EQ(preset, -1);
    EXPECT_EQ(m_editor.getDspLoad(1, &load), -8207);
    EXPECT_EQ(load, 0.0f);
    EXPECT_EQ(m_editor.selectPreset(1, 1), -8207);
    BlockIdTable ids;
    ids.blocks[0] = 4;
    EXPECT_EQ(m_editor.getBlockIds(ids), -8207);
    EXPECT_EQ(ids.blocks[0], -1);
    KxBuffer blob;
    EditBufferStatus status;
    status.setlist = 3;
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), -8207);
    EXPECT_EQ(status.setlist, 0);
    EXPECT_EQ(requests().size(), closed);
    // TearDown expects close to succeed, so the editor must be open again by then.
    EXPECT_EQ(m_editor.open(), 0);
}

// The width of an index depends on the operation, and the rows fix it for each. assignController
// sends parameter 300 of a block as 44 but a global target as 300, getControllerAssignment keeps
// 16 bits for both, and setControllerCc cuts both to 8. A shared helper with one width would break
// some of them.
TEST_F(EditorTest, ControllerRequests) {
    ControllerAssignInfo info;
    const std::vector<Row> rows = {
        {"assignController to a block parameter", 37,
         [](OrvexEditorService& e) { return e.assignController(false, 12, 1, true, 300, 258, 70); },
         "{24: 12, 29: true, 26: 1, 28: 44, 74: 2, 71: 70}", kEmpty, 0, nullptr},
        {"assignController to a global target", 37,
         [](OrvexEditorService& e) { return e.assignController(true, 5, 1, true, 300, 2, 64); },
         "{24: 5, 94: u16 300, 74: 2, 71: 64}", kEmpty, 0, nullptr},
        {"getControllerAssignment sends 16 bits", 36,
         [&](OrvexEditorService& e) { return e.getControllerAssignment(false, 12, 258, true, 300, info); },
         "{24: 12, 29: true, 26: u16 258, 28: u16 300}", Msg::map({{0, 3}, {1, 300}, {2, 0.25f}, {3, 0.75f}}),
         0,
         [&] {
             EXPECT_EQ(info.controller, 3u);
             // Numbers in a reply are converted, not cut: 300 does not fit and becomes 0. An
             // argument of 300 would have gone out as 44.
             EXPECT_EQ(info.cc, 0) << "300 is out of range for 8 bits";
             EXPECT_FLOAT_EQ(info.min.toFloat(), 0.25f);
             EXPECT_FLOAT_EQ(info.max.toFloat(), 0.75f);
         }},
        {"getControllerAssignment of a global target", 36,
         [&](OrvexEditorService& e) { return e.getControllerAssignment(true, 5, 0, false, 7, info); },
         "{24: 5, 94: 7}", Msg::map({{0, 1}, {1, 64}}), 0,
         [&] {
             // The previous row left 0.25 and 0.75 in the limits. This reply has no keys 2 and 3,
             // and the old values must not survive.
             EXPECT_EQ(info.cc, 64);
             EXPECT_TRUE(info.min.isNull()) << "a missing key is a null value";
         }},
        {"setControllerCc cuts a global target to 8 bits", 64,
         [](OrvexEditorService& e) { return e.setControllerCc(true, 5, 0, false, 300, 7); },
         "{24: 5, 94: 44, 71: 7}", kEmpty, 0, nullptr},
        {"setControllerCc of a block parameter", 64,
         [](OrvexEditorService& e) { return e.setControllerCc(false, 5, 1, false, 300, 263); },
         "{24: 5, 29: false, 26: 1, 28: 44, 71: 7}", kEmpty, 0, nullptr},
        {"setControllerMin keeps 16 bits of a global target", 65,
         [](OrvexEditorService& e) { return e.setControllerMin(true, 5, 0, false, 300, KxVariant(0.5f)); },
         "{24: 5, 94: u16 300, 119: f32 0.5}", kEmpty, 0, nullptr},
        {"setControllerMax", 66,
         [](OrvexEditorService& e) {
             return e.setControllerMax(false, 12, 258, true, 3, KxVariant(std::int32_t(9)));
         },
         "{24: 12, 29: true, 26: 2, 28: 3, 119: 9}", kEmpty, 0, nullptr},
    };
    runAll(rows);

    // Automation slots have no request: -8209 at once, also when not connected.
    const std::size_t before = requests().size();
    // The count was taken just before, and the check at the end shows that none of these calls
    // sent anything.
    EXPECT_EQ(m_editor.assignAutomation(12, 0, true, 3, 1, KxVariant(0.0f), KxVariant(1.0f)), -8209);
    EXPECT_EQ(m_editor.removeAutomation(1), -8209);
    ASSERT_EQ(m_editor.close(), 0);
    EXPECT_EQ(m_editor.assignAutomation(12, 0, true, 3, 1, KxVariant(0.0f), KxVariant(1.0f)), -8209);
    EXPECT_EQ(m_editor.removeAutomation(1), -8209);
    // Marker values, replaced although the request is refused. The reset limits are 0 and 1,
    // unlike the null values that a reply without limits gives.
    info.controller = 9;
    info.cc = 9;
    EXPECT_EQ(m_editor.getControllerAssignment(false, 1, 0, true, 0, info), -8207);
    EXPECT_EQ(info.controller, 0u);
    EXPECT_EQ(info.cc, 0);
    EXPECT_FLOAT_EQ(info.min.toFloat(), 0.0f);
    EXPECT_FLOAT_EQ(info.max.toFloat(), 1.0f);
    EXPECT_EQ(requests().size(), before);
    // Opened again for the close in TearDown.
    EXPECT_EQ(m_editor.open(), 0);
}

// getFootswitchInfo sends its index plus one, so 255 goes out as 256 and needs 16 bits. The other
// footswitch requests send the index as it is, cut to 8 bits: 258 becomes 2 and 260 becomes 4.
// This difference is easily lost when the requests are changed together.
TEST_F(EditorTest, FootswitchRequests) {
    FootswitchInfo info;
    // An entry as the unit lists it: the type under 68 and, under 69, details whose keys depend on
    // that type. The enabled flag and the colour are the same for all entries made here.
    const auto entry = [](int type, Msg details) {
        return Msg::map({{68, type}, {69, details}, {59, true}, {66, 0x00FF00}});
    };
    std::vector<Msg> ten;
    // Two entries more than are kept, with block ids 100 to 109, so that the id in the last place
    // tells which ones were taken.
    for (int i = 0; i < 10; ++i) {
        ten.push_back(entry(1, Msg::map({{24, 100 + i}})));
    }
    const std::vector<Row> rows = {
        {"getFootswitchInfo counts from 1", 33,
         [&](OrvexEditorService& e) { return e.getFootswitchInfo(0, info); }, "{102: 1}",
         Msg::map({{102, 0},
                   {65, true},
                   {66, 0},
                   {67, Msg::array({entry(1, Msg::map({{24, 12}, {109, "Drive"}})),
                                    entry(2, Msg::map({{24, 13}, {29, true}, {26, 1}, {28, 5}})),
                                    entry(3, Msg::map({{24, 14}, {28, 6}, {109, "Tap"}})),
                                    entry(4, Msg::map({{24, 12}, {94, 300}}))})}}),
         0,
         [&] {
             EXPECT_EQ(info.index, 0);
             EXPECT_TRUE(info.momentary);
             // The reply has no key 109 but does have key 66. Presence decides, not the value:
             // colour 0 counts as a colour that was set.
             EXPECT_FALSE(info.hasLabel);
             EXPECT_STREQ(info.label.c_str(), "");
             EXPECT_TRUE(info.hasColour);
             EXPECT_EQ(info.colour, 0u);
             ASSERT_EQ(info.count, 4u);
             EXPECT_EQ(info.entries[0].type, 1);
             EXPECT_EQ(info.entries[0].blockId, 12u);
             EXPECT_STREQ(info.entries[0].customLabel.c_str(), "Drive");
             EXPECT_TRUE(info.entries[0].enabled);
             // Type 2 is a parameter of a block: key 29 gives byModel, 26 the cab flag and 28 the
             // parameter's index.
             EXPECT_EQ(info.entries[0].customColour, 0x00FF00u);
             EXPECT_EQ(info.entries[1].blockId, 13u);
             EXPECT_TRUE(info.entries[1].byModel);
             EXPECT_EQ(info.entries[1].cabFlag, 1u);
             EXPECT_EQ(info.entries[1].paramIndex, 5u);
             EXPECT_EQ(info.entries[2].type, 3);
             // The details do carry block 14 and parameter 6, but for type 3 they are not read.
             EXPECT_EQ(info.entries[2].blockId, 0u) << "a command fills only its type, flags and label";
             EXPECT_EQ(info.entries[2].paramIndex, 0u);
             EXPECT_STREQ(info.entries[2].customLabel.c_str(), "Tap");
             EXPECT_EQ(info.entries[3].blockId, 12u);
             // Type 4 takes its parameter index from key 94, where 300 fits, and not from key 28.
             EXPECT_EQ(info.entries[3].paramIndex, 300u);
             EXPECT_FALSE(info.entries[3].byModel);
         }},
        {"ten entries give count 8", 33,
         [&](OrvexEditorService& e) { return e.getFootswitchInfo(255, info); }, "{102: u16 256}",
         Msg::map({{102, 255}, {109, "Lead"}, {67, Msg::array(ten)}}), 0,
         [&] {
             EXPECT_EQ(info.index, 255);
             EXPECT_TRUE(info.hasLabel);
             EXPECT_STREQ(info.label.c_str(), "Lead");
             EXPECT_FALSE(info.hasColour);
             // The first eight of the ten entries are kept, so the last one is block 107.
             EXPECT_EQ(info.count, 8u);
             EXPECT_EQ(info.entries[7].blockId, 107u);
             // The row before left type 4 in this place.
             EXPECT_EQ(info.entries[3].type, 1) << "reset, then filled";
         }},
        {"assignFootswitch", 56, [](OrvexEditorService& e) { return e.assignFootswitch(2, 12); },
         "{102: 2, 24: 12}", kEmpty, 0, nullptr},
        {"unassignFootswitch", 57, [](OrvexEditorService& e) { return e.unassignFootswitch(258, 12); },
         "{102: 2, 24: 12}", kEmpty, 0, nullptr},
        {"setFootswitchMomentary sends the index itself", 58,
         [](OrvexEditorService& e) { return e.setFootswitchMomentary(0, true); }, "{102: 0, 65: true}",
         kEmpty, 0, nullptr},
        {"setFootswitchLabel", 59,
         [](OrvexEditorService& e) { return e.setFootswitchLabel(3, KxString("Solo")); },
         "{102: 3, 109: \"Solo\"}", kEmpty, 0, nullptr},
        {"clearFootswitchLabel", 60, [](OrvexEditorService& e) { return e.clearFootswitchLabel(3); },
         "{102: 3}", kEmpty, 0, nullptr},
        {"setFootswitchColor", 61, [](OrvexEditorService& e) { return e.setFootswitchColor(4, 0x123456); },
         "{102: 4, 66: u32 1193046}", kEmpty, 0, nullptr},
        {"clearFootswitchColor", 62, [](OrvexEditorService& e) { return e.clearFootswitchColor(260); },
         "{102: 4}", kEmpty, 0, nullptr},
    };
    runAll(rows);
}

// Covers the command slots. Arguments are cut to 8 bits, slot 300 going out as 44 and type 258 as
// 2, while a number out of range in a reply reads as 0.
TEST_F(EditorTest, CommandRequests) {
    CommandInfo info;
    std::vector<Msg> many;
    // The values run from 1 to 300, so each one kept can be checked by its place.
    for (int i = 0; i < 300; ++i) {
        many.push_back(Msg(i + 1));
    }
    const std::vector<Row> rows = {
        {"getCommand", 48, [&](OrvexEditorService& e) { return e.getCommand(300, info); }, "{24: 44}",
         Msg::map({{77, 3}, {78, Msg::array({1, 2, 3, 4, 5, 6, 300})}}), 0,
         [&] {
             EXPECT_EQ(info.type, 3u);
             EXPECT_EQ(info.count, 7);
             EXPECT_EQ(info.values[4], 5);
         }},
        {"300 values count 44", 48, [&](OrvexEditorService& e) { return e.getCommand(1, info); }, "{24: 1}",
         Msg::map({{77, 256}, {78, Msg::array(many)}}), 0,
         [&] {
             EXPECT_EQ(info.type, 0u) << "256 is out of range for 8 bits";
             // The number of values is itself cut to 8 bits: 300 - 256 = 44. The values at the
             // front are still the first ones of the list.
             EXPECT_EQ(info.count, 44);
             EXPECT_EQ(info.values[0], 1);
             EXPECT_EQ(info.values[4], 5);
         }},
        {"setCommandType", 67, [](OrvexEditorService& e) { return e.setCommandType(1, 258); },
         "{24: 1, 77: 2}", kEmpty, 0, nullptr},
        {"setCommandParameter", 68, [](OrvexEditorService& e) { return e.setCommandParameter(1, 2, 3, 300); },
         "{24: 1, 77: 2, 28: 3, 81: 44}", kEmpty, 0, nullptr},
        {"copyCommand", 94, [](OrvexEditorService& e) { return e.copyCommand(5); }, "{24: 5}", kEmpty, 0,
         nullptr},
        {"pasteCommand", 95, [](OrvexEditorService& e) { return e.pasteCommand(6); }, "{24: 6}", kEmpty, 0,
         nullptr},
        {"copyAllCommands", 92, [](OrvexEditorService& e) { return e.copyAllCommands(); }, "{}", kEmpty, 0,
         nullptr},
        {"pasteAllCommands", 93, [](OrvexEditorService& e) { return e.pasteAllCommands(); }, "{}", kEmpty, 0,
         nullptr},
    };
    runAll(rows);
    // Neither the count of 44 from the last row nor this 9 may survive a failed request; the type
    // under key 77 of the failed reply is not read either.
    info.count = 9;
    script(48, Msg::map({{111, -3}, {77, 3}}));
    EXPECT_EQ(m_editor.getCommand(1, info), -4);
    EXPECT_EQ(info.count, 0);
    EXPECT_EQ(info.type, 0u);
}

// The equaliser's key 63 means enabled, so the two bypass calls turn it round, once in reading and
// once in sending. The two calls that return bands differ as well: getGlobalEq starts with an
// empty list, resetGlobalEq adds to what the caller has.
TEST_F(EditorTest, GlobalEqAndSnapshotRequests) {
    bool enabled = false;
    bool bypass = false;
    KxArray<KxVariant> bands;
    KxVariant value;
    std::vector<Msg> thirteen;
    // Thirteen bands in steps of a half, so the last one is 6.0.
    for (int i = 0; i < 13; ++i) {
        thirteen.push_back(Msg(float(i) / 2));
    }
    const std::vector<Row> rows = {
        {"getGlobalEq", 76, [&](OrvexEditorService& e) { return e.getGlobalEq(enabled, bands); }, "{}",
         Msg::map({{63, true}, {55, Msg::array({0.5f, 1.5f})}}), 0,
         [&] {
             EXPECT_TRUE(enabled);
             ASSERT_EQ(bands.count(), 2);
             EXPECT_FLOAT_EQ(bands.at(1).toFloat(), 1.5f);
         }},
        {"resetGlobalEq appends", 77,
         [&](OrvexEditorService& e) {
             // The list holds two bands from the row before, and this makes three. With the
             // thirteen of the reply it must end at 16, which an emptied list would not reach.
             bands.append(KxVariant(9));
             return e.resetGlobalEq(enabled, bands);
         },
         "{}", Msg::map({{63, false}, {55, Msg::array(thirteen)}}), 0,
         [&] {
             EXPECT_FALSE(enabled);
             EXPECT_EQ(bands.count(), 16);
             EXPECT_FLOAT_EQ(bands.at(15).toFloat(), 6.0f);
         }},
        {"getGlobalEqBypass is not key 63", 76,
         [&](OrvexEditorService& e) { return e.getGlobalEqBypass(bypass); }, "{}", Msg::map({{63, false}}), 0,
         [&] { EXPECT_TRUE(bypass); }},
        {"setGlobalEqBypass sends 63 = not bypass", 72,
         [](OrvexEditorService& e) { return e.setGlobalEqBypass(true); }, "{63: false}", kEmpty, 0, nullptr},
        {"getGlobalEqSetting", 73, [&](OrvexEditorService& e) { return e.getGlobalEqSetting(13, value); },
         "{118: 13}", Msg::map({{119, true}}), 0, [&] { EXPECT_EQ(value.type(), KxVariant::TypeBool); }},
        {"setGlobalEqSetting", 74,
         [](OrvexEditorService& e) { return e.setGlobalEqSetting(65536 + 300, KxVariant(1.5f)); },
         "{118: u16 300, 119: f32 1.5}", kEmpty, 0, nullptr},
        {"selectSnapshot", 88, [](OrvexEditorService& e) { return e.selectSnapshot(258); }, "{92: 2}", kEmpty,
         0, nullptr},
        {"renameSnapshot", 89, [](OrvexEditorService& e) { return e.renameSnapshot(1, KxString("Verse")); },
         "{92: 1, 109: \"Verse\"}", kEmpty, 0, nullptr},
        {"copySnapshot", 90, [](OrvexEditorService& e) { return e.copySnapshot(); }, "{}", kEmpty, 0,
         nullptr},
        {"pasteSnapshot", 91, [](OrvexEditorService& e) { return e.pasteSnapshot(); }, "{}", kEmpty, 0,
         nullptr},
    };
    runAll(rows);

    // On failure resetGlobalEq and getGlobalEqSetting keep what the caller passed; getGlobalEq has
    // already cleared its outputs.
    script(77, Msg::map({{111, -7}, {55, Msg::array({1})}}));
    enabled = true;
    EXPECT_EQ(m_editor.resetGlobalEq(enabled, bands), -8201);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(bands.count(), 16);
    script(73, Msg::map({{111, -7}, {119, 1}}));
    // A string, a type the reply does not contain, so the type alone shows whether the value was
    // replaced.
    value = KxVariant("kept");
    EXPECT_EQ(m_editor.getGlobalEqSetting(1, value), -8201);
    EXPECT_EQ(value.type(), KxVariant::TypeString);
    script(76, Msg::map({{111, -7}}));
    EXPECT_EQ(m_editor.getGlobalEq(enabled, bands), -8201);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(bands.count(), 0);

    // The EQ echo is dropped once; the snapshot paste waits for its notice.
    scriptWithEcho(72, kEmpty, 38, kEmpty);
    // The unit's echo, code 38, is missing from the list checked at the end, so it was dropped.
    EXPECT_EQ(m_editor.setGlobalEqBypass(false), 0);
    scriptWithEcho(91, kEmpty, 44, kEmpty);
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_editor.pasteSnapshot(), 0);
    EXPECT_LT(KxClock::now() - start, 1000ull * 1000 * 1000) << "the notice ended the wait";
    // The paste's notice ended the wait and was still delivered, unlike the notice of a removed
    // block.
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{44}));
}

// Against the unit's own state: no script, the unit answers and sends its own echoes.
TEST_F(EditorTest, TheUnitsOwnEditBuffer) {
    BlockInfo info;
    // Flow "A" has no split: path A is segment 1 from its start.
    ASSERT_EQ(m_editor.insertBlock(0, 1, 1, 16, 5, 8, info), 0);
    EXPECT_EQ(info.kind, 1u);
    // Block ids follow from the place: 12 + 16 * DSP + 8 * path + position, here 12 + 0 + 0 + 1.
    EXPECT_EQ(info.blockId, 13u);
    EXPECT_EQ(info.segment, 1u);
    EXPECT_EQ(info.index, 1u);
    EXPECT_EQ(info.blockType, 16u);
    EXPECT_EQ(info.model, 5);
    EXPECT_EQ(info.cabModel, 8);
    // Uses the id the unit gave the block, then reads the record again to see the value stored in
    // the unit and not a copy kept by the editor.
    EXPECT_EQ(m_editor.setParameterValue(13, 0, true, 2, KxVariant(std::int32_t(7))), 0);
    EXPECT_EQ(m_editor.getBlock(13, info), 0);
    ASSERT_EQ(info.params.count(), 1);
    EXPECT_EQ(info.params.at(0).index, 2u);
    EXPECT_EQ(info.params.at(0).value.toInt32(), 7);
    EXPECT_TRUE(delivered().empty()) << "the insert's and the parameter's echoes were the editor's own";

    BlockIdTable ids;
    EXPECT_EQ(m_editor.getBlockIds(ids), 0);
    // The table is indexed by place, DSP 0, path A, position 1, and not by the id found there.
    EXPECT_EQ(ids.blocks[1], 13);
    EXPECT_EQ(ids.inputs[0], 0);

    FootswitchInfo footswitch;
    EXPECT_EQ(m_editor.assignFootswitch(2, 13), 0);
    EXPECT_EQ(m_editor.getFootswitchInfo(2, footswitch), 0);
    EXPECT_EQ(footswitch.index, 3) << "the unit names it as op 33 asked, counted from 1";
    ASSERT_EQ(footswitch.count, 1u);
    EXPECT_EQ(footswitch.entries[0].type, 1);
    EXPECT_EQ(footswitch.entries[0].blockId, 13u);

    // The unit's report of the selection ends the wait, inside the insert's suppression too.
    EXPECT_EQ(m_editor.selectPreset(1, 2), 0);
    std::int32_t setlist = -1;
    std::int32_t preset = -1;
    EXPECT_EQ(m_editor.getCurrentPresetLocation(setlist, preset), 0);
    EXPECT_EQ(setlist, 1);
    EXPECT_EQ(preset, 2);
    EXPECT_EQ(m_editor.savePreset(0, 5, KxString("SAVED")), 0);
    // Looks into the unit's own state, since the result alone would only show that a report came.
    EXPECT_EQ(m_rig.unit().services().state().setlists[0].presets[5].name, "SAVED");
    // One report for the selection and one for the save, in this order; the reads in between cause
    // none.
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{4, 5}));

    // The first test after the insert's second of suppression ends it; then the cursor's echo
    // is dropped and the panel's next cursor move is reported.
    KxSleep(1000);
    EXPECT_FALSE(m_notify.shouldIgnore(31));
    EXPECT_EQ(m_editor.setCursor(13, 1, 0, 0, 1), 0);
    EXPECT_TRUE(delivered().empty());
    // A move made at the unit's panel and not by the editor. It can pass only if the ignore set by
    // setCursor was used up by that call's own echo.
    EXPECT_TRUE(m_rig.unit().services().moveCursor(-1, 4, 1, 0, 1));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{39}));

    bool bypass = false;
    EXPECT_EQ(m_editor.setGlobalEqBypass(true), 0);
    EXPECT_EQ(m_editor.getGlobalEqBypass(bypass), 0);
    EXPECT_TRUE(bypass);
    EXPECT_TRUE(delivered().empty());
}

// Runs an insert, a status and a removal on DSP 1 without scripts, so the unit itself has to send
// the notice that removeBlock waits for.
TEST_F(EditorTest, TheUnitsOwnStatusAndRemoval) {
    BlockInfo info;
    ASSERT_EQ(m_editor.insertBlock(1, 2, 0, 16, 5, 8, info), 0);
    KxBuffer blob;
    EditBufferStatus status;
    BlockIdTable ids;
    // This unit has no symbol table, so its blob is empty.
    ASSERT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), 0);
    EXPECT_STREQ(status.name.c_str(), "New Preset");
    // 16 places per DSP and 8 per path lead to place 24.
    EXPECT_EQ(ids.blocks[16 + 8], static_cast<std::int32_t>(info.blockId)) << "DSP 1, path B, position 0";

    EXPECT_EQ(m_editor.removeBlock(1, 2, 0), 0);
    EXPECT_EQ(m_editor.getBlockIds(ids), 0);
    EXPECT_EQ(ids.blocks[16 + 8], -1);

    // The unit refuses an empty blob; the load still leaves no ignore behind.
    EXPECT_EQ(m_editor.loadEditBuffer(blob), -8213);
    for (const std::uint32_t code : {23u, 1000u, 1003u, 1004u, 1005u}) {
        EXPECT_FALSE(m_notify.shouldIgnore(code)) << code;
    }
    EXPECT_TRUE(delivered().empty());
}

} // namespace

namespace {

// The preset model's test device: its model definitions, installed for the test, and its symbol
// table.
struct TestDevice {
    TestDevice() : models(kKxOrvexDeviceModels), symbols(KxOrvexDeviceSymbols()) {
        context.device = kKxOrvexBlobDevice;
        context.deviceVersion = kKxOrvexBlobDeviceVersion;
        // Points at this object's own symbol table, so a copy of the struct would still refer to
        // the original.
        context.symbols = &symbols;
    }
    KxOrvexModelScope models;
    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
};

// A unit whose blobs are made and read by the project's exporter and importer with that device.
class EditorBlobTest : protected TestDevice, public EditorTest {
protected:
    // The address of symbols goes to EditorTest's constructor. TestDevice is the first base class,
    // so the table is already built at that moment, and it is destroyed only after the rig that
    // uses it.
    EditorBlobTest() : EditorTest({&symbols, kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion}) {}

    // The unit's edit buffer as op 79 gives it, read by the importer.
    void readEditBuffer(KxOrvexPreset& preset, BlockIdTable* ids = nullptr) {
        KxBuffer blob;
        // A failed assertion leaves only this helper and not the test that called it. The test
        // then goes on with an empty or partly read preset, and its later failures follow from
        // this one.
        ASSERT_EQ(m_editor.getEditBufferPreset(blob, nullptr, ids), 0);
        ASSERT_GE(preset.importDevicePreset(&context, blob.data(), blob.length(), true), 0);
    }
    static KxVariant value(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group,
                           const char* param) {
        KxVariant out;
        // The return value is not looked at, so a missing parameter does not fail here but at the
        // comparison the caller makes.
        preset.getParamValue(dsp, group, param, out);
        return out;
    }
    // The block group at a DSP, path and position; empty when there is none.
    static KxString groupAt(const KxOrvexPreset& preset, std::int32_t dsp, std::uint32_t path,
                            std::uint32_t position) {
        // Goes through the block groups by number, because a group's number says nothing about its
        // place. Path and position are compared only when the group has both.
        for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
            KxString key;
            key.format("block%d", number);
            KxVariant p, q;
            if (preset.getParamValue(dsp, key, "@path", p) &&
                preset.getParamValue(dsp, key, "@position", q) && p.toUInt32() == path &&
                q.toUInt32() == position) {
                return key;
            }
        }
        return KxString();
    }
};

TEST_F(EditorBlobTest, APanelBlockAndItsValuesReachTheExportedPreset) {
    // An amp with its cab from the front panel at path A position 3 (flow "A": segment 1).
    ASSERT_TRUE(m_rig.unit().services().addBlock(0, 1, 3, 18, 6, 8));
    // One value is set by the editor and one at the unit's panel, on the amp and on its cab. Block
    // 15 is 12 + 3, path A at position 3. Both values must be in the exported preset, whichever
    // side they came from.
    EXPECT_EQ(m_editor.setParameterValue(15, 0, true, 0, KxVariant(6.5f)), 0);
    ASSERT_TRUE(m_rig.unit().services().turnKnob(15, 1, true, 0, 2.5f));

    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    BlockIdTable ids;
    readEditBuffer(preset, &ids);
    EXPECT_EQ(ids.blocks[3], 15);
    const KxString amp = groupAt(preset, 0, 0, 3);
    ASSERT_FALSE(amp.isEmpty());
    EXPECT_STREQ(value(preset, 0, amp, "@model").toString().c_str(), "QS2_Hexamp");
    EXPECT_FLOAT_EQ(value(preset, 0, amp, "Drive").toFloat(), 6.5f);
    // The cab is a group of its own, and the amp's @cab holds that group's name, so it takes two
    // steps to reach the cab's model and values.
    const KxString cab = value(preset, 0, amp, "@cab").toString();
    EXPECT_STREQ(value(preset, 0, cab, "@model").toString().c_str(), "QS2_CabQuad");
    EXPECT_FLOAT_EQ(value(preset, 0, cab, "Distance").toFloat(), 2.5f);

    // The unit's record of the block says the same.
    BlockInfo info;
    ASSERT_EQ(m_editor.getBlock(15, info), 0);
    EXPECT_EQ(info.segment, 1u);
    EXPECT_EQ(info.index, 3u);
    EXPECT_EQ(info.model, 6);
    EXPECT_EQ(info.cabModel, 8);
    // Only a lower bound for the amp, but exactly one value for the cab, which is the one turned
    // at the panel.
    ASSERT_GE(info.params.count(), 1);
    EXPECT_EQ(info.params.at(0).index, 0u);
    EXPECT_FLOAT_EQ(info.params.at(0).value.toFloat(), 6.5f);
    ASSERT_EQ(info.cabParams.count(), 1);
    EXPECT_FLOAT_EQ(info.cabParams.at(0).value.toFloat(), 2.5f);
}

// Follows one flow through three forms: the unit's segments, the exported preset's paths and
// positions, and the unit's state after the blob is loaded back. A segment's index counts from the
// split, a position from the start of the path, so the same block has different numbers in the
// two.
TEST_F(EditorBlobTest, SplitAndJoinPositionsRoundTrip) {
    BlockInfo info;
    ASSERT_EQ(m_editor.insertBlock(0, 2, 0, 1, 5, -1, info), 0);
    EXPECT_EQ(info.blockId, 20u) << "path B, position 0";
    ASSERT_EQ(m_editor.insertBlock(0, 1, 4, 1, 9, -1, info), 0);
    // Path A, position 4: 12 + 4.
    EXPECT_EQ(info.blockId, 16u);
    EXPECT_EQ(m_editor.moveSplit(3), 0);
    EXPECT_EQ(m_editor.moveJoin(6), 0);
    ASSERT_EQ(m_editor.getBlock(16, info), 0);
    EXPECT_EQ(info.segment, 1u) << "between the split at 3 and the join at 6";
    // Position 4 less the split's 3 gives index 1. The block itself has not moved, and it keeps
    // its id of 16.
    EXPECT_EQ(info.index, 1u);

    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    readEditBuffer(preset);
    EXPECT_STREQ(value(preset, -1, "global", "@topology0").toString().c_str(), "SABJ");
    EXPECT_EQ(value(preset, 0, "split", "@position").toUInt32(), 3u);
    EXPECT_EQ(value(preset, 0, "join", "@position").toUInt32(), 6u);
    EXPECT_STREQ(value(preset, 0, groupAt(preset, 0, 0, 4), "@model").toString().c_str(), "QS2_Tapeline");
    EXPECT_STREQ(value(preset, 0, groupAt(preset, 0, 1, 0), "@model").toString().c_str(), "QS2_Grindle");

    // The same flow, loaded again after the split went: the unit takes it apart as it was.
    KxBuffer blob;
    // Taken while the split and the join are in place; it is what the load further down has to
    // restore.
    ASSERT_EQ(m_editor.getEditBufferPreset(blob, nullptr, nullptr), 0);
    // Position 9 takes the split out, so the load cannot pass merely because nothing had changed.
    EXPECT_EQ(m_editor.moveSplit(9), 0);
    ASSERT_EQ(m_editor.getBlock(16, info), 0);
    EXPECT_EQ(info.index, 4u) << "no split: segment 1 starts at 0";
    EXPECT_EQ(m_editor.loadEditBuffer(blob), 0);
    ASSERT_EQ(m_editor.getBlock(16, info), 0);
    EXPECT_EQ(info.segment, 1u);
    EXPECT_EQ(info.index, 1u);
    BlockIdTable ids;
    ASSERT_EQ(m_editor.getBlockIds(ids), 0);
    // The ids come back as before the load, since they depend on the place only: 4 for path A,
    // position 4, and 8 for path B, position 0.
    EXPECT_EQ(ids.blocks[4], 16);
    EXPECT_EQ(ids.blocks[8], 20);
    const SimBlockAddress::Flow flow = m_rig.unit().services().flow(0);
    EXPECT_EQ(flow.topology, 1u);
    EXPECT_EQ(flow.split, 3u);
    EXPECT_EQ(flow.join, 6u);
}

// Assigning a parameter to a footswitch's controller makes it appear in that footswitch's list,
// and giving it another controller takes it out again. Between the two, the switch's settings and
// a global assignment go through an export and a load.
TEST_F(EditorBlobTest, AFootswitchControllerAddsItsEntry) {
    BlockInfo info;
    ASSERT_EQ(m_editor.insertBlock(0, 1, 0, 17, 6, -1, info), 0);
    // Controller 10 is footswitch 4.
    ASSERT_EQ(m_editor.assignController(false, 12, 0, true, 1, 10, 0), 0);
    FootswitchInfo footswitch;
    ASSERT_EQ(m_editor.getFootswitchInfo(4, footswitch), 0);
    ASSERT_EQ(footswitch.count, 1u);
    // Type 2, a parameter, where assignFootswitch would have made an entry of type 1 for the whole
    // block.
    EXPECT_EQ(footswitch.entries[0].type, 2);
    EXPECT_EQ(footswitch.entries[0].blockId, 12u);
    EXPECT_TRUE(footswitch.entries[0].byModel);
    EXPECT_EQ(footswitch.entries[0].paramIndex, 1u);

    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    readEditBuffer(preset);
    KxOrvexPreset::AssignmentMap controllers;
    preset.collectControllerAssignments(controllers);
    // The map is keyed by the controller's number, 10, not by the footswitch's 4.
    ASSERT_EQ(controllers[10].count(), 1);
    EXPECT_STREQ(controllers[10].at(0).c_str(),
                 (KxString("dsp0.") + groupAt(preset, 0, 0, 0) + ".Bright").c_str());

    // The switch's properties and a global parameter's controller (the tempo through DSP 1's
    // input A on footswitch 5) live in the preset: loading the exported blob, which starts the
    // unit's edit buffer afresh, brings them back.
    ASSERT_EQ(m_editor.setFootswitchMomentary(4, true), 0);
    ASSERT_EQ(m_editor.setFootswitchLabel(4, "BRIGHT"), 0);
    // Controller 11 is the next footswitch, 5. The target is global, so its parameter number 16
    // comes back in an entry of type 4 below.
    ASSERT_EQ(m_editor.assignController(true, 2, 0, false, 16, 11, 0), 0);
    KxOrvexPreset exported(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    readEditBuffer(exported);
    KxOrvexPreset::AssignmentMap assigned;
    exported.collectControllerAssignments(assigned);
    ASSERT_EQ(assigned[11].count(), 1);
    EXPECT_STREQ(assigned[11].at(0).c_str(), "global.@tempo");
    // The parameter's name does not say through which DSP it was assigned; the preset keeps that
    // separately, here DSP 1.
    EXPECT_EQ(value(exported, -1, "controller", "global.@tempo.@globaldsp").toInt32(), 1);
    // Read again after the last change, so that the blob holds the label, the momentary flag and
    // both assignments.
    KxBuffer blob;
    ASSERT_EQ(m_editor.getEditBufferPreset(blob, nullptr, nullptr), 0);
    ASSERT_EQ(m_editor.loadEditBuffer(blob), 0);
    ASSERT_EQ(m_editor.getFootswitchInfo(4, footswitch), 0);
    EXPECT_TRUE(footswitch.momentary);
    EXPECT_TRUE(footswitch.hasLabel);
    EXPECT_STREQ(footswitch.label.c_str(), "BRIGHT");
    EXPECT_EQ(footswitch.count, 1u);
    ASSERT_EQ(m_editor.getFootswitchInfo(5, footswitch), 0);
    ASSERT_EQ(footswitch.count, 1u);
    EXPECT_EQ(footswitch.entries[0].type, 4);
    EXPECT_EQ(footswitch.entries[0].blockId, 2u);
    EXPECT_EQ(footswitch.entries[0].paramIndex, 16u);

    // Another controller takes the entry away from the footswitch.
    ASSERT_EQ(m_editor.assignController(false, 12, 0, true, 1, 2, 0), 0);
    ASSERT_EQ(m_editor.getFootswitchInfo(4, footswitch), 0);
    // The entry existed only through the controller, so it goes with it; the label and the
    // momentary flag do not count as entries.
    EXPECT_EQ(footswitch.count, 0u);
}

// A full preset loaded into the unit comes back out with its blocks in their places and its
// assignments.
TEST_F(EditorBlobTest, ALoadedPresetIsTakenApartAndExportedAgain) {
    KxOrvexPreset full(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(full);
    KxBuffer blob;
    ASSERT_GE(full.exportDevicePreset(&context, blob), 0);
    // Everything below is compared with this copy and not with full. It has been through the same
    // export and import as the preset read back, so a difference can only come from the unit's
    // handling.
    KxOrvexPreset sent(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    ASSERT_GE(sent.importDevicePreset(&context, blob.data(), blob.length(), true), 0);
    ASSERT_EQ(m_editor.loadEditBuffer(blob), 0);

    KxOrvexPreset back(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    BlockIdTable ids;
    readEditBuffer(back, &ids);
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        EXPECT_STREQ(value(back, -1, "global", dsp == 0 ? "@topology0" : "@topology1").toString().c_str(),
                     value(sent, -1, "global", dsp == 0 ? "@topology0" : "@topology1").toString().c_str());
        EXPECT_EQ(value(back, dsp, "split", "@position").toUInt32(),
                  value(sent, dsp, "split", "@position").toUInt32());
        EXPECT_EQ(value(back, dsp, "join", "@position").toUInt32(),
                  value(sent, dsp, "join", "@position").toUInt32());
        for (std::uint32_t path = 0; path < 2; ++path) {
            for (std::uint32_t position = 0; position < 8; ++position) {
                SCOPED_TRACE(std::to_string(dsp) + "/" + std::to_string(path) + "/" +
                             std::to_string(position));
                const KxString was = groupAt(sent, dsp, path, position);
                const KxString is = groupAt(back, dsp, path, position);
                // Free places must stay free, so they are compared too and not skipped.
                EXPECT_EQ(was.isEmpty(), is.isEmpty());
                // The id follows from the place alone. DSP 1, path B, position 7 is place 31 and
                // has id 12 + 31 = 43.
                EXPECT_EQ(ids.blocks[16 * dsp + 8 * path + position],
                          was.isEmpty() ? -1 : std::int32_t(12 + 16 * dsp + 8 * path + position));
                EXPECT_STREQ(value(back, dsp, is, "@model").toString().c_str(),
                             value(sent, dsp, was, "@model").toString().c_str());
                KxArray<KxVariant> names;
                sent.getParamNames(dsp, was, names, false);
                // The names are taken from the preset that was sent, so each of its parameters is
                // looked up in the one that came back, under the group now at the same place. The
                // group's number may have changed on the way.
                for (int at = 0; at < names.count(); ++at) {
                    EXPECT_TRUE(value(back, dsp, is, names.at(at).toString().c_str())
                                    .compare(value(sent, dsp, was, names.at(at).toString().c_str())) == 0)
                        << names.at(at).toString().c_str();
                }
            }
        }
    }
    // The commands, as the unit reads them out and as it exports them.
    int commands = 0;
    // The unit is asked for each slot as well, so a command has to be right in its live state and
    // in its export.
    for (unsigned slot = 0; slot < 24; ++slot) {
        const char* name = KxOrvexCommandSlotName(slot);
        const std::uint32_t type = value(sent, -1, name, "@command").toUInt32();
        EXPECT_EQ(value(back, -1, name, "@command").toUInt32(), type) << name;
        CommandInfo command;
        ASSERT_EQ(m_editor.getCommand(slot, command), 0);
        EXPECT_EQ(command.type, type) << name;
        commands += type != 0 ? 1 : 0;
    }
    // Makes sure that the loop compared real commands; with a preset that had none it would pass
    // without testing anything.
    EXPECT_GT(commands, 0);
    KxOrvexPreset::AssignmentMap sentControllers, backControllers;
    sent.collectControllerAssignments(sentControllers);
    back.collectControllerAssignments(backControllers);
    // Only the number of controllers in use is compared here, and below the number of footswitch
    // assignments on each DSP, not what they are assigned to.
    EXPECT_EQ(backControllers.count(), sentControllers.count());
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        KxOrvexPreset::AssignmentMap sentSwitches, backSwitches;
        sent.collectFootswitchAssignments(dsp, sentSwitches);
        back.collectFootswitchAssignments(dsp, backSwitches);
        EXPECT_EQ(backSwitches.count(), sentSwitches.count());
    }
}

} // namespace
