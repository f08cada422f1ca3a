/*
 * Checks the life of a handle from WinHandleCreate through WinHandleGet to CloseHandle, using an
 * object that counts how often it is closed. Closing takes the object out of the handle's reach
 * and runs its close once, while references already fetched keep it alive. Stale, foreign and
 * mismatched handles must fail with ERROR_INVALID_HANDLE.
 */
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinError.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace {

class CountingObject : public WinHandleObject {
public:
    explicit CountingObject(int* closes) : WinHandleObject(WinHandleKind::Device), m_closes(closes) {}
    BOOL close() override {
        ++*m_closes;
        return TRUE;
    }

private:
    // Points to a counter in the test, which can still be read after the object is destroyed.
    int* m_closes;
};

TEST(WinHandle, CloseRunsOnceAndTheObjectOutlivesTheHandleWhileReferenced) {
    int closes = 0;
    HANDLE handle = WinHandleCreate(std::make_shared<CountingObject>(&closes));
    std::shared_ptr<CountingObject> held = WinHandleGet<CountingObject>(handle, WinHandleKind::Device);
    ASSERT_NE(held, nullptr);

    EXPECT_EQ(CloseHandle(handle), TRUE);
    EXPECT_EQ(closes, 1);
    // Only the test's own reference is left, so closing has released the one held for the handle.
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
    // The lookup with the wrong kind must not harm the handle, which still closes normally.
    EXPECT_EQ(CloseHandle(handle), TRUE);

    // The last value is a readable address that was never issued as a handle.
    for (HANDLE bad : {HANDLE(nullptr), INVALID_HANDLE_VALUE, HANDLE(&closes)}) {
        SetLastError(0);
        EXPECT_EQ(WinHandleGet(bad), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_EQ(CloseHandle(bad), FALSE);
    }
}

// Places every object it makes at one address, as an allocator may after a free.
template <class T> struct OneSlotAllocator {
    using value_type = T;
    // Static, so every allocator copy for one type shares the slot. allocate_shared rebinds to an
    // internal type, the same for both calls in the test, which brings both objects to one
    // address.
    alignas(std::max_align_t) static inline unsigned char slot[256];
    OneSlotAllocator() = default;
    template <class U> OneSlotAllocator(const OneSlotAllocator<U>&) {}
    T* allocate(std::size_t n) {
        EXPECT_LE(n * sizeof(T), sizeof slot);
        return reinterpret_cast<T*>(slot);
    }
    // Does nothing, since the slot is static storage. Only one object may live in it at a time, so
    // the first must be gone before the second is made.
    void deallocate(T*, std::size_t) {}
    template <class U> bool operator==(const OneSlotAllocator<U>&) const { return true; }
    template <class U> bool operator!=(const OneSlotAllocator<U>&) const { return false; }
};

TEST(WinHandle, AClosedHandleNeverNamesANewerObjectAtTheSameAddress) {
    int closes = 0;
    HANDLE closed =
        WinHandleCreate(std::allocate_shared<CountingObject>(OneSlotAllocator<CountingObject>(), &closes));
    // Has to come first and drop the last reference, or the newer object would be built over a
    // living one.
    ASSERT_EQ(CloseHandle(closed), TRUE);
    HANDLE newer =
        WinHandleCreate(std::allocate_shared<CountingObject>(OneSlotAllocator<CountingObject>(), &closes));
    // Handle values can't be plain object addresses: both objects sit in the same slot, yet the
    // handles must differ.
    EXPECT_NE(newer, closed);
    SetLastError(0);
    EXPECT_EQ(WinHandleGet(closed), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(CloseHandle(closed), FALSE);
    // The stale close must leave the newer object untouched, so the count stays at 1 until that
    // object's own handle is closed.
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(CloseHandle(newer), TRUE);
    EXPECT_EQ(closes, 2);
}

} // namespace
