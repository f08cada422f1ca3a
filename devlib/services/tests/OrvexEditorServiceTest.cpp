#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"
#include "platform/win32/KxClock.h"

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
    void setEditor(OrvexEditorService* editor) { m_editor = editor; }
    void onLibrarianReply(KxVariant& body) override { add(1, body); }
    void onPresetSelected(KxVariant& body) override {
        add(4, body);
        m_editor->signalPresetSelected(body.valueForKey(107u).toInt32(), body.valueForKey(108u).toInt32());
    }
    void onPresetSaved(KxVariant& body) override {
        add(5, body);
        m_editor->signalPresetSaved(body.valueForKey(107u).toInt32(), body.valueForKey(108u).toInt32());
    }
    void onDeviceSettingChanged(KxVariant& body) override { add(22, body); }
    void onEditBufferChanged(std::uint32_t code, KxVariant& body) override { add(code, body); }
    void onFootswitchAssigned(KxVariant& body) override { add(31, body); }
    void onGlobalEqChanged(KxVariant& body) override { add(38, body); }
    void onCursorMoved(KxVariant& body) override { add(39, body); }
    void onSnapshotCopied(KxVariant& body) override { add(44, body); }

    // The codes since the last call, up to a marker (code 1 with 92: -7) the test sends.
    std::vector<std::uint32_t> codes() {
        std::lock_guard<std::mutex> lock(m_mutex);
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

struct Row {
    const char* what;
    std::uint8_t opcode;
    Call call;
    // The request as the unit decoded it.
    std::string request;
    // The unit's reply.
    Msg reply;
    std::int32_t result;
    // Checks the outputs, when the row has any.
    std::function<void()> check;
};

// The Editor and Notify services on the simulated unit's ports, both open, notify set.
class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_delegate.setEditor(&m_editor);
        ASSERT_EQ(m_notify.open(), 0);
        ASSERT_EQ(m_editor.open(), 0);
        m_editor.setNotify(&m_notify);
    }
    void TearDown() override {
        EXPECT_EQ(m_editor.close(), 0);
        EXPECT_EQ(m_notify.close(), 0);
        EXPECT_EQ(m_rig.unit().protocolErrors(), 0);
    }

    void script(std::uint8_t opcode, const Msg& reply) {
        const SimFrameLayer::Reply answer = reply.reply();
        m_rig.frames().setScript(6, opcode, [answer](const SimFrameLayer::Request&) { return answer; });
    }
    // The script sends the notification (code, body) before its reply.
    void scriptWithEcho(std::uint8_t opcode, const Msg& reply, std::uint32_t code, const Msg& body) {
        const SimFrameLayer::Reply answer = reply.reply();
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
        const std::size_t before = requests().size();
        EXPECT_EQ(row.call(m_editor), row.result);
        const std::vector<SimFrameLayer::Request> sent = requests();
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(sent.back().opcode, row.opcode);
        EXPECT_EQ(sent.back().channel, 6);
        EXPECT_EQ(sent.back().body.text(), row.request);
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
        EXPECT_TRUE(m_rig.frames().sendNotification(1, SimFrameLayer::intMap({{92, -7}})));
        EXPECT_TRUE(waitUntil([&] { return m_delegate.marked(); }));
        return m_delegate.codes();
    }

    ServiceTestRig m_rig;
    EditorDelegate m_delegate;
    OrvexNotifyService m_notify{&m_rig.owner(), &m_rig.notifyPort(), 1, 0, 0, &m_delegate};
    OrvexEditorService m_editor{&m_rig.owner(), &m_rig.editorPort(), 1, 0x02800020, 0};
};

