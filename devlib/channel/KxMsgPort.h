#pragma once
// The base of the message ports: the mode, the heartbeat parameters and the observers, notified
// around opening, closing, destruction and mode changes. Notifications and changes of the
// observer list pass a gate: a notification waits for a change in progress and calls the
// observers listed when it starts; a change waits until no notification runs, so an observer
// added during one is not called by it and one removed is never called once the removal returned.

#include "devlib/channel/IDevicePort.h"
#include "devlib/channel/IDevicePortObserver.h"
#include "foundation/KxArray.h"
#include "foundation/KxMutex.h"
#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"

#include <atomic>
#include <cstdint>

class KxMsgPort : public IDevicePort {
public:
    KxMsgPort(KxPortMode mode, std::uint32_t spareValue, std::uint32_t heartbeatTimeout,
              std::uint32_t heartbeatInterval);
    // Notifies "WillDestroy", then empties the observer list.
    ~KxMsgPort() override;
    KxMsgPort(const KxMsgPort&) = delete;
    KxMsgPort& operator=(const KxMsgPort&) = delete;

    std::int32_t open() override { return 0; }
    std::int32_t close() override { return 0; }
    std::int32_t read(void*, std::int32_t) override { return -1; }
    std::int32_t readExact(void*, std::int32_t) override { return -1; }
    std::int32_t write(const void*, std::int32_t) override { return -1; }
    KxPortMode mode() override { return m_mode; }
    std::int32_t changeMode(KxPortMode) override { return -3; }
    BspConnection* stream() override { return nullptr; }
    void addObserver(IDevicePortObserver* observer) override;
    void removeObserver(IDevicePortObserver* observer) override;
    void notifyObservers(const KxString& name, const KxVariant& info) override;
    // The construction value the ports of the floor unit leave 0.
    virtual std::uint32_t spareValue() { return m_spareValue; }

protected:
    KxMutex m_portMutex;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closing{false};
    const std::uint32_t m_spareValue;
    const std::uint32_t m_heartbeatTimeout;
    const std::uint32_t m_heartbeatInterval;
    std::atomic<KxPortMode> m_mode;

private:
    void enterExclusive();
    void leaveExclusive();

    KxArray<IDevicePortObserver*> m_observers;
    CRITICAL_SECTION m_gateLock;
    CONDITION_VARIABLE m_gateChanged;
    int m_runningNotifications = 0;
    int m_exclusiveHolders = 0;
    // The threads that run a notification: a change from one of them (an observer that adds or
    // removes in its callback) must not wait for itself.
    KxArray<DWORD> m_notifyingThreads;
};
