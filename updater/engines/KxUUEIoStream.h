#pragma once
// The byte stream between the update library and a device: a table of functions that each take
// the stream's context first. read and write move the whole length or fail (negative); flush
// pushes buffered output. A stream without a table is no stream.

#include <cstdint>

namespace KxUUE {

struct IoStreamFunctions {
    std::int32_t (*read)(void* context, void* buffer, std::uint32_t length);
    std::int32_t (*write)(void* context, const void* buffer, std::uint32_t length);
    void* unused;
    std::int32_t (*flush)(void* context, std::int32_t mode);
};

struct IoStream {
    const IoStreamFunctions* functions;
    void* context;
};

} // namespace KxUUE