const Msg kEmpty = Msg::map({});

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
             EXPECT_EQ(setting.type(), KxVariant::TypeFloat);
             EXPECT_FLOAT_EQ(setting.toFloat(), 1.5f);
         }},
        {"setting 27 is read as an unsigned number", 24,
         [&](OrvexEditorService& e) { return e.getDeviceSetting(27, setting); }, "{118: 27}",
         Msg::map({{119, true}}), 0,
         [&] {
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
    // Nothing of the load is left in the Notify service: no suppression, no ignore entry.
    for (const std::uint32_t code : {1000u, 1001u, 1003u, 1005u, 23u, 22u, 31u, 39u}) {
        EXPECT_FALSE(m_notify.shouldIgnore(code)) << code;
    }
}

TEST_F(EditorTest, SelectAndSaveWaitForTheUnitsReport) {
    scriptWithEcho(20, kEmpty, 4, Msg::map({{107, 2}, {108, 7}}));
    EXPECT_EQ(m_editor.selectPreset(256 + 2, 7), -8212)
        << "258 goes out as 2, but the awaited location is the full argument";
    EXPECT_EQ(requests().back().body.text(), "{107: 2, 108: 7}");
    EXPECT_EQ(m_editor.selectPreset(2, 7), 0);
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{4, 4}));

    // Answered by (2, 6) only: a time-out after 2000 ms; the awaited location stays.
    scriptWithEcho(20, kEmpty, 4, Msg::map({{107, 2}, {108, 6}}));
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_editor.selectPreset(2, 7), -8212);
    EXPECT_GE(KxClock::now() - start, 2000ull * 1000 * 1000);
    EXPECT_FALSE(m_editor.signalPresetSelected(2, 6));
    EXPECT_TRUE(m_editor.signalPresetSelected(2, 7));
    EXPECT_FALSE(m_editor.signalPresetSelected(2, 7)) << "a report counts once";

    scriptWithEcho(71, kEmpty, 5, Msg::map({{107, 1}, {108, 44}}));
    EXPECT_EQ(m_editor.savePreset(1, 300, KxString("Lead")), -8212) << "the wait is for (1, 300)";
    EXPECT_EQ(requests().back().body.text(), "{107: 1, 108: 44, 109: \"Lead\"}");
    EXPECT_EQ(m_editor.savePreset(1, 44, KxString("Lead")), 0);
    EXPECT_FALSE(m_editor.signalPresetSaved(1, 44));

    // A refused request does not wait.
    m_rig.frames().setScript(6, 71, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    const std::uint64_t refusedAt = KxClock::now();
    EXPECT_EQ(m_editor.savePreset(1, 2, KxString("x")), -8213);
    EXPECT_LT(KxClock::now() - refusedAt, 2000ull * 1000 * 1000);
}

TEST_F(EditorTest, EditBufferWithIdsAndStatus) {
    const std::vector<std::uint8_t> bytes = {9, 8, 7, 6};
    script(79, Msg::map({{84, Msg::bin(bytes)},
                         {85, Msg::map({{86, Msg::array({1, 2, 3, 4})},
                                        {87, Msg::array({5, 6})},
                                        {88, Msg::array({7, 8})},
                                        {89, Msg::array({9})},
                                        {90, Msg::array({10, 11})}})}}));
    script(23, Msg::map({{107, 4}, {108, 9}, {109, "Clean"}, {117, true}, {83, Msg::array({1250, 4375})}}));
    KxBuffer blob(bytes.data(), 2);
    EditBufferStatus status;
    BlockIdTable ids;
    const std::size_t before = requests().size();
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), 0);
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
    EXPECT_FLOAT_EQ(status.dspLoad[0], 12.5f);
    EXPECT_FLOAT_EQ(status.dspLoad[1], 43.75f);
    EXPECT_EQ(ids.inputs[3], 4);
    EXPECT_EQ(ids.outputs[1], 6);
    EXPECT_EQ(ids.outputs[2], -1);
    EXPECT_EQ(ids.joins[0], 9);
    EXPECT_EQ(ids.joins[1], -1);
    EXPECT_EQ(ids.blocks[1], 11);
    EXPECT_EQ(ids.blocks[2], -1);

    // Without key 84: -8214, the blob empty, the ids untouched, no status request.
    script(79, Msg::map({{85, Msg::map({{86, Msg::array({1})}})}}));
    ids.inputs[0] = 77;
    const std::size_t later = requests().size();
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, &ids), -8214);
    EXPECT_EQ(requests().size(), later + 1);
    EXPECT_EQ(blob.length(), 0u);
    EXPECT_EQ(ids.inputs[0], 77);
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
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, &status, nullptr), 0);
    EXPECT_EQ(blob.length(), 4u);
    EXPECT_EQ(status.setlist, 0);
    EXPECT_EQ(status.preset, 0);
    script(22, Msg::map({{1, 2}}));
    EXPECT_EQ(m_editor.getEditBufferPreset(blob, nullptr, nullptr), -8214);
}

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
        float load = -1;
        EXPECT_EQ(m_editor.getDspLoad(c.dsp, &load), 0);
        EXPECT_FLOAT_EQ(load, c.load);
    }
    EXPECT_EQ(m_editor.getDspLoad(0, nullptr), 0);
}

