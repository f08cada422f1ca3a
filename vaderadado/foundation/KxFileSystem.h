#pragma once
// The process-wide file-system object that callers hand to the directory walk. getFileSystem
// creates it on first use (without a lock: its callers hold the interface library's
// initialisation lock); it lives until the process ends.

#include <cstdint>
#include <memory>

namespace kxdrv {

class KxFileSystem {
public:
    KxFileSystem();

private:
    std::unique_ptr<std::uint8_t[]> m_block;
};

KxFileSystem* getFileSystem();
// Raise and lower the process-wide use count, which never goes below 0.
void acquireFileSystem();
void releaseFileSystem();
std::uint32_t fileSystemUseCount();

} // namespace kxdrv
