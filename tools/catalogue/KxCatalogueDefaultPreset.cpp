/*
 * Builds the new preset from the catalogue's definitions, turns it into a preset file and a device
 * blob, and renders a blob as C++ source. KxCatalogueMakeDefaults joins the first steps: it
 * installs the definitions, fills a preset, saves it and exports it with the catalogue's symbol
 * table. The installed definitions are state shared with the preset model, so a scope object swaps
 * them in and puts the earlier ones back.
 */
#include "tools/catalogue/KxCatalogueDefaultPreset.h"

#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPresetContext.h"

#include <cstdio>

namespace {

// Installs the catalogue's definitions for the preset model while it lives.
class DefinitionsScope {
public:
    // The initialiser reads the current definitions before the body replaces them. Only an address
    // is handed over, so the definitions must outlive the scope.
    explicit DefinitionsScope(KxEdLibModelDefs& definitions) : m_previous(KxOrvexModelDefinitions()) {
        KxOrvexSetModelDefinitions(&definitions);
    }
    ~DefinitionsScope() { KxOrvexSetModelDefinitions(m_previous); }
    // A copy would put the earlier definitions back a second time, possibly while the first scope
    // is still in use.
    DefinitionsScope(const DefinitionsScope&) = delete;
    DefinitionsScope& operator=(const DefinitionsScope&) = delete;

private:
    KxEdLibModelDefs* m_previous;
};

// A full line is 105 columns wide: 4 of indent, 17 items of 5 characters and 16 spaces between
// them.
constexpr int kBytesPerLine = 17;

} // namespace

void KxCatalogueBuildDefaultPreset(KxOrvexPreset& preset) {
    // The global group goes under -1, as it belongs to neither DSP; the loop below uses 0 and 1.
    preset.initGroupWithModel(-1, "global", "@global_params");
    for (std::int32_t dsp = 0; dsp < 2; ++dsp) {
        preset.setParamValue(-1, "global", dsp == 0 ? "@topology0" : "@topology1", "A", true);
        preset.initGroupWithModel(dsp, "inputA", "QS2_AppDSPFlow1Input");
        // DSP 1 starts with its first input off, so a new preset plays through one path.
        preset.setParamValue(dsp, "inputA", "@input", std::int32_t(dsp == 0 ? 1 : 0), true);
        preset.initGroupWithModel(dsp, "inputB", "QS2_AppDSPFlow2Input");
        preset.initGroupWithModel(dsp, "outputA", "QS2_AppDSPFlowOutput");
        preset.initGroupWithModel(dsp, "outputB", "QS2_AppDSPFlowOutput");
        preset.initGroupWithModel(dsp, "split", "QS2_AppDSPFlowSplitY");
        preset.setParamValue(dsp, "split", "@enabled", false, true);
        preset.initGroupWithModel(dsp, "join", "QS2_AppDSPFlowJoin");
        preset.setParamValue(dsp, "join", "@enabled", false, true);
    }
    preset.setParamValue(-1, "global", "@cursor_dsp", std::int32_t(0), true);
    preset.setParamValue(-1, "global", "@cursor_group", "", true);
    preset.setParamValue(-1, "global", "@cursor_path", std::int32_t(0), true);
    preset.setParamValue(-1, "global", "@cursor_position", std::int32_t(0), true);
    preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "build_sha", "1f2e3d4");
    // Named as a preset reset to the built-in blob is (the blob carries no name).
    preset.setMetaValue(KxVariant(KxOrvexPreset::kFileMetaGroup), "name", "New Preset");
}

KxErr KxCatalogueMakeDefaults(KxCatalogueData& catalogue, KxBuffer& presetFile, KxBuffer& blob) {
    // Declared before the preset, so it is destroyed after it: the definitions stay installed
    // while the preset is built, saved, exported and destroyed.
    DefinitionsScope scope(catalogue.definitions());
    KxOrvexPreset preset(kKxCatalogueDevice, kKxCatalogueDeviceVersion);
    KxCatalogueBuildDefaultPreset(preset);
    KxOrvexPresetContext context;
    context.device = kKxCatalogueDevice;
    context.deviceVersion = kKxCatalogueDeviceVersion;
    context.symbols = &catalogue.symbols();
    KxErr result = preset.saveToBuffer(presetFile);
    // A negative result is a failure. If the save fails, the export is skipped and the blob stays
    // as the caller passed it.
    if (result >= 0) {
        result = preset.exportDevicePreset(&context, blob);
    }
    return result;
}

std::string KxCatalogueBlobSource(const KxBuffer& blob) {
    std::string text =
        "// Written by tools/catalogue (kx-default-preset) from the catalogue in data/, the new preset\n"
        "// exported for the catalogue's symbol table; the catalogue test makes it again and compares.\n"
        "\n"
        "#include \"edlib/presets/KxOrvexDefaultBlob.h\"\n"
        "\n"
        "const std::uint8_t KxOrvexDefaultBlob[] = {\n";
    char hex[8];
    for (std::uint32_t i = 0; i < blob.length(); ++i) {
        std::snprintf(hex, sizeof hex, "0x%02X,", blob.data()[i]);
        text += i % kBytesPerLine == 0 ? "    " : " ";
        text += hex;
        // Ends a line after its 17th byte and after the last byte. 20 bytes give lines of 17 and
        // 3; with 34 bytes both conditions hold at i = 33, and still only one line break is
        // written.
        if (i % kBytesPerLine == kBytesPerLine - 1 || i + 1 == blob.length()) {
            text += "\n";
        }
    }
    text += "};\n"
            "const std::uint32_t KxOrvexDefaultBlobLength = sizeof(KxOrvexDefaultBlob);\n";
    return text;
}
