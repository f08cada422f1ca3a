// Feeds arbitrary bytes to the readers of the records that cross module boundaries; whatever a
// reader accepts must write back and read again to the same record.
#include "vaderadado/common/VaderadadoConnectMessage.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

template <class Record> void roundTrip(const std::uint8_t* data, std::size_t size) {
    Record first;
    if (!Record::read(data, size, first)) {
        return;
    }
    std::vector<std::uint8_t> bytes(Record::kSize);
    check(first.write(bytes.data(), bytes.size()));
    Record second;
    check(Record::read(bytes.data(), bytes.size(), second));
    check(second == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    roundTrip<VaderadadoMessageHeader>(data, size);
    roundTrip<VaderadadoDeviceDescriptor>(data, size);
    roundTrip<VaderadadoDeviceRecord>(data, size);
    roundTrip<VaderadadoDevCaps>(data, size);
    roundTrip<VaderadadoConnectMessage>(data, size);
    return 0;
}
