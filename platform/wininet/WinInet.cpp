/*
 * Implements a small part of the WinINet HTTP calls on top of libcurl. A session passes its agent
 * text to a connection, which adds host and port, and a request turns these into a URL and owns
 * one curl transfer. HttpSendRequestW runs that transfer until the final reply's headers are in;
 * InternetReadFile then drives it further as the caller asks for body bytes. Curl's callbacks fill
 * the request's headers and pending bytes from inside drive(). Handles are the addresses of
 * objects owned by one locked table, and failures are reported through SetLastError.
 */
#include "platform/wininet/WinInet.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"

#include <curl/curl.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Tags each object so that lookup can check the type before it casts.
enum class Kind { Session, Connection, Request };

// The table owns objects through this base, so the virtual destructor is what lets a Request
// release its curl handles.
struct InternetObject {
    explicit InternetObject(Kind k) : kind(k) {}
    virtual ~InternetObject() = default;
    Kind kind;
};

struct Session : InternetObject {
    Session() : InternetObject(Kind::Session) {}
    std::string agent;
};

// Holds copies, not a pointer to the session, so closing the session first does no harm to the
// connection. Requests copy from the connection in the same way.
struct Connection : InternetObject {
    Connection() : InternetObject(Kind::Connection) {}
    std::string agent;
    std::string host;
    INTERNET_PORT port = 0;
};

// One transfer, usable for one send. Curl keeps pointers to this object and to its headerList,
// optional and errorText, so it must stay at one address and outlive the easy handle.
struct Request : InternetObject {
    Request() : InternetObject(Kind::Request) {}
    ~Request() override {
        // The easy handle leaves the multi handle before either is cleaned up, and the header list
        // goes last because the easy handle refers to it. Either handle may be null when creation
        // failed halfway.
        if (multi != nullptr && easy != nullptr) {
            curl_multi_remove_handle(multi, easy);
        }
        if (easy != nullptr) {
            curl_easy_cleanup(easy);
        }
        if (multi != nullptr) {
            curl_multi_cleanup(multi);
        }
        curl_slist_free_all(headerList);
    }

    std::string agent;
    std::string url;
    std::string verb;
    std::string version;
    DWORD flags = 0;

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    // A copy of the caller's body. Curl does not copy it, and the transfer can go on after
    // HttpSendRequestW has returned.
    std::vector<char> optional;
    char errorText[CURL_ERROR_SIZE] = {};

    bool sent = false;
    bool done = false;
    // Means something only once done is set; until then it stays CURLE_OK.
    CURLcode result = CURLE_OK;
    // Headers of the reply being received; complete once the final reply's blank line is in.
    long status = 0;
    bool hasLocation = false;
    bool headersComplete = false;
    std::vector<std::pair<std::string, std::string>> headers;
    // Body bytes received but not yet read. Those before pendingOffset have been handed out, and
    // the offset never exceeds the size.
    std::vector<std::uint8_t> pending;
    std::size_t pendingOffset = 0;
};

// Guards the table only, not the objects in it.
std::mutex g_handlesLock;
std::unordered_map<HINTERNET, std::unique_ptr<InternetObject>> g_handles;
std::once_flag g_curlInit;

HINTERNET addHandle(std::unique_ptr<InternetObject> object) {
    // The address is taken before the move empties the pointer. It serves as both the key and the
    // handle.
    HINTERNET handle = object.get();
    std::lock_guard<std::mutex> lock(g_handlesLock);
    g_handles.emplace(handle, std::move(object));
    return handle;
}

// A handle is used by one thread at a time; the table only tells live handles from others.
template <typename T> T* lookup(HINTERNET handle, Kind kind) {
    // An unknown handle and one of another kind both give nullptr, so callers report a single
    // error for the two. The kind check is what makes the cast valid.
    std::lock_guard<std::mutex> lock(g_handlesLock);
    auto it = g_handles.find(handle);
    if (it == g_handles.end() || it->second->kind != kind) {
        return nullptr;
    }
    return static_cast<T*>(it->second.get());
}

