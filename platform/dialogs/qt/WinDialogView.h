#pragma once
// A person's view of the dialog model: every dialog and message box of the window table shown
// as a Qt Widgets window of the same geometry, mirroring each change, and a person's clicks,
// selections, slider moves and keys turned into the model's user actions (WinCommCtrl.h). It
// runs in the modal loops' idle turns, on the dialogs' thread, which must be the Qt GUI thread.

#include "platform/win32/WinWindow.h"

#include <QtCore/QString>

class QWidget;

namespace WinDialogView {

struct Options {
    // Saved once the first dialog has been on screen for a moment; empty: none.
    QString screenshot;
    // Closes that dialog (as its close box would) once the screenshot is saved.
    bool closeAfterScreenshot = false;
};

// A QApplication must exist.
void install(const Options& options);
void uninstall();
// Brings every widget up to date with the model now.
void sync();
// The widget that shows a window (null when none).
QWidget* widgetOf(HWND window);
// The window's picture as shown; false when it has no widget or the file cannot be written.
bool save(HWND window, const QString& path);

} // namespace WinDialogView
