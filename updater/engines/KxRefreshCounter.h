#pragma once
// What the transmitter's engine asks of its device: how often the device center has refreshed
// the device's information, to tell when the bridge's re-enumeration has settled.

class KxRefreshCounter {
public:
    virtual ~KxRefreshCounter() = default;
    virtual int refreshCount() const = 0;
    virtual void resetRefreshCount() = 0;
};
