#pragma once
// The updater's client of the update web service: one process-wide instance shared by reference
// count. It signs a user in, lists releases for a product and downloads a release image over
// HTTPS, with the parameters as a form and the replies in a JSON envelope.
//
// Calls may overlap on several threads. Each call's own outcome is callErrorCode/callErrorString
// on the thread that made it; lastErrorCode/lastErrorString and the token are shared and keep the
// latest values.

#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>
#include <mutex>

class ZtWeb {
public:
    enum Error : std::int32_t {
        ErrorNoAppName = -3,
        ErrorNoAppVersion = -4,
        ErrorMalformedJson = -5,
        ErrorTransport = -6,
        ErrorOperationFailed = -7,
        ErrorNoData = -8,
    };
    static const char* const kDefaultHost;

    // The first acquire configures the instance and opens the internet session; later ones only
    // count. An empty host means the default one.
    static ZtWeb* acquire(const KxString& appName, const KxString& appVersion, const KxString& apiKey,
                          const KxString& host, const KxString& caFile);
    // The instance, made unconfigured when there is none.
    static ZtWeb* instance();
    // The last release destroys the instance and closes the session.
    static void release();
    static int referenceCount();

    bool login(const KxString& user, const KxString& password);
    bool getReleaseList(std::uint32_t productsId, std::uint32_t midiId, const KxString& lang,
                        KxVariant& releases);
    bool getFWUpdateImageForRelease(std::uint64_t releaseId, KxBuffer& buffer);

    // The common call: adds the application and credential parameters, sends, decodes the
    // envelope into data.
    bool callMethod(const KxString& method, KxVariant& params, KxVariant& data);
    bool callMethodPost(const KxString& method, KxVariant& params, KxVariant& data);
    bool httpGet(const KxString& method, const KxVariant& params, KxBuffer& buffer, bool withApiPath);
    bool httpPost(const KxString& method, const KxVariant& params, KxBuffer& buffer);

    KxString token() const;
    // Sign-out: the next calls carry the API key again, not the signed-out user's token.
    void forgetToken();
    std::int32_t lastErrorCode() const;
    KxString lastErrorString() const;
    // The outcome of the calling thread's latest call: 0 and "" after a plain success.
    static std::int32_t callErrorCode();
    static KxString callErrorString();

    KxString host() const { return m_host; }
    KxString appName() const { return m_appName; }
    KxString appVersion() const { return m_appVersion; }
    KxString apiKey() const { return m_apiKey; }
    KxString caFile() const { return m_caFile; }
    static KxString userAgent();
    void setDebugLevel(std::int32_t level) { m_debugLevel = level; }

    // A text's UTF-8 bytes with letters, digits and "_-.*!'()" kept, every other byte "%XX".
    static KxString percentEncode(const KxString& text);
    // The pairs "key=value" of a dictionary in key order, joined by "&". With redact, the values
    // of apikey, token, pass and usid read "***".
    static KxString parameterText(const KxVariant& params, bool redact = false);

private:
    ZtWeb() = default;
    ~ZtWeb() = default;
    bool callCommon(const KxString& method, KxVariant& params, KxVariant& data, bool post);
    void setError(std::int32_t code, const KxString& text);
    void trace(std::int32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    KxString url(const KxString& method, bool withApiPath) const;

    // Configuration: written by the first acquire, read afterwards.
    KxString m_host = kDefaultHost;
    KxString m_appName;
    KxString m_appVersion;
    KxString m_apiKey;
    KxString m_caFile;
    std::int32_t m_debugLevel = 0;

    // Shared between the calling threads.
    mutable std::mutex m_lock;
    KxString m_token;
    std::int32_t m_lastErrorCode = 0;
    KxString m_lastErrorString;
};
