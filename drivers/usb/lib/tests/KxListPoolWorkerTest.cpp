/*
 * Exercises the linked list, the gather reader, the block pool and the worker. The pool tests
 * count the driver's allocations and make chosen ones fail. The worker tests run a real thread
 * that loops on WaitAndDrain, and use events to hold an item in the middle of its run, so that
 * queueing and cancelling meet a known state instead of a race. The fixture then checks that the
 * pool blocks were given back.
 */
#include "drivers/usb/lib/KxBlockPool.h"
#include "drivers/usb/lib/KxGatherReader.h"
#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxWorker.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using KxListTest = KxDriverLibTest;
using KxBlockPoolTest = KxDriverLibTest;
using KxWorkerTest = KxDriverLibTest;

// The link must stay the first member, because values casts a link's address straight to its Node.
struct Node {
    KxLink link;
    int value;
};

std::vector<int> values(KxLink& head) {
    std::vector<int> out;
    for (KxLink* link = head.next; link != &head; link = link->next) {
        out.push_back(reinterpret_cast<Node*>(link)->value);
    }
    return out;
}

TEST_F(KxListTest, PushPopUnlinkAndSpliceKeepOrder) {
    Node nodes[5] = {{{}, 1}, {{}, 2}, {{}, 3}, {{}, 4}, {{}, 5}};
    KxLink a;
    KxLink b;
    a.Initialize();
    b.Initialize();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(nullptr, a.PopFront());
    a.PushBack(&nodes[1].link);
    a.PushBack(&nodes[2].link);
    a.PushFront(&nodes[0].link);
    b.PushBack(&nodes[3].link);
    b.PushBack(&nodes[4].link);
    nodes[1].link.Unlink();
    EXPECT_EQ(nullptr, nodes[1].link.next);
    EXPECT_FALSE(nodes[1].link.IsQueued());
    EXPECT_EQ((std::vector<int>{1, 3}), values(a));
    b.SpliceTo(a);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5}), values(a));
    b.SpliceTo(a); // an empty list moves nothing
    EXPECT_EQ(&nodes[0].link, a.PopFront());
    EXPECT_EQ((std::vector<int>{3, 4, 5}), values(a));
    // values follows only the next pointers, so the head's back link to the tail is checked
    // separately.
    EXPECT_EQ(&nodes[4].link, a.previous);
}

TEST_F(KxListTest, TheGatherReaderCrossesItsBuffers) {
    const UCHAR one[] = {1, 2, 3};
    const UCHAR two[] = {4};
    const UCHAR three[] = {5, 6, 7, 8};
    // The buffers hold 8 bytes but the reader is told 7, so the final 8 must not arrive. The empty
    // descriptor in the middle has to be stepped over, and the read of 4 bytes takes 3, 4, 5 and 6
    // from three buffers.
    const KxGatherDescriptor descriptors[] = {{one, 3}, {nullptr, 0}, {two, 1}, {three, 4}};
    KxGatherReader reader;
    reader.Initialize(descriptors, 7);
    UCHAR out[8] = {};
    EXPECT_EQ(2u, reader.Read(out, 2));
    EXPECT_EQ(4u, reader.Read(out + 2, 4));
    EXPECT_EQ(1u, reader.Read(out + 6, 5)); // only what remains
    EXPECT_EQ(0u, reader.Read(out + 7, 1));
    const UCHAR expected[] = {1, 2, 3, 4, 5, 6, 7, 0};
    EXPECT_EQ(0, std::memcmp(expected, out, 8));
}

