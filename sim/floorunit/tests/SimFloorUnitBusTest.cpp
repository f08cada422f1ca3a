/*
 * Plays the host against the simulated unit's bus: records are encoded, handed to the unit, and
 * its answers are parsed back and collected. The first test exercises the parser alone; the
 * fixture's tests cover opening, credit, keep-alives, closing, fault switches and the counting of
 * protocol errors. A connection starts with a SYN of sequence 1, and later host records must count
 * up from there. Answers accumulate over a test, so the checks index into one growing list.
 */
#include "sim/floorunit/SimFloorUnitBus.h"
#include "platform/win32/KxClock.h"

#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimBusRecord.h"
#include <algorithm>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kHost = 0x2002;
constexpr std::uint16_t kEditor = SimFloorUnitBus::kEditorEndpoint;
constexpr std::uint16_t kNotify = SimFloorUnitBus::kNotifyEndpoint;

// Builds a valid record from the host unless the arguments say otherwise; tests then alter single
// fields to break one rule at a time.
SimBusRecord hostRecord(std::uint8_t sequence, std::uint8_t flags, std::size_t payload = 0,
                        std::uint16_t destination = kEditor) {
    SimBusRecord record;
    // A SYN travels as kind 2 and the other records as kind 1.
    record.kind = (flags & kSimBusSyn) != 0 ? 2 : 1;
    record.source = kHost;
    record.destination = destination;
    record.hop = 0;
    record.window = 512;
    record.sequence = sequence;
    // The data flag follows from the payload, so passing it explicitly with no payload yields the
    // contradictory record that the violations test needs.
    record.flags = static_cast<std::uint8_t>(flags | (payload != 0 ? kSimBusData : 0));
    record.credit = 4096;
    record.payload.assign(payload, 0x5A);
    return record;
}

// Records and problems are counted separately because some faults are only noted while the record
// is kept, and others cost the record too.
TEST(SimBusRecord, ParsesTransfersAndNamesWhatIsWrong) {
    Bytes good = SimBusEncodeRecord(hostRecord(1, kSimBusSyn | kSimBusHeartbeatRequest));
    Bytes data = SimBusEncodeRecord(hostRecord(2, 0, 5));
    // Takes the bytes by value, so the well-formed originals stay intact for the other cases.
    auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    // Written out by hand: 16 bytes in all, which is too short for this kind.
    Bytes shortSyn = {0x08, 0x00, 0x00, 0x28, 0x02, 0x20, 0xED, 0x03, 0, 1, 0, 1, 0, 0, 0, 0};
    struct Case {
        const char* name;
        Bytes transfer;
        std::size_t records;
        std::size_t problems;
    };
    Bytes both = good;
    both.insert(both.end(), data.begin(), data.end());
    Bytes trailing = data;
    trailing.insert(trailing.end(), {0, 0, 0, 0});
    // Cutting 4 bytes keeps the size a multiple of 4, so only the overrun is reported. The case
    // that cuts 3 breaks the padding as well and counts two problems.
    Bytes truncated(data.begin(), data.end() - 4);
    const std::vector<Case> cases = {
        {"a SYN and a data record", both, 2, 0},
        {"4 bytes after the last record", trailing, 1, 1},
        {"a transfer not padded to 4", Bytes(data.begin(), data.end() - 3), 0, 2},
        {"a record past the end", truncated, 0, 1},
        {"unused bits of word 0", with(data, 2, 0x01), 1, 1},
        {"subkind 1", with(data, 3, 0x14), 1, 1},
        {"kind 3", with(data, 3, 0x38), 0, 1},
        {"a kind-2 record without room for its headers", shortSyn, 0, 1},
        {"reserved connection header bytes", with(data, 8, 1), 1, 1},
        {"a reserved path header byte", with(good, 9, 1), 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SimBusRecord> records;
        std::vector<std::string> problems;
        SimBusParseTransfer(c.transfer.data(), c.transfer.size(), records, problems);
        EXPECT_EQ(records.size(), c.records);
        EXPECT_EQ(problems.size(), c.problems);
    }
    std::vector<SimBusRecord> records;
    std::vector<std::string> problems;
    SimBusParseTransfer(both.data(), both.size(), records, problems);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].window, 512);
    EXPECT_EQ(records[0].flags, kSimBusSyn | kSimBusHeartbeatRequest);
    EXPECT_EQ(records[1].payload, Bytes(5, 0x5A));
    EXPECT_EQ(records[1].sequence, 2);
}

class UnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock switch is static and outlives the fixture, so TearDown() has to turn it off
        // again for later tests.
        KxClock::setVirtual(true);
        m_unit.setTransport([this](const std::uint8_t* data, std::size_t size) {
            std::vector<std::string> problems;
            // Guards m_sent, which this callback fills and sent() reads.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Appends to m_sent, so records of earlier transfers keep their index. The unit's own
            // output must parse without problems, even when a test makes it misbehave.
            SimBusParseTransfer(data, size, m_sent, problems);
            EXPECT_TRUE(problems.empty());
        });
    }
    void TearDown() override { KxClock::setVirtual(false); }

    void send(const SimBusRecord& record) {
        Bytes bytes = SimBusEncodeRecord(record);
        m_unit.receiveTransfer(bytes.data(), bytes.size());
    }

    // Returns a copy made under the lock, so a test can index it while the unit goes on sending.
    std::vector<SimBusRecord> sent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    SimFloorUnitBus m_unit;
    std::mutex m_mutex;
    std::vector<SimBusRecord> m_sent;
};

TEST_F(UnitTest, AnswersASynAndReturnsCreditAsItsReaderTakesBytes) {
    send(hostRecord(1, kSimBusSyn | kSimBusHeartbeatRequest));
    ASSERT_EQ(sent().size(), 1u);
    SimBusRecord reply = sent()[0];
    EXPECT_EQ(reply.kind, 2);
    EXPECT_EQ(reply.source, kEditor);
    EXPECT_EQ(reply.destination, kHost);
    EXPECT_EQ(reply.window, SimFloorUnitBus::kWindow);
    EXPECT_EQ(reply.flags, kSimBusSyn | kSimBusHeartbeatRequest);
    EXPECT_EQ(reply.credit, 4096u);
    EXPECT_TRUE(m_unit.isOpen(kEditor));

    send(hostRecord(2, 0, 100));
    EXPECT_EQ(m_unit.read(kEditor, 60).size(), 60u);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(sent()[1].flags, kSimBusWindowUpdate);
    // Credit is a running total, not an increment. Of the 100 bytes received only the 60 read are
    // given back: 4096 + 60 = 4156.
    EXPECT_EQ(sent()[1].credit, 4096u + 60);
    EXPECT_EQ(sent()[1].sequence, static_cast<std::uint8_t>(reply.sequence + 1));

    // Data goes out within the host's credit and window.
    Bytes big(1200, 1);
    m_unit.write(kEditor, big.data(), big.size());
    // The window of 512 leaves 496 bytes of payload per record, so 1200 bytes go out as 496, 496
    // and 208, after the SYN answer and the credit update.
    ASSERT_EQ(sent().size(), 5u);
    EXPECT_EQ(sent()[2].payload.size(), 496u);
    EXPECT_EQ(sent()[4].payload.size(), 1200u - 2 * 496);
    EXPECT_EQ(m_unit.protocolErrors(), 0);
}

