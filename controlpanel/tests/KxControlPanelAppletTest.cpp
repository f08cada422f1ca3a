// The applet's entry points, its single instance within a process and across processes, its
// keyboard hook, its resources, and the host program running it end to end.

#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxMainDialog.h"
#include "controlpanel/tests/recording/KxRecordingDialog.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinProcess.h"
#include "platform/win32/WinResource.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty list, the same as an empty file.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Real time: the other process runs on its own clock.
bool waitForFile(const std::string& path) {
    // 3000 tries with 10 ms between them give the other process about 30 seconds before the wait
    // fails.
    for (int i = 0; i < 3000; ++i) {
        if (std::ifstream(path).good()) {
            return true;
        }
        Sleep(10);
    }
    return false;
}

// A child process and its handle. The destructor waits for the child as finish does, so a started
// process is not left running behind the test.
struct Process {
    HANDLE handle = nullptr;
    DWORD exitCode = 0;
    bool start(const std::string& line) {
        // CreateProcess takes a writable command line, so it gets a copy and not the caller's
        // constant string.
        std::string writable = line;
        PROCESS_INFORMATION info{};
        if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                            &info)) {
            return false;
        }
        CloseHandle(info.hThread);
        handle = info.hProcess;
        return true;
    }
    // Waits without a time limit and keeps the exit code. Clearing the handle lets a second call,
    // such as the destructor's, return the kept code without closing the handle twice. If nothing
    // was started the result is 0.
    DWORD finish() {
        if (handle != nullptr) {
            WaitForSingleObject(handle, INFINITE);
            GetExitCodeProcess(handle, &exitCode);
            CloseHandle(handle);
            handle = nullptr;
        }
        return exitCode;
    }
    ~Process() { finish(); }
};

// Calls the applet's entry points inside the test process, on a machine root of its own. The
// recording dialog stands in for the real one and writes down what it was asked to do, which the
// tests then read as lines.
class Applet : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("KX_MACHINE_ROOT", m_root.host().c_str(), 1);
        KxClearRecordedDialogLines();
    }
    void TearDown() override {
        // Gives back an instance that a test still holds after an early end, which would otherwise
        // make the next test's CPL_INIT fail.
        KxReleaseSingleInstance();
        ::unsetenv("KX_MACHINE_ROOT");
    }

    LONG send(UINT message, LPARAM lParam1 = 0, LPARAM lParam2 = 0) {
        return KxControlPanelApplet(m_owner, message, lParam1, lParam2);
    }

    // A holder process of the instance; false when it did not take it.
    bool startHolder(Process& holder) {
        // The holder gets two file names: it creates the first once it has the instance and ends
        // when the second appears. Waiting for the first keeps the test from running ahead of it.
        return holder.start(std::string(KX_HOLDER_PROGRAM) + " " + m_root.host("held") + " " +
                            m_root.host("end")) &&
               waitForFile(m_root.host("held"));
    }
    void endHolder(Process& holder) {
        std::ofstream(m_root.host("end")) << "end\n";
        // 128 plus signal 9 is 137, the exit code of a killed process. The holder therefore gives
        // the instance up by dying, not by releasing it.
        EXPECT_EQ(128u + 9u, holder.finish()) << "killed";
    }

    KxTestFolder m_root;
    // Not a real window. The tests only need a non-null owner, which the recording dialog reports
    // as "owner=yes".
    HWND m_owner = reinterpret_cast<HWND>(0x1234);
};

