/*
 * Drives UpdateDevice against a scripted stream and checks the exact bytes sent, the decoded
 * replies and the result codes. ScriptStream hands out its reply bytes in order and keeps each
 * write apart, so a test sees both the content and the number of writes. Field widths come from
 * the query reply, and a test that skips the query works with the defaults. Replies must therefore
 * be scripted in the widths in force when the command runs. The two checksum tests call the
 * engine's function directly.
 */
#include "updater/engines/KxUUEUpdateDevice.h"

#include "updater/engines/KxUUEResult.h"
#include "updater/engines/KxUUEUpdateEngine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ElementsAre;
using testing::ElementsAreArray;

// A stream that keeps every write and answers reads from a script of reply bytes.
class ScriptStream {
public:
    explicit ScriptStream(Bytes replies = {}) : m_replies(std::move(replies)) {}

    // The returned stream carries this object's address as its context, so the object must stay in
    // place while a device uses the stream.
    KxUUE::IoStream stream() { return KxUUE::IoStream{&kFunctions, this}; }
    void reply(const Bytes& more) { m_replies.insert(m_replies.end(), more.begin(), more.end()); }
    Bytes sent() const {
        Bytes all;
        for (const Bytes& write : m_writes) {
            all.insert(all.end(), write.begin(), write.end());
        }
        return all;
    }
    std::size_t unread() const { return m_replies.size() - m_position; }

    // One entry per write call, holding just the bytes that were accepted.
    std::vector<Bytes> m_writes;
    std::int32_t m_writeLimit = -1; // the most bytes one write moves

private:
    static std::int32_t read(void* context, void* buffer, std::uint32_t length) {
        auto* self = static_cast<ScriptStream*>(context);
        // A request for more than is left gets a short count, and -1 comes only once nothing can
        // be moved. This is how a reply that breaks off midway is played.
        const std::size_t n = std::min<std::size_t>(length, self->unread());
        if (n == 0) {
            return -1;
        }
        std::memcpy(buffer, self->m_replies.data() + self->m_position, n);
        self->m_position += n;
        return std::int32_t(n);
    }
    static std::int32_t write(void* context, const void* buffer, std::uint32_t length) {
        auto* self = static_cast<ScriptStream*>(context);
        std::uint32_t n = length;
        if (self->m_writeLimit >= 0) {
            // With a limit of 2, a four-byte frame is recorded as two bytes and 2 is returned, so
            // the device sees a short write rather than an error.
            n = std::min<std::uint32_t>(n, std::uint32_t(self->m_writeLimit));
        }
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        self->m_writes.emplace_back(bytes, bytes + n);
        return std::int32_t(n);
    }
    static std::int32_t flush(void*, std::int32_t) { return 0; }

    static constexpr KxUUE::IoStreamFunctions kFunctions = {&ScriptStream::read, &ScriptStream::write,
                                                            nullptr, &ScriptStream::flush};
    Bytes m_replies;
    std::size_t m_position = 0;
};

// Taking the address of a static constexpr member needs this definition before C++17. Later
// standards accept it as redundant.
constexpr KxUUE::IoStreamFunctions ScriptStream::kFunctions;

TEST(KxUUEUpdateDevice, DecodesImageInfoInTheAnnouncedWidths) {
    ScriptStream script({1, 1, 2, 1});
    const KxUUE::IoStream stream = script.stream();
    KxUUE::UpdateDevice device(&stream);
    KxUUE::QueryReply query{};
    ASSERT_EQ(device.query(&query), 0u);
    EXPECT_EQ(device.sizeWidth(), 2);

    // state, version (4 bytes always), kind, wordSize, flagA, gated, then a map of one entry.
    script.reply({4, 0x00, 0x03, 0x02, 0x01, 7, 2, 1, 0, 0x01, 0x00, 0x09, 0x0A, 0x34, 0x12});
    KxUUE::ImageInfo info;
    // Size width 2 makes the map's entry count (01 00) and the entry's second value (34 12) two
    // bytes each, low byte first. Key 09 and first value 0A take one byte each.
    ASSERT_EQ(device.getImageInfo(5, &info), 0u);
    EXPECT_EQ(info.state, 4u);
    EXPECT_EQ(info.version, 0x01020300u);
    EXPECT_EQ(info.kind, 7u);
    EXPECT_EQ(info.wordSize, 2u);
    EXPECT_EQ(info.flagA, 1);
    EXPECT_EQ(info.gated, 0);
    ASSERT_EQ(info.map.size(), 1u);
    EXPECT_EQ(info.map.at(9).first, 0x0Au);
    EXPECT_EQ(info.map.at(9).second, 0x1234u);
    EXPECT_EQ(script.unread(), 0u);
    // Frame and payload each in one write.
    EXPECT_THAT(script.m_writes, ElementsAre(Bytes{0xAA, 0, 0, 1}, Bytes{0xAA, 0, 0, 4}, Bytes{5}));
}

