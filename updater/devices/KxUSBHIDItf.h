#pragma once
// A USB HID interface that moves 64-byte reports: 0, or -4 (no buffer, more than 64 bytes), -99 (the
// report was longer than the caller's length and was cut), -1001 (not open, cannot open), -1002
// (read time-out), -1003 (write failed), -1004 (read failed or empty).

#include <cstdint>

class KxUSBHIDItf {
public:
    static constexpr std::uint32_t kReportDataBytes = 64;
    static constexpr int kBadLength = -4;
    static constexpr int kReportCut = -99;
    static constexpr int kNotOpen = -1001;
    static constexpr int kReadTimedOut = -1002;
    static constexpr int kWriteFailed = -1003;
    static constexpr int kReadFailed = -1004;

    virtual ~KxUSBHIDItf() = default;
    virtual int reserved() { return 0; }
    virtual int open() = 0;
    virtual int close() = 0;
    virtual void setTimeout(std::uint32_t milliseconds) = 0;
    virtual int writeReport(std::uint8_t reportId, const std::uint8_t* data, std::uint32_t length) = 0;
    // length: in, the room in data; out, the report's data length.
    virtual int readReport(std::uint8_t* reportId, std::uint8_t* data, std::uint32_t* length) = 0;
};
