// Ports and the router engine: packets travel from an application port's buffer through the
// engine's thread to the port registered for their destination and back as a returned buffer.
#include "drivers/usb/lib/KxMessagePort.h"
#include "drivers/usb/lib/KxRouterEngine.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KeSync.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

int g_owner = 0;
std::atomic<int> g_wakes{0};
void countWake(void*) {
    ++g_wakes;
}

// Fills a buffer with one packet of `data` bytes to `destination`, the header's tag 0x5A5A.
void fill(UCHAR* buffer, USHORT destination, ULONG data, UCHAR seed = 1) {
    UCHAR* packet = buffer + KxMessagePort::kPacketOffset;
    const ULONG word = data;
    const UCHAR header[8] = {UCHAR(word),        UCHAR(word >> 8),       0, 0, 0x5A, 0x5A,
                             UCHAR(destination), UCHAR(destination >> 8)};
    std::memcpy(packet, header, sizeof(header));
    for (ULONG i = 0; i < data; ++i) {
        packet[8 + i] = UCHAR(seed + i);
    }
}

// Waits (virtual time) until `done` holds, at most 10 s.
template <typename F> bool eventually(F done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) {
            return true;
        }
        Sleep(10);
    }
    return done();
}

class KxMessagePortTest : public KxDriverLibTest {
protected:
    void SetUp() override {
        KxDriverLibTest::SetUp();
        g_wakes = 0;
        ASSERT_EQ(KxRouterEngine::kOpen, m_engine.Start());
        EXPECT_EQ(KxRouterEngine::kThreadRunning, m_engine.ThreadState());
    }
    void TearDown() override {
        m_app.Close();
        m_bulk.Close();
        m_engine.Stop();
        EXPECT_FALSE(m_engine.IsOpen());
        KxDriverLibTest::TearDown();
    }
    void openBoth(ULONG appId = 40) {
        ASSERT_EQ(0, m_app.Open(&g_owner, &m_engine, KxAppMessagePort::kMaximumMessage, USHORT(appId * 256),
                                KxAppMessagePort::kMask, -1, "APP"));
        ASSERT_EQ(0, m_bulk.Open(&g_owner, &m_engine, KxChannelMessagePort::kMaximumMessage,
                                 KxChannelMessagePort::kId, KxChannelMessagePort::kMask, -1, "Bulk"));
    }

    KxRouterEngine m_engine;
    KxKernelEvent m_appEvent;
    KxAppMessagePort m_app{64, &m_appEvent};
    KxChannelMessagePort m_bulk{KxChannelMessagePort::kBuffers, &countWake};
};

} // namespace

TEST_F(KxMessagePortTest, APortOfSixtyFourHandsOutSixtyThreeUntilOneReturns) {
    openBoth();
    std::vector<UCHAR*> taken;
    while (UCHAR* buffer = m_app.GetFreeBuffer()) {
        taken.push_back(buffer);
        ASSERT_LE(taken.size(), 64u);
    }
    EXPECT_EQ(63u, taken.size());
    EXPECT_EQ(1u, m_app.FreeCount());
    EXPECT_FALSE(m_app.IsIdle());
    m_app.ReturnBuffer(taken.back());
    taken.pop_back();
    UCHAR* again = m_app.GetFreeBuffer();
    EXPECT_NE(nullptr, again);
    EXPECT_EQ(nullptr, m_app.GetFreeBuffer());
    taken.push_back(again);
    for (UCHAR* buffer : taken) {
        m_app.ReturnBuffer(buffer);
    }
    EXPECT_TRUE(m_app.IsIdle());
}

