#pragma once
// The HID class driver's side of one HID device: its interface in the device tree (the HID
// device-interface class), every open of it with a queue of input reports of its own (the oldest
// dropped past 32), overlapped reads served from that queue, and written output reports handed to
// the device. What the device is (a simulated product) stays behind two functions.

#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinGuid.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

constexpr GUID GUID_DEVINTERFACE_HID = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

class WinHidDevice : public WinDeviceProvider, public std::enable_shared_from_this<WinHidDevice> {
public:
    static constexpr std::size_t kQueuedReports = 32;

    // An output report from a handle (report id first); false fails the write.
    using OutputFunction = std::function<bool(const std::vector<std::uint8_t>& report)>;

    // Reports of exactly `reportBytes` bytes, report id included.
    WinHidDevice(std::size_t reportBytes, OutputFunction output);

    std::shared_ptr<WinDeviceFile> open(const std::u16string& interfacePath, const std::u16string& fileName,
                                        DWORD desiredAccess, DWORD& error) override;

    // From the device: an input report for every open handle (cut or padded with 0 to the size).
    void inputReport(const std::vector<std::uint8_t>& report);
    // The device has gone: pending and later transfers fail with ERROR_DEVICE_NOT_CONNECTED, opens
    // with ERROR_FILE_NOT_FOUND.
    void unplug();
    std::size_t reportBytes() const { return m_reportBytes; }

private:
    class File;
    void forget(File* file);

    const std::size_t m_reportBytes;
    const OutputFunction m_output;
    std::mutex m_mutex;
    std::vector<std::shared_ptr<File>> m_files;
    bool m_unplugged = false;
};
