/*
 * Checks how InternetCrackUrlW splits and refuses URLs, and how the internet functions treat
 * handles of the wrong kind or state. The table cases go through crack, which asks for pointers
 * into the URL and copies the parts into a Cracked, so that they can be compared as strings. The
 * buffer case calls the function directly, because there the lengths written back are what
 * matters. The handle case sends no request and so needs no server.
 */
#include "platform/win32/WinError.h"
#include "platform/wininet/WinInet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Owns copies of the parts, since the pointers from InternetCrackUrlW lead into the URL passed to
// crack. After a refusal only ok and error are set and the rest keeps its defaults.
struct Cracked {
    BOOL ok = FALSE;
    DWORD error = 0;
    INTERNET_SCHEME scheme = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT port = 0;
    std::u16string host;
    std::u16string path;
    std::u16string extra;
    std::u16string user;
    std::u16string password;
};

// A part the URL lacks comes back as a null pointer and turns into an empty string. The length is
// needed because a pointer into the URL has no NUL at the part's end.
std::u16string part(LPWSTR text, DWORD length) {
    return text != nullptr ? std::u16string(text, length) : std::u16string();
}

Cracked crack(const std::u16string& url) {
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    // With the pointers left null, any non-zero length asks for a pointer into the URL, so 1 does
    // not limit the host to one character. The scheme's text is not asked for; nScheme tells it.
    parts.dwHostNameLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    parts.dwUserNameLength = 1;
    parts.dwPasswordLength = 1;
    Cracked result;
    // Clears the number an earlier case may have left, so that error belongs to this call.
    SetLastError(0);
    result.ok = InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts);
    result.error = GetLastError();
    if (result.ok) {
        result.scheme = parts.nScheme;
        result.port = parts.nPort;
        result.host = part(parts.lpszHostName, parts.dwHostNameLength);
        result.path = part(parts.lpszUrlPath, parts.dwUrlPathLength);
        result.extra = part(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        result.user = part(parts.lpszUserName, parts.dwUserNameLength);
        result.password = part(parts.lpszPassword, parts.dwPasswordLength);
    }
    return result;
}

TEST(InternetCrackUrl, SplitsHttpAndHttpsUrls) {
    // The rows cover default and explicit ports, a scheme in upper case, a query straight after
    // the port, a missing path and the longest accepted host, 255 characters.
    const struct {
        std::u16string url;
        INTERNET_SCHEME scheme;
        INTERNET_PORT port;
        std::u16string host;
        std::u16string path;
        std::u16string extra;
    } rows[] = {
        {u"https://updates.example/api/rest/v1/login", INTERNET_SCHEME_HTTPS, 443, u"updates.example",
         u"/api/rest/v1/login", u""},
        {u"http://updates.example/getrelease?rid=1&usid=x", INTERNET_SCHEME_HTTP, 80, u"updates.example",
         u"/getrelease", u"?rid=1&usid=x"},
        {u"HTTPS://127.0.0.1:8443/a#frag", INTERNET_SCHEME_HTTPS, 8443, u"127.0.0.1", u"/a", u"#frag"},
        {u"https://[::1]:444?x", INTERNET_SCHEME_HTTPS, 444, u"[::1]", u"", u"?x"},
        {u"https://host", INTERNET_SCHEME_HTTPS, 443, u"host", u"", u""},
        {u"https://" + std::u16string(255, u'h') + u"/", INTERNET_SCHEME_HTTPS, 443,
         std::u16string(255, u'h'), u"/", u""},
    };
    for (const auto& row : rows) {
        const Cracked cracked = crack(row.url);
        // Stops at the first row that fails, as the parts of a refused URL would only add
        // misleading mismatches. The URL is narrowed character by character for the message.
        ASSERT_TRUE(cracked.ok) << std::string(row.url.begin(), row.url.end());
        EXPECT_EQ(cracked.scheme, row.scheme);
        EXPECT_EQ(cracked.port, row.port);
        EXPECT_EQ(cracked.host, row.host);
        EXPECT_EQ(cracked.path, row.path);
        EXPECT_EQ(cracked.extra, row.extra);
    }
    const Cracked withUser = crack(u"https://anna:pw@host:1/x");
    ASSERT_TRUE(withUser.ok);
    EXPECT_EQ(withUser.user, u"anna");
    EXPECT_EQ(withUser.password, u"pw");
    EXPECT_EQ(withUser.host, u"host");
}

