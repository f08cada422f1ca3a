// Finding windows by class and title, their minimised state, message hooks and their chain, and
// the key state.

#include "platform/win32/WinError.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinSystemInfo.h"
#include "platform/win32/WinWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Registers two window classes for each test and destroys the windows made through make() before
// unregistering them, since a class cannot be removed while its windows exist.
class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = u"FindTestA";
        ASSERT_NE(0, RegisterClassW(&windowClass));
        windowClass.lpszClassName = u"FindTestB";
        ASSERT_NE(0, RegisterClassW(&windowClass));
    }
    void TearDown() override {
        for (HWND window : m_windows) {
            DestroyWindow(window);
        }
        UnregisterClassW(u"FindTestA", nullptr);
        UnregisterClassW(u"FindTestB", nullptr);
    }
    HWND make(LPCWSTR className, LPCWSTR title, HWND parent = nullptr, DWORD style = WS_POPUP) {
        HWND window =
            CreateWindowExW(0, className, title, style, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
        // Newest first, so TearDown destroys a child before its parent: making first, second and
        // child gives the order child, second, first.
        m_windows.insert(m_windows.begin(), window);
        return window;
    }
    std::vector<HWND> m_windows;
};

TEST_F(Windows, FindsTopLevelWindowsByClassAndTitle) {
    HWND first = make(u"FindTestA", u"Panel");
    HWND second = make(u"FindTestB", u"Panel - 2");
    make(u"FindTestB", u"Child", first);
    EXPECT_EQ(first, FindWindowW(nullptr, u"Panel"));
    EXPECT_EQ(second, FindWindowW(u"findtestb", nullptr)) << "class names ignore case";
    EXPECT_EQ(second, FindWindowW(u"FindTestB", u"Panel - 2"));
    EXPECT_EQ(nullptr, FindWindowW(u"FindTestA", u"Panel - 2"));
    EXPECT_EQ(nullptr, FindWindowW(nullptr, u"Child")) << "only top-level windows";
    EXPECT_TRUE(SetWindowTextW(first, u"Renamed"));
    EXPECT_EQ(nullptr, FindWindowW(nullptr, u"Panel"));
    EXPECT_EQ(first, FindWindowW(nullptr, u"Renamed"));

    HWND minimised = make(u"FindTestA", u"Small", nullptr, WS_POPUP | WS_MINIMIZE);
    EXPECT_TRUE(IsIconic(minimised));
    // ShowWindow returns whether the window was visible before, not whether it succeeded. This one
    // was made without WS_VISIBLE, so FALSE is expected.
    EXPECT_FALSE(ShowWindow(minimised, SW_RESTORE));
    EXPECT_FALSE(IsIconic(minimised));
    EXPECT_TRUE(SetForegroundWindow(minimised));
    EXPECT_EQ(minimised, GetForegroundWindow());
    DestroyWindow(minimised);
    // make() put this window at the front, so begin() is its entry. Without the erase, TearDown
    // would destroy it a second time.
    m_windows.erase(m_windows.begin());
    EXPECT_EQ(nullptr, GetForegroundWindow()) << "a destroyed window is not in front";
    EXPECT_FALSE(SetForegroundWindow(minimised));
}

// Shared by both hooks as a record of who ran, in order. It outlives a test, so it is cleared
// before each step that checks it.
std::vector<std::string> gCalls;

LRESULT outerHook(int code, WPARAM wParam, LPARAM lParam) {
    gCalls.push_back("outer");
    // The chain goes on without the hook's own handle being passed.
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// For WH_GETMESSAGE, wParam tells a removing read from a peek, and lParam points to the message
// the reader will get, so a change made here reaches the caller.
LRESULT innerHook(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    gCalls.push_back(wParam == PM_REMOVE ? "inner removed" : "inner peeked");
    if (message->message == WM_USER + 1) {
        message->message = WM_USER + 2;
        // Returning without CallNextHookEx keeps the older hook from running.
        return 0;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(Windows, HooksRunNewestFirstAndMayChangeTheMessage) {
    HWND window = make(u"FindTestA", u"Hooked");
    HHOOK outer = SetWindowsHookExW(WH_GETMESSAGE, outerHook, nullptr, 0);
    HHOOK inner = SetWindowsHookExW(WH_GETMESSAGE, innerHook, nullptr, 0);
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, inner);
    EXPECT_EQ(nullptr, SetWindowsHookExW(2, innerHook, nullptr, 0)) << "only WH_GETMESSAGE";
    gCalls.clear();
    PostMessageW(window, WM_USER, 0, 0);
    MSG message{};
    // Peeking runs the chain and leaves the message queued, so GetMessageW runs it again: one post
    // gives four entries.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_USER), message.message);
    EXPECT_EQ((std::vector<std::string>{"inner peeked", "outer", "inner removed", "outer"}), gCalls);

    gCalls.clear();
    // The inner hook turns WM_USER + 1 into WM_USER + 2 before GetMessageW returns, so the reader
    // never sees the posted number.
    PostMessageW(window, WM_USER + 1, 0, 0);
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ(static_cast<UINT>(WM_USER + 2), message.message);
    EXPECT_EQ((std::vector<std::string>{"inner removed"}), gCalls) << "the chain stops where a hook keeps it";

    EXPECT_TRUE(UnhookWindowsHookEx(inner));
    // The first call ended the hook, so its handle is no longer accepted.
    EXPECT_FALSE(UnhookWindowsHookEx(inner));
    gCalls.clear();
    PostMessageW(window, WM_USER, 0, 0);
    ASSERT_TRUE(GetMessageW(&message, nullptr, 0, 0));
    EXPECT_EQ((std::vector<std::string>{"outer"}), gCalls);
    EXPECT_TRUE(UnhookWindowsHookEx(outer));
}

TEST(WinKeyState, TheHighBitWhileDown) {
    EXPECT_EQ(0, GetKeyState(VK_CONTROL));
    WinSetKeyState(VK_CONTROL, true);
    // The result is a signed 16-bit value, so a set high bit makes it negative.
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    WinSetKeyState(VK_CONTROL, false);
    EXPECT_EQ(0, GetKeyState(VK_CONTROL));
    // Virtual key codes fit in one byte. A code beyond that reads as a key that is up.
    EXPECT_EQ(0, GetKeyState(300));
}

TEST(WinSystemInfo, ProcessesRunNatively) {
    // Starts as TRUE so that the FALSE checked below must have been written by the call.
    BOOL wow64 = TRUE;
    EXPECT_TRUE(IsWow64Process(nullptr, &wow64));
    EXPECT_FALSE(wow64);
    EXPECT_FALSE(IsWow64Process(nullptr, nullptr));
}

} // namespace
