/*
 * Forwards each operation on a pipe to a function pointer that a derived class fills in. init()
 * has to come first: it hands the pipe's record to the back-end and keeps the device value that
 * comes back, and the other operations pass that value on as their first argument. The back-end's
 * result goes to the caller unchanged.
 */
#include "vaderadado/library/VaderadadoDeviceProxy.h"

VaderadadoDeviceProxy::VaderadadoDeviceProxy(const VaderadadoDeviceRecord& record,
                                             const kxdrv::KxStringEx& library)
    : m_record(record), m_library(library) {}

VaderadadoResult VaderadadoDeviceProxy::init() {
    if (m_init == nullptr) {
        return VADERADADO_OK;
    }
    // The record goes to the back-end as kSize packed bytes rather than as a C++ object. If it
    // cannot be written, the back-end is never reached and initCalled() stays false.
    std::uint8_t bytes[VaderadadoDeviceRecord::kSize];
    if (!m_record.write(bytes, sizeof bytes)) {
        return VADERADADO_ERR_FAIL;
    }
    // Set before the call, so an init that fails inside the back-end can be told from one that
    // never got there.
    m_initCalled = true;
    return m_init(bytes, &m_device);
}

VaderadadoResult VaderadadoDeviceProxy::cleanup() {
    return m_cleanup == nullptr ? VADERADADO_OK : m_cleanup(m_device);
}

VaderadadoResult VaderadadoDeviceProxy::enableCallbacks(std::uint32_t appId) {
    return m_enableCallbacks == nullptr ? VADERADADO_OK : m_enableCallbacks(m_device, appId);
}

VaderadadoResult VaderadadoDeviceProxy::getDevCapsSize(std::uint32_t* size) {
    // Without an entry point *size is left as it was, so the caller has to give it a starting
    // value. The other output arguments behave the same way.
    return m_getDevCapsSize == nullptr ? VADERADADO_OK : m_getDevCapsSize(m_device, size);
}

VaderadadoResult VaderadadoDeviceProxy::getDevCaps(std::uint8_t* buffer, std::uint32_t size) {
    return m_getDevCaps == nullptr ? VADERADADO_OK : m_getDevCaps(m_device, buffer, size);
}

VaderadadoResult VaderadadoDeviceProxy::getAppId(std::uint32_t* appId) {
    return m_getAppId == nullptr ? VADERADADO_OK : m_getAppId(m_device, appId);
}

VaderadadoResult VaderadadoDeviceProxy::message(const std::uint8_t* request, std::uint8_t* reply,
                                                std::uint32_t replySize, std::uint32_t* bytesReturned) {
    return m_message == nullptr ? VADERADADO_OK
                                : m_message(m_device, request, reply, replySize, bytesReturned);
}

VaderadadoResult VaderadadoDeviceProxy::registerCallback(VaderadadoCallbackFunc function, void* user,
                                                         std::uint32_t type, std::uint32_t key) {
    return m_registerCallback == nullptr ? VADERADADO_OK
                                         : m_registerCallback(m_device, function, user, type, key);
}

VaderadadoResult VaderadadoDeviceProxy::surpriseRemoval() {
    return m_surpriseRemoval == nullptr ? VADERADADO_OK : m_surpriseRemoval(m_device);
}
