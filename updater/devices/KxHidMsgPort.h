#pragma once
// The message port of a device's HID interface: found once, at construction, under the device's
// USB node (the HID node may sit any depth below it), opened with five attempts 250 ms apart, and
// moving one 64-byte report per read or write. A device without a HID interface gets a port that
// answers 2 to open and -1 to every transfer.

#include "devlib/channel/KxMsgPort.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxErr.h"
#include "platform/win32/WinSetupApi.h"
#include "updater/devices/KxUSBHIDItf.h"

class KxHidMsgPort : public KxMsgPort {
public:
    static constexpr int kOpenAttempts = 5;
    static constexpr DWORD kOpenPauseMs = 250;
    static constexpr std::uint32_t kPathCharacters = 260;

    KxHidMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode, std::uint32_t packetSize);
    ~KxHidMsgPort() override;

    std::int32_t open() override;
    std::int32_t close() override;
    // One report; `count` (1 to 64) of its data bytes are returned.
    std::int32_t read(void* buffer, std::int32_t count) override;
    std::int32_t readExact(void* buffer, std::int32_t count) override { return read(buffer, count); }
    std::int32_t write(const void* data, std::int32_t count) override;
    std::int32_t changeMode(KxPortMode) override { return -1; }
    KxUSBHIDItf* hidInterface() const { return m_hid; }
    // Finds the HID interface: -1 when it exists already or none is found.
    KxErr initializeForPlatform();
    // Asked by the receiver during an update, which leaves the port as it is.
    KxErr refresh() { return 0; }

private:
    const KxDeviceDescriptor* m_descriptor;
    KxUSBHIDItf* m_hid = nullptr;
};

// The first element of the set whose node is `devInst` or lies below it.
bool KxFindDeviceInfoByAncestor(HDEVINFO set, DEVINST devInst, SP_DEVINFO_DATA* element);
// The device path of the element's first interface of the class, cut to maximum - 1 characters.
bool KxGetDeviceInterfacePath(HDEVINFO set, SP_DEVINFO_DATA* element, const GUID& interfaceClass,
                              char16_t* path, std::uint32_t maximum);
