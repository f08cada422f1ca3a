/*
 * Loads a catalogue folder in two stages: the definition files go one by one into m_definitions,
 * then the symbol table goes into m_symbols. The first failure ends the load with the failing path
 * in error, and nothing loaded before it is undone here.
 */
#include "tools/catalogue/KxCatalogueData.h"

#include "foundation/KxBuffer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

bool readFile(const std::filesystem::path& path, KxBuffer& buffer) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The iterators read the stream buffer directly and leave the stream's state alone, so this
    // test tells whether the file opened.
    return file.good() || file.eof() ? buffer.append(bytes.data(), static_cast<std::uint32_t>(bytes.size()))
                                     : false;
}

} // namespace

bool KxCatalogueData::load(const std::string& folder, std::string& error) {
    std::vector<std::filesystem::path> files;
    std::error_code failure;
    for (const auto& entry : std::filesystem::directory_iterator(folder, failure)) {
        if (entry.is_regular_file() && entry.path().extension() == ".models") {
            files.push_back(entry.path());
        }
    }
    if (failure) {
        error = "cannot list " + folder + ": " + failure.message();
        return false;
    }
    // Directory iteration has no specified order; sorting makes the load order the same on every
    // machine.
    std::sort(files.begin(), files.end());
    for (const std::filesystem::path& path : files) {
        KxBuffer buffer;
        if (!readFile(path, buffer) || !m_definitions.loadFromBuffer(buffer)) {
            error = "cannot load the model definitions " + path.string();
            return false;
        }
    }
    const std::filesystem::path symbols = std::filesystem::path(folder) / "orvex.sym";
    KxBuffer buffer;
    // The symbol table reports success as 0, unlike the definitions, which report it as true.
    if (!readFile(symbols, buffer) || m_symbols.load(buffer) != 0) {
        error = "cannot load the symbol table " + symbols.string();
        return false;
    }
    return true;
}
