#pragma once
// The library's record of one listed device, handed to a back-end (1816 bytes).

#include "vaderadado/common/VaderadadoDeviceDescriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct VaderadadoDeviceRecord {
    static constexpr std::uint32_t kSize = 1816;
    static constexpr std::size_t kDescriptorOffset = 256;
    static constexpr std::size_t kDevNodeOffset = 1812;
    static constexpr std::size_t kMaxDriverInterfacePath = 255;

    // UTF-8, without the terminating NUL; empty until the driver's interface is found.
    std::string driverInterfacePath;
    VaderadadoDeviceDescriptor descriptor;
    std::uint32_t devNode = 0;

    // The reserved area is neither read nor kept; it is written as zeros.
    static bool read(const std::uint8_t* bytes, std::size_t length, VaderadadoDeviceRecord& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;

    bool operator==(const VaderadadoDeviceRecord& other) const {
        return driverInterfacePath == other.driverInterfacePath && descriptor == other.descriptor &&
               devNode == other.devNode;
    }
};
