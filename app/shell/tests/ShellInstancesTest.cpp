// The editor's shell, twice on one machine root: a second start hands its files to the first and
// ends with 0; a killed first leaves nothing that stops the next start from being first.

#include "testsupport/KxTestFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace {

class ShellInstances : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = QString::fromStdString(m_folder.host());
        for (const char* folder : {"machine", "tmp", "config", "folder"}) {
            QDir().mkpath(m_root + "/" + folder);
        }
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("KX_MACHINE_ROOT", m_root + "/machine");
        m_environment.insert("TMPDIR", m_root + "/tmp");
        m_environment.insert("XDG_CONFIG_HOME", m_root + "/config");
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.remove("KX_LOG");
        m_song = makeFile("song one.txt");
        m_other = makeFile("other.txt");
    }
    void TearDown() override {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(60000);
        }
    }

    QString makeFile(const QString& name) {
        const QString path = m_root + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return path;
    }

    QProcess* start(const QStringList& arguments = {}, const QString& workingFolder = QString()) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_environment);
        process->setWorkingDirectory(workingFolder.isEmpty() ? m_root : workingFolder);
        process->start(KX_SHELL_TEST_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted(60000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // The next line of the program's standard output; empty when it ended first.
    static QByteArray nextLine(QProcess& process) {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(60000)) {
                return QByteArray();
            }
        }
        return process.readLine().trimmed();
    }

    // In a working folder of its own, where relative names of a second start mean nothing.
    QProcess* startFirst() {
        QProcess* first = start({}, m_root + "/folder");
        EXPECT_EQ(nextLine(*first), "ready");
        return first;
    }

    // A second start with the arguments: it must end at once with 0 and say why.
    void runSecond(const QStringList& arguments) {
        QProcess* second = start(arguments);
        ASSERT_TRUE(second->waitForFinished(60000));
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        const QByteArray errors = second->readAllStandardError();
        EXPECT_TRUE(errors.contains("Application is already running")) << errors.toStdString();
        EXPECT_FALSE(errors.contains("Settings fileName")) << errors.toStdString();
        EXPECT_TRUE(second->readAllStandardOutput().isEmpty());
    }

    KxTestFolder m_folder;
    QString m_root;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_song;
    QString m_other;
};

TEST_F(ShellInstances, ASecondStartForwardsOnlyItsFiles) {
    QProcess* first = startFirst();
    // Nothing, a folder, then a relative name, a missing path and a file: only the files arrive,
    // as absolute paths, in order.
    runSecond({});
    runSecond({m_root + "/folder"});
    runSecond({"song one.txt", m_root + "/missing.txt", m_other});
    EXPECT_EQ(nextLine(*first), "open " + m_song.toUtf8());
    EXPECT_EQ(nextLine(*first), "open " + m_other.toUtf8());
    EXPECT_EQ(first->state(), QProcess::Running);
    const QByteArray errors = first->readAllStandardError();
    EXPECT_TRUE(errors.contains("Settings fileName - " + m_root.toUtf8() + "/config/Tarsel/Orvex.ini"))
        << errors.toStdString();
}

TEST_F(ShellInstances, AFirstInstanceOpensItsOwnFiles) {
    QProcess* first = start({m_song, m_root + "/folder", m_root + "/missing.txt", m_other});
    EXPECT_EQ(nextLine(*first), "open " + m_song.toUtf8());
    EXPECT_EQ(nextLine(*first), "open " + m_other.toUtf8());
    EXPECT_EQ(nextLine(*first), "ready");
}

TEST_F(ShellInstances, AfterTheFirstIsKilledTheNextStartIsFirst) {
    QProcess* first = startFirst();
    first->kill();
    ASSERT_TRUE(first->waitForFinished(60000));
    // Its socket file stays behind; the new first instance replaces it.
    QProcess* next = start({m_other});
    EXPECT_EQ(nextLine(*next), "open " + m_other.toUtf8());
    EXPECT_EQ(nextLine(*next), "ready");
    runSecond({m_song});
    EXPECT_EQ(nextLine(*next), "open " + m_song.toUtf8());
}

} // namespace
