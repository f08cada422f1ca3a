// Device bytes as a whole device preset blob: imported into the built-in default preset and
// applied as device state onto a copy. A refused import must leave the preset as it was; an
// accepted one must export again, and that export must import.
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/tests/KxOrvexTestSymbolTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kModels[] = R"([
 {"symbolicID": "@global_params", "params": [
  {"symbolicID": "@tempo", "valueType": 1, "default": 120.0, "min": 30.0, "max": 240.0},
  {"symbolicID": "@pellane_volumeknob", "valueType": 1, "default": 1.0, "min": 0.0, "max": 1.0},
  {"symbolicID": "@guitarinputZ", "valueType": 0, "default": 3, "min": 0, "max": 7},
  {"symbolicID": "@pedalstate", "valueType": 0, "default": 0, "min": 0, "max": 3}]},
 {"symbolicID": "QS2_AppDSPFlow1Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Gate", "valueType": 2, "default": false},
  {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0},
  {"symbolicID": "Decay", "valueType": 1, "default": 0.1, "min": 0.0, "max": 1.0}]},
 {"symbolicID": "QS2_AppDSPFlow2Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 0, "min": 0, "max": 9},
  {"symbolicID": "Gate", "valueType": 2, "default": false},
  {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0},
  {"symbolicID": "Decay", "valueType": 1, "default": 0.1, "min": 0.0, "max": 1.0}]},
 {"symbolicID": "QS2_AppDSPFlowOutput", "params": [
  {"symbolicID": "@output", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0},
  {"symbolicID": "Pan", "valueType": 1, "default": 0.5, "min": 0.0, "max": 1.0},
  {"symbolicID": "Polarity", "valueType": 2, "default": false}]},
 {"symbolicID": "QS2_AppDSPFlowSplitY", "params": [
  {"symbolicID": "BalanceA", "valueType": 1, "default": 0.0, "min": -1.0, "max": 1.0},
  {"symbolicID": "BalanceB", "valueType": 1, "default": 0.0, "min": -1.0, "max": 1.0}]},
 {"symbolicID": "QS2_AppDSPFlowJoin", "params": [
  {"symbolicID": "ALevel", "valueType": 0, "default": 0, "min": -60, "max": 12},
  {"symbolicID": "BLevel", "valueType": 0, "default": 0, "min": -60, "max": 12},
  {"symbolicID": "APan", "valueType": 0, "default": 0, "min": 0, "max": 255},
  {"symbolicID": "BPan", "valueType": 0, "default": 255, "min": 0, "max": 255}]},
 {"symbolicID": "QS2_Grindle", "category": 3, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "Gain", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Level", "valueType": 0, "default": 50, "min": 0, "max": 100}]},
 {"symbolicID": "QS2_Hexamp", "category": 1, "mono": true, "stereo": true, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "@stereo", "valueType": 2, "default": false},
  {"symbolicID": "Drive", "valueType": 1, "default": 4.0, "min": 0.0, "max": 10.0}]},
 {"symbolicID": "QS2_CabQuad", "category": 2, "params": [
  {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7},
  {"symbolicID": "Distance", "valueType": 1, "default": 1.0, "min": 1.0, "max": 12.0}]},
 {"symbolicID": "QS2_Tapeline", "category": 5, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "@trails", "valueType": 2, "default": false},
  {"symbolicID": "Time", "valueType": 1, "default": 0.5, "min": 0.0, "max": 2.0}]}
])";

struct Setup {
    Setup()
        : symbols({{"QS2_AppDSPFlow1Input", {"Gate", "Threshold", "Decay"}},
                   {"QS2_AppDSPFlow2Input", {"Gate", "Threshold", "Decay"}},
                   {"QS2_AppDSPFlowOutput", {"Level", "Pan", "Polarity"}},
                   {"QS2_AppDSPFlowSplitY", {"BalanceA", "BalanceB"}},
                   {"QS2_AppDSPFlowJoin", {"ALevel", "BLevel", "APan", "BPan"}},
                   {"QS2_Grindle", {"Gain", "Level"}},
                   {"QS2_HexampMono", {"Drive"}},
                   {"QS2_HexampStereo", {"Drive"}},
                   {"QS2_CabQuad", {"Distance"}},
                   {"QS2_Tapeline", {"Time"}}}) {
        const KxBuffer buffer(kModels, std::uint32_t(std::strlen(kModels)));
        if (!definitions.loadFromBuffer(buffer)) {
            std::abort();
        }
        KxOrvexSetModelDefinitions(&definitions);
        context.device = 0x210001;
        context.deviceVersion = 0x03010000;
        context.symbols = &symbols;
    }

    KxOrvexTestSymbolTable symbols;
    KxEdLibModelDefs definitions;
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
    applied.applyDeviceState(&setup.context, data, std::uint32_t(size), (size & 1) != 0);
    return 0;
}
