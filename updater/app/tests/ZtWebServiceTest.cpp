/*
 * Drives the web client and its HTTP request class against a local service, then compares both
 * ends: what the caller gets back and what the service recorded. Faults set on the service by
 * endpoint key make it answer with bad envelopes, broken transfers, redirects or held replies. The
 * client is one shared, reference-counted object that the fixture acquires before each test, and
 * requests made directly also depend on its session. Error codes and texts can be read from the
 * object or, for the calling thread's own call, from static functions.
 */
#include "updater/app/tests/ZtWebTestFixture.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinVersion.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/app/KxHttpRequest.h"

#include <json/value.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Searches from the newest request back, so an earlier call to the same path does not hide the
// latest one. The result points into the caller's vector, which must outlive it; callers therefore
// keep the request list in a local variable instead of passing a temporary.
const SimWebServiceRequest* lastTo(const std::vector<SimWebServiceRequest>& requests,
                                   const std::string& path) {
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        if (it->path == path) {
            return &*it;
        }
    }
    return nullptr;
}

std::vector<std::string> keysOf(const SimWebServiceRequest& request) {
    std::vector<std::string> keys;
    for (const auto& param : request.params) {
        keys.push_back(param.first);
    }
    return keys;
}

std::vector<std::uint8_t> flashArchive(std::size_t size, std::uint32_t compression = 1) {
    FwSlice slice;
    slice.type = 1;
    slice.version = 0x01020300;
    slice.bytes.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 repeats every 256 bytes, so i >> 9 is added to make neighbouring 512-byte blocks
        // differ: byte 0 is 0 and byte 512 is 1. A block that is lost or swapped in transfer then
        // shows up in the comparison.
        slice.bytes[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
    }
    return FwArchiveBuilder::flashArchive(0x210001, compression, {slice});
}

// Follows one token through the three calls: login returns it, the release list sends it as
// "token", and the download sends it as "usid".
TEST_F(ZtWebService, SignsInThenListsWithTheTokenAndDownloadsWithRidAndUsid) {
    Json::Value release;
    release["id"] = "1001";
    release["version"] = "1.2.3";
    m_service.addRelease(5, 2162689, release);
    const std::vector<std::uint8_t> archive = flashArchive(10000);
    m_service.setArchive(1001, archive);

    ASSERT_TRUE(m_web->login("anna", "s3cret pass")) << m_web->lastErrorString().c_str();
    ASSERT_EQ(m_service.issuedTokens().size(), 1u);
    const std::string token = m_service.issuedTokens().front();
    EXPECT_STREQ(m_web->token().c_str(), token.c_str());

    KxVariant releases;
    ASSERT_TRUE(m_web->getReleaseList(5, 2162689, "de", releases)) << m_web->lastErrorString().c_str();
    ASSERT_EQ(releases.count(), 1);
    EXPECT_STREQ(releases.itemAt(0).valueForKey("id").toString().c_str(), "1001");
    // The release added above has no product field, so this value was filled in from the device
    // number it was registered under.
    EXPECT_EQ(releases.itemAt(0).valueForKey("product").toUInt32(), 2162689u);

    KxBuffer image;
    ASSERT_TRUE(m_web->getFWUpdateImageForRelease(1001, image)) << m_web->lastErrorString().c_str();
    ASSERT_EQ(image.length(), archive.size());
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), image.data()));

    // Taken once after all three calls, because the pointers from lastTo below refer to elements
    // of this vector.
    const auto requests = m_service.requests();
    const SimWebServiceRequest* login = lastTo(requests, "/api/rest/v1/login");
    ASSERT_NE(login, nullptr);
    EXPECT_EQ(login->method, "POST");
    // Compares the whole body, so it also fixes the ascending key order and shows that the
    // password is sent in full, with its space as %20. Redaction must not reach the request
    // itself.
    EXPECT_EQ(login->body,
              "apikey=" + std::string(kApiKey) +
                  "&appname=Tarsel%20Updater&appver=1.09&format=json&pass=s3cret%20pass&user=anna");
    EXPECT_EQ(login->header("Content-Type"), "application/x-www-form-urlencoded; charset:utf-8");
    std::string osName;
    DWORD major = 0;
    DWORD minor = 0;
    // The expected agent text is built from the running system's own name and version, so the test
    // does not depend on the machine it runs on.
    WinOsNameAndVersion(&osName, &major, &minor);
    const std::string agent = "Tarsel Updater/1.09 (" + osName + " " + std::to_string(major) + "." +
                              std::to_string(minor) + ") Tarsel_WWW/0.1";
    EXPECT_EQ(login->header("User-Agent"), agent);
    EXPECT_EQ(login->header("Pragma"), "no-cache");
    EXPECT_EQ(login->header("Cookie"), "");

    const SimWebServiceRequest* list = lastTo(requests, "/api/rest/v1/release/list");
    ASSERT_NE(list, nullptr);
    // Once a token is held, apikey is no longer among the parameters; the token takes its place.
    EXPECT_EQ(keysOf(*list), (std::vector<std::string>{"appname", "appver", "format", "lang", "midi_id",
                                                       "osname", "osver", "products_id", "token"}));
    EXPECT_EQ(list->param("token"), token);
    EXPECT_EQ(list->param("midi_id"), "2162689");
    EXPECT_EQ(list->param("products_id"), "5");
    EXPECT_EQ(list->param("osver"), std::to_string(major) + "." + std::to_string(minor));

    const SimWebServiceRequest* download = lastTo(requests, "/getrelease");
    ASSERT_NE(download, nullptr);
    // The full query is compared, so any further parameter on the download address would fail
    // here.
    EXPECT_EQ(download->query, "rid=1001&usid=" + token);
}

