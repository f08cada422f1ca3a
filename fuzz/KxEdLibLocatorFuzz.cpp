// Parses arbitrary text as a locator; a refused one leaves an empty descriptor, and an accepted
// device locator, written again in the system's own form, parses to the same descriptor.
#include "edlib/KxEdLibLocator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Aborts unless the key is present as a 32-bit unsigned value, so each lookup also checks the
// descriptor's shape.
std::uint32_t number(const KxEdLibLocatorDescriptor& d, const char* key) {
    auto it = d.find(KxString(key));
    check(!it.isEnd() && it.value().type() == KxVariant::TypeUInt32);
    return it.value().toUInt32();
}

KxString text(const KxEdLibLocatorDescriptor& d, const char* key) {
    auto it = d.find(KxString(key));
    check(!it.isEnd() && it.value().type() == KxVariant::TypeString);
    return it.value().stringValue();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    KxString locator;
    // Bytes that the string class refuses never reach the parser.
    if (!locator.assignBytes(input.c_str(), input.size())) {
        return 0;
    }
    KxEdLibLocatorDescriptor d;
    if (!KxEdLibParseLocator(locator, d)) {
        check(d.count() == 0);
        return 0;
    }
    // Type 1 holds just its type and a path, and is not written again.
    if (number(d, "type") == 1) {
        check(d.count() == 2);
        text(d, "path");
        return 0;
    }
    // The six entries are type, device, udid, object, folder and index.
    check(number(d, "type") == 2 && d.count() == 6);
    const KxString udid = text(d, "udid");
    const KxString object = text(d, "object");
    // A slash ends the udid in the rebuilt text, so one inside it would shift the fields that
    // follow.
    check(udid.indexOf(u'/') < 0);
    KxString again;
    if (object == KxString("ir")) {
        // This form has no folder in its text, so the descriptor must mark it with UINT32_MAX.
        check(number(d, "folder") == UINT32_MAX);
        check(again.format("kxdevice://0x%08x:%s/ir/%d", number(d, "device"), udid.c_str(),
                           int(number(d, "index"))));
    } else {
        check(object == KxString("preset"));
        // Folder and index are written signed: 4294967295 becomes -1, which must parse back to
        // 4294967295.
        check(again.format("kxdevice://0x%08x:%s/preset/%d/%d", number(d, "device"), udid.c_str(),
                           int(number(d, "folder")), int(number(d, "index"))));
    }
    KxEdLibLocatorDescriptor e;
    // The rebuilt text need not equal the input; only the descriptors are compared.
    check(KxEdLibParseLocator(again, e));
    for (const char* key : {"type", "device", "folder", "index"}) {
        check(number(d, key) == number(e, key));
    }
    check(text(e, "udid") == udid && text(e, "object") == object);
    return 0;
}
