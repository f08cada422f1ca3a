#pragma once
// A picture of the editor's main window, taken once the window shows what it is waiting for:
// with `connected`, a unit connected and the disable layer gone; without, the layer faded in
// over a window with no unit. For the run script and the screenshot test.

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>

class Orvex;
class QQuickWindow;

class WindowScreenshot : public QObject {
    Q_OBJECT

public:
    WindowScreenshot(Orvex* root, const QString& path, bool connected, QObject* parent = nullptr);

    // The window is in the state asked for.
    bool ready() const;
    bool saved() const { return m_saved; }

    // From the environment: KX_SCREENSHOT the file, KX_SCREENSHOT_CONNECTED=1 to wait for a unit,
    // KX_SCREENSHOT_QUIT=1 to end the program once it is written. Null without KX_SCREENSHOT.
    static WindowScreenshot* fromEnvironment(Orvex* root);

    // What the window shows now; null when the platform can give no picture of it.
    static QImage grab(QQuickWindow* window);

Q_SIGNALS:
    void written(bool ok);

private:
    void check();
    QQuickWindow* window() const;

    Orvex* m_root;
    QString m_path;
    bool m_connected;
    bool m_saved = false;
    // The scene has been drawn once; before that there is nothing to grab.
    std::atomic<bool> m_framesShown{false};
};
