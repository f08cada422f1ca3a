/*
 * Exercises the unit's services end to end: requests go through the frame layer, change the unit's
 * state, and come back as replies and notices compared as msgpack text. Small packing helpers
 * compose request bodies; the fixture's ask numbers a request, sends it and waits for the answer.
 * Other tests act on the front panel directly, restart the unit on the same state folder, or
 * import the exported preset with the project's own reader. State lasts for a whole test, so rows
 * in a table often build on earlier ones.
 */
#include "sim/floorunit/SimUnitServices.h"
#include "sim/floorunit/SimUnitStateFolder.h"

#include "edlib/presets/KxOrvexCommandTables.h"
#include "edlib/presets/KxOrvexPreset.h"

#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <gtest/gtest.h>

#define MSGPACK_NO_BOOST
#include <msgpack.h>
#include <msgpack.hpp>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Pack = std::function<void(msgpack_packer*)>;

constexpr std::uint16_t kEditorEndpoint = 1005;
constexpr std::uint16_t kLibrarianEndpoint = 1007;
constexpr std::uint16_t kNotifyEndpoint = 1008;

// Values as the host writes them: numbers in their smallest form, strings as raw with one zero
// byte, buffers as raw without it.
Pack n(std::uint64_t value) {
    // The library picks the shortest form, so 27 takes one byte and 300 becomes CD 01 2C. Range
    // checks in the unit see the number's width through this.
    return [value](msgpack_packer* p) { msgpack_pack_uint64(p, value); };
}
Pack f(float value) {
    return [value](msgpack_packer* p) { msgpack_pack_float(p, value); };
}
Pack yes(bool value) {
    return [value](msgpack_packer* p) { value ? msgpack_pack_true(p) : msgpack_pack_false(p); };
}
Pack str(const std::string& value) {
    return [value](msgpack_packer* p) {
        // The size includes the zero byte that c_str guarantees, so "LEAD" goes out as five bytes.
        msgpack_pack_v4raw(p, value.size() + 1);
        msgpack_pack_v4raw_body(p, value.c_str(), value.size() + 1);
    };
}
Pack bin(const Bytes& value) {
    // Uses the older raw form on purpose: a value of msgpack's bin type is a protocol error to the
    // frame layer.
    return [value](msgpack_packer* p) {
        msgpack_pack_v4raw(p, value.size());
        msgpack_pack_v4raw_body(p, value.data(), value.size());
    };
}
Pack nil() {
    return [](msgpack_packer* p) { msgpack_pack_nil(p); };
}
// Writes the entries in the order given, without sorting, which lets a test send keys out of
// order. The list is captured by copy because the packing happens later, inside ask.
Pack m(std::vector<std::pair<std::uint32_t, Pack>> entries) {
    return [entries](msgpack_packer* p) {
        msgpack_pack_map(p, entries.size());
        for (const auto& entry : entries) {
            msgpack_pack_uint64(p, entry.first);
            entry.second(p);
        }
    };
}

// Writes the header low byte first and keeps one byte of kind and of channel, so both must stay
// below 256.
Bytes frame(std::uint16_t kind, std::uint16_t channel, const Bytes& payload) {
    Bytes bytes = {static_cast<std::uint8_t>(kind), 0, static_cast<std::uint8_t>(channel), 0};
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The text of a decoded msgpack document, as msgpack-c prints it.
std::string textOf(const Bytes& bytes, std::size_t from) {
    // The start offset skips the 8-byte frame header, and the buffer must be at least that long.
    // The handle owns the decoded objects, so it has to live until they are printed.
    const msgpack::object_handle handle =
        msgpack::unpack(reinterpret_cast<const char*>(bytes.data()) + from, bytes.size() - from);
    std::ostringstream out;
    out << handle.get();
    return out.str();
}

// Joins a frame layer, a unit and a list of sent messages. Requests go in through the layer and
// everything sent is collected with its endpoint, which is how replies and notices are told apart.
class UnitServicesTest : public ::testing::Test {
protected:
    UnitServicesTest() : m_symbols(KxOrvexDeviceSymbols()) {
        m_frames.setSender([this](std::uint16_t endpoint, const Bytes& bytes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.emplace_back(endpoint, bytes);
        });
        // The three endpoints are connected before the unit exists, so its replies and notices
        // have somewhere to go from the first request.
        m_frames.connectionChanged(kEditorEndpoint, 2);
        m_frames.connectionChanged(kLibrarianEndpoint, 3);
        m_frames.connectionChanged(kNotifyEndpoint, 5);
        // Two setlists of six presets and four IR slots. Small counts keep whole lists short
        // enough to write out in the expected text.
        m_options.counts = {2, 6, 4};
        m_options.context.device = kKxOrvexBlobDevice;
        m_options.context.deviceVersion = kKxOrvexBlobDeviceVersion;
        // Only the address is stored here, so the table has to outlive the unit that uses these
        // options; the order of the members sees to that.
        m_options.context.symbols = &m_symbols;
        m_options.stateFolder = m_folder.host("unit");
        m_unit.reset(new SimUnitServices(m_frames, m_options));
    }
    // Takes the sender away first, since it captures the fixture whose members are about to go.
    ~UnitServicesTest() override { m_frames.setSender(nullptr); }

    // Sends one request and waits for its reply; returns the reply's text and the notices'.
    std::string ask(std::uint16_t endpoint, std::uint8_t op, const Pack& body,
                    std::vector<std::string>* notices = nullptr) {
        // Each endpoint counts its own requests. A new map entry is 0, which stands for not
        // started and is replaced by the first valid number.
        std::uint16_t& sequence = m_sequence[endpoint];
        if (sequence == 0) {
            sequence = SimFrameLayer::kFirstSequence;
        }
        const Bytes payload = SimFrameLayer::pack([&](msgpack_packer* p) {
            // The envelope is written in the order 102, 100, 101, with the sequence as a u16 even
            // for small numbers, because the layer checks the order and the forms.
            msgpack_pack_map(p, 3);
            msgpack_pack_uint8(p, 102);
            msgpack_pack_uint16(p, sequence);
            msgpack_pack_uint8(p, 100);
            msgpack_pack_uint8(p, op);
            msgpack_pack_uint8(p, 101);
            body(p);
        });
        // Advances whatever the outcome will be: a refused request uses up its number too.
        ++sequence;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Empties the list before sending, so that what is found afterwards belongs to this
            // request.
            m_sent.clear();
        }
        // The Editor endpoint speaks on channel 6; any other endpoint passed here is given the
        // Librarian's channel 2.
        const Bytes bytes = frame(1, endpoint == kEditorEndpoint ? 6 : 2, payload);
        m_frames.receive(endpoint, bytes.data(), bytes.size());
        std::string reply;
        // Gives up after 200 sleeps and returns an empty string, so a missing reply shows as a
        // failed comparison. The reply is recognised by its endpoint, and its 8-byte header is
        // left out of the text.
        for (int i = 0; i < 200 && reply.empty(); ++i) {
            Sleep(5);
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& sent : m_sent) {
                if (sent.first == endpoint) {
                    reply = textOf(sent.second, 8);
                }
            }
        }
        // Notices may follow the reply, so they are given a little time before they are collected.
        Sleep(20);
        if (notices != nullptr) {
            *notices = this->notices();
        }
        return reply;
    }
    // Picks the Notify endpoint's messages in the order they were sent, so the expected lists also
    // fix the order of the notices.
    std::vector<std::string> notices() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& sent : m_sent) {
            if (sent.first == kNotifyEndpoint) {
                out.push_back(textOf(sent.second, 8));
            }
        }
        return out;
    }
    // For tests that act on the unit without ask, which otherwise does the clearing.
    void clearSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

    // First of the members, so it is set up before the unit and the frame layer and goes after
    // them.
    KxVirtualTimeScope m_time;
    KxTestFolder m_folder;
    // The unit's model definitions, for its exporter.
    KxOrvexModelScope m_models{kKxOrvexDeviceModels};
    KxOrvexTestSymbolTable m_symbols;
    SimUnitServices::Options m_options;
    SimFrameLayer m_frames;
    // Declared after the frame layer, the options and the symbol table it works with, so it is
    // destroyed before them.
    std::unique_ptr<SimUnitServices> m_unit;
    // Kept in the fixture and not in the unit, so numbering goes on when a test replaces the unit
    // but keeps the frame layer.
    std::map<std::uint16_t, std::uint16_t> m_sequence;
    std::mutex m_mutex;
    std::vector<std::pair<std::uint16_t, Bytes>> m_sent;
};

