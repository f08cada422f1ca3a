/*
 * Turns a transfer's bytes into records and a record back into bytes, assembling little-endian
 * values byte by byte so the machine's own byte order does not matter. The parser steps through
 * the transfer by each record's padded length, which lets it drop one record and still find the
 * next. It stops early only when the remaining bytes cannot hold the record they announce.
 * Problems are gathered as text, and some of them still let the record through.
 */
#include "sim/floorunit/SimBusRecord.h"

#include <cstdio>

namespace {

// Each byte is widened before its shift: it would otherwise promote to int, where a byte of 0x80
// or more shifted by 24 reaches the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value));
    put16(out, static_cast<std::uint16_t>(value >> 16));
}

// The format may use at most two unsigned values; a surplus b is ignored by snprintf, which also
// cuts the text at 159 characters.
std::string describe(const char* format, unsigned a, unsigned b = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

void SimBusParseTransfer(const std::uint8_t* data, std::size_t size, std::vector<SimBusRecord>& records,
                         std::vector<std::string>& problems) {
    if (size % 4 != 0) {
        problems.push_back(describe("transfer of %u bytes is not padded to 4", static_cast<unsigned>(size)));
    }
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t rest = size - offset;
        if (rest < 8) {
            problems.push_back(describe("%u bytes after the last record", static_cast<unsigned>(rest)));
            return;
        }
        const std::uint8_t* p = data + offset;
        std::uint32_t word0 = le32(p);
        std::uint32_t length = word0 & 0xFFFF;
        // Adds the 8 header bytes and rounds up to 4: length 13 means 21 bytes in use, and (13 +
        // 11) & ~3 gives 24.
        std::size_t padded = (length + 11) & ~std::size_t{3};
        if (padded > rest) {
            problems.push_back(describe("record of %u bytes runs past the transfer (%u left)", length + 8,
                                        static_cast<unsigned>(rest)));
            return;
        }
        // Moves on before the record is judged, so each continue below skips just this record.
        offset += padded;
        SimBusRecord record;
        record.kind = static_cast<std::uint8_t>(word0 >> 28);
        unsigned subkind = (word0 >> 26) & 3;
        record.source = le16(p + 4);
        record.destination = le16(p + 6);
        if ((word0 & 0x03FF0000) != 0) {
            problems.push_back(describe("word 0 %08x has unused bits set", word0));
        }
        if (subkind != 2) {
            problems.push_back(describe("subkind %u", subkind));
        }
        std::uint32_t headers = record.kind == 2 ? 12 : 8;
        if (record.kind != 1 && record.kind != 2) {
            problems.push_back(describe("kind %u", record.kind));
            continue;
        }
        // Keeps the header reads below inside the record; a length equal to headers gives an empty
        // payload.
        if (length < headers) {
            problems.push_back(
                describe("kind %u record with %u bytes after its router header", record.kind, length));
            continue;
        }
        const std::uint8_t* connection = p + 8;
        if (record.kind == 2) {
            record.hop = p[8];
            record.window = le16(p + 10);
            if (p[9] != 0) {
                problems.push_back(describe("path header reserved byte %u", p[9]));
            }
            connection = p + 12;
        }
        if (connection[0] != 0 || connection[2] != 0) {
            problems.push_back(
                describe("connection header reserved bytes %u and %u", connection[0], connection[2]));
        }
        record.sequence = connection[1];
        record.flags = connection[3];
        record.credit = le32(connection + 4);
        // The end comes from the length, not the padded size, so padding stays out of the payload.
        record.payload.assign(connection + 8, p + 8 + length);
        records.push_back(std::move(record));
    }
}

std::vector<std::uint8_t> SimBusEncodeRecord(const SimBusRecord& record) {
    // Leaves out the 8-byte router header. The caller must keep the sum within 16 bits, or it
    // would run into the other fields of word 0.
    std::uint32_t length = static_cast<std::uint32_t>((record.kind == 2 ? 12 : 8) + record.payload.size());
    std::vector<std::uint8_t> out;
    put32(out, (static_cast<std::uint32_t>(record.kind) << 28) | (2u << 26) | length);
    put16(out, record.source);
    put16(out, record.destination);
    if (record.kind == 2) {
        out.push_back(record.hop);
        out.push_back(0);
        put16(out, record.window);
    }
    out.push_back(0);
    out.push_back(record.sequence);
    out.push_back(0);
    out.push_back(record.flags);
    put32(out, record.credit);
    out.insert(out.end(), record.payload.begin(), record.payload.end());
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    return out;
}
