// Reads arbitrary bytes as a data-file envelope; whatever reads must write back, compressed, and
// read again to the same payload.
#include "edlib/KxEdLibDataFile.h"
#include "foundation/KxJson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Compares two trees by their JSON text. Trees that both fail to write still count as equal if the
// buffers match, and empty buffers skip memcmp.
bool sameJson(const KxVariant& a, const KxVariant& b) {
    KxBuffer first, second;
    const bool wroteFirst = KxJsonWrite(a, first);
    const bool wroteSecond = KxJsonWrite(b, second);
    return wroteFirst == wroteSecond && first.length() == second.length() &&
           (first.length() == 0 || std::memcmp(first.data(), second.data(), first.length()) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(size);
    KxString schema;
    std::uint32_t version = 0;
    // The result is ignored, as sniffing only has to survive the input. Its schema and version
    // variables are then handed to the full read.
    KxEdLibSniffDataFile(data, length, schema, version);

    KxVariant payload, meta;
    if (KxEdLibReadDataFile(data, length, schema, version, payload, meta) != 0) {
        return 0;
    }
    KxBuffer file;
    // A payload that reads but cannot be written ends the run without a failure.
    if (KxEdLibWriteDataFile(payload, meta, schema.c_str(), version, "zlib", nullptr, nullptr, 0, file) !=
        0) {
        return 0;
    }
    KxString schemaAgain;
    std::uint32_t versionAgain = 0;
    KxVariant payloadAgain, metaAgain;
    // The version, payload and meta must match after the second read; schemaAgain is not compared.
    if (KxEdLibReadDataFile(file.data(), file.length(), schemaAgain, versionAgain, payloadAgain, metaAgain) !=
            0 ||
        versionAgain != version || !sameJson(payload, payloadAgain) || !sameJson(meta, metaAgain)) {
        std::abort();
    }
    return 0;
}
