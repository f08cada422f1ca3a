#pragma once
// The driver loaded by the kernel stand-in (in-process, under its module name) with the test
// family, one device plugged over the simulated USB bus, on virtual time. It checks at the end
// that the device went, every pool tag is back to zero and nothing bug-checked.

#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/win32/WinHandle.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KxUsbAudioDevice;

class KxDriverTestBench {
public:
    KxDriverTestBench();
    ~KxDriverTestBench();
    KxDriverTestBench(const KxDriverTestBench&) = delete;
    KxDriverTestBench& operator=(const KxDriverTestBench&) = delete;

    // The status of the start.
    NTSTATUS plug(USHORT productId = 0x4241);
    void unplug(bool surprise = false);

    // An application handle, or with `callback` the handle that opens no application context.
    HANDLE open(bool callback = false) const;
    KxUsbAudioDevice* object() const;
    PDEVICE_OBJECT fdo() const;
    const std::shared_ptr<SimUsbDevice>& usb() const { return m_usb; }

    struct Reply {
        bool ok = false;
        DWORD error = 0;
        DWORD bytes = 0;
        std::vector<std::uint8_t> data;
    };
    static Reply control(HANDLE handle, ULONG code, const std::vector<std::uint8_t>& input,
                         DWORD outputLength);
    // An internal control request from a kernel caller: its final status and byte count.
    struct InternalReply {
        NTSTATUS status = STATUS_PENDING;
        ULONG_PTR bytes = 0;
    };
    InternalReply internalControl(ULONG code, const std::vector<std::uint8_t>& input,
                                  ULONG outputLength) const;

private:
    KxTestFolder m_folder;
    KxVirtualTimeScope m_time;
    HMODULE m_module = nullptr;
    std::shared_ptr<SimUsbDevice> m_usb;
    DEVINST m_node = 0;
    KxKernelHost::DeviceId m_id = 0;
    WDFDEVICE m_device = nullptr;
    std::u16string m_path;
    std::vector<std::string> m_bugChecks;
};
