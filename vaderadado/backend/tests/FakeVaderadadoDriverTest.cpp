#include "vaderadado/backend/tests/FakeVaderadadoDriver.h"

#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "testsupport/KxTestBytes.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Bytes = KxTestBytes;

// Opens without FILE_FLAG_OVERLAPPED, so DeviceIoControl on the handle returns only when the
// request has completed or failed. A null security descriptor and no template are enough for a
// device path; failure shows as INVALID_HANDLE_VALUE, not null.
HANDLE openPath(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

class FakeDriver : public ::testing::Test {
protected:
    // The node must exist before attach, and the path attach returns is the base of both opens.
    // The last assertion checks that two opens gave one context, so m_contextId can be taken from
    // the first element without ambiguity.
    void SetUp() override {
        m_node =
            WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USB\\VID_3A9D&PID_4156\\FAKE", {}, u"");
        m_path = m_driver->attach(m_node);
        ASSERT_FALSE(m_path.empty());
        m_driver->serve(IM_GET_DRIVER_VERSION, [](std::uint32_t, const Bytes&) {
            return KxTestWords({16, 576, 0, 7});
        });
        m_driver->announceCallback(IM_ASIO_CALLBACK);
        m_messageHandle = openPath(m_path);
        m_callbackHandle = openPath(m_path + u"\\" + kVaderadadoCallbackDeviceName);
        ASSERT_NE(m_messageHandle, INVALID_HANDLE_VALUE);
        ASSERT_NE(m_callbackHandle, INVALID_HANDLE_VALUE);
        ASSERT_EQ(m_driver->contextIds().size(), 1u);
        m_contextId = m_driver->contextIds()[0];
    }

    // Tests that close a handle themselves set the member to INVALID_HANDLE_VALUE, so that this
    // does not close a handle value twice.
    void TearDown() override {
        CloseHandle(m_callbackHandle);
        CloseHandle(m_messageHandle);
        WinDeviceTree::instance().removeNode(m_node);
    }

    // Passes the whole of `message` as input even when its size word says less or more, which lets
    // tests send mismatched sizes. The reply is cut to the byte count the driver reported, so an
    // empty reply means that nothing came back.
    bool send(const Bytes& message, Bytes& reply, DWORD replySize = 64) {
        reply.assign(replySize, 0);
        DWORD bytes = 0;
        BOOL ok =
            DeviceIoControl(m_messageHandle, KX_IOCTL_MESSAGE, const_cast<std::uint8_t*>(message.data()),
                            static_cast<DWORD>(message.size()), reply.data(), replySize, &bytes, nullptr);
        reply.resize(bytes);
        return ok != FALSE;
    }

    // The input is the context id as four little-endian bytes, so one callback handle can ask for
    // the callbacks of different contexts. Blocks while the driver holds the request.
    bool readCallback(Bytes& message, std::uint32_t id) {
        message.assign(kVaderadadoMaxCallbackMessage, 0);
        std::uint8_t in[4];
        vaderadadoStoreU32(in, id);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(m_callbackHandle, KX_IOCTL_CALLBACK, in, 4, message.data(),
                                  static_cast<DWORD>(message.size()), &bytes, nullptr);
        message.resize(bytes);
        return ok != FALSE;
    }

    std::shared_ptr<FakeVaderadadoDriver> m_driver = FakeVaderadadoDriver::create();
    DEVINST m_node = 0;
    std::u16string m_path;
    HANDLE m_messageHandle = INVALID_HANDLE_VALUE;
    HANDLE m_callbackHandle = INVALID_HANDLE_VALUE;
    std::uint32_t m_contextId = 0;
};

TEST_F(FakeDriver, CapabilitiesAndApplicationContexts) {
    std::uint8_t caps[200];
    DWORD bytes = 0;
    // The record takes 156 bytes: 155 is one short and refused, while 200 is accepted and still
    // returns 156.
    EXPECT_FALSE(DeviceIoControl(m_messageHandle, KX_IOCTL_DEV_CAPS, nullptr, 0, caps, 155, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(DeviceIoControl(m_messageHandle, KX_IOCTL_DEV_CAPS, nullptr, 0, caps, 200, &bytes, nullptr));
    EXPECT_EQ(bytes, 156u);
    VaderadadoDevCaps read;
    ASSERT_TRUE(VaderadadoDevCaps::read(caps, bytes, read));
    EXPECT_EQ(read.size, 156u);
    EXPECT_TRUE(read.isEnabled(IM_ASIO_CALLBACK));
    EXPECT_TRUE(read.isEnabled(IM_GET_DRIVER_VERSION));
    // Set without a serve call in SetUp, since the driver handles this code by itself.
    EXPECT_TRUE(read.isEnabled(IM_SIMULATE_CALLBACK));
    EXPECT_FALSE(read.isEnabled(IM_CALLBACK_KXTSPL));

    std::uint8_t id[4];
    EXPECT_FALSE(
        DeviceIoControl(m_messageHandle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 3, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(
        DeviceIoControl(m_messageHandle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &bytes, nullptr));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(vaderadadoLoadU32(id), m_contextId);

    // Each open of the interface is a context of its own.
    HANDLE second = openPath(m_path);
    ASSERT_TRUE(DeviceIoControl(second, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &bytes, nullptr));
    EXPECT_NE(vaderadadoLoadU32(id), m_contextId);
    EXPECT_EQ(m_driver->contextIds().size(), 2u);
    // The context goes with its message handle, so the list is back to the fixture's one as soon
    // as the close returns.
    CloseHandle(second);
    EXPECT_EQ(m_driver->contextIds().size(), 1u);
}

TEST_F(FakeDriver, MessagesOfServedCodes) {
    Bytes reply;
    ASSERT_TRUE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(reply, KxTestWords({16, 576, 0, 7}));

    // The driver takes `size` bytes of the message, however many the caller filled.
    ASSERT_TRUE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0, 0xDEAD}), reply));
    EXPECT_EQ(m_driver->received().back().message, KxTestWords({12, 576, 0}));

    // The handler's answer is 16 bytes, so a buffer of 8 fails the request instead of getting a
    // shortened reply.
    EXPECT_FALSE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply, 8));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    // No handler was registered for this code, which is a different error from a malformed
    // message.
    EXPECT_FALSE(send(KxTestWords({12, IM_ASIO_START, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // The size word claims 16 bytes but three words, 12 bytes, are passed in.
    EXPECT_FALSE(send(KxTestWords({16, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    m_driver->setStarted(false);
    EXPECT_FALSE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST_F(FakeDriver, CallbackRequests) {
    Bytes message;
    // The first request of a new context fails at once.
    EXPECT_FALSE(readCallback(message, m_contextId));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(readCallback(message, 0xBAD));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A simulated callback sent while no request waits is kept for the next one.
    Bytes reply;
    // A 12-byte header is followed by the callback to simulate, which has a size word of its own:
    // 12 + 16 = 28.
    ASSERT_TRUE(send(KxTestWords({28, IM_SIMULATE_CALLBACK, 0, 16, 3, 0, 1}), reply));
    EXPECT_TRUE(reply.empty());
    ASSERT_TRUE(readCallback(message, m_contextId));
    EXPECT_EQ(message, KxTestWords({16, 3, 0, 1}));
    // The inner size says 16 but only 12 bytes follow the header, so the message is refused: 12 +
    // 16 is more than 24.
    EXPECT_FALSE(send(KxTestWords({24, IM_SIMULATE_CALLBACK, 0, 16, 1, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A request waits in the driver until a callback is queued from elsewhere.
    std::thread queuer([&] {
        // Waits until the main thread's request is held by the driver. Queuing earlier would only
        // repeat the case above, where the message is kept for a later request.
        while (m_driver->pendingCallbackRequests(m_contextId) == 0) {
            std::this_thread::yield();
        }
        // Thirteen bytes, not a whole number of words, so a length rounded to words would show in
        // the comparison.
        m_driver->queueCallback(m_contextId, Bytes({13, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
    });
    ASSERT_TRUE(readCallback(message, m_contextId));
    queuer.join();
    EXPECT_EQ(message, Bytes({13, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF}));

    // The end of a context's callbacks is {12, 1, 1}.
    m_driver->endCallbacks(m_contextId);
    ASSERT_TRUE(readCallback(message, m_contextId));
    EXPECT_EQ(message, KxTestWords({12, IM_CALLBACK_TERMINATE, 1}));
}

TEST_F(FakeDriver, ClosingEndsCallbacks) {
    Bytes message;
    // Uses up the failing first request of this context, so that the next one waits.
    EXPECT_FALSE(readCallback(message, m_contextId));
    // Closing the message handle ends the context: the waiting request gets {12, 1, 1}.
    std::thread closer([&] {
        while (m_driver->pendingCallbackRequests(m_contextId) == 0) {
            std::this_thread::yield();
        }
        CloseHandle(m_messageHandle);
        // Written on the closing thread and read by TearDown, which runs after the join.
        m_messageHandle = INVALID_HANDLE_VALUE;
    });
    ASSERT_TRUE(readCallback(message, m_contextId));
    closer.join();
    EXPECT_EQ(message, KxTestWords({12, IM_CALLBACK_TERMINATE, 1}));

    // Closing the callback handle cancels a request still waiting on it.
    HANDLE other = openPath(m_path);
    // The fixture's context ended with its message handle, so the new open's context is the only
    // one and stands first.
    const std::uint32_t otherId = m_driver->contextIds()[0];
    // Fails again although this callback handle has been used before: the failing first request
    // belongs to the context, not to the handle.
    EXPECT_FALSE(readCallback(message, otherId));
    std::thread canceller([&] {
        while (m_driver->pendingCallbackRequests(otherId) == 0) {
            std::this_thread::yield();
        }
        CloseHandle(m_callbackHandle);
        m_callbackHandle = INVALID_HANDLE_VALUE;
    });
    EXPECT_FALSE(readCallback(message, otherId));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    canceller.join();
    // The context still lives through `other`, so a count of 0 means that the cancelled request
    // left its waiting queue.
    EXPECT_EQ(m_driver->pendingCallbackRequests(otherId), 0u);
    CloseHandle(other);
}

} // namespace