TEST_F(EditorTest, SignalFlowRequests) {
    BlockInfo info;
    std::int32_t newId = 0;
    BlockIdTable ids;
    const Msg blockReply =
        Msg::map({{120, Msg::map({{56, 1}, {50, Msg::map({{57, 2}, {118, 3}})}})},
                  {63, Msg::map({{102, 12}, {59, true}, {50, Msg::map({{5, 7}, {26, 40}, {27, 3}})}})}});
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
        {"moveBlock without a new id", 43,
         [&](OrvexEditorService& e) { return e.moveBlock(17, 3, newId); }, "{75: 17, 76: 3}", kEmpty,
         0, [&] { EXPECT_EQ(newId, -1); }},
        {"getBlock", 45, [&](OrvexEditorService& e) { return e.getBlock(12, info); }, "{102: 12}", blockReply,
         0, isBlock},
        {"setBlockModel", 40, [&](OrvexEditorService& e) { return e.setBlockModel(12, 7, 40, 3, info); },
         "{102: 12, 50: {5: 7, 26: 40, 27: 3}}", blockReply, 0, isBlock},
        {"setSplitModel", 40, [&](OrvexEditorService& e) { return e.setSplitModel(30, 2, 1, info); },
         "{102: 30, 53: {25: 1, 60: 2, 58: true}}",
         Msg::map({{63, Msg::map({{102, 30}, {53, Msg::map({{58, false}, {60, 2}})}})}}), 0,
         [&] {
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
    runAll(rows);
}

TEST_F(EditorTest, BlockRecords) {
    // No model, split or join dictionary, but an input model: kind 4. Parameter entries at or
    // beyond key 61's count are the block-level ones.
    const auto entry = [](int slot, int index, Msg value) {
        return Msg::map({{28, slot}, {29, index}, {2, value}});
    };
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
    EXPECT_EQ(m_editor.insertBlock(0, 0, 0, 1, 2, 3, info), -8201);
    EXPECT_EQ(info.kind, 0u);
    EXPECT_EQ(info.blockId, 0u);
}

TEST_F(EditorTest, EveryTransportCodeMapsToItsLibraryCode) {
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
    m_rig.frames().setScript(6, 83, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::None;
        return reply;
    });
    EXPECT_EQ(m_editor.copyBlock(12), -8212);
}

TEST_F(EditorTest, EchoesOfTheEditorsOwnChanges) {
    // The cursor's echo is dropped once; the unit's next cursor notice reaches the delegate.
    scriptWithEcho(78, kEmpty, 39, Msg::map({{24, 12}}));
    EXPECT_EQ(m_editor.setCursor(12, 1, 0, 0, 0), 0);
    EXPECT_TRUE(delivered().empty());
    EXPECT_TRUE(m_rig.frames().sendNotification(39, Msg::map({{24, 13}}).pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{39}));

    // Parameter echoes are dropped for the whole window, then pass again.
    scriptWithEcho(30, kEmpty, 1001, kEmpty);
    EXPECT_EQ(m_editor.setParameterValue(12, 0, true, 3, KxVariant(0.5f)), 0);
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_TRUE(delivered().empty());
    KxSleep(1001);
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{1001}));

    // A removal waits for its notice (23 {23: 3}), which the delegate never sees.
    scriptWithEcho(28, kEmpty, 23, Msg::map({{23, 3}}));
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_editor.removeBlock(0, 0, 1), 0);
    EXPECT_LT(KxClock::now() - start, 1000ull * 1000 * 1000) << "the notice ended the wait";
    EXPECT_TRUE(delivered().empty());

    // A load ends every ignore at once: the unit's next change is reported.
    scriptWithEcho(21, kEmpty, 23, Msg::map({{23, 0}}));
    EXPECT_EQ(m_editor.loadEditBuffer(KxBuffer()), 0);
    EXPECT_TRUE(m_rig.frames().sendNotification(1001, kEmpty.pack()));
    EXPECT_EQ(delivered(), (std::vector<std::uint32_t>{1001}));
}

TEST_F(EditorTest, WithoutNotifyOrConnectionNothingIsSent) {
    const std::size_t before = requests().size();
    m_editor.setNotify(nullptr);
    BlockInfo info;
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
    const std::size_t closed = requests().size();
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
    EXPECT_EQ(m_editor.open(), 0);
}

} // namespace
