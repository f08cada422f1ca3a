/*
 * Checks how folder queries, file URLs, path text and debug output are translated between Win32
 * and host forms. The folder tests steer the lookups through environment variables that point into
 * a temporary folder. The debug output test first catches lines with a hook, then lets them reach
 * stderr under a filter. Variables and hook are process-wide, so a test that changes them clears
 * or restores them before it ends.
 */
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinShell.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Points the machine root and the XDG folders into a temporary folder.
class WinFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash is deliberate input: the expected paths hold single separators, so it
        // must be dropped when folders are joined to the root.
        setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine/").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_folder.host() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.host() + "/data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KX_MACHINE_ROOT");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
    }
    // The buffer starts zeroed, so a failed query that writes nothing gives an empty string and
    // the caller's comparison fails too.
    std::u16string query(int csidl) {
        WCHAR path[MAX_PATH] = {};
        EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        return path;
    }

    KxTestFolder m_folder;
};

TEST_F(WinFoldersTest, MachineFoldersLieUnderTheRootAndExist) {
    std::u16string root = m_folder.path(u"machine");
    WCHAR buffer[MAX_PATH];
    UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
    EXPECT_EQ(std::u16string(buffer, length), root + u"\\Windows\\System32");
    EXPECT_EQ(GetWindowsDirectoryW(buffer, MAX_PATH), (root + u"\\Windows").size());
    EXPECT_EQ(std::u16string(buffer), root + u"\\Windows");
    // With too small a buffer the result is the size needed, terminator included, hence the + 1;
    // on success the terminator isn't counted.
    EXPECT_EQ(GetWindowsDirectoryW(buffer, 3), (root + u"\\Windows").size() + 1);

    EXPECT_EQ(query(CSIDL_COMMON_APPDATA), root + u"\\ProgramData");
    EXPECT_EQ(query(CSIDL_COMMON_DOCUMENTS), root + u"\\Users\\Public\\Documents");
    EXPECT_EQ(query(CSIDL_PROGRAM_FILES), root + u"\\Program Files");
    // The test makes none of these folders itself, and "Temp" is expected even though no call
    // above asked for it.
    for (const char16_t* sub : {u"\\Windows\\System32", u"\\Windows\\Temp", u"\\ProgramData"}) {
        EXPECT_EQ(GetFileAttributesW((root + sub).c_str()), FILE_ATTRIBUTE_DIRECTORY);
    }
}

TEST_F(WinFoldersTest, UserFoldersFollowXdgAndAreMadeOnRequest) {
    EXPECT_EQ(query(CSIDL_APPDATA), m_folder.path(u"config"));
    // A plain query names the folder without making it. This has to be checked before the query
    // with CSIDL_FLAG_CREATE, which does make it.
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"config").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(query(CSIDL_APPDATA | CSIDL_FLAG_CREATE), m_folder.path(u"config"));
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"config").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(query(CSIDL_LOCAL_APPDATA), m_folder.path(u"data"));

    WCHAR path[MAX_PATH];
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, path), E_INVALIDARG);

    WCHAR temp[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, temp);
    // Must stop the test on failure: a length of 0 would make the index below wrap around.
    ASSERT_GT(length, 1u);
    EXPECT_EQ(temp[length - 1], u'\\');
}

// For a failing URL the expected path is empty: the buffer is zeroed before each call and must
// stay so.
struct UrlCase {
    const char16_t* url;
    HRESULT result;
    const char16_t* path;
};

