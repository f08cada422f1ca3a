// The panel's foundation additions: text conversion, the theme bridge, the OS level, named
// semaphores, the timer-resolution reference, the event queue and the product table.

#include "controlpanel/KxCplText.h"
#include "controlpanel/KxDialogEventQueue.h"
#include "controlpanel/KxOsVersion.h"
#include "controlpanel/KxProductCaps.h"
#include "controlpanel/KxSemaphore.h"
#include "controlpanel/KxThemeBridge.h"
#include "controlpanel/KxTimerResolution.h"
#include "platform/win32/WinCodePage.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinMultimediaTimer.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinSystemInfo.h"
#include "testsupport/KxTestFolder.h"
#include "vaderadado/foundation/KxModuleVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// Checks the panel's small foundation pieces through their public calls, with fixed inputs beside
// the expected answers. Tests that depend on the machine use a fixture which points
// KX_MACHINE_ROOT at a temporary folder and writes registry values, so the OS level and the
// semaphore names follow what the test has just written. Plain tests need no such folder. The
// timer reference count is shared by the whole process, so its test starts from zero and returns
// to zero. The queue is checked first on one thread, then with a second thread pushing while the
// test thread pops.
class MachineRoot : public ::testing::Test {
protected:
    // The last argument replaces a value already in the environment. GoogleTest builds a new
    // fixture object for each test, so m_root is a new object as well.
    void SetUp() override { ::setenv("KX_MACHINE_ROOT", m_root.host().c_str(), 1); }
    // Runs before m_root is destroyed, so the variable is gone by the time the folder object is.
    void TearDown() override { ::unsetenv("KX_MACHINE_ROOT"); }

    // A failing ASSERT here returns from this helper alone; the calling test records the failure
    // and goes on.
    void setDword(const char* keyPath, const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, &key));
        // The value is stored as the raw bytes of the DWORD, so the size passed has to be that of
        // the value and not that of the pointer.
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&value), sizeof value));
        RegCloseKey(key);
    }
    // Both halves are written together because the level depends on the pair: 5 and 1 lead to
    // other levels than 6 and 0.
    void setVersion(DWORD major, DWORD minor) {
        setDword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMajorVersionNumber", major);
        setDword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "CurrentMinorVersionNumber", minor);
    }

    KxTestFolder m_root;
};

TEST(KxCplText, ConvertsBothWaysAndRefusesNull) {
    // The literal is split before the "e" because a hex escape takes in all the hex digits that
    // follow; unsplit, \x9Fe would be read as one escape. The returned array belongs to the
    // caller, hence the unique_ptr of array type.
    std::unique_ptr<char16_t[]> wide(KxToUtf16(CP_UTF8, "Gr\xC3\xBC\xC3\x9F"
                                                        "e"));
    ASSERT_TRUE(wide);
    EXPECT_EQ(std::u16string(u"Grüße"), wide.get());
    // With a length given, the conversion stops there: 3 of "abcdef" gives "abc", closed by a
    // terminator, since the comparison reads up to one.
    std::unique_ptr<char16_t[]> part(KxToUtf16(CP_ACP, "abcdef", 3));
    EXPECT_EQ(std::u16string(u"abc"), part.get());
    std::unique_ptr<char[]> narrow(KxFromUtf16(CP_UTF8, u"Grüße"));
    EXPECT_STREQ("Gr\xC3\xBC\xC3\x9F"
                 "e",
                 narrow.get());
    // Empty text is not a failure: the result is a real buffer holding just the terminator. A null
    // pointer is what reports null text or a code page that cannot be used.
    std::unique_ptr<char16_t[]> empty(KxToUtf16(CP_UTF8, ""));
    ASSERT_TRUE(empty);
    EXPECT_EQ(0, empty[0]);
    EXPECT_EQ(nullptr, KxToUtf16(CP_UTF8, nullptr));
    EXPECT_EQ(nullptr, KxFromUtf16(CP_UTF8, nullptr));
    EXPECT_EQ(nullptr, KxToUtf16(437, "abc")) << "a code page this machine does not have";
}

TEST(KxThemeBridge, AnswersWithoutItsLibrary) {
    // With the library not loaded, the calls below still have to return their fixed fallback
    // answers instead of calling through a missing function.
    EXPECT_FALSE(KxThemeBridge::load());
    EXPECT_EQ(FALSE, KxThemeBridge::isThemeDialogTextureEnabled(nullptr));
    EXPECT_EQ(1, KxThemeBridge::enableThemeDialogTexture(nullptr, 6));
    EXPECT_EQ(1, KxThemeBridge::drawThemeParentBackground(nullptr, nullptr, nullptr));
    // Unloading after a failed load must be harmless and must leave the fallback answer as it was.
    KxThemeBridge::unload();
    EXPECT_EQ(1, KxThemeBridge::enableThemeDialogTexture(nullptr, 6));
}

