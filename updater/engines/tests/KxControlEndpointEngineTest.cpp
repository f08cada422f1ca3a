// The amps' engine over a recording control endpoint: how the stream cuts reads and writes into
// vendor requests, what ends a transfer, and the archive checks that come before any request.

#include "foundation/KxThreadPool.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxControlEndpointPort.h"
#include "updater/engines/KxControlRequestIoStream.h"
#include "updater/engines/KxUsbControlEndpointItf.h"
#include "updater/engines/KxVeloqUsbControlPortUpdateEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// One request as the endpoint saw it. The value and index arguments are left out because
// ControlRequest checks them itself, and the equality operator lets ElementsAre compare a whole
// request sequence, order included.
struct Piece {
    std::uint8_t request;
    int type;
    int direction;
    std::uint16_t length;
    bool operator==(const Piece& other) const {
        return request == other.request && type == other.type && direction == other.direction &&
               length == other.length;
    }
};

// Moves what each request asks, or what `moves` says for the request of that index; -9110 at
// `failAt`. IN pieces are filled with their running byte count.
class RecordingEndpoint : public KxUsbControlEndpointItf, public KxControlEndpointPort {
public:
    KxErr open() override { return 0; }
    KxErr close() override { return 0; }
    KxErr write(void*, std::int32_t*) override { return 0; }
    KxErr read(void*, std::int32_t*) override { return 0; }
    // The request is recorded before the failure is decided, so a refused request still counts in
    // pieces: with failAt 0 the list ends up holding one entry. The lock is needed because an
    // engine calls this from its job's thread.
    KxErr ControlRequest(std::uint8_t request, int type, int direction, int, std::uint16_t value,
                         std::uint16_t index, void* buffer, std::uint16_t length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        EXPECT_EQ(value, 0);
        EXPECT_EQ(index, 0);
        const std::size_t at = pieces.size();
        pieces.push_back(Piece{request, type, direction, length});
        // The default failAt of -1 matches no index, so nothing fails unless a test asks for it.
        if (static_cast<std::int64_t>(at) == failAt) {
            return -9110;
        }
        // Once moves runs out, requests transfer in full; {64, 30} shapes the first two and leaves
        // the third alone.
        const std::uint16_t moved = at < moves.size() ? moves[at] : length;
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        // The loop runs to moved, not to length, so a test that scripts more than was asked must
        // supply a buffer with room for it: 70 bytes against a request for 64 land in a 100-byte
        // buffer.
        for (std::uint16_t i = 0; i < moved; ++i) {
            if (direction == kDeviceToHost) {
                // The counter carries on from one request to the next, so a gap, an overlap or a
                // wrong offset between two IN pieces shows up in the received bytes.
                bytes[i] = static_cast<std::uint8_t>(m_counter++);
            } else {
                sent.push_back(bytes[i]);
            }
        }
        return moved;
    }
    std::uint16_t vendorId() override { return 0x3A9D; }
    std::uint16_t productId() override { return 0x5062; }
    KxUsbControlEndpointItf* controlEndpointInterface() override { return this; }

    std::vector<Piece> pieces;
    std::vector<std::uint16_t> moves;
    std::vector<std::uint8_t> sent;
    std::int64_t failAt = -1;

private:
    std::mutex m_mutex;
    std::uint8_t m_counter = 0;
};

constexpr int kIn = KxUsbControlEndpointItf::kDeviceToHost;
constexpr int kOut = KxUsbControlEndpointItf::kHostToDevice;
constexpr int kVendor = KxUsbControlEndpointItf::kTypeVendor;

} // namespace

// 150 bytes must leave as 64 + 64 + 22, and a 4-byte read as one piece of 4. The calls go through
// the function table and its context pointer, the way a user of the IoStream reaches the stream.
TEST(KxControlRequestIoStream, CutsTransfersIntoPiecesOfAtMost64Bytes) {
    RecordingEndpoint endpoint;
    KxControlRequestIoStream stream;
    ASSERT_EQ(stream.open(&endpoint), 0);
    const KxUUE::IoStream* io = stream.ioStream();
    std::vector<std::uint8_t> out(150);
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Multiples of 7 modulo 256 do not repeat within 150 bytes, so a piece that is skipped,
        // doubled or swapped cannot compare equal.
        out[i] = static_cast<std::uint8_t>(i * 7);
    }
    EXPECT_EQ(io->functions->write(io->context, out.data(), 150), 150);
    EXPECT_EQ(endpoint.sent, out);
    std::uint8_t in[4] = {};
    EXPECT_EQ(io->functions->read(io->context, in, 4), 4);
    EXPECT_THAT(endpoint.pieces,
                testing::ElementsAre(Piece{0x68, kVendor, kOut, 64}, Piece{0x68, kVendor, kOut, 64},
                                     Piece{0x68, kVendor, kOut, 22}, Piece{0x68, kVendor, kIn, 4}));
    // Only IN requests advance the endpoint's counter, so the first read starts at 0 even though
    // three writes came before it.
    EXPECT_EQ(in[0], 0);
    EXPECT_EQ(in[3], 3);
    EXPECT_EQ(io->functions->flush(io->context, 0), 0);
    // Nothing at all for an empty transfer.
    EXPECT_EQ(io->functions->read(io->context, in, 0), 0);
    // The count is still the four pieces from before, which shows that neither the flush nor the
    // empty read sent a request.
    EXPECT_EQ(endpoint.pieces.size(), 4u);
}

