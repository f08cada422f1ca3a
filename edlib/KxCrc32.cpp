/*
 * Computes a table-driven CRC-32 for a polynomial chosen by the caller. Each call fetches the
 * 256-entry table through a one-entry cache guarded by a mutex, then runs over the bytes without
 * the lock. A call with another polynomial replaces the cached table.
 */
#include "edlib/KxCrc32.h"

#include <array>
#include <memory>
#include <mutex>

namespace {

// The default value, polynomial 0 with zero entries, equals what buildTable gives for 0, so the
// cache starts consistent.
struct Crc32Table {
    std::uint32_t polynomial = 0;
    std::array<std::uint32_t, 256> entries{};
};

// Mirrors the lowest `bits` bits: reflect(0x01, 8) is 0x80.
std::uint32_t reflect(std::uint32_t value, int bits) {
    std::uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        result = (result << 1) | ((value >> i) & 1u);
    }
    return result;
}

std::shared_ptr<const Crc32Table> buildTable(std::uint32_t polynomial) {
    auto table = std::make_shared<Crc32Table>();
    table->polynomial = polynomial;
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The division runs in normal bit order and the remainder is mirrored afterwards. For
        // 0x04C11DB7, i = 128 starts at 0x01000000, reaches the top bit after seven shifts,
        // becomes the polynomial on the eighth, and is stored as 0xEDB88320.
        std::uint32_t r = reflect(i, 8) << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r << 1) ^ ((r & 0x80000000u) ? polynomial : 0u);
        }
        table->entries[i] = reflect(r, 32);
    }
    return table;
}

// Threads of the editor library checksum concurrently; a table is published whole, so a reader
// that sees a polynomial also sees its complete table.
std::mutex gTableMutex;
std::shared_ptr<const Crc32Table> gTable = std::make_shared<Crc32Table>();

std::shared_ptr<const Crc32Table> tableFor(std::uint32_t polynomial) {
    std::lock_guard<std::mutex> lock(gTableMutex);
    if (gTable->polynomial != polynomial) {
        gTable = buildTable(polynomial);
    }
    // The returned copy shares ownership, so a caller's table outlives a replacement of gTable by
    // another thread.
    return gTable;
}

} // namespace

std::uint32_t crc32WithPolynomial(const void* bytes, std::uint32_t length, std::uint32_t polynomial) {
    if (length == 0 || bytes == nullptr) {
        return 0;
    }
    std::shared_ptr<const Crc32Table> table = tableFor(polynomial);
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < length; ++i) {
        crc = (crc >> 8) ^ table->entries[(crc ^ p[i]) & 0xFFu];
    }
    return crc ^ 0xFFFFFFFFu;
}