TEST(KxUUEUpdateDevice, WiderFieldsArePaddedAndNarrowerOnesCut) {
    ScriptStream script({1, 1, 4, 4});
    const KxUUE::IoStream stream = script.stream();
    KxUUE::UpdateDevice device(&stream);
    KxUUE::QueryReply query{};
    ASSERT_EQ(device.query(&query), 0u);
    // At width 4 this is three fields: result 0, present 1 and value 9.
    script.reply({0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0});
    std::uint32_t deviceResult = 1;
    KxUUE::OptionalValue reply;
    ASSERT_EQ(device.closeSession(KxUUE::OptionalValue{1, 0}, &deviceResult, &reply), 0u);
    EXPECT_EQ(deviceResult, 0u);
    EXPECT_EQ(reply.present, 1);
    EXPECT_EQ(reply.value, 9u);
    // The byte field at width 4 is followed by three zeros.
    EXPECT_EQ(script.m_writes.back(), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

    ScriptStream narrow({1, 1, 1, 1});
    const KxUUE::IoStream narrowStream = narrow.stream();
    KxUUE::UpdateDevice small(&narrowStream);
    ASSERT_EQ(small.query(&query), 0u);
    KxUUE::NegotiationRequest request;
    request.id = 3;
    request.flags = 0x101;
    request.wordCount = 0x1234;
    // At width 1 the accepted reply is a status byte and two one-byte constraints, the first being
    // maxChunkSize 8.
    narrow.reply({1, 8, 0});
    KxUUE::Constraints constraints;
    ASSERT_EQ(small.negotiate(request, &constraints), 0u);
    EXPECT_EQ(constraints.maxChunkSize, 8u);
    // Values too wide for the field lose their high bytes without an error: 0x101 is sent as 0x01
    // and 0x1234 as 0x34.
    EXPECT_EQ(narrow.m_writes.back(), (Bytes{3, 0x01, 0x34, 0, 0, 0, 0}));
}

TEST(KxUUEUpdateDevice, RefusesImpossibleWidthsAndKeepsItsOwn) {
    // Each reply has one width outside 1 to 4. The widths must stay at 1, 4 and 1, because a
    // device that took over part of a refused reply would misread later ones.
    for (const Bytes& reply : {Bytes{1, 1, 0, 1}, Bytes{1, 1, 5, 1}, Bytes{1, 0, 4, 1}, Bytes{1, 1, 4, 5}}) {
        ScriptStream script(reply);
        const KxUUE::IoStream stream = script.stream();
        KxUUE::UpdateDevice device(&stream);
        KxUUE::QueryReply query{};
        EXPECT_EQ(device.query(&query), KxUUE::kResultInvalidQueryReply);
        EXPECT_EQ(device.reservedWidth(), 1);
        EXPECT_EQ(device.sizeWidth(), 4);
        EXPECT_EQ(device.valueWidth(), 1);
    }
}

TEST(KxUUEUpdateDevice, NegotiationStatuses) {
    struct Case {
        Bytes reply;
        std::uint32_t result;
        std::size_t left;
    };
    // No query runs first, so the default size width 4 applies and an accepted reply has eight
    // constraint bytes after its status. The last number is what stays unread: a declined reply
    // must use up its four extra bytes, or the next command would start reading inside them.
    const Case cases[] = {
        {{0, 0xEE, 0xEE, 0xEE, 0xEE, 0x77}, KxUUE::kResultCancelled, 1}, // declined: four more bytes
        {{1, 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0}, 0, 0},                 // accepted: constraints
        {{2, 0x77, 0x77}, KxUUE::kResultFailure, 2},                     // unknown: nothing more read
        {{1, 0x00, 0x01}, KxUUE::kResultTransferFailed, 0},              // constraints cut short
    };
    for (const Case& c : cases) {
        ScriptStream script(c.reply);
        const KxUUE::IoStream stream = script.stream();
        KxUUE::UpdateDevice device(&stream);
        KxUUE::Constraints constraints;
        EXPECT_EQ(device.negotiate(KxUUE::NegotiationRequest{}, &constraints), c.result);
        EXPECT_EQ(script.unread(), c.left);
    }
}

TEST(KxUUEUpdateDevice, TransportFailures) {
    // No stream: nothing is sent.
    const KxUUE::IoStream none{nullptr, nullptr};
    KxUUE::UpdateDevice absent(&none);
    std::uint32_t deviceResult = 0;
    KxUUE::QueryReply query{};
    EXPECT_EQ(absent.query(&query), KxUUE::kResultNoStream);
    EXPECT_EQ(absent.openSession(&deviceResult), KxUUE::kResultNoStream);

    // A short reply and a short write.
    ScriptStream shortReply({0, 0});
    const KxUUE::IoStream stream = shortReply.stream();
    KxUUE::UpdateDevice device(&stream);
    EXPECT_EQ(device.start(&deviceResult), KxUUE::kResultTransferFailed);

    ScriptStream shortWrite({0, 0, 0, 0});
    // The limit applies per call, so a second write could have sent the rest of the frame. The
    // expected failure shows that a short write is not continued.
    shortWrite.m_writeLimit = 2;
    const KxUUE::IoStream writeStream = shortWrite.stream();
    KxUUE::UpdateDevice writer(&writeStream);
    EXPECT_EQ(writer.endImage(&deviceResult), KxUUE::kResultTransferFailed);
    EXPECT_EQ(shortWrite.unread(), 4u); // no reply read after the failed write

    std::string text;
    // The scripted reply is used up by now, so the text for an unknown code comes from the host
    // side, and the call still succeeds.
    EXPECT_EQ(device.resultText(0xFFFFFFFF, &text), 0u);
    EXPECT_EQ(text, "unknown DeviceResult");
}

TEST(KxUUEUpdateDevice, ChunksCarryTheirSumsAndWords) {
    ScriptStream script({0, 0, 0, 0, 12});
    const KxUUE::IoStream stream = script.stream();
    KxUUE::UpdateDevice device(&stream);
    std::uint16_t words[3] = {1, 2, 3};
    KxUUE::ChunkRecord chunk;
    chunk.index = 2;
    chunk.wordSize = 2;
    chunk.wordCount = 3;
    chunk.words = words;
    // Sum A adds the words, 1 + 2 + 3 = 6. Sum B adds the running values of A, 1 + 3 + 6 = 10,
    // which makes it depend on word order.
    KxUUE::checksum(words, 2, 3, &chunk.checksumA, &chunk.checksumB);
    EXPECT_EQ(chunk.checksumA, 6u);
    EXPECT_EQ(chunk.checksumB, 10u);
    std::uint32_t deviceResult = 1;
    std::uint32_t next = 0;
    ASSERT_EQ(device.sendChunk(chunk, &deviceResult, &next), 0u);
    EXPECT_EQ(next, 12u);
    // Index, both sums and the word count take four bytes each, and the words follow in the same
    // write, 22 bytes in all. The word size is not sent.
    EXPECT_THAT(script.m_writes.back(),
                ElementsAreArray({2, 0, 0, 0, 6, 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 1, 0, 2, 0, 3, 0}));
}

TEST(KxUUEChecksum, SumsWrapAndOnlyKnownWordSizesCount) {
    // Starting at 1 shows that the sums are overwritten, not added to. An unsupported word size, 3
    // below, also sets both to 0.
    std::uint32_t a = 1;
    std::uint32_t b = 1;
    const std::uint8_t bytes[3] = {1, 2, 3};
    KxUUE::checksum(bytes, 1, 3, &a, &b);
    EXPECT_EQ(a, 6u);
    EXPECT_EQ(b, 10u);
    const std::uint32_t big[2] = {0xFFFFFFFF, 2};
    KxUUE::checksum(big, 4, 2, &a, &b);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 0u); // 0xFFFFFFFF + 1 wraps
    KxUUE::checksum(bytes, 3, 1, &a, &b);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
}

