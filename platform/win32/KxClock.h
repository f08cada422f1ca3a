#pragma once
// The one platform clock, and the waits of the stand-ins built on it. Every sleep, wait with a
// time-out, tick count, performance counter, periodic timer and system time reads the clock, and
// every blocking call of the stand-ins waits through KxClock::wait, so the clock knows who waits
// and until when.
//
// Time: real monotonic time by default. A test can switch to virtual time: time then stands still
// while any thread known to the clock runs, and jumps to the nearest deadline once every known
// thread waits through the clock and every thread woken meanwhile has taken its wake-up. A test
// can also advance virtual time by hand.
//
// Known threads: a thread made by CreateThread (counted from before it starts until it returns),
// the thread that switches virtual time on, and any other thread (a std::thread, a library's own
// thread) from its first wait through the platform, or its attachThread, until it ends. A thread
// the platform did not start is so counted once it waits through the platform; before that, the
// clock cannot know it and time may move while it runs. A known thread holds time still while it
// runs, also while it blocks outside the platform (a join, a std::condition_variable, a read), so
// a thread about to do that while time should move calls detachThread first; it then stays
// unknown, waits included, until it calls attachThread.
//
// Waits: the state of every waitable object of the stand-ins is guarded by one lock, the wait
// lock (KxWaitLock). A waiting thread sleeps on a wake-up of its own, linked into the wait list
// (KxWaitList) of each object it waits on; a change of an object wakes the threads on that
// object's list and no others, once the wait lock is let go. Virtual time wakes only the threads
// whose deadline it reaches.
//
// Lock order:
// - The wait lock is held only for short steps on the objects' state. While holding it, a
//   thread takes no other lock than the clock's own time lock and calls nothing outside the
//   platform (no callback, window procedure or device provider). Any other lock of the
//   stand-ins may be held when taking it.
// - The time lock, inside now(), systemTime(), isVirtual() and the deadline helpers, comes last:
//   nothing is taken under it. So those calls are safe under any lock, the wait lock included.
// - setVirtual, advance, attachThread, detachThread and the thread calls below take the wait
//   lock: never call them with it held.

#include "platform/win32/KxWaitList.h"
#include "platform/win32/KxWaitLock.h"
#include "platform/win32/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

class KxClock {
public:
    static constexpr std::uint64_t kNoDeadline = UINT64_MAX;

    // Nanoseconds since the clock started; never goes back, also across a switch of mode.
    static std::uint64_t now();

    // Switches virtual time on or off; switching it on makes the calling thread known. Every
    // waiting thread wakes once to wait on in the new mode.
    static void setVirtual(bool on);
    static bool isVirtual();

    // Moves virtual time forward and wakes the waiters that are due (nothing in real time).
    static void advance(std::uint64_t nanoseconds);

    // The wall clock as a FILETIME value (100-ns units since 1601); it runs with the clock.
    static std::uint64_t systemTime();
    // Sets the wall clock to a FILETIME value; it runs on from there with the clock.
    static void setSystemTime(std::uint64_t fileTime);

    // Makes the calling thread known, or unknown until its next attachThread.
    static void attachThread();
    static void detachThread();

    // For CreateThread: counts a thread about to start as known before it runs, so time cannot
    // jump between its creation and its first wait; the new thread then calls adoptThread. A
    // thread that could not be made is taken off with threadNotStarted.
    static void threadCreated();
    static void threadNotStarted();
    static void adoptThread();

    // With the wait lock held: waits on the given lists until ready() is true or the deadline
    // (clock time) passes; true when ready. ready() is called by the waiting thread only, with the
    // lock held, first before any sleep and again after each wake-up. No list (count 0) waits for
    // the deadline alone.
    template <class Ready>
    static bool wait(KxWaitLock& lock, KxWaitList* const* lists, std::size_t count, std::uint64_t deadline,
                     Ready&& ready) {
        return waitOn(lock, lists, count, deadline, 0, &callReady<Ready>, &ready);
    }
    template <class Ready>
    static bool wait(KxWaitLock& lock, KxWaitList& list, std::uint64_t deadline, Ready&& ready) {
        KxWaitList* const lists[] = {&list};
        return waitOn(lock, lists, 1, deadline, 0, &callReady<Ready>, &ready);
    }

    // As wait, but in real time each sleep is preceded by a short bounded spin (kSpinNs) on the
    // thread's wake-up, for a wake-up that usually comes within microseconds, such as the
    // completion of a device request. A wake-up caught by the spin costs no sleep and no
    // wake-up call; the outcome is the same as wait's. A thread whose wake-ups lately came later
    // than a spin lasts, or a process that may run on one processor only, sleeps at once.
    static constexpr std::uint64_t kSpinNs = 20000;
    template <class Ready>
    static bool waitSpinning(KxWaitLock& lock, KxWaitList& list, std::uint64_t deadline, Ready&& ready) {
        KxWaitList* const lists[] = {&list};
        return waitOn(lock, lists, 1, deadline, kSpinNs, &callReady<Ready>, &ready);
    }

    // Before a waitSpinning, without the wait lock: spins up to kSpinNs for `ready` (which reads
    // only atomics), where that wait would spin, for a thread the clock already knows. A wait
    // caught here costs its waker no notify at all. After a miss the wait that follows should
    // not spin again (wait, not waitSpinning).
    enum class Spin { NotTried, Caught, Missed };
    template <class Ready> static Spin spinBeforeWait(Ready&& ready) {
        return spinOn(&callReady<Ready>, &ready);
    }

    // With the wait lock held: wakes every thread on the list, or the first one not yet woken
    // (for a lock that one waiter at a time can take: the woken one checks again and, should
    // another thread have taken it first, goes back to its place).
    static void notifyAll(KxWaitList& list);
    static void notifyOne(KxWaitList& list);

    // How many times the calling thread has been woken in waits through the clock (by a notify,
    // a step of virtual time or a switch of mode).
    static std::uint64_t wakeUps();

    // The deadline that lies the given milliseconds from now; INFINITE (0xFFFFFFFF) gives none.
    static std::uint64_t deadlineAfterMs(DWORD milliseconds);

private:
    using ReadyFunction = bool (*)(void* context);
    template <class Ready> static bool callReady(void* context) {
        return (*static_cast<std::remove_reference_t<Ready>*>(context))();
    }
    static Spin spinOn(ReadyFunction ready, void* context);
    static void linkNode(KxWaitList& list, KxWaitNode& node);
    static void unlinkNode(KxWaitNode& node);
    static bool waitOn(KxWaitLock& lock, KxWaitList* const* lists, std::size_t count, std::uint64_t deadline,
                       std::uint64_t spinNs, ReadyFunction ready, void* context);
};
