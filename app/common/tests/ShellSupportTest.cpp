// The shared shell pieces: the guard between two holders in one process and across processes'
// restarts on one machine root, the message handler's lines, the DPI factor without a screen.

#include "app/common/ShellSupport.h"
#include "app/common/SingleApplicationInstance.h"
#include "platform/win32/WinDebug.h"
#include "testsupport/KxTestFolder.h"

#include <QtDebug>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

class SingleApplicationInstanceTest : public ::testing::Test {
protected:
    // Set before the test body builds its first guard; the 1 overwrites a value inherited from the
    // environment.
    void SetUp() override { setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1); }
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    KxTestFolder m_folder;
};

TEST_F(SingleApplicationInstanceTest, OneHolderAtATimeAndFreedByItsEnd) {
    // Held through a pointer so that the test can end this guard in mid-body, while later guards
    // are still in scope.
    auto first = std::make_unique<SingleApplicationInstance>("Global\\KxTestGuardMutex");
    EXPECT_FALSE(first->isRunning());
    {
        SingleApplicationInstance second("Global\\KxTestGuardMutex");
        EXPECT_TRUE(second.isRunning());
        // A guard of another name is free.
        SingleApplicationInstance other("Global\\KxOtherGuardMutex");
        EXPECT_FALSE(other.isRunning());
    }
    // The refused guard's end gave nothing back: the first still holds it alone.
    SingleApplicationInstance third("Global\\KxTestGuardMutex");
    EXPECT_TRUE(third.isRunning());
    // Ending the holder frees the name. The third guard is still alive here, but it was refused
    // and so does not keep the fourth from getting it.
    first.reset();
    SingleApplicationInstance fourth("Global\\KxTestGuardMutex");
    EXPECT_FALSE(fourth.isRunning());
}

class MessageHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda captures this fixture, so the hook must not outlive it; what each call
        // replaced is kept for TearDown.
        m_previousHook = WinSetDebugOutputHook([this](const std::string& text) {
            // The two-thread test logs from both threads at once, and push_back on a shared vector
            // needs the lock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(text);
        });
        m_previousHandler = qInstallMessageHandler(debugOutputMessageHandler);
    }
    void TearDown() override {
        // Undone in reverse order: the handler stops feeding the hook before the hook that writes
        // to m_lines is replaced.
        qInstallMessageHandler(m_previousHandler);
        WinSetDebugOutputHook(m_previousHook);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    WinDebugOutputHook m_previousHook;
    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(MessageHandlerTest, EveryTypeGoesOutAsOneLine) {
    // The two escaped bytes are one UTF-8 letter. It becomes one UTF-16 unit in the handler and
    // must arrive at the hook as the same two bytes.
    qDebug().noquote() << QString::fromUtf8("Settings fileName - /h\xc3\xb6me/Orvex.ini");
    qInfo("info");
    qWarning("warning");
    qCritical("critical");
    ASSERT_EQ(m_lines.size(), 4U);
    EXPECT_EQ(m_lines[0], "Settings fileName - /h\xc3\xb6me/Orvex.ini\n");
    EXPECT_EQ(m_lines[1], "info\n");
    EXPECT_EQ(m_lines[2], "warning\n");
    EXPECT_EQ(m_lines[3], "critical\n");
}

TEST_F(MessageHandlerTest, LinesFromTwoThreadsStayWhole) {
    auto log = [](char letter) {
        // Forty equal letters make a mixed line show up as one that matches neither pattern; two
        // threads of 200 lines give the 400 expected below.
        for (int i = 0; i < 200; ++i) {
            qDebug("%s", std::string(40, letter).c_str());
        }
    };
    std::thread a(log, 'a');
    std::thread b(log, 'b');
    a.join();
    b.join();
    ASSERT_EQ(m_lines.size(), 400U);
    for (const std::string& line : m_lines) {
        EXPECT_TRUE(line == std::string(40, 'a') + "\n" || line == std::string(40, 'b') + "\n") << line;
    }
}

TEST(DpiScaleFactor, WithoutAnApplicationIsOne) {
    EXPECT_DOUBLE_EQ(dpiScaleFactor(), 1.0);
    // The factor shrinks as the DPI grows: 96 / 120 = 0.8.
    EXPECT_DOUBLE_EQ(dpiScaleFactorForDpi(120), 0.8);
}

} // namespace
