#pragma once
// The one timer and stopwatch of the program. It reads the platform clock (KxClock), so a test
// that runs the clock on virtual time fires what is due by advancing the clock and processing
// events. On real time it arms a Qt timer for the time left; on virtual time it looks at the
// clock on every pass of the event loop. A repeating timer keeps its deadlines on a fixed grid
// and fires once for every deadline that had passed when the pass began.

#include <QObject>
#include <QTimer>

#include <cstdint>

class ClockTimer : public QObject {
    Q_OBJECT

public:
    explicit ClockTimer(QObject* parent = nullptr);

    void setInterval(int milliseconds);
    int interval() const { return m_interval; }
    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    bool isActive() const { return m_active; }

    // Starts or restarts the timer (and the stopwatch) from now.
    void start();
    void start(int milliseconds);
    void stop();

    // Milliseconds since the last start, -1 before the first.
    qint64 elapsed() const;

Q_SIGNALS:
    void timeout();

private:
    void arm();
    void onQtTimeout();

    QTimer m_qtTimer;
    int m_interval = 0;
    bool m_singleShot = false;
    bool m_active = false;
    bool m_started = false;
    std::uint64_t m_startTime = 0;
    std::uint64_t m_deadline = 0;
};
