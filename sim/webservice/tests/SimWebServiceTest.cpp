/*
 * Runs the web service in process and talks to it over real HTTPS with a small libcurl client. The
 * fixture loads the shipped catalogue and starts a new service for each test, so its error count
 * and request log begin empty. The tests send sign-ins, queries and downloads through one fetch
 * function, then compare the replies with what the service itself recorded. Bad requests must
 * raise its protocol error count, while refused sign-ins, unknown releases and injected faults
 * must leave it at 0.
 */
#include "sim/webservice/SimWebService.h"
#include "tools/fwarchive/FwArchiveBuilder.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace {

const std::string kKey = "7e2fefcb6edd85bec08fe96e1b8826e0";
const std::string kPki = KX_TEST_PKI;

// The code is libcurl's result for the transfer and the status is the HTTP answer. They are kept
// apart because a download can break off after a good status has arrived.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// libcurl may call this several times for one body, so it appends. Returning anything but the full
// byte count would make libcurl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// A plain client of our own, so that the service is checked apart from the updater's.
Reply fetch(int port, const std::string& target, const std::string* form = nullptr) {
    Reply reply;
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + target;
    curl_slist* headers =
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded; charset:utf-8");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Certificate checking stays at libcurl's default, which is on, so the server's certificate
    // must chain to this test authority.
    curl_easy_setopt(curl, CURLOPT_CAINFO, (kPki + "/ca.pem").c_str());
    // An empty proxy turns off any proxy named in the environment, which could not reach this
    // machine's loopback address.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    if (form != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // libcurl keeps this pointer and does not copy the text, so the form must outlive the
        // transfer; setting it also makes the request a POST. A null form leaves a GET.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
    }
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

// Text that does not parse is not reported here; the callers' checks on the fields they expect
// catch it.
Json::Value parse(const std::string& text) {
    Json::Value root;
    std::istringstream stream(text);
    Json::CharReaderBuilder builder;
    std::string errors;
    Json::parseFromStream(builder, stream, &root, &errors);
    return root;
}

class SimWebServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_service.loadCatalogue(std::string(KX_SOURCE_DIR) + "/data/catalogue.json", &error))
            << error;
        // Port 0 lets the system choose a free port, so the tests ask m_service.port() for the
        // real one.
        ASSERT_TRUE(m_service.start(kPki + "/server.pem", kPki + "/server.key", 0, &error)) << error;
    }

    // The fields go in alphabetical order, since the service counts a wrong order as a protocol
    // error. The user and password are pasted in as they are and must not need escaping.
    std::string login(const std::string& user, const std::string& pass) {
        const std::string form = "apikey=" + kKey +
                                 "&appname=Tarsel%20Updater&appver=1.09&format=json&pass=" + pass +
                                 "&user=" + user;
        return fetch(m_service.port(), "/api/rest/v1/login", &form).body;
    }

    SimWebService m_service;
};

TEST_F(SimWebServiceTest, TheShippedCatalogueSignsInAndListsTheUpdatersOwnReleases) {
    const Json::Value signedIn = parse(login("demo", "demo"));
    ASSERT_EQ(signedIn["result"]["status"].asString(), "OK");
    const std::string token = signedIn["data"]["token"].asString();
    EXPECT_EQ(token.size(), 32u);
    const Reply list =
        fetch(m_service.port(), "/api/rest/v1/release/list?appname=Tarsel%20Updater&appver=1.09&"
                                "format=json&midi_id=1638656&osname=Linux&osver=6.1&products_id=48&"
                                "token=" +
                                    token);
    const Json::Value releases = parse(list.body);
    ASSERT_EQ(releases["data"]["releases"].size(), 1u) << list.body;
    EXPECT_EQ(releases["data"]["releases"][0]["id"].asString(), "4801");
    // A wrong password is a well-formed request: it is answered with code 21 and must not add to
    // the protocol errors checked next.
    EXPECT_EQ(parse(login("demo", "wrong"))["result"]["code"].asInt(), 21);
    EXPECT_EQ(m_service.protocolErrors(), 0);
    EXPECT_EQ(fetch(m_service.port(), "/").status, 200);
}