// Takes one applet through its life in the order a control panel uses: init, inquiries, start
// arguments, double click and stop. The steps build on each other, since the product id from
// CPL_STARTWPARMS is the one the dialog receives on CPL_DBLCLK.
TEST_F(Applet, TheEntryPointTable) {
    EXPECT_EQ(1, send(CPL_INIT));
    EXPECT_EQ(0, send(CPL_INIT)) << "the first init holds the instance";
    EXPECT_EQ(1, send(CPL_GETCOUNT));

    // The fields start at -1, so the expected 0 in lData proves that the call wrote it.
    CPLINFO info{-1, -1, -1, -1};
    EXPECT_EQ(0, send(CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(110, info.idIcon);
    EXPECT_EQ(103, info.idName);
    EXPECT_EQ(104, info.idInfo);
    EXPECT_EQ(0, info.lData);

    NEWCPLINFOW newInfo;
    // Filled with a non-zero pattern for the same reason: the zero fields and the empty help file
    // name must come from the call.
    std::memset(&newInfo, 0xA5, sizeof newInfo);
    EXPECT_EQ(0, send(CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&newInfo)));
    EXPECT_EQ(sizeof(NEWCPLINFOW), newInfo.dwSize);
    EXPECT_EQ(0u, newInfo.dwFlags);
    EXPECT_EQ(0u, newInfo.dwHelpContext);
    EXPECT_EQ(0, newInfo.lData);
    EXPECT_EQ(std::u16string(u"Orvex Control Panel"), newInfo.szName);
    // 64 units with the terminator: the description is cut to 63.
    EXPECT_EQ(std::u16string(u"Configure Tarsel Orvex devices attached to your computer"), newInfo.szInfo);
    EXPECT_EQ(0, newInfo.szHelpFile[0]);
    DWORD iconSize = 0;
    ASSERT_NE(nullptr, WinIconBytes(newInfo.hIcon, &iconSize));
    EXPECT_EQ(1150u, iconSize);

    // The product id is passed as decimal text: 16961 is 0x4241.
    EXPECT_EQ(0, send(CPL_STARTWPARMS, 0, reinterpret_cast<LPARAM>(u"16961")));
    EXPECT_EQ(0x4241, KxRequestedProductId());
    // The call returns only after the dialog has ended, so its "closed" line can be read right
    // away.
    EXPECT_EQ(0, send(CPL_DBLCLK));
    const std::vector<std::string> lines = KxRecordedDialogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("dialog product=0x4241 owner=yes extra=0", lines.front());
    EXPECT_EQ("closed", lines.back());
    EXPECT_EQ(0, send(CPL_STARTWPARMS, 0, 0));
    EXPECT_EQ(0, KxRequestedProductId()) << "a null text asks for none";
    EXPECT_EQ(0, send(CPL_SELECT));
    // A message number the applet does not know is answered with 0.
    EXPECT_EQ(0, send(0x4711));

    EXPECT_EQ(0, send(CPL_STOP));
    EXPECT_EQ(1, send(CPL_INIT)) << "stop gave the instance back";
    EXPECT_EQ(0, send(CPL_STOP));
}

// While the instance is held, another CPL_INIT is refused, but it restores the open panel's window
// and brings it to the front. The window is found by its title.
TEST_F(Applet, ASecondPanelBringsTheFirstToTheFront) {
    EXPECT_EQ(u"Orvex Control Panel - 1.4.0.0", KxPanelWindowTitle());
    ASSERT_EQ(1, send(CPL_INIT));
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = u"KxTestPanel";
    ASSERT_NE(0, RegisterClassW(&windowClass));
    // A decoy whose title lacks the version. The search must pass it by and match the full title.
    HWND other = CreateWindowExW(0, u"KxTestPanel", u"Orvex Control Panel", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, nullptr, nullptr);
    HWND panel = CreateWindowExW(0, u"KxTestPanel", KxPanelWindowTitle().c_str(), WS_POPUP | WS_MINIMIZE, 0,
                                 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, panel);
    ASSERT_TRUE(IsIconic(panel));

    EXPECT_EQ(0, send(CPL_INIT));
    EXPECT_EQ(panel, GetForegroundWindow());
    EXPECT_FALSE(IsIconic(panel));
    // LaunchDialog reports a held instance with -1 and shows no dialog.
    EXPECT_EQ(-1, KxLaunchDialog(nullptr, 0x4241, 5));
    EXPECT_TRUE(KxRecordedDialogLines().empty());

    EXPECT_EQ(0, send(CPL_STOP));
    // With the instance free, LaunchDialog takes it for as long as the dialog runs and gives it
    // back by itself, so no CPL_STOP is needed before the next CPL_INIT.
    EXPECT_EQ(0, KxLaunchDialog(nullptr, 0x4242, 5));
    ASSERT_FALSE(KxRecordedDialogLines().empty());
    EXPECT_EQ("dialog product=0x4242 owner=no extra=5", KxRecordedDialogLines().front());
    EXPECT_EQ(1, send(CPL_INIT)) << "the dialog's end gave the instance back";
    EXPECT_EQ(0, send(CPL_STOP));

    DestroyWindow(panel);
    DestroyWindow(other);
    UnregisterClassW(u"KxTestPanel", nullptr);
}

// Loads the applet as a separate module next to the copy of its code linked into the test. Both
// must respect the same single instance, and the module must announce its loading, threads and
// unloading in order.
TEST_F(Applet, TheModuleWritesItsEntryLinesAndSharesTheInstance) {
    std::mutex lock;
    std::vector<std::string> output;
    WinSetDebugOutputHook([&](const std::string& line) {
        // The thread lines are written on the new thread, so the list needs a lock.
        std::lock_guard<std::mutex> guard(lock);
        output.push_back(line);
    });
    // The file is installed with the ending .so but loaded by its .cpl name, which LoadLibraryW
    // has to map to it.
    const std::string file = m_root.host("KxConduit2RivoQs2ControlPanel.so");
    std::filesystem::copy_file(KX_RECORDING_APPLET, file);
    HMODULE module = LoadLibraryW(WinPathFromHost(m_root.host("KxConduit2RivoQs2ControlPanel.cpl")).c_str());
    ASSERT_NE(nullptr, module);
    auto entry = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
    auto launch =
        reinterpret_cast<int (*)(HWND, std::uint16_t, LPARAM)>(GetProcAddress(module, "LaunchDialog"));
    ASSERT_NE(nullptr, entry);
    ASSERT_NE(nullptr, launch);

    // A thread made while the module is loaded is announced to it on that thread, start and end.
    HANDLE thread = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // Waiting here gets the thread's end recorded before the module is unloaded, as the expected
    // order of lines requires.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    CloseHandle(thread);

    NEWCPLINFOW info{};
    entry(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(std::u16string(u"Orvex Control Panel"), info.szName) << "the module's own resources";
    // The instance is held first by the test's own code and then by the module, and each time the
    // other side is refused.
    ASSERT_EQ(1, send(CPL_INIT));
    EXPECT_EQ(0, entry(nullptr, CPL_INIT, 0, 0)) << "one instance in the process";
    EXPECT_EQ(-1, launch(nullptr, 0, 0));
    send(CPL_STOP);
    EXPECT_EQ(1, entry(nullptr, CPL_INIT, 0, 0));
    EXPECT_EQ(0, send(CPL_INIT));
    entry(nullptr, CPL_STOP, 0, 0);
    FreeLibrary(module);
    // Removed only after FreeLibrary, which causes the last expected line, and before the lock and
    // the list it refers to go away.
    WinSetDebugOutputHook(nullptr);
    EXPECT_EQ((std::vector<std::string>{"DllMain : DLL_PROCESS_ATTACH\n", "DllMain : DLL_THREAD_ATTACH\n",
                                        "DllMain : DLL_THREAD_DETACH\n", "DllMain : DLL_PROCESS_DETACH\n"}),
              output);
}

// The instance is exclusive across processes, and a holder that is killed must not block it for
// good.
TEST_F(Applet, AnotherProcessHoldsTheInstanceUntilItDies) {
    Process holder;
    ASSERT_TRUE(startHolder(holder));
    EXPECT_EQ(0, send(CPL_INIT));
    EXPECT_EQ(-1, KxLaunchDialog(nullptr, 0, 0));
    endHolder(holder);
    EXPECT_EQ(1, send(CPL_INIT)) << "the holder's end freed the instance";
    Process second;
    // Started directly and not through startHolder, which would wait about 30 seconds for a file
    // that a refused holder does not write. It exits with 1.
    ASSERT_TRUE(second.start(std::string(KX_HOLDER_PROGRAM) + " " + m_root.host("held2") + " " +
                             m_root.host("end2")));
    EXPECT_EQ(1u, second.finish()) << "this process holds it now";
    EXPECT_EQ(0, send(CPL_STOP));
}

// Reads strings, the accelerator table and the icon straight from the module's resources,
// including the short buffer and the missing entries.
TEST_F(Applet, ResourcesOfTheModule) {
    char16_t text[64];
    // The result is the length without the terminator: "Orvex Control Panel" has 19 characters.
    EXPECT_EQ(19, LoadStringW(nullptr, 103, text, 64));
    EXPECT_EQ(std::u16string(u"Orvex Control Panel"), text);
    EXPECT_EQ(6, LoadStringW(nullptr, 107, text, 64));
    EXPECT_EQ(std::u16string(u"Driver"), text);
    // A buffer of 6 holds 5 characters and the terminator, so the text is cut to "Confi".
    EXPECT_EQ(5, LoadStringW(nullptr, 104, text, 6));
    EXPECT_EQ(std::u16string(u"Confi"), text);
    // A missing string returns 0 and also empties the buffer, which still held "Confi".
    EXPECT_EQ(0, LoadStringW(nullptr, 105, text, 64));
    EXPECT_EQ(0, text[0]);
    const char16_t* readOnly = nullptr;
    // With a size of 0, LoadStringW stores a pointer to the resource itself in place of copying.
    // That text need not end with a zero, so the returned length is used to read it.
    EXPECT_EQ(6, LoadStringW(nullptr, 107, reinterpret_cast<char16_t*>(&readOnly), 0));
    EXPECT_EQ(std::u16string(u"Driver"), std::u16string(readOnly, 6));

    HACCEL table = LoadAcceleratorsW(nullptr, MAKEINTRESOURCEW(116));
    ASSERT_NE(nullptr, table);
    // A null destination only asks for the number of entries.
    ASSERT_EQ(2, CopyAcceleratorTableW(table, nullptr, 0));
    ACCEL entries[2] = {};
    ASSERT_EQ(2, CopyAcceleratorTableW(table, entries, 2));
    // Ctrl+Tab gives command 40001 and Ctrl+Shift+Tab 40003, the same numbers the keyboard hook
    // sends.
    EXPECT_EQ(FVIRTKEY | FCONTROL, entries[0].fVirt);
    EXPECT_EQ(VK_TAB, entries[0].key);
    EXPECT_EQ(40001, entries[0].cmd);
    EXPECT_EQ(FVIRTKEY | FCONTROL | FSHIFT, entries[1].fVirt);
    EXPECT_EQ(VK_TAB, entries[1].key);
    EXPECT_EQ(40003, entries[1].cmd);

    HRSRC icon = FindResourceW(nullptr, MAKEINTRESOURCEW(110), RT_GROUP_ICON);
    ASSERT_NE(nullptr, icon);
    EXPECT_EQ(1150u, SizeofResource(nullptr, icon));
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, icon)));
    ASSERT_NE(nullptr, bytes);
    // This is the type field of the icon header, where 1 stands for an icon.
    EXPECT_EQ(1, bytes[2]) << "an icon file";
    EXPECT_EQ(nullptr, FindResourceW(nullptr, MAKEINTRESOURCEW(111), RT_GROUP_ICON));
    EXPECT_EQ(static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, LoadIconW(nullptr, u"DEVICE_4241")) << "no pictures in this module";
}

