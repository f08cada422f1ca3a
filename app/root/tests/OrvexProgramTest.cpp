// The editor program itself on a machine root as the run script prepares it: the stand-in
// interface library and a machine file with one floor unit. It starts, connects to the unit,
// shows its window unlocked and ends when asked to after its picture.

#include "testsupport/KxTestFolder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

class OrvexProgram : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = QString::fromStdString(m_folder.host());
        for (const char* folder : {"machine/ProgramData/Tarsel/Vaderadado", "machine/sim",
                                   "machine/floorunit", "tmp", "config", "home", "data", "cache"}) {
            ASSERT_TRUE(QDir().mkpath(m_root + "/" + folder));
        }
        ASSERT_TRUE(QFile::copy(KX_SIM_VADERADADO_MODULE,
                                m_root + "/machine/ProgramData/Tarsel/Vaderadado/Vaderadado.so"));
        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert("KX_MACHINE_ROOT", m_root + "/machine");
        m_environment.insert("TMPDIR", m_root + "/tmp");
        m_environment.insert("HOME", m_root + "/home");
        m_environment.insert("XDG_CONFIG_HOME", m_root + "/config");
        m_environment.insert("XDG_DATA_HOME", m_root + "/data");
        m_environment.insert("XDG_CACHE_HOME", m_root + "/cache");
        m_environment.insert("QT_QPA_PLATFORM", "offscreen");
        m_environment.insert("QT_QUICK_BACKEND", "software");
        m_environment.insert("KX_LOG", "quiet");
        // Under the leak checker, the allocations Qt keeps until exit are not the program's.
        m_environment.insert("LSAN_OPTIONS",
                             "suppressions=" KX_QT_LEAK_SUPPRESSIONS ":fast_unwind_on_malloc=0");
    }

    void writeMachine(const QByteArray& devices) {
        QFile file(m_root + "/machine/sim/machine.json");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"catalogue\": \"" KX_DATA_DIR "\", \"devices\": [" + devices + "]}");
    }

    // Runs the program until it has written its picture and ended; its exit code.
    int runUntilPicture(bool connected) {
        m_environment.insert("KX_SCREENSHOT", picture());
        m_environment.insert("KX_SCREENSHOT_CONNECTED", connected ? "1" : "0");
        m_environment.insert("KX_SCREENSHOT_QUIT", "1");
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.setProcessEnvironment(m_environment);
        program.setWorkingDirectory(m_root);
        program.start(KX_EDITOR_PROGRAM, QStringList());
        EXPECT_TRUE(program.waitForStarted(60000));
        if (!program.waitForFinished(300000)) {
            program.kill();
            program.waitForFinished(60000);
            return -1;
        }
        const QByteArray output = program.readAll();
        EXPECT_EQ(program.exitCode(), 0) << output.toStdString();
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    }

    QString picture() const { return m_root + "/window.png"; }

    KxTestFolder m_folder;
    QString m_root;
    QProcessEnvironment m_environment;
};

TEST_F(OrvexProgram, StartsConnectedToTheUnitOfTheMachineFile) {
    writeMachine(R"({"kind": "floorunit", "productId": 16961, "serial": "RUN0001", "stateFolder": ")" +
                 (m_root + "/machine/floorunit").toUtf8() + "\"}");
    ASSERT_EQ(runUntilPicture(true), 0);
    EXPECT_FALSE(QImage(picture()).isNull());
    // The unit kept its state in its folder.
    EXPECT_FALSE(QDir(m_root + "/machine/floorunit").isEmpty());
}

TEST_F(OrvexProgram, StartsLockedWithoutAUnit) {
    writeMachine("");
    ASSERT_EQ(runUntilPicture(false), 0);
    EXPECT_FALSE(QImage(picture()).isNull());
}

} // namespace
