/*
 * Checks the kernel-style lock, mutex, semaphore and counter wrappers for their result codes, and
 * for what they leave behind when an allocation fails. The fixture puts the clock on virtual time
 * and counts the driver tag's pool blocks around each test, so a test must free whatever it
 * creates or it fails in TearDown. Contention on the mutex comes from a second thread, which
 * shares a Holder with the test and is stepped through two events.
 */
#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxKernelSemaphore.h"
#include "drivers/usb/lib/KxLockHandle.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class KxSyncWrappersTest : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        m_poolBefore = KxPoolTagCount(KX_TAG_DRIVER).blocks;
    }
    // Injections are process-wide state, so one still armed here would fail an allocation of a
    // later test.
    void TearDown() override {
        KxPoolClearInjections();
        EXPECT_EQ(m_poolBefore, KxPoolTagCount(KX_TAG_DRIVER).blocks);
        KxClock::setVirtual(false);
    }

private:
    SIZE_T m_poolBefore = 0;
};

// A thread that holds the mutex until the test lets it go.
struct Holder {
    KxKernelMutex* mutex;
    KEVENT taken;
    // May start out set, in which case the thread releases the mutex as soon as it has it.
    KEVENT letGo;
};

// Lock and Release stay on this one thread because the mutex belongs to the thread that took it.
// The Holder sits on the test's stack, so the test must join the thread before it returns.
DWORD holdMutex(LPVOID parameter) {
    auto* holder = static_cast<Holder*>(parameter);
    KxKernelMutex::Lock(holder->mutex);
    KeSetEvent(&holder->taken, 0, FALSE);
    KeWaitForSingleObject(&holder->letGo, Executive, KernelMode, FALSE, nullptr);
    KxKernelMutex::Release(holder->mutex);
    return 0;
}

TEST_F(KxSyncWrappersTest, CreateWithoutMemoryAnswersMinusNineAndLeavesNothing) {
    struct Row {
        ULONG skip;
        const char* what;
    };
    // skip lets that many allocations through before one fails. With 2, the handle and the spin
    // lock object already exist, and Create has to give both back or the block count in TearDown
    // differs.
    for (const Row& row : {Row{0, "handle"}, Row{1, "spin lock object"}, Row{2, "kernel spin lock"}}) {
        KxPoolInjectFailure(KX_TAG_DRIVER, 1, row.skip);
        // Starts as a non-null dummy, so the null check below proves that Create itself clears the
        // pointer on failure.
        KxLockHandle* handle = reinterpret_cast<KxLockHandle*>(1);
        EXPECT_EQ(KX_ERROR_NO_MEMORY, KxLockHandle::Create(&handle)) << row.what;
        EXPECT_EQ(nullptr, handle) << row.what;
        KxPoolClearInjections();
    }
    KxPoolInjectFailure(KX_TAG_DRIVER, 1);
    KxKernelMutex* mutex = nullptr;
    EXPECT_EQ(KX_ERROR_NO_MEMORY, KxKernelMutex::Create(&mutex));
    KxPoolInjectFailure(KX_TAG_DRIVER, 1);
    KxKernelSemaphore* semaphore = nullptr;
    EXPECT_EQ(KX_ERROR_NO_MEMORY, KxKernelSemaphore::Create(&semaphore, 0, 0));
}

TEST_F(KxSyncWrappersTest, AcquireOnAFailedCreateAnswersMinusFortyThreeWithNoLevelChange) {
    KxPoolInjectFailure(KX_TAG_DRIVER, 1);
    KxLockHandle* handle = nullptr;
    ASSERT_EQ(KX_ERROR_NO_MEMORY, KxLockHandle::Create(&handle));
    EXPECT_EQ(KX_ERROR_NO_LOCK, KxLockHandle::Acquire(handle));
    // Had Acquire raised the level before looking for a lock, this would read DISPATCH_LEVEL.
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    EXPECT_EQ(KX_ERROR_NO_LOCK, KxLockHandle::Release(handle));

    ASSERT_EQ(0, KxLockHandle::Create(&handle));
    EXPECT_EQ(0, KxLockHandle::Acquire(handle));
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    EXPECT_EQ(0, KxLockHandle::Release(handle));
    EXPECT_EQ(PASSIVE_LEVEL, KeGetCurrentIrql());
    KxLockHandle::Destroy(handle);
}

