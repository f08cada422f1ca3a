// Family G's bulk side over the floor unit's own USB face. The device bus through the real
// interface library, back-end and driver on the machine's driver transport: writes bound by the
// maximum packet and padded to 4, two writes in flight and 31 queued while the unit holds its
// bulk OUT, reads that keep a message too large for them, the MTU and the type-5 notice. On the
// driver bench (application and callback handles of their own, the AVStream driver's internal
// codes from a kernel-side sender): the notice for every context with a request pending, the
// queues emptied by the first open and the last close, D0 exit waiting for writes in flight, and
// MIDI out and in. Every test ends with no protocol error on the bus or the unit and every pool
// tag back to zero.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// {12 + n, 1155, 0} and n payload bytes, byte i = mark + i.
std::vector<std::uint8_t> busWrite(std::uint32_t payload, std::uint8_t mark = 1) {
    // The values wrap at 256: with mark 1, byte 255 of the payload is 0. bytesFrom wraps the same
    // way, so bytesFrom(mark, n) is the payload of busWrite(n, mark) and the tests can compare the
    // two even at 512 bytes.
    std::vector<std::uint8_t> bytes = kxMessage(IM_KX_BSP_RAW);
    for (std::uint32_t i = 0; i < payload; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(mark + i));
    }
    // The length goes in last, once the vector holds header and payload: a payload of 10 gives 22
    // in the first four bytes.
    vaderadadoStoreU32(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    return bytes;
}

std::vector<std::uint8_t> bytesFrom(std::uint8_t first, std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

// Polls (1 ms at a time, so virtual time moves no further) until `done` holds, at most `ms`.
bool eventually(const std::function<bool()>& done, int ms = 2000) {
    for (int i = 0; i < ms; ++i) {
        if (done()) {
            return true;
        }
        Sleep(1);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return done();
}

// Fixture that drives the device bus from the application's end of the pipe. It keeps two more
// views of the same traffic: m_device for the driver's queues and counters, and m_face for what
// arrives at the unit.
class KxFamilyGBus : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe([](void*, const std::uint8_t*) {}, nullptr));
        // The cast is also a check: it gives null, and SetUp fails, if the machine's driver made a
        // device of another family.
        m_device = dynamic_cast<KxFamilyGDevice*>(m_machine.device());
        ASSERT_NE(nullptr, m_device);
        m_face = m_machine.face();
        ASSERT_NE(nullptr, m_face);
        // Switched on before a test can write, so the captured list starts with that test's first
        // transfer and its size can be used as a count.
        m_face->captureBusOut(true);
    }
    void TearDown() override {
        // googletest runs TearDown even when an assertion in SetUp has failed, so the device and
        // the face may both be missing here. The error counters are read before the machine stops.
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        // Counted after the stop, since a running driver still holds its blocks. One block left
        // under either tag means something was allocated and not given back.
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    // Sends one message over the machine's pipe. The reply is cut to the byte count the call
    // reports, so an empty reply means that nothing was returned, even when the result is
    // VERDERADADO_OK.
    VaderadadoResult message(const std::vector<std::uint8_t>& request,
                             std::vector<std::uint8_t>* reply = nullptr, std::uint32_t replySize = 0) {
        std::vector<std::uint8_t> answer(replySize);
        std::uint32_t bytes = 0;
        const VaderadadoResult result = m_machine.api().message(
            m_machine.pipe(), request.data(), answer.empty() ? nullptr : answer.data(), replySize, &bytes);
        answer.resize(bytes);
        if (reply != nullptr) {
            *reply = answer;
        }
        return result;
    }
    // A read is the bare header with 1 as the last argument of kxMessage. The message's 12-byte
    // header comes back in front of the data, so replySize has to be 12 more than the payload
    // wanted.
    VaderadadoResult read(std::uint32_t replySize, std::vector<std::uint8_t>* reply) {
        return message(kxMessage(IM_KX_BSP_RAW, {}, 1), reply, replySize);
    }

    // Declared before the machine, so virtual time is in force before the machine is built and
    // until after it is destroyed.
    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, false, true};
    KxFamilyGDevice* m_device = nullptr;
    std::shared_ptr<SimFloorUnitUsb> m_face;
};

