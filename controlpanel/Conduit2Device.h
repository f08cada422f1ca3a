#pragma once
// One device of the bag: its pipe and the driver-settings exchanges of the driver tab. A failed
// or unaccepted exchange returns 0x80007000 and leaves the caller's values as they were; every
// exchange returns 0x80000005 without a pipe.

#include "controlpanel/Conduit2DeviceBag.h"

#include <cstdint>

struct Conduit2Format {
    float sampleRate = 0; // Hz
    std::uint32_t bitDepth = 0;
};

class Conduit2Device {
public:
    // Copies the 532-byte descriptor and opens the device's pipe; the bag must outlive it.
    Conduit2Device(const Conduit2DeviceBag& bag, const std::uint8_t* descriptor);
    // Closes the pipe when one is open.
    virtual ~Conduit2Device();
    Conduit2Device(const Conduit2Device&) = delete;
    Conduit2Device& operator=(const Conduit2Device&) = delete;

    VaderadadoPipe pipe() const { return m_pipe; }
    std::uint32_t deviceIndex() const;
    std::uint32_t productId() const;
    // The device's name (UTF-8).
    const char* name() const;
    const char* indexText() const { return m_indexText; }

    VaderadadoResult getAsioSettings(std::uint32_t& bits, std::uint32_t& frames);
    VaderadadoResult setAsioSettings(std::uint32_t bits, std::uint32_t frames);
    VaderadadoResult getPacketsPerQuantum(std::uint32_t& value);
    VaderadadoResult setPacketsPerQuantum(std::uint32_t value);
    VaderadadoResult getDefaultFormat(Conduit2Format& format);
    VaderadadoResult setDefaultFormat(const Conduit2Format& format);
    VaderadadoResult getFormat(Conduit2Format& format);

private:
    // Sends the record (its first word is its size) and takes the reply into it. True when the
    // result is not a failure and the reply's size and code equal the request's.
    bool exchange(std::uint8_t* record, VaderadadoResult& result);

    const Conduit2Library& m_library;
    VaderadadoPipe m_pipe = nullptr;
    std::uint8_t m_descriptor[Conduit2DeviceBag::kDescriptorSize];
    char m_indexText[64];
};
