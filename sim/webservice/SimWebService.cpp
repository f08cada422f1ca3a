/*
 * Answers HTTPS requests on the loopback address like an update service would, judges each request
 * strictly and can spoil its own replies on demand. A listener thread started by start passes each
 * request to handle, which decodes and records it, picks a call by path, and then applies the
 * fault chosen for that call before filling the response. The catalogue, tokens, faults, records
 * and hold counters are shared between the server's threads and the controlling code, so they are
 * read and written under m_lock. That mutex is not recursive, so code holding it must not call a
 * helper that locks it again. Catalogue, faults and tokens belong to the object, not to the
 * listener, and so outlast a stop and a new start.
 */
#include "sim/webservice/SimWebService.h"

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// login compares this with the Content-Type header as a whole string, so any other spacing, case
// or punctuation is refused.
const char* const kFormType = "application/x-www-form-urlencoded; charset:utf-8";

// Writes two lower-case digits for each byte, high half first: 0x4F becomes "4f".
std::string hex(const unsigned char* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> data(bytes);
    RAND_bytes(data.data(), static_cast<int>(data.size()));
    return hex(data.data(), data.size());
}

// The result is 64 lower-case digits. login compares digests as text, so a catalogue digest in
// upper case would not match.
std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return hex(digest, length);
}

// The ranges are spelled out instead of using isalnum, so the answer does not depend on the locale
// and bytes from 0x80 up are not kept.
bool isKept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string("_-.*!'()").find(static_cast<char>(c)) != std::string::npos;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1; // lower-case escapes are not what the client writes
}

// Decodes one form component as the client must have written it: kept characters as they are,
// every other byte as "%XX" with upper-case digits. False for anything else.
bool decodeStrict(const std::string& text, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            // Both digits must be present: in "a%2" the escape starts at index 1, 1 + 2 reaches
            // the size 3, and the text is refused.
            if (i + 2 >= text.size()) {
                return false;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return false;
            }
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
            // Each byte has one permitted spelling, so "%41" is refused because a plain "A" was
            // due.
            if (isKept(byte)) {
                return false;
            }
            *out += static_cast<char>(byte);
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else if (isKept(c)) {
            *out += static_cast<char>(c);
        } else {
            // A "+" ends up here too, so a space has to arrive as "%20".
            return false;
        }
    }
    return true;
}

// An empty text counts as not numeric, which lets callers use this as a check for presence as
// well.
bool allDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Changes ASCII letters only, which is enough for header names.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole document on one line.
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// A null pointer leaves "data" out altogether, while a pointer to an empty object writes
// "data":{}. The OkNoData and OkNoToken faults rely on that difference.
std::string envelopeOk(const Json::Value* data) {
    Json::Value root;
    root["result"]["status"] = "OK";
    if (data != nullptr) {
        root["data"] = *data;
    }
    return compact(root);
}

std::string envelopeError(const std::string& code, const std::string& text) {
    Json::Value root;
    root["result"]["status"] = "ERROR";
    // At most nine digits are converted, so the largest value, 999999999, fits an int. A longer
    // run of digits is sent as a string instead.
    if (allDigits(code) && code.size() < 10) {
        root["result"]["code"] = std::stoi(code);
    } else if (!code.empty()) {
        root["result"]["code"] = code;
    }
    root["result"]["string"] = text;
    return compact(root);
}

std::string page(int status, const char* title) {
    return "<html><head><title>" + std::to_string(status) + " " + title + "</title></head><body><h1>" +
           title + "</h1></body></html>\n";
}

// Changes the last byte of the zlib stream inside the "data" chunk of a flash archive (its
// Adler-32 check), else the last byte of the file.
void breakZlibCheck(std::vector<std::uint8_t>& bytes) {
    // Reads four bytes as a big-endian number; the caller must make sure that at + 3 is inside the
    // vector.
    auto word = [&](std::size_t at) {
        return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
               (std::uint32_t(bytes[at + 2]) << 8) | bytes[at + 3];
    };
    // The walk starts behind a 12-byte file header. Each chunk is a four-byte name, a four-byte
    // size and then its content, with no padding between chunks.
    std::size_t at = 12;
    // The eight bytes of a chunk's name and size must be there before word reads them.
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = word(at + 4);
        if (std::equal(bytes.begin() + at, bytes.begin() + at + 4, "data") && size > 0 &&
            at + 8 + size <= bytes.size()) {
            // For a "data" chunk at 12 with size 100 this is byte 12 + 8 + 100 - 1 = 119. XOR with
            // a non-zero constant is certain to change the byte, whatever it was.
            bytes[at + 8 + size - 1] ^= 0x5A;
            return;
        }
        // A size that runs past the end also moves the position past the end, which stops the loop
        // and leads to the fallback below.
        at += 8 + size;
    }
    if (!bytes.empty()) {
        bytes.back() ^= 0x5A;
    }
}

} // namespace