TEST_F(KxSyncWrappersTest, WaitOnAMutexHeldElsewhereTimesOutAfterItsMilliseconds) {
    Holder holder{};
    ASSERT_EQ(0, KxKernelMutex::Create(&holder.mutex));
    KeInitializeEvent(&holder.taken, NotificationEvent, FALSE);
    KeInitializeEvent(&holder.letGo, NotificationEvent, FALSE);
    HANDLE thread = CreateThread(nullptr, 0, holdMutex, &holder, 0, nullptr);
    // Without this wait the test could win the mutex first, and the timed wait would return 0.
    KeWaitForSingleObject(&holder.taken, Executive, KernelMode, FALSE, nullptr);

    const std::uint64_t before = KxClock::now();
    EXPECT_EQ(KX_ERROR_TIMEOUT, KxKernelMutex::Wait(holder.mutex, 10));
    // The clock counts nanoseconds: 10 ms is 10,000,000. Exact equality holds only on virtual
    // time.
    EXPECT_EQ(10000000u, KxClock::now() - before);

    KeSetEvent(&holder.letGo, 0, FALSE);
    EXPECT_EQ(0, KxKernelMutex::Wait(holder.mutex, -1));
    EXPECT_EQ(0, KxKernelMutex::Release(holder.mutex));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    KxKernelMutex::Free(holder.mutex);
}

TEST_F(KxSyncWrappersTest, TheOwnerLocksTwiceAndFreesAfterTwoReleases) {
    Holder holder{};
    ASSERT_EQ(0, KxKernelMutex::Create(&holder.mutex));
    EXPECT_EQ(0, KxKernelMutex::Lock(holder.mutex));
    EXPECT_EQ(0, KxKernelMutex::Lock(holder.mutex));
    EXPECT_EQ(2u, KxKernelMutex::HolderCount(holder.mutex));

    KeInitializeEvent(&holder.taken, NotificationEvent, FALSE);
    KeInitializeEvent(&holder.letGo, NotificationEvent, TRUE);
    HANDLE thread = CreateThread(nullptr, 0, holdMutex, &holder, 0, nullptr);
    LARGE_INTEGER shortly;
    // Negative means relative, in units of 100 ns: -100000 is 10 ms.
    shortly.QuadPart = -10 * 10000;
    EXPECT_EQ(0, KxKernelMutex::Release(holder.mutex));
    // One release takes the count from 2 to 1, so the thread is still blocked and taken stays
    // unset.
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&holder.taken, Executive, KernelMode, FALSE, &shortly));
    EXPECT_EQ(0, KxKernelMutex::Release(holder.mutex));
    EXPECT_EQ(STATUS_WAIT_0, KeWaitForSingleObject(&holder.taken, Executive, KernelMode, FALSE, &shortly));
    // A release with no wait of its own is refused.
    EXPECT_EQ(KX_ERROR_WAIT, KxKernelMutex::Release(holder.mutex));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    KxKernelMutex::Free(holder.mutex);
}

TEST_F(KxSyncWrappersTest, AReleaseBeyondTheLimitIsTracedAndNotReported) {
    std::vector<std::string> lines;
    // The hook captures lines by reference and must be taken out before that vector goes out of
    // scope.
    WinDebugOutputHook previous =
        WinSetDebugOutputHook([&lines](const std::string& line) { lines.push_back(line); });
    KxKernelSemaphore* semaphore = nullptr;
    ASSERT_EQ(0, KxKernelSemaphore::Create(&semaphore, 999, 0));
    EXPECT_EQ(0, KxKernelSemaphore::Release(semaphore)); // the 1000th count fits a limit of 0 = 1000
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(0, KxKernelSemaphore::Release(semaphore));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("KxKernelSemaphore::Release()"));
    // 999 initial counts plus one accepted release make 1000, so the release over the limit cost
    // none of them.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(0, KxKernelSemaphore::Wait(semaphore));
    }
    WinSetDebugOutputHook(previous);
    KxKernelSemaphore::Free(semaphore);
}

TEST_F(KxSyncWrappersTest, InterlockedCountersAnswerTheNewValue) {
    volatile LONG counter = 0;
    EXPECT_EQ(1, KxInterlockedIncrement(&counter));
    EXPECT_EQ(0, KxInterlockedDecrement(&counter));
    // The count is signed and passes below zero. Returning old values would have given 0, 1, 0
    // over these three calls.
    EXPECT_EQ(-1, KxInterlockedDecrement(&counter));
}

} // namespace