TEST_F(KxBlockPoolTest, SizesAreRaisedAndTheLastFreedBlockComesBackFirst) {
    KxBlockPool pool;
    // Both arguments are too small: the block size of 1 is raised to that of a link, and 0 blocks
    // per chunk to 1.
    ASSERT_EQ(0, pool.Initialize(1, 0));
    EXPECT_EQ(sizeof(KxLink), pool.BlockSize()); // a free block holds its link
    // Counted after Initialize, so the first chunk is already in the figure and only the second
    // Allocate adds to it.
    const SIZE_T chunks = KxPoolTagCount(KX_TAG_DRIVER).blocks;
    void* first = pool.Allocate(); // the whole first chunk
    void* second = pool.Allocate();
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(chunks + 1, KxPoolTagCount(KX_TAG_DRIVER).blocks); // one block per chunk
    pool.Free(first);
    pool.Free(second);
    EXPECT_EQ(second, pool.Allocate());
    EXPECT_EQ(first, pool.Allocate());
    EXPECT_EQ(2, pool.InUse());
    pool.Free(first);
    pool.Free(second);
    EXPECT_EQ(0, pool.InUse());
    EXPECT_EQ(2, pool.Peak()); // the peak never falls
    pool.Destroy();

    ASSERT_EQ(0, pool.Initialize(21, 4));
    EXPECT_EQ(24u, pool.BlockSize()); // aligned for the link
    pool.Destroy();
}

TEST_F(KxBlockPoolTest, AGrowthWithoutMemoryAnswersNullAndCountsNothing) {
    KxBlockPool pool;
    ASSERT_EQ(0, pool.Initialize(32, 2));
    void* a = pool.Allocate();
    void* b = pool.Allocate();
    // Two blocks fill the first chunk, so the third Allocate has to grow the pool. Only that one
    // allocation fails; the next attempt succeeds.
    KxPoolInjectFailure(KX_TAG_DRIVER, 1);
    EXPECT_EQ(nullptr, pool.Allocate());
    EXPECT_EQ(2, pool.InUse());
    EXPECT_EQ(2, pool.Peak());
    void* c = pool.Allocate();
    EXPECT_NE(nullptr, c);
    EXPECT_EQ(3, pool.Peak());
    pool.Free(a);
    pool.Free(b);
    pool.Free(c);
    pool.Destroy();

    // Skipping 0 or 1 allocations makes the first or the second one inside Initialize fail.
    // Destroy must cope with either half-built pool.
    for (ULONG skip : {0u, 1u}) {
        KxPoolInjectFailure(KX_TAG_DRIVER, 1, skip);
        EXPECT_EQ(KX_ERROR_NO_MEMORY, pool.Initialize(32, 2)) << skip;
        pool.Destroy();
        KxPoolClearInjections();
    }
}

// A worker thread as the worker's user runs it: wait-and-drain until told to stop.
struct Runner {
    KxWorker worker;
    volatile LONG stop = 0;
    HANDLE thread = nullptr;
};

DWORD runWorker(LPVOID parameter) {
    auto* runner = static_cast<Runner*>(parameter);
    // Exchanging 0 for 0 changes nothing and serves as an atomic read of the flag.
    while (InterlockedCompareExchange(&runner->stop, 0, 0) == 0) {
        runner->worker.WaitAndDrain();
    }
    return 0;
}

void startRunner(Runner& runner) {
    ASSERT_EQ(0, runner.worker.Initialize());
    runner.thread = CreateThread(nullptr, 0, runWorker, &runner, 0, nullptr);
}

void stopRunner(Runner& runner) {
    // The flag is set before the wake. The other way round, the worker could wake, still see 0 and
    // go back to a wait that nothing ends. The thread is joined before Destroy frees the objects
    // it waits on.
    InterlockedExchange(&runner.stop, 1);
    runner.worker.Wake();
    WaitForSingleObject(runner.thread, INFINITE);
    CloseHandle(runner.thread);
    runner.worker.Destroy();
}

// The item comes first because logJob casts the item pointer back to its Job. A job with a started
// event also needs letGo, which is used without a check.
struct Job {
    KxWorkItem item;
    std::vector<int>* log;
    int id;
    KxKernelEvent* started;
    KxKernelEvent* letGo;
    KxKernelEvent* done;
};

void logJob(KxWorkItem* item) {
    Job* job = reinterpret_cast<Job*>(item);
    if (job->started != nullptr) {
        job->started->Set();
        job->letGo->Wait(0xFFFFFFFF);
    }
    // The entry is logged before done is signalled, so a test that has waited for done can read
    // the vector while the worker no longer writes to it.
    job->log->push_back(job->id);
    if (job->done != nullptr) {
        job->done->Set();
    }
}

