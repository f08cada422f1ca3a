/*
 * Checks how device arrivals and removals reach registered windows: one window at a time in order
 * of registration, with a silent window passed over after about five seconds. Each listener runs
 * its window on its own thread and appends what it hears to one shared log. A test changes the
 * device tree, then polls that log on the clock until the expected lines are there. Listeners are
 * started through listen(), which returns once the window is registered, and are stopped in
 * TearDown, which must join their threads before the listeners are freed.
 */
#include "platform/win32/WinDeviceNotify.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr GUID kWatchedClass = {0x3B61E2A7, 0x94C0, 0x4D8E, {0xB2, 0x17, 0x6A, 0x0F, 0xC3, 0x58, 0x91, 0xDE}};
// Posted by TearDown to end a listener. The procedure turns it into a quit message, since
// PostQuitMessage acts on the calling thread's own queue.
constexpr UINT kStop = WM_USER + 1;

// Interfaces no test opens.
class NoFiles : public WinDeviceProvider {
public:
    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string&, DWORD,
                                        DWORD& error) override {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
};

// What the windows saw, in the order they saw it.
struct Log {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy, so the test can compare it while listener threads go on adding lines.
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// A window on a thread of its own, registered for the watched class. Its procedure takes
// `busyMs` of clock time over each notice; with `holdPump` set its thread waits on the event
// before it pumps any message at all.
struct Listener {
    std::string name;
    Log* log = nullptr;
    DWORD busyMs = 0;
    HANDLE holdPump = nullptr;
    // Set once the window exists and is registered; until then the test thread must not use the
    // other handles.
    HANDLE ready = nullptr;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
    HANDLE thread = nullptr;
};

std::u16string interfacePath(LPARAM lParam) {
    // The cast holds because the window registers for device interfaces alone, so the notice
    // carries that structure.
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
    return std::u16string(notice->dbcc_name);
}

LRESULT listenerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until runListener stores the pointer, so messages sent while the window is being
    // created fall through to the default procedure.
    auto* listener = reinterpret_cast<Listener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && listener != nullptr) {
        const std::string event = wParam == DBT_DEVICEARRIVAL ? "arrival" : "removal";
        // The tests' nodes have WATCHED in their instance id and so in the interface path. A
        // notice with damaged data logs "first arrival unnamed" and fails the comparison of lines.
        const bool named = interfacePath(lParam).find(u"WATCHED") != std::u16string::npos;
        listener->log->add(listener->name + " " + event + (named ? "" : " unnamed"));
        if (listener->busyMs != 0) {
            // Sleeping inside the procedure delays its return, and "done" is logged just before
            // that. A notice to the next window that overtakes this one would show up ahead of
            // "done".
            Sleep(listener->busyMs);
            listener->log->add(listener->name + " done");
        }
        return TRUE;
    }
    if (message == kStop) {
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

DWORD runListener(LPVOID parameter) {
    auto* listener = static_cast<Listener*>(parameter);
    // Created on this thread because a window's messages go to the queue of the thread that made
    // it.
    listener->window =
        CreateWindowExW(0, u"KxNotifyTestWindow", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(listener->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(listener));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kWatchedClass;
    listener->registration =
        RegisterDeviceNotificationW(listener->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Comes after the registration, so that the next listen() call registers later than this one.
    SetEvent(listener->ready);
    if (listener->holdPump != nullptr) {
        WaitForSingleObject(listener->holdPump, INFINITE);
    }
    MSG message;
    // GetMessageW gives 0 for the quit message and -1 for an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    UnregisterDeviceNotification(listener->registration);
    DestroyWindow(listener->window);
    return 0;
}

class WinDeviceNotify : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = listenerProcedure;
        windowClass.lpszClassName = u"KxNotifyTestWindow";
        RegisterClassW(&windowClass);
    }
    void TearDown() override {
        for (auto& listener : m_listeners) {
            // A held thread has to be let go first, or it would never reach the stop message and
            // the wait below would not end. Setting the event a second time changes nothing.
            if (listener->holdPump != nullptr) {
                SetEvent(listener->holdPump);
            }
            PostMessageW(listener->window, kStop, 0, 0);
            WaitForSingleObject(listener->thread, INFINITE);
            CloseHandle(listener->thread);
            CloseHandle(listener->ready);
            if (listener->holdPump != nullptr) {
                CloseHandle(listener->holdPump);
            }
        }
        UnregisterClassW(u"KxNotifyTestWindow", nullptr);
    }

    // Started one after the other, so they register in this order.
    Listener& listen(const std::string& name, DWORD busyMs, bool holdPump = false) {
        auto listener = std::make_unique<Listener>();
        listener->name = name;
        listener->log = &m_log;
        listener->busyMs = busyMs;
        listener->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (holdPump) {
            listener->holdPump = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        }
        listener->thread = CreateThread(nullptr, 0, runListener, listener.get(), 0, nullptr);
        WaitForSingleObject(listener->ready, INFINITE);
        // The thread keeps a raw pointer to the listener. The vector holds unique_ptrs, so growing
        // it does not move the listener itself.
        m_listeners.push_back(std::move(listener));
        return *m_listeners.back();
    }

    // Waits on the clock until the log holds `count` lines.
    std::vector<std::string> waitForLines(std::size_t count) {
        // Gives up after 1000 polls of 10 ms, which is ten seconds of clock time and leaves room
        // for the five-second wait on a silent window. On giving up it returns what is there, and
        // the caller's comparison fails.
        for (int i = 0; i < 1000 && m_log.snapshot().size() < count; ++i) {
            Sleep(10);
        }
        return m_log.snapshot();
    }

    Log m_log;
    std::vector<std::unique_ptr<Listener>> m_listeners;
};

TEST_F(WinDeviceNotify, WindowsGetANoticeOneAtATimeInTheOrderTheyRegistered) {
    KxVirtualTimeScope virtualTime;
    listen("first", 200);
    listen("second", 0);
    DEVINST node =
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"ROOT\\WATCHED\\0001", {}, u"watched");
    std::u16string path =
        WinDeviceTree::instance().addInterface(node, kWatchedClass, u"", std::make_shared<NoFiles>());
    ASSERT_FALSE(path.empty());
    // Taken before the removal, whose notice keeps the first window busy for 200 ms, so at least
    // 200,000,000 ns must pass before the sixth line.
    const std::uint64_t removedAt = KxClock::now();
    ASSERT_TRUE(WinDeviceTree::instance().removeNode(node));

    // The second window hears of each change only once the first has returned from it, and the
    // changes keep their order.
    EXPECT_EQ((std::vector<std::string>{"first arrival", "first done", "second arrival", "first removal",
                                        "first done", "second removal"}),
              waitForLines(6));
    EXPECT_GE(KxClock::now() - removedAt, 200000000ull);
}

