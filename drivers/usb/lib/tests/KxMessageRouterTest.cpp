/*
 * Feeds hand-built packed messages through a router and checks which handler gets each one, with
 * which bytes, and when the container completes. A test adds handlers, joins messages into one
 * buffer and calls route(), which posts the container and drains the worker on the test's own
 * thread, so the deliveries are recorded by the time it returns. Completion is separate: it waits
 * until the blocks handed out for the container are released, which a handler may put off or leave
 * to another thread. The static callbacks reach the running fixture through s_test.
 */
#include "drivers/usb/lib/KxMessageRouter.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<UCHAR>;

// A packed message as the device's stream carries it, padded to a multiple of 4.
Bytes message(UCHAR kind, USHORT routingId, const Bytes& payload, USHORT tag = 0x5A5A) {
    // The first header word holds the payload's length in its low bits and the kind in the top
    // four: kind 1 with 5 bytes gives 0x10000005, stored low byte first as 05 00 00 10.
    const ULONG word = ULONG(payload.size()) | ULONG(kind) << 28;
    Bytes bytes = {UCHAR(word), UCHAR(word >> 8), UCHAR(word >> 16), UCHAR(word >> 24),
                   UCHAR(tag),  UCHAR(tag >> 8),  UCHAR(routingId),  UCHAR(routingId >> 8)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    // The length field leaves the padding out, so the walk has to round for itself: 8 + 5 = 13
    // bytes are padded to 16. The 0xEE filler would show up in a delivery that ran past its
    // payload.
    bytes.resize((bytes.size() + 3) & ~size_t(3), 0xEE);
    return bytes;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Delivery {
    int handler;
    USHORT routingId;
    Bytes bytes; // header and payload, as the block describes them
};

struct Handler {
    // Has to stay the first member: handle() gets a pointer to the record and casts it back to the
    // Handler around it.
    KxHandlerRecord record;
    int id;
    // A negative answer refuses the block, which then stays the router's to take back; from zero
    // up the handler owns it and has to release it.
    int answer;
    bool keep; // hold the block instead of releasing it at once
};

class KxMessageRouterTest : public KxDriverLibTest {
protected:
    void SetUp() override {
        KxDriverLibTest::SetUp();
        s_test = this;
        ASSERT_EQ(0, m_worker.Initialize());
        // The pool starts with a single block, so a second one in use at the same time makes it
        // grow. The test of failed messages relies on this.
        ASSERT_EQ(0, m_pool.Initialize(sizeof(KxMessageBlock), 1));
        ASSERT_EQ(0, m_router.Initialize(&m_worker, &m_pool, m_table, 3));
        m_owner = KxRouterOwner{&m_router, 7, nullptr, &KxMessageRouterTest::completed};
    }
    void TearDown() override {
        // Blocks still held go back first, while the router and the pool they belong to are alive.
        for (KxMessageBlock* block : m_kept) {
            block->release(block);
        }
        m_router.Shutdown();
        m_pool.Destroy();
        m_worker.Destroy();
        KxDriverLibTest::TearDown();
    }

    Handler* add(USHORT id, USHORT mask, ULONG limit = 0xFFFF, int answer = 0, bool keep = false) {
        // The id is the handler's index in m_handlers, which is what the tests compare deliveries
        // with. Each Handler has its own heap allocation, so the record address given to the
        // router stays put when the vector grows.
        m_handlers.push_back(
            new Handler{{0, limit, &KxMessageRouterTest::handle}, int(m_handlers.size()), answer, keep});
        EXPECT_EQ(0, m_router.AddHandler(id, mask, &m_handlers.back()->record));
        return m_handlers.back();
    }

    // Posts a container and runs the router's work on this thread.
    KxMessageContainer* route(Bytes& data, ULONG kind = KX_CONTAINER_PACKED) {
        // The router keeps the container's address and the container points into `data`. Tests
        // therefore reserve m_containers before routing, since a reallocation would move
        // containers still awaiting completion, and keep `data` alive until then.
        m_containers.push_back(KxMessageContainer{{}, kind, &m_owner, data.data(), ULONG(data.size()), 0});
        EXPECT_EQ(0, m_router.Post(&m_containers.back()));
        m_worker.WaitAndDrain();
        return &m_containers.back();
    }

    static int handle(KxHandlerRecord* record, KxMessageBlock* block) {
        auto* handler = reinterpret_cast<Handler*>(record);
        const UCHAR* bytes = block->descriptor->address;
        s_test->m_deliveries.push_back({handler->id, KxPackedHeader::Decode(bytes).routingId,
                                        Bytes(bytes, bytes + block->descriptor->length)});
        // One descriptor covers the whole message, header included, so both lengths have to agree.
        EXPECT_EQ(block->size, block->descriptor->length);
        if (handler->answer >= 0) {
            if (handler->keep) {
                s_test->m_kept.push_back(block);
            } else {
                block->release(block);
            }
        }
        return handler->answer;
    }
    static void completed(KxRouterOwner* owner, KxMessageContainer* container, int status) {
        EXPECT_EQ(&s_test->m_owner, owner);
        // Completion runs on the thread that releases the last block, which may be the releasing
        // thread rather than the test's.
        std::lock_guard<std::mutex> lock(s_test->m_mutex);
        s_test->m_completions.push_back({container, status});
    }

    struct Completion {
        KxMessageContainer* container;
        int status;
    };

    static KxMessageRouterTest* s_test;
    KxWorker m_worker;
    KxBlockPool m_pool;
    KxMessageRouter m_router;
    KxHandlerEntry m_table[3] = {};
    KxRouterOwner m_owner{};
    std::vector<Handler*> m_handlers;
    std::vector<KxMessageContainer> m_containers = std::vector<KxMessageContainer>();
    std::vector<Delivery> m_deliveries;
    std::vector<KxMessageBlock*> m_kept;
    std::mutex m_mutex;
    std::vector<Completion> m_completions;

public:
    // Handlers outlive TearDown, because the router's table refers to their records until it is
    // shut down.
    ~KxMessageRouterTest() override {
        for (Handler* handler : m_handlers) {
            delete handler;
        }
    }
};

KxMessageRouterTest* KxMessageRouterTest::s_test = nullptr;

TEST_F(KxMessageRouterTest, TheWalkStepsByRoundedSizesAndIgnoresWhatDoesNotFit) {
    add(0x0010, 0);
    m_containers.reserve(8);
    struct Row {
        const char* what;
        Bytes data;
        std::vector<size_t> sizes; // of the messages delivered, header included
    };
    const Bytes five = message(1, 0x10, {1, 2, 3, 4, 5});
    const Bytes two = message(1, 0x10, {9, 8});
    Bytes tooLong = message(1, 0x10, {1, 2, 3, 4});
    // Overwrites the low length byte: the header now announces 40 payload bytes where 4 follow.
    // The walk has to stop there without failing the container, so the status stays 0.
    tooLong[0] = 40; // claims more than the buffer holds
    const Row rows[] = {
        {"length 5, the next header at 16", join({five, two}), {13, 10}},
        {"trailing bytes fewer than 8", join({two, Bytes{1, 2, 3, 4, 5, 6, 7}}), {10}},
        {"a last message larger than the rest", join({two, tooLong}), {10}},
        {"a header alone", message(1, 0x10, {}), {8}},
    };
    for (const Row& row : rows) {
        m_deliveries.clear();
        m_completions.clear();
        Bytes data = row.data;
        KxMessageContainer* container = route(data);
        ASSERT_EQ(row.sizes.size(), m_deliveries.size()) << row.what;
        for (size_t i = 0; i < row.sizes.size(); ++i) {
            EXPECT_EQ(row.sizes[i], m_deliveries[i].bytes.size()) << row.what;
        }
        ASSERT_EQ(1u, m_completions.size()) << row.what;
        EXPECT_EQ(container, m_completions[0].container);
        EXPECT_EQ(0, m_completions[0].status);
    }
}

TEST_F(KxMessageRouterTest, TheSmallestMatchingMaskWinsThenTheFirst) {
    add(0x0100, 0x00FF);
    add(0x0120, 0x0000);
    add(0x0100, 0x00FF); // same mask as the first, later in the table
    m_containers.reserve(4);
    // 0x0120 matches all three handlers and goes to the one with mask 0. 0x0121 and 0x01FF lie in
    // 0x0100-0x01FF, which handlers 0 and 2 share with equal masks, so the earlier entry gets
    // them.
    Bytes data = join({message(1, 0x0120, {}), message(1, 0x0121, {}), message(1, 0x01FF, {})});
    route(data);
    ASSERT_EQ(3u, m_deliveries.size());
    EXPECT_EQ(1, m_deliveries[0].handler);
    EXPECT_EQ(0, m_deliveries[1].handler);
    EXPECT_EQ(0, m_deliveries[2].handler);

    // With the first entry gone, its equal further down the table takes over the same range.
    m_router.RemoveHandler(&m_handlers[0]->record);
    m_deliveries.clear();
    Bytes again = message(1, 0x0121, {});
    route(again);
    ASSERT_EQ(1u, m_deliveries.size());
    EXPECT_EQ(2, m_deliveries[0].handler);
}

TEST_F(KxMessageRouterTest, KindTwoRewritesTheFirstPayloadWordUnderTheHandlersLimit) {
    add(0x0042, 0, 0x100);
    m_containers.reserve(4);
    struct Row {
        UCHAR kind;
        Bytes payload;
        Bytes delivered;
    };
    // Both rewritten words follow one pattern: the low byte goes up by one and wraps, the second
    // byte becomes zero, and the upper half is cut to the handler's limit. 0x123400FF has the
    // upper half 0x1234, above 0x100, and the low byte 0xFF, giving 0x01000000; 0x00807710 keeps
    // 0x0080 and becomes 0x00800011.
    const Row rows[] = {
        {2, {0xFF, 0x00, 0x34, 0x12, 0xAB}, {0x00, 0x00, 0x00, 0x01, 0xAB}}, // 0x123400FF -> 0x01000000
        {2, {0x10, 0x77, 0x80, 0x00}, {0x11, 0x00, 0x80, 0x00}},             // under the limit: kept
        {1, {0xFF, 0x00, 0x34, 0x12}, {0xFF, 0x00, 0x34, 0x12}},             // other kinds untouched
        {2, {0xFF, 0x00}, {0xFF, 0x00}},                                     // no whole word to rewrite
    };
    for (const Row& row : rows) {
        m_deliveries.clear();
        Bytes data = join({message(row.kind, 0x42, row.payload), message(1, 0x42, {0x5A, 0x5A})});
        route(data);
        ASSERT_EQ(2u, m_deliveries.size());
        EXPECT_EQ(row.delivered, Bytes(m_deliveries[0].bytes.begin() + 8, m_deliveries[0].bytes.end()));
        EXPECT_EQ(UCHAR(0x5A), m_deliveries[1].bytes[4]); // the next header is untouched
        EXPECT_EQ(UCHAR(0x02), m_deliveries[1].bytes[0]);
    }
}

TEST_F(KxMessageRouterTest, FailedMessagesAreDroppedAndTheContainerCompletesOnce) {
    add(0x0001, 0, 0xFFFF, -5);
    Handler* keeping = add(0x0002, 0, 0xFFFF, 0, true);
    m_containers.reserve(8);

    // No handler (-34) and a handler's refusal: both blocks go back, the walk goes on.
    Bytes data = join({message(1, 0x0009, {1}), message(1, 0x0001, {2}), message(1, 0x0002, {3})});
    KxMessageContainer* container = route(data);
    // The message for 0x0009 reaches no handler, so the two deliveries are the refused one and the
    // kept one. Only the kept one still occupies a block.
    EXPECT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(1, m_pool.InUse());
    EXPECT_TRUE(m_completions.empty()); // one block still held
    m_kept.back()->release(m_kept.back());
    // Forgetting the block matters: TearDown releases whatever is left in m_kept and would release
    // it a second time.
    m_kept.clear();
    ASSERT_EQ(1u, m_completions.size());
    EXPECT_EQ(container, m_completions[0].container);
    EXPECT_EQ(0, m_completions[0].status);
    EXPECT_EQ(0, m_pool.InUse());

    // No block (-19): the pool cannot grow for the second message.
    m_deliveries.clear();
    m_completions.clear();
    Bytes three = join({message(1, 0x0002, {1}), message(1, 0x0002, {2}), message(1, 0x0002, {3})});
    void* spare = m_pool.Allocate(); // the pool's only free block is taken
    // Lets one allocation through and fails the next. With the spare block taken and deliveries
    // being kept, each message needs the pool to grow: the first succeeds, the second meets the
    // failure and is dropped, the third succeeds again.
    KxPoolInjectFailure(KX_TAG_DRIVER, 1, 1);
    route(three);
    m_pool.Free(spare);
    ASSERT_EQ(2u, m_deliveries.size());
    EXPECT_EQ(1, m_deliveries[0].bytes[8]);
    EXPECT_EQ(3, m_deliveries[1].bytes[8]);
    for (KxMessageBlock* block : m_kept) {
        block->release(block);
    }
    m_kept.clear();
    EXPECT_EQ(1u, m_completions.size());

    // A full table refuses; a container of another kind, or empty, completes with -3.
    EXPECT_EQ(0, m_router.AddHandler(3, 0, &keeping->record));
    EXPECT_EQ(KX_ERROR_TABLE_FULL, m_router.AddHandler(4, 0, &keeping->record));
    m_completions.clear();
    Bytes other = message(1, 0x0002, {1});
    route(other, 1);
    Bytes empty;
    route(empty);
    ASSERT_EQ(2u, m_completions.size());
    EXPECT_EQ(KX_ERROR_BAD_CONTAINER, m_completions[0].status);
    EXPECT_EQ(KX_ERROR_BAD_CONTAINER, m_completions[1].status);
    EXPECT_TRUE(m_kept.empty());
}

// Releases the blocks the handler hands over, on its own thread, while the walk goes on.
struct Releaser {
    // Guards `blocks`, which the walk fills while the releasing thread empties it.
    std::mutex mutex;
    std::vector<KxMessageBlock*> blocks;
    std::atomic<bool> stop{false};
};

// The handler record carries no context of its own, so handOver finds its list through this
// pointer.
Releaser* s_releaser = nullptr;

// Answers 0 while the block is still in use, thereby taking over the duty to release it.
int handOver(KxHandlerRecord*, KxMessageBlock* block) {
    std::lock_guard<std::mutex> lock(s_releaser->mutex);
    s_releaser->blocks.push_back(block);
    return 0;
}

DWORD releaseBlocks(LPVOID parameter) {
    auto* releaser = static_cast<Releaser*>(parameter);
    for (;;) {
        const bool last = releaser->stop; // read before the swap: nothing is handed over after it
        std::vector<KxMessageBlock*> blocks;
        {
            std::lock_guard<std::mutex> lock(releaser->mutex);
            blocks.swap(releaser->blocks);
        }
        // The lock is already dropped here, so the walk can hand over more blocks while these are
        // released and containers complete.
        for (KxMessageBlock* block : blocks) {
            block->release(block);
        }
        // A last pass that still found blocks goes round once more; the thread leaves only after
        // an empty one.
        if (blocks.empty() && last) {
            return 0;
        }
    }
}

TEST_F(KxMessageRouterTest, BlocksReleasedOnAnotherThreadCompleteEachContainerOnce) {
    Releaser releaser;
    s_releaser = &releaser;
    KxHandlerRecord record{0, 0xFFFF, handOver};
    ASSERT_EQ(0, m_router.AddHandler(0x0077, 0, &record));
    HANDLE thread = CreateThread(nullptr, 0, releaseBlocks, &releaser, 0, nullptr);
    constexpr int kContainers = 200;
    std::vector<Bytes> buffers;
    for (int i = 0; i < kContainers; ++i) {
        Bytes data;
        // Container i holds i % 7 + 1 messages with payloads of 0, 1, 2 and so on bytes. For i = 9
        // that is three messages of 8, 12 and 12 bytes, padding included.
        for (int m = 0; m <= i % 7; ++m) {
            const Bytes one = message(1, 0x0077, Bytes(size_t(m), UCHAR(m)));
            data.insert(data.end(), one.begin(), one.end());
        }
        buffers.push_back(data);
    }
    // Completions may arrive after route() has returned, and they are turned into indexes by
    // pointer distance below, so the containers must not move.
    m_containers.reserve(kContainers);
    for (Bytes& data : buffers) {
        route(data);
    }
    // Set once the last route() has drained the worker, when no further block can be handed over.
    releaser.stop = true;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    ASSERT_EQ(size_t(kContainers), m_completions.size());
    std::vector<int> seen(kContainers, 0);
    for (const Completion& completion : m_completions) {
        EXPECT_EQ(0, completion.status);
        ++seen[size_t(completion.container - m_containers.data())];
    }
    // The total alone would not notice one container completing twice and another not at all.
    EXPECT_EQ(std::vector<int>(kContainers, 1), seen);
    EXPECT_EQ(0, m_pool.InUse());
}

} // namespace
