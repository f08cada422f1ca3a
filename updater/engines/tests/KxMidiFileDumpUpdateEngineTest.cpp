/*
 * Checks the file dump update at two levels. The packet tests call the engine's static builders
 * and parser directly and compare bytes, lengths and refusals. The fixture tests run a whole
 * update: a port is found and opened on the simulated unit, an archive is built around the file,
 * startUpdate hands the work to a pool job, and joining that job gives the result. The listener's
 * states and the unit's counters are checked after the join, so they describe a finished update.
 */
#include "updater/engines/KxMidiFileDumpUpdateEngine.h"

#include "foundation/KxThreadPool.h"
#include "platform/win32/WinSync.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxSystemMidiMsgPort.h"
#include "updater/engines/tests/MidiUnitFixture.h"

#include <atomic>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Engine = KxMidiFileDumpUpdateEngine;
// The envelope carries the id's top and bottom bytes, 0x11 and 0x03, at positions 4 and 5.
constexpr std::uint32_t kFootController = 0x110003;

// Lets a builder write into a full-size buffer and cuts it to the returned length. A negative
// return, the builders' refusal, becomes an empty vector instead of a huge resize.
Bytes packet(const std::function<int(std::uint8_t*)>& build) {
    Bytes out(Engine::kPacketBufferSize);
    const int n = build(out.data());
    out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return out;
}

TEST(KxMidiFileDumpPackets, HeaderDataAndHandshakesByteForByte) {
    EXPECT_EQ(packet([](std::uint8_t* out) {
                  // The length 100 goes out as 0x64 0x00 0x00 0x00, low byte first, between "BIN "
                  // and the ten characters of the name.
                  return Engine::buildHeader(out, kFootController, 32, "Kelto5.bin", 100);
              }),
              (Bytes{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x01, 0x42, 0x49, 0x4E, 0x20, 0x64, 0x00,
                     0x00, 0x00, 0x4B, 0x65, 0x6C, 0x74, 0x6F, 0x35, 0x2E, 0x62, 0x69, 0x6E, 0xF7}));
    const std::uint8_t file[] = {0x80, 0x01};
    std::uint32_t consumed = 0;
    // File bytes 0x80 0x01 become three seven-bit bytes: the high bits collected in front, the
    // first byte's at bit 6 (0x40), then 0x00 and 0x01. The count field at position 8 holds the
    // encoded length less one, 3 - 1 = 2, and 0x41 is the check byte over those three.
    EXPECT_EQ(packet([&](std::uint8_t* out) {
                  return Engine::buildDataPacket(out, kFootController, 0, 32, file, 2, &consumed);
              }),
              (Bytes{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x02, 0x00, 0x02, 0x40, 0x00, 0x01, 0x41, 0xF7}));
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(packet([](std::uint8_t* out) { return Engine::buildHandshake(out, kFootController, 0x7B); }),
              (Bytes{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7B, 0x00, 0xF7}));
    // The surface's id puts 0x21 and 0x03 in the envelope.
    EXPECT_EQ(packet([](std::uint8_t* out) { return Engine::buildHandshake(out, 0x210003, 0x7D); })[4], 0x21);
}

