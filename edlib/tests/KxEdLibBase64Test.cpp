/*
 * Checks Base64 encoding and decoding against the RFC vectors, by round trips of random bytes, and
 * with malformed text, where the decoder is strict about length but lenient about characters.
 */
#include "edlib/KxEdLibBase64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, Rfc4648Vectors) {
    for (const Vector& v : kVectors) {
        auto bytes = reinterpret_cast<const std::uint8_t*>(v.plain);
        EXPECT_EQ(KxEdLibBase64Encode(bytes, std::strlen(v.plain)), v.encoded) << v.plain;
        std::vector<std::uint8_t> decoded;
        // The two directions differ for empty input: the encoder returns empty text, but the
        // decoder refuses it.
        if (*v.encoded == 0) {
            EXPECT_FALSE(KxEdLibBase64Decode(v.encoded, 0, decoded));
            continue;
        }
        ASSERT_TRUE(KxEdLibBase64Decode(v.encoded, std::strlen(v.encoded), decoded)) << v.encoded;
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), v.plain);
    }
}

TEST(Base64, RoundTripOfEveryByteValueAndLength) {
    std::mt19937 rng(3);
    for (std::size_t length = 1; length < 300; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        std::string text = KxEdLibBase64Encode(bytes.data(), bytes.size());
        // Each started group of three bytes becomes four characters: 4 bytes give (4 + 2) / 3 * 4
        // = 8.
        EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
        std::vector<std::uint8_t> decoded;
        ASSERT_TRUE(KxEdLibBase64Decode(text.data(), text.size(), decoded));
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base64, MalformedTextIsRefusedOrReadAsZero) {
    // Holds known bytes so that a refused decode can be seen to change nothing.
    std::vector<std::uint8_t> out{1, 2, 3};
    // Truncated groups never read past the text and leave the output alone.
    EXPECT_FALSE(KxEdLibBase64Decode("Zm9", 3, out));
    EXPECT_FALSE(KxEdLibBase64Decode("Zm9vY", 5, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 3}));
    // Characters outside the alphabet count as 0.
    ASSERT_TRUE(KxEdLibBase64Decode("!!!!", 4, out));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 0, 0}));
    // Padding at the end still shortens the result: the last two signs drop two of the group's
    // three bytes.
    ASSERT_TRUE(KxEdLibBase64Decode("====", 4, out));
    EXPECT_EQ(out.size(), 1u);
}

} // namespace
