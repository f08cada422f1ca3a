#include "app/common/ShellSupport.h"

#include "platform/win32/WinDebug.h"

#include <QGuiApplication>
#include <QScreen>

void debugOutputMessageHandler(QtMsgType, const QMessageLogContext&, const QString& message) {
    // Text and line feed in one call, so that lines logged on two threads never mix.
    const QString line = message + QLatin1Char('\n');
    OutputDebugStringW(reinterpret_cast<LPCWSTR>(line.utf16()));
}

double dpiScaleFactorForDpi(double dpi) {
    return 96.0 / (dpi < 1.0 ? 1.0 : dpi);
}

double dpiScaleFactor() {
    if (QGuiApplication::instance() == nullptr) {
        return 1.0;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return 1.0;
    }
    return dpiScaleFactorForDpi(screens.first()->logicalDotsPerInchX());
}
