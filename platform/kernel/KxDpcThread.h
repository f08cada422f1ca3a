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
    // True when the work had not run yet and now never will.
    bool cancel(std::uint64_t ticket);

    bool isCurrentThread() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
    void* m_threadHandle = nullptr;
};
