#pragma once
// A read-only file over a block of bytes that the caller owns and keeps alive.

#include "foundation/IKxFile.h"

#include <cstdint>

class KxMemoryFileStatic : public IKxFile {
public:
    KxMemoryFileStatic(const void* bytes, std::uint32_t size);

    // Opening for writing is refused with KxERR_FILE_ACCESS_DENIED.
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
    const std::uint8_t* m_bytes;
    std::uint32_t m_size;
    std::int64_t m_position = 0;
    KxErr m_lastError = KxERRSUCCESS;
};