// The hook on the test's thread, with a window of its own.
class Hook : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"KxHookTest";
        RegisterClassW(&windowClass);
        m_window =
            CreateWindowExW(0, u"KxHookTest", u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, m_window);
        s_seen.clear();
        // The most recently installed hook runs first. The recorder goes in before the panel's
        // hook, so it sees just what that hook passes on.
        m_earlier = SetWindowsHookExW(WH_GETMESSAGE, &Hook::recordingHook, nullptr, 0);
        ASSERT_TRUE(KxMainDialog::installMessageHook(m_window));
    }
    void TearDown() override {
        KxMainDialog::removeMessageHook();
        UnhookWindowsHookEx(m_earlier);
        // The simulated key state outlasts a test, so both modifiers are released here.
        WinSetKeyState(VK_CONTROL, false);
        WinSetKeyState(VK_SHIFT, false);
        DestroyWindow(m_window);
        UnregisterClassW(u"KxHookTest", nullptr);
    }

    // A hook procedure is a plain function without an object, which is why it and its list are
    // static. For WH_GETMESSAGE, lParam points to the message being fetched.
    static LRESULT recordingHook(int code, WPARAM wParam, LPARAM lParam) {
        const MSG* message = reinterpret_cast<const MSG*>(lParam);
        s_seen.push_back(message->message);
        return CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // What the dialog's loop gets for a key press, the messages in order.
    std::vector<MSG> press(WPARAM key) {
        // Posts the key and then empties the queue. The hooks run as each message is fetched, so a
        // command posted by a hook during the loop is collected as well.
        PostMessageW(m_window, WM_KEYDOWN, key, 0);
        std::vector<MSG> got;
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            got.push_back(message);
        }
        return got;
    }

    static std::vector<UINT> s_seen;
    HWND m_window = nullptr;
    HHOOK m_earlier = nullptr;
};

