// The registry store reads key files that anyone with access to the machine root can change:
// any content must give a value or none, and a write must leave a file that reads back what was
// written and keeps every other line as it was.

#include "platform/win32/WinRegistryStore.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fileLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = [] {
        char pattern[] = "/tmp/kx-registry-fuzz-XXXXXX";
        std::string folder = ::mkdtemp(pattern);
        ::setenv("KX_MACHINE_ROOT", folder.c_str(), 1);
        return folder;
    }();
    WinRegistryStore store(u"\\Registry\\Machine\\System\\Fuzz\\Parameters");
    const std::string path = store.filePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    DWORD value = 0;
    store.queryDword(u"OpenCount", value);
    std::u16string text;
    store.queryString(u"Name", text);
    const std::vector<std::string> before = fileLines(path);
    if (store.assignDword(u"OpenCount", value + 1)) {
        DWORD again = 0;
        if (!store.queryDword(u"opencount", again) || again != value + 1) {
            std::abort();
        }
        // Each line is as it was, or the value's own line; at most one line is added.
        char written[32];
        std::snprintf(written, sizeof written, "=dword:%08x", value + 1);
        const std::vector<std::string> after = fileLines(path);
        if (after.size() != before.size() && after.size() != before.size() + 1) {
            std::abort();
        }
        for (std::size_t i = 0; i < after.size(); ++i) {
            const bool own =
                after[i].size() > std::strlen(written) &&
                after[i].compare(after[i].size() - std::strlen(written), std::string::npos, written) == 0;
            if (!own && (i >= before.size() || after[i] != before[i])) {
                std::abort();
            }
        }
    }
    return 0;
}
