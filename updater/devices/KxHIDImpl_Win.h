#pragma once
// The HID interface on a HID device path: 65-byte reports (the id, then 64 data bytes, unused ones
// 0xFF) by overlapped ReadFile / WriteFile, each given up after the time-out (5000 ms) with its
// I/O cancelled.

#include "platform/win32/WinTypes.h"
#include "updater/devices/KxUSBHIDItf.h"

class KxHIDImpl_Win : public KxUSBHIDItf {
public:
    static constexpr std::uint32_t kReportBytes = 65;
    static constexpr std::uint32_t kPathCharacters = 260;
    static constexpr std::uint32_t kDefaultTimeoutMs = 5000;

    // At most 259 characters of the path are kept.
    explicit KxHIDImpl_Win(const char16_t* devicePath);
    ~KxHIDImpl_Win() override;
    KxHIDImpl_Win(const KxHIDImpl_Win&) = delete;
    KxHIDImpl_Win& operator=(const KxHIDImpl_Win&) = delete;

    int open() override;
    int close() override;
    void setTimeout(std::uint32_t milliseconds) override { m_timeoutMs = milliseconds; }
    int writeReport(std::uint8_t reportId, const std::uint8_t* data, std::uint32_t length) override;
    int readReport(std::uint8_t* reportId, std::uint8_t* data, std::uint32_t* length) override;

    const char16_t* devicePath() const { return m_path; }

private:
    HANDLE m_device = nullptr;
    char16_t m_path[kPathCharacters] = {};
    HANDLE m_readEvent = nullptr;
    HANDLE m_writeEvent = nullptr;
    std::uint32_t m_timeoutMs = kDefaultTimeoutMs;
};
