#include "platform/win32/WinHandle.h"
#include "platform/win32/WinError.h"

#include <gtest/gtest.h>

namespace {

class CountingObject : public WinHandleObject {
public:
    explicit CountingObject(int* closes) : WinHandleObject(WinHandleKind::Device), m_closes(closes) {}
    BOOL close() override {
        ++*m_closes;
        return TRUE;
    }

private:
    int* m_closes;
};

TEST(WinHandle, CloseRunsOnceAndTheObjectOutlivesTheHandleWhileReferenced) {
    int closes = 0;
    HANDLE handle = WinHandleCreate(std::make_shared<CountingObject>(&closes));
    std::shared_ptr<CountingObject> held = WinHandleGet<CountingObject>(handle, WinHandleKind::Device);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(CloseHandle(handle), TRUE);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(held.use_count(), 1);

    SetLastError(0);
    EXPECT_EQ(CloseHandle(handle), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closes, 1);
}

TEST(WinHandle, BadHandlesAndWrongKindsAreInvalid) {
    int closes = 0;
    HANDLE handle = WinHandleCreate(std::make_shared<CountingObject>(&closes));
    SetLastError(0);
    EXPECT_EQ((WinHandleGet<CountingObject>(handle, WinHandleKind::Event)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CloseHandle(handle), TRUE);

    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&closes)}) {
        SetLastError(0);
        EXPECT_EQ(WinHandleGet(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CloseHandle(bad), FALSE);
    }
}

} // namespace
