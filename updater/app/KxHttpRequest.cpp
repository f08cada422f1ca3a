/*
 * Sends HTTP requests through WinINet on one process-wide session guarded by a mutex. openSession
 * has to succeed before a request object is constructed, because the constructor connects on that
 * session. Each send then opens a request on the connection, checks status and Content-Length, and
 * has readBody collect the body in chunks. A failure leaves the response empty and its reason in
 * the error text.
 */
#include "updater/app/KxHttpRequest.h"

#include "devlib/devices/KxDebugTrace.h"

#include <mutex>

namespace {

// Guards the session pointer below; opening, closing and connecting take it, while sends run
// without it.
std::mutex g_sessionLock;
HINTERNET g_session = nullptr;

constexpr std::uint32_t kChunkSize = 4096;
// Room reserved ahead of the body; a larger Content-Length grows the buffer as bytes arrive, so a
// lying header cannot make us allocate what never comes.
constexpr std::uint32_t kMaxReserve = 64u << 20;

// Indexed by the Verb enum, so the order must stay GET, POST, PUT.
const char16_t* const kVerbs[] = {u"GET", u"POST", u"PUT"};

// A Content-Length of decimal digits that fits 32 bits; 0 for anything else.
std::uint32_t parseContentLength(const char* text) {
    std::uint64_t value = 0;
    if (*text == 0) {
        return 0;
    }
    for (const char* c = text; *c != 0; ++c) {
        if (*c < '0' || *c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        // Checking after each digit keeps the 64-bit value from overflowing, however long the
        // text. "4294967295" is accepted, while "4294967296" and "12a" give 0, which send treats
        // as no valid length.
        if (value > 0xFFFFFFFFu) {
            return 0;
        }
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

bool KxHttpRequest::openSession(const KxString& userAgent) {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    if (g_session != nullptr) {
        InternetCloseHandle(g_session);
    }
    const std::u16string agent = userAgent.toUtf16();
    g_session = InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    return g_session != nullptr;
}

void KxHttpRequest::closeSession() {
    std::lock_guard<std::mutex> lock(g_sessionLock);
    if (g_session != nullptr) {
        InternetCloseHandle(g_session);
        g_session = nullptr;
    }
}

KxHttpRequest::KxHttpRequest(const KxString& url, bool useCookies)
    : m_url(url.toUtf16()), m_useCookies(useCookies) {
    m_urlParts.dwStructSize = sizeof(m_urlParts);
    // A non-zero length with a null pointer asks InternetCrackUrlW to point into the given string
    // instead of copying. The parts therefore refer to m_url, which must stay unchanged while they
    // are in use, and they are not null-terminated, so the lengths matter.
    m_urlParts.dwHostNameLength = 1;
    m_urlParts.dwUrlPathLength = 1;
    m_urlParts.dwExtraInfoLength = 1;
    if (!InternetCrackUrlW(m_url.c_str(), static_cast<DWORD>(m_url.size()), 0, &m_urlParts)) {
        // Clears whatever a failed split left behind, so send sees null path pointers and scheme()
        // reports unknown.
        m_urlParts = URL_COMPONENTSW{};
        m_urlParts.nScheme = INTERNET_SCHEME_UNKNOWN;
        return;
    }
    const std::u16string host(m_urlParts.lpszHostName, m_urlParts.dwHostNameLength);
    // Held across the connect so that another thread cannot close the session between reading the
    // pointer and using it.
    std::lock_guard<std::mutex> lock(g_sessionLock);
    m_connection =
        InternetConnectW(g_session, host.c_str(), m_urlParts.nPort, u"", u"", INTERNET_SERVICE_HTTP, 0, 0);
}

KxHttpRequest::~KxHttpRequest() {
    if (m_connection != nullptr) {
        InternetCloseHandle(m_connection);
    }
}

void KxHttpRequest::addHeader(const KxString& name, const KxString& value) {
    // The separator goes before every header except the first, giving "A: 1\nB: 2" with no
    // trailing break. Headers accumulate and go out with each later send.
    if (!m_headers.isEmpty()) {
        m_headers.append("\n");
    }
    m_headers.append(name).append(": ").append(value);
}

void KxHttpRequest::setProgress(ProgressCallback callback, void* user) {
    m_progress = callback;
    m_progressUser = user;
}

// Cookies are off unless the constructor asked for them, the cache is bypassed, and TLS follows
// from the URL's scheme.
DWORD KxHttpRequest::requestFlags() const {
    DWORD flags = 0;
    if (!m_useCookies) {
        flags |= INTERNET_FLAG_NO_COOKIES;
    }
    if (m_noCache) {
        flags |= INTERNET_FLAG_RELOAD | INTERNET_FLAG_PRAGMA_NOCACHE;
    }
    if (m_urlParts.nScheme == INTERNET_SCHEME_HTTPS) {
        flags |= INTERNET_FLAG_SECURE;
    }
    return flags;
}

bool KxHttpRequest::send(std::int32_t verb, const void* optionalData, std::uint32_t optionalLength,
                         KxBuffer& response) {
    response.reset();
    // A verb outside the table, such as 7 or -1, falls back to GET instead of indexing past the
    // array.
    const char16_t* verbText = verb >= VerbGet && verb <= VerbPut ? kVerbs[verb] : kVerbs[VerbGet];
    std::u16string object;
    if (m_urlParts.lpszUrlPath != nullptr) {
        object.assign(m_urlParts.lpszUrlPath, m_urlParts.dwUrlPathLength);
    }
    if (m_urlParts.lpszExtraInfo != nullptr) {
        // Extra info is the query part, so a URL ending in "/a?b=1" requests "/a?b=1".
        object.append(m_urlParts.lpszExtraInfo, m_urlParts.dwExtraInfoLength);
    }
    HINTERNET request = HttpOpenRequestW(m_connection, verbText, object.c_str(), nullptr, nullptr, nullptr,
                                         requestFlags(), 0);
    if (request == nullptr) {
        m_errorText = "Invalid handle.";
        return false;
    }
    const std::u16string headers = m_headers.toUtf16();
    m_errorText = "";
    bool ok = false;
    if (!HttpSendRequestW(request, headers.c_str(), static_cast<DWORD>(headers.size()),
                          const_cast<void*>(optionalData), optionalLength)) {
        m_errorText = "HTTP Request error.";
    } else {
        // An error page is no reply body: only a 2xx status goes on to the body.
        DWORD status = 0;
        DWORD statusSize = sizeof status;
        char lengthText[256] = {};
        DWORD lengthSize = sizeof lengthText;
        if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize,
                            nullptr) ||
            status < 200 || status > 299) {
            m_errorText = "HTTP Request error.";
        } else if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr)) {
            KxDebugTrace("Content-Length field query failed!");
            // A reply without this header, such as a chunked one, is refused, because readBody
            // needs to know where to stop.
            m_errorText = "No valid content-length field.";
        } else if (lengthSize > 255) {
            KxDebugTrace("Unexpected buffer length for Content-Length field (%d bytes)",
                         static_cast<int>(lengthSize));
            m_errorText = "No valid content-length field.";
        } else {
            const std::uint32_t contentLength = parseContentLength(lengthText);
            if (contentLength == 0) {
                KxDebugTrace("Content-Length field evaluted to 0");
                m_errorText = "No valid content-length field.";
            } else {
                ok = readBody(request, contentLength, response);
            }
        }
    }
    // Reached by every path once the request handle is open, so the handle is closed on success
    // and failure alike.
    InternetCloseHandle(request);
    if (!ok) {
        // Drops a partly received body, so a caller cannot mistake it for a complete one.
        response.reset();
    }
    return ok;
}