// Each case reads 100 bytes. For the short piece, 64 arrive, 36 are asked and 30 arrive, and the
// last 6 are asked, which gives the lengths 64, 36, 6 and the full result of 100. In the other
// cases the error replaces the byte count, even when 64 bytes had already arrived.
TEST(KxControlRequestIoStream, AShortPieceGoesOnFromWhereItStoppedAndAFailureOrAnEmptyPieceEndsIt) {
    struct Case {
        const char* name;
        std::vector<std::uint16_t> moves;
        std::int64_t failAt;
        std::int32_t result;
        std::vector<std::uint16_t> lengths;
    };
    const Case cases[] = {
        {"short piece", {64, 30}, -1, 100, {64, 36, 6}},
        {"failure", {}, 1, -9110, {64, 36}},
        // A piece that moves nothing would be asked again for ever.
        {"empty piece", {64, 0}, -1, -1, {64, 36}},
        {"piece larger than asked", {70}, -1, -1, {64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingEndpoint endpoint;
        endpoint.moves = c.moves;
        endpoint.failAt = c.failAt;
        KxControlRequestIoStream stream;
        stream.open(&endpoint);
        std::vector<std::uint8_t> buffer(100);
        EXPECT_EQ(stream.read(buffer.data(), 100), c.result);
        std::vector<std::uint16_t> lengths;
        for (const Piece& piece : endpoint.pieces) {
            lengths.push_back(piece.length);
        }
        EXPECT_EQ(lengths, c.lengths);
        // The endpoint numbers its bytes from 0, so buffer[i] == i holds only if the continuation
        // was stored right behind the short piece, at offset 94, and not at the next 64-byte
        // boundary.
        if (c.result > 0) {
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                ASSERT_EQ(buffer[i], static_cast<std::uint8_t>(i)) << i;
            }
        }
    }
}

namespace {

// Keeps state changes and drops progress. The engine calls it from the job's thread, so a test
// reads states after joining the job.
class RecordingListener : public UpdateEngineListener {
public:
    void firmwareUpdateStateChange(UpdateEngineState state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        states.push_back(state);
    }
    void firmwareUpdateProgress(float) override {}
    std::vector<UpdateEngineState> states;

private:
    std::mutex m_mutex;
};

// Nests two formats: an image archive with one four-word image becomes the content of each slice
// of a compressed flash archive for product 0x200003. The slices are identical, so the slice count
// is the one thing that varies between cases.
std::vector<std::uint8_t> ampArchive(int slices) {
    FwImage image;
    image.id = 0;
    image.version = 0x01060000;
    image.wordSize = 4;
    image.words = {0x01060000, 1, 2, 3};
    const auto bytes = FwArchiveBuilder::imageArchive({FwNode{0, 0, {image}}});
    std::vector<FwSlice> list;
    for (int i = 0; i < slices; ++i) {
        list.push_back(FwSlice{1, 1, bytes});
    }
    return FwArchiveBuilder::flashArchive(0x200003, 1, list);
}

} // namespace

// In both cases startUpdate itself succeeds and the failure comes out of the job, as a negative
// join result. The exact state list also rules out a cancelled or second final state.
TEST(KxVeloqUsbControlPortUpdateEngine, AnArchiveOfTwoImagesOrAFailedFirstRequestEndsFailedNeverCancelled) {
    struct Case {
        const char* name;
        int slices;
        std::int64_t failAt;
        std::size_t requests;
    };
    const Case cases[] = {
        {"two images: refused before any request", 2, -1, 0},
        {"the query refused", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Endpoint, listener and archive are locals of the loop body that the job works with, so
        // the join below has to come before the end of the iteration.
        RecordingEndpoint endpoint;
        endpoint.failAt = c.failAt;
        RecordingListener listener;
        KxVeloqUsbControlPortUpdateEngine engine(0x200003);
        engine.setListener(&listener);
        const std::vector<std::uint8_t> archive = ampArchive(c.slices);
        // The endpoint has two base classes at different addresses; the cast passes its
        // KxControlEndpointPort part instead of the start of the object.
        ASSERT_EQ(engine.startUpdate(static_cast<KxControlEndpointPort*>(&endpoint), archive.data(),
                                     static_cast<std::uint32_t>(archive.size())),
                  0);
        EXPECT_LT(KxThreadPool::instance()->join(engine.jobId(), -1), 0);
        EXPECT_EQ(endpoint.pieces.size(), c.requests);
        EXPECT_THAT(listener.states, testing::ElementsAre(kUpdateStarted, kUpdateFailed));
    }
    KxVeloqUsbControlPortUpdateEngine engine(0x200003);
    // A missing port is answered by startUpdate directly with -4, without the detour through a
    // job's result.
    EXPECT_EQ(engine.startUpdate(nullptr, "x", 1), -4);
}