TEST(KxOsLevel, Rows) {
    // One OS version and the level expected for it. The service pack counts by its high byte, so
    // 0x1FF gives the same level 10 as 0x100. An unreadable one on 5.1 gives 9, as 0x000 does.
    // From 6.0 on the rows leave it unreadable and still have a definite level. A platform outside
    // the known ones, 7 here, gives 16 even with version 10.0.
    struct Row {
        DWORD platform, major, minor, build;
        int servicePack; // -1: unreadable
        int level;
    } rows[] = {
        {VER_PLATFORM_WIN32s, 3, 10, 0, -1, 1},
        {VER_PLATFORM_WIN32_WINDOWS, 3, 95, 0, -1, 1},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, -1, 4},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 1998, -1, 5},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 2222, -1, 6},
        {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, -1, 7},
        {VER_PLATFORM_WIN32_WINDOWS, 5, 0, 0, -1, 16},
        {VER_PLATFORM_WIN32_NT, 2, 0, 0, -1, 1},
        {VER_PLATFORM_WIN32_NT, 3, 51, 0, -1, 2},
        {VER_PLATFORM_WIN32_NT, 4, 0, 0, -1, 3},
        {VER_PLATFORM_WIN32_NT, 5, 0, 0, -1, 8},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, 0x000, 9},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, 0x100, 10},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, 0x200, 11},
        {VER_PLATFORM_WIN32_NT, 5, 2, 3790, 0x1FF, 10},
        {VER_PLATFORM_WIN32_NT, 5, 1, 2600, -1, 9},
        {VER_PLATFORM_WIN32_NT, 6, 0, 6002, -1, 12},
        {VER_PLATFORM_WIN32_NT, 6, 1, 7601, -1, 13},
        {VER_PLATFORM_WIN32_NT, 6, 2, 9200, -1, 14},
        {VER_PLATFORM_WIN32_NT, 6, 3, 9600, -1, 14},
        {VER_PLATFORM_WIN32_NT, 10, 0, 19045, -1, 15},
        {VER_PLATFORM_WIN32_NT, 11, 0, 0, -1, 16},
        {7, 10, 0, 0, -1, 16},
    };
    for (const Row& row : rows) {
        // Stands in for the reading of the service pack. For -1 it still writes 0xFFFFFFFF into
        // the word but returns false, so the expected 9 for 5.1 holds only if the word is ignored
        // after a failure.
        const std::function<bool(DWORD&)> servicePack = [&](DWORD& word) {
            word = static_cast<DWORD>(row.servicePack);
            return row.servicePack >= 0;
        };
        EXPECT_EQ(row.level, KxOsLevelFor(row.platform, row.major, row.minor, row.build, servicePack))
            << row.platform << " " << row.major << "." << row.minor << " sp " << row.servicePack;
    }
}

TEST_F(MachineRoot, TheMachineIsWindows10UnlessItsRegistrySaysOtherwise) {
    DWORD major = 0, minor = 0, build = 0;
    // Nothing has been written under the new root yet, so these are the defaults: 10.0 and level
    // 15.
    EXPECT_EQ(15, KxGetOsVersionLevel(&major, &minor, &build));
    EXPECT_EQ(10u, major);
    EXPECT_EQ(0u, minor);
    EXPECT_NE(0u, build);
    // The out pointers are optional, together or one by one as in the calls below.
    EXPECT_EQ(15, KxGetOsVersionLevel(nullptr, nullptr, nullptr));

    // The registry is read again on each call: the level follows the new values at once, with no
    // restart or reset in between.
    setVersion(5, 1);
    EXPECT_EQ(9, KxGetOsVersionLevel(&major, nullptr, nullptr)) << "no CSDVersion reads as none";
    setDword("SYSTEM\\CurrentControlSet\\Control\\Windows", "CSDVersion", 0x200);
    EXPECT_EQ(11, KxGetOsVersionLevel(&major, &minor, nullptr));
    EXPECT_EQ(5u, major);
    EXPECT_EQ(1u, minor);
    // CSDVersion is still 0x200 from above, yet 6.0 gives plain 12.
    setVersion(6, 0);
    EXPECT_EQ(12, KxGetOsVersionLevel(nullptr, nullptr, nullptr));

    OSVERSIONINFOW wrongSize{};
    // The call recognises the structure by its size field, so a size that fits no known layout
    // must be refused.
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&wrongSize));
    EXPECT_FALSE(KxIsWow64());
    EXPECT_FALSE(KxIs64BitProcess());
}

