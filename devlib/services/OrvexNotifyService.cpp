/*
 * Turns the unit's notification frames into delegate callbacks on the receive thread. A frame is
 * unpacked, its code refined and checked against the ignores, a waiter for the code is woken, and
 * only then is the delegate called, so a waiter wakes even for a notification that is dropped.
 * Other threads steer this path: an ignore or a prepareWait has to be in place before the request
 * whose echo or notice it concerns is sent. Ignores and waiters have a lock each, and neither is
 * held while the delegate runs.
 */
#include "devlib/services/OrvexNotifyService.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexServiceErr.h"
#include "platform/win32/WinTime.h"

#include <mutex>
#include <new>

namespace {

constexpr std::uint32_t kKeyCode = 105;
constexpr std::uint32_t kKeyBody = 106;
constexpr std::uint32_t kEditBufferCode = 23;
constexpr std::uint32_t kLibrarianReply = 1;
constexpr std::uint32_t kEditorReply = 20;
constexpr std::uint32_t kPresetLoaded = 1003;
constexpr std::uint32_t kPresetChanged = 1005;
constexpr std::uint32_t kPresetSelected = 4;
constexpr std::uint32_t kPresetSaved = 5;

// Code 23 as its body's entry 23 refines it.
std::uint32_t refined(std::uint32_t code, const KxVariant& body) {
    if (code != kEditBufferCode) {
        return code;
    }
    // The number 23 serves twice, as the code and as the key inside the body: code 23 with body
    // {23: 2} becomes 1003, while a kind of 4 or 6 leaves it at 23.
    const KxVariant& kind = body.valueForKey(kEditBufferCode);
    // Only a number refines: a missing entry must not read as 0.
    if (!kind.isInteger()) {
        return code;
    }
    switch (kind.toUInt32()) {
    case 0:
        return 1000;
    case 1:
        return 1005;
    case 2:
        return 1003;
    case 3:
        return 1004;
    case 5:
        return 1002;
    case 7:
        return 1001;
    default:
        return code;
    }
}

} // namespace

OrvexNotifyService::OrvexNotifyService(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                                       std::uint32_t firmwareVersion, std::uint32_t serviceValue,
                                       OrvexNotifySvcDelegate* delegate)
    : OrvexServiceBase(owner, port, deviceHandle, firmwareVersion, serviceValue), m_delegate(delegate) {
    setName("Notify");
}

OrvexNotifyService::~OrvexNotifyService() {
    // The receive thread calls handleMessage: it ends before the lists go.
    close();
    std::lock_guard<KxLock> lock(m_waiterLock);
    // A prepareWait with no wait after it leaves its Waiter in the map, so it is freed here.
    for (auto it = m_waiters.begin(); !it.isEnd(); ++it) {
        delete it.value();
    }
}

std::int32_t OrvexNotifyService::handleMessage(const CommonHeader& header, const std::uint8_t* payload) {
    if (payload == nullptr || header.length == 0) {
        return 0;
    }
    KxVariant message;
    if (KxVariantFromMsgPack(payload, header.length, message) == 0 || message.isNull()) {
        return 0;
    }
    KxVariant body = message.valueForKey(kKeyBody);
    const std::uint32_t code = refined(message.valueForKey(kKeyCode).toUInt32(), body);
    // Decided before the waiter wakes: a woken request clears its ignores, and its echo would
    // then pass.
    const bool ignored = code != kLibrarianReply && code != kEditorReply && shouldIgnore(code);
    {
        // Looks up the refined code, so a wait for 23 is not woken by a 23 that became 1003. No
        // entry is made for a code nobody prepared for: such a notification is not remembered for
        // a later wait.
        std::lock_guard<KxLock> lock(m_waiterLock);
        auto it = m_waiters.find(code);
        if (!it.isEnd()) {
            it.value()->event.set();
        }
    }
    if (ignored) {
        return 0;
    }
    // An ignored 1003 has returned above and arms nothing. With no other ignore pending, a 1003 at
    // tick 5000 lets the 1005 at 5400 be dropped, which uses the ignore up, and a second 1005 at
    // 5500 goes through.
    if (code == kPresetLoaded) {
        // The device follows a load with a change notice: that one echo is dropped.
        ignoreNotification(kPresetChanged, true, 1000);
    }
    dispatch(code, body);
    return 0;
}

