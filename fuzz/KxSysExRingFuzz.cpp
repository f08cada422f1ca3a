// The MIDI input's bytes, in pieces as the input buffers bring them, through the reassembly ring:
// every message read starts with F0, ends with F7 and holds no other status byte, and a read
// never answers more than the ring holds.
#include "updater/engines/KxSysExRing.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KxSysExRing ring(256);
    std::vector<std::uint8_t> buffer(300);
    std::size_t at = 0;
    while (at < size) {
        // Each piece starts with a byte of its length (low six bits) and whether the reader runs
        // after it (bit 7).
        const std::size_t piece = data[at] % 64;
        const bool read = (data[at] & 0x80) != 0;
        ++at;
        const std::size_t count = std::min(piece, size - at);
        ring.add(data + at, static_cast<std::int32_t>(count), nullptr);
        at += count;
        while (read) {
            const std::int32_t n = ring.read(ring.readPosition(), buffer.data(), 300);
            if (n == 0) {
                break;
            }
            if (n > 255 || buffer[0] != 0xF0 || buffer[static_cast<std::size_t>(n) - 1] != 0xF7) {
                __builtin_trap();
            }
            for (std::int32_t i = 1; i + 1 < n; ++i) {
                if (buffer[static_cast<std::size_t>(i)] >= 0x80) {
                    __builtin_trap();
                }
            }
            ring.advanceRead(n);
        }
    }
    return 0;
}