TEST_F(MachineRoot, NamedSemaphoresAreGlobalOnNt) {
    KxSemaphore semaphore;
    ASSERT_TRUE(semaphore.create(1, u"QBZMutex"));
    EXPECT_EQ(std::u16string(u"Global\\QBZMutex"), semaphore.systemName());
    // Takes the single count, which is why the second handle below times out until this one
    // releases.
    EXPECT_EQ(WAIT_OBJECT_0, semaphore.wait(0));

    // Another handle of the same name shares the count.
    KxSemaphore other;
    ASSERT_TRUE(other.create(1, u"QBZMutex"));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), other.wait(0));
    EXPECT_TRUE(semaphore.release());
    EXPECT_EQ(WAIT_OBJECT_0, other.wait(0));
    EXPECT_TRUE(other.release());

    // The system name is cut to 255 characters with the prefix included: "Global\" takes 7, which
    // leaves 248 of the 300. Creating again on the same object replaces the name it had.
    const std::u16string longName(300, u'n');
    ASSERT_TRUE(semaphore.create(1, longName.c_str()));
    EXPECT_EQ(u"Global\\" + std::u16string(248, u'n'), semaphore.systemName());

    // Without a name there is no prefix either. The initial count of 2 lets two waits through and
    // the third times out.
    KxSemaphore unnamed;
    ASSERT_TRUE(unnamed.create(2, u""));
    EXPECT_EQ(std::u16string(), unnamed.systemName());
    EXPECT_EQ(WAIT_OBJECT_0, unnamed.wait(0));
    EXPECT_EQ(WAIT_OBJECT_0, unnamed.wait(0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), unnamed.wait(0));

    // On the 9x platform the prefix is left out, so the name itself fills all 255 characters.
    setDword("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "PlatformId", VER_PLATFORM_WIN32_WINDOWS);
    KxSemaphore nineX;
    ASSERT_TRUE(nineX.create(1, longName.c_str()));
    EXPECT_EQ(std::u16string(255, u'n'), nineX.systemName());
}

TEST(KxModuleVersion, PacksTheProgramsVersionRecord) {
    // The program carries the panel's record: product version 1.4.0.0.
    const std::uint32_t version = KxModuleVersion(nullptr);
    EXPECT_NE(0u, version);
    // The first argument holds two 16-bit halves, 1 and 4, and the second holds 0 and 0, which
    // together make 1.4.0.0.
    EXPECT_EQ(kxdrv::packModuleVersion(0x00010004, 0, u"Orvex Control Panel", nullptr), version);
}

TEST(KxTimerResolution, TheFirstAndLastReferencesHoldThePeriod) {
    // The count is static, so a reference left over from elsewhere in the process would spoil the
    // numbers below.
    ASSERT_EQ(0, KxTimerResolution::references());
    KxTimerResolution::acquire();
    KxTimerResolution::acquire();
    EXPECT_EQ(2, KxTimerResolution::references());
    KxTimerResolution::release();
    EXPECT_EQ(1, KxTimerResolution::references());
    // One period of 1 ms is held: a pair of our own leaves it held.
    EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(1));
    EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(1));
    KxTimerResolution::release();
    EXPECT_EQ(0, KxTimerResolution::references());
    // Ending a period that nobody holds is an error, so this failure proves that the last release
    // ended it.
    EXPECT_EQ(TIMERR_NOCANDO, timeEndPeriod(1)) << "the last release ended the period";
    // A release too many must leave the count at zero; at -1 the next acquire would not be seen as
    // the first.
    KxTimerResolution::release();
    EXPECT_EQ(0, KxTimerResolution::references());
}

TEST(KxDialogEventQueue, KeepsOrderAcrossTheWrap) {
    KxDialogEventQueue queue(3);
    KxDialogEventQueue::Entry entry{};
    EXPECT_EQ(0, queue.count());
    EXPECT_FALSE(queue.pop(entry));
    std::uint32_t next = 1;
    std::uint32_t expected = 1;
    // Counts next up even when the push is refused, so a caller who expects a refusal has to take
    // the number back.
    auto push = [&] {
        // Six consecutive numbers make an entry recognisable at both ends: words[0] and words[5]
        // must differ by 5.
        KxDialogEventQueue::Entry e{{next, next + 1, next + 2, next + 3, next + 4, next + 5}};
        ++next;
        return queue.push(e);
    };
    ASSERT_TRUE(push());
    ASSERT_TRUE(push());
    ASSERT_TRUE(push());
    EXPECT_EQ(3, queue.count());
    EXPECT_FALSE(push()) << "full";
    // Three pushes brought next to 4 and the refused one to 5; back at 4, the next accepted entry
    // follows 3 without a gap.
    --next;
    // Five rounds on three slots carry the positions past the end of the storage while the count
    // moves between 2 and 3. Afterwards entries 6, 7 and 8 remain, and both counters finish at 9.
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(queue.pop(entry));
        EXPECT_EQ(expected, entry.words[0]);
        EXPECT_EQ(expected + 5, entry.words[5]);
        ++expected;
        EXPECT_EQ(2, queue.count());
        ASSERT_TRUE(push());
        EXPECT_EQ(3, queue.count());
    }
    while (queue.pop(entry)) {
        EXPECT_EQ(expected++, entry.words[0]);
    }
    EXPECT_EQ(0, queue.count());
    EXPECT_EQ(next, expected);
}

