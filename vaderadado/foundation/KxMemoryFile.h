#pragma once
// A file in memory over a KxExpandingBuffer (steps of 1024 bytes). Its contents are the first
// fileSize bytes of the buffer and survive close and a later open without truncate. It holds at
// most 0xFFFFFFFF bytes.

#include "vaderadado/foundation/IKxFile.h"
#include "vaderadado/foundation/KxExpandingBuffer.h"

namespace kxdrv {

class KxMemoryFile : public IKxFile, public KxExpandingBuffer {
public:
    KxMemoryFile();

    std::uint32_t type() const override { return TypeMemory; }
    KxResult open(bool readOnly, std::uint64_t offset, bool create, bool truncate) override;
    // Reads the whole file at the UTF-8 path into memory and opens the memory file.
    KxResult loadFromFile(const char* path, bool readOnly);
    KxResult close() override;
    std::uint32_t read(void* buffer, std::uint32_t bytes) override;
    std::uint32_t write(const void* buffer, std::uint32_t bytes) override;
    KxResult lastError() const override { return m_lastError; }
    // A position below 0 or beyond 32 bits is refused; one past the end is kept (reads and
    // writes there report the end of file, truncate fills the gap with zeros).
    KxResult seek(std::int64_t offset, std::uint32_t origin) override;
    KxResult tell(std::uint64_t* outPosition) override;
    KxResult size(std::uint64_t* outSize) override;
    KxResult truncate() override;
    IKxFile* subFile(std::int64_t offset, std::int64_t length) override;
    bool path(KxStringEx& outPath) override;

private:
    KxResult m_lastError = KX_OK;
    bool m_isOpen = false;
    bool m_readOnly = false;
    std::int64_t m_position = 0;
    std::int64_t m_fileSize = 0;
};

} // namespace kxdrv
