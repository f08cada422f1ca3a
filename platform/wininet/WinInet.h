#pragma once
// The internet functions the updater's HTTP requests make, on libcurl. A session holds the user
// agent; a connection the host and port; a request one transfer on its own curl easy handle,
// run when it is sent and read in pieces afterwards. Every request goes direct (no proxy, not
// even one from the environment), carries no cookies, follows at most 5 redirects and only to
// https, and verifies TLS peer and host name against the machine's certificate store: the PEM
// file certs/ca.pem under the machine root when present, else the system's bundle. Transfers
// block in real time; they are no waits of the platform clock.

#include "platform/win32/WinTypes.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;

enum INTERNET_SCHEME : std::int32_t {
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
};

enum : DWORD {
    INTERNET_OPEN_TYPE_DIRECT = 1,
    INTERNET_SERVICE_HTTP = 3,
    INTERNET_INVALID_PORT_NUMBER = 0,
    INTERNET_DEFAULT_HTTP_PORT = 80,
    INTERNET_DEFAULT_HTTPS_PORT = 443,
    INTERNET_MAX_HOST_NAME_LENGTH = 256,

    INTERNET_FLAG_RELOAD = 0x80000000,
    INTERNET_FLAG_SECURE = 0x00800000,
    INTERNET_FLAG_NO_COOKIES = 0x00080000,
    INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100,

    HTTP_QUERY_CONTENT_LENGTH = 5,
    HTTP_QUERY_STATUS_CODE = 19,
    HTTP_QUERY_FLAG_NUMBER = 0x20000000,
};

// The internet error numbers, as GetLastError gives them.
enum : DWORD {
    ERROR_INTERNET_TIMEOUT = 12002,
    ERROR_INTERNET_INTERNAL_ERROR = 12004,
    ERROR_INTERNET_INVALID_URL = 12005,
    ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
    ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
    ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,
    ERROR_INTERNET_CANNOT_CONNECT = 12029,
    ERROR_INTERNET_CONNECTION_ABORTED = 12030,
    ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
    ERROR_INTERNET_INVALID_CA = 12045,
    ERROR_HTTP_HEADER_NOT_FOUND = 12150,
    ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
    ERROR_HTTP_REDIRECT_FAILED = 12156,
    ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157,
};

// Our own layout: dwStructSize holds sizeof(URL_COMPONENTSW) (60 bytes on a 32-bit build). For
// each part, a null pointer with a non-zero length asks for a pointer into the URL and its
// length; a buffer with its size in characters asks for a NUL-terminated copy; a zero length
// asks for nothing.
struct URL_COMPONENTSW {
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};

// Only INTERNET_OPEN_TYPE_DIRECT, without proxy and bypass list.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags);
// Only INTERNET_SERVICE_HTTP; nothing is sent before a request.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR userName,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// Splits an http or https URL of length characters (0: NUL-terminated); flags must be 0. A host
// of more than 255 characters, an empty host or a bad port fails with ERROR_INTERNET_INVALID_URL.
BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* components);
// verb null means "GET", version null "HTTP/1.1"; referrer and accept types are not sent.
HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Sends the request and returns once the final reply's headers are in (headersLength
// DWORD(-1): NUL-terminated; lines end with CR LF or LF). Once per request.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);
// The final reply's status code or a header's value: text with its length (no NUL) on success,
// or with HTTP_QUERY_FLAG_NUMBER a DWORD. index may be null.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index);
// Up to toRead body bytes; 0 bytes read with TRUE at the end of the body. A body that ends
// before its Content-Length, or any other transfer failure, answers FALSE.
BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, DWORD* read);
BOOL InternetCloseHandle(HINTERNET handle);
