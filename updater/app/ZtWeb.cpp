/*
 * Sends requests to the update server through one shared, reference-counted client and turns
 * replies into variants. acquire must come first, since it opens the HTTP session and stores the
 * application name, version, key and host that later calls use; each acquire is paired with a
 * release. JSON methods run through callCommon, which adds the common parameters, sends by GET or
 * POST and decodes the reply, while a release image is fetched raw. login stores a token that then
 * takes the place of the API key. Failures are kept twice, per object and per calling thread.
 */
#include "updater/app/ZtWeb.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinVersion.h"
#include "updater/app/KxHttpRequest.h"
#include "updater/app/internal/ZtWebReply.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

const char* const ZtWeb::kDefaultHost = "updates.tarsel.example";

namespace {

std::mutex g_instanceLock;
ZtWeb* g_instance = nullptr;
int g_referenceCount = 0;
KxString g_userAgent;
KxString g_osName;
DWORD g_osMajor = 0;
DWORD g_osMinor = 0;

struct CallOutcome {
    std::int32_t code = 0;
    KxString text;
};
// One copy per thread, so a caller reads the outcome of its own call even when other threads use
// the same client in between.
thread_local CallOutcome t_outcome;

// strchr also matches the terminating zero, so c must not be 0; percentEncode meets this by
// stopping at the end of the text.
bool isKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::strchr("_-.*!'()", c) != nullptr;
}

// Names are compared whole. A new parameter that carries a credential has to be added here, or the
// trace would show its value.
bool isSecret(const KxString& key) {
    for (const char* name : {"apikey", "token", "pass", "usid"}) {
        if (key == KxString(name)) {
            return true;
        }
    }
    return false;
}

// Clears the outcome of this thread only; m_lastErrorCode keeps the latest recorded error even
// after a later call succeeds.
void startCall() {
    t_outcome.code = 0;
    t_outcome.text = "";
}

} // namespace

ZtWeb* ZtWeb::acquire(const KxString& appName, const KxString& appVersion, const KxString& apiKey,
                      const KxString& host, const KxString& caFile) {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // Only the call that raises the count from 0 applies its arguments; later callers get the same
    // object, and their name, key and host are ignored.
    if (g_referenceCount > 0) {
        ++g_referenceCount;
        return g_instance;
    }
    std::string name;
    WinOsNameAndVersion(&name, &g_osMajor, &g_osMinor);
    g_osName = name.c_str();
    KxString agent;
    agent.format("%s/%s (%s %d.%d) Tarsel_WWW/0.1", appName.c_str(), appVersion.c_str(), g_osName.c_str(),
                 static_cast<int>(g_osMajor), static_cast<int>(g_osMinor));
    g_userAgent = agent;
    KxHttpRequest::openSession(agent);
    // instance() may have created the object already, uncounted; it is then configured in place,
    // so pointers handed out earlier stay valid.
    if (g_instance == nullptr) {
        g_instance = new ZtWeb();
    }
    g_instance->m_appName = appName;
    g_instance->m_appVersion = appVersion;
    g_instance->m_apiKey = apiKey;
    g_instance->m_host = host.isEmpty() ? KxString(kDefaultHost) : host;
    g_instance->m_caFile = caFile;
    g_referenceCount = 1;
    return g_instance;
}

ZtWeb* ZtWeb::instance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_instance == nullptr) {
        g_instance = new ZtWeb();
    }
    return g_instance;
}

// After two acquires the first release only lowers the count to 1; the second deletes the object
// and closes the session, so no pointer to it may be used afterwards. At 0 the call does nothing,
// which leaves an object made by instance() alone in place.
void ZtWeb::release() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (g_referenceCount == 0) {
        return;
    }
    if (--g_referenceCount == 0) {
        delete g_instance;
        g_instance = nullptr;
        KxHttpRequest::closeSession();
    }
}

int ZtWeb::referenceCount() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_referenceCount;
}

KxString ZtWeb::userAgent() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    return g_userAgent;
}

// Works byte by byte: "a b&c" becomes "a%20b%26c", so a value cannot break up the
// key=value&key=value form.
KxString ZtWeb::percentEncode(const KxString& text) {
    std::string encoded;
    for (const char* c = text.c_str(); *c != 0; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        if (isKept(byte)) {
            encoded += static_cast<char>(byte);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            encoded += escape;
        }
    }
    return KxString(encoded.c_str());
}

