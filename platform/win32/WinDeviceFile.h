#pragma once
// What a provider gives the I/O manager for one open of its device interface, like a kernel file
// object: it serves the handle's control requests and learns when the handle closes.

#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinError.h"

#include <memory>

class WinDeviceRequest;

class WinDeviceFile {
public:
    virtual ~WinDeviceFile() = default;

    // Serves one request: completes it at once, or keeps it and completes it later from any
    // thread (DeviceIoControl blocks until then).
    virtual void control(const std::shared_ptr<WinDeviceRequest>& request) = 0;

    // ReadFile and WriteFile on the handle: a read may complete with up to outputSize() bytes, a
    // write carries its bytes as the input and completes with ERROR_SUCCESS once all are taken.
    // Devices without them refuse both.
    virtual void read(const std::shared_ptr<WinDeviceRequest>& request) {
        request->complete(ERROR_INVALID_FUNCTION);
    }
    virtual void write(const std::shared_ptr<WinDeviceRequest>& request) {
        request->complete(ERROR_INVALID_FUNCTION);
    }

    // The handle was closed; every request still pending on it has been cancelled before.
    virtual void close() {}
};
