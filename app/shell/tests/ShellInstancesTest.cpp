// The editor's shell, twice on one machine root: a second start hands its files to the first and
// ends with 0; a killed first leaves nothing that stops the next start from being first. Each case
// runs on the shell around a reporting root and on the editor program itself.

#include "testsupport/KxTestFolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A program under test: where it is, the line it writes once it listens, and the start of the
// line it writes for each file it opens.
struct ShellProgram {
    const char* name;
    const char* path;
    const char* readyLine;
    const char* openPrefix;
};

void PrintTo(const ShellProgram& program, std::ostream* out) {
    *out << program.name;
}

const ShellProgram kPrograms[] = {
    {"ReportingRoot", KX_SHELL_TEST_PROGRAM, "ready", "open "},
    {"Editor", KX_EDITOR_PROGRAM, "Using qrc:/qml/main.qml as root qml source",
     "Orvex::onOpenFileRequest() - "},
};

class ShellInstances : public ::testing::TestWithParam<ShellProgram> {
protected:
    void SetUp() override {
        m_seen.clear();
        m_root = QString::fromStdString(m_folder.host());
        for (const char* folder : {"machine", "tmp", "config", "folder", "home", "data", "cache"}) {
            QDir().mkpath(m_root + "/" + folder);
        }
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("KX_MACHINE_ROOT", m_root + "/machine");
        m_environment.insert("TMPDIR", m_root + "/tmp");
        m_environment.insert("XDG_CONFIG_HOME", m_root + "/config");
        // The editor makes its document folders and caches; all of them inside the test's folder.
        m_environment.insert("HOME", m_root + "/home");
        m_environment.insert("XDG_DATA_HOME", m_root + "/data");
        m_environment.insert("XDG_CACHE_HOME", m_root + "/cache");
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("QT_QUICK_BACKEND", "software");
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
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(GetParam().path, arguments);
        EXPECT_TRUE(process->waitForStarted(60000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }

    // The next line the program writes that says it is ready or opens a file: "ready" or
    // "open <path>"; empty when it ended first.
    static QByteArray nextLine(QProcess& process) {
        const ShellProgram& program = GetParam();
        for (;;) {
            while (!process.canReadLine()) {
                if (!process.waitForReadyRead(60000)) {
                    return QByteArray();
                }
            }
            const QByteArray line = process.readLine().trimmed();
            if (line == program.readyLine) {
                return "ready";
            }
            if (line.startsWith(program.openPrefix)) {
                return "open " + line.mid(int(qstrlen(program.openPrefix)));
            }
            m_seen.append(line);
        }
    }

    // The files opened from the program's own command line, wherever its ready line falls among
    // them (the editor is ready to receive before it reads its command line).
    static QList<QByteArray> linesUntilReady(QProcess& process, int opens) {
        QList<QByteArray> lines;
        bool ready = false;
        while (!ready || lines.size() < opens) {
            const QByteArray line = nextLine(process);
            if (line.isEmpty()) {
                break;
            }
            if (line == "ready") {
                ready = true;
            } else {
                lines.append(line);
            }
        }
        return lines;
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
        const QByteArray output = second->readAll();
        EXPECT_TRUE(output.contains("Application is already running")) << output.toStdString();
        EXPECT_FALSE(output.contains("Settings fileName")) << output.toStdString();
        EXPECT_FALSE(output.contains(GetParam().openPrefix)) << output.toStdString();
    }

    KxTestFolder m_folder;
    QString m_root;
    QProcessEnvironment m_environment;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_song;
    QString m_other;
    // The other lines the programs wrote.
    static QList<QByteArray> m_seen;
};

QList<QByteArray> ShellInstances::m_seen;

TEST_P(ShellInstances, ASecondStartForwardsOnlyItsFiles) {
    QProcess* first = startFirst();
    // Nothing, a folder, then a relative name, a missing path and a file: only the files arrive,
    // as absolute paths, in order.
    runSecond({});
    runSecond({m_root + "/folder"});
    runSecond({"song one.txt", m_root + "/missing.txt", m_other});
    EXPECT_EQ(nextLine(*first), "open " + m_song.toUtf8());
    EXPECT_EQ(nextLine(*first), "open " + m_other.toUtf8());
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(m_seen.contains("Settings fileName - " + m_root.toUtf8() + "/config/Tarsel/Orvex.ini"));
}

TEST_P(ShellInstances, AFirstInstanceOpensItsOwnFiles) {
    QProcess* first = start({m_song, m_root + "/folder", m_root + "/missing.txt", m_other});
    EXPECT_EQ(linesUntilReady(*first, 2),
              QList<QByteArray>({"open " + m_song.toUtf8(), "open " + m_other.toUtf8()}));
}

TEST_P(ShellInstances, AfterTheFirstIsKilledTheNextStartIsFirst) {
    QProcess* first = startFirst();
    first->kill();
    ASSERT_TRUE(first->waitForFinished(60000));
    // Its socket file stays behind; the new first instance replaces it.
    QProcess* next = start({m_other});
    EXPECT_EQ(linesUntilReady(*next, 1), QList<QByteArray>({"open " + m_other.toUtf8()}));
    runSecond({m_song});
    EXPECT_EQ(nextLine(*next), "open " + m_song.toUtf8());
}

INSTANTIATE_TEST_SUITE_P(Programs, ShellInstances, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<ShellProgram>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