TEST(InternetCrackUrl, RefusesWhatItCannotSplit) {
    const struct {
        std::u16string url;
        DWORD error;
    } rows[] = {
        {u"https://" + std::u16string(256, u'h') + u"/", ERROR_INTERNET_INVALID_URL},
        {u"https:///path", ERROR_INTERNET_INVALID_URL},
        {u"https://host:0/", ERROR_INTERNET_INVALID_URL},
        {u"https://host:65536/", ERROR_INTERNET_INVALID_URL},
        {u"https://host:12a/", ERROR_INTERNET_INVALID_URL},
        {u"https://ho st/", ERROR_INTERNET_INVALID_URL},
        {u"https://h\u00e9/", ERROR_INTERNET_INVALID_URL},
        {u"https://[::1/", ERROR_INTERNET_INVALID_URL},
        {u"ftp://host/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {u"host/path", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
        {u"", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
    };
    for (const auto& row : rows) {
        const Cracked cracked = crack(row.url);
        EXPECT_FALSE(cracked.ok) << std::string(row.url.begin(), row.url.end());
        EXPECT_EQ(cracked.error, row.error) << std::string(row.url.begin(), row.url.end());
    }
}

TEST(InternetCrackUrl, CopiesIntoBuffersAndChecksTheStructureSize) {
    const std::u16string url = u"https://host.example/p?q";
    char16_t host[16];
    // Zeroed lengths ask for nothing, so only the host set below is filled in.
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 16;
    // Length 0 makes the function look for the NUL itself. "host.example" has 12 characters and
    // takes 13 places of the 16; the length written back leaves out the NUL.
    ASSERT_TRUE(InternetCrackUrlW(url.c_str(), 0, 0, &parts));
    EXPECT_EQ(std::u16string(host), u"host.example");
    EXPECT_EQ(parts.dwHostNameLength, 12u);

    parts.lpszHostName = host;
    // One place short: 12 characters fit but their NUL does not, so the call fails and reports 13,
    // this time with the NUL counted.
    parts.dwHostNameLength = 12;
    EXPECT_FALSE(InternetCrackUrlW(url.c_str(), 0, 0, &parts));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(parts.dwHostNameLength, 13u);

    // 60 is the structure's size with 4-byte pointers; with 8-byte pointers it is 104, so the size
    // check refuses the call before the URL is looked at.
    parts.dwStructSize = 60;
    EXPECT_FALSE(InternetCrackUrlW(url.c_str(), 0, 0, &parts));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(InternetHandles, RefuseHandlesOfTheWrongKindAndUnknownOnes) {
    HINTERNET session = InternetOpenW(u"agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(InternetOpenW(u"agent", 3, u"proxy:1", nullptr, 0), nullptr);
    // Port 1 needs no listener, since connecting only records host and port.
    HINTERNET connection = InternetConnectW(session, u"127.0.0.1", 1, u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
    // A session is a live handle but not a connection, and it is refused with the same error as a
    // handle that is already closed.
    EXPECT_EQ(HttpOpenRequestW(session, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HINTERNET request = HttpOpenRequestW(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    DWORD read = 0;
    char byte = 0;
    // The request has not been sent, so there is no reply to read: the handle is valid but in the
    // wrong state, which has its own error number.
    EXPECT_FALSE(InternetReadFile(request, &byte, 1, &read));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE));
    EXPECT_TRUE(InternetCloseHandle(request));
    // The second close must fail cleanly, which shows that a closed handle is no longer known.
    EXPECT_FALSE(InternetCloseHandle(request));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(InternetCloseHandle(connection));
    EXPECT_TRUE(InternetCloseHandle(session));
}

} // namespace
