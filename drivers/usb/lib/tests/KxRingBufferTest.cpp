/*
 * Runs byte, MIDI and shared rings through tables of small steps and checks the packet cutter
 * against computed layouts. Each table row gets a fresh ring, but its steps share it: a step
 * starts from the offsets and contents the previous ones left, so reordering steps changes what
 * they test. Rows first advance a ring by writing and reading, so that later data runs across the
 * buffer's end. Where whole records or messages are passed on, they land in a second ring, the
 * sink, whose contents are then compared.
 */
#include "drivers/usb/lib/KxRingBuffer.h"
#include "drivers/usb/lib/KxMidiRingBuffer.h"
#include "drivers/usb/lib/KxPacketize.h"
#include "drivers/usb/lib/KxSharedRingBuffer.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<UCHAR>;
using KxRingTest = KxDriverLibTest;

// Values run up from `first` and wrap after 255, so a shifted or repeated stretch of bytes shows
// in a comparison.
Bytes counting(size_t n, UCHAR first = 1) {
    Bytes bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// One operation on a ring and what it must answer. Write and Read/Peek move `data`; the
// record operations pass their output through a sink ring whose contents are `data`.
struct Step {
    char op;
    ULONG length;
    Bytes data;
    // Usually the call's own answer. For S it is the count left after the skip, since the skip's
    // own return is not looked at, and for D it is unused.
    ULONG result;
};

struct Row {
    const char* what;
    ULONG capacity;
    std::vector<Step> steps;
};

std::string describe(const Row& row, size_t step) {
    return std::string(row.what) + ", step " + std::to_string(step);
}

// W write, R read, P peek, C count, L read length-prefixed, S skip word record, Z packed size
// (result 0 = false), D drain the sink and compare.
void run(KxRingBuffer& ring, KxRingBuffer& sink, const Row& row) {
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        const std::string where = describe(row, i);
        switch (step.op) {
        case 'W':
            EXPECT_EQ(step.result, ring.Write(step.length, step.data.data())) << where;
            break;
        case 'R':
        case 'P': {
            Bytes out(step.length + 1, 0xCC);
            EXPECT_EQ(step.result, step.op == 'R' ? ring.Read(step.length, out.data())
                                                  : ring.Peek(step.length, out.data()))
                << where;
            // Cutting to the expected result makes a refused read or peek compare as empty,
            // matching the empty `data` of such a step.
            out.resize(step.result);
            EXPECT_EQ(step.data, out) << where;
            break;
        }
        case 'C':
            EXPECT_EQ(step.result, ring.Count()) << where;
            break;
        case 'L':
            EXPECT_EQ(step.result, ring.ReadLengthPrefixed(&sink)) << where;
            break;
        case 'S':
            ring.SkipWordRecord();
            EXPECT_EQ(step.result, ring.Count()) << where;
            break;
        case 'Z': {
            // Starts at zero because a refusal is checked twice: the call has to answer false and
            // leave the size as it was.
            ULONG size = 0;
            EXPECT_EQ(step.result != 0, ring.PeekPackedMessageSize(&size)) << where;
            EXPECT_EQ(step.result, size) << where;
            break;
        }
        case 'D': {
            // Reading the full count also empties the sink for the steps that follow.
            Bytes out(sink.Count());
            sink.Read(ULONG(out.size()), out.data());
            EXPECT_EQ(step.data, out) << where;
            break;
        }
        }
    }
}

Step W(const Bytes& data, ULONG result) {
    return {'W', ULONG(data.size()), data, result};
}
// The expected answer is the size of `data`, so R(4, {}) says that a read of 4 is refused, not cut
// short.
Step R(ULONG length, const Bytes& data) {
    return {'R', length, data, ULONG(data.size())};
}
Step P(ULONG length, const Bytes& data) {
    return {'P', length, data, ULONG(data.size())};
}
Step C(ULONG count) {
    return {'C', 0, {}, count};
}
Step D(const Bytes& data) {
    return {'D', 0, data, 0};
}