TEST(KxUUEChecksum, LongChunksGiveTheRunningSums) {
    std::vector<std::uint8_t> bytes(4 * 300);
    std::uint32_t state = 7;
    for (std::uint8_t& byte : bytes) {
        // A fixed seed gives the same bytes on each run. The top byte is used because the low bits
        // of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        byte = std::uint8_t(state >> 24);
    }
    for (std::uint32_t wordSize : {1u, 2u, 4u}) {
        // Counts on either side of 8 and 16 would expose an error at a block boundary. The
        // largest, 300 words of 4 bytes, uses the buffer exactly.
        for (std::uint32_t count : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 300u}) {
            std::uint32_t a = 0;
            std::uint32_t b = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint32_t word = 0;
                // Copying into a zeroed word zero-extends the narrower sizes on a little-endian
                // host.
                std::memcpy(&word, bytes.data() + i * wordSize, wordSize);
                a += word;
                b += a;
            }
            std::uint32_t gotA = 0;
            std::uint32_t gotB = 0;
            KxUUE::checksum(bytes.data(), wordSize, count, &gotA, &gotB);
            EXPECT_EQ(gotA, a) << wordSize << " " << count;
            EXPECT_EQ(gotB, b) << wordSize << " " << count;
        }
    }
}

} // namespace
