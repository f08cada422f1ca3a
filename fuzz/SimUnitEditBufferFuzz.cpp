// Bytes as the floor unit's stored edit buffer: the unit imports them and takes them apart into
// its slots, or starts from the new preset; either way the edit buffer it exports again must
// import.
#include "edlib/presets/KxOrvexPreset.h"
#include "sim/floorunit/SimFrameLayer.h"
#include "sim/floorunit/SimUnitServices.h"
#include "sim/floorunit/SimUnitStateFolder.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Stores each input as the edit buffer in a state file, builds a unit on that folder and traps if
// the preset importer refuses the edit buffer the unit then holds. One Setup serves every input,
// so the models and symbols are set up once and the same file is overwritten each time.
struct Setup {
    Setup() : symbols(KxOrvexDeviceSymbols()), models(kKxOrvexDeviceModels) {
        char folderName[] = "/tmp/sim-edit-buffer-fuzz-XXXXXX";
        if (!models.installed() || mkdtemp(folderName) == nullptr) {
            std::abort();
        }
        // By now mkdtemp has replaced the six X characters in the array with the real name.
        folder = folderName;
        options.counts = {1, 2, 1};
        options.stateFolder = folder;
        options.context.device = kKxOrvexBlobDevice;
        options.context.deviceVersion = kKxOrvexBlobDeviceVersion;
        // This points into the Setup itself, so the object must stay at its address while the
        // options are in use.
        options.context.symbols = &symbols;
    }

    KxOrvexTestSymbolTable symbols;
    KxOrvexModelScope models;
    std::string folder;
    SimUnitServices::Options options;
    SimFrameLayer frames;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 64 * 1024) {
        return 0;
    }
    static Setup& setup = *new Setup();
    SimUnitState state = SimUnitState::fresh(setup.options.counts, {});
    state.editBlob.assign(data, data + size);
    const std::vector<std::uint8_t> file = SimUnitStateFolder::write(state);
    {
        // The inner scope closes the stream, so the bytes are written out before a unit is built
        // on the folder.
        std::ofstream out(setup.folder + "/" + SimUnitStateFolder::kFileName,
                          std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    std::vector<std::uint8_t> exported;
    {
        SimUnitServices unit(setup.frames, setup.options);
        // Copied out, because the unit ends with this scope.
        exported = unit.state().editBlob;
    }
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    if (preset.importDevicePreset(&setup.options.context, exported.data(), std::uint32_t(exported.size()),
                                  true) < 0) {
        __builtin_trap();
    }
    return 0;
}