// The rows share one device and one captured list, so each row is judged against everything sent
// before it. Empty and oversized writes fail with the same result.
TEST_F(KxFamilyGBus, WritesAreBoundByTheMaximumPacketAndReachTheUnitPaddedToFour) {
    const struct {
        std::uint32_t payload;
        VaderadadoResult result;
        std::size_t transferred; // 0: nothing reaches the unit
    } rows[] = {
        {512, VADERADADO_OK, 512},
        {513, VADERADADO_ERR_DEVICE_IO, 0},
        {0, VADERADADO_ERR_DEVICE_IO, 0},
        {10, VADERADADO_OK, 12},
        {1, VADERADADO_OK, 4},
    };
    // Running total of the transfers the unit should have seen. A refused row leaves it alone, so
    // a transfer that got out for such a row would upset the count the following rows wait for.
    std::size_t expected = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.payload);
        EXPECT_EQ(row.result, message(busWrite(row.payload)));
        expected += row.transferred != 0 ? 1 : 0;
        ASSERT_TRUE(eventually([&] { return m_face->capturedBusOut().size() == expected; }));
        if (row.transferred == 0) {
            continue;
        }
        // The expected transfer is the payload without its 12-byte header, filled up with zeros: a
        // payload of 10 is the bytes 1 to 10 and two zeros, 12 in all.
        std::vector<std::uint8_t> sent = bytesFrom(1, row.payload);
        sent.resize(row.transferred, 0);
        EXPECT_EQ(sent, m_face->capturedBusOut().back());
    }
    // Accepted and refused writes alike must leave the free list full.
    EXPECT_EQ(m_device->kBspBuffers, m_device->FreeBspBuffers());
}

// The 33 accepted writes are 2 at the unit and 31 in the queue. Each carries its own index as its
// first payload byte, which is how the order is checked at the end.
TEST_F(KxFamilyGBus, WithTheUnitsBulkOutHeldTwoWritesAreInFlightAnd31QueueThenAllArriveInOrder) {
    m_face->holdBusOut(true);
    for (std::uint8_t i = 0; i < 2; ++i) {
        ASSERT_EQ(VADERADADO_OK, message(busWrite(8, i)));
    }
    // The first two have to be out of the queue before the next 31 are sent; otherwise they would
    // still take up room there and the count at which writes are refused would shift.
    ASSERT_TRUE(eventually([&] { return m_face->heldBusOut() == 2; }));
    for (std::uint8_t i = 2; i < 33; ++i) {
        ASSERT_EQ(VADERADADO_OK, message(busWrite(8, i))) << static_cast<int>(i);
    }
    // The last free buffer is never handed out.
    EXPECT_EQ(VADERADADO_ERR_FAIL, message(busWrite(8, 33)));
    EXPECT_EQ(31u, m_device->OutboundBspMessages());
    EXPECT_EQ(1u, m_device->FreeBspBuffers());
    EXPECT_EQ(2, m_device->BspWritesInFlight());
    EXPECT_EQ(2u, m_face->heldBusOut());

    m_face->holdBusOut(false);
    // Highest number in flight seen by the polls below. Draining a full queue is when a sender
    // would be most likely to start a third write.
    LONG most = 0;
    ASSERT_TRUE(eventually([&] {
        most = std::max(most, m_device->BspWritesInFlight());
        // Arrival at the unit is not enough: the count in flight must also fall to 0, so that the
        // completions have run before the free list is checked.
        return m_face->capturedBusOut().size() == 33 && m_device->BspWritesInFlight() == 0;
    }));
    EXPECT_LE(most, 2);
    const auto transfers = m_face->capturedBusOut();
    for (std::uint8_t i = 0; i < 33; ++i) {
        EXPECT_EQ(bytesFrom(i, 8), transfers[i]) << static_cast<int>(i);
    }
    EXPECT_EQ(m_device->kBspBuffers, m_device->FreeBspBuffers());
}