std::vector<UINT> Hook::s_seen;

// Only Tab with Ctrl held is turned into a command; Shift then chooses between the two. Tab alone,
// Shift+Tab and Ctrl+A must reach the dialog unchanged.
TEST_F(Hook, CtrlTabBecomesTheTabCommands) {
    struct Row {
        bool ctrl, shift;
        WPARAM key;
        WPARAM command; // 0: the key goes on
    } rows[] = {
        {true, false, VK_TAB, 40001}, {true, true, VK_TAB, 40003}, {false, false, VK_TAB, 0},
        {false, true, VK_TAB, 0},     {true, false, 'A', 0},
    };
    for (const Row& row : rows) {
        WinSetKeyState(VK_CONTROL, row.ctrl);
        WinSetKeyState(VK_SHIFT, row.shift);
        s_seen.clear();
        const std::vector<MSG> got = press(row.key);
        if (row.command != 0) {
            // The key message is blanked to WM_NULL and a WM_COMMAND is posted behind it, which
            // makes two messages. The recorder saw one, so the blanked key was not handed on to
            // the next hook.
            ASSERT_EQ(2u, got.size());
            EXPECT_EQ(static_cast<UINT>(WM_NULL), got[0].message) << "the dialog never sees the Tab key";
            EXPECT_EQ(static_cast<UINT>(WM_COMMAND), got[1].message);
            EXPECT_EQ(row.command, got[1].wParam);
            EXPECT_EQ(m_window, got[1].hwnd);
            EXPECT_EQ((std::vector<UINT>{WM_COMMAND}), s_seen) << "only the command went on";
        } else {
            ASSERT_EQ(1u, got.size());
            EXPECT_EQ(static_cast<UINT>(WM_KEYDOWN), got[0].message);
            EXPECT_EQ(row.key, got[0].wParam);
            EXPECT_EQ((std::vector<UINT>{WM_KEYDOWN}), s_seen) << "the key went on to the next hook";
        }
    }
}

