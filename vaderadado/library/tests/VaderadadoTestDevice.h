#pragma once
// A plugged-in unit for the interface library's tests: the USB device node, the fake kernel
// driver on the node below it, and the USB device interface; and a recorder of callbacks.

#include "vaderadado/backend/tests/FakeVaderadadoDriver.h"

#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vaderadado_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

inline Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes bytes;
    for (std::uint32_t v : values) {
        bytes.resize(bytes.size() + 4);
        vaderadadoStoreU32(&bytes[bytes.size() - 4], v);
    }
    return bytes;
}

// The USB device interface itself opens nothing; only its presence matters.
class NoOpenProvider : public WinDeviceProvider {
public:
    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string&, DWORD,
                                        DWORD& error) override {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
};

// What the callbacks received; `arrived` is set on every call.
struct Recorder {
    std::mutex mutex;
    std::vector<Bytes> messages;
    HANDLE arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~Recorder() { CloseHandle(arrived); }

    static void callback(void* user, const std::uint8_t* message) {
        auto* self = static_cast<Recorder*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->messages.emplace_back(message, message + vaderadadoLoadU32(message));
        }
        SetEvent(self->arrived);
    }
    std::vector<Bytes> waitFor(std::size_t count) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (messages.size() >= count) {
                    return messages;
                }
            }
            WaitForSingleObject(arrived, INFINITE);
        }
    }
    std::vector<Bytes> all() {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
};

// One plugged-in device: the USB node, the driver's node below it, and the USB interface,
// published last as the system does once the driver has started (or, with `withDriver` false,
// before the driver's interface exists).
struct Device {
    DEVINST usb = 0;
    DEVINST function = 0;
    std::shared_ptr<FakeVaderadadoDriver> driver = FakeVaderadadoDriver::create();
    std::u16string usbPath;

    void plug(const std::u16string& serial,
              const std::u16string& hardwareId = u"USB\\VID_3A9D&PID_4241&REV_0100", bool withDriver = true) {
        WinDeviceTree& tree = WinDeviceTree::instance();
        usb = tree.addNode(WinDeviceTree::kRoot, u"USB\\VID_3A9D&PID_4241\\" + serial,
                           {hardwareId, u"USB\\VID_3A9D&PID_4241"}, u"Floor unit");
        function =
            tree.addNode(usb, u"USB\\VID_3A9D&PID_4241&MI_00\\" + serial, {u"USB\\Class_01"}, u"Audio");
        driver->serve(IM_GET_DRIVER_VERSION, [](std::uint32_t contextId, const Bytes& request) {
            return words({20, IM_GET_DRIVER_VERSION, 0, vaderadadoLoadU32(&request[12]) + 1, contextId});
        });
        driver->announceCallback(IM_ASIO_CALLBACK);
        if (withDriver) {
            attachDriver();
        }
        usbPath = tree.addInterface(usb, kUsbDeviceInterfaceClass, u"", std::make_shared<NoOpenProvider>());
        ASSERT_FALSE(usbPath.empty());
    }
    void attachDriver() { ASSERT_FALSE(driver->attach(function).empty()); }
    void unplug() { WinDeviceTree::instance().removeNode(usb); }
};

// Waits until the driver has no open application context left: its pipe's back-end is cleaned up.
inline void waitForClosedContexts(const Device& device) {
    while (!device.driver->contextIds().empty()) {
        Sleep(1);
    }
}

} // namespace vaderadado_test