// No login runs here, so the client has no token and identifies itself with the API key. Product 0
// is sent as "all", which brings back the releases of both product 4 and product 48 for the same
// device. An empty language leaves "lang" out instead of sending it empty.
TEST_F(ZtWebService, ProductsIdZeroAsksForAllAndWithoutTokenTheKeyIsSent) {
    Json::Value release;
    release["id"] = "7";
    m_service.addRelease(4, 1638656, release);
    m_service.addRelease(48, 1638656, release);
    KxVariant releases;
    ASSERT_TRUE(m_web->getReleaseList(0, 1638656, "", releases)) << m_web->lastErrorString().c_str();
    EXPECT_EQ(releases.count(), 2);
    const auto requests = m_service.requests();
    const SimWebServiceRequest* list = lastTo(requests, "/api/rest/v1/release/list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->param("products_id"), "all");
    EXPECT_EQ(list->param("apikey"), kApiKey);
    EXPECT_FALSE(list->hasParam("lang"));
    EXPECT_FALSE(list->hasParam("token"));
}

// Runs bad replies through the whole client. In the OkNoData row the call returns true although
// the code is -8, so the flag and the code have to be checked separately. A login that is answered
// OK but without a token fails with the client's own code -7.
TEST_F(ZtWebService, EnvelopeFailuresGiveTheServersCodeAndText) {
    const struct {
        const char* key;
        SimWebFaultSwitch choice;
        bool ok;
        std::int32_t code;
        const char* text;
    } rows[] = {
        {"release/list", {SimWebFault::Envelope, false, "12", "No releases", 0}, false, 12, "No releases"},
        {"release/list", {SimWebFault::Envelope, false, "12abc", "Odd code", 0}, false, 12, "Odd code"},
        {"release/list", {SimWebFault::Envelope, false, "", "No code", 0}, false, 0, "No code"},
        {"release/list", {SimWebFault::NotJson, false, "", "", 0}, false, -5, "Malformed JSON data"},
        {"release/list", {SimWebFault::OkNoData, false, "", "", 0}, true, -8, "No data received"},
        {"login", {SimWebFault::OkNoToken, false, "", "", 0}, false, -7, "Operation failed"},
    };
    for (const auto& row : rows) {
        // Without this, the fault of an earlier row would still be set when a later row uses
        // another key.
        m_service.clearFaults();
        m_service.setFault(row.key, row.choice);
        KxVariant releases;
        const bool ok = std::string(row.key) == "login" ? m_web->login("anna", "s3cret pass")
                                                        : m_web->getReleaseList(5, 2162689, "", releases);
        EXPECT_EQ(ok, row.ok) << row.text;
        // With a single thread, the per-call result and the one kept on the object must agree; the
        // overlapping-calls test covers the case where they may differ.
        EXPECT_EQ(ZtWeb::callErrorCode(), row.code) << row.text;
        EXPECT_STREQ(ZtWeb::callErrorString().c_str(), row.text);
        EXPECT_EQ(m_web->lastErrorCode(), row.code) << row.text;
        EXPECT_STREQ(m_web->lastErrorString().c_str(), row.text);
    }
    // The only login in the table got no token, so nothing may have been stored.
    EXPECT_TRUE(m_web->token().isEmpty());
}

// Each of these failures has the same code, ErrorTransport, so the text is what tells them apart.
// A chunked reply fails just as an empty one does, because the request needs a content-length
// before it reads the body.
TEST_F(ZtWebService, TransportFailuresGiveTheRequestsText) {
    m_service.setArchive(1001, flashArchive(5000));
    const struct {
        SimWebFaultSwitch choice;
        const char* text;
    } rows[] = {
        {{SimWebFault::Empty, false, "", "", 0}, "No valid content-length field."},
        {{SimWebFault::Chunked, false, "", "", 0}, "No valid content-length field."},
        {{SimWebFault::Http404, false, "", "", 0}, "HTTP Request error."},
        {{SimWebFault::Http500, false, "", "", 0}, "HTTP Request error."},
        {{SimWebFault::CutBody, false, "", "", 100}, "Error reading from request."},
        {{SimWebFault::CutBody, false, "", "", 0}, "Error reading from request."},
    };
    for (const auto& row : rows) {
        m_service.clearFaults();
        m_service.setFault("getrelease", row.choice);
        KxBuffer image;
        EXPECT_FALSE(m_web->getFWUpdateImageForRelease(1001, image)) << row.text;
        // Holds for the cut transfers too: bytes that arrived before the failure are not handed to
        // the caller.
        EXPECT_EQ(image.length(), 0u) << row.text;
        EXPECT_EQ(m_web->lastErrorCode(), ZtWeb::ErrorTransport) << row.text;
        EXPECT_STREQ(m_web->lastErrorString().c_str(), row.text);
    }
    m_service.clearFaults();
    KxBuffer image;
    // With no fault set, asking for a release that has no archive gives the same text as a forced
    // HTTP error.
    EXPECT_FALSE(m_web->getFWUpdateImageForRelease(999, image));
    EXPECT_STREQ(m_web->lastErrorString().c_str(), "HTTP Request error.");
}

TEST_F(ZtWebService, RedirectsAreFollowedToHttpsOnlyAndAtMostFiveTimes) {
    m_service.setArchive(1001, flashArchive(5000));
    const std::string origin = "127.0.0.1:" + std::to_string(m_service.port());
    // The download's own address, for a redirect that loops.
    KxBuffer first;
    ASSERT_TRUE(m_web->getFWUpdateImageForRelease(1001, first));
    // Takes the query from the request just recorded, so the redirect leads back to the same fault
    // for as long as the client follows it.
    const std::string self = "https://" + origin + "/getrelease?" + m_service.requests().back().query;
    // The counts include the first request. A followed redirect makes 2. The plain http target is
    // refused before it is contacted, which leaves 1. The looping address makes 1 + 5 = 6, and the
    // sixth reply, still a redirect, is the failure.
    const struct {
        std::string location;
        bool ok;
        std::size_t requests;
    } rows[] = {
        {"https://" + origin + "/", true, 2},
        {"/", true, 2},
        {"http://" + origin + "/", false, 1},
        {self, false, 6},
    };
    for (const auto& row : rows) {
        m_service.clearFaults();
        // The service's record grows through the whole test, so each row measures the difference
        // from here.
        const std::size_t before = m_service.requests().size();
        m_service.setFault("getrelease", {SimWebFault::Redirect, false, "", row.location, 0});
        KxBuffer image;
        EXPECT_EQ(m_web->getFWUpdateImageForRelease(1001, image), row.ok) << row.location;
        const std::vector<SimWebServiceRequest> requests = m_service.requests();
        EXPECT_EQ(requests.size() - before, row.requests) << row.location;
        if (row.ok) {
            // The followed reply is the body, whatever it holds.
            EXPECT_EQ(requests.back().path, "/");
            EXPECT_NE(std::string(reinterpret_cast<const char*>(image.data()), image.length())
                          .find("Tarsel updates"),
                      std::string::npos);
        } else {
            EXPECT_EQ(image.length(), 0u) << row.location;
            EXPECT_STREQ(m_web->lastErrorString().c_str(), "HTTP Request error.") << row.location;
        }
    }
    EXPECT_EQ(m_service.protocolErrors(), 0);
}

// Shows that a certificate failure stops the call during the TLS handshake, before any HTTP
// request reaches the service. The caller sees the same text as for a closed port.
TEST_F(ZtWebService, UntrustedCertificatesAndAClosedPortFailBeforeAnyRequest) {
    for (const char* name : {"other-ca", "other-name"}) {
        std::string error;
        m_service.stop();
        // Asks for the port used before, because the client's host string, port included, was
        // fixed when it was acquired. On another port the call would fail for want of a listener
        // and prove nothing about the certificate.
        ASSERT_TRUE(m_service.start(testPki((std::string(name) + ".pem").c_str()),
                                    testPki((std::string(name) + ".key").c_str()), m_service.port(), &error))
            << error;
        KxVariant releases;
        EXPECT_FALSE(m_web->getReleaseList(5, 2162689, "", releases)) << name;
        EXPECT_STREQ(m_web->lastErrorString().c_str(), "HTTP Request error.") << name;
    }
    // The service was listening during both calls, so an empty record means that the client itself
    // gave up.
    EXPECT_TRUE(m_service.requests().empty());
    m_service.stop();
    KxVariant releases;
    EXPECT_FALSE(m_web->getReleaseList(5, 2162689, "", releases));
    EXPECT_STREQ(m_web->lastErrorString().c_str(), "HTTP Request error.");
}

// The fixture's session is open here, so the invalid handle comes from the 256-character host and
// not from a missing session, which gives the same text in the reference-count test below.
TEST_F(ZtWebService, ALongHostGivesAnInvalidHandle) {
    const std::string host(256, 'h');
    KxHttpRequest request(("https://" + host + "/getrelease").c_str());
    KxBuffer reply;
    EXPECT_FALSE(request.send(KxHttpRequest::VerbGet, nullptr, 0, reply));
    EXPECT_STREQ(request.errorText().c_str(), "Invalid handle.");
}

// The scheme chooses the default port, 443 or 80, and a port in the address overrides it. The two
// flag values differ by the single bit 0x00800000, set for https and also kept with an explicit
// port. The rows only inspect the request objects; nothing is sent until after the loop.
TEST_F(ZtWebService, PortsAndFlagsFollowTheScheme) {
    const struct {
        const char* url;
        INTERNET_PORT port;
        DWORD flags;
    } rows[] = {
        {"https://updates.example/x?y=1", 443, 0x80880100},
        {"http://updates.example/x", 80, 0x80080100},
        {"https://updates.example:8443/", 8443, 0x80880100},
    };
    for (const auto& row : rows) {
        KxHttpRequest request(row.url);
        EXPECT_EQ(request.port(), row.port) << row.url;
        EXPECT_EQ(request.requestFlags(), row.flags) << row.url;
    }
    // An explicit port reaches the service.
    KxHttpRequest request(("https://" + host() + "/").c_str());
    KxBuffer page;
    EXPECT_TRUE(request.send(KxHttpRequest::VerbGet, nullptr, 0, page)) << request.errorText().c_str();
    EXPECT_GT(page.length(), 0u);
}

// A second acquire returns the existing object and raises the count; its name, version, key, host
// and certificate file are ignored. Every acquire needs its own release, since the session stays
// open until the count reaches 0.
TEST_F(ZtWebService, ASecondAcquireKeepsTheFirstConfiguration) {
    ZtWeb* again = ZtWeb::acquire("Other", "2.0", "ffff", "elsewhere.example", "other.pem");
    EXPECT_EQ(again, m_web);
    EXPECT_EQ(ZtWeb::referenceCount(), 2);
    EXPECT_STREQ(m_web->appName().c_str(), "Tarsel Updater");
    EXPECT_STREQ(m_web->host().c_str(), host().c_str());
    EXPECT_STREQ(m_web->caFile().c_str(), "kxcomcacert.pem");
    ZtWeb::release();
    EXPECT_EQ(ZtWeb::referenceCount(), 1);
    KxVariant releases;
    // One release of two must leave the session working for the remaining holder.
    EXPECT_TRUE(m_web->getReleaseList(5, 2162689, "", releases)) << m_web->lastErrorString().c_str();

    // The last release closes the session: a request made then has no connection.
    ZtWeb::release();
    EXPECT_EQ(ZtWeb::referenceCount(), 0);
    KxHttpRequest orphan(("https://" + host() + "/").c_str());
    KxBuffer page;
    EXPECT_FALSE(orphan.send(KxHttpRequest::VerbGet, nullptr, 0, page));
    EXPECT_STREQ(orphan.errorText().c_str(), "Invalid handle.");
    // Takes a new reference to replace the one given up above, so that the release in TearDown has
    // something to match.
    m_web = ZtWeb::acquire("Tarsel Updater", "1.09", kApiKey, host().c_str(), "kxcomcacert.pem");
}

// Returning false from the callback ends the transfer at the first report. The archive has to be
// well above 4096 bytes, so that this first report comes while data is still outstanding.
TEST_F(ZtWebService, AProgressCallbackCanAbortTheTransfer) {
    m_service.setArchive(1001, flashArchive(200000, 0));
    struct Seen {
        std::uint32_t received = 0;
        std::uint32_t total = 0;
    } seen;
    KxHttpRequest request(("https://" + host() + "/getrelease?rid=1001").c_str());
    request.setProgress(
        [](std::uint32_t received, std::uint32_t total, void* user) {
            auto* s = static_cast<Seen*>(user);
            s->received = received;
            s->total = total;
            return false;
        },
        &seen);
    KxBuffer image;
    EXPECT_FALSE(request.send(KxHttpRequest::VerbGet, nullptr, 0, image));
    EXPECT_STREQ(request.errorText().c_str(), "Download aborted by client.");
    // The bytes already received are dropped, as after a broken transfer.
    EXPECT_EQ(image.length(), 0u);
    EXPECT_GT(seen.received, 0u);
    // The first report comes after at most 4096 bytes, which bounds how much is read before the
    // caller can stop it.
    EXPECT_LE(seen.received, 4096u);
    // The total is already known at the first report, so a caller can show a proportion from the
    // start.
    EXPECT_GT(seen.total, seen.received);
}

// Two threads use the same client at once, and one call's error must not overwrite the other's.
// The part of the key after # limits a fault to one product, so each call can be given a different
// failure.
TEST_F(ZtWebService, OverlappingCallsEachGetTheirOwnOutcome) {
    m_service.setFault("release/list#5", {SimWebFault::Envelope, true, "12", "No releases for this unit", 0});
    m_service.setFault("release/list#48", {SimWebFault::Http500, true, "", "", 0});
    struct Outcome {
        // Starts as success, the opposite of what is expected, so a thread that never stored its
        // result fails the checks.
        bool ok = true;
        std::int32_t code = 0;
        std::string text;
    };
    Outcome device;
    Outcome selfCheck;
    auto run = [this](std::uint32_t product, std::uint32_t midi, Outcome* outcome) {
        KxVariant releases;
        outcome->ok = m_web->getReleaseList(product, midi, "", releases);
        // Must be read on the thread that made the call. The object's last error is shared, so
        // here it could belong to the other call.
        outcome->code = ZtWeb::callErrorCode();
        outcome->text = ZtWeb::callErrorString().c_str();
    };
    std::thread first(run, 5, 2162689, &device);
    std::thread second(run, 48, 1638656, &selfCheck);
    // Waits until both replies are held, which proves that the calls really overlap. A failure
    // here must not return from the test, because destroying a thread that has not been joined
    // ends the process.
    EXPECT_TRUE(m_service.waitForHeld(2));
    m_service.releaseHeld();
    first.join();
    second.join();
    EXPECT_FALSE(device.ok);
    EXPECT_EQ(device.code, 12);
    EXPECT_EQ(device.text, "No releases for this unit");
    EXPECT_FALSE(selfCheck.ok);
    EXPECT_EQ(selfCheck.code, ZtWeb::ErrorTransport);
    EXPECT_EQ(selfCheck.text, "HTTP Request error.");
}

// Collects the debug output of a login, a list, a download and a failing list, then searches every
// line for the password, the API key and the token.
TEST_F(ZtWebService, TracesOfEveryCallHoldNoSecret) {
    std::mutex linesLock;
    std::vector<std::string> lines;
    WinDebugOutputHook previous = WinSetDebugOutputHook([&](const std::string& text) {
        // The hook runs on whichever thread writes debug output, so the list is guarded.
        std::lock_guard<std::mutex> lock(linesLock);
        lines.push_back(text);
    });
    m_web->setDebugLevel(2);
    m_service.setArchive(1001, flashArchive(100));
    ASSERT_TRUE(m_web->login("anna", "s3cret pass"));
    KxVariant releases;
    EXPECT_TRUE(m_web->getReleaseList(5, 2162689, "", releases));
    KxBuffer image;
    EXPECT_TRUE(m_web->getFWUpdateImageForRelease(1001, image));
    m_service.setFault("release/list", {SimWebFault::Envelope, false, "3", "Bad", 0});
    EXPECT_FALSE(m_web->getReleaseList(5, 2162689, "", releases));
    // The hook refers to local variables, so it is removed before they go out of scope.
    WinSetDebugOutputHook(previous);
    m_web->setDebugLevel(0);

    const std::string token = m_web->token().c_str();
    // An empty token would be found in every line and make the search below meaningless.
    ASSERT_FALSE(token.empty());
    std::size_t withStars = 0;
    for (const std::string& line : lines) {
        for (const std::string& secret :
             {std::string("s3cret"), std::string("s3cret%20pass"), std::string(kApiKey), token}) {
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        }
        withStars += line.find("=***") != std::string::npos;
    }
    // Guards against passing on silence: with tracing off, no line could contain a secret. Four
    // calls were made, so at least four lines with a redacted value are expected.
    EXPECT_GE(withStars, 4u);
}

} // namespace
