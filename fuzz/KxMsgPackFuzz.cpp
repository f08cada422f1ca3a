// Reads arbitrary bytes as a device message. What the reader accepts, msgpack-c's unpacker accepts
// too, taking the same bytes. Whatever reads must write again and read back whole, and from the
// second pass on the writing keeps its size: the first pass may still drop entries whose key was
// an empty buffer (written as nil), and keys that are containers order by their object's address,
// so the bytes themselves may change places.
#include "devlib/codec/KxVariantMsgPack.h"

#include <msgpack.h>

#include <cstdint>
#include <cstdlib>

namespace {

void writeAndReadBack(const KxVariant& tree, KxBuffer& out, KxVariant& back) {
    if (!KxVariantToMsgPack(tree, &out, 0) ||
        KxVariantFromMsgPack(out.data(), out.length(), back) != out.length()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxVariant tree;
    const std::size_t consumed = KxVariantFromMsgPack(data, size, tree);
    if (consumed > size || (consumed == 0 && tree.type() != KxVariant::TypeNull)) {
        std::abort();
    }
    if (consumed == 0) {
        return 0;
    }
    // Only after our reader accepted: its bound on declared sizes keeps the unpacker's storage
    // within the input.
    msgpack_zone zone;
    msgpack_zone_init(&zone, 4096);
    msgpack_object object;
    std::size_t unpacked = 0;
    const msgpack_unpack_return result =
        msgpack_unpack(reinterpret_cast<const char*>(data), size, &unpacked, &zone, &object);
    msgpack_zone_destroy(&zone);
    if ((result != MSGPACK_UNPACK_SUCCESS && result != MSGPACK_UNPACK_EXTRA_BYTES) || unpacked != consumed) {
        std::abort();
    }
    KxBuffer first;
    KxVariant second;
    writeAndReadBack(tree, first, second);
    KxBuffer secondBytes;
    KxVariant third;
    writeAndReadBack(second, secondBytes, third);
    KxBuffer thirdBytes;
    KxVariant fourth;
    writeAndReadBack(third, thirdBytes, fourth);
    if (secondBytes.length() != thirdBytes.length()) {
        std::abort();
    }
    KxBuffer fixed;
    if (!KxVariantToMsgPack(tree, &fixed, KxMsgPackFixedWidthValues | KxMsgPackFixedWidthKeys)) {
        std::abort();
    }
    return 0;
}
