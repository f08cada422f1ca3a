#pragma once
// What a provider gives the I/O manager for one open of its device interface, like a kernel file
// object: it serves the handle's control requests and learns when the handle closes.

#include <memory>

class WinDeviceRequest;

class WinDeviceFile {
public:
    virtual ~WinDeviceFile() = default;

    // Serves one request: completes it at once, or keeps it and completes it later from any
    // thread (DeviceIoControl blocks until then).
    virtual void control(const std::shared_ptr<WinDeviceRequest>& request) = 0;

    // The handle was closed; every request still pending on it has been cancelled before.
    virtual void close() {}
};
