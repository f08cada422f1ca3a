// The real program, twice on one machine root: the second start ends at once; after the first is
// killed the next start is a first instance again.

#include "testsupport/KxTestFolder.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// The processes a test starts share one environment, built in SetUp, so they meet on the same
// machine root and compete for the same instance. A test that used a second folder for its second
// start would not exercise the check at all.
class ProgramInstances : public ::testing::Test {
protected:
    void SetUp() override {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KX_MACHINE_ROOT", QString::fromStdString(m_folder.host("machine")));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString(m_folder.host("config")));
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_QUICK_BACKEND", "software");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus");
        // The program's log lines are what the test reads.
        environment.remove("KX_LOG");
        m_environment = environment;
    }

    std::unique_ptr<QProcess> start() {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setProcessChannelMode(QProcess::SeparateChannels);
        // waitForReadyRead watches the current read channel, so without this line output on
        // standard error would not end the wait in errorOutputUntil.
        process->setReadChannel(QProcess::StandardError);
        process->start(KX_UPDATER_PROGRAM, QStringList());
        EXPECT_TRUE(process->waitForStarted(60000));
        return process;
    }
    // The standard error until the line appears or the program ends.
    static QByteArray errorOutputUntil(QProcess& process, const QByteArray& line, QByteArray& seen) {
        // The bytes are collected in the caller's buffer, so a line split over two reads is still
        // found. The loop also ends on a timeout or when the program exits, therefore callers
        // check the buffer again afterwards.
        while (!seen.contains(line)) {
            if (!process.waitForReadyRead(60000)) {
                break;
            }
            seen += process.readAllStandardError();
        }
        return seen;
    }
    static void kill(QProcess& process) {
        // On Linux this is SIGKILL, so the program gets no chance to clean up after itself. The
        // wait makes sure the process is gone before the next start.
        process.kill();
        process.waitForFinished(60000);
    }

    KxTestFolder m_folder;
    QProcessEnvironment m_environment;
};

TEST_F(ProgramInstances, ASecondStartEndsAtOnceAndAKilledFirstLeavesNoTrace) {
    const QByteArray running = "Using qrc:/qml/main.qml as root qml source";
    auto first = start();
    QByteArray firstOutput;
    errorOutputUntil(*first, running, firstOutput);
    // The second start is only meaningful once the first program has come as far as loading its
    // QML, so the test stops here if it has not.
    ASSERT_TRUE(firstOutput.contains(running)) << firstOutput.toStdString();
    // The machine's settings file is only named.
    EXPECT_TRUE(firstOutput.contains("Tarsel/Tarsel Updater.ini")) << firstOutput.toStdString();
    EXPECT_FALSE(firstOutput.contains("Can't install font")) << firstOutput.toStdString();

    auto second = start();
    ASSERT_TRUE(second->waitForFinished(60000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    const QByteArray secondOutput = second->readAllStandardError();
    EXPECT_TRUE(secondOutput.contains("Application is already running")) << secondOutput.toStdString();
    EXPECT_FALSE(secondOutput.contains(running)) << secondOutput.toStdString();
    // The second start must leave the first program running.
    EXPECT_EQ(first->state(), QProcess::Running);

    kill(*first);
    auto third = start();
    QByteArray thirdOutput;
    errorOutputUntil(*third, running, thirdOutput);
    EXPECT_TRUE(thirdOutput.contains(running)) << thirdOutput.toStdString();
    EXPECT_FALSE(thirdOutput.contains("Application is already running"));
    kill(*third);
}

} // namespace