// A 5-byte packet takes a 16-byte record: it reaches the outbound port whole (13 bytes), and the
// sender's buffer comes back only once the receiver completes it, waking the owner's worker.
TEST_F(KxMessagePortTest, AFiveBytePacketIsPostedAsASixteenByteRecordAndDelivered) {
    openBoth();
    UCHAR* buffer = m_app.GetFreeBuffer();
    ASSERT_NE(nullptr, buffer);
    fill(buffer, 0x0123, 5);
    EXPECT_EQ(16u, KxMessagePort::RecordLength(buffer + KxMessagePort::kPacketOffset));
    ASSERT_EQ(0, m_app.Send(buffer));
    ASSERT_TRUE(m_bulk.ReceiveEvent().Wait(5000));
    KxMessageBlock* packet = m_bulk.TakeReceived();
    ASSERT_NE(nullptr, packet);
    EXPECT_EQ(13u, packet->size);
    ASSERT_EQ(13u, packet->message.length);
    EXPECT_EQ(0, std::memcmp(buffer + KxMessagePort::kPacketOffset, packet->message.address, 13));
    EXPECT_EQ(nullptr, m_bulk.TakeReceived());
    EXPECT_EQ(1, m_app.OutstandingSends());
    EXPECT_FALSE(m_app.IsIdle());
    EXPECT_EQ(0, m_bulk.CompleteReceived(packet, 0));
    EXPECT_TRUE(eventually([&] { return m_app.IsIdle(); }));
    EXPECT_EQ(0, m_app.OutstandingSends());
    EXPECT_EQ(KxMessagePort::kMissingArgument, m_bulk.CompleteReceived(nullptr, 0));
}

// Routed by destination: the outbound port takes 0x0000-0x0FFF, an application id 40 its
// 0x2800-0x28FF; nothing else reaches either, and the sender's buffers all return.
TEST_F(KxMessagePortTest, PacketsGoToThePortOfTheirDestination) {
    openBoth(40);
    const struct {
        USHORT destination;
        bool toBulk;
        bool toApp;
    } rows[] = {{0x0000, true, false}, {0x0FFF, true, false},  {0x2800, false, true},
                {0x28FF, false, true}, {0x2900, false, false}, {0x1000, false, false}};
    KxChannelMessagePort sender{KxChannelMessagePort::kBuffers, nullptr};
    ASSERT_EQ(0, sender.Open(&g_owner, &m_engine, 512, 0x7000, 0xFF, -1, "Sender"));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.destination);
        UCHAR* buffer = sender.GetFreeBuffer();
        ASSERT_NE(nullptr, buffer);
        fill(buffer, row.destination, 4);
        ASSERT_EQ(0, sender.Send(buffer));
        ASSERT_TRUE(
            eventually([&] { return sender.IsIdle() || m_bulk.HasReceived() || m_app.HasReceived(); }));
        KxMessageBlock* atBulk = m_bulk.TakeReceived();
        KxMessageBlock* atApp = m_app.TakeReceived();
        EXPECT_EQ(row.toBulk, atBulk != nullptr);
        EXPECT_EQ(row.toApp, atApp != nullptr);
        m_bulk.CompleteReceived(atBulk, 0);
        m_app.CompleteReceived(atApp, 0);
        EXPECT_TRUE(eventually([&] { return sender.IsIdle(); }));
    }
    sender.Close();
}

// A packet of 600 bytes (header included) to a port whose maximum is 512 is refused with -36 and
// its sender's buffer comes back; the base kind receives nothing (-45) and sends nothing.
TEST_F(KxMessagePortTest, APacketAboveThePortsMaximumIsRefused) {
    openBoth();
    KxMessageBlock block{};
    block.size = 600;
    EXPECT_EQ(KxMessagePort::kErrorTooLarge, m_bulk.OnReceive(&block));
    block.size = 512;
    UCHAR* buffer = m_app.GetFreeBuffer();
    ASSERT_NE(nullptr, buffer);
    fill(buffer, 0x0001, 592);
    ASSERT_EQ(0, m_app.Send(buffer));
    EXPECT_TRUE(eventually([&] { return m_app.IsIdle(); }));
    EXPECT_FALSE(m_bulk.HasReceived());

    KxMessagePort plain{4};
    EXPECT_EQ(KxMessagePort::kErrorDoesNotReceive, plain.OnReceive(&block));
    EXPECT_EQ(KxMessagePort::kDoesNotSend, plain.Send(buffer));
    EXPECT_EQ(KxMessagePort::kMissingArgument, plain.Open(nullptr, &m_engine, 512, 0, 0, -1, "x"));
    EXPECT_EQ(KxMessagePort::kMissingArgument, plain.Open(&g_owner, nullptr, 512, 0, 0, -1, "x"));
}

