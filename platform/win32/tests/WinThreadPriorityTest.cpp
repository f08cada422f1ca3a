/*
 * Checks SetThreadPriority and GetThreadPriority against the scheduling policy Linux itself
 * reports. The procedures run on threads made by CreateThread and write what they see into a
 * Request owned by the test, which waits for the thread to end before reading the results. The
 * time-critical level is expected to succeed either way: with the right to real-time scheduling
 * the thread moves to SCHED_FIFO, and without it the thread stays on SCHED_OTHER while the level
 * still reads back as set.
 */
#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

int policyOfThisThread() {
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}

// Capabilities are per thread: this drops the one that allows raising priorities, for the
// calling thread only.
bool dropNiceCapability() {
    // A pid of 0 means the calling thread. Version 3 splits the capability sets over two 32-bit
    // elements, so data needs both.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    // Only the effective bit is cleared in the sets just read, so the other capabilities are
    // written back unchanged.
    data[0].effective &= ~(1u << CAP_SYS_NICE);
    return syscall(SYS_capset, &header, data) == 0;
}

// Asks Linux directly, on a thread of its own, whether this process may run first-in-first-out.
bool mayUseRealTime() {
    bool granted = false;
    // The probe thread takes the policy change and ends with it, so the caller's own scheduling is
    // untouched.
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

struct Request {
    HANDLE go = nullptr;
    bool unprivileged = false;
    bool dropped = false;
    BOOL accepted = FALSE;
    int level = 0;
    int policy = -1;
    int policyAfterNormal = -1;
};

// The capability has to go before the first SetThreadPriority, and the policy is read once at each
// level, so the return to normal is checked as well as the raise.
DWORD askTimeCritical(LPVOID parameter) {
    auto* request = static_cast<Request*>(parameter);
    if (request->unprivileged) {
        request->dropped = dropNiceCapability();
    }
    request->accepted = SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    request->level = GetThreadPriority(GetCurrentThread());
    request->policy = policyOfThisThread();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    request->policyAfterNormal = policyOfThisThread();
    return 0;
}

void runOnThread(Request& request) {
    HANDLE thread = CreateThread(nullptr, 0, askTimeCritical, &request, 0, nullptr);
    // A fatal failure here leaves only this helper. The test goes on with the initial values of
    // Request, where accepted is FALSE, and fails on those.
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST(ThreadPriority, TimeCriticalSucceedsUnprivilegedAndLeavesTheThreadAsItIs) {
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_RTPRIO, &saved), 0);
    rlimit none = saved;
    // A soft limit above 0 would allow SCHED_FIFO even without CAP_SYS_NICE, so both ways are
    // closed. The hard limit stays, which lets the old soft limit be restored.
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_RTPRIO, &none), 0);
    Request request;
    request.unprivileged = true;
    runOnThread(request);
    // The limit belongs to the whole process, so it is restored before an assertion can leave the
    // test.
    setrlimit(RLIMIT_RTPRIO, &saved);
    ASSERT_TRUE(request.dropped);
    EXPECT_TRUE(request.accepted);
    EXPECT_EQ(request.level, THREAD_PRIORITY_TIME_CRITICAL);
    EXPECT_EQ(request.policy, SCHED_OTHER);
    EXPECT_EQ(request.policyAfterNormal, SCHED_OTHER);
}

TEST(ThreadPriority, TimeCriticalRunsFirstInFirstOutWhereAllowed) {
    Request request;
    runOnThread(request);
    EXPECT_TRUE(request.accepted);
    EXPECT_EQ(request.policy, mayUseRealTime() ? SCHED_FIFO : SCHED_OTHER);
    EXPECT_EQ(request.policyAfterNormal, SCHED_OTHER);
}

DWORD waitThenReportPolicy(LPVOID parameter) {
    auto* request = static_cast<Request*>(parameter);
    WaitForSingleObject(request->go, INFINITE);
    request->policy = policyOfThisThread();
    return 0;
}

TEST(ThreadPriority, AHandleSetsAnotherThreadAndKeepsTheLevel) {
    Request request;
    // The event holds the thread back until its level has been set from outside, so the policy it
    // reports is the one after the change.
    request.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, waitThenReportPolicy, &request, 0, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_TIME_CRITICAL);
    SetEvent(request.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(request.policy, mayUseRealTime() ? SCHED_FIFO : SCHED_OTHER);

    // An ended thread keeps its level and takes new ones.
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    // 3 is not one of the defined levels. The refused call must leave the earlier level in place.
    EXPECT_FALSE(SetThreadPriority(thread, 3));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_LOWEST);
    CloseHandle(thread);
    CloseHandle(request.go);

    // The event's handle is closed by now, so it no longer names an object.
    EXPECT_FALSE(SetThreadPriority(request.go, THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
}

// The test runner's thread has no CreateThread call behind it, yet starts at normal. It is set
// back to normal at the end because later tests share it.
TEST(ThreadPriority, AThreadNotMadeByCreateThreadKeepsItsOwnLevel) {
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(policyOfThisThread(), SCHED_OTHER);
}

} // namespace