// Runs on the receive thread, so a callback that blocks holds up every later frame of this
// channel. No lock of this class is held, which lets a callback arm or clear ignores.
void OrvexNotifyService::dispatch(std::uint32_t code, KxVariant& body) {
    OrvexNotifySvcDelegate* d = m_delegate;
    if (d == nullptr) {
        return;
    }
    if (code == kEditBufferCode || (code >= 1000 && code <= 1005)) {
        d->onEditBufferChanged(code, body);
        return;
    }
    switch (code) {
    case 1:
        d->onLibrarianReply(body);
        break;
    case 20:
        d->onEditorReply(body);
        break;
    case 2:
        d->onSetlistRenamed(body);
        break;
    case 3:
        d->onNotification3(body);
        break;
    case 4:
        d->onPresetSelected(body);
        break;
    case 5:
        d->onPresetSaved(body);
        break;
    case 6:
        d->onPresetRenamed(body);
        break;
    case 7:
        d->onPresetMoved(body);
        break;
    case 22:
        d->onDeviceSettingChanged(body);
        break;
    case 31:
        d->onFootswitchAssigned(body);
        break;
    case 32:
        d->onAssignmentsChanged(body);
        break;
    case 33:
        d->onFootswitchUnassigned(body);
        break;
    case 37:
        d->onFootswitchSettingsChanged(body);
        break;
    case 34:
        d->onControllerAssignmentChanged(body);
        break;
    case 35:
        d->onCommandAssigned(body);
        break;
    case 36:
        d->onCommandValueChanged(body);
        break;
    case 38:
        d->onGlobalEqChanged(body);
        break;
    case 39:
        d->onCursorMoved(body);
        break;
    case 40:
        d->onPedalStateChanged(body);
        break;
    case 41:
        d->onFootswitchStateChanged(body);
        break;
    case 42:
        d->onSnapshotChangeBegins(body);
        break;
    case 46:
        d->onCurrentSnapshot(1, body);
        break;
    case 47:
        d->onCurrentSnapshot(0, body);
        break;
    case 43:
        d->onSnapshotRenamed(body);
        break;
    case 44:
        d->onSnapshotCopied(body);
        break;
    case 45:
        d->onSnapshotsSwapped(body);
        break;
    // A code without a case has already woken its waiter and used up its ignore; it just reaches
    // no callback.
    default:
        break;
    }
}

void OrvexNotifyService::ignoreNotification(std::uint32_t code, bool oneShot, std::uint64_t windowMs) {
    std::lock_guard<KxLock> lock(m_ignoreLock);
    // A one-shot ignore still waiting for its echo is kept beside the new one: the echo of the
    // last request can arrive after the next request is sent, and each echo takes one ignore.
    for (int i = 0; i < m_ignores.count(); ++i) {
        // Only the pair of an old and a new one-shot is kept. Two one-shot calls for 1005 leave
        // two entries; a timed call after them removes both and leaves one, and a one-shot call
        // replaces a timed entry.
        if (m_ignores.at(i).code == code && !(oneShot && m_ignores.at(i).oneShot)) {
            m_ignores.removeAt(i);
            // The next entry has moved into this place and must be looked at too.
            --i;
        }
    }
    NotifyIgnore entry;
    entry.code = code;
    entry.oneShot = oneShot;
    // The window runs from this call, not from the sending of the request, so it has to cover the
    // request and the way back of its echo.
    entry.start = GetTickCount64();
    entry.window = windowMs;
    m_ignores.append(entry);
}

void OrvexNotifyService::ignoreParamNotifications(bool oneShot, std::uint64_t windowMs) {
    // Each code gets an entry of its own: with oneShot, an echo of 31 uses up only the entry for
    // 31, and the other five stay until their own echo, their window's end or clearIgnores.
    for (std::uint32_t code : {31u, 33u, 34u, 35u, 36u, 37u}) {
        ignoreNotification(code, oneShot, windowMs);
    }
}

void OrvexNotifyService::ignorePresetNotifications(bool oneShot, std::uint64_t windowMs) {
    // Code 23 is listed beside its refined forms because entries are matched after refining: one
    // for 23 alone would miss a 1005.
    for (std::uint32_t code : {23u, 1000u, 1001u, 1002u, 1003u, 1004u, 1005u}) {
        ignoreNotification(code, oneShot, windowMs);
    }
}

