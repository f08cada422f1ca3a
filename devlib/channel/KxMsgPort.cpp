/*
 * Implements the observer list and its gate with two counters under one lock. A change keeps the
 * lock from enterExclusive to leaveExclusive, while a notification takes it only to copy the list
 * and to sign off, so callbacks run without it.
 */
#include "devlib/channel/KxMsgPort.h"

#include "platform/win32/WinThread.h"

KxMsgPort::KxMsgPort(KxPortMode mode, std::uint32_t spareValue, std::uint32_t heartbeatTimeout,
                     std::uint32_t heartbeatInterval)
    : m_spareValue(spareValue), m_heartbeatTimeout(heartbeatTimeout), m_heartbeatInterval(heartbeatInterval),
      m_mode(mode) {
    m_observers.reserve(8);
    InitializeCriticalSection(&m_gateLock);
    InitializeConditionVariable(&m_gateChanged);
}

KxMsgPort::~KxMsgPort() {
    // The derived parts are already gone, so a call an observer makes on the port reaches this
    // class's versions.
    notifyObservers("WillDestroy", KxVariant());
    enterExclusive();
    m_observers.removeAll();
    leaveExclusive();
    DeleteCriticalSection(&m_gateLock);
}

// Returns with the gate lock held, so the same thread must call leaveExclusive.
void KxMsgPort::enterExclusive() {
    EnterCriticalSection(&m_gateLock);
    const bool notifying = m_notifyingThreads.indexOf(GetCurrentThreadId()) >= 0;
    while (m_exclusiveHolders > 0 || (m_runningNotifications > 0 && !notifying)) {
        SleepConditionVariableCS(&m_gateChanged, &m_gateLock, INFINITE);
    }
    ++m_exclusiveHolders;
}

void KxMsgPort::leaveExclusive() {
    --m_exclusiveHolders;
    WakeAllConditionVariable(&m_gateChanged);
    LeaveCriticalSection(&m_gateLock);
}

void KxMsgPort::addObserver(IDevicePortObserver* observer) {
    enterExclusive();
    // An observer is listed once however often it is added, so one removal is enough.
    if (m_observers.indexOf(observer) < 0) {
        m_observers.append(observer);
    }
    leaveExclusive();
}

void KxMsgPort::removeObserver(IDevicePortObserver* observer) {
    enterExclusive();
    const int index = m_observers.indexOf(observer);
    if (index >= 0) {
        m_observers.removeAt(index);
    }
    leaveExclusive();
}

void KxMsgPort::notifyObservers(const KxString& name, const KxVariant& info) {
    EnterCriticalSection(&m_gateLock);
    while (m_exclusiveHolders > 0) {
        SleepConditionVariableCS(&m_gateChanged, &m_gateLock, INFINITE);
    }
    ++m_runningNotifications;
    m_notifyingThreads.append(GetCurrentThreadId());
    const KxArray<IDevicePortObserver*> observers = m_observers;
    LeaveCriticalSection(&m_gateLock);
    for (int i = 0; i < observers.count(); ++i) {
        observers.at(i)->handlePortNotification(this, name, info);
    }
    EnterCriticalSection(&m_gateLock);
    // Nested notifications list their thread once per level. Removing a single entry keeps the
    // outer one marked.
    m_notifyingThreads.removeAt(m_notifyingThreads.indexOf(GetCurrentThreadId()));
    --m_runningNotifications;
    WakeAllConditionVariable(&m_gateChanged);
    LeaveCriticalSection(&m_gateLock);
}