// Changes only A to Z, whatever the locale, which is enough for header names.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Line ends are cut only at the back. A header block's closing "\r\n" becomes empty, which is how
// onHeader recognises it.
std::string trim(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
    }
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\r' ||
                           text[end - 1] == '\n')) {
        --end;
    }
    return text.substr(begin, end - begin);
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Curl calls this once per header line, without a terminating zero, so the length comes from size
// * count. Returning any other number would make curl abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    const std::string line(data, size * count);
    // A status line starts a new reply, so what an earlier redirect or informational reply left is
    // dropped. "HTTP/1.1 404 Not Found" gives 404, as the number ends at the next space.
    if (line.compare(0, 5, "HTTP/") == 0) {
        request->headers.clear();
        request->hasLocation = false;
        request->status = 0;
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            request->status = std::strtol(line.c_str() + blank + 1, nullptr, 10);
        }
    } else if (trim(line).empty()) {
        // Informational replies and redirects that curl follows are not the final reply.
        const bool followed = isRedirect(request->status) && request->hasLocation;
        // A 100 is passed over, and so is a 302 with a Location. A 200, or a 302 without a
        // Location, completes the headers.
        if (request->status >= 200 && !followed) {
            request->headersComplete = true;
        }
    } else {
        // Splits at the first colon only, so "X-Time: 10:30" is stored as "x-time" with the value
        // "10:30".
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = lowerAscii(trim(line.substr(0, colon)));
            if (name == "location") {
                request->hasLocation = true;
            }
            request->headers.emplace_back(std::move(name), trim(line.substr(colon + 1)));
        }
    }
    return size * count;
}

// May run several times within one curl_multi_perform call, so bytes are appended after those
// still unread.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    request->pending.insert(request->pending.end(), data, data + size * count);
    return size * count;
}

// The text is curl's own message. It is needed only for failed certificate checks, where one code
// covers both a wrong host name and an untrusted issuer.
DWORD errorFromCurl(CURLcode code, const char* text) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION:
        return std::strstr(text, "subject name") != nullptr || std::strstr(text, "host name") != nullptr
                   ? ERROR_INTERNET_SEC_CERT_CN_INVALID
                   : ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR:
        return ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
    // The first URL is always http or https, so an unsupported protocol here comes from a redirect
    // to a scheme that is not allowed.
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_WEIRD_SERVER_REPLY:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    default:
        return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

// Runs the transfer until there are body bytes to hand out, or (headersOnly) the final reply's
// headers are in, or it has ended.
void drive(Request* request, bool headersOnly) {
    while (!request->done) {
        // Looked at before curl runs, so bytes left from an earlier call are handed out without
        // touching the network.
        if (request->pendingOffset < request->pending.size() || (headersOnly && request->headersComplete)) {
            return;
        }
        int running = 0;
        CURLMcode code = curl_multi_perform(request->multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(request->multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                request->done = true;
                request->result = message->data.result;
            }
        }
        // A failure of the multi handle need not bring a message for the transfer. Ending it here
        // keeps the loop from running on without progress.
        if (code != CURLM_OK && !request->done) {
            request->done = true;
            request->result = CURLE_FAILED_INIT;
        }
        // Checked again before the wait, so data that has just arrived is not held up by the poll.
        if (request->done || request->pendingOffset < request->pending.size() ||
            (headersOnly && request->headersComplete)) {
            return;
        }
        // Sleeps until a socket is ready or one second has passed, then tries again. The limits on
        // a silent server are the curl timeouts set in HttpSendRequestW.
        curl_multi_poll(request->multi, nullptr, 0, 1000, nullptr);
    }
}

// Gives an empty string unless the path is a regular file; the caller then leaves curl's own
// choice of certificates in place.
std::string caBundle() {
    const std::string path = WinMachineRoot() + "/certs/ca.pem";
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : std::string();
}

