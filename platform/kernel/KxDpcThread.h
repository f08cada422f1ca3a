#pragma once
// One device's DPC thread: it runs the work posted to it in order, at DISPATCH_LEVEL, on a thread
// known to the platform clock, and can run work at a clock deadline.

#include <cstdint>
#include <functional>
#include <memory>

class KxDpcThread {
public:
    KxDpcThread();
    // Runs what is posted and not yet run, then ends the thread.
    ~KxDpcThread();
    KxDpcThread(const KxDpcThread&) = delete;
    KxDpcThread& operator=(const KxDpcThread&) = delete;

    void post(std::function<void()> work);
    // Runs `work` at the clock deadline (KxClock::now() nanoseconds) unless cancelled first.
    // Returns a ticket for cancel().
    std::uint64_t postAt(std::uint64_t deadline, std::function<void()> work);
    // As postAt, without waking the thread: announce() does, if the work is still due then. For
    // a deadline that is mostly cancelled soon after it is set.
    std::uint64_t postAtQuietly(std::uint64_t deadline, std::function<void()> work);
    void announce(std::uint64_t ticket);
    // True when the work had not run yet and now never will.
    bool cancel(std::uint64_t ticket);

    // True on the DPC thread and on a thread inside runHere() for this device.
    bool isCurrentThread() const;

    // Runs `work` on the calling thread as if on the DPC thread: at DISPATCH_LEVEL and never
    // beside the thread's own work, so what relies on DPCs running one at a time still may.
    void runHere(const std::function<void()>& work);

    struct State;

private:
    std::shared_ptr<State> m_state;
    void* m_threadHandle = nullptr;
};
