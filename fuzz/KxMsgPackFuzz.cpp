// Reads arbitrary bytes as a device message. Whatever reads must write again and read back whole,
// and from the second pass on the writing keeps its size: the first pass may still drop entries
// whose key was an empty buffer (written as nil), and keys that are buffers or containers order
// by their object's address, so the bytes themselves may change places.
#include "devlib/codec/KxVariantMsgPack.h"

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