TEST(KxMidiFileDumpPackets, PayloadsFillWholeGroupsUpToThePacketSize) {
    Bytes file(30);
    for (std::size_t i = 0; i < file.size(); ++i) {
        // The values run from 0xF0 to 0xFF and wrap to 0x00 at index 16, so the first two groups
        // of seven have all their high bits set.
        file[i] = static_cast<std::uint8_t>(0xF0 + i);
    }
    std::uint32_t consumed = 0;
    const Bytes first = packet([&](std::uint8_t* out) {
        return Engine::buildDataPacket(out, kFootController, 0, 32, file.data(), 30, &consumed);
    });
    // 32 encoded bytes are four groups of one high-bit byte and seven data bytes, so 4 * 7 = 28
    // file bytes go in and two wait for the next packet. The 11 extra bytes are nine before the
    // data, the check byte and F7.
    EXPECT_EQ(consumed, 28u);
    EXPECT_EQ(first.size(), 32u + 11);
    EXPECT_EQ(first[8], 31);
    // Every byte's high bit set: each group's high-bit byte is 0x7F.
    EXPECT_EQ(first[9], 0x7F);
    const Bytes second = packet([&](std::uint8_t* out) {
        return Engine::buildDataPacket(out, kFootController, 1, 32, file.data() + 28, 2, &consumed);
    });
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(second[8], 2);
    std::uint32_t big = 0;
    const Bytes wide(500, 0x11);
    packet([&](std::uint8_t* out) {
        return Engine::buildDataPacket(out, kFootController, 0, 128, wide.data(), 500, &big);
    });
    // 128 / 8 = 16 groups of seven file bytes.
    EXPECT_EQ(big, 112u);
}

TEST(KxMidiFileDumpPackets, RefusedArguments) {
    std::uint8_t out[Engine::kPacketBufferSize];
    std::uint32_t consumed = 0;
    const std::uint8_t file[1] = {0};
    // 64 is the smallest file length accepted and 65536 is too long. Packet numbers travel in
    // seven bits, so 128 is refused, and so is a packet with no file bytes left to carry.
    EXPECT_EQ(Engine::buildHeader(out, kFootController, 32, "Kelto5.bin", 63), -4);
    EXPECT_EQ(Engine::buildHeader(out, kFootController, 32, "Kelto5.bin", 65536), -4);
    EXPECT_EQ(Engine::buildHeader(out, kFootController, 32, "Kelto5.bin", 64), 26);
    EXPECT_EQ(Engine::buildHeader(out, kFootController, 32, std::string(32, 'a'), 100), -4);
    EXPECT_EQ(Engine::buildDataPacket(out, kFootController, 128, 32, file, 1, &consumed), -4);
    EXPECT_EQ(Engine::buildDataPacket(out, kFootController, 0, 32, file, 0, &consumed), -4);
}

TEST(KxMidiFileDumpPackets, HandshakesParsedOnlyFromWhatTheyHold) {
    // maker is the parser's return value; forUs also needs the two product bytes to match. A
    // message from the right maker with an unknown command, or one that ends before its packet
    // number, gives ERROR and packet 0.
    struct Row {
        Bytes message;
        bool maker;
        bool forUs;
        Engine::Status status;
        int packet;
    };
    const Row rows[] = {
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7F, 0x05, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_ACK,
         5},
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7E, 0x09, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_NAK,
         9},
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7C, 0x00, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_WAIT,
         0},
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7D, 0x00, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_CANCEL,
         0},
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x10, 0x00, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_ERROR,
         0},
        {{0xF0, 0x00, 0x02, 0x7A, 0x11, 0x03, 0x7F, 0xF7},
         true,
         true,
         Engine::kMKSysExCallbackStatus_ERROR,
         0},
        {{0xF0, 0x00, 0x02, 0x7A, 0x21, 0x03, 0x7F, 0x05, 0xF7},
         true,
         false,
         Engine::kMKSysExCallbackStatus_ERROR,
         0},
        {{0xF0, 0x7E, 0x7F, 0x06, 0x02, 0xF7}, false, false, Engine::kMKSysExCallbackStatus_ERROR, 0},
        {{0xF0, 0x00}, false, false, Engine::kMKSysExCallbackStatus_ERROR, 0},
    };
    for (const Row& row : rows) {
        // No row expects NONE or -1, so a status or number left unwritten fails the test. forUs
        // starts true to catch the rows that expect false.
        bool forUs = true;
        Engine::Status status = Engine::kMKSysExCallbackStatus_NONE;
        int number = -1;
        EXPECT_EQ(Engine::parseHandshake(row.message.data(), static_cast<std::int32_t>(row.message.size()),
                                         kFootController, &forUs, &status, &number),
                  row.maker);
        EXPECT_EQ(forUs, row.forUs);
        EXPECT_EQ(status, row.status);
        EXPECT_EQ(number, row.packet);
    }
}

