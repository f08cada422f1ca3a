// Feeds arbitrary bytes to the readers of the ASIO area's and the AVStream block's records, which
// user mode and the stream driver write: whatever a reader takes must write back to bytes that
// read and write again to the same bytes.
#include "vaderadado/common/AsioChannelState.h"
#include "vaderadado/common/AsioHostBufferRecord.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/KxAvsmFormatMessage.h"
#include "vaderadado/common/KxAvsmPidReply.h"
#include "vaderadado/common/KxAvsmPinMessage.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/KxChannelParameters.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Takes a record through read, write, read, write. Input the reader refuses ends the check
// quietly, but once a record is accepted, any later refusal aborts. The two written forms are
// compared with each other and not with the input, so a reader may ignore or normalise some input
// bytes.
template <class Record, class Read, class Write>
void stable(const std::uint8_t* data, std::size_t size, Read read, Write write) {
    Record first;
    if (!read(data, size, first)) {
        return;
    }
    // The capacity passed is exactly kSize, so a write that asks for more room and returns false
    // aborts.
    std::vector<std::uint8_t> once(Record::kSize);
    if (!write(first, once.data(), once.size())) {
        std::abort();
    }
    Record second;
    if (!read(once.data(), once.size(), second)) {
        std::abort();
    }
    std::vector<std::uint8_t> twice(Record::kSize);
    if (!write(second, twice.data(), twice.size()) || once != twice) {
        std::abort();
    }
}

// Covers records with a static read and a member write that need no extra argument. The inner call
// passes four arguments, so it picks the overload above and does not recurse.
template <class Record> void stable(const std::uint8_t* data, std::size_t size) {
    stable<Record>(
        data, size,
        [](const std::uint8_t* bytes, std::size_t length, Record& out) {
            return Record::read(bytes, length, out);
        },
        [](const Record& record, std::uint8_t* bytes, std::size_t capacity) {
            return record.write(bytes, capacity);
        });
}

} // namespace

// Every reader gets the whole input from its first byte, with no selector byte, so the plain bytes
// of any one record serve as a seed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    stable<AsioSharedBufferHeader>(data, size);
    stable<AsioChannelState>(data, size);
    stable<AsioHostBufferRecord>(data, size);
    // The direction is an argument of both calls, so each lambda captures it and a whole round
    // trip keeps to one direction.
    for (bool input : {true, false}) {
        stable<AsioSharedChannelDescriptor>(
            data, size,
            [input](const std::uint8_t* bytes, std::size_t length, AsioSharedChannelDescriptor& out) {
                return AsioSharedChannelDescriptor::read(bytes, length, input, out);
            },
            [input](const AsioSharedChannelDescriptor& record, std::uint8_t* bytes, std::size_t capacity) {
                return record.write(bytes, capacity, input);
            });
    }
    stable<KxAvstreamRingHeader>(data, size);
    stable<KxAvstreamBufferRecord>(data, size);
    stable<KxChannelParameters>(data, size);
    stable<KxAvsmFormatMessage>(data, size);
    stable<KxAvsmPinMessage>(data, size);
    stable<KxAvsmSharedBufferReply>(data, size);
    stable<KxAvsmPidReply>(data, size);
    return 0;
}
