#pragma once
// The service on the unit's Notification port (channel 4): it decodes each notification {105
// code, 106 body}, wakes whoever waits for its code, drops the echoes the Editor and Librarian
// services asked it to ignore, and hands the rest to the delegate. It never sends requests.

#include "devlib/services/OrvexNotifySvcDelegate.h"
#include "devlib/services/OrvexServiceBase.h"
#include "foundation/KxArray.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"

#include <cstdint>

class OrvexNotifyService : public OrvexServiceBase {
public:
    struct NotifyIgnore {
        std::uint32_t code = 0;
        bool oneShot = false;
        std::uint64_t start = 0;
        std::uint64_t window = 0;
    };

    OrvexNotifyService(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                       std::uint32_t firmwareVersion, std::uint32_t serviceValue,
                       OrvexNotifySvcDelegate* delegate);
    ~OrvexNotifyService() override;

    std::int32_t handshake() override { return 0; }
    // Always 0: a malformed notification never stops the receive thread.
    std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) override;

    // Replaces any entry for code with one starting now.
    void ignoreNotification(std::uint32_t code, bool oneShot, std::uint64_t windowMs);
    // 31, 33, 34, 35, 36 and 37.
    void ignoreParamNotifications(bool oneShot, std::uint64_t windowMs);
    // 23 and 1000 to 1005.
    void ignorePresetNotifications(bool oneShot, std::uint64_t windowMs);
    void ignoreAll(std::uint64_t windowMs);
    void clearIgnores();
    void removeIgnore(std::uint32_t code);
    bool shouldIgnore(std::uint32_t code);
    void prepareWait(std::uint32_t code);
    // 0 when a notification with the code came since prepareWait or during the wait, else -101.
    std::int32_t waitForNotification(std::uint32_t code, std::int32_t timeoutMs);

private:
    struct Waiter {
        KxEvent event;
        int users = 0;
    };

    void dispatch(std::uint32_t code, KxVariant& body);

    OrvexNotifySvcDelegate* m_delegate;
    KxArray<NotifyIgnore> m_ignores;
    KxLock m_ignoreLock;
    KxLock m_waiterLock;
    KxDictionary<std::uint32_t, Waiter*> m_waiters;
    bool m_suppressAll = false;
    std::uint64_t m_suppressStart = 0;
    std::uint64_t m_suppressWindow = 0;
};
