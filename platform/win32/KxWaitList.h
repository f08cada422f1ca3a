#pragma once
// The threads waiting on one object of the stand-ins (an event, a critical section, a message
// queue, ...), in the order they came. It is a member of the object and is guarded, like the
// object's state, by the wait lock (KxWaitLock); whoever changes the object notifies its list through
// KxClock, which wakes only the threads on that list. An empty list needs no clean-up.

struct KxWaitNode;

class KxWaitList {
public:
    bool empty() const { return m_first == nullptr; }

private:
    friend class KxClock;
    KxWaitNode* m_first = nullptr;
    KxWaitNode* m_last = nullptr;
};
