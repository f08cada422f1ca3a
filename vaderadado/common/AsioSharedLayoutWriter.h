#pragma once
// Lays out the ASIO area for a set of host buffers, as the ASIO driver's createBuffers does: the
// area zeroed, the header, one descriptor and one host record per channel (inputs first, in the
// host's order; a hidden input 0 when the host asks for none), each channel's two halves placed
// from halvesOffset with 1024-byte gaps (an output's ring after its halves), the input rings one
// after another from inputRingsOffset.

#include <cstddef>
#include <cstdint>
#include <vector>

class AsioSharedLayoutWriter {
public:
    // One host buffer entry; the writer sets its two addresses.
    struct HostBuffer {
        bool isInput = false;
        std::uint32_t channelNum = 0;
        std::uint64_t buffers[2] = {};
    };
    struct Format {
        std::uint32_t bufferFrames = 0;
        std::uint32_t bitsPerSample = 24;
        std::uint32_t sampleRate = 48000;
        // The largest buffer the kernel allows (IM_ASIO_GET_BUFFER_BOUNDS): it bounds the channels.
        std::uint32_t maxBufferFrames = 2048;
    };

    // Channels below this number fit the area for `maxBufferFrames`.
    static std::uint32_t channelCapacity(std::uint32_t maxBufferFrames);

    // `area` of `size` bytes (at least the area size) whose process address is `address`. False,
    // with nothing written, for no buffers, too many, or a size below the area's; the hidden
    // input's addresses come back in `hidden` when it is used.
    static bool write(std::uint8_t* area, std::size_t size, std::uint64_t address,
                      std::vector<HostBuffer>& buffers, const Format& format, HostBuffer* hidden = nullptr);
};
