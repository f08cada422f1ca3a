/*
 * Exchanges fixed-size HID reports with one device path, using overlapped I/O so that a silent
 * device cannot block the caller for good. open() creates the device handle and one event per
 * direction, and close() releases all three. Each transfer resets its event, starts the I/O, waits
 * at most m_timeoutMs and then checks the byte count.
 */
#include "updater/devices/KxHIDImpl_Win.h"

#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

#include <cstring>
#include <initializer_list>

// A null path leaves m_path empty. The path is only stored here, so a bad one shows up first as
// kNotOpen from open().
KxHIDImpl_Win::KxHIDImpl_Win(const char16_t* devicePath) {
    std::uint32_t i = 0;
    for (; devicePath != nullptr && devicePath[i] != 0 && i + 1 < kPathCharacters; ++i) {
        m_path[i] = devicePath[i];
    }
    m_path[i] = 0;
}

KxHIDImpl_Win::~KxHIDImpl_Win() {
    close();
}

int KxHIDImpl_Win::open() {
    close();
    HANDLE device = CreateFileW(m_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        return kNotOpen;
    }
    m_device = device;
    // Manual-reset events stay signalled until the next ResetEvent, so a completion that comes
    // before the wait is still seen.
    m_readEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_writeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return 0;
}

int KxHIDImpl_Win::close() {
    // Null marks a handle as not held. INVALID_HANDLE_VALUE never reaches m_device, so this one
    // test is enough and a second close() does nothing.
    for (HANDLE* handle : {&m_device, &m_readEvent, &m_writeEvent}) {
        if (*handle != nullptr) {
            CloseHandle(*handle);
            *handle = nullptr;
        }
    }
    return 0;
}

int KxHIDImpl_Win::writeReport(std::uint8_t reportId, const std::uint8_t* data, std::uint32_t length) {
    if (data == nullptr || length > kReportDataBytes) {
        return kBadLength;
    }
    if (m_device == nullptr) {
        return kNotOpen;
    }
    std::uint8_t report[kReportBytes];
    // The full 65 bytes go out whatever the length: with 3 data bytes, the id is at 0, the data at
    // 1 to 3, and 0xFF fills 4 to 64.
    std::memset(report, 0xFF, sizeof report);
    report[0] = reportId;
    std::memcpy(report + 1, data, length);
    ResetEvent(m_writeEvent);
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_writeEvent;
    DWORD written = 0;
    const BOOL done = WriteFile(m_device, report, kReportBytes, &written, &overlapped);
    // Immediate completion and ERROR_IO_PENDING share one path, since the event is signalled in
    // both cases.
    if (done || GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(m_writeEvent, m_timeoutMs) == WAIT_OBJECT_0 &&
            GetOverlappedResult(m_device, &overlapped, &written, FALSE) && written == kReportBytes) {
            return 0;
        }
    }
    CancelIo(m_device);
    return kWriteFailed;
}

int KxHIDImpl_Win::readReport(std::uint8_t* reportId, std::uint8_t* data, std::uint32_t* length) {
    if (data == nullptr || length == nullptr || *length > kReportDataBytes) {
        return kBadLength;
    }
    if (m_device == nullptr) {
        *reportId = 0;
        *length = 0;
        return kNotOpen;
    }
    std::uint8_t report[kReportBytes];
    std::memset(report, 0xFF, sizeof report);
    ResetEvent(m_readEvent);
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_readEvent;
    DWORD count = 0;
    const BOOL done = ReadFile(m_device, report, kReportBytes, &count, &overlapped);
    if (done || GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(m_readEvent, m_timeoutMs) != WAIT_OBJECT_0) {
            CancelIo(m_device);
            *reportId = 0;
            *length = 0;
            return kReadTimedOut;
        }
        if (GetOverlappedResult(m_device, &overlapped, &count, FALSE) && count >= 1) {
            // The count includes the id byte, and the check for at least 1 above keeps this
            // subtraction from wrapping.
            const std::uint32_t reportLength = count - 1;
            *reportId = report[0];
            std::memcpy(data, report + 1, reportLength < *length ? reportLength : *length);
            // The length handed back is that of the report, not of the copy: with room for 8 and
            // 64 data bytes received, 8 are copied, the length becomes 64 and kReportCut is
            // returned.
            const bool cut = reportLength > *length;
            *length = reportLength;
            return cut ? kReportCut : 0;
        }
    }
    CancelIo(m_device);
    *reportId = 0;
    *length = 0;
    return kReadFailed;
}
