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

HANDLE openPath(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

class FakeDriver : public ::testing::Test {
protected:
    void SetUp() override {
        node =
            WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USB\\VID_3A9D&PID_4156\\FAKE", {}, u"");
        path = driver->attach(node);
        ASSERT_FALSE(path.empty());
        driver->serve(IM_GET_DRIVER_VERSION, [](std::uint32_t, const Bytes&) {
            return KxTestWords({16, 576, 0, 7});
        });
        driver->announceCallback(IM_ASIO_CALLBACK);
        messageHandle = openPath(path);
        callbackHandle = openPath(path + u"\\" + kVaderadadoCallbackDeviceName);
        ASSERT_NE(messageHandle, INVALID_HANDLE_VALUE);
        ASSERT_NE(callbackHandle, INVALID_HANDLE_VALUE);
        ASSERT_EQ(driver->contextIds().size(), 1u);
        contextId = driver->contextIds()[0];
    }

    void TearDown() override {
        CloseHandle(callbackHandle);
        CloseHandle(messageHandle);
        WinDeviceTree::instance().removeNode(node);
    }

    bool send(const Bytes& message, Bytes& reply, DWORD replySize = 64) {
        reply.assign(replySize, 0);
        DWORD bytes = 0;
        BOOL ok =
            DeviceIoControl(messageHandle, KX_IOCTL_MESSAGE, const_cast<std::uint8_t*>(message.data()),
                            static_cast<DWORD>(message.size()), reply.data(), replySize, &bytes, nullptr);
        reply.resize(bytes);
        return ok != FALSE;
    }

    bool readCallback(Bytes& message, std::uint32_t id) {
        message.assign(kVaderadadoMaxCallbackMessage, 0);
        std::uint8_t in[4];
        vaderadadoStoreU32(in, id);
        DWORD bytes = 0;
        BOOL ok = DeviceIoControl(callbackHandle, KX_IOCTL_CALLBACK, in, 4, message.data(),
                                  static_cast<DWORD>(message.size()), &bytes, nullptr);
        message.resize(bytes);
        return ok != FALSE;
    }

    std::shared_ptr<FakeVaderadadoDriver> driver = FakeVaderadadoDriver::create();
    DEVINST node = 0;
    std::u16string path;
    HANDLE messageHandle = INVALID_HANDLE_VALUE;
    HANDLE callbackHandle = INVALID_HANDLE_VALUE;
    std::uint32_t contextId = 0;
};

TEST_F(FakeDriver, CapabilitiesAndApplicationContexts) {
    std::uint8_t caps[200];
    DWORD bytes = 0;
    EXPECT_FALSE(DeviceIoControl(messageHandle, KX_IOCTL_DEV_CAPS, nullptr, 0, caps, 155, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(DeviceIoControl(messageHandle, KX_IOCTL_DEV_CAPS, nullptr, 0, caps, 200, &bytes, nullptr));
    EXPECT_EQ(bytes, 156u);
    VaderadadoDevCaps read;
    ASSERT_TRUE(VaderadadoDevCaps::read(caps, bytes, read));
    EXPECT_EQ(read.size, 156u);
    EXPECT_TRUE(read.isEnabled(IM_ASIO_CALLBACK));
    EXPECT_TRUE(read.isEnabled(IM_GET_DRIVER_VERSION));
    EXPECT_TRUE(read.isEnabled(IM_SIMULATE_CALLBACK));
    EXPECT_FALSE(read.isEnabled(IM_CALLBACK_KXTSPL));

    std::uint8_t id[4];
    EXPECT_FALSE(
        DeviceIoControl(messageHandle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 3, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(DeviceIoControl(messageHandle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &bytes, nullptr));
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(vaderadadoLoadU32(id), contextId);

    // Each open of the interface is a context of its own.
    HANDLE second = openPath(path);
    ASSERT_TRUE(DeviceIoControl(second, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &bytes, nullptr));
    EXPECT_NE(vaderadadoLoadU32(id), contextId);
    EXPECT_EQ(driver->contextIds().size(), 2u);
    CloseHandle(second);
    EXPECT_EQ(driver->contextIds().size(), 1u);
}

TEST_F(FakeDriver, MessagesOfServedCodes) {
    Bytes reply;
    ASSERT_TRUE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(reply, KxTestWords({16, 576, 0, 7}));

    // The driver takes `size` bytes of the message, however many the caller filled.
    ASSERT_TRUE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0, 0xDEAD}), reply));
    EXPECT_EQ(driver->received().back().message, KxTestWords({12, 576, 0}));

    EXPECT_FALSE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply, 8));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_FALSE(send(KxTestWords({12, IM_ASIO_START, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(send(KxTestWords({16, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    driver->setStarted(false);
    EXPECT_FALSE(send(KxTestWords({12, IM_GET_DRIVER_VERSION, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
}

TEST_F(FakeDriver, CallbackRequests) {
    Bytes message;
    // The first request of a new context fails at once.
    EXPECT_FALSE(readCallback(message, contextId));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    EXPECT_FALSE(readCallback(message, 0xBAD));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A simulated callback sent while no request waits is kept for the next one.
    Bytes reply;
    ASSERT_TRUE(send(KxTestWords({28, IM_SIMULATE_CALLBACK, 0, 16, 3, 0, 1}), reply));
    EXPECT_TRUE(reply.empty());
    ASSERT_TRUE(readCallback(message, contextId));
    EXPECT_EQ(message, KxTestWords({16, 3, 0, 1}));
    EXPECT_FALSE(send(KxTestWords({24, IM_SIMULATE_CALLBACK, 0, 16, 1, 0}), reply));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // A request waits in the driver until a callback is queued from elsewhere.
    std::thread queuer([&] {
        while (driver->pendingCallbackRequests(contextId) == 0) {
            std::this_thread::yield();
        }
        driver->queueCallback(contextId, Bytes({13, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
    });
    ASSERT_TRUE(readCallback(message, contextId));
    queuer.join();
    EXPECT_EQ(message, Bytes({13, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0xFF}));

    // The end of a context's callbacks is {12, 1, 1}.
    driver->endCallbacks(contextId);
    ASSERT_TRUE(readCallback(message, contextId));
    EXPECT_EQ(message, KxTestWords({12, IM_CALLBACK_TERMINATE, 1}));
}

TEST_F(FakeDriver, ClosingEndsCallbacks) {
    Bytes message;
    EXPECT_FALSE(readCallback(message, contextId));
    // Closing the message handle ends the context: the waiting request gets {12, 1, 1}.
    std::thread closer([&] {
        while (driver->pendingCallbackRequests(contextId) == 0) {
            std::this_thread::yield();
        }
        CloseHandle(messageHandle);
        messageHandle = INVALID_HANDLE_VALUE;
    });
    ASSERT_TRUE(readCallback(message, contextId));
    closer.join();
    EXPECT_EQ(message, KxTestWords({12, IM_CALLBACK_TERMINATE, 1}));

    // Closing the callback handle cancels a request still waiting on it.
    HANDLE other = openPath(path);
    const std::uint32_t otherId = driver->contextIds()[0];
    EXPECT_FALSE(readCallback(message, otherId));
    std::thread canceller([&] {
        while (driver->pendingCallbackRequests(otherId) == 0) {
            std::this_thread::yield();
        }
        CloseHandle(callbackHandle);
        callbackHandle = INVALID_HANDLE_VALUE;
    });
    EXPECT_FALSE(readCallback(message, otherId));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    canceller.join();
    EXPECT_EQ(driver->pendingCallbackRequests(otherId), 0u);
    CloseHandle(other);
}

} // namespace