TEST_F(UnitTest, FaultSwitchesChangeWhatTheUnitSends) {
    // The switches are set before the SYN because they shape the answer to it.
    m_unit.setSynWithoutHeartbeat(kEditor, true);
    m_unit.setNoCredit(kEditor, true);
    m_unit.setStartSequence(kEditor, 255);
    send(hostRecord(1, kSimBusSyn | kSimBusHeartbeatRequest));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0].flags, kSimBusSyn);
    EXPECT_EQ(sent()[0].credit, 0u);
    EXPECT_EQ(sent()[0].sequence, 255);
    m_unit.skipSequence(kEditor);
    m_unit.sendStraySyn(kEditor);
    m_unit.sendOversized(kEditor);
    m_unit.sendFin(kEditor);
    std::vector<SimBusRecord> records = sent();
    ASSERT_EQ(records.size(), 4u);
    // Sequences are 8 bits wide: after 255 comes 0, which skipSequence() passes over, so the stray
    // SYN carries 1.
    EXPECT_EQ(records[1].sequence, 1);
    EXPECT_EQ(records[1].flags, kSimBusSyn);
    EXPECT_EQ(records[2].payload.size(), 496u);
    EXPECT_EQ(records[3].flags, kSimBusFin);
    m_unit.setSilent(true);
    // Long enough for a keep-alive, as 1500 ms bring one in the next test; a silent unit must not
    // send it.
    Sleep(3000);
    EXPECT_EQ(sent().size(), 4u);

    m_unit.setSilent(false);
    m_unit.setFinOnSyn(kNotify, true);
    send(hostRecord(1, kSimBusSyn, 0, kNotify));
    // The editor's overdue keep-alive may go out around the notify answer: look for the answer itself.
    records = sent();
    // Searches from the newest record back and by source, so editor records in between do not
    // matter.
    auto answer = std::find_if(records.rbegin(), records.rend(),
                               [](const SimBusRecord& record) { return record.source == kNotify; });
    ASSERT_NE(answer, records.rend());
    // The SYN is refused with a FIN, and the endpoint stays closed. The host did nothing wrong, so
    // no protocol error is counted.
    EXPECT_EQ(answer->flags, kSimBusFin);
    EXPECT_FALSE(m_unit.isOpen(kNotify));
    EXPECT_EQ(m_unit.protocolErrors(), 0);
}

TEST_F(UnitTest, SendsKeepAlivesWhenSilentAndAnswersFinWithFin) {
    send(hostRecord(1, kSimBusSyn));
    Sleep(1500);
    std::vector<SimBusRecord> records = sent();
    // The SYN answer plus exactly one keep-alive.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].flags, kSimBusKeepAlive);
    send(hostRecord(2, kSimBusFin));
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(sent()[2].flags, kSimBusFin);
    EXPECT_FALSE(m_unit.isOpen(kEditor));
    Sleep(3000);
    // A closed connection sends no more keep-alives, however long the host waits.
    EXPECT_EQ(sent().size(), 3u);
    EXPECT_EQ(m_unit.protocolErrors(), 0);
}

// Each case runs on a newly opened connection whose next host sequence is 2, which is why the gap
// case sends 3 and the other records on that connection start at 2.
TEST_F(UnitTest, CountsEveryViolation) {
    struct Case {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"data for a closed endpoint", [this] { send(hostRecord(1, 0, 4, 1007)); }},
        {"an address the unit does not have", [this] { send(hostRecord(1, kSimBusSyn, 0, 0x0999)); }},
        {"a sequence gap", [this] { send(hostRecord(3, kSimBusKeepAlive)); }},
        {"another source",
         [this] {
             SimBusRecord record = hostRecord(2, kSimBusKeepAlive);
             // Sequence and flags are valid here, leaving the foreign source as the only
             // violation.
             record.source = 0x2003;
             send(record);
         }},
        {"a SYN on the open connection", [this] { send(hostRecord(2, kSimBusSyn)); }},
        {"a data flag without payload", [this] { send(hostRecord(2, kSimBusData)); }},
        {"a record beyond the window", [this] { send(hostRecord(2, 0, 497)); }},
        {"a heartbeat request without SYN", [this] { send(hostRecord(2, kSimBusHeartbeatRequest)); }},
        {"more than the credit",
         [this] {
             // Nothing reads the data, so the credit of 4096 is not raised. Eight records make
             // 3968 bytes and still fit; the ninth brings the total to 4464.
             for (std::uint8_t sequence = 2; sequence < 12; ++sequence) {
                 send(hostRecord(sequence, 0, 496));
             }
         }},
    };
    int errors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFloorUnitBus::Stats before = m_unit.stats(kEditor);
        // A violation may or may not have closed the connection, so it is closed here only if
        // still open. The FIN carries the next expected sequence, with the cast wrapping 255 to 0.
        if (m_unit.isOpen(kEditor)) {
            send(hostRecord(static_cast<std::uint8_t>(before.lastHostSequence + 1), kSimBusFin));
        }
        send(hostRecord(1, kSimBusSyn));
        // Taken after reopening, so that only the errors of the case itself count.
        errors = m_unit.protocolErrors();
        c.act();
        // At least one, since a single case can break the rules several times.
        EXPECT_GE(m_unit.protocolErrors(), errors + 1);
        errors = m_unit.protocolErrors();
    }
}

} // namespace
