#pragma once
// The driver loaded by the kernel stand-in (in-process, under its module name) with the test
// family for families A, F and G, one device plugged over the simulated USB bus, on virtual time.
// It checks at the end that the device went, every pool tag is back to zero, the simulated
// device saw no protocol error and nothing bug-checked, and it puts back the test family's knobs
// and the pool's injected failures.

#include "platform/kernel/IoWdm.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinRegistryStore.h"
#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"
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

    // The status of the start; the framework device and the interface path after a good one.
    NTSTATUS plug(USHORT productId = 0x4241, const SimUsbTestModel::Options& options = {});
    NTSTATUS plug(std::shared_ptr<SimUsbDevice> usb);
    // A device whose test family streams (its transfers allocated at the start).
    NTSTATUS plugStreaming(const SimUsbTestModel::Options& options = {});
    // A streaming device whose messages reach the handlers and whose transfers go through the
    // audio clients (6 frames a microframe, bytes kept on the bus), with `outputs` channels out.
    NTSTATUS plugClients(ULONG outputs = 2);
    // A surprise removal unplugs the simulated device first.
    void unplug(bool surprise = false);

    // An application handle, or with `callback` the handle that opens no application context.
    HANDLE open(bool callback = false) const;
    HANDLE open(const std::u16string& suffix) const;
    KxUsbAudioDevice* object() const;
    PDEVICE_OBJECT fdo() const;
    WDFDEVICE device() const { return m_device; }
    KxKernelHost::DeviceId id() const { return m_id; }
    // The device's interfaces of the driver's class, as the tree lists them.
    std::size_t interfaceCount() const { return m_interfaces; }
    const std::u16string& referenceString() const { return m_reference; }
    const std::shared_ptr<SimUsbDevice>& usb() const { return m_usb; }
    // The driver's Parameters key.
    static WinRegistryStore parameters();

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
        std::vector<std::uint8_t> data;
    };
    InternalReply internalControl(ULONG code, const std::vector<std::uint8_t>& input,
                                  ULONG outputLength) const;
    // An internal request the driver may keep pending; it completes in its own time.
    class PendingRequest {
    public:
        bool done();
        // Waits for the completion (virtual time moves on meanwhile).
        InternalReply wait();

    private:
        friend class KxDriverTestBench;
        KEVENT m_event{};
        IO_STATUS_BLOCK m_statusBlock{};
        std::vector<std::uint8_t> m_input;
        std::vector<std::uint8_t> m_output;
    };
    std::unique_ptr<PendingRequest> sendInternal(ULONG code, const std::vector<std::uint8_t>& input,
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
    std::u16string m_reference;
    std::size_t m_interfaces = 0;
    std::vector<std::string> m_bugChecks;
};
