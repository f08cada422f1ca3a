// Application contexts as the callback reader meets them: the id of the application handle,
// the first callback request refused and the next kept, notices, the end of callbacks, the idle
// completion on virtual time, the limit of pending requests and the ids in use.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxPendingCallback.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "vaderadado/common/VaderadadoCallbackRecord.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

class KxAppContexts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug());
        m_app = m_bench.open();
        m_callback = m_bench.open(true);
        ASSERT_NE(INVALID_HANDLE_VALUE, m_app);
        ASSERT_NE(INVALID_HANDLE_VALUE, m_callback);
        const auto reply = KxDriverTestBench::control(m_app, KX_IOCTL_GET_APP_CONTEXT, {}, 4);
        ASSERT_EQ(4u, reply.bytes);
        m_id = vaderadadoLoadU32(reply.data.data());
        m_context = m_bench.object()->AppContexts().FindById(m_id, false);
        ASSERT_NE(nullptr, m_context);
    }
    void TearDown() override {
        if (m_callback != INVALID_HANDLE_VALUE) {
            CloseHandle(m_callback);
        }
        if (m_app != INVALID_HANDLE_VALUE) {
            CloseHandle(m_app);
        }
    }

    // Arms the context with the first request, which is refused at once.
    void arm() {
        const auto first = KxDriverTestBench::control(m_callback, KX_IOCTL_CALLBACK, idBytes(m_id), 64);
        ASSERT_FALSE(first.ok);
        ASSERT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), first.error);
    }
    std::unique_ptr<PendingCallback> pend(ULONG expectedPending = 1) {
        auto call = std::make_unique<PendingCallback>(m_bench, m_id);
        while (m_context->PendingRequests() < expectedPending && !call->done()) {
            Sleep(1);
        }
        return call;
    }

    KxDriverTestBench m_bench;
    HANDLE m_app = INVALID_HANDLE_VALUE;
    HANDLE m_callback = INVALID_HANDLE_VALUE;
    std::uint32_t m_id = 0;
    KxAppContext* m_context = nullptr;
};

TEST_F(KxAppContexts, TheFirstRequestArmsTheNextPendsAndANoticeCompletesIt) {
    EXPECT_EQ(32u, m_id);
    const auto shortId = KxDriverTestBench::control(m_app, KX_IOCTL_GET_APP_CONTEXT, {}, 3);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), shortId.error);
    arm();
    auto call = pend();
    EXPECT_FALSE(call->done());
    m_bench.object()->NotifyClients(5);
    const auto& reply = call->wait();
    ASSERT_TRUE(reply.ok);
    const std::vector<std::uint8_t> notice = {0x10, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0};
    EXPECT_EQ(notice, reply.data);
    EXPECT_EQ(0u, m_bench.object()->ResetRequests());
}

TEST_F(KxAppContexts, TwoNoticesInARowBothArriveInOrder) {
    arm();
    auto call = pend();
    // A reset request then a format change, as a change of rate posts them.
    m_bench.object()->NotifyClients(2);
    m_bench.object()->NotifyClients(6);
    EXPECT_EQ(1u, m_bench.object()->ResetRequests());
    std::uint32_t value = 0;
    const auto& first = call->wait();
    ASSERT_TRUE(VaderadadoCallbackRecord::readNotice(first.data.data(), first.data.size(), value));
    EXPECT_EQ(2u, value);
    // The second waited for the reader's next request, which it completes at once.
    const auto second = KxDriverTestBench::control(m_callback, KX_IOCTL_CALLBACK, idBytes(m_id),
                                                   kVaderadadoMaxCallbackMessage);
    ASSERT_TRUE(VaderadadoCallbackRecord::readNotice(second.data.data(), second.data.size(), value));
    EXPECT_EQ(6u, value);

    // Nine notices with no reader: the oldest is dropped and counted, the rest arrive in order.
    for (ULONG code = 10; code < 19; ++code) {
        m_bench.object()->NotifyClients(code);
    }
    EXPECT_EQ(1u, m_context->DroppedNotices());
    for (ULONG code = 11; code < 19; ++code) {
        const auto next = KxDriverTestBench::control(m_callback, KX_IOCTL_CALLBACK, idBytes(m_id), 16);
        ASSERT_TRUE(VaderadadoCallbackRecord::readNotice(next.data.data(), next.data.size(), value));
        EXPECT_EQ(code, value);
    }
}

TEST_F(KxAppContexts, FiveQuietSecondsCompleteTheRequestWithNoData) {
    arm();
    const ULONGLONG start = GetTickCount64();
    auto call = pend();
    const auto& reply = call->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), reply.error);
    EXPECT_EQ(0u, reply.bytes);
    EXPECT_GE(GetTickCount64() - start, 5000u);
    // The reader asks again and that request pends.
    auto again = pend();
    EXPECT_FALSE(again->done());
    m_bench.object()->NotifyClients(5);
    EXPECT_TRUE(again->wait().ok);
}