// Sends one malformed request per row; a row without a form goes out as a GET.
TEST_F(SimWebServiceTest, CountsEveryMalformedRequest) {
    const struct {
        const char* target;
        const char* form;
    } rows[] = {
        // Order, a lower-case escape, an escaped kept character, a raw blank, a wrong key.
        {"/api/rest/v1/release/list?appver=1&appname=a&apikey="
         "7e2fefcb6edd85bec08fe96e1b8826e0"
         "&format=json&midi_id=1&osname=Linux&osver=6.1&products_id=all",
         nullptr},
        {"/api/rest/v1/login",
         "apikey=7e2fefcb6edd85bec08fe96e1b8826e0&appname=a%2f&appver=1&format=json&pass=p&user=u"},
        {"/api/rest/v1/login",
         "apikey=7e2fefcb6edd85bec08fe96e1b8826e0&appname=%41&appver=1&format=json&pass=p&user=u"},
        {"/api/rest/v1/login",
         "apikey=7e2fefcb6edd85bec08fe96e1b8826e0&appname=a b&appver=1&format=json&pass=p&user=u"},
        {"/api/rest/v1/login", "apikey=0000&appname=a&appver=1&format=json&pass=p&user=u"},
        {"/getrelease?rid=12&format=json", nullptr},
        {"/getrelease?rid=12&usid=never-issued", nullptr},
    };
    int expected = 0;
    for (const auto& row : rows) {
        const std::string form = row.form != nullptr ? row.form : "";
        fetch(m_service.port(), row.target, row.form != nullptr ? &form : nullptr);
        // Checks only that the count rose, because one request may break more than one rule. The
        // new count then becomes the base for the next row, so every row must add an error of its
        // own.
        EXPECT_GT(m_service.protocolErrors(), expected) << row.target << " " << form;
        expected = m_service.protocolErrors();
    }
    // Malformed requests are logged as well: seven rows leave seven entries.
    EXPECT_EQ(m_service.requests().size(), std::size(rows));
}

TEST_F(SimWebServiceTest, ServesArchivesAndTheirFaults) {
    FwSlice slice;
    slice.type = 1;
    slice.bytes.assign(4000, 0x33);
    const std::vector<std::uint8_t> archive = FwArchiveBuilder::flashArchive(0x210001, 1, {slice});
    m_service.setArchive(77, archive);
    const Reply good = fetch(m_service.port(), "/getrelease?rid=77");
    ASSERT_EQ(good.status, 200);
    EXPECT_EQ(good.body, std::string(archive.begin(), archive.end()));

    // The fault is keyed by the release number given to setArchive, and the stored archive is
    // still compared below as the good copy.
    m_service.setFault("rid#77", {SimWebFault::BrokenZlibCheck, false, "", "", 0});
    const Reply broken = fetch(m_service.port(), "/getrelease?rid=77");
    ASSERT_EQ(broken.body.size(), archive.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < archive.size(); ++i) {
        // The cast matters: a plain char can be signed, and a byte such as 0x9C would then compare
        // as negative and count as different.
        differing += static_cast<std::uint8_t>(broken.body[i]) != archive[i];
    }
    EXPECT_EQ(differing, 1u);

    m_service.setFault("rid#77", {SimWebFault::CutBody, false, "", "", 10});
    // libcurl gives this code when the body ends before the announced length, so the cut is seen
    // as a transport failure and not as a short file.
    EXPECT_EQ(fetch(m_service.port(), "/getrelease?rid=77").code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(fetch(m_service.port(), "/getrelease?rid=78").status, 404);
    EXPECT_EQ(m_service.protocolErrors(), 0);
}

} // namespace
