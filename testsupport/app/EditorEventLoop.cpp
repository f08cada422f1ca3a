#include "testsupport/app/EditorEventLoop.h"

#include "platform/win32/KxClock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

constexpr std::uint64_t kNsPerMs = 1000000;
// The slice after which the loop looks at the condition and the clock again when no event came.
constexpr int kSliceMs = 1;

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
    while (!condition()) {
        if (KxClock::now() >= end) {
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
