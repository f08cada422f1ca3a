// What the receive thread of the file dump reads from the port: any message, of any length the
// read reports, is a handshake or none, and nothing is read past its bytes.
#include "updater/engines/KxMidiFileDumpUpdateEngine.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> message(data, data + size);
    bool forUs = false;
    KxMidiFileDumpUpdateEngine::Status status = KxMidiFileDumpUpdateEngine::kMKSysExCallbackStatus_NONE;
    int packet = -1;
    KxMidiFileDumpUpdateEngine::parseHandshake(message.data(), static_cast<std::int32_t>(message.size()),
                                               0x110003, &forUs, &status, &packet);
    if (packet < 0 || packet > 255 || status > KxMidiFileDumpUpdateEngine::kMKSysExCallbackStatus_ACK) {
        __builtin_trap();
    }
    return 0;
}