// Each row: a request as the host writes it, the unit's reply and the echoes it sends.
TEST_F(UnitServicesTest, EditorOpsAnswerFromTheStateWithTheirEchoes) {
    struct Case {
        std::uint8_t op;
        Pack body;
        const char* reply;
        std::vector<std::string> notices;
    };
    // Names a place as DSP (56), segment (57) and index (118). Segment 0 exists only once there is
    // a split, so op 28 refuses this one. The slot numbers in the rows fit 12 + 16 * DSP + 8 *
    // path + position: path A position 1 is 13, path B position 1 is 21.
    const Pack block = m({{120, m({{56, n(0)}, {50, m({{57, n(0)}, {118, n(1)}})}})}});
    // The rows run in this order on one unit and depend on each other: op 24 reads what op 25 set,
    // op 45 shows the 7 written by op 30, and op 93 is refused until op 92 has gone before it.
    // Even a row moved without such a tie changes the expected sequence numbers. Op 43 moves
    // position 1 to 9, which is 8 + 1, so path B position 1 and slot 21. Op 72's notice has the
    // opposite sense: 63 false is echoed as 119 true.
    const Case cases[] = {
        {20, m({{107, n(1)}, {108, n(2)}}), "{102:1000,103:0}", {"{105:4,106:{107:1,108:2}}"}},
        {23, nil(), "{102:1001,103:0,104:{107:1,108:2,109:\"New Preset\",117:false,83:[1000,1000]}}", {}},
        {25, m({{118, n(27)}, {119, yes(true)}}), "{102:1002,103:0}", {"{105:22,106:{118:27,119:true}}"}},
        {24, m({{118, n(27)}}), "{102:1003,103:0,104:{119:true}}", {}},
        {39,
         m({{120, m({{56, n(0)}, {50, m({{57, n(1)}, {118, n(1)}})}})},
            {50, m({{5, n(16)}, {26, n(5)}, {27, n(8)}})}}),
         // The new block starts with its model's and its cab's values; the cab's "@mic" is a block
         // property, after the count.
         "{102:1004,103:0,104:{120:{56:0,50:{57:1,118:1}},63:{102:13,59:true,50:{5:16,26:5,27:8},55:{61:3,"
         "106:[{28:0,29:0,2:5},{28:0,29:1,2:50},{28:1,29:0,2:1},{28:1,29:0,2:0}]}}}}",
         {"{105:23,106:{23:2,24:13,121:{5:16,26:5,27:8}}}", "{105:23,106:{23:1}}"}},
        {30,
         m({{24, n(13)}, {29, yes(true)}, {26, n(0)}, {28, n(1)}, {119, n(7)}}),
         "{102:1005,103:0}",
         {"{105:23,106:{23:7,24:13,26:0,28:1,29:true,119:7}}"}},
        {45,
         m({{102, n(13)}}),
         "{102:1006,103:0,104:{120:{56:0,50:{57:1,118:1}},63:{102:13,59:true,50:{5:16,26:5,27:8},55:{61:3,"
         "106:[{28:0,29:0,2:5},{28:0,29:1,2:7},{28:1,29:0,2:1},{28:1,29:0,2:0}]}}}}",
         {}},
        {42, m({{102, n(0)}, {51, n(3)}}), "{102:1007,103:0}", {"{105:23,106:{23:5,24:0,27:2,119:3}}"}},
        {56, m({{102, n(2)}, {24, n(13)}}), "{102:1008,103:0}", {"{105:31,106:{70:2,24:13}}"}},
        {33,
         m({{102, n(3)}}),
         "{102:1009,103:0,104:{102:3,65:false,67:[{68:1,69:{24:13},59:true,66:0}]}}",
         {}},
        {37,
         m({{24, n(13)}, {94, n(300)}, {74, n(7)}, {71, n(20)}}),
         "{102:1010,103:0}",
         {"{105:34,106:{24:13,94:300,26:0,29:false,74:7,71:20,72:0,73:1,59:true}}"}},
        {72, m({{63, yes(false)}}), "{102:1011,103:0}", {"{105:38,106:{118:13,119:true}}"}},
        {76,
         m({}),
         "{102:1012,103:0,104:{63:false,55:[110,0.7,0,2000,0.7,0,8000,0.7,0,19.9,20100,0,3]}}",
         {}},
        {89, m({{92, n(3)}, {109, str("LEAD")}}), "{102:1013,103:0}", {"{105:43,106:{92:3,109:\"LEAD\"}}"}},
        {78,
         m({{24, n(13)}, {120, m({{4, n(2)}, {21, m({{19, n(1)}})}})}}),
         "{102:1014,103:0}",
         {"{105:39,106:{24:13,120:{4:2,21:{19:1}}}}"}},
        {43, m({{75, n(1)}, {76, n(9)}}), "{102:1015,103:0,104:{102:21}}", {"{105:23,106:{23:1}}"}},
        {28, block, "{102:1016,103:2}", {}},
        {67, m({{24, n(7)}, {77, n(4)}}), "{102:1017,103:0}", {"{105:35,106:{24:7,77:4}}"}},
        {68,
         m({{24, n(7)}, {77, n(4)}, {28, n(1)}, {81, n(9)}}),
         "{102:1018,103:0}",
         {"{105:36,106:{77:7,28:1,81:9}}"}},
        {48, m({{24, n(7)}}), "{102:1019,103:0,104:{77:4,78:[0,9,0,0,0]}}", {}},
        {71,
         m({{107, n(0)}, {108, n(5)}, {109, str("SAVED")}}),
         "{102:1020,103:0}",
         {"{105:5,106:{107:0,108:5}}"}},
        {93, m({}), "{102:1021,103:2}", {}},
        {92, m({}), "{102:1022,103:0}", {}},
        {93, m({}), "{102:1023,103:0}", {"{105:23,106:{23:0}}"}},
        {40, m({{102, n(0xFFFFFFFF)}, {50, m({{5, n(1)}, {26, n(1)}, {27, n(1)}})}}), "{102:1024,103:2}", {}},
        {40,
         m({{102, n(21)}, {50, m({{5, n(7)}, {26, n(9)}, {27, n(4294967295)}})}}),
         "{102:1025,103:0,104:{120:{56:0,50:{57:2,118:1}},63:{102:21,59:true,50:{5:7,26:9,27:4294967295},55:{"
         "61:2,106:[{28:0,29:0,2:0.5},{28:0,29:1,2:3}]}}}}",
         {"{105:23,106:{23:2,24:21,121:{5:7,26:9,27:4294967295}}}", "{105:23,106:{23:1}}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.op));
        std::vector<std::string> notices;
        // The whole text is compared, sequence included, so an extra or a missing request in the
        // loop would show at once.
        EXPECT_EQ(ask(kEditorEndpoint, c.op, c.body, &notices), c.reply);
        EXPECT_EQ(notices, c.notices);
    }
    const SimUnitState state = m_unit->state();
    EXPECT_EQ(state.setlists[0].presets[5].name, "SAVED");
    EXPECT_EQ(state.snapshotNames[3], "LEAD");
    EXPECT_FALSE(state.eqEnabled);
    // Slot 21 was filled by the move in op 43 and given another model by op 40, which leaves the
    // block in place.
    EXPECT_TRUE(m_unit->blockPresent(21));
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

TEST_F(UnitServicesTest, RequestsOfAnotherFormAreRefusedAndCounted) {
    struct Case {
        const char* what;
        std::uint16_t endpoint;
        std::uint8_t op;
        Pack body;
    };
    // Most rows are close to a request that is taken. The IR samples are all zero and add up to 0,
    // so a checksum of 5 is wrong; the next row's checksum is right and its 115 of 2 does not suit
    // 2048 bytes. The preset list has one entry for a setlist of six. A buffer fails as a name
    // because it lacks the final zero byte.
    const Case cases[] = {
        {"a setlist wider than u8", kEditorEndpoint, 20, m({{107, n(256)}, {108, n(0)}})},
        {"the keys out of order", kEditorEndpoint, 20, m({{108, n(0)}, {107, n(0)}})},
        {"a name as a buffer", kEditorEndpoint, 71, m({{107, n(0)}, {108, n(0)}, {109, bin({0x41})}})},
        {"a payload where nil is due", kEditorEndpoint, 22, m({})},
        {"op 64's global id wider than u8", kEditorEndpoint, 64, m({{24, n(1)}, {94, n(300)}, {71, n(1)}})},
        {"a cursor location of another kind", kEditorEndpoint, 78,
         m({{24, n(1)}, {120, m({{4, n(1)}, {21, m({{19, n(0)}})}})}})},
        {"an unsanitised name", kLibrarianEndpoint, 3, m({{107, n(0)}, {109, str("A/B")}})},
        {"an IR checksum that does not agree", kLibrarianEndpoint, 9,
         m({{112, n(0)},
            {113, n(5)},
            {109, str("IR")},
            {114, n(1)},
            {115, n(1)},
            {110, bin(Bytes(2048, 0))}})},
        {"an IR length code beside its samples", kLibrarianEndpoint, 9,
         m({{112, n(0)},
            {113, n(0)},
            {109, str("IR")},
            {114, n(1)},
            {115, n(2)},
            {110, bin(Bytes(2048, 0))}})},
        {"an EQ band as an integer", kEditorEndpoint, 74, m({{118, n(3)}, {119, n(2000)}})},
        {"the EQ's outputs outside 1 to 3", kEditorEndpoint, 74, m({{118, n(12)}, {119, n(4)}})},
        {"the EQ's outputs as a float", kEditorEndpoint, 74, m({{118, n(12)}, {119, f(2.0f)}})},
        {"a preset list that is no order", kLibrarianEndpoint, 2,
         m({{107, n(0)}, {110, bin({0x91, 0x81, 0xCD, 0, 0, 0xA2, 0x41, 0})}})},
    };
    // Goes up with each row, so a request counted twice or not at all fails at its own row. The
    // rows share one unit, which also shows that a refusal does not disturb the next request.
    int errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(ask(c.endpoint, c.op, c.body).find("103:2"), std::string::npos);
        EXPECT_EQ(m_frames.protocolErrors(), ++errors);
    }
}

TEST_F(UnitServicesTest, UnsetSettingsAnswerTheirDefaultsAndAResetRestoresTheFactoryEq) {
    struct Case {
        const char* what;
        std::uint64_t id;
        const char* value;
    };
    // None of these ids has been set in this test, so the values come from the unit's defaults. Id
    // 84 is still answered, with 0, and is not refused.
    const Case cases[] = {{"the tempo", 15, "119:120}"},
                          {"the tempo selection", 14, "119:0}"},
                          {"the guitar's volume", 35, "119:10}"},
                          {"no setting of the table", 84, "119:0}"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(ask(kEditorEndpoint, 24, m({{118, n(c.id)}})).find(c.value), std::string::npos);
    }
    // Changes a band, the outputs and the enabled state, so that the reset has all three to
    // restore. The ids are places in the list that op 77 returns: place 3 goes back from 440 to
    // 2000 and place 12 from 1 to 3.
    ask(kEditorEndpoint, 74, m({{118, n(3)}, {119, f(440.0f)}}));
    ask(kEditorEndpoint, 74, m({{118, n(12)}, {119, n(1)}}));
    ask(kEditorEndpoint, 72, m({{63, yes(false)}}));
    // The first 16 characters are "{102:NNNN,103:0,", so cutting them leaves the text free of the
    // sequence number. This holds while the number has four digits.
    EXPECT_EQ(ask(kEditorEndpoint, 77, m({})).substr(16),
              "104:{63:true,55:[110,0.7,0,2000,0.7,0,8000,0.7,0,19.9,20100,0,3]}}");
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

TEST_F(UnitServicesTest, LibrarianOpsChangeTheStoredPresetsAndIrs) {
    std::vector<std::string> notices;
    // The lists number setlists and presets from 0, and a name is given without its zero byte.
    EXPECT_EQ(ask(kLibrarianEndpoint, 0, nil()),
              "{102:1000,103:0,104:[{0:\"SETLIST 1\"},{1:\"SETLIST 2\"}]}");
    EXPECT_EQ(ask(kLibrarianEndpoint, 3, m({{107, n(1)}, {109, str("LIVE")}}), &notices), "{102:1001,103:0}");
    EXPECT_EQ(notices, std::vector<std::string>{"{105:2,106:{107:1,109:\"LIVE\"}}"});
    // Gives presets 0 to 4 the names A to E. The five requests take sequences 1002 to 1006, which
    // is why the next expected reply is 1007.
    for (std::uint64_t preset = 0; preset < 5; ++preset) {
        ask(kLibrarianEndpoint, 6,
            m({{107, n(0)}, {108, n(preset)}, {109, str(std::string(1, char('A' + preset)))}}));
    }
    // Move 0 to 3 of [A, B, C, D, E, New Preset]: the host sends the new order with the old indices.
    const Bytes order = {0x96, 0x81, 0xCD, 0,    1,    0xA2, 'B',  0,    0x81, 0xCD, 0,    2,    0xA2,
                         'C',  0,    0x81, 0xCD, 0,    3,    0xA2, 'D',  0,    0x81, 0xCD, 0,    0,
                         0xA2, 'A',  0,    0x81, 0xCD, 0,    4,    0xA2, 'E',  0,    0x81, 0xCD, 0,
                         5,    0xAB, 'N',  'e',  'w',  ' ',  'P',  'r',  'e',  's',  'e',  't',  0};
    EXPECT_EQ(ask(kLibrarianEndpoint, 2, m({{107, n(0)}, {110, bin(order)}})), "{102:1007,103:0}");
    // The reply numbers the presets by their new places; the old indices of the request are gone.
    EXPECT_EQ(ask(kLibrarianEndpoint, 1, m({{107, n(0)}})),
              "{102:1008,103:0,104:[{0:\"B\"},{1:\"C\"},{2:\"D\"},{3:\"A\"},{4:\"E\"},{5:\"New Preset\"}]}");
    // An IR written and read back.
    Bytes samples(4 * 512);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // A pattern that differs from byte to byte, so that bytes stored in the wrong order would
        // fail the comparison below.
        samples[i] = std::uint8_t(i * 7);
    }
    // The checksum is the sum of the 512 little-endian words, kept to 32 bits by unsigned
    // overflow. The first bytes 00 07 0E 15 add 0x150E0700. The unit refuses a write whose 113
    // does not agree with this sum.
    for (std::size_t i = 0; i < samples.size(); i += 4) {
        sum += std::uint32_t(samples[i]) | std::uint32_t(samples[i + 1]) << 8 |
               std::uint32_t(samples[i + 2]) << 16 | std::uint32_t(samples[i + 3]) << 24;
    }
    EXPECT_EQ(ask(kLibrarianEndpoint, 9,
                  m({{112, n(2)},
                     {113, n(sum)},
                     {109, str("ROOM")},
                     {114, n(1)},
                     {115, n(1)},
                     {110, bin(samples)}})),
              "{102:1009,103:0}");
    // Only filled slots are listed, each with its own number, so slot 2 appears alone.
    EXPECT_EQ(ask(kLibrarianEndpoint, 13, nil()), "{102:1010,103:0,104:[{2:\"ROOM\"}]}");
    EXPECT_EQ(ask(kLibrarianEndpoint, 12, m({{112, n(2)}})),
              "{102:1011,103:0,104:{109:\"ROOM\",114:1,115:1}}");
    EXPECT_EQ(m_unit->state().irs[2].samples, samples);
    // Op 4 answers the blob the exporter made; a cleared slot holds the default one.
    EXPECT_EQ(ask(kLibrarianEndpoint, 16, m({{107, n(0)}, {108, n(0)}}), &notices), "{102:1012,103:0}");
    EXPECT_EQ(notices, std::vector<std::string>{"{105:6,106:{107:0,108:0,109:\"New Preset\"}}"});
    // The cleared preset is answered with success and no 104 at all, while preset 1 has one. A
    // reader must therefore take a missing 104 as a valid answer.
    EXPECT_EQ(ask(kLibrarianEndpoint, 4, m({{107, n(0)}, {108, n(0)}})), "{102:1013,103:0}");
    EXPECT_NE(ask(kLibrarianEndpoint, 4, m({{107, n(0)}, {108, n(1)}})).find("103:0,104:"),
              std::string::npos);
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

TEST_F(UnitServicesTest, Op255IsRefusedAsOftenAsSwitchedThenLocksThePanel) {
    // The first two requests are refused and the third is taken. These refusals are the unit's
    // choice and not faults of form, so the error count stays at 0.
    m_unit->setLockRefusals(2);
    EXPECT_EQ(ask(kLibrarianEndpoint, 255, m({})), "{102:1000,103:2}");
    EXPECT_EQ(ask(kLibrarianEndpoint, 255, m({})), "{102:1001,103:2}");
    EXPECT_EQ(ask(kLibrarianEndpoint, 255, m({})), "{102:1002,103:0}");
    EXPECT_TRUE(m_unit->frontPanelLocked());
    // While locked, the front panel's own calls return false; op 254 unlocks it and the same call
    // works again.
    EXPECT_FALSE(m_unit->selectPreset(0, 1));
    EXPECT_EQ(ask(kLibrarianEndpoint, 254, m({})), "{102:1003,103:0}");
    EXPECT_TRUE(m_unit->selectPreset(0, 1));
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

TEST_F(UnitServicesTest, AScriptGoesBeforeTheServiceUntilScriptsAreCleared) {
    // Registered for the same channel and op as the unit's own service, so 107 being 7 proves
    // which one answered. After the scripts are cleared the same request reaches the service, with
    // no need to register it again.
    m_frames.setScript(6, 23, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.payload = SimFrameLayer::intMap({{107, 7}});
        return reply;
    });
    EXPECT_EQ(ask(kEditorEndpoint, 23, nil()), "{102:1000,103:0,104:{107:7}}");
    m_frames.clearScripts();
    EXPECT_NE(ask(kEditorEndpoint, 23, nil()).find("104:{107:0,108:0"), std::string::npos);
}

TEST_F(UnitServicesTest, TheFrontPanelChangesTheStateAndPostsItsNotices) {
    struct Case {
        const char* what;
        std::function<bool(SimUnitServices&)> act;
        std::vector<std::string> notices;
    };
    // The rows build on one another. The block is added on DSP 1, segment 2, index 0, which is
    // slot 12 + 16 + 8 = 36, and moved to position 3, so it is removed as 39. A snapshot's first
    // selection ends with notice 46 and its second with 47. The cursor's -1 goes out as an
    // unsigned 32-bit number and prints as 4294967295.
    const Case cases[] = {
        // On path B of a single-path flow: the flow changes too.
        {"add a block",
         [](SimUnitServices& u) { return u.addBlock(1, 2, 0, 16, 5, 8); },
         {"{105:23,106:{23:2,24:36,121:{5:16,26:5,27:8}}}", "{105:23,106:{23:1}}"}},
        {"turn a knob",
         [](SimUnitServices& u) { return u.turnKnob(36, 0, true, 1, 0.5f); },
         {"{105:23,106:{23:7,24:36,26:0,28:1,29:true,119:0.5}}"}},
        {"switch a block",
         [](SimUnitServices& u) { return u.switchBlock(36, false); },
         {"{105:23,106:{23:5,24:36,27:0,119:false}}"}},
        {"move a block",
         [](SimUnitServices& u) { return u.moveBlock(36, 1, 1, 3); },
         {"{105:23,106:{23:1}}"}},
        {"remove a block",
         [](SimUnitServices& u) { return u.removeBlock(39); },
         {"{105:23,106:{23:3,24:39}}"}},
        {"select a preset",
         [](SimUnitServices& u) { return u.selectPreset(1, 4); },
         {"{105:4,106:{107:1,108:4}}"}},
        {"save a preset",
         [](SimUnitServices& u) { return u.savePreset(0, 3); },
         {"{105:5,106:{107:0,108:3}}"}},
        {"rename a preset",
         [](SimUnitServices& u) { return u.renamePreset(0, 3, "CLEAN"); },
         {"{105:6,106:{107:0,108:3,109:\"CLEAN\"}}"}},
        {"rename a setlist",
         [](SimUnitServices& u) { return u.renameSetlist(1, "GIG"); },
         {"{105:2,106:{107:1,109:\"GIG\"}}"}},
        {"move a preset",
         [](SimUnitServices& u) { return u.movePreset(0, 3, 0); },
         {"{105:7,106:{107:0,108:3,122:0}}"}},
        {"change a setting",
         [](SimUnitServices& u) { return u.changeSetting(16, SimUnitState::number(120.0f)); },
         {"{105:22,106:{118:16,119:120}}"}},
        {"change the EQ",
         [](SimUnitServices& u) { return u.changeEq(2, SimUnitState::number(3.0f)); },
         {"{105:38,106:{118:2,119:3}}"}},
        {"move the cursor",
         [](SimUnitServices& u) { return u.moveCursor(-1, 4, 1, 0, 1); },
         {"{105:39,106:{24:4294967295,120:{4:4,21:{23:1,17:1}}}}"}},
        {"move the pedal", [](SimUnitServices& u) { return u.movePedal(2); }, {"{105:40,106:{91:2}}"}},
        {"press a footswitch",
         [](SimUnitServices& u) { return u.pressFootswitch(4); },
         {"{105:41,106:{70:4}}"}},
        {"select a snapshot",
         [](SimUnitServices& u) { return u.selectSnapshot(2); },
         {"{105:42,106:{92:2}}", "{105:46,106:{92:2}}"}},
        {"select it again",
         [](SimUnitServices& u) { return u.selectSnapshot(2); },
         {"{105:42,106:{92:2}}", "{105:47,106:{92:2}}"}},
        {"swap snapshots",
         [](SimUnitServices& u) { return u.swapSnapshots(0, 1); },
         {"{105:45,106:{92:[0,1]}}"}},
        {"copy a snapshot",
         [](SimUnitServices& u) { return u.copySnapshot(1, 5); },
         {"{105:44,106:{92:1,93:5}}"}},
        {"assign a command",
         [](SimUnitServices& u) { return u.assignCommand(6, 3); },
         {"{105:35,106:{24:6,77:3}}"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The panel calls do not pass through ask, so the earlier row's notices have to be removed
        // here.
        clearSent();
        EXPECT_TRUE(c.act(*m_unit));
        // Lets the notices arrive before the list is compared; without the wait, a late one would
        // be missed here or fall into the next row.
        Sleep(20);
        EXPECT_EQ(notices(), c.notices);
    }
    const SimUnitState state = m_unit->state();
    // CLEAN was given to preset 3 and then moved to 0. The swap of snapshots 0 and 1 puts
    // "SNAPSHOT 2" first and leaves the selected snapshot at 2.
    EXPECT_EQ(state.setlists[0].presets[0].name, "CLEAN");
    EXPECT_EQ(state.setlists[1].name, "GIG");
    EXPECT_EQ(state.snapshotNames[0], "SNAPSHOT 2");
    EXPECT_EQ(state.snapshot, 2u);
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

TEST_F(UnitServicesTest, AFreshFolderAndARestart) {
    const SimUnitState fresh = m_unit->state();
    ASSERT_EQ(fresh.setlists.size(), 2u);
    EXPECT_EQ(fresh.setlists[1].name, "SETLIST 2");
    ASSERT_EQ(fresh.setlists[1].presets.size(), 6u);
    EXPECT_EQ(fresh.setlists[1].presets[5].name, "New Preset");
    EXPECT_FALSE(fresh.setlists[1].presets[5].blob.empty());
    EXPECT_EQ(fresh.irs.size(), 4u);
    EXPECT_FALSE(fresh.irs[0].filled);
    // The state file is there before any change has been made, so a new folder is filled when the
    // unit starts.
    std::ifstream file(m_options.stateFolder + "/unit.state");
    EXPECT_TRUE(file.good());

    // The folder is written behind the changes; flushState writes what is not in it yet.
    m_unit->renamePreset(1, 1, "FLUSHED");
    m_unit->flushState();
    // Loading fills an existing state, so it needs one with the same counts to begin with. The
    // fresh one has other names, which means FLUSHED can come only from the file.
    SimUnitState stored = SimUnitState::fresh(m_options.counts, {});
    ASSERT_TRUE(SimUnitStateFolder::load(m_options.stateFolder, stored));
    EXPECT_EQ(stored.setlists[1].presets[1].name, "FLUSHED");

    // A unit that goes writes what is left before the next one reads the folder.
    m_unit->renamePreset(1, 2, "KEPT");
    // The argument's type decides how the value is kept: this one is an unsigned integer, those
    // below are floats, and the file must not turn 90.0 into an integer.
    m_unit->changeSetting(27, SimUnitState::number(std::uint64_t(1)));
    // Floats with whole values stay floats.
    m_unit->changeSetting(15, SimUnitState::number(90.0f));
    m_unit->changeEq(6, SimUnitState::number(5000.0f));
    m_unit->selectPreset(1, 2);
    // The old unit has to be gone before the new one is made. A single reset with a new unit would
    // construct that one first, and it would read the folder before the last changes were written.
    m_unit.reset();
    m_unit.reset(new SimUnitServices(m_frames, m_options));
    const SimUnitState again = m_unit->state();
    EXPECT_EQ(again.setlists[1].presets[2].name, "KEPT");
    EXPECT_EQ(again.settings.at(27).u, 1u);
    // The text carries the type, so "f32 90" would not match an integer 90.
    EXPECT_EQ(again.settings.at(15).text(), "f32 90");
    EXPECT_EQ(again.eqValues[6].text(), "f32 5000");
    // The edited preset's name comes from the preset that was selected last, which was preset 2 of
    // setlist 1.
    EXPECT_EQ(again.editName, "KEPT");
    EXPECT_EQ(again.setlist, 1u);
    EXPECT_EQ(again.preset, 2u);
}

// The reply without its sequence number.
std::string answer(const std::string& reply) {
    // Replies to the same request before and after a restart differ only in the sequence, so it is
    // cut off. A text without ",103:" comes back unchanged, so an empty reply stays empty.
    const std::size_t at = reply.find(",103:");
    return at == std::string::npos ? reply : reply.substr(at);
}

// The block group of the preset at a DSP, path and position; empty when none is there.
KxString groupAt(const KxOrvexPreset& preset, std::int32_t dsp, std::uint32_t path, std::uint32_t position) {
    // A block's number says nothing about its place, so every group is searched for a matching
    // path and position. A group that lacks one of the two is passed over.
    for (int number = 0; number < KxOrvexPreset::kBlockGroupCount; ++number) {
        KxString key;
        key.format("block%d", number);
        KxVariant p, q;
        if (preset.getParamValue(dsp, key, "@path", p) && preset.getParamValue(dsp, key, "@position", q) &&
            p.toUInt32() == path && q.toUInt32() == position) {
            return key;
        }
    }
    return KxString();
}

// A value that is not there comes back as a default KxVariant, so a missing parameter shows up in
// the comparison at the caller.
KxVariant valueAt(const KxOrvexPreset& preset, std::int32_t dsp, const KxString& group, const char* param) {
    KxVariant value;
    preset.getParamValue(dsp, group, param, value);
    return value;
}

// Edits through the Editor's requests reach the preset the unit exports, with the flow, the
// block's and its cab's values, a footswitch's block and a footswitch controller; a restart
// keeps all of it, slots and addresses alike.
TEST_F(UnitServicesTest, EditsReachTheExportedPresetAndARestartKeepsThem) {
    // Checks only that the request succeeded and leaves the content to the later reads. The trace
    // names the op that failed.
    const auto ok = [this](std::uint8_t op, const Pack& body) {
        SCOPED_TRACE(int(op));
        EXPECT_NE(ask(kEditorEndpoint, op, body).find(",103:0"), std::string::npos);
    };
    // An amp with a cab at DSP 0, path A position 2 (flow "A": segment 1), its drive, the cab's
    // distance and microphone; then a block on path B, which gives the flow "AB".
    ok(39, m({{120, m({{56, n(0)}, {50, m({{57, n(1)}, {118, n(2)}})}})},
              {50, m({{5, n(18)}, {26, n(6)}, {27, n(8)}})}}));
    // Slot 14 is path A position 2. With 29 true the value is a parameter, and 26 picks the block
    // (0) or its cab (1). With 29 false it is a property, here the cab's microphone. So these
    // three set Drive to 7.5, Distance to 3 and "@mic" to 2.
    ok(30, m({{24, n(14)}, {29, yes(true)}, {26, n(0)}, {28, n(0)}, {119, f(7.5f)}}));
    ok(30, m({{24, n(14)}, {29, yes(true)}, {26, n(1)}, {28, n(0)}, {119, f(3.0f)}}));
    ok(30, m({{24, n(14)}, {29, yes(false)}, {26, n(1)}, {28, n(0)}, {119, n(2)}}));
    // Segment 2 is path B. A cab of 0xFFFFFFFF means that the block has none.
    ok(39, m({{120, m({{56, n(0)}, {50, m({{57, n(2)}, {118, n(0)}})}})},
              {50, m({{5, n(1)}, {26, n(5)}, {27, n(0xFFFFFFFF)}})}}));
    // Split at 2 (flow "SAB"), join at 6 ("SABJ"); the amp is now the first of segment 1.
    ok(46, m({{76, n(2)}}));
    ok(47, m({{76, n(6)}}));
    // Slot 20 is path B position 0, the block just added. The write ops count footswitches one
    // lower than op 33 does: what is set here for 4 is read back below as 102:5.
    ok(56, m({{102, n(4)}, {24, n(20)}}));
    ok(59, m({{102, n(4)}, {109, str("RHYTHM")}}));
    ok(61, m({{102, n(4)}, {66, n(3)}}));
    // Controller 8 is footswitch 2: the amp's "Bright" becomes that footswitch's entry.
    ok(37, m({{24, n(14)}, {29, yes(true)}, {26, n(0)}, {28, n(1)}, {74, n(8)}, {71, n(0)}}));
    // Footswitch 2 is also the target of controller 8 above, so this label ends up on the
    // controller's entry in the exported preset.
    ok(58, m({{102, n(2)}, {65, yes(true)}}));
    ok(59, m({{102, n(2)}, {109, str("BRIGHT")}}));
    // Global parameters: the tempo on footswitch 3 (controller 9) through DSP 0's input A, the
    // pickup model on MIDI CC 20 through DSP 1's input A with its low end at 2.
    ok(37, m({{24, n(0)}, {94, n(16)}, {74, n(9)}, {71, n(0)}}));
    ok(61, m({{102, n(3)}, {66, n(5)}}));
    ok(37, m({{24, n(2)}, {94, n(45)}, {74, n(18)}, {71, n(20)}}));
    // Sets the low end of the range for the assignment made just before, which has to exist by
    // then. Op 36 later returns it as 2 next to controller 18 and CC 20.
    ok(65, m({{24, n(2)}, {94, n(45)}, {119, n(2)}}));
    ok(89, m({{92, n(1)}, {109, str("VERSE")}}));
    // Command slot 7 is footswitch 1's: the command is the switch's one entry, and its slot holds
    // the switch's properties.
    ok(67, m({{24, n(7)}, {77, n(4)}}));
    // 28 is the place of the field within the command and 81 its value, so op 48 later shows 9 as
    // the fourth of five values.
    ok(68, m({{24, n(7)}, {77, n(4)}, {28, n(3)}, {81, n(9)}}));
    ok(58, m({{102, n(1)}, {65, yes(true)}}));
    ok(59, m({{102, n(1)}, {109, str("SCENE")}}));

    const std::string amp = answer(ask(kEditorEndpoint, 45, m({{102, n(14)}})));
    // The amp went in at index 2, but the split at 2 now starts segment 1 there, so its index is
    // 0. The 61 counts three parameters; the fourth entry is the microphone, a property that is
    // not counted.
    EXPECT_EQ(amp, ",103:0,104:{120:{56:0,50:{57:1,118:0}},63:{102:14,59:true,50:{5:18,26:6,27:8},55:{61:3,"
                   "106:[{28:0,29:0,2:7.5},{28:0,29:1,2:false},{28:1,29:0,2:3},{28:1,29:0,2:2}]}}}}");
    const std::string footswitch = answer(ask(kEditorEndpoint, 33, m({{102, n(3)}})));
    EXPECT_EQ(footswitch, ",103:0,104:{102:3,65:true,109:\"BRIGHT\",67:[{68:2,69:{24:14,29:true,26:0,28:1},"
                          "59:true,66:0}]}}");
    const std::string tempo = answer(ask(kEditorEndpoint, 33, m({{102, n(4)}})));
    EXPECT_EQ(tempo, ",103:0,104:{102:4,65:false,66:5,67:[{68:4,69:{24:0,94:16},59:true,66:0}]}}");
    const std::string command = answer(ask(kEditorEndpoint, 33, m({{102, n(2)}})));
    EXPECT_EQ(command, ",103:0,104:{102:2,65:true,109:\"SCENE\",67:[{68:3,69:{},59:true,66:0}]}}");
    const std::string pickup = answer(ask(kEditorEndpoint, 36, m({{24, n(2)}, {94, n(45)}})));
    EXPECT_EQ(pickup, ",103:0,104:{0:18,1:20,2:2,3:1}}");
    const std::string block = answer(ask(kEditorEndpoint, 33, m({{102, n(5)}})));
    EXPECT_EQ(block, ",103:0,104:{102:5,65:false,109:\"RHYTHM\",66:3,67:[{68:1,69:{24:20},59:true,66:0}]}}");
    // This answer has no expected text here; it is kept only to be compared with the one after the
    // restart.
    const std::string ids = answer(ask(kEditorEndpoint, 80, nil()));
    const std::string slot = answer(ask(kEditorEndpoint, 48, m({{24, n(7)}})));
    EXPECT_EQ(slot, ",103:0,104:{77:4,78:[0,0,0,9,0]}}");

    // The unit's blob, read by the project's importer.
    const Bytes blob = m_unit->state().editBlob;
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // An assertion, because the reads below would have nothing to work on if the import failed.
    ASSERT_GE(preset.importDevicePreset(&m_options.context, blob.data(), std::uint32_t(blob.size()), true),
              0);
    EXPECT_STREQ(valueAt(preset, -1, "global", "@topology0").toString().c_str(), "SABJ");
    EXPECT_EQ(valueAt(preset, 0, "split", "@position").toUInt32(), 2u);
    EXPECT_EQ(valueAt(preset, 0, "join", "@position").toUInt32(), 6u);
    // The exported position is counted along the path and not within the segment, so the amp is
    // still at 2 although its index is 0.
    const KxString ampGroup = groupAt(preset, 0, 0, 2);
    ASSERT_FALSE(ampGroup.isEmpty());
    EXPECT_STREQ(valueAt(preset, 0, ampGroup, "@model").toString().c_str(), "QS2_Hexamp");
    EXPECT_FLOAT_EQ(valueAt(preset, 0, ampGroup, "Drive").toFloat(), 7.5f);
    // The cab is a group of its own. The amp's "@cab" holds the name of that group, which is then
    // read like a block.
    const KxString cab = valueAt(preset, 0, ampGroup, "@cab").toString();
    EXPECT_STREQ(valueAt(preset, 0, cab, "@model").toString().c_str(), "QS2_CabQuad");
    EXPECT_FLOAT_EQ(valueAt(preset, 0, cab, "Distance").toFloat(), 3.0f);
    EXPECT_EQ(valueAt(preset, 0, cab, "@mic").toInt32(), 2);
    const KxString pathB = groupAt(preset, 0, 1, 0);
    EXPECT_STREQ(valueAt(preset, 0, pathB, "@model").toString().c_str(), "QS2_Grindle");
    KxOrvexPreset::AssignmentMap footswitches, controllers;
    preset.collectFootswitchAssignments(0, footswitches);
    // The map is keyed by the number used in the write ops, so the block is found under 4. Its
    // entry is the path of the group, such as "dsp0." and the group's name.
    ASSERT_EQ(footswitches[4].count(), 1);
    EXPECT_STREQ(footswitches[4].at(0).c_str(), (KxString("dsp0.") + pathB).c_str());
    preset.collectControllerAssignments(controllers);
    ASSERT_EQ(controllers[8].count(), 1);
    EXPECT_STREQ(controllers[8].at(0).c_str(), (KxString("dsp0.") + ampGroup + ".Bright").c_str());
    // The label is stored under the controlled parameter's path and not under the footswitch, so
    // the path has to be taken from the controller's entry.
    EXPECT_STREQ(valueAt(preset, -1, "controller", (controllers[8].at(0) + ".@fs_customlabel").c_str())
                     .toString()
                     .c_str(),
                 "BRIGHT");
    ASSERT_EQ(controllers[9].count(), 1);
    EXPECT_STREQ(controllers[9].at(0).c_str(), "global.@tempo");
    ASSERT_EQ(controllers[18].count(), 1);
    EXPECT_STREQ(controllers[18].at(0).c_str(), "global.@pellane_model");
    EXPECT_EQ(valueAt(preset, -1, "controller", "global.@pellane_model.@cc").toUInt32(), 20u);
    // Global parameters keep the DSP and the input they were assigned through; slot 2 was DSP 1's
    // input A.
    EXPECT_EQ(valueAt(preset, -1, "controller", "global.@pellane_model.@globaldsp").toInt32(), 1);
    EXPECT_STREQ(valueAt(preset, -1, "controller", "global.@pellane_model.@globalblock").toString().c_str(),
                 "inputA");
    EXPECT_STREQ(valueAt(preset, -1, KxOrvexCommandSlotName(7), "@fs_customlabel").toString().c_str(),
                 "SCENE");
    EXPECT_STREQ(valueAt(preset, -1, "snapshot1", "@name").toString().c_str(), "VERSE");
    const char* const* fields = nullptr;
    int count = 0, snapshotField = 0;
    KxOrvexCommandTypeFields(4, fields, count, snapshotField);
    // Guards the use of fields[3] below. Field names depend on the command's type, so they come
    // from the table and are not written out.
    ASSERT_GE(count, 4);
    EXPECT_EQ(valueAt(preset, -1, KxOrvexCommandSlotName(7), "@command").toUInt32(), 4u);
    EXPECT_EQ(valueAt(preset, -1, KxOrvexCommandSlotName(7), fields[3]).toUInt32(), 9u);

    // The old unit gives its services back before the new one takes them.
    m_unit.reset();
    m_unit.reset(new SimUnitServices(m_frames, m_options));
    // The same reads as before the restart, compared with the texts kept from then. They cover the
    // block, the footswitches, the controllers and the command.
    EXPECT_EQ(answer(ask(kEditorEndpoint, 45, m({{102, n(14)}}))), amp);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 33, m({{102, n(3)}}))), footswitch);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 33, m({{102, n(5)}}))), block);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 80, nil())), ids);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 48, m({{24, n(7)}}))), slot);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 33, m({{102, n(4)}}))), tempo);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 33, m({{102, n(2)}}))), command);
    EXPECT_EQ(answer(ask(kEditorEndpoint, 36, m({{24, n(2)}, {94, n(45)}}))), pickup);
    EXPECT_EQ(m_unit->flow(0).topology, 1u);
    EXPECT_EQ(m_unit->state().snapshotNames[1], "VERSE");
    // The preset was edited but not saved, and this mark has to survive the restart together with
    // the edits.
    EXPECT_TRUE(m_unit->state().modified);
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

