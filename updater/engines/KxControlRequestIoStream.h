#pragma once
// The update library's byte stream over a control endpoint: every read and write goes out as
// vendor requests 0x68 of at most 64 bytes each (0xC0 in, 0x40 out, value and index 0).

#include "updater/engines/KxUUEIoStream.h"

#include <cstdint>

class KxUsbControlEndpointItf;

class KxControlRequestIoStream {
public:
    static constexpr std::uint8_t kRequest = 0x68;
    static constexpr std::uint32_t kLargestPiece = 64;

    KxControlRequestIoStream();
    KxControlRequestIoStream(const KxControlRequestIoStream&) = delete;
    KxControlRequestIoStream& operator=(const KxControlRequestIoStream&) = delete;

    // Keeps the endpoint (not owned); 0.
    std::int32_t open(KxUsbControlEndpointItf* endpoint);
    const KxUUE::IoStream* ioStream() const { return &m_stream; }

    // The whole length, or the first failure; 0 for a length of 0.
    std::int32_t read(void* buffer, std::uint32_t length);
    std::int32_t write(const void* buffer, std::uint32_t length);

private:
    std::int32_t transfer(std::uint8_t* buffer, std::uint32_t length, int direction);

    KxUUE::IoStream m_stream;
    KxUsbControlEndpointItf* m_endpoint = nullptr;
};
