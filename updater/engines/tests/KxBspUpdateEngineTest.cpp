#include "updater/engines/KxBspUpdateEngine.h"

#include "devlib/bus/MsgRouter.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Call {
    std::int32_t state;
    float progress;
    std::int32_t result;
    DWORD thread;
};

void record(std::int32_t state, float progress, std::int32_t result, void* user) {
    static_cast<std::vector<Call>*>(user)->push_back(Call{state, progress, result, GetCurrentThreadId()});
}

// Start failures come back once, on the caller's thread, and start no thread.
TEST(KxBspUpdateEngine, AStartWithoutStreamOrArchiveCallsBackOnceOnTheCallersThread) {
    const std::uint8_t archive[4] = {1, 2, 3, 4};
    for (int missing = 0; missing < 3; ++missing) {
        std::vector<Call> calls;
        KxBspUpdateEngine engine(0x210001);
        BspConnection* stream = missing == 0 ? nullptr : reinterpret_cast<BspConnection*>(0x1);
        EXPECT_EQ(engine.startUpdate(stream, record, &calls, missing == 1 ? nullptr : archive,
                                     missing == 2 ? 0 : sizeof archive),
                  0);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].state, KxBspUpdateEngine::kUpdateError);
        EXPECT_EQ(calls[0].result, -1);
        EXPECT_EQ(calls[0].thread, GetCurrentThreadId());
        // Nothing to join: a join and a release return at once.
        engine.join();
        engine.release();
    }
    // Each engine gave its router reference back.
    EXPECT_EQ(MsgRouter_Get(), nullptr);
}

} // namespace
