/*
 * Presents a USB control endpoint as the byte stream the update library works on. The table's
 * functions cast the context back to the stream object and call read() or write(), and both run
 * through transfer(), which cuts the data into vendor requests. Before open() the table holds null
 * functions and there is no endpoint, so a direct transfer of any length above 0 fails.
 */
#include "updater/engines/KxControlRequestIoStream.h"

#include "updater/engines/KxUsbControlEndpointItf.h"

#include <algorithm>

namespace {

std::int32_t streamRead(void* context, void* buffer, std::uint32_t length) {
    return static_cast<KxControlRequestIoStream*>(context)->read(buffer, length);
}

std::int32_t streamWrite(void* context, const void* buffer, std::uint32_t length) {
    return static_cast<KxControlRequestIoStream*>(context)->write(buffer, length);
}

std::int32_t streamUnused(void*, std::int32_t) {
    return -3;
}

std::int32_t streamFlush(void*, std::int32_t) {
    // Nothing is buffered here: a write has gone out by the time it returns.
    return 0;
}

// The third slot takes a plain pointer, hence the cast.
const KxUUE::IoStreamFunctions kFunctions = {streamRead, streamWrite, reinterpret_cast<void*>(&streamUnused),
                                             streamFlush};

const KxUUE::IoStreamFunctions kNoFunctions = {nullptr, nullptr, nullptr, nullptr};

} // namespace

KxControlRequestIoStream::KxControlRequestIoStream() : m_stream{&kNoFunctions, this} {}

std::int32_t KxControlRequestIoStream::open(KxUsbControlEndpointItf* endpoint) {
    m_endpoint = endpoint;
    m_stream.functions = &kFunctions;
    m_stream.context = this;
    return 0;
}

std::int32_t KxControlRequestIoStream::read(void* buffer, std::uint32_t length) {
    return transfer(static_cast<std::uint8_t*>(buffer), length, KxUsbControlEndpointItf::kDeviceToHost);
}

std::int32_t KxControlRequestIoStream::write(const void* buffer, std::uint32_t length) {
    // The endpoint's requests take a mutable buffer; host-to-device they only read it.
    return transfer(static_cast<std::uint8_t*>(const_cast<void*>(buffer)), length,
                    KxUsbControlEndpointItf::kHostToDevice);
}

std::int32_t KxControlRequestIoStream::transfer(std::uint8_t* buffer, std::uint32_t length, int direction) {
    if (length == 0) {
        return 0;
    }
    // The length is returned as a signed 32-bit count, so a larger one could not be told from a
    // failure.
    if (m_endpoint == nullptr || length > 0x7FFFFFFFu) {
        return -1;
    }
    std::uint32_t remaining = length;
    for (;;) {
        // A length of 150 goes out as 64, 64 and 22 bytes; the last piece equals what remains and
        // ends the loop.
        const auto piece = static_cast<std::uint16_t>(std::min(remaining, kLargestPiece));
        const KxErr moved =
            m_endpoint->ControlRequest(kRequest, KxUsbControlEndpointItf::kTypeVendor, direction,
                                       KxUsbControlEndpointItf::kRecipientDevice, 0, 0, buffer, piece);
        if (moved < 0) {
            return moved;
        }
        if (static_cast<std::uint32_t>(moved) == remaining) {
            return static_cast<std::int32_t>(length);
        }
        // A piece that moves nothing would repeat for ever, and one that claims more than it
        // asked for cannot be trusted: either ends the transfer.
        if (moved == 0 || static_cast<std::uint32_t>(moved) > piece) {
            return -1;
        }
        // A short piece is accepted: if 40 of 64 bytes moved, the next request starts at byte 40.
        remaining -= static_cast<std::uint32_t>(moved);
        buffer += moved;
    }
}
