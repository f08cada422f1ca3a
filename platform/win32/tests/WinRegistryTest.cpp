/*
 * Tests the registry store, the wide registry functions above it and the power broadcast to
 * windows. The store keeps the values of a key as lines of a text file under KX_MACHINE_ROOT,
 * which the fixture sets to a folder of the test, so tests can read the file, append damaged lines
 * to it and watch whether it is replaced. The registry functions see what a store object wrote,
 * because both work on the same files. The power test uses no registry; it creates two windows and
 * reads their messages from the queue of its own thread.
 */
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinPower.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSetupApi.h"
#include "platform/win32/WinWindow.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// One key in two spellings: this one is relative to HKEY_LOCAL_MACHINE for the registry functions,
// the next is the full path that the store takes.
const char16_t kDriverKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";
const char16_t kDriverKeyPath[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\{"
                                  u"4d36e96c-e325-11ce-bfc1-08002be10318}\\0007";

class WinRegistry : public ::testing::Test {
protected:
    void SetUp() override { setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1); }
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    // A file that cannot be opened reads as an empty text.
    std::string fileText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    KxTestFolder m_folder;
};

// The path of the key in lower case becomes the file's path. Value names are matched without
// regard to case, and parts that would lead upwards are dropped from a path, so \Registry\..\..\x
// ends at registry/x.
TEST_F(WinRegistry, StoreKeepsOneFilePerKeyInItsLineFormat) {
    WinRegistryStore store(kDriverKeyPath);
    EXPECT_EQ(store.filePath(), m_folder.host() +
                                    "/machine/registry/machine/system/currentcontrolset/control/class/"
                                    "{4d36e96c-e325-11ce-bfc1-08002be10318}/0007.values");
    // Making a store object creates no key; the first assigned value does.
    EXPECT_FALSE(store.exists());
    ASSERT_TRUE(store.assignString(u"DriverVersion", u"1.2.3.4"));
    ASSERT_TRUE(store.assignDword(u"Start", 3));
    // Replaces the value written first, in its place and under its first spelling, as the file
    // below shows.
    ASSERT_TRUE(store.assignString(u"driverversion", u"1.2.3.5"));
    EXPECT_EQ(fileText(store.filePath()), "DriverVersion=sz:1.2.3.5\nStart=dword:00000003\n");

    std::u16string text;
    DWORD number = 0;
    EXPECT_TRUE(store.queryString(u"DRIVERVERSION", text));
    EXPECT_EQ(text, u"1.2.3.5");
    EXPECT_TRUE(store.queryDword(u"start", number));
    EXPECT_EQ(number, 3u);
    // A value of the other type is not found as this one.
    EXPECT_FALSE(store.queryDword(u"DriverVersion", number));
    EXPECT_FALSE(store.queryString(u"Start", text));

    // Names and texts that would break the line form are refused and leave the key whole.
    EXPECT_FALSE(store.assignDword(u"", 1));
    // An equals sign ends the name in the file, so a=b would read back as a value named a.
    EXPECT_FALSE(store.assignDword(u"a=b", 1));
    EXPECT_FALSE(store.assignString(u"Name", u"two\nlines"));
    EXPECT_EQ(fileText(store.filePath()), "DriverVersion=sz:1.2.3.5\nStart=dword:00000003\n");

    // A path cannot climb out of the store.
    EXPECT_EQ(WinRegistryStore(u"\\Registry\\..\\..\\x").filePath(),
              m_folder.host() + "/machine/registry/x.values");
    EXPECT_TRUE(store.remove());
    EXPECT_FALSE(store.exists());
}

// One sound value stands before five damaged lines: too few digits, a digit that is not
// hexadecimal, no name, an unknown type and no equals sign. They are skipped by queries but must
// survive later writes.
TEST_F(WinRegistry, DamagedLinesAreNoValues) {
    WinRegistryStore store(u"\\Registry\\Machine\\Damaged");
    ASSERT_TRUE(store.assignDword(u"Good", 7));
    {
        // Opened for appending, so Good stays, and closed by the scope before the store reads the
        // file.
        std::ofstream out(store.filePath(), std::ios::app);
        out << "Short=dword:123\nBad=dword:1234567g\n=sz:x\nOther=qword:0\nnoequals\n";
    }
    DWORD number = 0;
    EXPECT_TRUE(store.queryDword(u"Good", number));
    for (const char16_t* name : {u"Short", u"Bad", u"", u"Other", u"noequals"}) {
        // The name is narrowed character by character for the failure message, which works since
        // the names are plain ASCII.
        EXPECT_FALSE(store.queryDword(name, number))
            << std::string(name, name + std::char_traits<char16_t>::length(name));
    }
    // A write changes its own line only: text values and lines that are not values stay.
    ASSERT_TRUE(store.assignString(u"Text", u"kept"));
    ASSERT_TRUE(store.assignDword(u"GOOD", 8));
    ASSERT_TRUE(store.assignDword(u"New", 9));
    // GOOD changes the first line and keeps the spelling Good, the damaged lines stay as they were
    // in the middle, and the two new values go to the end.
    EXPECT_EQ(fileText(store.filePath()), "Good=dword:00000008\nShort=dword:123\nBad=dword:1234567g\n=sz:x\n"
                                          "Other=qword:0\nnoequals\nText=sz:kept\nNew=dword:00000009\n");
}

TEST_F(WinRegistry, AWriteThatChangesNothingLeavesTheKeyFileAlone) {
    // A rewrite renames a new file over the key, so the key's file changes its inode.
    const auto inode = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    WinRegistryStore store(u"\\Registry\\Machine\\Kept");
    ASSERT_TRUE(store.assignDword(u"Count", 5));
    ASSERT_TRUE(store.assignString(u"Name", u"amp"));
    const std::string path = store.filePath();
    const ino_t written = inode(path);
    // Without this check a missing file would give 0 here and again below, and the comparisons
    // would pass.
    ASSERT_NE(ino_t(0), written);
    // A value to write again unchanged; text chooses between the string and the number call.
    struct Same {
        const char16_t* name;
        bool text;
    };
    for (const Same& row :
         {Same{u"Count", false}, Same{u"COUNT", false}, Same{u"Name", true}, Same{u"name", true}}) {
        SCOPED_TRACE(std::string(row.name, row.name + std::char_traits<char16_t>::length(row.name)));
        // Writing what is already there succeeds without a new file, also when the name is spelled
        // in another case.
        EXPECT_TRUE(row.text ? store.assignString(row.name, u"amp") : store.assignDword(row.name, 5));
        EXPECT_EQ(written, inode(path));
    }
    EXPECT_EQ(fileText(path), "Count=dword:00000005\nName=sz:amp\n");

    // A changed value, a value of the other type and a new value are written, and a store made
    // afresh (as after a restart) reads them.
    ino_t before = inode(path);
    ASSERT_TRUE(store.assignDword(u"count", 6));
    EXPECT_NE(before, inode(path));
    // Taken anew before each write: the old file still exists while its replacement is made, so
    // those two inodes differ, whereas the number of an older file could be used again.
    before = inode(path);
    // The name held a text until now; the number takes over its line, so a name has one value and
    // one type.
    ASSERT_TRUE(store.assignDword(u"Name", 1));
    EXPECT_NE(before, inode(path));
    before = inode(path);
    ASSERT_TRUE(store.assignString(u"New", u"x"));
    EXPECT_NE(before, inode(path));
    // A second store object with the path in another case has to find everything in the file.
    WinRegistryStore again(u"\\registry\\machine\\kept");
    DWORD number = 0;
    std::u16string text;
    EXPECT_TRUE(again.queryDword(u"Count", number));
    EXPECT_EQ(6u, number);
    EXPECT_TRUE(again.queryDword(u"Name", number));
    EXPECT_EQ(1u, number);
    EXPECT_TRUE(again.queryString(u"New", text));
    EXPECT_EQ(u"x", text);
    EXPECT_EQ(fileText(path), "Count=dword:00000006\nName=dword:00000001\nNew=sz:x\n");
}

TEST_F(WinRegistry, OpenQueryClose) {
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, kDriverKey, &key), static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    // A failed open leaves the caller's handle null.
    EXPECT_EQ(key, nullptr);
    WinRegistryStore store(kDriverKeyPath);
    ASSERT_TRUE(store.assignString(u"ProviderName", u"Tarsel"));
    ASSERT_TRUE(store.assignDword(u"Flags", 0x01020304));

    // A key with subkeys only opens too, and a subkey opens below an open key.
    HKEY classes = nullptr;
    // This key has no values of its own and exists through the driver key below it.
    ASSERT_EQ(RegOpenKeyW(HKEY_LOCAL_MACHINE, u"system\\currentcontrolset\\control\\class", &classes),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    ASSERT_EQ(RegOpenKeyW(classes, u"{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0007", &key),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    // The subkey's handle does not depend on its parent's: the parent is closed here and the
    // queries below still work.
    EXPECT_EQ(RegCloseKey(classes), static_cast<LSTATUS>(ERROR_SUCCESS));

    DWORD type = 0;
    DWORD size = 0;
    // A null buffer asks for type and size alone.
    EXPECT_EQ(RegQueryValueExW(key, u"ProviderName", nullptr, &type, nullptr, &size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // Sizes are in bytes: six letters and the NUL are 7 characters of 2 bytes each. One byte less,
    // as tried below, is refused and the full size is reported again.
    EXPECT_EQ(size, 14u);
    BYTE data[64] = {};
    size = 13;
    EXPECT_EQ(RegQueryValueExW(key, u"ProviderName", nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_MORE_DATA));
    EXPECT_EQ(size, 14u);
    size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"providername", nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"Tarsel");

    size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key, u"Flags", nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_SUCCESS));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(size, 4u);
    // The number is handed out in little-endian order, so the lowest byte of 0x01020304 comes
    // first.
    EXPECT_EQ(data[0], 0x04);
    EXPECT_EQ(data[3], 0x01);

    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_SUCCESS));
    // A closed key is no key.
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegQueryValueExW(key, u"Flags", nullptr, &type, data, &size),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    // A closed key is refused as a parent as well.
    EXPECT_EQ(RegOpenKeyW(key, u"x", &classes), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

// A class needs a window procedure; the test takes its messages from the queue without dispatching
// them, so nothing is checked here.
LRESULT powerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// A registration for a power setting is counted and sends no message of its own, while a broadcast
// puts one message into the queue for each of the two windows, though only the first is
// registered.
TEST(WinPower, BroadcastReachesEveryWindowAndSettingsOnlyRecord) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = powerProcedure;
    windowClass.lpszClassName = u"KxPowerTest";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND first = CreateWindowExW(0, u"KxPowerTest", u"a", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    HWND second = CreateWindowExW(0, u"KxPowerTest", u"b", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const GUID awayMode = {0x98A7F580, 0x01F7, 0x48AA, {0x9C, 0x0F, 0x44, 0x35, 0x2C, 0x29, 0xE5, 0xC0}};
    HPOWERNOTIFY registration = RegisterPowerSettingNotification(first, &awayMode, 0);
    ASSERT_NE(registration, nullptr);
    EXPECT_EQ(WinPowerSettingRegistrations(), 1);
    // A registration needs a window to notify.
    EXPECT_EQ(RegisterPowerSettingNotification(nullptr, &awayMode, 0), nullptr);

    // The result is the number of windows reached.
    EXPECT_EQ(WinPowerBroadcast(PBT_APMSUSPEND), 2);
    MSG message{};
    std::vector<HWND> reached;
    // A null window takes messages for all windows of this thread; the loop ends when the queue is
    // empty, and a stray message would fail the checks inside.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        EXPECT_EQ(message.message, static_cast<UINT>(WM_POWERBROADCAST));
        EXPECT_EQ(message.wParam, PBT_APMSUSPEND);
        reached.push_back(message.hwnd);
    }
    // The windows are reached in the order they were created.
    EXPECT_EQ(reached, (std::vector<HWND>{first, second}));

    EXPECT_TRUE(UnregisterPowerSettingNotification(registration));
    // A registration can be given back once.
    EXPECT_FALSE(UnregisterPowerSettingNotification(registration));
    EXPECT_EQ(WinPowerSettingRegistrations(), 0);
    DestroyWindow(first);
    DestroyWindow(second);
    // Takes out what destroying the windows may have left, so a later test on this thread starts
    // with an empty queue.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    UnregisterClassW(u"KxPowerTest", nullptr);
}

} // namespace