// Anything but a dictionary gives an empty text. With redact the result is fit for the trace only:
// a token entry shows as token=*** instead of its value.
KxString ZtWeb::parameterText(const KxVariant& params, bool redact) {
    KxString text;
    const KxVariant::Dictionary* entries = params.dictionaryValue();
    if (entries == nullptr) {
        return text;
    }
    for (auto it = entries->begin(); it != entries->end(); ++it) {
        const KxString key = it.key().toString();
        const KxString value =
            redact && isSecret(key) ? KxString("***") : percentEncode(it.value().toString());
        if (!text.isEmpty()) {
            text.append("&");
        }
        text.append(percentEncode(key)).append("=").append(value);
    }
    return text;
}

KxString ZtWeb::token() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_token;
}

void ZtWeb::forgetToken() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_token = "";
}

std::int32_t ZtWeb::lastErrorCode() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastErrorCode;
}

KxString ZtWeb::lastErrorString() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_lastErrorString;
}

std::int32_t ZtWeb::callErrorCode() {
    return t_outcome.code;
}

KxString ZtWeb::callErrorString() {
    return t_outcome.text;
}

// m_lock covers only the two shared members and is released before t_outcome is written, which
// needs no lock as each thread has its own.
void ZtWeb::setError(std::int32_t code, const KxString& text) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastErrorCode = code;
        m_lastErrorString = text;
    }
    t_outcome.code = code;
    t_outcome.text = text;
}

// A message longer than the 16 KB buffer is cut by vsnprintf, not overrun.
void ZtWeb::trace(std::int32_t level, const char* format, ...) const {
    if (m_debugLevel < level) {
        return;
    }
    std::vector<char> buffer(16 * 1024);
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);
    OutputDebugStringA(buffer.data());
}

KxString ZtWeb::url(const KxString& method, bool withApiPath) const {
    KxString text;
    if (withApiPath) {
        text.format("%s%s%s/%s", "https://", m_host.c_str(), "/api/rest/v1", method.c_str());
    } else {
        text.format("%s%s/%s", "https://", m_host.c_str(), method.c_str());
    }
    return text;
}

bool ZtWeb::httpGet(const KxString& method, const KxVariant& params, KxBuffer& buffer, bool withApiPath) {
    KxString target = url(method, withApiPath);
    KxString shown = target;
    if (params.count() > 0) {
        target.append("?").append(parameterText(params));
        shown.append("?").append(parameterText(params, true));
    }
    trace(2, "httpGet url: %s\n", shown.c_str());
    KxHttpRequest request(target);
    if (!request.send(KxHttpRequest::VerbGet, nullptr, 0, buffer)) {
        setError(ErrorTransport, request.errorText());
        return false;
    }
    return true;
}

bool ZtWeb::httpPost(const KxString& method, const KxVariant& params, KxBuffer& buffer) {
    const KxString target = url(method, true);
    const KxString body = parameterText(params);
    trace(2, "httpPost url: %s\n", target.c_str());
    trace(2, "TO POST: %s\n", parameterText(params, true).c_str());
    KxHttpRequest request(target);
    request.addHeader("Content-Type", "application/x-www-form-urlencoded; charset:utf-8");
    if (!request.send(KxHttpRequest::VerbPost, body.c_str(), body.byteLength(), buffer)) {
        setError(ErrorTransport, request.errorText());
        return false;
    }
    return true;
}

bool ZtWeb::callMethod(const KxString& method, KxVariant& params, KxVariant& data) {
    startCall();
    return callCommon(method, params, data, false);
}

bool ZtWeb::callMethodPost(const KxString& method, KxVariant& params, KxVariant& data) {
    startCall();
    trace(2, "calling (post) method: %s\n", method.c_str());
    return callCommon(method, params, data, true);
}

