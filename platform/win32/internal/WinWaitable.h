#pragma once
// A handle object that WaitForSingleObject and WaitForMultipleObjects can wait on. Its state is
// guarded by the wait lock (KxWaitLock); whoever changes it notifies its wait list.

#include "platform/win32/KxWaitList.h"
#include "platform/win32/WinHandle.h"

class WinWaitable : public WinHandleObject {
public:
    using WinHandleObject::WinHandleObject;

    // All with the wait lock (KxWaitLock) held.
    virtual bool signalled(DWORD threadId) const = 0;
    // Takes what a successful wait takes: resets an auto-reset event, one count of a semaphore,
    // ownership of a mutex.
    virtual void consume(DWORD threadId) = 0;
    // The threads waiting on the object (handles opened by name share one object, and one list).
    virtual KxWaitList& waiters() = 0;
};
