#pragma once
// The one platform clock. Every sleep, wait with a time-out, tick count, performance counter and
// system time of the stand-ins reads it, and every blocking call of the stand-ins waits through
// KxClock::wait on the clock's one mutex, so the clock knows who waits and until when.
//
// Real monotonic time by default. A test can switch to virtual time: time then stands still while
// any thread known to the clock runs, and jumps to the nearest deadline once every known thread
// waits. Known threads are those made by CreateThread, the thread that switched virtual time on,
// and threads that attach themselves. A test can also advance virtual time by hand.

#include "platform/win32/WinTypes.h"

#include <cstdint>
#include <functional>
#include <mutex>

class KxClock {
public:
    static constexpr std::uint64_t kNoDeadline = UINT64_MAX;

    // Nanoseconds since the clock started; never goes back, also across a switch of mode.
    static std::uint64_t now();

    // Switches virtual time on or off; switching it on makes the calling thread known.
    static void setVirtual(bool on);
    static bool isVirtual();

    // Moves virtual time forward and wakes the waiters that are due (nothing in real time).
    static void advance(std::uint64_t nanoseconds);

    // The wall clock as a FILETIME value (100-ns units since 1601); it runs with the clock.
    static std::uint64_t systemTime();
    // Sets the wall clock to a FILETIME value; it runs on from there with the clock.
    static void setSystemTime(std::uint64_t fileTime);

    // Makes the calling thread known (for threads not made by CreateThread), or unknown again.
    static void attachThread();
    static void detachThread();

    // For CreateThread: counts a thread about to start as known before it runs, so time cannot
    // jump between its creation and its first wait; the new thread then calls adoptThread. A
    // thread that could not be made is taken off with threadNotStarted.
    static void threadCreated();
    static void threadNotStarted();
    static void adoptThread();

    // The mutex that guards the state of every waitable object of the stand-ins.
    static std::mutex& mutex();

    // With the lock of mutex() held: waits until ready() is true or the deadline (clock time)
    // passes; true when ready. ready() is called with the lock held, also by other threads, and
    // must only read state.
    static bool wait(std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                     const std::function<bool()>& ready);

    // With the lock of mutex() held: makes every waiter check its condition again.
    static void notifyAll();

    // The deadline that lies the given milliseconds from now; INFINITE (0xFFFFFFFF) gives none.
    static std::uint64_t deadlineAfterMs(DWORD milliseconds);
};
