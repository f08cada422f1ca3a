/*
 * Feeds byte sequences into the SysEx ring and reads back whole messages. A reader takes the read
 * position, reads from there and then advances by the length it was told; add reports whether the
 * bytes found room. The cases cover broken input, short reads, the wrap at the capacity, a full
 * ring and reset. The last test checks the table of MIDI message lengths by status byte.
 */
#include "updater/engines/KxSysExRing.h"
#include "updater/engines/KxMidiMessageLength.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads every complete message in turn, as the port's readSysEx does.
std::vector<Bytes> readAll(KxSysExRing& ring, std::int32_t limit = 0x10000) {
    std::vector<Bytes> messages;
    for (;;) {
        Bytes buffer(static_cast<std::size_t>(limit));
        // The position is asked for on each pass because it can wrap to 0. A result of 0 means no
        // complete message is waiting, even if an open one has begun.
        const std::int32_t n = ring.read(ring.readPosition(), buffer.data(), limit);
        if (n == 0) {
            return messages;
        }
        buffer.resize(static_cast<std::size_t>(n < limit ? n : limit));
        messages.push_back(buffer);
        // Advance by the message's length, not by the bytes copied: with a limit below the length,
        // the next read would otherwise start inside the same message.
        ring.advanceRead(n);
    }
}

// Needs a length of at least 2 to hold both F0 and F7. The fill must stay below 0x80, or the ring
// would take it for a status byte and drop the message.
Bytes message(std::size_t length, std::uint8_t fill) {
    Bytes bytes(length, fill);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

struct RingRow {
    const char* name;
    Bytes input;
    std::vector<Bytes> messages;
};

TEST(KxSysExRing, ReassemblesWholeMessagesAndDropsAbortedOnesAndStrayBytes) {
    const std::vector<RingRow> rows = {
        {"two messages",
         {0xF0, 0x00, 0x01, 0xF7, 0xF0, 0x02, 0xF7},
         {{0xF0, 0x00, 0x01, 0xF7}, {0xF0, 0x02, 0xF7}}},
        {"aborted by a status", {0xF0, 0x01, 0x02, 0x90, 0xF0, 0x03, 0xF7}, {{0xF0, 0x03, 0xF7}}},
        {"restarted by F0", {0xF0, 0x01, 0xF0, 0x04, 0xF7}, {{0xF0, 0x04, 0xF7}}},
        {"stray data and F7", {0x10, 0x20, 0xF7, 0xF0, 0x05, 0xF7, 0x33}, {{0xF0, 0x05, 0xF7}}},
        {"open message unread", {0xF0, 0x06, 0xF7, 0xF0, 0x07}, {{0xF0, 0x06, 0xF7}}},
    };
    for (const RingRow& row : rows) {
        KxSysExRing ring(0x10000);
        // add succeeds even when it discards stray or aborted bytes; false is for missing room.
        EXPECT_TRUE(ring.add(row.input.data(), static_cast<std::int32_t>(row.input.size()), nullptr))
            << row.name;
        EXPECT_EQ(readAll(ring), row.messages) << row.name;
    }
}

TEST(KxSysExRing, AShortReadCopiesTheLimitAndAnswersTheWholeLength) {
    KxSysExRing ring(0x10000);
    const Bytes forty = message(40, 0x11);
    std::vector<std::int32_t> completed;
    ASSERT_TRUE(ring.add(forty.data(), 40, &completed));
    // The list receives the position where each completed message starts, here 0.
    EXPECT_EQ(completed, std::vector<std::int32_t>{0});
    std::uint8_t buffer[24] = {};
    EXPECT_EQ(ring.read(0, buffer, 20), 40);
    EXPECT_EQ(Bytes(buffer, buffer + 20), Bytes(forty.begin(), forty.begin() + 20));
    // The byte just past the limit is still 0, so nothing was copied beyond it.
    EXPECT_EQ(buffer[20], 0);
}

TEST(KxSysExRing, AMessageEndingAtTheCapacityWrapsTheReader) {
    KxSysExRing ring(64);
    const Bytes first = message(30, 0x01);
    const Bytes second = message(34, 0x02);
    const Bytes third = message(10, 0x03);
    // 30 + 34 = 64, exactly the capacity. The first message is read before the second is added, as
    // both together would fill the ring.
    ASSERT_TRUE(ring.add(first.data(), 30, nullptr));
    ASSERT_EQ(readAll(ring), std::vector<Bytes>{first});
    ASSERT_TRUE(ring.add(second.data(), 34, nullptr));
    ASSERT_EQ(readAll(ring), std::vector<Bytes>{second});
    EXPECT_EQ(ring.readPosition(), 0);
    ASSERT_TRUE(ring.add(third.data(), 10, nullptr));
    EXPECT_EQ(readAll(ring), std::vector<Bytes>{third});
}

TEST(KxSysExRing, UnreadMessagesAreNeverOverwritten) {
    KxSysExRing ring(0x10000);
    // 70 KiB of 1000-byte messages: those that fit stay intact, in order, the rest is dropped.
    std::vector<Bytes> sent;
    int refused = 0;
    for (int i = 0; i < 70; ++i) {
        // 1024 bytes each, with a different fill so that a lost or reordered message shows.
        const Bytes m = message(1000 + 24, static_cast<std::uint8_t>(i));
        sent.push_back(m);
        refused += ring.add(m.data(), static_cast<std::int32_t>(m.size()), nullptr) ? 0 : 1;
    }
    const std::vector<Bytes> read = readAll(ring);
    // 64 of them would fill the ring to the reader's byte.
    ASSERT_EQ(read.size(), 63u);
    // 63 * 1024 = 64512 bytes fit and the other 70 - 63 = 7 are refused.
    EXPECT_EQ(refused, 7);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i], sent[i]) << i;
    }
    // Once read, the room is there again.
    const Bytes next = message(500, 0x55);
    EXPECT_TRUE(ring.add(next.data(), 500, nullptr));
    EXPECT_EQ(readAll(ring), std::vector<Bytes>{next});
}

TEST(KxSysExRing, AMessageLongerThanTheRingIsDroppedWhole) {
    KxSysExRing ring(0x10000);
    const Bytes huge = message(0x10000 + 10, 0x22);
    EXPECT_FALSE(ring.add(huge.data(), static_cast<std::int32_t>(huge.size()), nullptr));
    EXPECT_TRUE(readAll(ring).empty());
    const Bytes after = message(5, 0x01);
    EXPECT_TRUE(ring.add(after.data(), 5, nullptr));
    EXPECT_EQ(readAll(ring), std::vector<Bytes>{after});
    // A reset forgets unread messages and the reader starts at the write position.
    EXPECT_TRUE(ring.add(after.data(), 5, nullptr));
    ring.reset();
    EXPECT_TRUE(readAll(ring).empty());
}

TEST(KxMidiMessageLength, ByStatus) {
    // The low four bits of a channel status do not matter: 0x9F is 3 and 0xC3 is 2. Data bytes
    // such as 0x45 and the open-ended 0xF0 give 0.
    const std::pair<std::uint8_t, int> rows[] = {{0x9F, 3}, {0xF6, 0}, {0x45, 0}, {0xF2, 3}, {0xF1, 2},
                                                 {0xF8, 1}, {0xC3, 2}, {0xF0, 0}, {0xFD, 0}, {0xFF, 1}};
    for (const auto& row : rows) {
        EXPECT_EQ(KxMidiMessageLength(row.first), row.second) << int(row.first);
    }
}

} // namespace
