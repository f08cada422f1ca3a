// The floor unit's reading of the frames a host sends on a new connection: the first byte picks
// the endpoint, the rest arrives as the connection's bytes in records of at most 400 bytes, and a
// FIN closes the connection again for the next input.
#include "sim/floorunit/SimBusRecord.h"
#include "sim/floorunit/SimFloorUnit.h"

#include <algorithm>
#include <vector>

namespace {

std::vector<std::uint8_t> record(std::uint16_t endpoint, std::uint8_t sequence, std::uint8_t flags,
                                 std::vector<std::uint8_t> payload) {
    SimBusRecord r;
    r.kind = (flags & kSimBusSyn) != 0 ? 2 : 1;
    r.source = 0x2080;
    r.destination = endpoint;
    r.window = 512;
    r.sequence = sequence;
    r.flags = static_cast<std::uint8_t>(flags | (payload.empty() ? 0 : kSimBusData));
    r.credit = 4096;
    r.payload = std::move(payload);
    return SimBusEncodeRecord(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 4000) {
        return 0;
    }
    static const std::uint16_t kEndpoints[] = {1005, 1007, 1008};
    const std::uint16_t endpoint = kEndpoints[data[0] % 3];
    static SimFloorUnit& unit = *new SimFloorUnit(SimFloorUnit::Identity{});
    std::vector<std::uint8_t> transfer = record(endpoint, 1, kSimBusSyn, {});
    unit.receiveFromHost(transfer.data(), transfer.size());
    std::uint8_t sequence = 2;
    for (std::size_t at = 1; at < size; at += 400) {
        const std::size_t end = std::min(size, at + 400);
        transfer = record(endpoint, sequence++, 0, std::vector<std::uint8_t>(data + at, data + end));
        unit.receiveFromHost(transfer.data(), transfer.size());
    }
    transfer = record(endpoint, sequence, kSimBusFin, {});
    unit.receiveFromHost(transfer.data(), transfer.size());
    std::vector<std::uint8_t> out;
    while (unit.takeInbound(4096, out)) {
    }
    return 0;
}
