#pragma once
// The byte-stream endpoint a device service reads and writes. Results are signed codes or byte
// counts.

#include "devlib/channel/KxPortMode.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

struct BspConnection;
class IDevicePortObserver;

class IDevicePort {
public:
    virtual ~IDevicePort() = default;
    virtual std::int32_t open() = 0;
    virtual std::int32_t close() = 0;
    virtual std::int32_t read(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t readExact(void* buffer, std::int32_t count) = 0;
    virtual std::int32_t write(const void* data, std::int32_t count) = 0;
    virtual KxPortMode mode() = 0;
    virtual std::int32_t changeMode(KxPortMode newMode) = 0;
    // The underlying connection, or null.
    virtual BspConnection* stream() = 0;
    virtual void addObserver(IDevicePortObserver* observer) = 0;
    virtual void removeObserver(IDevicePortObserver* observer) = 0;
    virtual void notifyObservers(const KxString& name, const KxVariant& info) = 0;
};