TEST(KxDialogEventQueue, AnotherThreadsEventsArriveWholeAndInOrder) {
    KxDialogEventQueue queue(8);
    constexpr std::uint32_t kEvents = 20000;
    std::thread poster([&] {
        // The number moves on only after an accepted push, so a full queue delays an event but
        // does not drop it.
        for (std::uint32_t i = 0; i < kEvents;) {
            const KxDialogEventQueue::Entry entry{{i, i, i, i, i, i}};
            if (queue.push(entry)) {
                ++i;
            } else {
                std::this_thread::yield();
            }
        }
    });
    std::uint32_t expected = 0;
    std::uint32_t wrong = 0;
    KxDialogEventQueue::Entry entry{};
    while (expected < kEvents) {
        if (!queue.pop(entry)) {
            std::this_thread::yield();
            continue;
        }
        // Mismatches are counted and checked once at the end, which avoids up to 20000 separate
        // failures. Comparing the first and last word also catches an entry read while half
        // written.
        wrong += entry.words[0] != expected || entry.words[5] != expected ? 1 : 0;
        // Moves on after a mismatch too, so the loop ends after 20000 pops whatever they held.
        ++expected;
    }
    poster.join();
    EXPECT_EQ(0u, wrong);
    EXPECT_EQ(0, queue.count());
}

TEST(KxProductCaps, LooksUpOnTheLow16Bits) {
    ASSERT_EQ(15, KxProductCapsCount());
    // The table's own order, which is not numeric: 0x5058 is followed by 0x414D. Rows are reached
    // by index, so the order is part of what is checked.
    const std::uint32_t order[] = {0x5057, 0x5058, 0x414D, 0x4156, 0x4157, 0x5059, 0x5167, 0x5061,
                                   0x5062, 0x5064, 0x5066, 0x5063, 0x5065, 0x4241, 0x4242};
    for (int i = 0; i < 15; ++i) {
        const KxProductCaps* row = KxProductCapsRow(i);
        ASSERT_NE(nullptr, row);
        EXPECT_EQ(order[i], row->productId);
        EXPECT_EQ(0u, row->tabWord);
        EXPECT_EQ(16, row->bitDepths[0]);
        EXPECT_EQ(24, row->bitDepths[1]);
        // A -1 follows the last usable value in this list and in the sample rates.
        EXPECT_EQ(-1, row->bitDepths[2]);
        EXPECT_EQ(44100, row->sampleRates[0]);
        EXPECT_EQ(48000, row->sampleRates[1]);
        EXPECT_EQ(-1, row->sampleRates[2]);
        // Compares addresses: the lookup hands out the table's row itself, not a copy.
        EXPECT_EQ(row, KxLookupProductCaps(order[i]));
    }
    // The upper half is ignored: 0x12344241 is looked up as 0x4241.
    EXPECT_EQ(0x4241u, KxLookupProductCaps(0x12344241)->productId);
    EXPECT_EQ(nullptr, KxLookupProductCaps(0x4141));
    // Rows run from 0 to 14, so 15 is the first index past the end.
    EXPECT_EQ(nullptr, KxProductCapsRow(15));

    // An id with the answer expected from each of the three group tests. No id here is in two
    // groups, 0x5057 is in none, and 0x10004242 shows that the upper half is ignored here as well.
    struct Group {
        std::uint32_t id;
        bool f1, f2, g;
    } groups[] = {{0x5061, true, false, false}, {0x5066, true, false, false},
                  {0x5063, false, true, false}, {0x5065, false, true, false},
                  {0x4241, false, false, true}, {0x10004242, false, false, true},
                  {0x5057, false, false, false}};
    for (const Group& group : groups) {
        EXPECT_EQ(group.f1, KxIsProductGroupF1(group.id)) << std::hex << group.id;
        EXPECT_EQ(group.f2, KxIsProductGroupF2(group.id)) << std::hex << group.id;
        EXPECT_EQ(group.g, KxIsProductGroupG(group.id)) << std::hex << group.id;
    }
}

} // namespace
