#pragma once
// The editor's new preset, made from the catalogue: both DSPs of topology "A" without blocks,
// default inputs, outputs, split and join, the global parameters at their defaults, the cursor at
// the start of DSP 0, named "New Preset". Written as the preset file default_preset.vxp and as
// the built-in device blob (its model and parameter numbers those of the catalogue's symbol
// table).

#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "tools/catalogue/KxCatalogueData.h"

#include <cstdint>
#include <string>

constexpr std::uint32_t kKxCatalogueDevice = 0x210001;
constexpr std::uint32_t kKxCatalogueDeviceVersion = 0x03010000;

// Fills the preset with the content above; the catalogue's definitions must be installed as the
// preset model's definitions.
void KxCatalogueBuildDefaultPreset(KxOrvexPreset& preset);

// Both forms of the new preset from the catalogue: the preset file and the device blob. The
// first failing result of the save and the export, else success.
KxErr KxCatalogueMakeDefaults(KxCatalogueData& catalogue, KxBuffer& presetFile, KxBuffer& blob);

// The C++ source that defines KxOrvexDefaultBlob with the blob's bytes.
std::string KxCatalogueBlobSource(const KxBuffer& blob);
