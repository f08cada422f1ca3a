#pragma once
// The shell's helpers: Qt's messages to the debugger output, and the screen's DPI factor.

#include <QString>
#include <QtGlobal>

// Each message and a line feed.
void debugOutputMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

// 96 over the dpi, a dpi below 1 taken as 1.
double dpiScaleFactorForDpi(double dpi);
// The first screen's factor by its logical horizontal DPI; 1.0 without a screen.
double dpiScaleFactor();