// What a call hands back to handle, before any fault is applied. The defaults are those of a JSON
// call, and a refusal in an error envelope keeps HTTP status 200.
struct SimWebService::Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    // Keys for faultFor, the most specific first. Left empty, as for the static page or an unknown
    // path, no fault can apply.
    std::vector<std::string> faultKeys;
};

std::string SimWebServiceRequest::header(const std::string& name) const {
    const std::string wanted = lower(name);
    for (const auto& entry : headers) {
        if (lower(entry.first) == wanted) {
            return entry.second;
        }
    }
    return std::string();
}

bool SimWebServiceRequest::hasParam(const std::string& key) const {
    return std::any_of(params.begin(), params.end(), [&](const auto& entry) { return entry.first == key; });
}

// Returns the first match, and "" both for an absent key and for an empty value; callers that must
// tell these apart ask hasParam too.
std::string SimWebServiceRequest::param(const std::string& key) const {
    for (const auto& entry : params) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    return std::string();
}

SimWebService::SimWebService() = default;

SimWebService::~SimWebService() {
    // The listener thread has to be joined before m_thread is destroyed, since destroying a
    // joinable std::thread ends the program.
    stop();
}

bool SimWebService::loadCatalogue(const std::string& path, std::string* error) {
    std::ifstream file(path);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    if (!file || !Json::parseFromStream(builder, file, &root, &errors) || !root.isObject()) {
        *error = "cannot read the catalogue " + path + ": " + errors;
        return false;
    }
    // "conf/sim/cat.json" gives "conf/sim", and a bare file name gives the current folder.
    const std::string folder = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    // Archives are read into a local map first, so a missing file ends the load before a member
    // has changed, and no file is read while the lock is held.
    std::map<std::uint64_t, std::vector<std::uint8_t>> archives;
    for (const Json::Value& entry : root["archives"]) {
        const std::string rid = entry["rid"].asString();
        const std::string name = entry["file"].asString();
        std::ifstream archive(name.front() == '/' ? name : folder + "/" + name, std::ios::binary);
        if (!allDigits(rid) || !archive) {
            *error = "cannot read the archive of release " + rid;
            return false;
        }
        archives[std::stoull(rid)].assign(std::istreambuf_iterator<char>(archive), {});
    }
    std::lock_guard<std::mutex> lock(m_lock);
    m_apiKey = root["apikey"].asString();
    for (const Json::Value& account : root["accounts"]) {
        // A user already known is replaced.
        m_accounts[account["user"].asString()] =
            Account{account["salt"].asString(), account["sha256"].asString()};
    }
    for (const Json::Value& group : root["releases"]) {
        // Releases are appended to what the pair already has, so loading the same catalogue twice
        // lists each of them twice.
        auto& list = m_releases[{group["products_id"].asUInt(), group["midi_id"].asUInt()}];
        for (const Json::Value& release : group["list"]) {
            list.push_back(release);
        }
    }
    for (auto& archive : archives) {
        m_archives[archive.first] = std::move(archive.second);
    }
    return true;
}

void SimWebService::setApiKey(const std::string& key) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_apiKey = key;
}

// Keeps only a fresh salt of 16 hex digits and the digest of salt followed by password. login must
// join them in the same order.
void SimWebService::addAccount(const std::string& user, const std::string& password) {
    const std::string salt = randomHex(8);
    std::lock_guard<std::mutex> lock(m_lock);
    m_accounts[user] = Account{salt, sha256Hex(salt + password)};
}

void SimWebService::addRelease(std::uint32_t productsId, std::uint32_t midiId, const Json::Value& release) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_releases[{productsId, midiId}].push_back(release);
}

void SimWebService::setArchive(std::uint64_t rid, std::vector<std::uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_archives[rid] = std::move(bytes);
}

