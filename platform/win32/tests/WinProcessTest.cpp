/*
 * Tests command line splitting, starting host programs, recorded message boxes and counted event
 * providers. The process tests share a fixture that points KX_MACHINE_ROOT into a test folder; its
 * run starts a line, waits for the end and returns the exit code. To see what a program was given,
 * the tests let it print its arguments to a file and read that back with fileText. Message boxes
 * and the debug output hook are kept outside the tests, so their test empties the one first and
 * puts the other back.
 */
#include "platform/win32/WinProcess.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinEventTrace.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinMessageBox.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

TEST(WinProcess, CommandLinesSplitAsWindowsProgramsSplitThem) {
    struct Row {
        const char* line;
        Words words;
    } rows[] = {
        {"a b\tc", {"a", "b", "c"}},
        {"  \"C:\\Program Files\\x.exe\" -y ", {"C:\\Program Files\\x.exe", "-y"}},
        {"a\\\\b \"c\\\\\" d", {"a\\\\b", "c\\", "d"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"\"\"", {""}},
        {"", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(WinSplitCommandLine(row.line), row.words) << row.line;
    }
}

class WinProcessRun : public ::testing::Test {
protected:
    void SetUp() override { setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1); }
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    // Runs the line to its end; the exit code, or -1 when it did not start.
    long run(std::string line) {
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            return -1;
        }
        DWORD code = 0;
        EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
        // The main thread's handle must already be signalled once the process has ended, hence the
        // wait of 0.
        EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
        EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
        EXPECT_TRUE(CloseHandle(info.hThread));
        EXPECT_TRUE(CloseHandle(info.hProcess));
        return code;
    }

    std::string fileText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    KxTestFolder m_folder;
};

TEST_F(WinProcessRun, ProgramsRunWithoutAShellAndTheirExitCodeIsKept) {
    EXPECT_EQ(run("sh -c \"exit 7\""), 7);
    // The arguments reach the program as they were split; nothing is expanded by a shell.
    const std::string out = m_folder.host("out.txt");
    // Once split, sh gets the script printf '%s|' "$@" with its redirection, then sh as $0, and
    // $HOME and a;b as its two arguments. Had a shell read the whole line, $HOME would have been
    // expanded and the semicolon would have ended the command.
    EXPECT_EQ(run("sh -c \"printf '%s|' \\\"$@\\\" > " + out + "\" sh \"$HOME\" a;b"), 0);
    EXPECT_EQ(fileText(out), "$HOME|a;b|");

    EXPECT_EQ(run("/no/such/program"), -1);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    PROCESS_INFORMATION info{};
    char line[] = "sh";
    // Unlike run, this call names the program in the first argument and passes no startup block,
    // and it must fail.
    EXPECT_FALSE(CreateProcessA("sh", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
}

TEST_F(WinProcessRun, TheControlPanelLineRunsTheHostProgramWithTheApplet) {
    const std::string host = WinControlPanelHostPath();
    const std::string out = m_folder.host("panel.txt");
    {
        // The inner scope closes the script before it is run; a file still open for writing cannot
        // be executed on Linux.
        std::ofstream script(host);
        script << "#!/bin/sh\nprintf '%s|' \"$@\" > " << out << "\nexit 3\n";
    }
    ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    // The text after Control_RunDLL is cut at its commas into three arguments for the host
    // program, and the script's exit code 3 comes back as that of the process.
    EXPECT_EQ(run("Rundll32.exe shell32.dll,Control_RunDLL KxConduit2RivoQs2ControlPanel.cpl,0,16961"), 3);
    EXPECT_EQ(fileText(out), "KxConduit2RivoQs2ControlPanel.cpl|0|16961|");
    // Neither the folder nor the case of the program name matters. The two fields left out arrive
    // as empty arguments, which print as the last two bars.
    EXPECT_EQ(run("C:\\Windows\\System32\\RUNDLL32.EXE shell32.dll,Control_RunDLL Panel.cpl"), 3);
    EXPECT_EQ(fileText(out), "Panel.cpl|||");
}

TEST(WinMessageBox, BoxesAreLoggedRecordedAndAnsweredOk) {
    std::vector<std::string> lines;
    WinDebugOutputHook previous =
        WinSetDebugOutputHook([&](const std::string& text) { lines.push_back(text); });
    // Drops boxes recorded earlier in this process, which would spoil the count of one below.
    WinTakeMessageBoxes();
    EXPECT_EQ(MessageBoxA(nullptr, "Register Server failed ! (5)", "ASIO Orvex", MB_OK), IDOK);
    // The hook refers to the local lines, so it must be gone before the test returns.
    WinSetDebugOutputHook(previous);
    const std::vector<WinMessageBoxRecord> boxes = WinTakeMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Register Server failed ! (5)");
    EXPECT_EQ(boxes[0].caption, "ASIO Orvex");
    EXPECT_EQ(boxes[0].owner, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "MessageBoxA - ASIO Orvex: Register Server failed ! (5)\n");
    EXPECT_TRUE(WinTakeMessageBoxes().empty());
}

TEST(WinEventTrace, ProvidersAreCountedUntilUnregistered) {
    const GUID provider{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    REGHANDLE first = 0;
    REGHANDLE second = 0;
    ASSERT_EQ(EventRegister(&provider, nullptr, nullptr, &first), ERROR_SUCCESS);
    // Registering one provider twice gives two handles, and the count falls by one as each is
    // given back. A handle already given back is refused and leaves the count alone.
    ASSERT_EQ(EventRegister(&provider, nullptr, nullptr, &second), ERROR_SUCCESS);
    EXPECT_NE(first, second);
    EXPECT_EQ(WinEventProviderCount(provider), 2u);
    EXPECT_EQ(EventUnregister(first), ERROR_SUCCESS);
    EXPECT_EQ(EventUnregister(first), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WinEventProviderCount(provider), 1u);
    EXPECT_EQ(EventUnregister(second), ERROR_SUCCESS);
    EXPECT_EQ(WinEventProviderCount(provider), 0u);
    EXPECT_EQ(EventRegister(nullptr, nullptr, nullptr, &first), ERROR_INVALID_PARAMETER);
}

} // namespace