bool KxHttpRequest::readBody(HINTERNET request, std::uint32_t contentLength, KxBuffer& response) {
    // A 100 MiB reply reserves 64 MiB here and grows the rest while reading.
    response.reserve(contentLength < kMaxReserve ? contentLength : kMaxReserve);
    std::uint8_t chunk[kChunkSize];
    // Read to the Content-Length and no further; a body that ends before it is cut off.
    while (response.length() < contentLength) {
        // Cannot wrap, since the loop runs only while bytes are missing. For 10000 bytes with full
        // reads, the requests are 4096, 4096 and 1808; a short read simply leads to another pass.
        const std::uint32_t left = contentLength - response.length();
        DWORD read = 0;
        // Success with zero bytes means the stream ended, which at this point is before the
        // promised length.
        if (!InternetReadFile(request, chunk, left < kChunkSize ? left : kChunkSize, &read) || read == 0) {
            m_errorText = "Error reading from request.";
            return false;
        }
        if (!response.append(chunk, read)) {
            m_errorText = "Error reading from request.";
            return false;
        }
        // Called after the last chunk too, so returning false there still discards a fully
        // received body.
        if (m_progress != nullptr && !m_progress(response.length(), contentLength, m_progressUser)) {
            m_errorText = "Download aborted by client.";
            return false;
        }
    }
    return true;
}
