#pragma once
// The file interface that the chunk readers and writers, the data-file envelope and the audio
// files work against, on disk or in memory.

#include "foundation/KxErr.h"

#include <cstdint>

class IKxFile {
public:
    // Origins of seek.
    enum SeekOrigin : int {
        SeekCurrent = 0,
        SeekBegin = 1, // any other origin moves to position 0
    };

    virtual ~IKxFile() = default;

    virtual KxErr open(bool readOnly, bool create, bool truncate) = 0;
    virtual KxErr close() = 0;
    // Number of bytes moved.
    virtual std::uint32_t read(void* destination, std::uint32_t count) = 0;
    virtual std::uint32_t write(const void* source, std::uint32_t count) = 0;
    // The position before the move, -1 on error.
    virtual std::int64_t seek(std::int64_t offset, int origin) = 0;
    virtual std::int64_t tell() = 0;
    virtual std::int64_t length() = 0;
    // Cuts or extends the file at the current position.
    virtual bool setEndOfFile() = 0;
    // The result of the last operation, 0 after success.
    virtual KxErr lastError() const = 0;
};
