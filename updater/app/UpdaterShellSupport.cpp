/*
 * Passes Qt's messages to the debugger and turns a screen's DPI into a factor that shrinks as the
 * DPI grows: 192 dpi gives 96 / 192 = 0.5.
 */
#include "updater/app/UpdaterShellSupport.h"

#include "platform/win32/WinDebug.h"

#include <QGuiApplication>
#include <QScreen>

void debugOutputMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    OutputDebugStringA((message + "\n").toUtf8().constData());
}

double dpiScaleFactorForDpi(double dpi) {
    return 96.0 / (dpi < 1.0 ? 1.0 : dpi);
}

double dpiScaleFactor() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return 1.0;
    }
    return dpiScaleFactorForDpi(screens.first()->logicalDotsPerInchX());
}
