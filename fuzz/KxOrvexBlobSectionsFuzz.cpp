// Reads device bytes as one section of the device preset blob. The first byte picks the reader
// (DSP 0 and 1 signal flow, globals, cursor, parameter lists, location records), the rest is the
// section's msgpack. Whatever the readers made must write again and pack.
#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "edlib/presets/tests/KxOrvexTestSymbolTable.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

const char kModels[] = R"([
 {"symbolicID": "@global_params", "params": [
  {"symbolicID": "@tempo", "valueType": 1, "default": 120.0, "min": 30.0, "max": 240.0},
  {"symbolicID": "@guitarinputZ", "valueType": 0, "default": 3, "min": 0, "max": 7}]},
 {"symbolicID": "QS2_AppDSPFlow1Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Gate", "valueType": 2, "default": false}]},
 {"symbolicID": "QS2_AppDSPFlow2Input", "params": [
  {"symbolicID": "@input", "valueType": 0, "default": 0, "min": 0, "max": 9}]},
 {"symbolicID": "QS2_AppDSPFlowOutput", "params": [
  {"symbolicID": "@output", "valueType": 0, "default": 1, "min": 0, "max": 9},
  {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0}]},
 {"symbolicID": "QS2_AppDSPFlowSplitY", "params": []},
 {"symbolicID": "QS2_AppDSPFlowJoin", "params": []},
 {"symbolicID": "QS2_Fuzzlet", "category": 3, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "Gain", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
  {"symbolicID": "Voice", "valueType": 3, "default": "warm"}]},
 {"symbolicID": "QS2_Plexar", "category": 1, "mono": true, "stereo": true, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "@stereo", "valueType": 2, "default": false},
  {"symbolicID": "Drive", "valueType": 1, "default": 4.0, "min": 0.0, "max": 10.0}]},
 {"symbolicID": "QS2_CabBoxy12", "category": 2, "params": [
  {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7}]},
 {"symbolicID": "QS2_EchoTail", "category": 5, "params": [
  {"symbolicID": "@enabled", "valueType": 2, "default": true},
  {"symbolicID": "@trails", "valueType": 2, "default": false}]}
])";

struct Setup {
    Setup()
        : symbols({{"QS2_AppDSPFlow1Input", {"Gate"}},
                   {"QS2_AppDSPFlow2Input", {}},
                   {"QS2_AppDSPFlowOutput", {"Level"}},
                   {"QS2_AppDSPFlowSplitY", {}},
                   {"QS2_AppDSPFlowJoin", {}},
                   {"QS2_Fuzzlet", {"Gain", "Voice"}},
                   {"QS2_PlexarMono", {"Drive"}},
                   {"QS2_PlexarStereo", {"Drive"}},
                   {"QS2_CabBoxy12", {}},
                   {"QS2_EchoTail", {}},
                   {"", {}}}) {
        const KxBuffer buffer(kModels, std::uint32_t(std::strlen(kModels)));
        if (!definitions.loadFromBuffer(buffer)) {
            std::abort();
        }
        KxOrvexSetModelDefinitions(&definitions);
        context.symbols = &symbols;
    }

    KxEdLibModelDefs definitions;
    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
};

void mustPack(const KxVariant& section) {
    KxBuffer bytes;
    KxVariant back;
    if (!KxVariantToMsgPack(section, &bytes, 0) ||
        KxVariantFromMsgPack(bytes.data(), bytes.length(), back) != bytes.length()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size < 1) {
        return 0;
    }
    KxVariant section;
    KxVariantFromMsgPack(data + 1, size - 1, section);
    KxOrvexPreset preset(0x100, 0x1000000);
    preset.resetWorkTables();
    const KxOrvexPresetContext* context = &setup.context;
    KxOrvexBlobCodec codec(preset, context);
    KxVariant out;
    switch (data[0] % 7) {
    case 0:
    case 1: {
        const std::int32_t dsp = data[0] % 7;
        if (codec.readDspSection(dsp, section) == 0) {
            codec.writeDspSection(dsp, out);
            mustPack(out);
        }
        break;
    }
    case 2:
        codec.readGlobalSection(section);
        codec.writeGlobalSection(out);
        mustPack(out);
        break;
    case 3:
        codec.readCursorSection(section);
        codec.writeCursorSection(out);
        mustPack(out);
        break;
    case 4:
        preset.initGroupWithModel(0, "block0", "QS2_Fuzzlet");
        codec.readParamList(0, "block0", 5, section);
        codec.writeParamList(0, "block0", setup.definitions.modelDef("QS2_Fuzzlet"), 5, 0, out);
        mustPack(out);
        break;
    case 5:
        preset.initGroupWithModel(0, "cab0", "QS2_CabBoxy12");
        codec.readExtraParamList(0, 2, "cab0", section);
        break;
    default: {
        std::int32_t dsp = 0;
        KxString group;
        KxString param;
        codec.decodeLocation(section, dsp, group);
        codec.decodeParamRef(section, data[0] >> 7, std::int32_t(data[0] >> 4) - 1, (data[0] >> 3) & 1, dsp,
                             group, param);
        KxString location;
        codec.decodeGlobalParamRef(section, std::uint16_t(size), group, param, dsp, location);
        break;
    }
    }
    return 0;
}
