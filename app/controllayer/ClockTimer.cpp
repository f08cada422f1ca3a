#include "app/controllayer/ClockTimer.h"

#include "platform/win32/KxClock.h"

#include <QPointer>

#include <algorithm>

namespace {
constexpr std::uint64_t kNsPerMs = 1000000;
}

ClockTimer::ClockTimer(QObject* parent) : QObject(parent), m_qtTimer(this) {
    m_qtTimer.setSingleShot(true);
    // A coarse timer may fire early; the precise one keeps real-time wake-ups to one per deadline.
    m_qtTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_qtTimer, &QTimer::timeout, this, &ClockTimer::onQtTimeout);
}

void ClockTimer::setInterval(int milliseconds) {
    m_interval = std::max(milliseconds, 0);
    if (m_active) {
        start();
    }
}

void ClockTimer::start() {
    m_startTime = KxClock::now();
    m_started = true;
    m_deadline = m_startTime + std::uint64_t(m_interval) * kNsPerMs;
    m_active = true;
    arm();
}

void ClockTimer::start(int milliseconds) {
    m_interval = std::max(milliseconds, 0);
    start();
}

void ClockTimer::stop() {
    m_active = false;
    m_qtTimer.stop();
}

qint64 ClockTimer::elapsed() const {
    if (!m_started) {
        return -1;
    }
    return qint64((KxClock::now() - m_startTime) / kNsPerMs);
}

void ClockTimer::arm() {
    if (!m_active) {
        return;
    }
    const std::uint64_t now = KxClock::now();
    if (KxClock::isVirtual() || m_deadline <= now) {
        m_qtTimer.start(0);
        return;
    }
    const std::uint64_t left = (m_deadline - now + kNsPerMs - 1) / kNsPerMs;
    m_qtTimer.start(int(std::min<std::uint64_t>(left, INT32_MAX)));
}

void ClockTimer::onQtTimeout() {
    // The deadlines due when the pass began: the clock may move on while the slots run, and a pass
    // that chased it would never return to the event loop when a slot takes longer than the interval.
    const std::uint64_t now = KxClock::now();
    while (m_active && m_deadline <= now) {
        if (m_singleShot) {
            m_active = false;
        } else {
            m_deadline += std::uint64_t(m_interval) * kNsPerMs;
        }
        const QPointer<ClockTimer> alive(this);
        emit timeout();
        if (!alive) {
            return;
        }
        // A zero interval would be due again at once: it fires once per pass, as Qt's does.
        if (m_interval == 0) {
            break;
        }
    }
    arm();
}
