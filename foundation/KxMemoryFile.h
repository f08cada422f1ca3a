#pragma once
// A growable file in memory: its bytes are the buffer's first length bytes.

#include "foundation/IKxFile.h"
#include "foundation/KxBuffer.h"

#include <cstdint>

// The last error of a write that cannot grow the buffer (read-only, or no memory).
constexpr KxErr KxERR_MEMORY_FILE_CANNOT_GROW = -2;

class KxMemoryFile : public KxBuffer, public IKxFile {
public:
    KxMemoryFile() = default;

    KxErr open(bool readOnly, bool create, bool truncate) override;
    KxErr close() override;
    std::uint32_t read(void* destination, std::uint32_t count) override;
    std::uint32_t write(const void* source, std::uint32_t count) override;
    std::int64_t seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    std::int64_t length() override;
    bool setEndOfFile() override;
    KxErr lastError() const override { return m_lastError; }

private:
    std::int64_t m_position = 0;
    KxErr m_lastError = KxERRSUCCESS;
};
