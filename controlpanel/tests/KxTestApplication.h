#pragma once
// The test program's one QApplication, for the tests that show dialogs through the Qt view; on
// the offscreen platform unless QT_QPA_PLATFORM names another.

#include <QtWidgets/QApplication>

inline QApplication& KxTestApplication() {
    static int argc = 1;
    static char name[] = "controlpanel_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