// Writes sent from several application threads at once leave one sender at a time, whichever
// thread sends them: each thread's in its order, none lost, never more than two in flight.
TEST_F(KxFamilyGBus, WritesFromSeveralThreadsAtOnceReachTheUnitEachThreadsInItsOrder) {
    constexpr int kThreads = 4;
    constexpr int kWrites = 40;
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    std::atomic<LONG> most{0};
    // Samples the number in flight without a pause while the writers run. It yields instead of
    // sleeping, so it looks far more often than the 1 ms polls of eventually.
    std::thread watcher([&] {
        while (!done) {
            const LONG now = m_device->BspWritesInFlight();
            // A plain compare and store is enough, because this thread is the only one that writes
            // the maximum; the test reads it after the join.
            if (now > most) {
                most = now;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            // The shared flag lets the other writers stop early once one of them has failed.
            for (int i = 0; i < kWrites && !failed; ++i) {
                std::vector<std::uint8_t> write = busWrite(8, 0);
                // Payload starts at byte 12, after the header. Its first byte names the thread and
                // its second the write's index; both fit a byte, with 4 threads and 40 writes.
                write[12] = static_cast<std::uint8_t>(t);
                write[13] = static_cast<std::uint8_t>(i);
                VaderadadoResult result = VADERADADO_ERR_FAIL;
                // A write that finds every buffer taken is sent again.
                for (int attempt = 0; attempt < 100000 && result == VADERADADO_ERR_FAIL; ++attempt) {
                    // VADERADADO_ERR_FAIL is the answer when the buffers have run out, so it alone
                    // is retried. Another error ends the loop at once and fails the test, and the
                    // limit on attempts turns a stuck queue into a failure instead of a hang.
                    result = message(write);
                    if (result == VADERADADO_ERR_FAIL) {
                        std::this_thread::yield();
                    }
                }
                failed = failed || result != VADERADADO_OK;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    ASSERT_FALSE(failed.load());
    ASSERT_TRUE(eventually([&] {
        return m_face->capturedBusOut().size() == kThreads * kWrites && m_device->BspWritesInFlight() == 0;
    }));
    done = true;
    watcher.join();
    EXPECT_LE(most.load(), 2);
    // The index expected next from each thread. Transfers of different threads may mix freely, but
    // those of one thread must count 0, 1, 2 and so on. With 160 transfers in total, a lost or
    // repeated write breaks a sequence.
    std::vector<int> next(kThreads, 0);
    for (const std::vector<std::uint8_t>& transfer : m_face->capturedBusOut()) {
        ASSERT_EQ(8u, transfer.size());
        // Checked before the byte is used as an index into next.
        ASSERT_LT(transfer[0], kThreads);
        EXPECT_EQ(next[transfer[0]]++, transfer[1]) << "thread " << static_cast<int>(transfer[0]);
    }
    EXPECT_EQ(m_device->kBspBuffers, m_device->FreeBspBuffers());
}

TEST_F(KxFamilyGBus, AReadTakesTheHeadMessageOnlyWhenItFitsAndTheMtuIsTheMaximumPacket) {
    std::vector<std::uint8_t> reply;
    // Reading an empty queue succeeds and returns no bytes; it is not an error.
    ASSERT_EQ(VADERADADO_OK, read(12 + 512, &reply));
    EXPECT_TRUE(reply.empty());

    const std::vector<std::uint8_t> inbound = bytesFrom(0x40, 30);
    ASSERT_TRUE(m_face->sendBusIn(inbound.data(), inbound.size()));
    ASSERT_TRUE(eventually([&] { return m_device->InboundBspMessages() == 1; }));
    // The message needs 12 + 30 = 42 bytes. A read with room for 20 looks just like one on an
    // empty queue, so the queue length is what shows that the message was kept and not cut short.
    ASSERT_EQ(VADERADADO_OK, read(20, &reply));
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(1u, m_device->InboundBspMessages());

    ASSERT_EQ(VADERADADO_OK, read(12 + 512, &reply));
    // The reply repeats the read's own header with the length changed to 42, followed by the 30
    // bytes the unit sent.
    std::vector<std::uint8_t> expected = kxMessage(IM_KX_BSP_RAW, {}, 1);
    vaderadadoStoreU32(expected.data(), 42);
    expected.insert(expected.end(), inbound.begin(), inbound.end());
    EXPECT_EQ(expected, reply);
    EXPECT_EQ(0u, m_device->InboundBspMessages());
    EXPECT_EQ(m_device->kBspBuffers, m_device->FreeBspBuffers());

    ASSERT_EQ(VADERADADO_OK, message(kxMessage(IM_HWCFG_GET_BSP_MTU), &reply, 16));
    // Four little-endian words: length 16, message 646 (0x86 + 2 * 256), 0, and the answer 512
    // (bytes 0 and 2).
    EXPECT_EQ((std::vector<std::uint8_t>{16, 0, 0, 0, 0x86, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}), reply);
}

TEST_F(KxFamilyGBus, InboundDataReachesTheApplicationAsATypeFiveNotice) {
    // The callback may run on another thread than the test, so the list is reached under its mutex
    // on both sides.
    struct Notices {
        std::mutex mutex;
        std::vector<std::vector<std::uint8_t>> seen;
    } notices;
    auto onNotice = [](void* user, const std::uint8_t* record) {
        auto* into = static_cast<Notices*>(user);
        std::lock_guard<std::mutex> lock(into->mutex);
        // Copies the 12 bytes of the record, so the test does not depend on how long the caller
        // keeps it.
        into->seen.emplace_back(record, record + 12);
    };
    ASSERT_EQ(VADERADADO_OK,
              m_machine.api().registerCallback(m_machine.pipe(), onNotice, &notices, IM_CALLBACK_KXTSL, 0));
    // Only a request pending at the time gets the notice: the back-end's reader has one.
    ASSERT_TRUE(eventually([&] {
        ULONG pending = 0;
        // Adds up the pending requests of all contexts, so the test need not know which one
        // belongs to the back-end's reader.
        m_device->AppContexts().ForEach(
            [&pending](KxAppContext* context) { pending += context->PendingRequests(); });
        return pending != 0;
    }));
    const std::vector<std::uint8_t> inbound = bytesFrom(7, 16);
    ASSERT_TRUE(m_face->sendBusIn(inbound.data(), inbound.size()));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(notices.mutex);
        return !notices.seen.empty();
    }));
    {
        std::lock_guard<std::mutex> lock(notices.mutex);
        // The record is three little-endian words: length 12, type 5 and 0. It announces data
        // without carrying any.
        EXPECT_EQ((std::vector<std::uint8_t>{12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}), notices.seen.front());
    }
    // The message is still queued after the notice and has to be fetched with a read of its own:
    // 12 + 16 = 28 bytes.
    std::vector<std::uint8_t> reply;
    ASSERT_EQ(VADERADADO_OK, read(12 + 512, &reply));
    ASSERT_EQ(28u, reply.size());
    EXPECT_EQ(inbound, std::vector<std::uint8_t>(reply.begin() + 12, reply.end()));
    // Registers a null function for the same user pointer while notices still exists, because the
    // callback writes into that local.
    ASSERT_EQ(VADERADADO_OK,
              m_machine.api().registerCallback(m_machine.pipe(), nullptr, &notices, IM_CALLBACK_KXTSL, 0));
}

// A little-endian 32-bit value as request input. It serves for context ids and for the 0 or 1 of
// the MIDI activate and deactivate codes.
std::vector<std::uint8_t> idBytes(std::uint32_t id) {
    std::vector<std::uint8_t> bytes(4);
    vaderadadoStoreU32(bytes.data(), id);
    return bytes;
}

// One callback request blocking on a thread and a callback handle of its own.
class PendingCallback {
public:
    PendingCallback(const KxDriverTestBench& bench, std::uint32_t id, DWORD outputLength)
        : m_handle(bench.open(true)), m_id(id), m_outputLength(outputLength) {
        // Started in the body, when every member has its initial value, since the thread works on
        // this object through the pointer. For the same reason the object must stay at its
        // address, so pend holds the calls by unique_ptr.
        m_thread = CreateThread(nullptr, 0, &PendingCallback::run, this, 0, nullptr);
    }
    ~PendingCallback() {
        // Waits without a limit, so a test must see to it that the request completes before the
        // object goes out of scope. The handle is closed afterwards because the thread's request
        // uses it.
        wait();
        CloseHandle(m_thread);
        CloseHandle(m_handle);
    }
    // The ended thread no longer touches the reply, so it can be read without a lock. The thread
    // handle stays signalled, so calling this again returns the same reply at once.
    const KxDriverTestBench::Reply& wait() {
        WaitForSingleObject(m_thread, INFINITE);
        return m_reply;
    }
    bool done() const { return m_done; }

private:
    static DWORD run(LPVOID self) {
        auto* call = static_cast<PendingCallback*>(self);
        call->m_reply = KxDriverTestBench::control(call->m_handle, KX_IOCTL_CALLBACK, idBytes(call->m_id),
                                                   call->m_outputLength);
        // Set after the reply is stored, so a caller that sees true finds the reply complete.
        call->m_done = true;
        return 0;
    }

    HANDLE m_handle;
    std::uint32_t m_id;
    DWORD m_outputLength;
    std::atomic<bool> m_done{false};
    KxDriverTestBench::Reply m_reply;
    HANDLE m_thread = nullptr;
};

// The real family G on the driver bench over a face of its own (no unit behind it: the bus
// OUT transfers are captured).
class KxFamilyGBulkBench : public ::testing::Test {
protected:
    void SetUp() override {
        m_face->captureBusOut(true);
        // The maker is set for the whole factory and other tests replace it, so the built-in one
        // is put back before the plug that uses it.
        KxDeviceFactory::setMaker(KxDeviceFamily::G, KxDeviceFactory::builtInMaker(KxDeviceFamily::G));
        ASSERT_EQ(STATUS_SUCCESS,
                  m_bench->plug(SimUsbDevice::create(SimFloorUnitUsb::descriptors(0x4241), m_face)));
        m_device = dynamic_cast<KxFamilyGDevice*>(m_bench->object());
        ASSERT_NE(nullptr, m_device);
    }
    void TearDown() override {
        // Handles a test has closed itself must be taken out of m_handles, or they would be closed
        // a second time here. The rest are closed while the bench still exists.
        for (HANDLE handle : m_handles) {
            CloseHandle(handle);
        }
        m_bench.reset();
        EXPECT_EQ(0u, m_face->protocolErrors());
    }

    // An application handle and its context's id.
    HANDLE openApplication(std::uint32_t* id) {
        HANDLE handle = m_bench->open();
        m_handles.push_back(handle);
        // An answer that is not 4 bytes long gives the id 0.
        const auto reply = KxDriverTestBench::control(handle, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        *id = reply.bytes == 4 ? vaderadadoLoadU32(reply.data.data()) : 0;
        return handle;
    }
    // The context armed and `count` callback requests pending on it.
    std::vector<std::unique_ptr<PendingCallback>> pend(std::uint32_t id, ULONG count, DWORD outputLength) {
        // The arming request goes over a callback handle that is closed again at once; the
        // requests that stay pending each have their own.
        HANDLE callback = m_bench->open(true);
        KxDriverTestBench::control(callback, KX_IOCTL_CALLBACK, idBytes(id), 64);
        CloseHandle(callback);
        KxAppContext* context = m_device->AppContexts().FindById(id, false);
        std::vector<std::unique_ptr<PendingCallback>> calls;
        for (ULONG i = 0; i < count; ++i) {
            calls.push_back(std::make_unique<PendingCallback>(*m_bench, id, outputLength));
            // Waits until each request is counted before the next is sent, so calls[0] is the
            // oldest. The notice test relies on that when it expects the first call to complete
            // and the second to stay.
            eventually([&] { return context->PendingRequests() == i + 1; });
        }
        return calls;
    }
    KxDriverTestBench::Reply write(HANDLE handle, std::uint32_t payload, std::uint8_t mark = 1) {
        return KxDriverTestBench::control(handle, KX_IOCTL_MESSAGE, busWrite(payload, mark), 0);
    }
    bool inbound(std::size_t bytes, std::uint8_t first = 0x20) {
        const std::vector<std::uint8_t> data = bytesFrom(first, bytes);
        return m_face->sendBusIn(data.data(), data.size());
    }

    // Shared with the simulated device and declared before the bench, so the face is still there
    // for the error check once the bench is gone.
    std::shared_ptr<SimFloorUnitUsb> m_face = std::make_shared<SimFloorUnitUsb>();
    std::unique_ptr<KxDriverTestBench> m_bench = std::make_unique<KxDriverTestBench>();
    KxFamilyGDevice* m_device = nullptr;
    std::vector<HANDLE> m_handles;
};

TEST_F(KxFamilyGBulkBench, TheNoticeCompletesOneRequestOfEveryContextThatHasOne) {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    std::uint32_t third = 0;
    openApplication(&first);
    openApplication(&second);
    openApplication(&third);
    // The first context has two requests, the second one too short for the record, the third none.
    auto firstCalls = pend(first, 2, 64);
    // The record takes 12 bytes and this request has room for 8. It is completed with an error
    // instead of being left pending, and must not keep the other contexts from their notice.
    auto secondCalls = pend(second, 1, 8);
    ASSERT_TRUE(inbound(24));
    const auto& firstReply = firstCalls[0]->wait();
    ASSERT_TRUE(firstReply.ok);
    EXPECT_EQ((std::vector<std::uint8_t>{12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}), firstReply.data);
    const auto& secondReply = secondCalls[0]->wait();
    EXPECT_FALSE(secondReply.ok);
    // One arrival uses up one request for each context, so the first context's second request is
    // still pending until the next arrival.
    EXPECT_FALSE(firstCalls[1]->done());
    EXPECT_EQ(1u, m_device->AppContexts().FindById(first, false)->PendingRequests());
    EXPECT_EQ(1u, m_device->InboundBspMessages());
    ASSERT_TRUE(inbound(8));
    EXPECT_TRUE(firstCalls[1]->wait().ok);
    EXPECT_EQ(2u, m_device->InboundBspMessages());
}

// The back-end's reader has no request pending while it runs the previous callback: data arriving
// then is announced by its next request, once however many messages came meanwhile.
TEST_F(KxFamilyGBulkBench, DataArrivingBetweenTwoRequestsIsAnnouncedOnceToTheNextRequest) {
    std::uint32_t id = 0;
    openApplication(&id);
    auto calls = pend(id, 1, 64);
    ASSERT_TRUE(inbound(16));
    ASSERT_TRUE(calls[0]->wait().ok);
    KxAppContext* context = m_device->AppContexts().FindById(id, false);
    ASSERT_TRUE(inbound(16, 0x30));
    ASSERT_TRUE(inbound(16, 0x40));
    // Three messages are queued, the announced one and the two later ones, but a single notice
    // waits for the context.
    ASSERT_TRUE(
        eventually([&] { return m_device->InboundBspMessages() == 3 && context->WaitingMessages() == 1; }));
    // Time for a second notice to turn up if each message had one. The merged notice must not be
    // counted as dropped either.
    Sleep(10);
    EXPECT_EQ(1u, context->WaitingMessages());
    EXPECT_EQ(0u, context->DroppedNotices());

    PendingCallback next(*m_bench, id, 64);
    const auto& reply = next.wait();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ((std::vector<std::uint8_t>{12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}), reply.data);
    EXPECT_EQ(0u, context->WaitingMessages());
    // Nothing else waits: the request after it stays pending until more data comes.
    PendingCallback after(*m_bench, id, 64);
    ASSERT_TRUE(eventually([&] { return context->PendingRequests() == 1; }));
    EXPECT_FALSE(after.done());
    ASSERT_TRUE(inbound(16, 0x50));
    EXPECT_TRUE(after.wait().ok);
    // 1 + 2 + 1 messages: completing a notice takes nothing out of the inbound queue, and this
    // test reads nothing.
    EXPECT_EQ(4u, m_device->InboundBspMessages());
}

TEST_F(KxFamilyGBulkBench,
       InboundDataWithNoContextOpenIsDroppedAndTheFirstOpenAndTheLastCloseEmptyTheQueues) {
    ASSERT_TRUE(inbound(16));
    // An empty queue proves something only after the data has arrived, so the test waits for the
    // transfer on the bus and then gives its completion time to run.
    ASSERT_TRUE(eventually([&] { return m_bench->usb()->records(SimFloorUnitUsb::kBusIn).size() == 1; }));
    Sleep(10);
    EXPECT_EQ(0u, m_device->InboundBspMessages());

    std::uint32_t id = 0;
    HANDLE first = openApplication(&id);
    HANDLE second = openApplication(&id);
    // With the unit holding its bulk OUT, two of the five writes go into flight and three stay
    // queued.
    m_face->holdBusOut(true);
    for (std::uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(write(first, 4, i).ok);
    }
    ASSERT_TRUE(inbound(16));
    ASSERT_TRUE(eventually(
        [&] { return m_device->OutboundBspMessages() == 3 && m_device->InboundBspMessages() == 1; }));
    // One of two closes: the queues stay.
    CloseHandle(second);
    m_handles.pop_back();
    EXPECT_EQ(3u, m_device->OutboundBspMessages());
    EXPECT_EQ(1u, m_device->InboundBspMessages());
    // The last close throws away what is queued but leaves the two writes already at the unit
    // alone; they are captured once the hold ends.
    CloseHandle(first);
    m_handles.pop_back();
    EXPECT_EQ(0u, m_device->OutboundBspMessages());
    EXPECT_EQ(0u, m_device->InboundBspMessages());
    // The free list is full although the unit still holds two writes, so a write in flight does
    // not occupy one of these buffers.
    EXPECT_EQ(m_device->kBspBuffers, m_device->FreeBspBuffers());
    m_face->holdBusOut(false);
    ASSERT_TRUE(eventually([&] { return m_device->BspWritesInFlight() == 0; }));
    EXPECT_EQ(2u, m_face->capturedBusOut().size());

    // A later open leaves the queues as they are.
    HANDLE again = openApplication(&id);
    ASSERT_TRUE(inbound(16));
    ASSERT_TRUE(eventually([&] { return m_device->InboundBspMessages() == 1; }));
    // Another open while a context exists must not empty the queues, so the message that arrived
    // before it is still there.
    std::uint32_t other = 0;
    openApplication(&other);
    EXPECT_EQ(1u, m_device->InboundBspMessages());
    (void)again;
}

// A callback handle opens the same device but has no application context, so the write is refused
// before anything is queued or sent.
TEST_F(KxFamilyGBulkBench, DeviceBusRequestsNeedAnApplicationContext) {
    HANDLE callback = m_bench->open(true);
    const auto reply = KxDriverTestBench::control(callback, KX_IOCTL_MESSAGE, busWrite(4), 0);
    CloseHandle(callback);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(0u, m_device->OutboundBspMessages());
    EXPECT_TRUE(m_face->capturedBusOut().empty());
}

TEST_F(KxFamilyGBulkBench, PowerDownWaitsForTheWritesInFlight) {
    std::uint32_t id = 0;
    HANDLE handle = openApplication(&id);
    m_face->holdBusOut(true);
    ASSERT_TRUE(write(handle, 8, 1).ok);
    ASSERT_TRUE(write(handle, 8, 2).ok);
    ASSERT_TRUE(eventually([&] { return m_face->heldBusOut() == 2; }));
    // Closing the last application first leaves the two held writes as the only work outstanding,
    // so the wait under test belongs to the power-down. The list is cleared so that TearDown does
    // not close the handle again.
    CloseHandle(handle);
    m_handles.clear();
    // 200 ms into the power-down the unit takes both; had it not waited they would be aborted.
    // A platform thread, known to virtual time from its start.
    HANDLE release = CreateThread(
        nullptr, 0,
        [](LPVOID face) -> DWORD {
            Sleep(200);
            static_cast<SimFloorUnitUsb*>(face)->holdBusOut(false);
            return 0;
        },
        m_face.get(), 0, nullptr);
    // Starts the power-down while the unit holds both writes; only the other thread can let them
    // go.
    m_bench->unplug();
    // The thread works on a bare pointer to the face, so it has to end before the test does.
    WaitForSingleObject(release, INFINITE);
    CloseHandle(release);
    ASSERT_EQ(2u, m_face->capturedBusOut().size());
    EXPECT_EQ(bytesFrom(1, 8), m_face->capturedBusOut()[0]);
    EXPECT_EQ(bytesFrom(2, 8), m_face->capturedBusOut()[1]);
}

// The AVStream driver's MIDI codes from a kernel-side sender.
TEST_F(KxFamilyGBulkBench, MidiOutSendsOneEventPacketPerRenderRequestAndRefusesWhatIsNotOneMessage) {
    ASSERT_EQ(STATUS_SUCCESS,
              m_bench->internalControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, idBytes(1), 0).status);
    // The packet's first byte has the channel in its high half and the event code in its low half:
    // 0x93 is channel 3, code 9, hence 0x39, and 0xC5 gives 0x5C. Messages shorter than three
    // bytes are filled up with zeros. The refused rows are the start and end of a system exclusive
    // message, data without a status byte, and a message with one byte too many.
    const struct {
        std::vector<std::uint8_t> bytes;
        NTSTATUS status;
        SimFloorUnitUsb::MidiEvent packet;
    } rows[] = {
        {{0x90, 0x3C, 0x7F}, STATUS_SUCCESS, {0x09, 0x90, 0x3C, 0x7F}},
        {{0x93, 0x3C, 0x7F}, STATUS_SUCCESS, {0x39, 0x93, 0x3C, 0x7F}},
        {{0xF8}, STATUS_SUCCESS, {0x0F, 0xF8, 0, 0}},
        {{0xC5, 0x10}, STATUS_SUCCESS, {0x5C, 0xC5, 0x10, 0}},
        {{0xF2, 0x01, 0x02}, STATUS_SUCCESS, {0x03, 0xF2, 0x01, 0x02}},
        {{0xF0, 0x7E, 0x7F}, STATUS_INVALID_DEVICE_REQUEST, {}},
        {{0xF7}, STATUS_INVALID_DEVICE_REQUEST, {}},
        {{0x3C, 0x7F}, STATUS_INVALID_DEVICE_REQUEST, {}},
        {{0x90, 0x3C, 0x7F, 0x00}, STATUS_INVALID_DEVICE_REQUEST, {}},
    };
    std::vector<SimFloorUnitUsb::MidiEvent> expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.bytes[0]));
        auto request = m_bench->sendInternal(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, row.bytes, 0);
        ASSERT_NE(nullptr, request);
        EXPECT_EQ(row.status, request->wait().status);
        if (row.status == STATUS_SUCCESS) {
            expected.push_back(row.packet);
        }
        // The request's own completion does not show that the USB write has finished, so the list
        // is compared when none is in flight. After a refused row it must be unchanged.
        ASSERT_TRUE(eventually([&] { return m_device->MidiWritesInFlight() == 0; }));
        EXPECT_EQ(expected, m_face->midiEvents());
    }
    ASSERT_EQ(STATUS_SUCCESS,
              m_bench->internalControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, idBytes(1), 0).status);
}

