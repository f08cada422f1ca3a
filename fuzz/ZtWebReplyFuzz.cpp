// Decodes arbitrary bytes as the web service's reply envelope; a failure leaves an empty
// dictionary, and the two transport-side codes come with their own texts.
#include "updater/app/internal/ZtWebReply.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxBuffer reply(data, static_cast<std::uint32_t>(size));
    KxVariant payload;
    std::int32_t code = 0;
    KxString text;
    const bool ok = ZtWebDecodeReply(reply, payload, code, text);
    if (!ok && (payload.type() != KxVariant::TypeDictionary || payload.count() != 0)) {
        std::abort();
    }
    if (code == -5 && std::strcmp(text.c_str(), "Malformed JSON data") != 0) {
        std::abort();
    }
    if (ok && code != 0 && code != -8) {
        std::abort();
    }
    return 0;
}
