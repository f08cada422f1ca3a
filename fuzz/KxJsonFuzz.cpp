// Parses arbitrary bytes as JSON; whatever parses must write and read back to the same text.
#include "foundation/KxJson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxBuffer input(data, static_cast<std::uint32_t>(size));
    KxVariant tree;
    KxString error;
    if (!KxJsonParse(input, tree, &error)) {
        return 0;
    }
    KxBuffer first;
    if (!KxJsonWrite(tree, first)) {
        return 0;
    }
    KxVariant again;
    if (!KxJsonParse(first, again)) {
        std::abort();
    }
    KxBuffer second;
    if (!KxJsonWrite(again, second) || first.length() != second.length() ||
        std::memcmp(first.data(), second.data(), first.length()) != 0) {
        std::abort();
    }
    return 0;
}
