// Reads device bytes as one section of the device preset blob. The first byte picks the reader
// (DSP 0 and 1 signal flow, globals, cursor, parameter lists, location records), the rest is the
// section's msgpack. Whatever the readers made must write again and pack.
#include "devlib/codec/KxVariantMsgPack.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/internal/KxOrvexBlobCodec.h"
#include "testsupport/presets/KxOrvexBlobModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <cstdint>
#include <cstdlib>

namespace {

// The context points at the symbols member of the same object, so a copied Setup would still refer
// to the original's table.
struct Setup {
    Setup() : models(kKxOrvexBlobModels), symbols(KxOrvexBlobSymbols()) {
        if (!models.installed()) {
            std::abort();
        }
        context.symbols = &symbols;
    }

    KxOrvexModelScope models;
    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
};

// Packs a section and requires the reader to consume every byte of the result; the values
// themselves are not compared.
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
    // Built on the first input and kept for later ones, while the preset and codec are made anew
    // on each run.
    static Setup setup;
    if (size < 1) {
        return 0;
    }
    KxVariant section;
    // The result is ignored, so the readers also meet whatever section is left after a failed
    // unpack.
    KxVariantFromMsgPack(data + 1, size - 1, section);
    KxOrvexPreset preset(0x100, 0x1000000);
    preset.resetWorkTables();
    const KxOrvexPresetContext* context = &setup.context;
    KxOrvexBlobCodec codec(preset, context);
    KxVariant out;
    // The remainder picks the case: a first byte of 255 gives 3, the cursor section.
    switch (data[0] % 7) {
    case 0:
    case 1: {
        const std::int32_t dsp = data[0] % 7;
        // Only an accepted DSP section is written back; the global and cursor cases write whatever
        // their reads returned.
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
        // The group gets its model before the read, and the write below uses the definition of
        // that same model.
        preset.initGroupWithModel(0, "block0", "QS2_Fuzzlet");
        codec.readParamList(0, "block0", 5, section);
        codec.writeParamList(0, "block0", setup.models.definitions().modelDef("QS2_Fuzzlet"), 5, 0, out);
        mustPack(out);
        break;
    // This list is only read, with nothing written back.
    case 5:
        preset.initGroupWithModel(0, "cab0", "QS2_CabBoxy12");
        codec.readExtraParamList(0, 2, "cab0", section);
        break;
    default: {
        std::int32_t dsp = 0;
        KxString group;
        KxString param;
        codec.decodeLocation(section, dsp, group);
        // The first byte also supplies the arguments: 251 has remainder 6 and gives 1, 14 and 1,
        // while 6 gives 0, -1 and 0.
        codec.decodeParamRef(section, data[0] >> 7, std::int32_t(data[0] >> 4) - 1, (data[0] >> 3) & 1, dsp,
                             group, param);
        KxString location;
        // The input's length serves as a 16-bit argument and wraps, so 65537 bytes pass 1.
        codec.decodeGlobalParamRef(section, std::uint16_t(size), group, param, dsp, location);
        break;
    }
    }
    return 0;
}
