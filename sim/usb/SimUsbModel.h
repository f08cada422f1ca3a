#pragma once
// What a simulated USB function does behind the bus: its class and vendor requests, its
// isochronous packets, its bulk and interrupt OUT transfers, and the configuration and settings
// the host selects. IN bulk and interrupt transfers go the other way, queued on the device
// (SimUsbDevice::queueIn). A model is a strict peer: what it cannot accept it logs and counts as
// a protocol error, and tests assert that the count stays zero.

#include "platform/kernel/Usb.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class SimUsbDevice;

class SimUsbModel {
public:
    virtual ~SimUsbModel() = default;

    // The device the model sits in, before any traffic; null when it is gone.
    virtual void attached(SimUsbDevice* device) { (void)device; }
    // A class or vendor request. IN: the model fills `data` (the bus cuts it to wLength); OUT:
    // `data` holds what the host sent. False stalls the request.
    virtual bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data);
    virtual void configurationSet(std::uint8_t value) { (void)value; }
    // Whether the function takes a selection of the interface's setting; false stalls it.
    virtual bool acceptsSetting(std::uint8_t interfaceNumber, std::uint8_t alternate) {
        (void)interfaceNumber;
        (void)alternate;
        return true;
    }
    virtual void interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) {
        (void)interfaceNumber;
        (void)alternate;
    }
    // One isochronous IN packet of (micro)frame `frame`: bytes written, at most `maxLength`.
    virtual std::size_t isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                              std::size_t maxLength);
    virtual void isoOut(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data,
                        std::size_t length);
    virtual void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length);

    std::uint64_t protocolErrors() const { return m_protocolErrors.load(); }

protected:
    // Logs "SimUsbModel - <what>" and counts it.
    void protocolError(const char* what);

private:
    std::atomic<std::uint64_t> m_protocolErrors{0};
};
