#pragma once
// The simulated receiver's reports as a message port, for driver tests that leave the HID layer
// out: a write is one output report (padded with 0xFF), a read takes the next input report's
// first bytes, or fails as a read time-out does when none is there.

#include "devlib/channel/IDevicePort.h"
#include "sim/products/SimReceiver.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class SimReceiverPort : public IDevicePort {
public:
    explicit SimReceiverPort(SimReceiver& receiver);
    ~SimReceiverPort() override;

    std::int32_t open() override { return 0; }
    std::int32_t close() override { return 0; }
    std::int32_t read(void* buffer, std::int32_t count) override;
    std::int32_t readExact(void* buffer, std::int32_t count) override { return read(buffer, count); }
    std::int32_t write(const void* data, std::int32_t count) override;
    KxPortMode mode() override { return kHidMode; }
    std::int32_t changeMode(KxPortMode) override { return -1; }
    BspConnection* stream() override { return nullptr; }
    void addObserver(IDevicePortObserver*) override {}
    void removeObserver(IDevicePortObserver*) override {}
    void notifyObservers(const KxString&, const KxVariant&) override {}

    // Every report written, as sent (65 bytes, id first).
    std::vector<std::vector<std::uint8_t>> written() const;

private:
    SimReceiver& m_receiver;
    mutable std::mutex m_mutex;
    std::deque<std::vector<std::uint8_t>> m_reports;
    std::vector<std::vector<std::uint8_t>> m_written;
};