TEST(PathCreateFromUrl, FileUrlsBecomePaths) {
    // A drive loses the slash before it, "localhost" is dropped, and another host becomes a
    // \\server prefix. Escapes are decoded as UTF-8 bytes, so %C3%A9 gives one character, not two.
    const UrlCase cases[] = {
        {u"file:///C:/dir/a%20b.txt", S_OK, u"C:\\dir\\a b.txt"},
        {u"FILE:///home/x/%C3%A9.kx", S_OK, u"\\home\\x\\\u00e9.kx"},
        {u"file://localhost/tmp/y", S_OK, u"\\tmp\\y"},
        {u"file://server/share/z", S_OK, u"\\\\server\\share\\z"},
        {u"http://example.invalid/x", E_INVALIDARG, u""},
        {u"file:", E_INVALIDARG, u""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(WinUtf16ToUtf8(c.url));
        WCHAR path[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        EXPECT_EQ(PathCreateFromUrlW(c.url, path, &length, 0), c.result);
        EXPECT_EQ(std::u16string(path), c.path);
    }
    WCHAR small[4];
    // Goes in as the buffer size and comes back as the size needed: "C:\long" has 7 characters,
    // plus the terminator makes 8.
    DWORD length = 4;
    EXPECT_EQ(PathCreateFromUrlW(u"file:///C:/long", small, &length, 0), E_POINTER);
    EXPECT_EQ(length, 8u);
}

TEST(WinPath, DriveRootsAndSeparatorsAtTheBoundary) {
    EXPECT_EQ(WinPathToHost(u"C:\\"), "/");
    EXPECT_EQ(WinPathToHost(u"C:"), "/");
    // The drive letter is dropped whichever it is, so C: and d: both mean the host root.
    EXPECT_EQ(WinPathToHost(u"d:\\a/b\\c"), "/a/b/c");
    EXPECT_EQ(WinPathToHost(u"\\tmp\\x"), "/tmp/x");
    EXPECT_EQ(WinPathToHost(u"rel\\x"), "rel/x");
    EXPECT_EQ(WinPathToHost(nullptr), "");
    EXPECT_EQ(WinPathFromHost("/home/u/f"), u"\\home\\u\\f");
    // The second character is a surrogate pair in UTF-16 and four bytes in UTF-8, so the pair must
    // be joined before encoding.
    EXPECT_EQ(WinUtf16ToUtf8(u"\u00e9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(WinUtf8ToUtf16("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00e9\U0001F600");
    // A sequence cut off at the end becomes one replacement character instead of being dropped or
    // read past.
    EXPECT_EQ(WinUtf8ToUtf16("a\xC3"), u"a\uFFFD");
    // A lax decoder would turn these two bytes into "/", adding a separator to a path. Each byte
    // is replaced instead.
    EXPECT_EQ(WinUtf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");
    // Half a surrogate pair has no valid UTF-8 form, so the bytes of U+FFFD take its place.
    EXPECT_EQ(WinUtf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(OutputDebugString, LinesGoToTheHookOrTheFilteredSink) {
    std::vector<std::string> lines;
    // The hook gets the text as passed, with no line break added or removed, and wide text as
    // UTF-8.
    WinDebugOutputHook previous =
        WinSetDebugOutputHook([&](const std::string& line) { lines.push_back(line); });
    OutputDebugStringA("KxThing::run() - started\n");
    OutputDebugStringW(u"KxThing::run() - \u00e9");
    WinSetDebugOutputHook(previous);
    EXPECT_EQ(lines, (std::vector<std::string>{"KxThing::run() - started\n", "KxThing::run() - \xC3\xA9"}));

    const char* saved = std::getenv("KX_LOG");
    // Copied because setenv may invalidate the pointer that getenv returned.
    std::string savedValue = saved ? saved : "";
    setenv("KX_LOG", "quiet", 1);
    testing::internal::CaptureStderr();
    OutputDebugStringA("dropped");
    // The variable changes between two calls and takes effect at once, so its value can't be
    // cached from the first. Only text with the wanted name passes, and the sink adds the missing
    // line break.
    setenv("KX_LOG", "Wanted", 1);
    OutputDebugStringA("Other::x() - dropped");
    OutputDebugStringA("Wanted::x() - kept");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Wanted::x() - kept\n");
    if (saved) {
        setenv("KX_LOG", savedValue.c_str(), 1);
    } else {
        unsetenv("KX_LOG");
    }
}

} // namespace