// A four-byte header whose first byte is the data's length, then the data. Five bytes of data make
// a record of 9, for which L answers 5 because the header is not passed on.
Bytes record(const Bytes& data) {
    Bytes bytes = {UCHAR(data.size()), 0x11, 4, 0x22};
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

TEST_F(KxRingTest, ByteRing) {
    const Bytes fifteen = counting(15);
    // Offsets decide the crossing rows: after 14 bytes in and out, six more occupy 14, 15 and 0 to
    // 3. A record starting at 13 even splits its header. A word record takes 4 bytes plus 4 for
    // each word counted, so a count of 1 leaves 4 of 12, and a count of 2 needs 12 bytes and stays
    // while 5 are stored. The packed size is unrounded: a length of 2 gives 10 and is refused at 9
    // bytes.
    const Row rows[] = {
        {"15 of 16 fit an empty ring only",
         16,
         {W(fifteen, 15), W({1}, 0), R(15, fifteen), W(counting(16), 0), C(0)}},
        {"reads and peeks are all or nothing",
         16,
         {W({1, 2, 3}, 3), R(4, {}), P(4, {}), P(3, {1, 2, 3}), R(3, {1, 2, 3})}},
        {"a peek across the end",
         16,
         {W(counting(14), 14), R(14, counting(14)), W(counting(6, 50), 6), P(4, {50, 51, 52, 53}), C(6),
          R(6, counting(6, 50))}},
        {"a length-prefixed record across the end",
         16,
         {W(counting(13), 13),
          R(13, counting(13)),
          W(record({7, 8, 9, 10, 11}), 9),
          {'L', 0, {}, 5},
          C(0),
          D({7, 8, 9, 10, 11})}},
        {"a record not wholly stored stays",
         16,
         {W({3, 0, 4, 0, 1, 2}, 6), {'L', 0, {}, 0}, C(6), W({3}, 1), {'L', 0, {}, 3}, D({1, 2, 3})}},
        {"a record the sink has no room for stays", 16, {W(record(counting(9)), 13), {'L', 0, {}, 0}, C(13)}},
        {"word records",
         16,
         {W({1, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0}, 12),
          {'S', 0, {}, 4},
          {'S', 0, {}, 0},
          W({2, 0, 0, 0, 1}, 5),
          {'S', 0, {}, 5}}},
        {"packed size with 7 and 8 bytes stored",
         16,
         {W({0, 0, 0, 0, 0, 0, 0}, 7),
          {'Z', 0, {}, 0},
          W({0}, 1),
          {'Z', 0, {}, 8},
          R(8, Bytes(8, 0)),
          W({2, 0, 0, 0, 0, 0, 0, 0, 1}, 9),
          {'Z', 0, {}, 0},
          W({2}, 1),
          {'Z', 0, {}, 10}}},
    };
    for (const Row& row : rows) {
        auto ring = std::unique_ptr<KxRingBuffer>(new KxRingBuffer);
        auto sink = std::unique_ptr<KxRingBuffer>(new KxRingBuffer);
        ASSERT_TRUE(ring->Allocate(row.capacity));
        // The sink leaves room for 8 bytes only, to show a refused hand-over.
        ASSERT_TRUE(sink->Allocate(16));
        // Writing and reading 7 bytes moves the sink's offsets away from zero and leaves it empty.
        sink->Write(7, Bytes(7).data());
        sink->Read(7, Bytes(7).data());
        // The row is picked by its text, so rewording "no room" would drop this setup. The 7 bytes
        // left in the sink leave 15 - 7 = 8 free, one too few for the record's 9.
        if (std::string(row.what).find("no room") != std::string::npos) {
            sink->Write(7, Bytes(7).data());
        }
        run(*ring, *sink, row);
    }
}

TEST_F(KxRingTest, AllocationRules) {
    KxRingBuffer ring;
    EXPECT_TRUE(ring.Allocate(100)); // not a power of two: true, yet unallocated
    EXPECT_FALSE(ring.IsAllocated());
    EXPECT_EQ(0u, ring.Write(1, "x"));
    EXPECT_EQ(0u, ring.FreeSpace(false));
    // Succeeds because the refused size left the ring without storage; the Allocate after it fails
    // because there is some now.
    EXPECT_TRUE(ring.AllocateLarge());
    EXPECT_EQ(0x10000u, ring.Capacity());
    EXPECT_FALSE(ring.Allocate(16)); // already allocated
    EXPECT_EQ(0u, ring.Write(0, "x"));
    EXPECT_EQ(0u, ring.Write(1, nullptr));

    KxPoolInjectFailure(KX_TAG_DRIVER, 1); // the spin lock
    KxRingBuffer lockless;
    EXPECT_FALSE(lockless.Allocate(16));
}

struct MidiStep {
    char op; // W write, L message length of data[0], M read message into the sink, C count
    Bytes data;
    ULONG result;
};

TEST_F(KxRingTest, MidiRing) {
    struct MidiRow {
        const char* what;
        std::vector<MidiStep> steps;
    };
    // For 0xF0 the length depends on what is stored. A closing 0xF7 is counted, giving 6, yet
    // reading hands over the 5 bytes before it and leaves 0xF7 as a message of its own. Another
    // status byte also ends the run but is not counted: F0 01 02 followed by 90 gives 3. With no
    // status byte after it the length is 0 and nothing is read. A data byte in front costs the
    // whole ring, including the complete note behind it.
    const MidiRow rows[] = {
        {"an incomplete note", {{'W', {0x90, 0x40}, 2}, {'L', {0x90}, 3}, {'M', {}, 0}, {'C', {}, 2}}},
        {"a note, then a program change",
         {{'W', {0x90, 0x40, 0x7F, 0xC0, 0x05}, 5},
          {'M', {0x90, 0x40, 0x7F}, 3},
          {'M', {0xC0, 0x05}, 2},
          {'C', {}, 0}}},
        {"system exclusive up to its end",
         {{'W', {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x90}, 7},
          {'L', {0xF0}, 6},
          {'M', {0xF0, 0x7E, 0x7F, 0x09, 0x01}, 5},
          {'L', {0xF7}, 1},
          {'M', {0xF7}, 1},
          {'C', {}, 1}}},
        {"system exclusive not yet ended",
         {{'W', {0xF0, 0x01, 0x02}, 3}, {'L', {0xF0}, 0}, {'M', {}, 0}, {'W', {0x90}, 1}, {'L', {0xF0}, 3}}},
        {"a leading data byte clears the ring",
         {{'W', {0x40, 0x90, 0x40, 0x7F}, 4}, {'M', {}, 0}, {'C', {}, 0}, {'W', {0x90}, 1}, {'C', {}, 1}}},
        {"lengths",
         {{'L', {0x00}, 0},
          {'L', {0xBF}, 3},
          {'L', {0xE5}, 3},
          {'L', {0xF2}, 3},
          {'L', {0xD0}, 2},
          {'L', {0xF1}, 2},
          {'L', {0xF3}, 2},
          {'L', {0xF6}, 1},
          {'L', {0xFC}, 1},
          {'L', {0xFE}, 1},
          {'L', {0xFF}, 1},
          {'L', {0xF4}, 0},
          {'L', {0xFD}, 0}}},
    };
    for (const MidiRow& row : rows) {
        auto ring = std::unique_ptr<KxMidiRingBuffer>(new KxMidiRingBuffer);
        KxRingBuffer sink;
        ASSERT_TRUE(ring->Allocate(16));
        ASSERT_TRUE(sink.Allocate(16));
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const MidiStep& step = row.steps[i];
            const std::string where = std::string(row.what) + ", step " + std::to_string(i);
            switch (step.op) {
            case 'W':
                EXPECT_EQ(step.result, ring->Write(ULONG(step.data.size()), step.data.data())) << where;
                break;
            case 'L':
                // The status byte is passed in and nothing is consumed, so the fixed lengths can
                // be asked of an empty ring.
                EXPECT_EQ(step.result, ring->MessageLength(step.data[0], false)) << where;
                break;
            case 'M': {
                EXPECT_EQ(step.result, ring->ReadMessage(&sink)) << where;
                Bytes out(sink.Count());
                sink.Read(ULONG(out.size()), out.data());
                EXPECT_EQ(step.data, out) << where;
                break;
            }
            case 'C':
                EXPECT_EQ(step.result, ring->Count()) << where;
                break;
            }
        }
    }

    KxMidiRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(16));
    const Bytes bytes = {0x12, 0x34, 0x90, 0x40, 0xF8};
    ring.Write(5, bytes.data());
    // Bytes with the top bit set count as status, here 0x90 and 0xF8.
    EXPECT_EQ(2u, ring.StatusCount());
    UCHAR out[8] = {};
    EXPECT_EQ(5u, ring.Peek(8, out)); // up to what is stored
    EXPECT_EQ(0x12, ring.PeekFirstByte());
    // Drops 0x12 and 0x34, the data bytes in front of the first status byte.
    ring.SkipToStatus();
    EXPECT_EQ(0x90, ring.PeekFirstByte());
    EXPECT_EQ(2u, ring.Read(2, out)); // byte by byte, status counted down
    EXPECT_EQ(1u, ring.StatusCount());
    // Asking for 8 yields the single byte left, whereas the plain byte ring refuses a read it
    // cannot fill.
    EXPECT_EQ(1u, ring.Read(8, out));
    EXPECT_EQ(0xF8, out[0]);
    EXPECT_EQ(0u, ring.StatusCount());
    // Stores 0x90 and 0x40 again, so that clearing has both a byte count and a status count to
    // reset.
    ring.Write(2, bytes.data() + 2);
    ring.Clear(false);
    EXPECT_EQ(0u, ring.StatusCount());
    EXPECT_EQ(0u, ring.Count());
}