// The host program as the ASIO driver's control-panel line starts it, on a machine root with
// the recording applet installed and a floor unit on the driver transport.
class Host : public Applet {
protected:
    // Lays out a whole machine on disk for the child process: the host, the applet, the driver and
    // the back-end in the system folder, the library in its data folder, and a description of one
    // attached floor unit.
    void SetUp() override {
        // Comes first because it points KX_MACHINE_ROOT at the test folder, which the child
        // process inherits.
        Applet::SetUp();
        const std::string system = m_root.host("Windows/System32");
        std::filesystem::create_directories(system + "/drivers");
        std::filesystem::copy_file(KX_CONTROL_PANEL_HOST, system + "/KxControlPanelHost");
        std::filesystem::copy_file(KX_RECORDING_APPLET, system + "/KxConduit2RivoQs2ControlPanel.so");
        std::filesystem::copy_file(KX_DRIVER_MODULE, system + "/drivers/kxqs300.sys");
        std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
        std::ofstream(system + "/kxconfig.xml")
            << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
        const std::string library = m_root.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(library);
        std::filesystem::copy_file(KX_VADERADADO_MODULE, library + "/Vaderadado.so");
        std::filesystem::create_directories(m_root.host("sim"));
        // JSON has no hexadecimal numbers, so the id is written as 16961, the 0x4241 of the
        // configuration above.
        std::ofstream(m_root.host("sim/machine.json"))
            << "{\"devices\": [{\"kind\": \"floorunit\", \"productId\": 16961, \"serial\": \"HOST1\", "
               "\"stateFolder\": \""
            << m_root.host("unit") << "\", \"transport\": \"driver\", \"usbFace\": true}]}";
    }

