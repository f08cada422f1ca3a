// The file-open watcher and its sender in one process, each test with a socket folder of its own.

#include "app/shell/FileOpenRequestWatcher.h"
#include "testsupport/KxTestFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets its own TMPDIR. Qt places a local socket with a plain name in the temporary
// folder, so the watcher and the sender meet inside the test's folder and never touch an editor
// that is running on the same machine.
class FileOpenRequestWatcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An unset variable comes back as a null array and an empty one as a non-null array;
        // TearDown() relies on that difference to restore the exact state.
        m_previousTmp = qgetenv("TMPDIR");
        m_root = QString::fromStdString(m_folder.host());
        QDir().mkpath(m_root + "/tmp");
        QDir().mkpath(m_root + "/folder");
        qputenv("TMPDIR", (m_root + "/tmp").toUtf8());
        m_fileA = makeFile("a.txt");
        // The name holds a space and a two-byte UTF-8 letter, so tests that use it also cover
        // quoting and encoding.
        m_fileB = makeFile("b \xc3\xa9.txt");
    }
    void TearDown() override {
        if (m_previousTmp.isNull()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_previousTmp);
        }
    }

    QString makeFile(const char* name) {
        const QString path = m_root + "/" + QString::fromUtf8(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    // Runs the event loop until `count` requests came in or a bounded number of passes went by.
    static QStringList requests(QSignalSpy& spy, int count) {
        // wait() returns as soon as a signal arrives and otherwise after 50 ms, so with no signals
        // at all the loop gives up after about 100 seconds. The spy is not cleared: the result
        // holds each request since its creation and can be longer than `count`, which lets the
        // equality checks catch surplus requests.
        for (int pass = 0; pass < 2000 && spy.count() < count; ++pass) {
            spy.wait(50);
        }
        QStringList paths;
        for (const QList<QVariant>& arguments : spy) {
            paths << arguments.at(0).toString();
        }
        return paths;
    }

    // Sends raw bytes as a peer would, in pieces of the given sizes (the rest in one).
    void sendRaw(const QByteArray& message, std::vector<int> pieces = {}) {
        // A failed ASSERT in here leaves only this helper; the calling test goes on and then fails
        // on its missing requests.
        QLocalSocket socket;
        socket.connectToServer(QString::fromLatin1(FileOpenRequestWatcher::fileOpenServerName));
        ASSERT_TRUE(socket.waitForConnected(10000));
        int at = 0;
        for (int size : pieces) {
            socket.write(message.mid(at, size));
            ASSERT_TRUE(socket.waitForBytesWritten(10000));
            // The watcher lives in this same thread and can accept and read only while events are
            // processed. Without this call the pieces could pile up and be read as one.
            QCoreApplication::processEvents();
            at += size;
        }
        if (at < message.size()) {
            socket.write(message.mid(at));
            ASSERT_TRUE(socket.waitForBytesWritten(10000));
        }
        // Closing the connection also ends the last line: several tests send a path with no
        // newline after it and still expect the request.
        socket.disconnectFromServer();
    }

    KxTestFolder m_folder;
    QByteArray m_previousTmp;
    QString m_root;
    QString m_fileA;
    QString m_fileB;
};

TEST_F(FileOpenRequestWatcherTest, ForwardsExistingFilesAsAbsolutePathsInOrder) {
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    // A relative name is resolved here: the receiving instance has a working folder of its own.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(m_root);
    std::vector<std::string> arguments = {"Orvex", "b \xc3\xa9.txt", (m_root + "/missing.txt").toStdString(),
                                          (m_root + "/folder").toStdString(), m_fileA.toStdString()};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        // The pointers lead into the strings of `arguments`, so that vector must not change until
        // the forward has returned.
        argv.push_back(argument.data());
    }
    const bool forwarded = FileOpenRequestWatcher::forwardFileArguments(int(argv.size()), argv.data());
    // The working folder belongs to the whole process, so it is put back before the checks and
    // does not leak into later tests.
    QDir::setCurrent(previous);
    EXPECT_TRUE(forwarded);
    // The missing path and the folder stood between the two files and leave no gap or empty
    // request.
    EXPECT_EQ(requests(spy, 2), (QStringList{m_fileB, m_fileA}));
}