// The switch stays in force for each matching reply until it is replaced or clearFaults runs; it
// is not used up by one request.
void SimWebService::setFault(const std::string& key, const SimWebFaultSwitch& choice) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults[key] = choice;
}

void SimWebService::clearFaults() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faults.clear();
}

bool SimWebService::waitForHeld(std::size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait gives up the lock while it sleeps, so handlers can raise m_held. The result is
    // false if the time runs out first.
    return m_heldChanged.wait_for(lock, std::chrono::seconds(30), [&] { return m_held >= count; });
}

void SimWebService::releaseHeld() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The new generation is what frees the waiting handlers. They do not lower m_held themselves,
    // so it is zeroed here, and a reply held after this call counts from zero and waits for the
    // next release.
    ++m_releaseGeneration;
    m_held = 0;
    m_heldChanged.notify_all();
}

bool SimWebService::start(const std::string& certFile, const std::string& keyFile, int port,
                          std::string* error) {
    // Starting again replaces a running server. Its thread must be gone before m_server and
    // m_thread are assigned below.
    stop();
    auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    if (!server->is_valid()) {
        *error = "cannot use the certificate " + certFile + " and key " + keyFile;
        return false;
    }
    // One request per connection: the client has to connect anew for each call.
    server->set_keep_alive_max_count(1);
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // The pattern matches any path, so unknown paths also reach handle and are recorded before
    // they get their 404.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    // Both branches yield the port in use or a value that is not positive, so one test covers both
    // kinds of failure.
    const int bound = port == 0 ? server->bind_to_any_port("127.0.0.1")
                                : (server->bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        *error = "cannot listen on 127.0.0.1:" + std::to_string(port);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Cleared before listening begins; left set from an earlier stop, it would let held
        // replies through at once.
        m_stopping = false;
    }
    m_port = bound;
    // The member must be set before the thread starts, because the thread reaches the server
    // through it.
    m_server = std::move(server);
    // Lets the wait below end as well when listening fails at once; is_running alone might then
    // never become true.
    m_listenEnded = false;
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    // The server's stop does nothing before its loop runs, so start returns only once it does.
    while (!m_server->is_running() && !m_listenEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SimWebService::stop() {
    // No server means never started or already stopped, which makes repeated calls harmless.
    if (!m_server) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Held handlers must be woken before the join: the listening loop waits for its worker
        // threads when it ends, and a handler still held would block it for good.
        m_stopping = true;
        m_heldChanged.notify_all();
    }
    m_server->stop();
    m_thread.join();
    // Only after the join, since the thread uses the server until then.
    m_server.reset();
}

// Returns a copy taken under the lock, so the caller can look through it while new requests
// arrive.
std::vector<SimWebServiceRequest> SimWebService::requests() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_requests;
}

int SimWebService::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_protocolErrors.size());
}

std::vector<std::string> SimWebService::protocolErrorTexts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_protocolErrors;
}

std::vector<std::string> SimWebService::issuedTokens() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tokenOrder;
}

// Takes m_lock itself. Code that already holds the lock appends to m_protocolErrors directly, as
// checkCommon and getRelease do.
void SimWebService::protocolError(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_protocolErrors.push_back(text);
}

// The first key with a switch wins, so "rid#1001" overrides "getrelease". Without a match the
// default switch is returned, which means no fault and no hold.
SimWebFaultSwitch SimWebService::faultFor(const std::vector<std::string>& keys) const {
    std::lock_guard<std::mutex> lock(m_lock);
    for (const std::string& key : keys) {
        auto it = m_faults.find(key);
        if (it != m_faults.end()) {
            return it->second;
        }
    }
    return SimWebFaultSwitch{};
}

void SimWebService::holdIfAsked(const SimWebFaultSwitch& choice) {
    if (!choice.hold) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    // Remembering the generation ties this reply to the next releaseHeld. A plain flag would have
    // to be reset and could free later replies or miss this one.
    const std::uint64_t generation = m_releaseGeneration;
    ++m_held;
    // Wakes waitForHeld, which shares this condition variable with the held replies.
    m_heldChanged.notify_all();
    m_heldChanged.wait(lock, [&] { return m_releaseGeneration != generation || m_stopping; });
}