// A block's footswitch entries and controller assignments follow it to its new slot and go with
// it.
TEST_F(UnitServicesTest, AMovedBlockTakesItsAssignmentsAlong) {
    const auto ok = [this](std::uint8_t op, const Pack& body) {
        SCOPED_TRACE(int(op));
        EXPECT_NE(ask(kEditorEndpoint, op, body).find(",103:0"), std::string::npos);
    };
    ok(39, m({{120, m({{56, n(0)}, {50, m({{57, n(1)}, {118, n(0)}})}})},
              {50, m({{5, n(17)}, {26, n(6)}, {27, n(0xFFFFFFFF)}})}}));
    // Gives slot 12 one entry of each sort: the whole block on footswitch 1, and its first
    // parameter on controller 9, which is footswitch 3. Op 33 reads them as 2 and 4.
    ok(56, m({{102, n(1)}, {24, n(12)}}));
    ok(37, m({{24, n(12)}, {29, yes(true)}, {26, n(0)}, {28, n(0)}, {74, n(9)}, {71, n(0)}}));
    // Position 0 to 5 on path A turns slot 12 into 12 + 5 = 17, the number the entries must name
    // from now on.
    EXPECT_EQ(answer(ask(kEditorEndpoint, 43, m({{75, n(0)}, {76, n(5)}}))), ",103:0,104:{102:17}}");
    const auto record = [this](std::uint64_t number) {
        return answer(ask(kEditorEndpoint, 33, m({{102, n(number)}})));
    };
    EXPECT_EQ(record(2), ",103:0,104:{102:2,65:false,67:[{68:1,69:{24:17},59:true,66:0}]}}");
    EXPECT_EQ(record(4),
              ",103:0,104:{102:4,65:false,67:[{68:2,69:{24:17,29:true,26:0,28:0},59:true,66:0}]}}");
    // Asks with the new slot number; finding controller 9 there shows that the assignment moved
    // along with the block.
    const Pack controller = m({{24, n(17)}, {29, yes(true)}, {26, n(0)}, {28, n(0)}});
    EXPECT_EQ(answer(ask(kEditorEndpoint, 36, controller)), ",103:0,104:{0:9,1:0,2:0,3:1}}");

    // Segment 1, index 5 is where the block now stands. Removing it leaves both footswitch records
    // in place with empty lists, and the controller reads 0 but is still a successful answer.
    ok(28, m({{120, m({{56, n(0)}, {50, m({{57, n(1)}, {118, n(5)}})}})}}));
    EXPECT_EQ(record(2), ",103:0,104:{102:2,65:false,67:[]}}");
    EXPECT_EQ(record(4), ",103:0,104:{102:4,65:false,67:[]}}");
    EXPECT_EQ(answer(ask(kEditorEndpoint, 36, controller)), ",103:0,104:{0:0,1:0,2:0,3:1}}");
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

// What the unit refuses without counting: well formed, but not in its flow, its models or its
// slots.
TEST_F(UnitServicesTest, BlockRequestsOutsideTheFlowAreRefused) {
    struct Case {
        const char* what;
        std::uint8_t op;
        Pack body;
    };
    // The DSP and the value under 5 stay fixed, so the rows differ only in segment, index, model
    // and cab.
    const auto insert = [](std::uint64_t segment, std::uint64_t index, std::uint64_t model,
                           std::uint64_t cab) {
        return m({{120, m({{56, n(0)}, {50, m({{57, n(segment)}, {118, n(index)}})}})},
                  {50, m({{5, n(1)}, {26, n(model)}, {27, n(cab)}})}});
    };
    // Each row is refused for its own reason. Model 5 has parameters 0 and 1, so index 2 is the
    // first one past its list. The last row asks for a cab's parameter on a block that was made
    // without one.
    const Case cases[] = {
        {"segment 0 without a split", 39, insert(0, 0, 5, 0xFFFFFFFF)},
        {"segment 3 without a join", 39, insert(3, 0, 5, 0xFFFFFFFF)},
        {"a model the symbol table lacks", 39, insert(1, 0, 77, 0xFFFFFFFF)},
        {"a cab the symbol table lacks", 39, insert(1, 0, 5, 77)},
        {"a split in flow A", 46, m({{76, n(3)}})},
        {"no join to remove", 47, m({{76, n(9)}})},
        {"a parameter past the model's list", 30,
         m({{24, n(12)}, {29, yes(true)}, {26, n(0)}, {28, n(2)}, {119, n(1)}})},
        {"a cab parameter of a block without a cab", 30,
         m({{24, n(12)}, {29, yes(true)}, {26, n(1)}, {28, n(0)}, {119, n(1)}})},
    };
    // Fills slot 12 with a valid block first. If this failed, the two parameter rows would be
    // refused because the slot is empty, and would prove nothing.
    ASSERT_NE(ask(kEditorEndpoint, 39, insert(1, 0, 5, 0xFFFFFFFF)).find(",103:0"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(ask(kEditorEndpoint, c.op, c.body).find(",103:2"), std::string::npos);
    }
    // A refused request leaves the flow as it was, although some rows name segments that another
    // flow has.
    EXPECT_EQ(m_unit->flow(0).topology, 0u);
    // A position word past 9 is no request of the table's ranges: counted.
    EXPECT_NE(ask(kEditorEndpoint, 46, m({{76, n(10)}})).find(",103:2"), std::string::npos);
    // The eight refusals in the table add nothing to the count; the position of 10 accounts for
    // the single error.
    EXPECT_EQ(m_frames.protocolErrors(), 1);
}

TEST_F(UnitServicesTest, ABadStateFileKeepsWhatFits) {
    // Works on a copy of the unit's state, so the changes below do not reach the running unit.
    SimUnitState state = m_unit->state();
    state.setlists[0].name = "MINE";
    state.irs.resize(9);
    const Bytes good = SimUnitStateFolder::write(state);
    SimUnitState read = SimUnitState::fresh(m_options.counts, {});
    // The IR section holds more slots than this unit has: only it starts fresh.
    EXPECT_EQ(SimUnitStateFolder::read(good.data(), good.size(), read), std::vector<std::string>{"irs"});
    EXPECT_EQ(read.setlists[0].name, "MINE");
    EXPECT_EQ(read.irs.size(), 4u);
    // Tries an empty file, one byte, half of it and all but the last byte. Each is refused as a
    // whole, under the name "file", and the state passed in keeps its fresh names.
    for (std::size_t cut : {std::size_t(0), std::size_t(1), good.size() / 2, good.size() - 1}) {
        SimUnitState partial = SimUnitState::fresh(m_options.counts, {});
        EXPECT_EQ(SimUnitStateFolder::read(good.data(), cut, partial), std::vector<std::string>{"file"});
        EXPECT_EQ(partial.setlists[0].name, "SETLIST 1");
    }
    // A unit whose file does not read starts fresh.
    {
        // The inner block closes the stream, so the text is on disk before the next unit opens the
        // file.
        std::ofstream file(m_options.stateFolder + "/unit.state", std::ios::binary | std::ios::trunc);
        file << "not a state";
    }
    m_unit.reset(new SimUnitServices(m_frames, m_options));
    EXPECT_EQ(m_unit->state().setlists[0].name, "SETLIST 1");
}

} // namespace