TEST_F(KxAppContexts, TheQuietTimeRunsFromTheLatestRequest) {
    // A request queued 3 s into the quiet gives the oldest its 5 s from then: 8 s in all.
    arm();
    const ULONGLONG start = GetTickCount64();
    auto first = pend();
    Sleep(3000);
    auto second = pend(2);
    EXPECT_FALSE(first->done());
    const auto& reply = first->wait();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(0u, reply.bytes);
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 8000u);
    EXPECT_LT(elapsed, 8100u);
    EXPECT_FALSE(second->done());
    m_bench.object()->NotifyClients(5);
    EXPECT_TRUE(second->wait().ok);
}

TEST_F(KxAppContexts, ANinthRequestAndUnknownIdsAreRefused) {
    arm();
    std::vector<std::unique_ptr<PendingCallback>> calls;
    for (ULONG i = 1; i <= KxAppContext::kMaxRequests; ++i) {
        calls.push_back(pend(i));
    }
    EXPECT_EQ(KxAppContext::kMaxRequests, m_context->PendingRequests());
    for (std::uint32_t id : {m_id, 0u, 200u}) {
        const auto reply = KxDriverTestBench::control(m_callback, KX_IOCTL_CALLBACK, idBytes(id), 16);
        EXPECT_FALSE(reply.ok) << id;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), reply.error) << id;
    }
    const auto shortId = KxDriverTestBench::control(m_callback, KX_IOCTL_CALLBACK, {1, 2, 3}, 16);
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), shortId.error);
    // Oldest first; the requests are whole 64-bit handles.
    for (ULONG code = 0; code < KxAppContext::kMaxRequests; ++code) {
        m_bench.object()->NotifyClients(100 + code);
    }
    for (auto& call : calls) {
        EXPECT_TRUE(call->wait().ok);
    }
}

TEST_F(KxAppContexts, AfterSurpriseRemovalThePendingRequestGetsTheEndRecord) {
    arm();
    auto call = pend();
    m_bench.object()->OnSurpriseRemoval();
    const auto& reply = call->wait();
    ASSERT_TRUE(reply.ok);
    const std::vector<std::uint8_t> end = {0x0C, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(end, reply.data);
    // A request after the end gets the end again.
    auto next = pend();
    EXPECT_TRUE(VaderadadoCallbackRecord::isEnd(next->wait().data.data(), next->wait().data.size()));
}

TEST_F(KxAppContexts, AClosingContextWaitsForItsThreadAsLongAsItRunsAndNoLonger) {
    KxUsbAudioDevice* device = m_bench.object();
    FILE_CONTEXT busy{};
    ASSERT_EQ(STATUS_SUCCESS, device->OpenAppContext(&busy));
    ASSERT_NE(nullptr, busy.appContext);
    // An idle thread ends as soon as it is told to: the close takes no time.
    ULONGLONG start = GetTickCount64();
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    EXPECT_EQ(nullptr, device->AppContexts().FindById(m_id, false));
    EXPECT_EQ(0u, GetTickCount64() - start);
    // With no request pending the end of callbacks is tried every 100 ms, ten times; a close
    // 50 ms in waits for the last try.
    busy.appContext->SetTerminate(true);
    Sleep(50);
    start = GetTickCount64();
    device->CloseAppContext(&busy);
    EXPECT_EQ(nullptr, busy.appContext);
    EXPECT_EQ(950u, GetTickCount64() - start);
}

TEST_F(KxAppContexts, IdsWrapSkippingTheIdsInUse) {
    // Handles of their own, held as file contexts: 223 more contexts take 33..255.
    KxUsbAudioDevice* device = m_bench.object();
    std::vector<FILE_CONTEXT> files(224);
    for (FILE_CONTEXT& file : files) {
        file = FILE_CONTEXT{};
    }
    for (std::size_t i = 0; i < 223; ++i) {
        ASSERT_EQ(STATUS_SUCCESS, device->OpenAppContext(&files[i]));
        ASSERT_NE(nullptr, files[i].appContext);
        EXPECT_EQ(33u + i, files[i].appContext->Id());
    }
    // All 224 in use: the open gets no context, and no request can reach one.
    EXPECT_EQ(STATUS_SUCCESS, device->OpenAppContext(&files[223]));
    EXPECT_EQ(nullptr, files[223].appContext);
    // 32 still open and 33 free: the 225th context gets 33, not a second 32.
    device->CloseAppContext(&files[0]);
    device->OpenAppContext(&files[0]);
    ASSERT_NE(nullptr, files[0].appContext);
    EXPECT_EQ(33u, files[0].appContext->Id());
    EXPECT_EQ(m_context, device->AppContexts().FindById(32, false));
    // With 32 closed the next free one is 32 again.
    CloseHandle(m_app);
    m_app = INVALID_HANDLE_VALUE;
    device->OpenAppContext(&files[223]);
    ASSERT_NE(nullptr, files[223].appContext);
    EXPECT_EQ(32u, files[223].appContext->Id());
    for (FILE_CONTEXT& file : files) {
        device->CloseAppContext(&file);
    }
    EXPECT_EQ(0u, device->AppContexts().Count(false));
}

} // namespace
