/*
 * Sends control transfers to the one USB device it accepts, through a CCyUSBDevice owned by this
 * object from open() to close(). ControlRequest() writes the setup fields into the device's shared
 * control endpoint and then moves the data through read() or write(), which both end in
 * transfer(). Those fields stay on the endpoint, so a bare read() or write() goes out with
 * whatever setup was stored last. Nothing here locks, so callers must not overlap requests.
 */
#include "updater/devices/KxCyApiUsbControlEndpointItf_Win.h"

#include "devlib/devices/KxDebugTrace.h"
#include "platform/cypress/CyBridgeBus.h"

#include <new>

KxCyApiUsbControlEndpointItf_Win::~KxCyApiUsbControlEndpointItf_Win() {
    close();
}

KxErr KxCyApiUsbControlEndpointItf_Win::open() {
    // Letting go of an earlier device first makes a repeated open() start afresh instead of
    // leaking the old object.
    close();
    m_device = new (std::nothrow) CCyUSBDevice(nullptr, CYUSBDRV_GUID);
    if (m_device == nullptr) {
        return -2;
    }
    if (m_device->DeviceCount() == 0) {
        close();
        return -2;
    }
    if (!m_device->Open(0)) {
        close();
        return KxERRFAIL;
    }
    // The ids are read after Open(0) has succeeded, so they belong to the device now held. A wrong
    // one is released at once, and m_device is null after every failure.
    const std::uint16_t product = m_device->ProductID;
    if (m_device->VendorID != kVendor || (product != 0x0002 && product != 0x0004 && product != 0x00FA)) {
        close();
        return KxERRFAIL;
    }
    return KxERRSUCCESS;
}

KxErr KxCyApiUsbControlEndpointItf_Win::close() {
    if (m_device != nullptr) {
        m_device->Close();
        delete m_device;
        m_device = nullptr;
    }
    return KxERRSUCCESS;
}

KxErr KxCyApiUsbControlEndpointItf_Win::transfer(bool in, void* buffer, std::int32_t* length) {
    // Without a device nothing is sent, which is no success for the caller.
    if (m_device == nullptr || !m_device->IsOpen() || length == nullptr) {
        return kNoDevice;
    }
    std::uint8_t* bytes = static_cast<std::uint8_t*>(buffer);
    // The length goes in as the bytes wanted, and the driver library overwrites it with the bytes
    // moved.
    const bool moved =
        in ? m_device->ControlEndPt->Read(bytes, *length) : m_device->ControlEndPt->Write(bytes, *length);
    return moved ? KxERRSUCCESS : kNoDevice;
}

KxErr KxCyApiUsbControlEndpointItf_Win::write(void* buffer, std::int32_t* length) {
    return transfer(false, buffer, length);
}

KxErr KxCyApiUsbControlEndpointItf_Win::read(void* buffer, std::int32_t* length) {
    return transfer(true, buffer, length);
}

KxErr KxCyApiUsbControlEndpointItf_Win::ControlRequest(std::uint8_t request, int type, int direction,
                                                       int recipient, std::uint16_t value,
                                                       std::uint16_t index, void* buffer,
                                                       std::uint16_t length) {
    if (m_device == nullptr) {
        KxDebugTrace("KxCyApiUsbControlEndpointItf_Win::ControlRequest() bootloader-- no pCyUsbDevice\n");
        return kNoDevice;
    }
    if (!m_device->IsOpen()) {
        KxDebugTrace(
            "KxCyApiUsbControlEndpointItf_Win::ControlRequest() bootloader-- pCyUsbDevice is not open\n");
        return kNoDevice;
    }
    CCyControlEndPoint* endpoint = m_device->ControlEndPt;
    endpoint->ReqCode = request;
    // An unlisted type falls back to a standard request, and below an unlisted recipient falls
    // back to the device itself.
    endpoint->ReqType = type == kTypeClass ? REQ_CLASS : (type == kTypeVendor ? REQ_VENDOR : REQ_STD);
    endpoint->Direction = direction == kDeviceToHost ? DIR_FROM_DEVICE : DIR_TO_DEVICE;
    endpoint->Target =
        recipient == 1 ? TGT_INTFC : (recipient == 2 ? TGT_ENDPT : (recipient == 3 ? TGT_OTHER : TGT_DEVICE));
    endpoint->Value = value;
    endpoint->Index = index;
    // The driver library needs a writable count, so the 16-bit length is widened into a local. The
    // count moved stays here; the caller learns only success or failure.
    std::int32_t count = length;
    const KxErr result = direction == kDeviceToHost ? read(buffer, &count) : write(buffer, &count);
    if (result < 0) {
        KxDebugTrace("KxCyApiUsbControlEndpointItf_Win::ControlRequest() bootloader-- read/write failed "
                     "response %d \n",
                     result);
    }
    return result;
}

std::uint16_t KxCyApiUsbControlEndpointItf_Win::vendorId() {
    return m_device != nullptr ? m_device->VendorID : 0;
}

std::uint16_t KxCyApiUsbControlEndpointItf_Win::productId() {
    return m_device != nullptr ? m_device->ProductID : 0;
}
