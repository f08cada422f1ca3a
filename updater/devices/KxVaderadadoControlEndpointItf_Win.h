#pragma once
// The control endpoint of a device the kernel driver serves: each request goes to the driver as
// IM_USB_CONTROL_PACKET (519) on the device's own interface-library pipe, through two 84-byte
// buffers that every request of the port shares.

#include "devlib/devices/KxDeviceDescriptor.h"
#include "updater/engines/KxUsbControlEndpointItf.h"

#include <cstdint>

class KxVaderadadoControlEndpointItf_Win : public KxUsbControlEndpointItf {
public:
    static constexpr std::uint32_t kMessageCode = 519;
    static constexpr std::uint32_t kBufferSize = 84;
    static constexpr std::uint32_t kSetupSize = 20;
    static constexpr std::uint32_t kReplyHeader = 12;
    // What the buffers hold beside the message and the reply headers.
    static constexpr std::uint16_t kLargestOut = kBufferSize - kSetupSize;
    static constexpr std::uint16_t kLargestIn = kBufferSize - kReplyHeader;

    KxVaderadadoControlEndpointItf_Win() = default;
    ~KxVaderadadoControlEndpointItf_Win() override;
    KxVaderadadoControlEndpointItf_Win(const KxVaderadadoControlEndpointItf_Win&) = delete;
    KxVaderadadoControlEndpointItf_Win& operator=(const KxVaderadadoControlEndpointItf_Win&) = delete;

    // Keeps the holder (not owned) and makes the buffers; -2 when they cannot be made.
    KxErr initialize(const KxDeviceDescriptor* descriptor);

    KxErr open() override;
    KxErr close() override;
    KxErr write(void* buffer, std::int32_t* length) override;
    KxErr read(void* buffer, std::int32_t* length) override;
    // -9110 without a pipe, for data beyond the buffers (nothing is sent then), for a failed
    // message and for a reply of any size but 12 + length (the caller's buffer untouched).
    KxErr ControlRequest(std::uint8_t request, int type, int direction, int recipient, std::uint16_t value,
                         std::uint16_t index, void* buffer, std::uint16_t length) override;
    std::uint16_t vendorId() override;
    std::uint16_t productId() override;

private:
    const KxDeviceDescriptor* m_descriptor = nullptr;
    std::uint8_t* m_request = nullptr;
    std::uint8_t* m_reply = nullptr;
    std::uint32_t m_bufferLength = kBufferSize;
    void* m_pipe = nullptr;
    std::uint32_t m_applicationId = 0;
};
