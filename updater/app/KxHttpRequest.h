#pragma once
// One HTTP or HTTPS request over the internet functions, its reply body collected into a
// buffer. Every request shares the process-wide internet session that openSession makes. A
// request object is used by one thread; the session serves several at once.

#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "platform/wininet/WinInet.h"

#include <cstdint>

class KxHttpRequest {
public:
    enum Verb : std::int32_t { VerbGet = 0, VerbPost = 1, VerbPut = 2 };
    // Bytes received so far, the Content-Length, user data; false aborts the transfer.
    using ProgressCallback = bool (*)(std::uint32_t received, std::uint32_t total, void* user);

    // Closes an open session first; requests never use a proxy. False when none could be made.
    static bool openSession(const KxString& userAgent);
    static void closeSession();

    // Splits the URL and connects at once; a URL that cannot be split leaves no connection, so
    // send fails with "Invalid handle.".
    explicit KxHttpRequest(const KxString& url, bool useCookies = false);
    ~KxHttpRequest();
    KxHttpRequest(const KxHttpRequest&) = delete;
    KxHttpRequest& operator=(const KxHttpRequest&) = delete;

    void addHeader(const KxString& name, const KxString& value);
    void setProgress(ProgressCallback callback, void* user);
    // The reply body of a 2xx reply with a Content-Length above 0, read to that length.
    bool send(std::int32_t verb, const void* optionalData, std::uint32_t optionalLength, KxBuffer& response);
    KxString errorText() const { return m_errorText; }

    // What the request connects to and the flags it opens requests with.
    INTERNET_SCHEME scheme() const { return m_urlParts.nScheme; }
    INTERNET_PORT port() const { return m_urlParts.nPort; }
    DWORD requestFlags() const;
    const KxString& headers() const { return m_headers; }

private:
    bool readBody(HINTERNET request, std::uint32_t contentLength, KxBuffer& response);

    HINTERNET m_connection = nullptr;
    std::u16string m_url;
    URL_COMPONENTSW m_urlParts{};
    bool m_useCookies;
    bool m_noCache = true;
    KxString m_errorText;
    KxString m_headers;
    ProgressCallback m_progress = nullptr;
    void* m_progressUser = nullptr;
};
