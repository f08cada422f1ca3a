#pragma once
// The vendor-mode USB driver's device class as the updater uses it: a device object for the
// driver's interface GUID, the count of present devices, open by index, the ids, and the control
// endpoint with its setup fields and the data stage's read and write. Served by the bridges
// attached to the bridge bus (CyBridgeBus.h).

#include "platform/win32/WinGuid.h"

#include <cstdint>
#include <memory>

class CyBridgePeer;

enum CTL_XFER_TGT_TYPE { TGT_DEVICE = 0, TGT_INTFC, TGT_ENDPT, TGT_OTHER };
enum CTL_XFER_REQ_TYPE { REQ_STD = 0, REQ_CLASS, REQ_VENDOR };
enum CTL_XFER_DIR_TYPE { DIR_TO_DEVICE = 0, DIR_FROM_DEVICE };

class CCyControlEndPoint {
public:
    CTL_XFER_TGT_TYPE Target = TGT_DEVICE;
    CTL_XFER_REQ_TYPE ReqType = REQ_VENDOR;
    CTL_XFER_DIR_TYPE Direction = DIR_TO_DEVICE;
    std::uint8_t ReqCode = 0;
    std::uint16_t Value = 0;
    std::uint16_t Index = 0;

    // The data stage of `length` bytes; the bytes moved come back in `length`. False: the device
    // stalled the request or has gone.
    bool Read(std::uint8_t* buffer, std::int32_t& length);
    bool Write(std::uint8_t* buffer, std::int32_t& length);

private:
    friend class CCyUSBDevice;
    bool transfer(std::uint8_t* buffer, std::int32_t& length);
    bool live() const;
    std::shared_ptr<CyBridgePeer> m_peer;
    std::uint32_t m_arrival = 0;
};

class CCyUSBDevice {
public:
    // A device object for the driver's interface class; no device is opened yet.
    CCyUSBDevice(void* windowHandle, const GUID& driverGuid);
    ~CCyUSBDevice();
    CCyUSBDevice(const CCyUSBDevice&) = delete;
    CCyUSBDevice& operator=(const CCyUSBDevice&) = delete;

    // The present devices the driver serves.
    std::uint8_t DeviceCount();
    bool Open(std::uint8_t device);
    void Close();
    bool IsOpen() const;

    std::uint16_t VendorID = 0;
    std::uint16_t ProductID = 0;
    CCyControlEndPoint* ControlEndPt;

private:
    GUID m_guid;
    CCyControlEndPoint m_control;
};
