#pragma once
// Files to open, from this instance's command line or forwarded by a second instance over a
// local socket: the paths in UTF-8, joined by "\n".

#include <QObject>
#include <QString>

#include <memory>

class FileOpenRequestWatcherPrivate;

class FileOpenRequestWatcher : public QObject {
    Q_OBJECT

public:
    static const char* const fileOpenServerName;

    // Listens at once; a failure to listen leaves a watcher that only reads the command line.
    explicit FileOpenRequestWatcher(QObject* parent = nullptr);
    ~FileOpenRequestWatcher() override;

    // One request per argument after the program name that names an existing file, in order.
    void processCommandLine();
    // Sends the file arguments to the running instance. True when there was nothing to send or
    // everything went out; false when the instance could not be reached or the write failed.
    static bool forwardFileArguments(int argc, char** argv);

    // Whether the path names something that exists and is not a folder.
    static bool isOpenableFile(const QString& path);

Q_SIGNALS:
    void openFileRequest(QString path);

private:
    std::shared_ptr<FileOpenRequestWatcherPrivate> d;
};
