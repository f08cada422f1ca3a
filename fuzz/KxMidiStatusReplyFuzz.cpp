// The status reply of the MIDI units as getStatus reads it (at most its 128-byte buffer): a reply
// is taken only with four texts that end inside the bytes read.
#include "updater/devices/KxMidiDevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> reply(data, data + (size < 128 ? size : 128));
    std::string texts[4];
    const auto length = static_cast<std::int32_t>(reply.size());
    KxMidiDevice::isIdentityReply(reply.data(), length);
    if (KxMidiDevice::parseStatusReply(reply.data(), length, 0x11, texts)) {
        std::size_t total = 10;
        for (const std::string& text : texts) {
            total += text.size() + 1;
        }
        if (total > reply.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
