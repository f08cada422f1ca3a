#pragma once
// A lock for the framework's short bookkeeping sections (a list push, a find, an erase), which
// are taken several times by every request: an uncontended pass costs one atomic exchange where
// a mutex costs a call pair into the thread library. Never held across a callback or a wait.

#include <atomic>
#include <thread>

class KxSpinMutex {
public:
    void lock() {
        while (m_held.exchange(true, std::memory_order_acquire)) {
            while (m_held.load(std::memory_order_relaxed)) {
                std::this_thread::yield();
            }
        }
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};
