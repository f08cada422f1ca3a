// Device bytes as a whole device preset blob: imported into the built-in default preset and
// applied as device state onto a copy. A refused import must leave the preset as it was; an
// accepted one must export again, and that export must import.
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Setup {
    Setup() : symbols(KxOrvexDeviceSymbols()), models(kKxOrvexDeviceModels) {
        if (!models.installed()) {
            std::abort();
        }
        context.device = kKxOrvexBlobDevice;
        context.deviceVersion = kKxOrvexBlobDeviceVersion;
        context.symbols = &symbols;
    }

    KxOrvexTestSymbolTable symbols;
    KxOrvexModelScope models;
    KxOrvexPresetContext context;
};

std::vector<std::uint8_t> fileOf(const KxOrvexPreset& preset) {
    KxBuffer buffer;
    if (preset.saveToBuffer(buffer) != 0) {
        std::abort();
    }
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size > 0x10000) {
        return 0;
    }
    KxOrvexPreset preset(setup.context.device, setup.context.deviceVersion);
    preset.resetToDefault(&setup.context);
    KxOrvexPreset applied(preset);
    const std::vector<std::uint8_t> before = fileOf(preset);

    if (preset.importDevicePreset(&setup.context, data, std::uint32_t(size), true) < 0) {
        if (fileOf(preset) != before) {
            std::abort();
        }
    } else {
        KxBuffer blob;
        const KxErr exported = preset.exportDevicePreset(&setup.context, blob);
        // A blob may hold more controller assignments than one can send back (-8602).
        if (exported == 0) {
            KxOrvexPreset again(setup.context.device, 0);
            if (again.importDevicePreset(&setup.context, blob.data(), blob.length(), true) != 0) {
                std::abort();
            }
        } else if (exported != -8602) {
            std::abort();
        }
    }
    // A refused state leaves the preset as it was, too.
    if (applied.applyDeviceState(&setup.context, data, std::uint32_t(size), (size & 1) != 0) < 0 &&
        fileOf(applied) != before) {
        std::abort();
    }
    return 0;
}