TEST_F(KxRingTest, SharedRing) {
    struct SharedStep {
        char op; // W write, R read, T read more than stored, F full, E empty, I write index, X read index
        Bytes data;
        ULONG result;
    };
    struct SharedRow {
        const char* what;
        std::vector<SharedStep> steps;
    };
    // Writes are all or nothing and one slot stays free, so equal indexes mean empty. In the row
    // that reads past 0, w = 5 and r = 3 leave 8 - 5 + 3 - 1 = 5 bytes: three go to offsets 5 to 7
    // and two to 0 and 1, putting w at 2. The read then asks for 9, gets the 7 stored and moves r
    // from 3 to 10, which wraps to 2.
    const SharedRow rows[] = {
        {"size 8 holds 7",
         {{'W', counting(8), 0},
          {'W', counting(7), 7},
          {'F', {}, 1},
          {'W', {1}, 0},
          {'R', counting(7), 7},
          {'E', {}, 1}}},
        {"write behind read: up to r - w - 1",
         {{'W', counting(6), 6},
          {'R', counting(4), 4},
          {'W', {9, 9}, 2},
          {'I', {}, 0},
          {'W', counting(4), 0},
          {'W', counting(3), 3},
          {'F', {}, 1}}},
        {"read at 0: up to s - w - 1",
         {{'W', counting(3), 3}, {'W', counting(5), 0}, {'W', counting(4), 4}, {'I', {}, 7}}},
        {"read past 0: the rest from offset 0 up to r - 1",
         {{'W', counting(5), 5},
          {'R', counting(3), 3},
          {'W', counting(6, 20), 0},
          {'W', counting(5, 20), 5},
          {'I', {}, 2},
          {'T', {4, 5, 20, 21, 22, 23, 24}, 7},
          {'X', {}, 2}}},
        {"a write that ends at the buffer's end leaves the index at 0",
         {{'W', counting(4), 4},
          {'R', counting(4), 4},
          {'W', counting(4, 10), 4},
          {'I', {}, 0},
          {'F', {}, 0},
          {'R', counting(4, 10), 4},
          {'X', {}, 0},
          {'E', {}, 1}}},
        {"a read takes what there is", {{'W', counting(3), 3}, {'T', counting(3), 3}, {'T', {}, 0}}},
    };
    for (const SharedRow& row : rows) {
        auto ring = std::unique_ptr<KxSharedRingBuffer>(new KxSharedRingBuffer);
        ASSERT_TRUE(ring->Create(8));
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const SharedStep& step = row.steps[i];
            const std::string where = std::string(row.what) + ", step " + std::to_string(i);
            switch (step.op) {
            case 'W':
                EXPECT_EQ(step.result, ring->Write(ULONG(step.data.size()), step.data.data())) << where;
                break;
            case 'R':
            case 'T': {
                // T asks for more than is stored.
                const size_t asked = step.data.size() + (step.op == 'T' ? 2 : 0);
                Bytes out(asked + 2, 0xCC);
                EXPECT_EQ(step.result, ring->Read(ULONG(asked), out.data())) << where;
                // Reads may be short here, so the buffer is cut to the expected count before
                // comparing.
                out.resize(step.result);
                EXPECT_EQ(step.data, out) << where;
                break;
            }
            case 'F':
                EXPECT_EQ(step.result != 0, ring->IsFull()) << where;
                break;
            case 'E':
                EXPECT_EQ(step.result != 0, ring->IsEmpty()) << where;
                break;
            case 'I':
                EXPECT_EQ(step.result, ring->WriteIndex()) << where;
                break;
            case 'X':
                EXPECT_EQ(step.result, ring->ReadIndex()) << where;
                break;
            }
        }
    }
}