// Goes through all the checks without stopping at the first failure, so one bad request can add
// several protocol errors.
bool SimWebService::checkParams(const SimWebServiceRequest& request, const std::vector<std::string>& keys,
                                const std::vector<std::string>& optional) {
    bool ok = true;
    for (std::size_t i = 1; i < request.params.size(); ++i) {
        // The comparison is strict, so a key sent twice is reported as well. "appname" before
        // "appver" passes, the reverse does not.
        if (!(request.params[i - 1].first < request.params[i].first)) {
            protocolError(request.path + ": parameters not in ascending key order at " +
                          request.params[i].first);
            ok = false;
        }
    }
    for (const std::string& key : keys) {
        if (!request.hasParam(key)) {
            protocolError(request.path + ": no parameter " + key);
            ok = false;
        }
    }
    for (const auto& entry : request.params) {
        if (std::find(keys.begin(), keys.end(), entry.first) == keys.end() &&
            std::find(optional.begin(), optional.end(), entry.first) == optional.end()) {
            protocolError(request.path + ": unexpected parameter " + entry.first);
            ok = false;
        }
    }
    return ok;
}

// The parameters every API call carries: format, application, and the key or a token.
bool SimWebService::checkCommon(const SimWebServiceRequest& request, const std::vector<std::string>& keys,
                                const std::vector<std::string>& optional) {
    std::vector<std::string> required = keys;
    // The caller's keys need no sorting here: order is checked on the request, and these lists are
    // only searched.
    required.insert(required.end(), {"appname", "appver", "format"});
    std::vector<std::string> allowed = optional;
    // Both are merely allowed at this point; that exactly one is present is tested below.
    allowed.insert(allowed.end(), {"apikey", "token"});
    bool ok = checkParams(request, required, allowed);
    if (request.param("format") != "json" || request.param("appname").empty() ||
        request.param("appver").empty()) {
        protocolError(request.path + ": format, appname or appver wrong");
        ok = false;
    }
    const bool hasKey = request.hasParam("apikey");
    const bool hasToken = request.hasParam("token");
    // Locked only now, because checkParams and protocolError above lock for themselves.
    std::lock_guard<std::mutex> lock(m_lock);
    // Equal means both or neither was sent.
    if (hasKey == hasToken) {
        m_protocolErrors.push_back(request.path + ": not exactly one of apikey and token");
        ok = false;
    } else if (hasKey && request.param("apikey") != m_apiKey) {
        m_protocolErrors.push_back(request.path + ": wrong API key");
        ok = false;
    } else if (hasToken && m_tokens.count(request.param("token")) == 0) {
        m_protocolErrors.push_back(request.path + ": a token the service never issued");
        ok = false;
    }
    return ok;
}

SimWebService::Reply SimWebService::login(const SimWebServiceRequest& request) {
    Reply reply;
    // Set before the checks, so a fault chosen for login also replaces the reply to a refused
    // request.
    reply.faultKeys = {"login"};
    // The query must be empty because handle takes a POST's parameters from the body; anything in
    // the URL would otherwise go unchecked.
    if (request.method != "POST" || request.header("Content-Type") != kFormType || !request.query.empty()) {
        protocolError("login: not a POST form with the content type \"" + std::string(kFormType) + "\"");
        reply.body = envelopeError("400", "Bad request");
        return reply;
    }
    if (!checkCommon(request, {"pass", "user"}, {})) {
        reply.body = envelopeError("400", "Bad request");
        return reply;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    auto account = m_accounts.find(request.param("user"));
    // An unknown user and a wrong password give the same answer. Neither counts as a protocol
    // error, as the request itself was well formed.
    if (account == m_accounts.end() ||
        sha256Hex(account->second.salt + request.param("pass")) != account->second.hash) {
        reply.body = envelopeError("21", "Wrong user name or password");
        return reply;
    }
    // 16 random bytes make a token of 32 hex digits.
    const std::string token = randomHex(16);
    // The set answers whether a token was issued, the vector keeps the order of issue; both must
    // get each token. None is removed, so a token does not expire.
    m_tokens.insert(token);
    m_tokenOrder.push_back(token);
    Json::Value data;
    data["token"] = token;
    reply.body = envelopeOk(&data);
    return reply;
}

SimWebService::Reply SimWebService::releaseList(const SimWebServiceRequest& request) {
    Reply reply;
    const std::string products = request.param("products_id");
    // A request for product 48 looks for "release/list#48" first, then for the switch of the whole
    // call.
    reply.faultKeys = {"release/list#" + products, "release/list"};
    if (request.method != "GET" || !request.body.empty()) {
        protocolError("release/list: not a GET without body");
    }
    bool ok = checkCommon(request, {"midi_id", "osname", "osver", "products_id"}, {"lang"});
    const std::string osver = request.param("osver");
    // osver must be two numbers around one dot: "10.15" passes, while "10.15.7" fails because
    // "15.7" is not all digits.
    const std::size_t dot = osver.find('.');
    if (!allDigits(request.param("midi_id")) || (!allDigits(products) && products != "all") ||
        request.param("osname").empty() || dot == std::string::npos || !allDigits(osver.substr(0, dot)) ||
        !allDigits(osver.substr(dot + 1)) || (request.hasParam("lang") && request.param("lang").empty())) {
        protocolError("release/list: midi_id, products_id, osname, osver or lang malformed");
        ok = false;
    }
    if (!ok) {
        reply.body = envelopeError("400", "Bad request");
        return reply;
    }
    const std::uint32_t midi = static_cast<std::uint32_t>(std::stoul(request.param("midi_id")));
    Json::Value data;
    // Set as an array up front, so a search without matches sends [] and not null.
    data["releases"] = Json::Value(Json::arrayValue);
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& group : m_releases) {
        if (group.first.second == midi &&
            (products == "all" || std::to_string(group.first.first) == products)) {
            for (const Json::Value& release : group.second) {
                data["releases"].append(release);
            }
        }
    }
    reply.body = envelopeOk(&data);
    return reply;
}

