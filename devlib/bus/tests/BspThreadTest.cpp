/*
 * Checks that destroying a thread handle joins a running thread, does not deadlock when called on
 * that thread, and frees a handle that was never started. The test and its thread share a Work
 * record on the test's stack, so the thread must finish with it before the test returns.
 */
#include "devlib/bus/BspThread.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct Work {
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    BspThreadHandle* self = nullptr;
    // Starts at a value other than the expected 0, so a destroy that never ran is noticed.
    std::int32_t selfDestroy = -100;
};

std::int32_t waitThenCount(void* argument) {
    auto* work = static_cast<Work*>(argument);
    while (!work->release) {
        Sleep(10);
    }
    ++work->runs;
    return 7;
}

std::int32_t destroyOwnHandle(void* argument) {
    auto* work = static_cast<Work*>(argument);
    work->selfDestroy = BspThread_Destroy(work->self);
    // Raised after selfDestroy is stored: a test that sees the count also sees the result.
    ++work->runs;
    return 0;
}

class BspThreadTest : public ::testing::Test {
protected:
    void SetUp() override { KxClock::setVirtual(true); }
    void TearDown() override { KxClock::setVirtual(false); }
};

TEST_F(BspThreadTest, DestroyJoinsAThreadStillRunning) {
    Work work;
    BspThreadHandle* handle = nullptr;
    ASSERT_EQ(BspThread_Create(&handle, nullptr), 0);
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(BspThread_Start(handle, waitThenCount, &work), 0);
    EXPECT_NE(BspThread_Start(handle, waitThenCount, &work), 0);
    // Must come before Destroy, which waits for the thread and would otherwise never return.
    work.release = true;
    EXPECT_EQ(BspThread_Destroy(handle), 0);
    EXPECT_EQ(work.runs, 1);
}

TEST_F(BspThreadTest, DestroyOnTheThreadItselfDoesNotWaitForItself) {
    Work work;
    const BspThreadAttributes attributes{kBspThreadDefaultPriority};
    ASSERT_EQ(BspThread_Create(&work.self, &attributes), 0);
    ASSERT_EQ(BspThread_Start(work.self, destroyOwnHandle, &work), 0);
    // Polls for up to 10 seconds, since the thread destroys its own handle and leaves nothing to
    // join.
    for (int i = 0; i < 1000 && work.runs == 0; ++i) {
        Sleep(10);
    }
    EXPECT_EQ(work.runs, 1);
    EXPECT_EQ(work.selfDestroy, 0);
}

TEST_F(BspThreadTest, AHandleNeverStartedIsFreedAtOnce) {
    BspThreadHandle* handle = nullptr;
    ASSERT_EQ(BspThread_Create(&handle, nullptr), 0);
    EXPECT_EQ(BspThread_Destroy(handle), 0);
    EXPECT_NE(BspThread_Create(nullptr, nullptr), 0);
}

} // namespace