    // Runs the host to its end and returns its exit code: 0 when the applet ran, 1 when it refused
    // CPL_INIT. The environment is changed only around the start, because a child takes its copy
    // at that moment.
    DWORD runHost(const std::string& arguments) {
        ::setenv("LD_PRELOAD", KX_MACHINE_BOOT, 1);
        ::setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
        Process host;
        // What follows the applet's name is the index and then the start arguments: "0,16961" asks
        // for applet 0 and product 16961.
        const bool started = host.start(
            "Rundll32.exe shell32.dll,Control_RunDLL KxConduit2RivoQs2ControlPanel.cpl," + arguments);
        ::unsetenv("LD_PRELOAD");
        ::unsetenv("ASAN_OPTIONS");
        // finish returns 0 for a process that never started, so this check is what tells a failed
        // start from a good run.
        EXPECT_TRUE(started);
        return host.finish();
    }
};

TEST_F(Host, RunsThePanelForTheRequestedProduct) {
    ASSERT_EQ(0u, runHost("0,16961"));
    const std::vector<std::string> lines = readLines(m_root.host("recorded-dialog.txt"));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("dialog product=0x4241 owner=yes extra=0", lines[0]);
    EXPECT_EQ("bag status=0x00000000 count=1", lines[1]);
    EXPECT_EQ("device 0 0x4241 pipe=yes asio=0x00000000 bits=24 frames=512", lines[2]);
    EXPECT_EQ("closed", lines[3]);

    ASSERT_EQ(0u, runHost("0"));
    const std::vector<std::string> again = readLines(m_root.host("recorded-dialog.txt"));
    ASSERT_EQ(8u, again.size());
    EXPECT_EQ("dialog product=0x0000 owner=yes extra=0", again[4]) << "no arguments, no product";
}

// While another process holds the instance the host exits with 1 and no dialog file appears. After
// the holder's end the same command runs normally and leaves the four lines of a single run.
TEST_F(Host, ASecondPanelEndsAtOnce) {
    Process holder;
    ASSERT_TRUE(startHolder(holder));
    EXPECT_EQ(1u, runHost("0,16961"));
    EXPECT_FALSE(std::ifstream(m_root.host("recorded-dialog.txt")).good()) << "no dialog ran";
    endHolder(holder);
    EXPECT_EQ(0u, runHost("0,16961"));
    EXPECT_EQ(4u, readLines(m_root.host("recorded-dialog.txt")).size());
}

} // namespace
