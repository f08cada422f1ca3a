// Feeds arbitrary bytes to the driver-side XML reader with both factories; whatever it builds
// is written back and parsed again, which must succeed unless the text held characters above
// U+FFFF: the strings keep 16 bits of those, which may leave a surrogate or U+FFFE/U+FFFF that
// no XML reader accepts.

#include "vaderadado/foundation/KxMemoryFile.h"
#include "vaderadado/foundation/KxXMLFactoryFull.h"
#include "vaderadado/foundation/KxXMLParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace kxdrv;

namespace {

bool holdsUnpairedSurrogateOrNonCharacter(const unsigned char* bytes, std::uint32_t size) {
    for (std::uint32_t i = 0; i + 2 < size; ++i) {
        if (bytes[i] == 0xED && bytes[i + 1] >= 0xA0) {
            return true;
        }
        if (bytes[i] == 0xEF && bytes[i + 1] == 0xBF && bytes[i + 2] >= 0xBE) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    const auto length = static_cast<std::uint32_t>(size);

    KxXMLFactory plain;
    KxXMLObject* structure = nullptr;
    parseXml(text, length, &plain, &structure, true, true);
    delete structure;

    KxXMLFactoryFull full;
    KxXMLObject* root = nullptr;
    const KxResult result = parseXml(text, length, &full, &root, true, true);
    std::unique_ptr<KxXMLObject> owned(root);
    if (kxFailed(result) || root == nullptr) {
        return 0;
    }
    KxMemoryFile file;
    file.open(false, 0, true, true);
    if (root->write(&file, 0) != KX_OK) {
        std::abort();
    }
    if (holdsUnpairedSurrogateOrNonCharacter(file.bytes(), file.used())) {
        return 0;
    }
    KxXMLObject* again = nullptr;
    const KxResult reparsed =
        parseXml(reinterpret_cast<const char*>(file.bytes()), file.used(), &full, &again, true, true);
    std::unique_ptr<KxXMLObject> ownedAgain(again);
    if (reparsed != KX_OK) {
        std::abort();
    }
    return 0;
}
