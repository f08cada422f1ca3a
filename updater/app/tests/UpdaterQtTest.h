#pragma once
// Helpers of the updater's Qt tests: an event loop run until a condition holds, and the
// debug lines Qt's message handler sees.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <mutex>

// Runs the GUI thread's events until check holds; false after a minute (a hang, not a timing).
inline bool runEventsUntil(const std::function<bool()>& check) {
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > 60000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Catches Qt's messages for its lifetime.
class QtMessageCatcher {
public:
    QtMessageCatcher() {
        instance() = this;
        m_previous = qInstallMessageHandler(&QtMessageCatcher::handle);
    }
    ~QtMessageCatcher() {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }
    QStringList lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    QStringList linesWith(const QString& text) { return lines().filter(text); }

private:
    static QtMessageCatcher*& instance() {
        static QtMessageCatcher* catcher = nullptr;
        return catcher;
    }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) {
        if (QtMessageCatcher* catcher = instance()) {
            std::lock_guard<std::mutex> lock(catcher->m_mutex);
            catcher->m_lines.append(message);
        }
    }

    QtMessageHandler m_previous = nullptr;
    std::mutex m_mutex;
    QStringList m_lines;
};