TEST_F(KxRingTest, SharedRingAttachments) {
    // An external control block is little-endian {size, read, write}, reset on attaching.
    UCHAR control[12];
    // Filling the block with 0xFF first shows that attaching really writes all three fields.
    std::fill(control, control + 12, 0xFF);
    UCHAR data[8] = {};
    KxSharedRingBuffer ring;
    EXPECT_FALSE(ring.AttachExternal(nullptr, data, 8));
    ASSERT_TRUE(ring.AttachExternal(control, data, 8));
    EXPECT_EQ((Bytes{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), Bytes(control, control + 12));
    EXPECT_EQ(3u, ring.Write(3, "abc"));
    // Offset 8 is the low byte of the write index, which has moved on by the three bytes stored.
    EXPECT_EQ(3, control[8]);
    EXPECT_EQ('a', data[0]);
    ring.Discard();
    EXPECT_TRUE(ring.IsEmpty());
    // A peer's index outside the buffer moves nothing.
    control[8] = 9;
    EXPECT_EQ(0u, ring.Write(1, "d"));
    UCHAR out[4];
    EXPECT_EQ(0u, ring.Read(4, out));
    ring.Release();
    // After the release the ring no longer uses the caller's arrays, and a write is refused as on
    // a ring never attached.
    EXPECT_EQ(0u, ring.Write(1, "d"));

    // Attached data keeps the caller's buffer; the control block it made is freed on release.
    ASSERT_TRUE(ring.AttachData(data, 8));
    EXPECT_EQ(2u, ring.Write(2, "xy"));
    EXPECT_EQ('x', data[0]);
    ring.Release();

    // The first allocation passes and the second fails, so creation breaks off part way. The ring
    // must then still answer queries, as an empty one.
    KxPoolInjectFailure(KX_TAG_OBJECT, 1, 1);
    EXPECT_FALSE(ring.Create(8));
    EXPECT_TRUE(ring.IsEmpty());
}

TEST_F(KxRingTest, PacketizeCutsAtTheStride) {
    struct Row {
        ULONG length;
        ULONG size;
        std::vector<ULONG> payloads;
    };
    // A packet carries at most 252 bytes behind a 4-byte header, and the size is the length plus 4
    // * (length / 252 + 1). For 253 that is 253 + 8 = 261. An exact multiple counts one header
    // more: 504 gives 504 + 12 = 516, the third packet carrying no data. An empty message still
    // takes one header.
    const Row rows[] = {{0, 4, {0}},          {100, 104, {100}},         {252, 260, {252}},
                        {253, 261, {252, 1}}, {504, 516, {252, 252, 0}}, {600, 612, {252, 252, 96}}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.size, KxPacketizedSize(row.length)) << row.length;
        // The values repeat after 256 bytes but a payload ends after 252, so consecutive packets
        // begin with different values and a wrong source offset is noticed.
        const Bytes message = counting(row.length);
        // The filler makes header bytes that the cutter leaves alone recognisable.
        Bytes out(row.size, 0xAB);
        KxPacketize(out.data(), message.data(), row.length);
        ULONG sent = 0;
        for (size_t i = 0; i < row.payloads.size(); ++i) {
            const UCHAR* packet = out.data() + i * KX_PACKET_STRIDE;
            EXPECT_EQ(row.payloads[i], packet[0]) << row.length << " packet " << i;
            EXPECT_EQ(0xAB, packet[1]); // left as found
            // The third header byte tells the first packet, 1, from those that continue it, 4.
            EXPECT_EQ(i == 0 ? 1 : 4, packet[2]);
            EXPECT_EQ(0xAB, packet[3]);
            EXPECT_EQ(Bytes(message.begin() + sent, message.begin() + sent + row.payloads[i]),
                      Bytes(packet + 4, packet + 4 + row.payloads[i]));
            sent += row.payloads[i];
        }
        // The payloads checked have to add up to the whole message, which also guards the table
        // against a missing packet with data.
        EXPECT_EQ(row.length, sent);
    }
}

} // namespace
