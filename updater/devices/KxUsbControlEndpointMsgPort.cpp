/*
 * Wraps one control endpoint interface as a message port: the mode picks the interface at
 * construction, and requests and id queries are passed straight to it. Opening and closing run
 * under the port mutex and tell the observers before and after. The port owns the interface and
 * closes it before deleting it.
 */
#include "updater/devices/KxUsbControlEndpointMsgPort.h"

#include "updater/devices/KxCyApiUsbControlEndpointItf_Win.h"
#include "updater/devices/KxVaderadadoControlEndpointItf_Win.h"

#include <new>

namespace {

// Positive, so a caller testing for negative results does not see an error, while one comparing
// with KxERRSUCCESS does.
constexpr std::int32_t kAlreadyOpen = 2;
constexpr KxErr kInterfaceFailed = -9108;
constexpr KxErr kNoInterface = -9109;

} // namespace

KxUsbControlEndpointMsgPort::KxUsbControlEndpointMsgPort(const KxDeviceDescriptor* descriptor,
                                                         KxPortMode mode, std::uint32_t heartbeatTimeout,
                                                         std::uint32_t heartbeatInterval)
    : KxMsgPort(mode, 0, heartbeatTimeout, heartbeatInterval), m_descriptor(descriptor) {
    // The result is dropped here; a failure shows as a null m_interface, which the methods below
    // test for.
    initializeForPlatform();
}

KxUsbControlEndpointMsgPort::~KxUsbControlEndpointMsgPort() {
    // Must come before the delete: an open port still needs the interface to shut down, and posts
    // its closing notices from here.
    close();
    delete m_interface;
}

// An interface already made is kept, so a repeated call changes nothing. One that fails to
// initialize is deleted at once and leaves the pointer null.
KxErr KxUsbControlEndpointMsgPort::initializeForPlatform() {
    if (m_interface == nullptr && m_mode.load() == kVaderadadoControlEndpointMode) {
        auto* made = new (std::nothrow) KxVaderadadoControlEndpointItf_Win;
        if (made != nullptr && made->initialize(m_descriptor) < 0) {
            delete made;
            made = nullptr;
        }
        m_interface = made;
    } else if (m_interface == nullptr && m_mode.load() == kCyApiMode) {
        m_interface = new (std::nothrow) KxCyApiUsbControlEndpointItf_Win;
    }
    return m_interface != nullptr ? KxERRSUCCESS : -2;
}

std::int32_t KxUsbControlEndpointMsgPort::open() {
    if (m_interface == nullptr) {
        return kNoInterface;
    }
    m_portMutex.lock();
    if (m_open) {
        m_portMutex.unlock();
        return kAlreadyOpen;
    }
    // Posted before the attempt, so a failed open leaves a WillOpen with no DidOpen after it. The
    // interface's own error code is replaced by -9108.
    notifyObservers("WillOpen", KxVariant());
    if (m_interface->open() != 0) {
        m_portMutex.unlock();
        return kInterfaceFailed;
    }
    notifyObservers("DidOpen", KxVariant());
    m_open = true;
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

std::int32_t KxUsbControlEndpointMsgPort::close() {
    if (m_interface == nullptr) {
        return kNoInterface;
    }
    m_portMutex.lock();
    // Closing a port that is not open succeeds and posts nothing.
    if (m_open) {
        notifyObservers("WillClose", KxVariant());
        m_interface->close();
        m_open = false;
        notifyObservers("DidClose", KxVariant());
    }
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

// Takes no lock and does not look at m_open; whether a request can be made now is for the
// interface to answer.
KxErr KxUsbControlEndpointMsgPort::ControlRequest(std::uint8_t request, int type, int direction,
                                                  int recipient, std::uint16_t value, std::uint16_t index,
                                                  void* buffer, std::uint16_t length) {
    if (m_interface == nullptr) {
        return kNoInterface;
    }
    return m_interface->ControlRequest(request, type, direction, recipient, value, index, buffer, length);
}

std::uint16_t KxUsbControlEndpointMsgPort::vendorId() {
    return m_interface != nullptr ? m_interface->vendorId() : 0;
}

std::uint16_t KxUsbControlEndpointMsgPort::productId() {
    return m_interface != nullptr ? m_interface->productId() : 0;
}
