// The registry store reads key files that anyone with access to the machine root can change:
// any content must give a value or STATUS_OBJECT_NAME_NOT_FOUND, and a write must leave a file
// that reads back what was written.

#include "platform/kernel/KxRegistryStore.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string root = [] {
        char pattern[] = "/tmp/kx-registry-fuzz-XXXXXX";
        std::string folder = ::mkdtemp(pattern);
        ::setenv("KX_MACHINE_ROOT", folder.c_str(), 1);
        return folder;
    }();
    KxRegistryStore store(u"\\Registry\\Machine\\System\\Fuzz\\Parameters");
    const std::string path = store.filePath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    ULONG value = 0;
    const NTSTATUS status = store.queryULong(u"OpenCount", value);
    if (status != STATUS_SUCCESS && status != STATUS_OBJECT_NAME_NOT_FOUND) {
        std::abort();
    }
    if (store.assignULong(u"OpenCount", value + 1) == STATUS_SUCCESS) {
        ULONG again = 0;
        if (store.queryULong(u"opencount", again) != STATUS_SUCCESS || again != value + 1) {
            std::abort();
        }
    }
    return 0;
}
