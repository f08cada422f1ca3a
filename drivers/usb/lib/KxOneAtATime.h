#pragma once
// Work that any thread may run, one thread at a time: a thread that finds it running leaves its
// turn to the runner, which runs the work once more before it lets go, so nothing asked for is
// left undone and the work never runs beside itself.

#include "platform/kernel/KeSync.h"

class KxOneAtATime {
public:
    template <class Work> void Run(Work&& work) {
        // Asked before the claim: a runner that holds it looks again once its work is done.
        InterlockedExchange(&m_again, 1);
        for (;;) {
            if (InterlockedCompareExchange(&m_running, 1, 0) != 0) {
                return;
            }
            while (InterlockedExchange(&m_again, 0) != 0) {
                work();
            }
            InterlockedExchange(&m_running, 0);
            if (InterlockedCompareExchange(&m_again, 0, 0) == 0) {
                return;
            }
        }
    }
    bool IsRunning() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_running), 0, 0) != 0;
    }

private:
    volatile LONG m_running = 0;
    volatile LONG m_again = 0;
};
