#include "testsupport/app/EditorEventLoop.h"

#include "platform/win32/KxClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;
// The slice after which the loop looks at the condition and the clock again when no event came.
constexpr int kSliceMs = 1;
// The wall-clock part of a long bound: enough for a starved thread, short of the test's timeout.
constexpr std::uint64_t kLongestWallBoundMs = 120000;

void processSlice() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QEventLoop loop;
    QTimer::singleShot(kSliceMs, &loop, &QEventLoop::quit);
    loop.exec();
    // The slice's timer ends the loop after the dispatcher's last wait, before the thread could
    // join the clock again on the next awake: join it here, or the test would run on unseen.
    KxClock::attachThread();
}

} // namespace

bool processEventsUntil(const std::function<bool()>& condition, std::uint64_t boundMs) {
    const std::uint64_t end = KxClock::now() + boundMs * kNsPerMs;
    // The bound holds on the wall clock too: on a loaded machine this thread can be starved while
    // the machine's other threads move virtual time on by minutes.
    const auto wallEnd = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(std::min<std::uint64_t>(boundMs, kLongestWallBoundMs));
    while (!condition()) {
        if (KxClock::now() >= end && std::chrono::steady_clock::now() >= wallEnd) {
            return condition();
        }
        processSlice();
    }
    return true;
}

void processEventsFor(std::uint64_t ms) {
    const std::uint64_t end = KxClock::now() + ms * kNsPerMs;
    do {
        processSlice();
    } while (KxClock::now() < end);
}
