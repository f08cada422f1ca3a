/*
 * Checks the CRC-32 routine, which takes its polynomial as an argument, against known check
 * values, against zlib and under concurrent calls with two polynomials.
 */
#include "edlib/KxCrc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// Both polynomials are written with the highest power first, although the checksums expected below
// are the bit-reflected kind that zlib computes.
constexpr std::uint32_t kIeee = 0x04C11DB7u;
constexpr std::uint32_t kCastagnoli = 0x1EDC6F41u;
// The array also holds a terminating zero, so callers pass the length 9 rather than its size.
const char kCheck[] = "123456789";

TEST(Crc32, CheckValues) {
    EXPECT_EQ(crc32WithPolynomial(kCheck, 9, kIeee), 0xCBF43926u);
    EXPECT_EQ(crc32WithPolynomial(kCheck, 9, kCastagnoli), 0xE3069283u);
    // Switching back rebuilds the standard table.
    EXPECT_EQ(crc32WithPolynomial(kCheck, 9, kIeee), 0xCBF43926u);
    EXPECT_EQ(crc32WithPolynomial(kCheck, 0, kIeee), 0u);
    EXPECT_EQ(crc32WithPolynomial(nullptr, 0, kIeee), 0u);
}

TEST(Crc32, AgreesWithZlibOnRandomInput) {
    // The fixed seed repeats the same 200 inputs, 1 to 5000 bytes long, on each run.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<unsigned char> bytes(rng() % 5000 + 1);
        for (auto& b : bytes) {
            b = static_cast<unsigned char>(rng());
        }
        uLong expected = crc32(0L, bytes.data(), static_cast<uInt>(bytes.size()));
        ASSERT_EQ(crc32WithPolynomial(bytes.data(), static_cast<std::uint32_t>(bytes.size()), kIeee),
                  expected);
    }
}

// Threads that use different polynomials at once never see a half-built table.
TEST(Crc32, ConcurrentPolynomialsStayCorrect) {
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never grows, so the counts need no
    // lock; they are read after the joins.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            std::uint32_t poly = (t % 2) ? kCastagnoli : kIeee;
            std::uint32_t expected = (t % 2) ? 0xE3069283u : 0xCBF43926u;
            for (int i = 0; i < 2000; ++i) {
                if (crc32WithPolynomial(kCheck, 9, poly) != expected) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int f : failures) {
        EXPECT_EQ(f, 0);
    }
}

} // namespace