// The vector has no lock: read it once the job is joined. last stays at -1 until the first
// progress report.
class StateRecorder : public UpdateEngineListener {
public:
    void firmwareUpdateStateChange(UpdateEngineState state) override {
        states.push_back(state);
        if (state == kUpdateFailed || state == kUpdateComplete) {
            ended.store(true);
        }
    }
    void firmwareUpdateProgress(float fraction) override { last = fraction; }
    std::vector<int> states;
    std::atomic<bool> ended{false};
    float last = -1;
};

// A scripted unit and the outcome it should lead to. Key 0 in answers is the reply to the header,
// higher keys are replies to data packets, and an empty map means plain ACKs. cancelSent is about
// the engine's cancel handshake reaching the unit, not the unit's own.
struct DumpRow {
    const char* name;
    std::map<int, SimMidiUnit::Answer> answers;
    bool silent;
    KxErr result;
    bool cancelSent;
    bool dumped;
};

using A = SimMidiUnit::Answer;

class FileDump : public MidiUnitFixture, public ::testing::WithParamInterface<DumpRow> {
protected:
    // The order matters: the search needs a plugged unit, and open needs a port that the search
    // has found.
    void SetUp() override {
        MidiUnitFixture::SetUp();
        plug();
        m_port = std::make_unique<KxSystemMidiMsgPort>(nullptr, kUpdateMode, "Kelto 5", "Kelto 5");
        ASSERT_EQ(m_port->initializeForPlatform(), 0);
        ASSERT_EQ(m_port->open(), 0);
    }
    // The engine holds the port's raw pointer, so it is destroyed first.
    void TearDown() override {
        m_engine.reset();
        m_port.reset();
        MidiUnitFixture::TearDown();
    }
    // The update's result, once the engine ended.
    KxErr run(const Bytes& file, const std::function<void()>& during = {}) {
        // A member, not a local: startUpdate gets a bare pointer and the job goes on after the
        // call returns.
        m_archive = FwArchiveBuilder::flashArchive(kFootController, 1, {FwSlice{1, 1, file}});
        m_engine = std::make_unique<Engine>(kFootController, 32, "Kelto5.bin");
        // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
        // function returns one.
        EXPECT_EQ(m_engine->initialize(), 0);
        m_engine->setListener(&m_states);
        EXPECT_EQ(m_engine->startUpdate(m_port.get(), m_archive.data(),
                                        static_cast<std::uint32_t>(m_archive.size())),
                  0);
        if (during) {
            during();
        }
        return KxThreadPool::instance()->join(m_engine->jobId(), -1);
    }

    std::unique_ptr<KxSystemMidiMsgPort> m_port;
    std::unique_ptr<Engine> m_engine;
    Bytes m_archive;
    StateRecorder m_states;
};

TEST_P(FileDump, AgainstTheUnit) {
    const DumpRow& row = GetParam();
    m_unit->setAnswers(row.answers);
    m_unit->setSilent(row.silent);
    // 143 packets: the numbers wrap past 127.
    const Bytes file = SimMidiUnit::firmwareFile("1.3.0.0.0", 4000);
    EXPECT_EQ(run(file), row.result);
    EXPECT_EQ(m_states.states.back(), row.result >= 0 ? kUpdateComplete : kUpdateFailed);
    // A cancel handshake still under way when the job ends gets 200 ms to be counted.
    Sleep(200);
    EXPECT_EQ(m_unit->cancelsReceived(), row.cancelSent ? 1 : 0);
    EXPECT_EQ(m_unit->dumpsCompleted(), row.dumped ? 1 : 0);
    if (row.dumped) {
        EXPECT_EQ(m_unit->lastFile(), file);
        EXPECT_EQ(m_unit->applicationVersion(), "1.3.0.0.0");
        EXPECT_FLOAT_EQ(m_states.last, 1.0f);
    } else {
        // Refused at the header, the unit never left its application.
        EXPECT_EQ(m_unit->inBootloader(), row.answers.count(0) == 0 || row.answers.at(0) != A::Cancel);
    }
    EXPECT_EQ(m_unit->protocolErrors(), 0);
}

