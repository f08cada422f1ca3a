/*
 * Waits for the main window to reach the state asked for, then writes one picture of it and
 * reports the result. A timer and the window's frame signal both lead to check(), which asks
 * ready() and goes on only once. fromEnvironment() builds the object with the root as its parent
 * and can tie the result to the program's exit code.
 */
#include "app/root/WindowScreenshot.h"

#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/OrvexControlLayer.h"
#include "app/root/Orvex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>
#include <QtDebug>

WindowScreenshot::WindowScreenshot(Orvex* root, const QString& path, bool connected, QObject* parent)
    : QObject(parent), m_root(root), m_path(path), m_connected(connected) {
    // Looked at again on every frame and now and then, as the scene may not change once ready.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, &WindowScreenshot::check);
    poll->start(50);
    // The root's window must exist by now: without it no frame is counted, and ready() stays
    // false.
    if (QQuickWindow* shown = window()) {
        // With the threaded render loop frameSwapped comes from the render thread. The direct slot
        // only sets the atomic flag there; the queued check() runs later in this object's thread
        // and finds it set.
        connect(
            shown, &QQuickWindow::frameSwapped, this, [this] { m_framesShown = true; }, Qt::DirectConnection);
        connect(shown, &QQuickWindow::frameSwapped, this, &WindowScreenshot::check, Qt::QueuedConnection);
    }
}

QQuickWindow* WindowScreenshot::window() const {
    const QList<QObject*> roots = m_root->engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
}

bool WindowScreenshot::ready() const {
    QQuickWindow* shown = window();
    if (shown == nullptr || !shown->isExposed() || !m_framesShown) {
        return false;
    }
    auto* overlay = shown->property("disableOverlay").value<QQuickItem*>();
    if (overlay == nullptr) {
        return false;
    }
    if (!m_connected) {
        // A visible layer may still be fading in, so its opacity must have reached shownOpacity.
        return overlay->isVisible() && overlay->opacity() >= overlay->property("shownOpacity").toReal();
    }
    auto* connectedProp = qobject_cast<TwoStateProperty*>(
        m_root->controlLayer()->getProperty(QStringLiteral("/Device/IsDeviceConnected")));
    auto* content = shown->property("contentOverlay").value<QQuickItem*>();
    return connectedProp != nullptr && connectedProp->state() && !overlay->isVisible() &&
           content != nullptr && !content->isVisible();
}

void WindowScreenshot::check() {
    if (m_saved || !ready()) {
        return;
    }
    // Set before the grab, so later ticks and frames return early. A failed write is not tried
    // again, and written() is emitted once.
    m_saved = true;
    // QImage::save() creates no folders.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QImage image = grab(window());
    const bool ok = !image.isNull() && image.save(m_path);
    qDebug().noquote() << QStringLiteral("WindowScreenshot::check() - ") +
                              (ok ? "wrote " : "could not write ") + m_path;
    Q_EMIT written(ok);
}

QImage WindowScreenshot::grab(QQuickWindow* window) {
    QImage image = window->grabWindow();
    // The software scene graph on the offscreen platform grabs nothing; its screen holds the
    // window's last frame.
    if (image.isNull() && window->screen() != nullptr) {
        image = window->screen()->grabWindow(window->winId()).toImage();
    }
    return image;
}

WindowScreenshot* WindowScreenshot::fromEnvironment(Orvex* root) {
    const QString path = qEnvironmentVariable("KX_SCREENSHOT");
    if (path.isEmpty()) {
        return nullptr;
    }
    auto* screenshot =
        new WindowScreenshot(root, path, qEnvironmentVariableIntValue("KX_SCREENSHOT_CONNECTED") == 1, root);
    if (qEnvironmentVariableIntValue("KX_SCREENSHOT_QUIT") == 1) {
        // Queued, so the exit runs from the event loop after check() has returned; a failed
        // picture gives exit code 1.
        connect(
            screenshot, &WindowScreenshot::written, QCoreApplication::instance(),
            [](bool ok) { QCoreApplication::exit(ok ? 0 : 1); }, Qt::QueuedConnection);
    }
    return screenshot;
}