SimWebService::Reply SimWebService::getRelease(const SimWebServiceRequest& request) {
    Reply reply;
    const std::string rid = request.param("rid");
    // The archive's own switch comes before the one for the whole call.
    reply.faultKeys = {"rid#" + rid, "getrelease"};
    reply.contentType = "application/octet-stream";
    bool ok = checkParams(request, {"rid"}, {"usid"});
    // Nineteen digits are the most that are sure to fit 64 bits: 9999999999999999999 is below
    // 2^64, while some 20-digit numbers are not. This keeps the stoull below from throwing.
    if (request.method != "GET" || !request.body.empty() || !allDigits(rid) || rid.size() > 19) {
        protocolError("getrelease: not a GET of a decimal rid");
        ok = false;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (request.hasParam("usid") && m_tokens.count(request.param("usid")) == 0) {
        m_protocolErrors.push_back("getrelease: a usid the service never issued");
        ok = false;
    }
    // A refused request skips the conversion and takes the same way out as an unknown release; ok
    // then decides between 400 and 404.
    auto archive = ok ? m_archives.find(std::stoull(rid)) : m_archives.end();
    if (archive == m_archives.end()) {
        reply.status = ok ? 404 : 400;
        reply.contentType = "text/html";
        reply.body = page(reply.status, ok ? "Not Found" : "Bad Request");
        return reply;
    }
    reply.body.assign(archive->second.begin(), archive->second.end());
    return reply;
}

// Runs on the server's worker threads, possibly several at once. The request and reply are local,
// and shared members are reached under the lock.
void SimWebService::handle(const httplib::Request& raw, httplib::Response& response) {
    SimWebServiceRequest request;
    request.method = raw.method;
    request.path = raw.path;
    // The query is cut from the raw target because its encoding and order are to be judged as
    // sent, not as the library has parsed them.
    const std::size_t question = raw.target.find('?');
    if (question != std::string::npos) {
        request.query = raw.target.substr(question + 1);
    }
    request.body = raw.body;
    for (const auto& header : raw.headers) {
        request.headers.emplace_back(header.first, header.second);
    }
    const std::string& form = request.method == "POST" ? request.body : request.query;
    bool encoded = true;
    std::size_t start = 0;
    // The "<=" gives a trailing "&" one more, empty pair, which has no "=" and is refused: "a=1&"
    // has size 4, and the second round starts at 4.
    while (!form.empty() && start <= form.size()) {
        std::size_t end = form.find('&', start);
        if (end == std::string::npos) {
            end = form.size();
        }
        const std::string pair = form.substr(start, end - start);
        // Splits at the first "="; a further one falls into the value, where decodeStrict refuses
        // it unless it is escaped.
        const std::size_t equals = pair.find('=');
        std::string key;
        std::string value;
        if (equals == std::string::npos || !decodeStrict(pair.substr(0, equals), &key) ||
            !decodeStrict(pair.substr(equals + 1), &value)) {
            encoded = false;
        }
        // A pair that failed to decode is added too, so the record shows how far decoding got.
        request.params.emplace_back(key, value);
        start = end + 1;
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before dispatch, so refused, unknown and held requests are listed as well, and
        // a test can see a request while its reply is still held.
        m_requests.push_back(request);
    }

    Reply reply;
    if (!encoded) {
        protocolError(request.path + ": parameters not encoded as pairs of kept characters and %XX escapes");
        reply.body = envelopeError("400", "Bad request");
    } else if (request.path == "/api/rest/v1/login") {
        reply = login(request);
    } else if (request.path == "/api/rest/v1/release/list") {
        reply = releaseList(request);
    } else if (request.path == "/getrelease") {
        reply = getRelease(request);
    } else if (request.method == "GET" && (request.path == "/" || request.path == "/index.html")) {
        reply.contentType = "text/html";
        reply.body = "<html><head><title>Tarsel updates</title></head><body><p>Firmware and software "
                     "updates.</p></body></html>\n";
    } else {
        reply.status = 404;
        reply.contentType = "text/html";
        reply.body = page(404, "Not Found");
    }

    // The call has already done its work here, so a login with a fault still issues a token
    // although the client may not see it. The switch is copied, and a change made during the hold
    // does not affect this reply.
    const SimWebFaultSwitch choice = faultFor(reply.faultKeys);
    holdIfAsked(choice);
    switch (choice.fault) {
    case SimWebFault::None:
    // These two leave the reply as it is and change only the way the body is sent, further down.
    case SimWebFault::CutBody:
    case SimWebFault::Chunked:
        break;
    case SimWebFault::BrokenZlibCheck: {
        std::vector<std::uint8_t> bytes(reply.body.begin(), reply.body.end());
        breakZlibCheck(bytes);
        reply.body.assign(bytes.begin(), bytes.end());
        break;
    }
    case SimWebFault::Http404:
    case SimWebFault::Http500:
        reply.status = choice.fault == SimWebFault::Http404 ? 404 : 500;
        reply.contentType = "text/html";
        reply.body = page(reply.status, reply.status == 404 ? "Not Found" : "Internal Server Error");
        break;
    case SimWebFault::Envelope:
        reply.contentType = "application/json";
        reply.body = envelopeError(choice.code, choice.text);
        break;
    case SimWebFault::NotJson:
        reply.contentType = "text/html";
        reply.body = page(200, "Maintenance");
        break;
    case SimWebFault::Empty:
        // Status and content type stay as the call set them.
        reply.body.clear();
        break;
    case SimWebFault::OkNoData:
        reply.body = envelopeOk(nullptr);
        break;
    case SimWebFault::OkNoToken: {
        const Json::Value data(Json::objectValue);
        reply.body = envelopeOk(&data);
        break;
    }
    case SimWebFault::Redirect:
        reply.status = 302;
        reply.contentType = "text/html";
        reply.body = page(302, "Found");
        response.set_header("Location", choice.text);
        break;
    }
    response.status = reply.status;
    // The providers run after this function has returned, so each lambda shares ownership of the
    // body; a reference to a local would dangle.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    if (choice.fault == SimWebFault::Chunked) {
        response.set_chunked_content_provider(
            reply.contentType, [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset < body->size()) {
                    // A body of 5000 bytes goes out as 4096 and then 904; the next call finds the
                    // offset at the end and finishes the stream.
                    sink.write(body->data() + offset, std::min<std::size_t>(4096, body->size() - offset));
                } else {
                    sink.done();
                }
                return true;
            });
    } else if (choice.fault == SimWebFault::CutBody) {
        // Limited to the body's size, so that the writes below stay inside it.
        const std::size_t cut = std::min(choice.cutAfter, body->size());
        // The full size is announced although less may follow. With 1000 bytes and cutAfter 300,
        // one or more writes bring the offset to 300, and the next call returns false, which makes
        // the library drop the connection.
        response.set_content_provider(
            body->size(), reply.contentType,
            [body, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cut) {
                    return false;
                }
                sink.write(body->data() + offset, std::min(length, cut - offset));
                return true;
            });
    } else {
        response.set_content(*body, reply.contentType.c_str());
    }
}