TEST_F(KxFamilyGBulkBench, MidiInKeepsTheFirstEventOfATransferAndARetrieveTooSmallLeavesIt) {
    // Nothing is kept while no capture user is active.
    ASSERT_TRUE(m_face->sendMidi({{0x09, 0x90, 0x30, 0x40}}));
    // Delivered to the reader, and its completion run (virtual time moves once it waits again).
    ASSERT_TRUE(eventually([&] { return m_bench->usb()->records(SimFloorUnitUsb::kMidiIn).size() == 1; }));
    Sleep(10);
    ASSERT_EQ(STATUS_SUCCESS,
              m_bench->internalControl(KX_INTERNAL_IOCTL_MIDI_ACTIVATE, idBytes(0), 0).status);
    // Two events in a single transfer: the note-on is kept for the retrieves below, the note-off
    // is not.
    ASSERT_TRUE(m_face->sendMidi({{0x09, 0x90, 0x3C, 0x7F}, {0x08, 0x80, 0x3C, 0x00}}));
    // The kept message is 3 bytes long, so room for 2 makes the retrieve fail. The next retrieve
    // gets the whole message, which shows that the failure did not use it up.
    auto small = m_bench->sendInternal(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, {}, 2);
    ASSERT_NE(nullptr, small);
    EXPECT_FALSE(NT_SUCCESS(small->wait().status));
    auto retrieve = m_bench->sendInternal(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, {}, 3);
    const auto reply = retrieve->wait();
    EXPECT_EQ(STATUS_SUCCESS, reply.status);
    EXPECT_EQ((std::vector<std::uint8_t>{0x90, 0x3C, 0x7F}), reply.data);

    // The second event of that transfer was not kept; the next transfer's first is.
    auto next = m_bench->sendInternal(KX_INTERNAL_IOCTL_MIDI_RETRIEVE, {}, 3);
    // With nothing kept, a retrieve stays pending until an event arrives. The pause would let a
    // wrongly kept second event complete it.
    Sleep(10);
    EXPECT_FALSE(next->done());
    ASSERT_TRUE(m_face->sendMidi({{0x0C, 0xC0, 0x05, 0x00}}));
    const auto program = next->wait();
    EXPECT_EQ(STATUS_SUCCESS, program.status);
    // A program change has two bytes, so the packet's first byte and its trailing filler are both
    // left out and the reply is shorter than the 3 bytes offered.
    EXPECT_EQ((std::vector<std::uint8_t>{0xC0, 0x05}), program.data);
    ASSERT_EQ(STATUS_SUCCESS,
              m_bench->internalControl(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, idBytes(0), 0).status);
}

} // namespace
