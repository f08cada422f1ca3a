// The editor's shell around a root object that only reports: "ready" once this instance
// listens and read its own command line, then "open <path>" for every file it is asked to open.

#include "app/shell/ApplicationShell.h"
#include "app/shell/FileOpenRequestWatcher.h"

#include <cstdio>

namespace {

class ReportingRoot : public QObject {
public:
    explicit ReportingRoot(FileOpenRequestWatcher* watcher) {
        connect(watcher, &FileOpenRequestWatcher::openFileRequest, this, [](const QString& path) {
            std::printf("open %s\n", path.toUtf8().constData());
            std::fflush(stdout);
        });
        QMetaObject::invokeMethod(
            this,
            [] {
                std::printf("ready\n");
                std::fflush(stdout);
            },
            Qt::QueuedConnection);
    }
};

} // namespace

int main(int argc, char** argv) {
    return runApplicationShell(argc, argv,
                               [](FileOpenRequestWatcher* watcher) { return new ReportingRoot(watcher); });
}
