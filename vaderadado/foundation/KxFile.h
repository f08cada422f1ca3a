#pragma once
// A file on disk through the Win32 file calls, optionally confined to a byte window: with a
// window start other than 0, reads, writes, sizes and seeks stay inside
// [windowStart, windowStart + windowLength).

#include "vaderadado/foundation/IKxFile.h"

#include <memory>

namespace kxdrv {

class KxFile : public IKxFile {
public:
    explicit KxFile(const char* path, std::int64_t windowStart = 0, std::int64_t windowLength = 0);
    ~KxFile() override;
    KxFile(const KxFile&) = delete;
    KxFile& operator=(const KxFile&) = delete;

    std::uint32_t type() const override { return TypeDisk; }
    KxResult open(bool readOnly, std::uint64_t offset, bool create, bool truncate) override;
    KxResult close() override;
    std::uint32_t read(void* buffer, std::uint32_t bytes) override;
    std::uint32_t write(const void* buffer, std::uint32_t bytes) override;
    KxResult lastError() const override;
    KxResult seek(std::int64_t offset, std::uint32_t origin) override;
    KxResult tell(std::uint64_t* outPosition) override;
    KxResult size(std::uint64_t* outSize) override;
    KxResult truncate() override;
    IKxFile* subFile(std::int64_t offset, std::int64_t length) override;
    bool path(KxStringEx& outPath) override;

private:
    struct Impl;
    bool windowed() const { return m_windowStart != 0; }
    // Cuts a request so that it does not pass the window's end; false when already beyond it.
    bool cutToWindow(std::uint32_t& bytes) const;

    KxStringEx m_path;
    std::int64_t m_windowStart;
    std::int64_t m_windowLength;
    std::unique_ptr<Impl> m_impl;
};

} // namespace kxdrv