TEST_F(KxWorkerTest, ItemsRunOnceEachInQueueOrder) {
    Runner runner;
    startRunner(runner);
    std::vector<int> log;
    KxKernelEvent started, letGo, done;
    started.Initialize();
    letGo.Initialize();
    done.Initialize();
    Job gate{{}, &log, 0, &started, &letGo, nullptr};
    Job a{{}, &log, 1, nullptr, nullptr, nullptr};
    Job b{{}, &log, 2, nullptr, nullptr, &done};
    gate.item.Initialize(&runner.worker, logJob);
    a.item.Initialize(&runner.worker, logJob);
    b.item.Initialize(&runner.worker, logJob);
    // The gate item occupies the worker until letGo is set. Without it, the worker could run a
    // between its two Queue calls and log it twice.
    ASSERT_EQ(0, gate.item.Queue());
    started.Wait(0xFFFFFFFF); // the worker is busy: a and b wait their turn
    EXPECT_EQ(0, a.item.Queue());
    EXPECT_EQ(0, a.item.Queue()); // queued twice before it runs: runs once
    EXPECT_EQ(0, b.item.Queue());
    letGo.Set();
    done.Wait(0xFFFFFFFF);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), log);
    // The join also makes sure the worker has finished with the jobs and events on this stack
    // before they go out of scope.
    stopRunner(runner);

    Job lone{{}, &log, 3, nullptr, nullptr, nullptr};
    lone.item.Initialize(nullptr, logJob);
    EXPECT_EQ(KX_ERROR_NO_WORKER, lone.item.Queue());
}

struct Canceller {
    Job* job;
    KxKernelEvent cancelled;
};

DWORD cancelJob(LPVOID parameter) {
    auto* canceller = static_cast<Canceller*>(parameter);
    // Runs on a thread of its own because the call blocks on the worker's mutex while the test
    // thread still has to let the item go.
    canceller->job->item.Cancel();
    canceller->cancelled.Set();
    return 0;
}

TEST_F(KxWorkerTest, CancelWaitsForARunningItemAndUnbindsIt) {
    Runner runner;
    startRunner(runner);
    std::vector<int> log;
    KxKernelEvent started, letGo;
    started.Initialize();
    letGo.Initialize();
    Job running{{}, &log, 1, &started, &letGo, nullptr};
    running.item.Initialize(&runner.worker, logJob);
    ASSERT_EQ(0, running.item.Queue());
    started.Wait(0xFFFFFFFF);

    Canceller canceller{&running, {}};
    canceller.cancelled.Initialize();
    HANDLE thread = CreateThread(nullptr, 0, cancelJob, &canceller, 0, nullptr);
    // On virtual time the wait ends at its deadline only once every thread waits: the cancel is
    // blocked on the item.
    canceller.cancelled.Wait(50);
    EXPECT_FALSE(canceller.cancelled.IsSet());
    letGo.Set();
    // The cancel gets the mutex only after the item's function has returned, so the log already
    // holds the 1 when this wait ends.
    canceller.cancelled.Wait(0xFFFFFFFF);
    EXPECT_EQ((std::vector<int>{1}), log);
    EXPECT_EQ(KX_ERROR_NO_WORKER, running.item.Queue());
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    stopRunner(runner);

    // A queued item that is cancelled never runs: the wake it gave finds nothing.
    KxWorker idle;
    ASSERT_EQ(0, idle.Initialize());
    Job queued{{}, &log, 2, nullptr, nullptr, nullptr};
    queued.item.Initialize(&idle, logJob);
    // No thread serves this worker, so the item is certain to be still queued when Cancel unlinks
    // it.
    ASSERT_EQ(0, queued.item.Queue());
    queued.item.Cancel();
    // Cancel does not take back the semaphore count that Queue added, so this wait returns at once
    // and the drain meets an empty list.
    idle.WaitAndDrain();
    EXPECT_EQ((std::vector<int>{1}), log);
    idle.Destroy();
}

} // namespace
