/*
 * Keeps a fixed ring of events under one critical section, so pushes and pops may come from
 * different threads. m_read is the oldest entry and m_write the next free slot; equal indexes mean
 * full, and m_read of -1 means empty.
 */
#include "controlpanel/KxDialogEventQueue.h"

namespace {

struct Lock {
    explicit Lock(CRITICAL_SECTION& section) : m_section(section) { EnterCriticalSection(&m_section); }
    ~Lock() { LeaveCriticalSection(&m_section); }
    CRITICAL_SECTION& m_section;
};

} // namespace

KxDialogEventQueue::KxDialogEventQueue(int capacity)
    : m_ring(static_cast<std::size_t>(capacity > 0 ? capacity : 1)) {
    InitializeCriticalSection(&m_lock);
}

KxDialogEventQueue::~KxDialogEventQueue() {
    DeleteCriticalSection(&m_lock);
}

bool KxDialogEventQueue::push(const Entry& entry) {
    Lock lock(m_lock);
    if (m_read == m_write) {
        return false;
    }
    m_ring[static_cast<std::size_t>(m_write)] = entry;
    if (m_read == -1) {
        m_read = m_write;
    }
    // With capacity 3, three pushes move m_write through 1, 2 and 0, where it meets m_read at 0
    // and the ring is full.
    m_write = (m_write + 1) % static_cast<int>(m_ring.size());
    return true;
}

bool KxDialogEventQueue::pop(Entry& out) {
    Lock lock(m_lock);
    if (m_read == -1) {
        return false;
    }
    out = m_ring[static_cast<std::size_t>(m_read)];
    m_read = (m_read + 1) % static_cast<int>(m_ring.size());
    if (m_read == m_write) {
        m_read = -1;
    }
    return true;
}

int KxDialogEventQueue::count() {
    Lock lock(m_lock);
    if (m_read == -1) {
        return 0;
    }
    const int size = static_cast<int>(m_ring.size());
    // Adding size handles wrapping: size 4, read 3 and write 1 give 2.
    const int queued = (m_write - m_read + size) % size;
    return queued == 0 ? size : queued;
}
