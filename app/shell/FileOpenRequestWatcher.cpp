#include "app/shell/FileOpenRequestWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStringList>

const char* const FileOpenRequestWatcher::fileOpenServerName = "3f0c6b5e-92d4-4a7e-b1c8-5e67d0a9f21b";

namespace {
// A request is a few paths; a peer sending more than this is cut off.
constexpr qint64 maximumMessageSize = 1 << 20;
constexpr int connectTimeoutMs = 1000;
} // namespace

class FileOpenRequestWatcherPrivate : public QObject {
    Q_OBJECT

public:
    FileOpenRequestWatcherPrivate() : m_server(new QLocalServer(this)) {
        // Only this user's processes may ask us to open files.
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this,
                &FileOpenRequestWatcherPrivate::onNewConnection);
        // The caller holds the single-instance guard, so a socket left by a killed holder is stale.
        QLocalServer::removeServer(QString::fromLatin1(FileOpenRequestWatcher::fileOpenServerName));
        m_server->listen(QString::fromLatin1(FileOpenRequestWatcher::fileOpenServerName));
    }

Q_SIGNALS:
    void openFileRequest(QString path);

public Q_SLOTS:
    void onNewConnection() {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, &FileOpenRequestWatcherPrivate::onReadyRead);
            connect(socket, &QLocalSocket::disconnected, this,
                    &FileOpenRequestWatcherPrivate::onDisconnected);
            // Bytes and the end may both have come before the connection was taken.
            if (socket->bytesAvailable() > 0) {
                readFrom(socket);
            }
            if (socket->state() != QLocalSocket::ConnectedState) {
                finish(socket);
            }
        }
    }

    void onReadyRead() {
        if (auto* socket = qobject_cast<QLocalSocket*>(sender())) {
            readFrom(socket);
        }
    }

    void onDisconnected() {
        if (auto* socket = qobject_cast<QLocalSocket*>(sender())) {
            finish(socket);
        }
    }

private:
    // Complete lines go out as they come; a path split between two reads is joined first.
    void readFrom(QLocalSocket* socket) {
        if (!socket->isOpen()) {
            return;
        }
        QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
        if (pending.size() > maximumMessageSize) {
            socket->setProperty("pending", QByteArray());
            socket->abort();
            return;
        }
        const int end = pending.lastIndexOf('\n');
        if (end >= 0) {
            emitPaths(pending.left(end));
            pending.remove(0, end + 1);
        }
        socket->setProperty("pending", pending);
    }

    void finish(QLocalSocket* socket) {
        if (socket->property("finished").toBool()) {
            return;
        }
        socket->setProperty("finished", true);
        readFrom(socket);
        emitPaths(socket->property("pending").toByteArray());
        socket->setProperty("pending", QByteArray());
        // Each second start leaves one connection behind; closed ones go.
        socket->deleteLater();
    }

    void emitPaths(const QByteArray& text) {
        const QStringList parts = QString::fromUtf8(text).split(QLatin1Char('\n'), Qt::KeepEmptyParts);
        for (const QString& part : parts) {
            if (FileOpenRequestWatcher::isOpenableFile(part)) {
                Q_EMIT openFileRequest(part);
            }
        }
    }

    QLocalServer* m_server;
};

FileOpenRequestWatcher::FileOpenRequestWatcher(QObject* parent)
    : QObject(parent), d(std::make_shared<FileOpenRequestWatcherPrivate>()) {
    connect(d.get(), &FileOpenRequestWatcherPrivate::openFileRequest, this,
            &FileOpenRequestWatcher::openFileRequest);
}

FileOpenRequestWatcher::~FileOpenRequestWatcher() = default;

bool FileOpenRequestWatcher::isOpenableFile(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

void FileOpenRequestWatcher::processCommandLine() {
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (isOpenableFile(arguments[i])) {
            Q_EMIT openFileRequest(arguments[i]);
        }
    }
}

bool FileOpenRequestWatcher::forwardFileArguments(int argc, char** argv) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromLatin1(fileOpenServerName), QIODevice::ReadWrite);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return false;
    }
    QStringList paths;
    for (int i = 1; i < argc; ++i) {
        const QString path = QString::fromUtf8(argv[i]);
        if (isOpenableFile(path)) {
            // The running instance has a working folder of its own.
            paths << QFileInfo(path).absoluteFilePath();
        }
    }
    if (paths.isEmpty()) {
        return true;
    }
    socket.write(paths.join(QLatin1Char('\n')).toUtf8());
    // No event loop runs in a second instance: write out here, before the socket closes.
    bool written = socket.flush();
    while (written && socket.bytesToWrite() > 0) {
        written = socket.waitForBytesWritten(connectTimeoutMs);
    }
    return written;
}

#include "FileOpenRequestWatcher.moc"
