#pragma once
// The record that names a device to the library's callers (532 bytes).

#include <cstddef>
#include <cstdint>
#include <string>

struct VaderadadoDeviceDescriptor {
    static constexpr std::uint32_t kSize = 532;
    static constexpr std::size_t kTextField = 256;
    static constexpr std::size_t kMaxDescription = 254;
    static constexpr std::size_t kMaxDevicePath = 254;

    std::uint32_t size = kSize;
    std::uint32_t index = 0;
    std::uint32_t vendorId = 0;
    std::uint32_t productId = 0;
    std::uint32_t devNode = 0;
    // UTF-8, without the terminating NUL.
    std::string description;
    std::string devicePath;

    // Both cut to their limit, never inside a UTF-8 sequence.
    void setDescription(const std::string& text);
    void setDevicePath(const std::string& path);

    // False, and `out` unchanged, when fewer than 532 bytes are given or a text field has no NUL.
    static bool read(const std::uint8_t* bytes, std::size_t length, VaderadadoDeviceDescriptor& out);
    // Text fields are NUL-terminated and zero-filled; false, and nothing written, when the
    // capacity is below 532 bytes or a text is longer than its field allows.
    bool write(std::uint8_t* bytes, std::size_t capacity) const;

    bool operator==(const VaderadadoDeviceDescriptor& other) const;
};