bool ZtWeb::callCommon(const KxString& method, KxVariant& params, KxVariant& data, bool post) {
    // Done before any check, so the caller has a dictionary to look into even when the call fails.
    data.setToDictionary();
    if (m_appName.isEmpty() || m_appVersion.isEmpty()) {
        const bool noName = m_appName.isEmpty();
        setError(noName ? ErrorNoAppName : ErrorNoAppVersion,
                 noName ? "No app name specified" : "No app version specified");
        trace(1, "ZtWeb ERROR: calling method %s: %d - %s\n", method.c_str(), t_outcome.code,
              t_outcome.text.c_str());
        return false;
    }
    if (params.type() != KxVariant::TypeDictionary) {
        params.setToDictionary();
    }
    params.valueForKey("format") = "json";
    params.valueForKey("appname") = m_appName;
    params.valueForKey("appver") = m_appVersion;
    // Copied once under the lock, so a login or forgetToken on another thread cannot change it
    // between the test and its use. this-> is needed because the new local hides the method.
    const KxString token = this->token();
    if (!token.isEmpty()) {
        params.valueForKey("token") = token;
    } else {
        params.valueForKey("apikey") = m_apiKey;
    }
    KxBuffer reply;
    const bool sent = post ? httpPost(method, params, reply) : httpGet(method, params, reply, true);
    if (!sent) {
        return false;
    }
    std::int32_t code = 0;
    KxString text;
    const bool ok = ZtWebDecodeReply(reply, data, code, text);
    // Should a reply decode with ok true and a non-zero code, the error is recorded although the
    // method returns true.
    if (code != 0 || !ok) {
        setError(code, text);
        trace(1, "ZtWeb ERROR: calling method %s: %d - %s\n", method.c_str(), code, text.c_str());
    }
    return ok;
}

bool ZtWeb::login(const KxString& user, const KxString& password) {
    KxVariant params;
    params.setToDictionary();
    params.valueForKey("user") = user;
    params.valueForKey("pass") = password;
    trace(2, "logging in with %s to %s\n", user.c_str(), m_host.c_str());
    KxVariant data;
    if (!callMethodPost("login", params, data)) {
        return false;
    }
    const KxString token = static_cast<const KxVariant&>(data).valueForKey("token").toString();
    // A reply that decodes but has no token counts as a failure; a token from an earlier login is
    // then left in place.
    if (token.isEmpty()) {
        setError(ErrorOperationFailed, "Operation failed");
        trace(1, "ZtWeb ERROR: calling method %s: %d - %s\n", "login", ErrorOperationFailed,
              "Operation failed");
        return false;
    }
    // Locked only now: callMethodPost and setError take m_lock themselves, and a std::mutex held
    // across them would deadlock.
    std::lock_guard<std::mutex> lock(m_lock);
    m_token = token;
    return true;
}

bool ZtWeb::getReleaseList(std::uint32_t productsId, std::uint32_t midiId, const KxString& lang,
                           KxVariant& releases) {
    // Starts as an empty array, so a failed call, or a reply whose releases entry is not an array,
    // adds no entries; in the second case the result is still true.
    releases.setToArray();
    KxVariant params;
    params.setToDictionary();
    params.valueForKey("midi_id") = midiId;
    if (!lang.isEmpty()) {
        params.valueForKey("lang") = lang;
    }
    params.valueForKey("osname") = g_osName;
    KxString version;
    version.format("%d.%d", static_cast<int>(g_osMajor), static_cast<int>(g_osMinor));
    params.valueForKey("osver") = version;
    if (productsId != 0) {
        params.valueForKey("products_id") = productsId;
    } else {
        params.valueForKey("products_id") = "all";
    }
    KxVariant data;
    const bool ok = callMethod("release/list", params, data);
    if (ok) {
        KxVariant& list = data.valueForKey("releases");
        if (list.type() == KxVariant::TypeArray) {
            for (int i = 0; i < list.count(); ++i) {
                KxVariant release = list.itemAt(i);
                if (release.type() == KxVariant::TypeDictionary) {
                    // Stamps the release with the requested MIDI id, replacing any product value
                    // from the reply; entries that are not dictionaries are passed on unchanged.
                    release.valueForKey("product") = midiId;
                }
                releases.arrayValue()->append(release);
            }
        }
    }
    return ok;
}

// Bypasses callCommon because the reply is taken as raw bytes, not JSON, so it has to call
// startCall itself and sends neither the application name nor the API key. A login token is passed
// as usid.
bool ZtWeb::getFWUpdateImageForRelease(std::uint64_t releaseId, KxBuffer& buffer) {
    startCall();
    KxVariant params;
    params.setToDictionary();
    params.valueForKey("rid") = releaseId;
    const KxString token = this->token();
    if (!token.isEmpty()) {
        params.valueForKey("usid") = token;
    }
    if (!httpGet("getrelease", params, buffer, false)) {
        return false;
    }
    // An empty body counts as a failure even though the transfer succeeded.
    if (buffer.length() == 0) {
        setError(ErrorNoData, "No data received");
        trace(1, "ZtWeb ERROR: calling method %s: %d - %s\n", "getFWUpdateImageForRelease", ErrorNoData,
              "No data received");
        return false;
    }
    return true;
}
