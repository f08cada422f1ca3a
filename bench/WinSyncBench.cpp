// An event ping-pong between two threads through SetEvent and WaitForSingleObject, alone and with
// idle threads waiting on other events, against the same ping-pong on std::mutex and
// std::condition_variable.
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Shared by the benchmark thread and the answering thread. It lives on the benchmark's stack, so
// the thread must have ended before the function returns.
struct Partner {
    HANDLE ping;
    HANDLE pong;
    std::atomic<bool> stop{false};
};

// Looks at stop only after a ping has arrived. Stopping therefore takes both steps in order, stop
// set to true and then one more ping, and that last ping gets no pong.
DWORD answer(LPVOID parameter) {
    auto* partner = static_cast<Partner*>(parameter);
    for (;;) {
        WaitForSingleObject(partner->ping, INFINITE);
        if (partner->stop.load()) {
            return 0;
        }
        SetEvent(partner->pong);
    }
}

DWORD idle(LPVOID parameter) {
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 0;
}

void BM_EventPingPong(benchmark::State& state) {
    const int idleWaiters = static_cast<int>(state.range(0));
    std::vector<HANDLE> idleEvents;
    std::vector<HANDLE> idleThreads;
    for (int i = 0; i < idleWaiters; ++i) {
        // Each idle thread has an event of its own that stays unset during the timing, so these
        // threads add waiters without ever taking part in the exchange.
        idleEvents.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        idleThreads.push_back(CreateThread(nullptr, 0, idle, idleEvents.back(), 0, nullptr));
    }
    // Both events are auto-reset, so each wait uses up one signal. With manual-reset events the
    // second round would pass straight through on the old signal.
    Partner partner{CreateEventW(nullptr, FALSE, FALSE, nullptr),
                    CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE thread = CreateThread(nullptr, 0, answer, &partner, 0, nullptr);
    // One iteration is a full round trip, with two signals and two waits.
    for (auto _ : state) {
        SetEvent(partner.ping);
        WaitForSingleObject(partner.pong, INFINITE);
    }
    partner.stop = true;
    SetEvent(partner.ping);
    WaitForSingleObject(thread, INFINITE);
    // Each thread is woken and waited for before its handles are closed, so no event is closed
    // while a thread still waits on it.
    for (std::size_t i = 0; i < idleThreads.size(); ++i) {
        SetEvent(idleEvents[i]);
        WaitForSingleObject(idleThreads[i], INFINITE);
        CloseHandle(idleThreads[i]);
        CloseHandle(idleEvents[i]);
    }
    CloseHandle(thread);
    CloseHandle(partner.ping);
    CloseHandle(partner.pong);
}
BENCHMARK(BM_EventPingPong)->Arg(0)->Arg(32)->UseRealTime();

void BM_StdPingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable pinged;
    std::condition_variable ponged;
    bool ping = false;
    bool pong = false;
    bool stop = false;
    std::thread partner([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The predicate handles spurious wakeups, and also a ping set before this thread began
            // to wait.
            pinged.wait(lock, [&] { return ping || stop; });
            if (stop) {
                return;
            }
            ping = false;
            pong = true;
            // Unlocked before notifying, so that the woken thread does not at once block on a
            // mutex still held here.
            lock.unlock();
            ponged.notify_one();
            lock.lock();
        }
    });
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ping = true;
        }
        pinged.notify_one();
        // The partner may have answered before this lock is taken. pong is then already true and
        // wait returns without sleeping.
        std::unique_lock<std::mutex> lock(mutex);
        ponged.wait(lock, [&] { return pong; });
        pong = false;
    }
    {
        // stop changes under the mutex. Otherwise the change and its notification could fall
        // between the partner's check of the predicate and its sleep, and join would hang.
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    pinged.notify_one();
    partner.join();
}
BENCHMARK(BM_StdPingPong)->UseRealTime();

} // namespace
