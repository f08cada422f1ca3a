/*
 * Sets up the process in a fixed order, runs the event loop and takes everything down again. The
 * watcher is made before the root object because the factory receives it. Teardown deletes the
 * root first, then the watcher and the application.
 */
#include "app/shell/ApplicationShell.h"

#include "app/common/ShellSupport.h"
#include "app/common/SingleApplicationInstance.h"
#include "app/shell/FileOpenRequestWatcher.h"
#include "app/shell/OrvexApplication.h"
#include "foundation/KxThreadPool.h"

#include <QSettings>
#include <QtDebug>

int runApplicationShell(int argc, char** argv, const RootObjectFactory& makeRoot) {
    KxSetMainThread();
    // The quote characters belong to these names; the settings file takes plain ones.
    QCoreApplication::setOrganizationName(QStringLiteral("\"Tarsel\""));
    QCoreApplication::setApplicationName(QStringLiteral("\"Orvex\""));

    auto* guard = new SingleApplicationInstance("Global\\ORVEXEditMutex");
    if (guard->isRunning()) {
        qDebug() << "Application is already running";
        FileOpenRequestWatcher::forwardFileArguments(argc, argv);
        delete guard;
        return 0;
    }

    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("Tarsel"), QStringLiteral("Orvex"));
    // QSettings objects made later without an explicit format use INI files too.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    qDebug().noquote() << "Settings fileName - " + settings->fileName();
    qInstallMessageHandler(debugOutputMessageHandler);

    auto* application = new OrvexApplication(argc, argv);
    auto* watcher = new FileOpenRequestWatcher();
    QObject* root = makeRoot(watcher);
    // Files named on the command line are handled only now, when the root object made with this
    // watcher already exists.
    watcher->processCommandLine();
    const int result = application->exec();

    delete root;
    delete watcher;
    delete application;
    // The guard outlives the application object.
    delete guard;
    KxThreadPool::destroyInstance();
    return result;
}