// The name must be given in lower case, as onHeader stores it. The first match wins, and the
// pointer holds only until the headers change.
const std::string* findHeader(const Request* request, const char* name) {
    for (const auto& header : request->headers) {
        if (header.first == name) {
            return &header.second;
        }
    }
    return nullptr;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

HINTERNET InternetOpenW(LPCWSTR agent, DWORD accessType, LPCWSTR proxy, LPCWSTR proxyBypass, DWORD flags) {
    if (accessType != INTERNET_OPEN_TYPE_DIRECT || proxy != nullptr || proxyBypass != nullptr || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A request needs a connection and a connection needs a session, so this has run before any
    // curl handle is made.
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    auto session = std::make_unique<Session>();
    session->agent = agent != nullptr ? WinUtf16ToUtf8(agent) : std::string();
    return addHandle(std::move(session));
}

HINTERNET InternetConnectW(HINTERNET session, LPCWSTR serverName, INTERNET_PORT port, LPCWSTR, LPCWSTR,
                           DWORD service, DWORD, DWORD_PTR) {
    Session* owner = lookup<Session>(session, Kind::Session);
    if (owner == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A name must be shorter than the limit; one of exactly that length is refused.
    if (service != INTERNET_SERVICE_HTTP || serverName == nullptr || *serverName == 0 ||
        WinTextLength(serverName) >= INTERNET_MAX_HOST_NAME_LENGTH) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Nothing is sent or resolved yet, so an unknown host shows up only in HttpSendRequestW.
    auto connection = std::make_unique<Connection>();
    connection->agent = owner->agent;
    connection->host = WinUtf16ToUtf8(serverName);
    connection->port = port;
    return addHandle(std::move(connection));
}

HINTERNET HttpOpenRequestW(HINTERNET connection, LPCWSTR verb, LPCWSTR objectName, LPCWSTR version, LPCWSTR,
                           LPCWSTR*, DWORD flags, DWORD_PTR) {
    Connection* owner = lookup<Connection>(connection, Kind::Connection);
    if (owner == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto request = std::make_unique<Request>();
    request->agent = owner->agent;
    request->verb = verb != nullptr && *verb != 0 ? WinUtf16ToUtf8(verb) : "GET";
    request->version = version != nullptr && *version != 0 ? WinUtf16ToUtf8(version) : "HTTP/1.1";
    request->flags = flags;
    std::string object = objectName != nullptr ? WinUtf16ToUtf8(objectName) : std::string();
    // The path follows the port directly in the URL, so it needs its slash: "index.html" becomes
    // "/index.html", and an empty name becomes "/".
    if (object.empty() || object.front() != '/') {
        object.insert(object.begin(), '/');
    }
    const bool secure = (flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port = owner->port;
    if (port == INTERNET_INVALID_PORT_NUMBER) {
        port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    }
    // A colon in the host means a numeric IPv6 address, which needs brackets so that its colons
    // are not read as the start of the port. A host already in brackets is left alone.
    const bool literal = owner->host.find(':') != std::string::npos && owner->host.front() != '[';
    request->url = std::string(secure ? "https://" : "http://") + (literal ? "[" : "") + owner->host +
                   (literal ? "]" : "") + ":" + std::to_string(port) + object;
    request->easy = curl_easy_init();
    request->multi = curl_multi_init();
    // If only one handle was made, the request's destructor frees it on return.
    if (request->easy == nullptr || request->multi == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return addHandle(std::move(request));
}

BOOL HttpSendRequestW(HINTERNET handle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    Request* request = lookup<Request>(handle, Kind::Request);
    if (request == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (request->sent) {
        return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    // Set before the steps that can fail, so a failed send cannot be repeated on the same handle;
    // the caller has to open a new request.
    request->sent = true;

    std::string headerText;
    if (headers != nullptr) {
        // A length of -1 means the text ends at its zero.
        const std::size_t length = headersLength == DWORD(-1) ? WinTextLength(headers) : headersLength;
        headerText = WinUtf16ToUtf8(std::u16string_view(headers, length));
    }
    std::vector<std::string> lines;
    if ((request->flags & INTERNET_FLAG_PRAGMA_NOCACHE) != 0) {
        lines.push_back("Pragma: no-cache");
    }
    if ((request->flags & INTERNET_FLAG_RELOAD) != 0) {
        lines.push_back("Cache-Control: no-cache");
    }
    // Splits at line feeds and lets trim drop the carriage returns. "A: 1\r\nB: 2" has 10
    // characters: the first line ends at 5, the second runs from 6 to 10, and start becomes 11,
    // which ends the loop.
    std::size_t start = 0;
    while (start <= headerText.size()) {
        std::size_t end = headerText.find('\n', start);
        if (end == std::string::npos) {
            end = headerText.size();
        }
        const std::string line = trim(headerText.substr(start, end - start));
        if (!line.empty()) {
            lines.push_back(line);
        }
        start = end + 1;
    }
    // curl's own Accept and Expect lines are not the platform's.
    lines.push_back("Accept:");
    // A name with a colon and no value tells curl to leave that header out.
    lines.push_back("Expect:");
    for (const std::string& line : lines) {
        // The result is checked before it replaces headerList, because a failed append returns
        // null and the old list must still be freed.
        curl_slist* next = curl_slist_append(request->headerList, line.c_str());
        if (next == nullptr) {
            return fail(ERROR_NOT_ENOUGH_MEMORY);
        }
        request->headerList = next;
    }

    CURL* easy = request->easy;
    curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, request->agent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headerList);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                     request->version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // The first request may use http or https, but redirects may lead only to https and at most
    // five are followed.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = caBundle();
    if (!bundle.empty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, bundle.c_str());
    }
    // Keeps curl from using signals, which would affect the other threads of the process.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 60L);
    // Less than one byte per second for 60 seconds counts as a timeout. There is no limit on the
    // total time, so a long but steady download is not cut off.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request);
    if (optional != nullptr && optionalLength > 0) {
        const char* bytes = static_cast<const char*>(optional);
        request->optional.assign(bytes, bytes + optionalLength);
    }
    // Verbs are compared exactly, so "get" in lower case takes the last branch and is sent as a
    // custom verb.
    if (request->verb == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request->verb == "HEAD") {
        // Without this curl would wait for a body that a reply to HEAD does not have.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The post fields below make curl send a POST; a verb such as PUT only replaces the name
        // in the request line.
        if (request->verb != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->verb.c_str());
        }
        // The explicit size lets the body contain zero bytes, since curl would otherwise measure
        // it as text.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(request->optional.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request->optional.empty() ? "" : request->optional.data());
    }
    if (curl_multi_add_handle(request->multi, easy) != CURLM_OK) {
        return fail(ERROR_INTERNET_INTERNAL_ERROR);
    }
    drive(request, true);
    // Only missing headers count as failure here. If the transfer broke after them, the send still
    // succeeds and InternetReadFile reports the error. A transfer that ended well without a final
    // reply counts as an invalid response.
    if (!request->headersComplete) {
        return fail(request->done && request->result != CURLE_OK
                        ? errorFromCurl(request->result, request->errorText)
                        : ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
    return TRUE;
}

BOOL HttpQueryInfoA(HINTERNET handle, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) {
    Request* request = lookup<Request>(handle, Kind::Request);
    if (request == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (bufferLength == nullptr) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!request->headersComplete) {
        return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    std::string value;
    // The low 16 bits choose what is asked for, and the bits above carry flags such as the one for
    // a number.
    switch (infoLevel & 0xFFFF) {
    case HTTP_QUERY_STATUS_CODE:
        value = std::to_string(request->status);
        break;
    case HTTP_QUERY_CONTENT_LENGTH: {
        const std::string* found = findHeader(request, "content-length");
        if (found == nullptr) {
            return fail(ERROR_HTTP_HEADER_NOT_FOUND);
        }
        value = *found;
        break;
    }
    default:
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (index != nullptr) {
        *index = 0;
    }
    if ((infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0) {
        if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
            *bufferLength = sizeof(DWORD);
            return fail(ERROR_INSUFFICIENT_BUFFER);
        }
        // The text "1234" is stored as the number 1234. It is copied bytewise, so the caller's
        // buffer needs no alignment.
        const DWORD number = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
        std::memcpy(buffer, &number, sizeof number);
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    // The length counts the closing zero on failure but not on success. For "200", a buffer of 3
    // fails and reports 4, while one of 4 succeeds and reports 3.
    if (buffer == nullptr || *bufferLength <= value.size()) {
        *bufferLength = static_cast<DWORD>(value.size() + 1);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *bufferLength = static_cast<DWORD>(value.size());
    return TRUE;
}

// May return fewer bytes than asked for, so callers repeat it. TRUE with a count of 0, for a
// toRead above 0, marks the end of the body.
BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD toRead, DWORD* read) {
    Request* request = lookup<Request>(handle, Kind::Request);
    if (request == nullptr) {
        return fail(ERROR_INVALID_HANDLE);
    }
    if (read == nullptr || (buffer == nullptr && toRead > 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    *read = 0;
    if (!request->headersComplete) {
        return fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    drive(request, false);
    const std::size_t available = request->pending.size() - request->pendingOffset;
    if (available > 0) {
        // With 10 bytes pending and toRead at 4, three calls give 4, 4 and 2. The last one empties
        // the buffer and resets the offset, so the next call drives curl again.
        const std::size_t count = available < toRead ? available : toRead;
        std::memcpy(buffer, request->pending.data() + request->pendingOffset, count);
        request->pendingOffset += count;
        if (request->pendingOffset == request->pending.size()) {
            request->pending.clear();
            request->pendingOffset = 0;
        }
        *read = static_cast<DWORD>(count);
        return TRUE;
    }
    // Reached only when no bytes are left, so what arrived before a failure is handed out before
    // the error is reported.
    if (request->result != CURLE_OK) {
        return fail(errorFromCurl(request->result, request->errorText));
    }
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // Declared outside the locked block so that the object, and with it curl's cleanup, is
    // destroyed after the lock is released. Other handles can be used meanwhile.
    std::unique_ptr<InternetObject> object;
    {
        std::lock_guard<std::mutex> lock(g_handlesLock);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) {
            return fail(ERROR_INVALID_HANDLE);
        }
        object = std::move(it->second);
        g_handles.erase(it);
    }
    return TRUE;
}
