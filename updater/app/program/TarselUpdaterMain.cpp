// The firmware updater's entry point.

#include "app/common/ShellSupport.h"
#include "app/common/SingleApplicationInstance.h"
#include "updater/app/UpdateUtility.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSettings>
#include <QtDebug>
#include <QtWebEngine/qtwebengineglobal.h>

int main(int argc, char** argv) {
    QCoreApplication::setOrganizationName("Tarsel");
    QCoreApplication::setApplicationName("Tarsel Updater");
    // Qt::AA_UseOpenGLES picks a Windows GL stack; Linux keeps its own.
    auto* guard = new SingleApplicationInstance("Global\\TarselUpdaterMutex");
    if (guard->isRunning()) {
        qDebug() << "Application is already running";
        delete guard;
        return 0;
    }
    // Only opened and logged: nothing writes the machine's settings.
    auto* settings = new QSettings(QSettings::IniFormat, QSettings::SystemScope, "Tarsel", "Tarsel Updater");
    qDebug().noquote() << settings->fileName();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    qInstallMessageHandler(debugOutputMessageHandler);
    // Qt 5.15 shares the web views' GL context only when set up before the application exists.
    QtWebEngine::initialize();
    auto* application = new QGuiApplication(argc, argv);
    auto* root = new UpdateUtility();
    const int result = application->exec();
    delete root;
    delete application;
    delete settings;
    delete guard;
    return result;
}
