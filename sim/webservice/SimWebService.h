#pragma once
// The local stand-in of the update web service, over HTTPS on the loopback interface only:
// POST /api/rest/v1/login, GET /api/rest/v1/release/list, GET /getrelease and a static page.
// Its catalogue holds the accounts (salted SHA-256 of each password), the accepted API key, the
// releases by (products_id, midi_id) and the archives by release id. As a strict peer it checks
// every request (the form header, the encoding and order of the parameters, the key or an issued
// token), counts what is wrong as protocol errors, and records every request it receives.
// Written apart from the updater's client, on cpp-httplib and OpenSSL.

#include <json/value.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

struct SimWebServiceRequest {
    std::string method;
    std::string path;
    std::string query;                                       // as sent, without the '?'
    std::vector<std::pair<std::string, std::string>> params; // decoded, in the order sent
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of a header (name case-insensitive), "" when absent.
    std::string header(const std::string& name) const;
    bool hasParam(const std::string& key) const;
    std::string param(const std::string& key) const;
};

enum class SimWebFault {
    None,
    CutBody,         // Content-Length of the whole body, connection closed after cutAfter bytes
    BrokenZlibCheck, // the archive with the last byte of its zlib stream changed
    Http404,         // an HTML page with its Content-Length
    Http500,
    Envelope,  // status "ERROR" with code (a number when all digits, left out when empty) and text
    NotJson,   // an HTML page with status 200
    Empty,     // status 200, no body (Content-Length 0)
    OkNoData,  // status "OK" without "data"
    OkNoToken, // login: status "OK" with empty data
    Chunked,   // the right body, with chunked transfer coding
    Redirect,  // 302 to the URL or path in text
};

struct SimWebFaultSwitch {
    SimWebFault fault = SimWebFault::None;
    bool hold = false; // the reply waits until releaseHeld
    std::string code;
    std::string text;
    std::size_t cutAfter = 0;
};

class SimWebService {
public:
    SimWebService();
    ~SimWebService();
    SimWebService(const SimWebService&) = delete;
    SimWebService& operator=(const SimWebService&) = delete;

    // The catalogue file: {"apikey", "accounts": [{"user", "salt", "sha256"}], "releases":
    // [{"products_id", "midi_id", "list": [release objects]}], "archives": [{"rid", "file"}]};
    // archive files are relative to the catalogue's folder. False, with nothing changed, when it
    // cannot be read.
    bool loadCatalogue(const std::string& path, std::string* error);
    void setApiKey(const std::string& key);
    void addAccount(const std::string& user, const std::string& password);
    void addRelease(std::uint32_t productsId, std::uint32_t midiId, const Json::Value& release);
    void setArchive(std::uint64_t rid, std::vector<std::uint8_t> bytes);

    // A switch for every reply of a call ("login", "release/list", "getrelease"), of a release
    // list for one product ("release/list#48") or of one archive ("rid#1001", before the call's).
    void setFault(const std::string& key, const SimWebFaultSwitch& choice);
    void clearFaults();
    // Waits (up to 30 s) until count replies are held; releases every held reply.
    bool waitForHeld(std::size_t count);
    void releaseHeld();

    // Listens on 127.0.0.1 (port 0: one the system chooses) with the certificate and key.
    bool start(const std::string& certFile, const std::string& keyFile, int port, std::string* error);
    // Closes the port; held replies are let go.
    void stop();
    int port() const { return m_port; }

    std::vector<SimWebServiceRequest> requests() const;
    int protocolErrors() const;
    std::vector<std::string> protocolErrorTexts() const;
    // The tokens the service issued, newest last.
    std::vector<std::string> issuedTokens() const;

private:
    struct Account {
        std::string salt;
        std::string hash;
    };
    struct Reply;

    void handle(const httplib::Request& request, httplib::Response& response);
    Reply login(const SimWebServiceRequest& request);
    Reply releaseList(const SimWebServiceRequest& request);
    Reply getRelease(const SimWebServiceRequest& request);
    bool checkCommon(const SimWebServiceRequest& request, const std::vector<std::string>& keys,
                     const std::vector<std::string>& optional);
    bool checkParams(const SimWebServiceRequest& request, const std::vector<std::string>& keys,
                     const std::vector<std::string>& optional);
    void protocolError(const std::string& text);
    SimWebFaultSwitch faultFor(const std::vector<std::string>& keys) const;
    void holdIfAsked(const SimWebFaultSwitch& choice);

    mutable std::mutex m_lock;
    std::condition_variable m_heldChanged;
    std::string m_apiKey;
    std::map<std::string, Account> m_accounts;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Json::Value>> m_releases;
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_archives;
    std::map<std::string, SimWebFaultSwitch> m_faults;
    std::set<std::string> m_tokens;
    std::vector<std::string> m_tokenOrder;
    std::vector<SimWebServiceRequest> m_requests;
    std::vector<std::string> m_protocolErrors;
    std::size_t m_held = 0;
    std::uint64_t m_releaseGeneration = 0;
    bool m_stopping = false;

    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded{false};
    int m_port = 0;
};
