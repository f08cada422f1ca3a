#pragma once
// The dialog's event queue: a ring of entries of six 32-bit words (event type and five values),
// shared between the threads that post events and the dialog's thread that takes them.

#include "platform/win32/WinSync.h"

#include <cstdint>
#include <vector>

class KxDialogEventQueue {
public:
    struct Entry {
        std::uint32_t words[6];
    };

    explicit KxDialogEventQueue(int capacity);
    ~KxDialogEventQueue();
    KxDialogEventQueue(const KxDialogEventQueue&) = delete;
    KxDialogEventQueue& operator=(const KxDialogEventQueue&) = delete;

    // False, and nothing queued, when the ring is full.
    bool push(const Entry& entry);
    // False when the queue is empty.
    bool pop(Entry& out);
    int count();

private:
    CRITICAL_SECTION m_lock;
    std::vector<Entry> m_ring;
    int m_read = -1; // -1 when empty
    int m_write = 0;
};