// A second call restarts the window. This is kept apart from the per-code entries, and a
// notification dropped by it uses up none of them. The replies, codes 1 and 20, are never tested
// against it in handleMessage.
void OrvexNotifyService::ignoreAll(std::uint64_t windowMs) {
    std::lock_guard<KxLock> lock(m_ignoreLock);
    m_suppressAll = true;
    m_suppressStart = GetTickCount64();
    m_suppressWindow = windowMs;
}

// Drops every pending ignore, including those another caller armed.
void OrvexNotifyService::clearIgnores() {
    std::lock_guard<KxLock> lock(m_ignoreLock);
    m_suppressAll = false;
    m_ignores.removeAll();
}

void OrvexNotifyService::removeIgnore(std::uint32_t code) {
    std::lock_guard<KxLock> lock(m_ignoreLock);
    // Takes back one entry, the oldest, since new ones are appended: of two one-shots stacked for
    // a code, the later one stays armed.
    for (int i = 0; i < m_ignores.count(); ++i) {
        if (m_ignores.at(i).code == code) {
            m_ignores.removeAt(i);
            return;
        }
    }
}

bool OrvexNotifyService::shouldIgnore(std::uint32_t code) {
    std::lock_guard<KxLock> lock(m_ignoreLock);
    const std::uint64_t now = GetTickCount64();
    // The unit's reports of a selected or saved preset are never echoes of an edit, and a
    // selection or save made just after an edit waits for them: suppression lets them through.
    if (m_suppressAll) {
        // With a window of 2000 set at tick 10000, code 31 is still dropped at 11999 and the
        // suppression ends at 12000.
        if (now - m_suppressStart >= m_suppressWindow) {
            m_suppressAll = false;
            return false;
        }
        // Codes 4 and 5 go on to the list below, where an entry for their own code can still drop
        // them.
        if (code != kPresetSelected && code != kPresetSaved) {
            return true;
        }
    }
    for (int i = 0; i < m_ignores.count(); ++i) {
        const NotifyIgnore entry = m_ignores.at(i);
        if (entry.code != code) {
            continue;
        }
        // The last tick counts: a window of 1000 started at 5000 holds up to 6000. A timed entry
        // stays and drops each echo until then; it is removed only when its code next arrives
        // after that.
        if (now - entry.start <= entry.window) {
            if (entry.oneShot) {
                m_ignores.removeAt(i);
            }
            return true;
        }
        // Out of its window: a later ignore of the same code may still hold.
        m_ignores.removeAt(i);
        --i;
    }
    return false;
}

// Call it before sending the request, so that a notification arriving ahead of waitForNotification
// finds an event to set. An existing entry is kept as it is, with any signal it already holds. If
// the allocation fails nothing is reported, and the wait makes its own entry.
void OrvexNotifyService::prepareWait(std::uint32_t code) {
    std::lock_guard<KxLock> lock(m_waiterLock);
    if (m_waiters.find(code).isEnd()) {
        Waiter* waiter = new (std::nothrow) Waiter;
        if (waiter != nullptr) {
            m_waiters[code] = waiter;
        }
    }
}

std::int32_t OrvexNotifyService::waitForNotification(std::uint32_t code, std::int32_t timeoutMs) {
    Waiter* waiter = nullptr;
    {
        std::lock_guard<KxLock> lock(m_waiterLock);
        auto it = m_waiters.find(code);
        if (!it.isEnd()) {
            waiter = it.value();
        } else {
            // Without a prepareWait, only notifications from here on can end the wait.
            waiter = new (std::nothrow) Waiter;
            if (waiter == nullptr) {
                return kServiceWaitTimeout;
            }
            m_waiters[code] = waiter;
        }
        ++waiter->users;
    }
    // Waits without the lock, which handleMessage needs to set the event; the users count keeps
    // the Waiter alive meanwhile.
    const bool signalled = waiter->event.wait(timeoutMs);
    {
        std::lock_guard<KxLock> lock(m_waiterLock);
        auto it = m_waiters.find(code);
        // The entry may be a newer one. If A and B share a Waiter and A leaves, A erases it from
        // the map; C then gets a fresh one, which B must leave alone when it goes.
        if (!it.isEnd() && it.value() == waiter) {
            m_waiters.erase(it);
        }
        // Two callers may wait for one code: the last one to leave deletes the event.
        if (--waiter->users == 0) {
            delete waiter;
        }
    }
    return signalled ? 0 : kServiceWaitTimeout;
}
