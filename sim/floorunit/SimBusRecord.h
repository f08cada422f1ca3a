#pragma once
// The floor unit's reading and writing of device bus records, written from the protocol alone.
// Record: u32 word 0 (kind 28-31, subkind 26-27, bits 16-25 zero, length n 0-15), u16 source,
// u16 destination, n bytes; kind 2 begins with the path header {hop, 0, u16 window}; then the
// connection header {0, sequence, 0, flags, u32 credit} and the payload. The transport pads a
// transfer to 4 bytes; records inside it start on 4-byte boundaries.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SimBusRecord {
    std::uint8_t kind = 1;
    std::uint16_t source = 0;
    std::uint16_t destination = 0;
    std::uint8_t hop = 0;
    std::uint16_t window = 0;
    std::uint8_t sequence = 0;
    std::uint8_t flags = 0;
    std::uint32_t credit = 0;
    std::vector<std::uint8_t> payload;
};

constexpr std::uint8_t kSimBusSyn = 0x01;
constexpr std::uint8_t kSimBusFin = 0x02;
constexpr std::uint8_t kSimBusData = 0x04;
constexpr std::uint8_t kSimBusWindowUpdate = 0x08;
constexpr std::uint8_t kSimBusKeepAlive = 0x10;
constexpr std::uint8_t kSimBusHeartbeatRequest = 0x20;

// Splits one transfer from the host into records. Every malformed field is described in
// problems; a record whose headers are malformed is not returned.
void SimBusParseTransfer(const std::uint8_t* data, std::size_t size, std::vector<SimBusRecord>& records,
                         std::vector<std::string>& problems);

// One record, padded with zeros to a multiple of 4 bytes.
std::vector<std::uint8_t> SimBusEncodeRecord(const SimBusRecord& record);
