/*
 * Pairs the four leading words of a callback message with the descriptor of the device concerned;
 * the defaults already form an arrival, so a sender fills the descriptor and sets state only for a
 * removal.
 */
#pragma once
// The callback message of type 6: a device arrived (state 0) or was removed (state 1).

#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstddef>
#include <cstdint>

struct VaderadadoConnectMessage {
    // Four 32-bit words, 16 bytes, plus the 532 bytes of VaderadadoDeviceDescriptor; a change to
    // either must change this too.
    static constexpr std::uint32_t kSize = 548;
    static constexpr std::uint32_t kArrived = 0;
    static constexpr std::uint32_t kRemoved = 1;

    std::uint32_t size = kSize;
    std::uint32_t code = IM_CALLBACK_CONNECT_RECONNECT;
    std::uint32_t flags = 0;
    std::uint32_t state = kArrived;
    VaderadadoDeviceDescriptor descriptor;

    static bool read(const std::uint8_t* bytes, std::size_t length, VaderadadoConnectMessage& out);
    bool write(std::uint8_t* bytes, std::size_t capacity) const;

    bool operator==(const VaderadadoConnectMessage& other) const {
        return size == other.size && code == other.code && flags == other.flags && state == other.state &&
               descriptor == other.descriptor;
    }
};