// Without its buffers a port opens but hands none out and takes no packets; a full table refuses
// the registration and leaves the port closed.
TEST_F(KxMessagePortTest, APortWithoutBuffersOrARouterEntry) {
    // The lock takes two blocks and the scratch area one; the buffers fail.
    KxPoolInjectFailure(KX_TAG_DRIVER, 1, 3);
    KxAppMessagePort starved{8, nullptr};
    EXPECT_EQ(0, starved.Open(&g_owner, &m_engine, 4096, 0x2000, 255, -1, "APP"));
    KxPoolClearInjections();
    EXPECT_TRUE(starved.IsOpen());
    EXPECT_EQ(nullptr, starved.GetFreeBuffer());
    starved.Close();

    std::vector<KxAppMessagePort*> ports;
    for (ULONG i = 0; i < KxRouterEngine::kHandlers; ++i) {
        ports.push_back(new KxAppMessagePort(2, nullptr));
        ASSERT_EQ(0, ports.back()->Open(&g_owner, &m_engine, 4096, USHORT((i + 32) * 256), 255, -1, "APP"));
    }
    KxAppMessagePort extra{2, nullptr};
    EXPECT_EQ(KxRouterEngine::kClosed, extra.Open(&g_owner, &m_engine, 4096, 0x7F00, 255, -1, "APP"));
    EXPECT_FALSE(extra.IsOpen());
    for (KxAppMessagePort* port : ports) {
        delete port;
    }
}

namespace {

// A receiving port whose delivery holds the engine's thread until it is let go.
class KxHoldingPort : public KxChannelMessagePort {
public:
    KxHoldingPort() : KxChannelMessagePort(8, nullptr) {
        KeInitializeEvent(&entered, NotificationEvent, FALSE);
        KeInitializeEvent(&letGo, NotificationEvent, FALSE);
    }
    int OnReceive(KxMessageBlock* packet) override {
        KeSetEvent(&entered, 0, FALSE);
        KeWaitForSingleObject(&letGo, Executive, KernelMode, FALSE, nullptr);
        // Refused, so the router gives the block back before the thread leaves.
        (void)packet;
        return kErrorTooLarge;
    }
    KEVENT entered;
    KEVENT letGo;
};

struct Stopper {
    KxRouterEngine* engine;
    std::atomic<bool> stopped{false};
};

DWORD stopEngine(LPVOID context) {
    auto* stopper = static_cast<Stopper*>(context);
    stopper->engine->Stop();
    stopper->stopped = true;
    return 0;
}

} // namespace

// Stop with a delivery running waits for the thread however long it takes (well past the old
// 20 s), and tears the router down only after the thread has left it.
TEST_F(KxMessagePortTest, StopWaitsForADeliveryInProgress) {
    openBoth();
    KxHoldingPort holding;
    ASSERT_EQ(0, holding.Open(&g_owner, &m_engine, 512, 0x3000, 0xFF, -1, "Hold"));
    UCHAR* buffer = m_app.GetFreeBuffer();
    ASSERT_NE(nullptr, buffer);
    fill(buffer, 0x3001, 8);
    ASSERT_EQ(0, m_app.Send(buffer));
    KeWaitForSingleObject(&holding.entered, Executive, KernelMode, FALSE, nullptr);

    Stopper stopper{&m_engine};
    HANDLE thread = CreateThread(nullptr, 0, stopEngine, &stopper, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    Sleep(25000);
    EXPECT_FALSE(stopper.stopped.load());
    EXPECT_EQ(KxRouterEngine::kThreadStopRequested, m_engine.ThreadState());
    KeSetEvent(&holding.letGo, 0, FALSE);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    EXPECT_TRUE(stopper.stopped.load());
    EXPECT_EQ(KxRouterEngine::kThreadEnded, m_engine.ThreadState());
    // The delivery ran to its end before the teardown: the sender's buffer is back.
    EXPECT_TRUE(m_app.IsIdle());
    EXPECT_EQ(0, m_app.OutstandingSends());
    holding.Close();
}

namespace {

// A receiving port that records each packet's poster and sequence (its first three data bytes)
// and the thread it came on, and whether two deliveries ever ran at once. It refuses every
// packet, so the router gives each straight back to its sender.
class KxRecordingPort : public KxChannelMessagePort {
public:
    KxRecordingPort() : KxChannelMessagePort(8, nullptr) {}
    int OnReceive(KxMessageBlock* packet) override {
        if (++m_inside != 1) {
            overlapped = true;
        }
        const UCHAR* bytes = static_cast<const UCHAR*>(packet->message.address) + 8;
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.emplace_back(bytes[0], bytes[1] | bytes[2] << 8);
            threads.push_back(GetCurrentThreadId());
        }
        if (then) {
            then(bytes[0], bytes[1] | bytes[2] << 8);
        }
        --m_inside;
        return kErrorDoesNotReceive;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen.size();
    }

    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;
    std::vector<DWORD> threads;
    std::atomic<bool> overlapped{false};
    std::function<void(int, int)> then;

private:
    std::atomic<int> m_inside{0};
};

// Posts packet `sequence` of `poster` to 0x3000 from `sender`, waiting for a free buffer.
bool post(KxChannelMessagePort& sender, int poster, int sequence) {
    UCHAR* buffer = nullptr;
    for (long i = 0; i < 100000000 && buffer == nullptr; ++i) {
        buffer = sender.GetFreeBuffer();
        if (buffer == nullptr) {
            std::this_thread::yield();
        }
    }
    if (buffer == nullptr) {
        return false;
    }
    fill(buffer, 0x3000, 4);
    UCHAR* data = buffer + KxMessagePort::kPacketOffset + 8;
    data[0] = UCHAR(poster);
    data[1] = UCHAR(sequence);
    data[2] = UCHAR(sequence >> 8);
    return sender.Send(buffer) == 0;
}

} // namespace