TEST_F(FileOpenRequestWatcherTest, NothingToForwardIsSuccessAndNoRequest) {
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    std::string name = "Orvex";
    std::string folder = (m_root + "/folder").toStdString();
    char* argv[] = {name.data(), folder.data()};
    // A count of 1 leaves just the program name; a count of 2 adds a folder, which is not a file
    // to open.
    EXPECT_TRUE(FileOpenRequestWatcher::forwardFileArguments(1, argv));
    EXPECT_TRUE(FileOpenRequestWatcher::forwardFileArguments(2, argv));
    // A later request arrives alone.
    sendRaw(m_fileA.toUtf8());
    // A stray request from either forward would stand in front of m_fileA and break the equality.
    EXPECT_EQ(requests(spy, 1), QStringList{m_fileA});
}

// No watcher is created here, so nothing listens under the name in this test's folder, and the
// caller must learn that the file was not delivered.
TEST_F(FileOpenRequestWatcherTest, NoRunningInstanceIsAFailedForward) {
    std::string name = "Orvex";
    std::string file = m_fileA.toStdString();
    char* argv[] = {name.data(), file.data()};
    EXPECT_FALSE(FileOpenRequestWatcher::forwardFileArguments(2, argv));
}

TEST_F(FileOpenRequestWatcherTest, ReceiverKeepsOnlyExistingFiles) {
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    // Empty lines at the start and in the middle, a missing path and a folder are all skipped
    // without ending the message, as m_fileB after them still arrives.
    const QByteArray message = "\n" + m_fileA.toUtf8() + "\n\n" + (m_root + "/missing").toUtf8() + "\n" +
                               (m_root + "/folder").toUtf8() + "\n" + m_fileB.toUtf8() + "\n";
    sendRaw(message);
    // The same file over a second connection counts as a new request; repeats are not merged.
    sendRaw(m_fileA.toUtf8());
    EXPECT_EQ(requests(spy, 3), (QStringList{m_fileA, m_fileB, m_fileA}));
}

TEST_F(FileOpenRequestWatcherTest, APathSplitBetweenReadsArrivesWhole) {
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    // The first piece of five bytes is shorter than "/a.txt" alone, so it cuts the first path and
    // the watcher has to join reads before it looks for a line end.
    const QByteArray message = m_fileA.toUtf8() + "\n" + m_fileB.toUtf8();
    // The second piece ends inside the two bytes of the accented letter.
    sendRaw(message, {5, int(m_fileA.toUtf8().size()) + 1 + int(m_root.toUtf8().size()) + 4});
    EXPECT_EQ(requests(spy, 2), (QStringList{m_fileA, m_fileB}));
}

TEST_F(FileOpenRequestWatcherTest, AStaleSocketOfAKilledInstanceIsReplaced) {
    const QString socketPath =
        m_root + "/tmp/" + QString::fromLatin1(FileOpenRequestWatcher::fileOpenServerName);
    {
        // A plain file takes the place where the socket will be created. Binding to an existing
        // path fails on Unix, so the watcher can listen only if it clears the leftover first.
        QFile stale(socketPath);
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    sendRaw(m_fileA.toUtf8());
    EXPECT_EQ(requests(spy, 1), QStringList{m_fileA});
}

TEST_F(FileOpenRequestWatcherTest, AnOversizedMessageIsDropped) {
    FileOpenRequestWatcher watcher;
    QSignalSpy spy(&watcher, &FileOpenRequestWatcher::openFileRequest);
    // One complete line is followed by 2,097,152 bytes without a newline, a line that would
    // otherwise grow in the receiver's buffer.
    QByteArray message = m_fileA.toUtf8() + "\n" + QByteArray(2 << 20, 'x');
    QLocalSocket socket;
    socket.connectToServer(QString::fromLatin1(FileOpenRequestWatcher::fileOpenServerName));
    ASSERT_TRUE(socket.waitForConnected(10000));
    socket.write(message);
    // Writing and reading share one thread, so the loop alternates between pushing bytes out and
    // letting the watcher read. The test never disconnects by itself; leaving ConnectedState
    // therefore shows that the watcher cut the connection.
    for (int pass = 0; pass < 2000 && socket.state() == QLocalSocket::ConnectedState; ++pass) {
        socket.waitForBytesWritten(10);
        QCoreApplication::processEvents();
    }
    EXPECT_NE(socket.state(), QLocalSocket::ConnectedState);
    sendRaw(m_fileB.toUtf8());
    // Lines completed before the cut may have gone out; nothing after it does.
    QStringList paths;
    for (int pass = 0; pass < 2000 && !paths.contains(m_fileB); ++pass) {
        // Asking for one more than already seen makes each pass wait for something new instead of
        // returning the same list.
        paths = requests(spy, paths.size() + 1);
    }
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.last(), m_fileB);
    EXPECT_LE(paths.size(), 2);
}

} // namespace
