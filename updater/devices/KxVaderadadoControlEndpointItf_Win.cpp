/*
 * Carries USB control requests to a device through its driver pipe. The pipe is opened from the
 * index in the descriptor's payload, and each request is packed as a message header, a setup
 * packet and any outgoing data into one shared buffer, with the answer landing in the other. The
 * buffers must exist before a request, so initialize() comes first, then open(). Because requests
 * share the buffers and no lock is taken here, callers must not overlap them.
 */
#include "updater/devices/KxVaderadadoControlEndpointItf_Win.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"

#include <cstring>
#include <new>

namespace {

using Lib = KxVaderadadoLibrary;

constexpr KxErr kRequestFailed = -9110;

// Builds the request type byte of a USB setup packet: the top bit is the direction, 0x20 or 0x40
// the type, the low bits the recipient. A vendor read with recipient 0 gives 0x80 | 0x40 = 0xC0.
// An unknown type or a recipient outside 1 to 3 adds no bits, which means a standard request or
// the device itself.
std::uint8_t requestType(int type, int direction, int recipient) {
    std::uint8_t value = direction == KxUsbControlEndpointItf::kDeviceToHost ? 0x80 : 0x00;
    if (type == KxUsbControlEndpointItf::kTypeClass) {
        value |= 0x20;
    } else if (type == KxUsbControlEndpointItf::kTypeVendor) {
        value |= 0x40;
    }
    if (recipient >= 1 && recipient <= 3) {
        value |= static_cast<std::uint8_t>(recipient);
    }
    return value;
}

// Low byte first, as USB setup fields require: 0x1234 is stored as 34 12.
void putU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

KxVaderadadoControlEndpointItf_Win::~KxVaderadadoControlEndpointItf_Win() {
    close();
    delete[] m_request;
    delete[] m_reply;
}

KxErr KxVaderadadoControlEndpointItf_Win::initialize(const KxDeviceDescriptor* descriptor) {
    m_descriptor = descriptor;
    // Buffers that exist are kept, so a second call only changes the descriptor. If just one
    // allocation fails, the other buffer stays for the destructor to free.
    if (m_request == nullptr) {
        m_request = new (std::nothrow) std::uint8_t[kBufferSize];
    }
    if (m_reply == nullptr) {
        m_reply = new (std::nothrow) std::uint8_t[kBufferSize];
    }
    return m_request == nullptr || m_reply == nullptr ? -2 : KxERRSUCCESS;
}

KxErr KxVaderadadoControlEndpointItf_Win::open() {
    // A pipe already held is refused, since opening again would overwrite the handle and leak it.
    // The kind is tested because the index below is read from that kind's layout.
    if (m_descriptor == nullptr || m_descriptor->kind != KxDeviceDescriptor::kVaderadado ||
        m_descriptor->payload == nullptr || m_pipe != nullptr) {
        return KxERRFAIL;
    }
    // Read at each open rather than stored by initialize(), so an index changed in the payload
    // takes effect the next time.
    const std::uint32_t index =
        Lib::readU32(static_cast<const std::uint8_t*>(m_descriptor->payload), Lib::kDescriptorIndex);
    Lib::Pipe pipe = nullptr;
    const Lib::Result result = Lib::openPipe(index, &pipe);
    if (Lib::failed(result) || pipe == nullptr) {
        KxDebugTrace(
            "KxVaderadadoControlEndpointItf_Win::initializeForPlatform() : Unable to VaderadadoOpenPipe(), "
            "response = %d\n",
            static_cast<int>(result));
        // A library failure passes its own code up; a success that brought no pipe becomes
        // KxERRFAIL.
        return Lib::failed(result) ? static_cast<KxErr>(result) : KxERRFAIL;
    }
    m_pipe = pipe;
    Lib::getApplicationId(m_pipe, &m_applicationId);
    return KxERRSUCCESS;
}

KxErr KxVaderadadoControlEndpointItf_Win::close() {
    if (m_pipe != nullptr) {
        Lib::closePipe(m_pipe);
    }
    m_pipe = nullptr;
    return KxERRSUCCESS;
}

// Control requests are the only traffic here, so write and read report success without touching
// their arguments.
KxErr KxVaderadadoControlEndpointItf_Win::write(void*, std::int32_t*) {
    return KxERRSUCCESS;
}

KxErr KxVaderadadoControlEndpointItf_Win::read(void*, std::int32_t*) {
    return KxERRSUCCESS;
}

KxErr KxVaderadadoControlEndpointItf_Win::ControlRequest(std::uint8_t request, int type, int direction,
                                                         int recipient, std::uint16_t value,
                                                         std::uint16_t index, void* buffer,
                                                         std::uint16_t length) {
    if (m_pipe == nullptr || m_request == nullptr || m_reply == nullptr) {
        return kRequestFailed;
    }
    const bool in = direction == kDeviceToHost;
    // The buffers hold 64 bytes of data out and 72 in; a longer request is refused unsent
    // rather than written past them.
    if ((in && length > kLargestIn) || (!in && length > kLargestOut) || (length != 0 && buffer == nullptr)) {
        return kRequestFailed;
    }
    // Clearing both buffers keeps bytes of the previous request out of this one.
    std::memset(m_request, 0, m_bufferLength);
    std::memset(m_reply, 0, m_bufferLength);
    // Only outgoing data counts towards the message size. Writing 4 bytes gives 20 + 4 = 24;
    // reading 4 gives 20, and the wanted length travels only in the setup packet.
    const std::uint32_t size = kSetupSize + (in ? 0u : length);
    Lib::writeU32(m_request, 0, size);
    Lib::writeU32(m_request, 4, kMessageCode);
    Lib::writeU32(m_request, 8, 0);
    // The 8-byte setup packet starts here, after three 32-bit words: type, request, value, index
    // and length fill bytes 12 to 19, so outgoing data begins at 20.
    m_request[12] = requestType(type, direction, recipient);
    m_request[13] = request;
    putU16(m_request + 14, value);
    putU16(m_request + 16, index);
    putU16(m_request + 18, length);
    if (!in && length != 0) {
        std::memcpy(m_request + kSetupSize, buffer, length);
    }
    std::uint32_t returned = 0;
    const Lib::Result result = Lib::message(m_pipe, m_request, m_reply, m_bufferLength, &returned);
    if (Lib::failed(result)) {
        return kRequestFailed;
    }
    if (in) {
        // A short reply fails as a whole instead of being handed over in part. For a 4-byte read
        // exactly 12 + 4 = 16 bytes must come back.
        if (returned != kReplyHeader + length) {
            return kRequestFailed;
        }
        if (length != 0) {
            std::memcpy(buffer, m_reply + kReplyHeader, length);
        }
    }
    // Success is the byte count, not KxERRSUCCESS, so callers must test for a negative value.
    return length;
}

std::uint16_t KxVaderadadoControlEndpointItf_Win::vendorId() {
    if (m_descriptor == nullptr || m_descriptor->payload == nullptr) {
        return 0;
    }
    // The kind tells which payload layout applies. The driver's record holds the id as 32 bits, of
    // which the low 16 are returned; 0 stands for no descriptor or payload.
    if (m_descriptor->kind == KxDeviceDescriptor::kUsb) {
        return static_cast<const KxUsbDeviceRecord*>(m_descriptor->payload)->vendorId;
    }
    return static_cast<std::uint16_t>(
        Lib::readU32(static_cast<const std::uint8_t*>(m_descriptor->payload), Lib::kDescriptorVendorId));
}

std::uint16_t KxVaderadadoControlEndpointItf_Win::productId() {
    if (m_descriptor == nullptr || m_descriptor->payload == nullptr) {
        return 0;
    }
    if (m_descriptor->kind == KxDeviceDescriptor::kUsb) {
        return static_cast<const KxUsbDeviceRecord*>(m_descriptor->payload)->productId;
    }
    return static_cast<std::uint16_t>(
        Lib::readU32(static_cast<const std::uint8_t*>(m_descriptor->payload), Lib::kDescriptorProductId));
}