TEST_F(WinDeviceNotify, AWindowThatDoesNotAnswerIsPassedOverAndGetsItsNoticeLater) {
    KxVirtualTimeScope virtualTime;
    Listener& stuck = listen("stuck", 0, true);
    listen("other", 0);
    const std::uint64_t start = KxClock::now();
    DEVINST node =
        WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"ROOT\\WATCHED\\0002", {}, u"watched");
    WinDeviceTree::instance().addInterface(node, kWatchedClass, u"", std::make_shared<NoFiles>());

    EXPECT_EQ((std::vector<std::string>{"other arrival"}), waitForLines(1));
    const std::uint64_t waited = KxClock::now() - start;
    // The silent window holds up the other one for five seconds; the upper bound leaves a second
    // for polling and shows that the wait happens once.
    EXPECT_GE(waited, 5000000000ull);
    EXPECT_LT(waited, 6000000000ull);

    // The notice it missed waits in its queue with its data intact.
    SetEvent(stuck.holdPump);
    EXPECT_EQ((std::vector<std::string>{"other arrival", "stuck arrival"}), waitForLines(2));
    WinDeviceTree::instance().removeNode(node);
    // Two windows with an arrival and a removal each make four lines. Waiting for them lets the
    // removal notices arrive while both windows still exist.
    waitForLines(4);
}

} // namespace
