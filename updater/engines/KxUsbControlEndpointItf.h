#pragma once
// A device's USB control endpoint 0 as the updater reaches it: vendor, class and standard
// requests in either direction, over whichever transport the implementation wraps.

#include "foundation/KxErr.h"

#include <cstdint>

class KxUsbControlEndpointItf {
public:
    // ControlRequest's type, direction and recipient codes.
    static constexpr int kTypeClass = 1;
    static constexpr int kTypeVendor = 2;
    static constexpr int kDeviceToHost = 1;
    static constexpr int kHostToDevice = 0;
    static constexpr int kRecipientDevice = 0;

    virtual ~KxUsbControlEndpointItf() = default;
    virtual KxErr open() = 0;
    virtual KxErr close() = 0;
    virtual KxErr write(void* buffer, std::int32_t* length) = 0;
    virtual KxErr read(void* buffer, std::int32_t* length) = 0;
    // One setup packet and its data stage of `length` bytes. The bytes moved on success (the
    // piecewise transfer of the update stream needs the count), negative on failure.
    virtual KxErr ControlRequest(std::uint8_t request, int type, int direction, int recipient,
                                 std::uint16_t value, std::uint16_t index, void* buffer,
                                 std::uint16_t length) = 0;
    virtual std::uint16_t vendorId() = 0;
    virtual std::uint16_t productId() = 0;
};