// Silence is judged by when it starts: from the header on, the dump runs through unanswered and
// succeeds; after an acknowledged header it ends in -9207. An endless WAIT gives -1 at the header
// but -9207 at a packet. A reply with the wrong packet number gives -9206, while a NAK for the
// right one is cured by a resend.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileDump,
    ::testing::Values(DumpRow{"AckThroughout", {}, false, 0, false, true},
                      DumpRow{"HeaderWaitThenAck", {{0, A::Wait}}, false, 0, false, true},
                      DumpRow{"PacketWaitThenAck", {{7, A::Wait}}, false, 0, false, true},
                      DumpRow{"WaitWithoutEnd", {{3, A::WaitForever}}, false, -9207, true, false},
                      DumpRow{"HeaderWaitWithoutEnd", {{0, A::WaitForever}}, false, -1, true, false},
                      DumpRow{"NakThenAckOnTheResend", {{5, A::Nak}}, false, 0, false, true},
                      DumpRow{"NakForAnotherPacket", {{5, A::NakOther}}, false, -9206, true, false},
                      DumpRow{"AckWithAnotherNumber", {{5, A::AckOther}}, false, -9206, true, false},
                      DumpRow{"SilenceAfterTheHeadersAck", {{4, A::Silent}}, false, -9207, true, false},
                      DumpRow{"SilenceFromTheHeaderOn", {}, true, 0, false, true},
                      DumpRow{"TheUnitsCancel", {{9, A::Cancel}}, false, -5, true, false},
                      DumpRow{"HeaderCancelled", {{0, A::Cancel}}, false, -5, true, false}),
    [](const ::testing::TestParamInfo<DumpRow>& info) { return std::string(info.param.name); });

// TEST_F gives this parameterized fixture no row, so GetParam must not be called here.
TEST_F(FileDump, AUserCancelEndsWithoutTheCancelHandshake) {
    const Bytes file = SimMidiUnit::firmwareFile("1.3.0.0.0", 4000);
    const KxErr result = run(file, [&] {
        // Five data packets prove the dump is under way and the unit is in its bootloader, as
        // checked below.
        while (m_unit->dataPackets() < 5) {
            Sleep(10);
        }
        unplug();
        m_engine->CancelUpdate();
    });
    EXPECT_EQ(result, Engine::KxERR_DEVLIB_UPDATER_EXCEPTION);
    EXPECT_EQ(m_states.states.back(), kUpdateFailed);
    EXPECT_EQ(m_unit->cancelsReceived(), 0);
    EXPECT_TRUE(m_unit->inBootloader());
    EXPECT_EQ(m_unit->protocolErrors(), 0);
}

TEST_F(FileDump, AnArchiveForAnotherProductNeverReachesTheUnit) {
    m_archive = FwArchiveBuilder::flashArchive(0x210003, 1, {FwSlice{1, 1, Bytes(100, 1)}});
    m_engine = std::make_unique<Engine>(kFootController, 32, "Kelto5.bin");
    ASSERT_EQ(m_engine->initialize(), 0);
    m_engine->setListener(&m_states);
    ASSERT_EQ(
        m_engine->startUpdate(m_port.get(), m_archive.data(), static_cast<std::uint32_t>(m_archive.size())),
        0);
    EXPECT_LT(KxThreadPool::instance()->join(m_engine->jobId(), -1), 0);
    // startUpdate itself accepts the archive; the mismatch turns up inside the job, after
    // kUpdateStarted. A null port, in contrast, is refused at once with -4.
    EXPECT_EQ(m_states.states, (std::vector<int>{kUpdateStarted, kUpdateFailed}));
    EXPECT_EQ(m_unit->dataPackets(), 0);
    EXPECT_EQ(m_engine->startUpdate(nullptr, m_archive.data(), 4), -4);
}

} // namespace
