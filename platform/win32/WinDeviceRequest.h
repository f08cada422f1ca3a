#pragma once
// One buffered device-control request on its way through the I/O manager. The provider reads the
// input, writes the output and completes the request, at once or later from any thread; the
// caller of DeviceIoControl waits for that through the platform clock, so a thread blocked in a
// pended request counts as waiting. Closing the handle cancels what is still pending.

#include "platform/win32/KxWaitList.h"
#include "platform/win32/WinTypes.h"

#include <atomic>
#include <functional>
#include <vector>

class WinDeviceRequest {
public:
    WinDeviceRequest(DWORD controlCode, const void* input, DWORD inputSize, DWORD outputSize);
    WinDeviceRequest(const WinDeviceRequest&) = delete;
    WinDeviceRequest& operator=(const WinDeviceRequest&) = delete;

    DWORD controlCode() const { return m_controlCode; }
    const std::vector<BYTE>& input() const { return m_input; }
    DWORD outputSize() const { return m_outputSize; }

    // Completes with `bytes` bytes of output (cut to the output size) and a Windows error number
    // (ERROR_SUCCESS for success). False when the request is already completed or cancelled, so a
    // provider that loses the race to a cancel can keep its data for the next request.
    bool complete(DWORD error, const void* output = nullptr, DWORD bytes = 0);

    // Called once, with no lock of the request held, when the request is cancelled while
    // pending; the provider unlinks it from its queues there. Set it at most once, before queueing
    // the request. False when the request is no longer pending: the routine is dropped and never
    // runs.
    bool setCancelRoutine(std::function<void()> routine);
    // The same for a plain routine and its context, which costs no function object.
    bool setCancelRoutine(void (*routine)(void* context), void* context);

    // An event set when the request completes or is cancelled (overlapped I/O); set it before the
    // request is queued.
    void setCompletionEvent(HANDLE event) { m_event = event; }

    // Completes a pending request with ERROR_OPERATION_ABORTED, then runs its cancel routine.
    void cancel();

    bool isPending() const;

    // Blocks until the request is completed or cancelled and answers its error; the error and
    // output stay readable. A completion that comes within microseconds is caught by a short spin.
    DWORD wait();
    DWORD error() const;
    const std::vector<BYTE>& output() const { return m_output; }

private:
    const DWORD m_controlCode;
    const std::vector<BYTE> m_input;
    const DWORD m_outputSize;
    // The request's state (kRoutine, kClaimed, kDone, kWaiting bits). Whoever claims it (a
    // completion or a cancel) alone writes the error and output and owns the routine; kDone
    // publishes them. kWaiting, set under the wait lock by a thread about to sleep, tells the
    // claimer to wake the waiters, so a request nobody sleeps on is finished without the lock.
    static constexpr unsigned kRoutine = 1;
    static constexpr unsigned kClaimed = 2;
    static constexpr unsigned kDone = 4;
    static constexpr unsigned kWaiting = 8;
    bool claim(bool& hadRoutine);
    void finish();
    std::atomic<unsigned> m_state{0};
    DWORD m_error = 0;
    std::vector<BYTE> m_output;
    bool publishRoutine();
    std::function<void()> m_cancelRoutine;
    void (*m_cancelPlain)(void*) = nullptr;
    void* m_cancelContext = nullptr;
    HANDLE m_event = nullptr;
    // Guarded by the wait lock.
    KxWaitList m_waiters;
};
