// Loads arbitrary bytes as a preset file. Whatever loads must save and load again, and after one
// such round the saved form is a fixed point: saving what it loads gives the same bytes.
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool sameBytes(const KxBuffer& a, const KxBuffer& b) {
    return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), a.length()) == 0);
}

// Loads the bytes into a fresh preset and saves it; aborts when the saved form does not load.
void roundTrip(const KxBuffer& in, KxBuffer& out) {
    KxOrvexPreset preset(KxEdLibPresetV5::kNoDevice, 0);
    if (preset.loadFromBuffer(in.data(), in.length(), true, false) != 0 || preset.saveToBuffer(out) != 0) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    KxOrvexPreset preset(KxEdLibPresetV5::kNoDevice, 0);
    if (preset.loadFromBuffer(data, static_cast<std::uint32_t>(size), true, false) != 0) {
        return 0;
    }
    std::uint32_t zone = 0;
    std::uint32_t index = 0;
    for (std::int32_t dsp = -1; dsp <= 2; ++dsp) {
        preset.rebuildZoneLayout(dsp, true);
        preset.zoneForPosition(dsp, 0, 7, zone, index);
    }
    KxBuffer first;
    if (preset.saveToBuffer(first) != 0) {
        std::abort();
    }
    KxBuffer second, third;
    roundTrip(first, second);
    roundTrip(second, third);
    if (!sameBytes(second, third)) {
        std::abort();
    }
    return 0;
}
