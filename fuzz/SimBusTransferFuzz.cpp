// The floor unit's parser of what the host sends, and the unit's handling of the records.
#include "sim/floorunit/SimBusRecord.h"
#include "sim/floorunit/SimFloorUnitBus.h"

#include <cstdlib>
#include <vector>

namespace {

// Parses each input as one host transfer, then encodes every record found and parses it again,
// aborting unless exactly one equal record comes back with no problem reported. The same bytes
// then go to a single unit that is kept from one input to the next.
SimFloorUnitBus* gUnit = nullptr;

// The hop and window count only for kind 2: two kind 1 records with windows 512 and 0 still
// compare equal.
bool same(const SimBusRecord& a, const SimBusRecord& b) {
    return a.kind == b.kind && a.source == b.source && a.destination == b.destination &&
           (a.kind != 2 || (a.hop == b.hop && a.window == b.window)) && a.sequence == b.sequence &&
           a.flags == b.flags && a.credit == b.credit && a.payload == b.payload;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    gUnit = new SimFloorUnitBus;
    // Whatever the unit sends through its transport is dropped.
    gUnit->setTransport([](const std::uint8_t*, std::size_t) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<SimBusRecord> records;
    std::vector<std::string> problems;
    SimBusParseTransfer(bytes.data(), bytes.size(), records, problems);
    for (const SimBusRecord& record : records) {
        std::vector<std::uint8_t> encoded = SimBusEncodeRecord(record);
        std::vector<SimBusRecord> again;
        std::vector<std::string> none;
        SimBusParseTransfer(encoded.data(), encoded.size(), again, none);
        if (again.size() != 1 || !none.empty() || !same(again[0], record)) {
            std::abort();
        }
    }
    gUnit->receiveTransfer(bytes.data(), bytes.size());
    return 0;
}