// With deliveries in the poster, a post that finds the router idle is delivered before it
// returns, on its own thread; posts from several threads at once are delivered one at a time,
// each thread's in its order, none lost; a post made inside a delivery comes after it.
TEST_F(KxMessagePortTest, DeliveriesInThePosterRunOneAtATimeInOrderAndLoseNone) {
    m_engine.SetDeliveriesInPoster(true);
    KxRecordingPort receiver;
    ASSERT_EQ(0, receiver.Open(&g_owner, &m_engine, 512, 0x3000, 0xFF, -1, "Record"));
    constexpr int kPosters = 4;
    constexpr int kPackets = 300;
    constexpr int kNested = 9;
    std::vector<std::unique_ptr<KxChannelMessagePort>> senders;
    for (int i = 0; i <= kPosters; ++i) {
        senders.push_back(std::make_unique<KxChannelMessagePort>(KxChannelMessagePort::kBuffers, nullptr));
        ASSERT_EQ(0,
                  senders.back()->Open(&g_owner, &m_engine, 512, USHORT(0x4000 + i * 256), 0xFF, -1, "Send"));
    }
    ASSERT_TRUE(post(*senders[kPosters], kPosters, 0));
    {
        std::lock_guard<std::mutex> lock(receiver.mutex);
        ASSERT_EQ(1u, receiver.seen.size());
        EXPECT_EQ(GetCurrentThreadId(), receiver.threads[0]);
    }
    std::atomic<bool> nestedPosted{false};
    receiver.then = [&](int poster, int sequence) {
        if (poster == 0 && sequence == 1) {
            nestedPosted = post(*senders[kPosters], kNested, 0);
        }
    };
    std::atomic<int> refused{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < kPosters; ++i) {
        posters.emplace_back([&, i] {
            for (int sequence = 0; sequence < kPackets; ++sequence) {
                if (!post(*senders[i], i, sequence)) {
                    ++refused;
                }
            }
        });
    }
    for (std::thread& poster : posters) {
        poster.join();
    }
    EXPECT_EQ(0, refused.load());
    EXPECT_TRUE(nestedPosted.load());
    ASSERT_TRUE(eventually([&] { return receiver.count() == 2u + kPosters * kPackets; }));
    EXPECT_FALSE(receiver.overlapped.load());
    std::lock_guard<std::mutex> lock(receiver.mutex);
    std::vector<int> next(kPosters, 0);
    std::size_t parent = 0;
    std::size_t nested = 0;
    for (std::size_t i = 1; i < receiver.seen.size(); ++i) {
        const auto [poster, sequence] = receiver.seen[i];
        if (poster == kNested) {
            nested = i;
            continue;
        }
        ASSERT_LT(poster, kPosters);
        EXPECT_EQ(next[poster]++, sequence) << "poster " << poster;
        if (poster == 0 && sequence == 1) {
            parent = i;
        }
    }
    EXPECT_GT(nested, parent);
    for (auto& sender : senders) {
        EXPECT_TRUE(eventually([&] { return sender->IsIdle(); }));
        sender->Close();
    }
    receiver.Close();
}
