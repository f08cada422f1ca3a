#pragma once
// The file interface of the driver-side foundation, implemented by KxFile (on disk, optionally
// confined to a byte window) and KxMemoryFile (in memory). Every operation reports a result code
// of KxDrvResult.h; read and write keep theirs for lastError.

#include "vaderadado/foundation/KxDrvResult.h"
#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

namespace kxdrv {

class IKxFile {
public:
    enum : std::uint32_t { TypeDisk = 1, TypeMemory = 2 };
    enum : std::uint32_t { FromCurrent = 0, FromStart = 1 };

    virtual ~IKxFile() = default;
    virtual std::uint32_t type() const = 0;
    virtual KxResult open(bool readOnly, std::uint64_t offset, bool create, bool truncate) = 0;
    virtual KxResult close() = 0;
    virtual std::uint32_t read(void* buffer, std::uint32_t bytes) = 0;
    virtual std::uint32_t write(const void* buffer, std::uint32_t bytes) = 0;
    virtual KxResult lastError() const = 0;
    virtual KxResult seek(std::int64_t offset, std::uint32_t origin) = 0;
    virtual KxResult tell(std::uint64_t* outPosition) = 0;
    virtual KxResult size(std::uint64_t* outSize) = 0;
    // Sets the end of the file at the current position.
    virtual KxResult truncate() = 0;
    // A new file object for a byte range; the caller owns it.
    virtual IKxFile* subFile(std::int64_t offset, std::int64_t length) = 0;
    virtual bool path(KxStringEx& outPath) = 0;
};

} // namespace kxdrv
