// kx-default-preset: makes the editor's new preset from the catalogue in a data folder.
//
//   kx-default-preset DATA-FOLDER PRESET-FILE BLOB-SOURCE
//
// Reads the model definitions and orvex.sym of DATA-FOLDER, writes the new preset as a preset
// file (default_preset.vxp) and as the C++ source of the built-in device blob
// (edlib/presets/KxOrvexDefaultBlob.cpp). tools/catalogue/gen-catalogue.py writes the folder.

#include "tools/catalogue/KxCatalogueData.h"
#include "tools/catalogue/KxCatalogueDefaultPreset.h"

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool writeFile(const char* path, const void* bytes, std::size_t length) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    file.close();
    return !file.fail();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kx-default-preset DATA-FOLDER PRESET-FILE BLOB-SOURCE\n");
        return 2;
    }
    KxCatalogueData catalogue;
    std::string error;
    if (!catalogue.load(argv[1], error)) {
        std::fprintf(stderr, "kx-default-preset: %s\n", error.c_str());
        return 1;
    }
    KxBuffer presetFile, blob;
    const KxErr result = KxCatalogueMakeDefaults(catalogue, presetFile, blob);
    if (result < 0) {
        std::fprintf(stderr, "kx-default-preset: the new preset does not build: %d\n", int(result));
        return 1;
    }
    const std::string source = KxCatalogueBlobSource(blob);
    if (!writeFile(argv[2], presetFile.data(), presetFile.length()) ||
        !writeFile(argv[3], source.data(), source.size())) {
        std::fprintf(stderr, "kx-default-preset: cannot write %s or %s\n", argv[2], argv[3]);
        return 1;
    }
    return 0;
}
