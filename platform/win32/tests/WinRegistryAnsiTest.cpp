/*
 * Tests the ANSI registry functions against the file-backed registry store, which SetUp places
 * under a folder of the test. The helpers setText and queryText hide the byte casts, and the size
 * given to setText goes through unchanged so that tests can leave out the closing NUL or cut a
 * text short. One test writes through the ANSI functions and reads through WinRegistryStore, which
 * shows that both reach the same key. Keys are opened and closed within each test.
 */
#include "platform/win32/WinError.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinRegistryStore.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class WinRegistryAnsi : public ::testing::Test {
protected:
    void SetUp() override { setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1); }
    // The environment belongs to the whole process, so the variable is removed again after each
    // test.
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    KxTestFolder m_folder;
};

LSTATUS setText(HKEY key, const char* name, const char* text, DWORD size) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size);
}

std::string queryText(HKEY key, const char* name, LSTATUS* status = nullptr) {
    char data[256] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const LSTATUS result = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (status != nullptr) {
        *status = result;
    }
    return result == ERROR_SUCCESS && type == REG_SZ ? std::string(data) : std::string("<none>");
}

TEST_F(WinRegistryAnsi, ClassesRootIsTheMachinesSoftwareClasses) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT,
                            "CLSID\\{7A41C2D9-5E83-4B6F-9D12-C48E07F3A5B6}\\InprocServer32", &key),
              ERROR_SUCCESS);
    // The default value has no name; a text written without its NUL reads back whole.
    const char path[] = "C:\\Program Files\\x.dll";
    ASSERT_EQ(setText(key, nullptr, path, static_cast<DWORD>(std::strlen(path))), ERROR_SUCCESS);
    // Ten bytes are the nine letters and the NUL; the path above was written without one.
    ASSERT_EQ(setText(key, "ThreadingModel", "Apartment", 10), ERROR_SUCCESS);
    // An empty name and a null name both mean the default value.
    EXPECT_EQ(queryText(key, ""), path);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // The same key by its full path and in lower case: neither key names nor value names depend on
    // case.
    WinRegistryStore store(
        u"\\Registry\\Machine\\Software\\Classes\\clsid\\{7a41c2d9-5e83-4b6f-9d12-c48e07f3a5b6}"
        u"\\inprocserver32");
    std::u16string text;
    EXPECT_TRUE(store.queryString(u"threadingmodel", text));
    EXPECT_EQ(text, u"Apartment");

    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\CLSID", &key), ERROR_SUCCESS);
    char name[64];
    EXPECT_EQ(RegEnumKeyA(key, 0, name, sizeof name), ERROR_SUCCESS);
    // The key was created in capitals but is listed in lower case.
    EXPECT_STREQ(name, "{7a41c2d9-5e83-4b6f-9d12-c48e07f3a5b6}");
    // The name has 38 characters, so a buffer of 10 is refused as too small instead of receiving a
    // cut name.
    EXPECT_EQ(RegEnumKeyA(key, 0, name, 10), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumKeyA(key, 1, name, sizeof name), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(WinRegistryAnsi, ValuesAndTheirSizes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO\\Test", &key), ERROR_SUCCESS);
    // An empty key exists and opens.
    HKEY again = nullptr;
    ASSERT_EQ(RegOpenKeyA(HKEY_LOCAL_MACHINE, "software\\asio\\test", &again), ERROR_SUCCESS);
    RegCloseKey(again);

    // The text stops at its first NUL or at its size.
    ASSERT_EQ(setText(key, "Cut", "12345", 3), ERROR_SUCCESS);
    // The literal is in two pieces because "\045" would be read as one octal escape. The size of 5
    // covers the NUL and the digits after it, which must not come back.
    ASSERT_EQ(setText(key, "Nul",
                      "12\0"
                      "45",
                      5),
              ERROR_SUCCESS);
    EXPECT_EQ(queryText(key, "Cut"), "123");
    EXPECT_EQ(queryText(key, "Nul"), "12");

    DWORD size = 0;
    DWORD type = 0;
    // Without a buffer the query only tells the size: three characters and the NUL that was added
    // make 4. A buffer of 3 fails and gets the same size back, so the caller knows what to
    // provide.
    EXPECT_EQ(RegQueryValueExA(key, "Cut", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    BYTE small[3];
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Cut", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 4u);

    const DWORD number = 0x01020304;
    ASSERT_EQ(RegSetValueExA(key, "Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    DWORD read = 0;
    size = sizeof read;
    EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(read, number);
    // A number must come with its four bytes; two are refused.
    EXPECT_EQ(RegSetValueExA(key, "Short", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 2),
              ERROR_INVALID_PARAMETER);
    // Type 3 is REG_BINARY on Windows; this call is refused although its size would suit a number.
    EXPECT_EQ(RegSetValueExA(key, "Binary", 0, 3, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_INVALID_PARAMETER);

    EXPECT_EQ(RegDeleteValueA(key, "Cut"), ERROR_SUCCESS);
    LSTATUS status = 0;
    EXPECT_EQ(queryText(key, "Cut", &status), "<none>");
    EXPECT_EQ(status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueA(key, "Cut"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // A handle that no open returned is refused.
    EXPECT_EQ(RegSetValueExA(reinterpret_cast<HKEY>(0x1234), "x", 0, REG_SZ, nullptr, 0),
              ERROR_INVALID_HANDLE);
}

TEST_F(WinRegistryAnsi, DeleteTakesLeavesOnly) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32", &key), ERROR_SUCCESS);
    ASSERT_EQ(setText(key, nullptr, "x", 1), ERROR_SUCCESS);
    RegCloseKey(key);

    // A key with a subkey cannot be deleted, so the tree has to go from the leaf upwards.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32"), ERROR_FILE_NOT_FOUND);
    // The parent was made only on the way to its subkey and holds no value, yet it remains after
    // the subkey is gone and needs its own delete.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}"), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID\\{X}", &key), ERROR_FILE_NOT_FOUND);
    // An empty name would mean the root itself and is refused.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_INVALID_PARAMETER);
}

} // namespace
