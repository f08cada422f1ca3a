/*
 * Checks the librarian service against a simulated unit, from the bytes of a request to the posts
 * the application sees. Most tests script replies per opcode and hand rows of Case to runCases,
 * which compares the requests sent, the result, the outputs and the posts. The later tests script
 * nothing, so the simulated unit answers from its own state and the test inspects that state as
 * well. LibrarianRig ties both styles together: it owns the simulated unit, the ports, the Notify
 * service, the delegate that passes deferred replies on, and the service under test. Build the rig
 * first, then script the answers, then make the call, because a request is answered by whatever
 * script is in place when it arrives.
 */
#include "devlib/services/OrvexLibrarianService.h"
#include "devlib/services/KxOrvexIrChecksum.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"
#include "platform/win32/WinTime.h"

#include <gtest/gtest.h>
#include <msgpack.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = SimFrameLayer::Reply;

// The channel under which answer() registers its scripts. The opcode alone does not select a
// script, so a request on another channel would not meet these replies.
constexpr std::uint16_t kLibrarianChannel = 2;

// The posts a test can see. A post whose name is not listed here goes unrecorded, so no
// expectation would notice it. Names added here need the same "Librarian_Orvex" prefix, because
// the recorder cuts that many characters off without looking.
const char* const kPostNames[] = {
    "Librarian_OrvexPresetChanged", "Librarian_OrvexPresetRenamed", "Librarian_OrvexSetlistRenamed",
    "Librarian_OrvexPresetMoved",   "Librarian_OrvexIRChanged",     "Librarian_OrvexIRRenamed",
    "Librarian_OrvexIRDeleted",
};

// ---- What the unit answers

void packRawString(msgpack_packer* packer, const std::string& text) {
    // The length counts the terminating zero, so "Gigs" travels as 5 bytes. packedOrder() counts
    // its names the same way.
    msgpack_pack_v4raw(packer, text.size() + 1);
    msgpack_pack_v4raw_body(packer, text.c_str(), text.size() + 1);
}

// A list as the unit sends it: one-entry maps {slot index: name}.
Bytes nameList(const std::vector<std::pair<std::uint64_t, std::string>>& entries) {
    // The outer array keeps the order of entries, and the key inside each map is free to differ
    // from the position. An empty list gives an array of length 0, which is a valid list and not
    // the same as nil or no payload.
    return SimFrameLayer::pack([&](msgpack_packer* packer) {
        msgpack_pack_array(packer, entries.size());
        for (const auto& entry : entries) {
            msgpack_pack_map(packer, 1);
            msgpack_pack_uint64(packer, entry.first);
            packRawString(packer, entry.second);
        }
    });
}

// Wraps bytes as they are, with no zero added, unlike packRawString(). Empty input gives a raw
// value of length 0, which the preset test uses as one of the three forms of an empty slot.
Bytes rawValue(const Bytes& bytes) {
    return SimFrameLayer::pack([&](msgpack_packer* packer) {
        msgpack_pack_v4raw(packer, bytes.size());
        msgpack_pack_v4raw_body(packer, bytes.data(), bytes.size());
    });
}

// A payload that is present but holds nil. For op 4 it stands for an empty slot; for op 1 it is a
// reply of the wrong shape and gives -8214.
Bytes nilValue() {
    return SimFrameLayer::pack([](msgpack_packer* packer) { msgpack_pack_nil(packer); });
}

// Key 109 holds the name, 114 the channel count and 115 a code for the length, not the length
// itself. The tests pair code 1 with 512 samples, 2 with 1024 and 3 with 2048, that is 512 doubled
// (code - 1) times.
Bytes irInfo(const std::string& name, std::uint32_t channels, std::uint32_t code) {
    return SimFrameLayer::pack([&](msgpack_packer* packer) {
        msgpack_pack_map(packer, 3);
        msgpack_pack_uint8(packer, 109);
        packRawString(packer, name);
        msgpack_pack_uint8(packer, 114);
        msgpack_pack_uint32(packer, channels);
        msgpack_pack_uint8(packer, 115);
        msgpack_pack_uint32(packer, code);
    });
}

// Without an argument the payload stays empty, which is how the tests acknowledge a write, a
// rename or a delete. The kind keeps the default of Reply.
Reply final(Bytes payload = {}) {
    Reply reply;
    reply.payload = std::move(payload);
    return reply;
}

// An operation that meets this reply reports -8213. Locking the front panel is the exception: it
// tries again and ends with -8216.
Reply refused() {
    Reply reply;
    reply.kind = Reply::Kind::Refuse;
    return reply;
}

// The request is taken but nothing comes back, so the call ends on its timeout with -8212. Rows
// that use this take as long as that timeout.
Reply silent() {
    Reply reply;
    reply.kind = Reply::Kind::None;
    return reply;
}

// ---- The packed preset list as the unit must find it: fixed-width u16 keys, raw names.

Bytes packedOrder(const std::vector<std::pair<std::uint16_t, std::string>>& entries) {
    // Builds the bytes by hand so that the expectation does not depend on how a packer picks its
    // widths. Preset 1 named "B" becomes 81 CD 00 01 A2 42 00: a one-entry map, a big-endian
    // 16-bit key even though 1 would fit in a single byte, then two raw bytes. The short headers
    // set the limits: at most 15 entries in the array and 30 characters in a name, since the zero
    // takes the 31st byte.
    Bytes bytes{static_cast<std::uint8_t>(0x90 | entries.size())};
    for (const auto& entry : entries) {
        bytes.push_back(0x81);
        bytes.push_back(0xCD);
        bytes.push_back(static_cast<std::uint8_t>(entry.first >> 8));
        bytes.push_back(static_cast<std::uint8_t>(entry.first));
        bytes.push_back(static_cast<std::uint8_t>(0xA0 | (entry.second.size() + 1)));
        bytes.insert(bytes.end(), entry.second.begin(), entry.second.end());
        bytes.push_back(0);
    }
    return bytes;
}

// ---- Posts

std::string describe(const KxVariant* info) {
    // A post without a dictionary gives an empty text, so it is recorded as its bare name.
    // Otherwise each pair is written with a leading space, which is what separates the first key
    // from the post's name.
    if (info == nullptr || info->type() != KxVariant::TypeDictionary) {
        return "";
    }
    KxVariant::Array keys;
    info->getKeys(keys);
    std::string text;
    // The pairs follow the order of getKeys(), and the expected strings list their keys
    // alphabetically. A new key in a post has to be put at its alphabetical place in those
    // strings.
    for (int i = 0; i < keys.count(); ++i) {
        const KxVariant& value = info->valueForKey(keys.at(i));
        // Only the 32-bit unsigned type is marked, so "index=u32 7" also fails if the service
        // posts the number with another integer type.
        const char* type = value.type() == KxVariant::TypeUInt32 ? "u32 " : "";
        text += std::string(" ") + keys.at(i).stringValue().c_str() + "=" + type + value.toString().c_str();
    }
    return text;
}

// Turns posts into text that a test can compare as a list. Registration lasts exactly as long as
// the object, so the notification center must outlive it.
class PostRecorder : public KxEdLibNotificationHandler {
public:
    explicit PostRecorder(KxEdLibNotificationCenter& center) : m_center(center) {
        for (const char* name : kPostNames) {
            m_center.addObserver(this, name, nullptr);
        }
    }
    ~PostRecorder() override {
        for (const char* name : kPostNames) {
            m_center.removeObserver(this, name, nullptr);
        }
    }
    // The first 15 characters, the length of "Librarian_Orvex", are cut:
    // "Librarian_OrvexIRChanged" is stored as "IRChanged". A sender adds a suffix that no expected
    // string contains, so a post made with a sender makes the comparison fail.
    void handleNotification(const KxString& name, const KxVariant* payload, void* sender) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posts.push_back(std::string(name.c_str()).substr(sizeof "Librarian_Orvex" - 1) + describe(payload) +
                          (sender != nullptr ? " (with a sender)" : ""));
    }
    // Returns a copy taken under the lock, so the caller can compare it while further posts are
    // still being recorded.
    std::vector<std::string> posts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_posts;
    }

private:
    KxEdLibNotificationCenter& m_center;
    std::mutex m_mutex;
    std::vector<std::string> m_posts;
};

// The librarian's Notify delegate as far as the service needs it: deferred replies go to the
// service; preset renames are counted, to see the echoes the service asked to drop.
class Delegate : public OrvexNotifySvcDelegate {
public:
    // Used without a null check in onLibrarianReply(), so it has to be set before the Notify
    // service is opened and can deliver anything.
    OrvexLibrarianService* service = nullptr;
    // Atomic because a test polls it while the Notify service is still delivering reports.
    std::atomic<int> renames{0};
    void onLibrarianReply(KxVariant& body) override { service->handleDeferredReply(body); }
    void onPresetRenamed(KxVariant&) override { ++renames; }
};

// The unit, its Librarian and Notify ports, the Notify service and the Librarian service, open.
class LibrarianRig {
public:
    // With open set to false neither service is opened and the service gets no Notify pointer,
    // which is the state the "nothing is sent" test needs. Scripts can be set afterwards in either
    // case.
    explicit LibrarianRig(bool open = true)
        : m_port(kLibrarianMode, 0, SimFloorUnitBus::kLibrarianEndpoint, 4000, 1000),
          m_posts(*m_rig.owner().notificationCenter()),
          m_notify(&m_rig.owner(), &m_rig.notifyPort(), 1, 0, 0, &m_delegate),
          m_service(&m_rig.owner(), &m_port, 1, 0x02800020, 0) {
        // Comes before the open calls: once Notify is open, a deferred reply may reach the
        // delegate, which goes straight through this pointer.
        m_delegate.service = &m_service;
        if (open) {
            EXPECT_EQ(m_notify.open(), 0);
            EXPECT_EQ(m_service.open(), 0);
            // Writes, renames of presets and setlists, and clears return kLibNotConnected while no
            // Notify service is set, even on an open connection.
            m_service.setNotify(&m_notify);
        }
    }
    ~LibrarianRig() {
        // The librarian service is closed first because it still holds a pointer to the Notify
        // service.
        m_service.close();
        m_notify.close();
    }

    OrvexLibrarianService& service() { return m_service; }
    OrvexNotifyService& notify() { return m_notify; }
    SimFloorUnit& unit() { return m_rig.unit(); }
    SimFrameLayer& frames() { return m_rig.frames(); }
    Delegate& delegate() { return m_delegate; }
    std::vector<std::string> posts() { return m_posts.posts(); }

    // The unit answers op with these replies in turn, the last one from then on.
    void answer(std::uint8_t op, std::vector<Reply> replies) {
        // The queue is shared, so copies of the callback advance the same sequence. There must be
        // at least one reply, since front() is called without a check. With {refused, refused,
        // final} the third request gets the final reply, and so do the fourth and later ones,
        // because the last entry is never popped.
        auto queue = std::make_shared<std::deque<Reply>>(replies.begin(), replies.end());
        frames().setScript(kLibrarianChannel, op, [queue](const SimFrameLayer::Request&) {
            const Reply reply = queue->front();
            if (queue->size() > 1) {
                queue->pop_front();
            }
            return reply;
        });
    }

    // "op body" for every request the unit took, as it decoded them.
    std::vector<std::string> sent() {
        // Reads the requests as the unit decoded them, so an expected line such as "1 {107: 44}"
        // shows what arrived and not what the caller passed. Raw values appear only with their
        // length; compare their bytes through sentValue().
        std::vector<std::string> lines;
        for (const SimFrameLayer::Request& request : frames().requests()) {
            lines.push_back(std::to_string(request.opcode) + " " + request.body.text());
        }
        return lines;
    }
    // request counts from 0 over all requests of this rig, list reads included. After a move that
    // first had to read the list, the packed order is therefore in request 1. An index past the
    // end gives nullptr.
    const SimMsgValue* sentValue(std::size_t request, std::uint64_t key) {
        // The copy is kept in a member because the returned pointer points into it. The next call
        // replaces the copy, so use a value before asking for another.
        m_requests = frames().requests();
        return request < m_requests.size() ? m_requests[request].body.find(key) : nullptr;
    }

private:
    // Declared first because the members below are built from it. Members are destroyed in reverse
    // order, so the simulated unit and its notification center are still there when the recorder
    // removes its observers.
    ServiceTestRig m_rig;
    KxOrvexMsgPort m_port;
    PostRecorder m_posts;
    Delegate m_delegate;
    OrvexNotifyService m_notify;
    OrvexLibrarianService m_service;
    std::vector<SimFrameLayer::Request> m_requests;
};

// One row of a table. The fields are filled by position, so their order here is the order in the
// rows below.
struct Case {
    const char* what;
    // Opcode and the replies it gives in turn, as answer() takes them. It stays empty where no
    // request is expected.
    std::vector<std::pair<std::uint8_t, std::vector<Reply>>> replies;
    // Runs the call; writes its outputs as text.
    std::function<std::int32_t(OrvexLibrarianService&, std::string&)> call;
    // The complete list of requests in order. An extra read of a list fails the row just as a
    // missing one does.
    std::vector<std::string> sent;
    // Results used in the tables: 0 for success, -4 for an index or argument out of range, -8212
    // for no reply, -8213 for a refusal or a failing deferred code, -8214 for a reply of the wrong
    // shape, -8215 for an empty IR slot and -8216 for a lock that was not granted.
    std::int32_t result;
    std::string outputs;
    std::vector<std::string> posts;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new rig per row, so cached lists, the quiet setting, the lock count and recorded posts
        // cannot carry over from one row to the next.
        LibrarianRig rig;
        for (const auto& reply : c.replies) {
            rig.answer(reply.first, reply.second);
        }
        std::string outputs;
        // The call comes before the other checks, which look at what it left behind. Posts are
        // compared at once without waiting, so the service must have delivered them by the time
        // the call returns.
        EXPECT_EQ(c.call(rig.service(), outputs), c.result);
        EXPECT_EQ(rig.sent(), c.sent);
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(rig.posts(), c.posts);
        // The unit keeps its own count of malformed traffic; a row can have the right result and
        // still fail here.
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

std::string text(const KxString& value) {
    return value.c_str();
}

const std::vector<std::pair<std::uint64_t, std::string>> kSetlists = {
    {0, "SETLIST 1"}, {1, "Gigs"}, {2, "Studio"}};
const std::vector<std::pair<std::uint64_t, std::string>> kFive = {
    {0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, "E"}};

// ---- Setlist and preset lists

TEST(OrvexLibrarianService, Op0ListsTheSetlists) {
    const auto count = [](OrvexLibrarianService& s, std::string& out) {
        // The start value of 99 shows that a failed call clears its output: the failing rows
        // expect "0", not "99". The names below start as "stale" for the same reason.
        std::uint32_t n = 99;
        const std::int32_t result = s.getSetlistCount(n);
        out = std::to_string(n);
        return result;
    };
    // Index 3 on a list of three still sends op 0, since the range is not known until the list has
    // been read. It then fails with -4 and an empty name.
    const auto name = [](std::uint32_t setlist) {
        return [setlist](OrvexLibrarianService& s, std::string& out) {
            KxString n("stale");
            const std::int32_t result = s.getSetlistName(setlist, n);
            out = text(n);
            return result;
        };
    };
    runCases({
        {"count", {{0, {final(nameList(kSetlists))}}}, count, {"0 nil"}, 0, "3", {}},
        {"count of a reply that is no list",
         {{0, {final(SimFrameLayer::integer(3))}}},
         count,
         {"0 nil"},
         -8214,
         "0",
         {}},
        {"count refused", {{0, {refused()}}}, count, {"0 nil"}, -8213, "0", {}},
        {"count unanswered", {{0, {silent()}}}, count, {"0 nil"}, -8212, "0", {}},
        {"name", {{0, {final(nameList(kSetlists))}}}, name(1), {"0 nil"}, 0, "Gigs", {}},
        {"name beyond the list", {{0, {final(nameList(kSetlists))}}}, name(3), {"0 nil"}, -4, "", {}},
        {"name that is no raw string",
         {{0, {final(SimFrameLayer::pack([](msgpack_packer* p) {
               // Builds [{0: 7}], a well-formed entry whose value is a number. The list itself is
               // accepted, but taking a name from it gives -8214.
               msgpack_pack_array(p, 1);
               msgpack_pack_map(p, 1);
               msgpack_pack_uint8(p, 0);
               msgpack_pack_uint8(p, 7);
           }))}}},
         name(0),
         {"0 nil"},
         -8214,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, Op1ListsASetlistsPresets) {
    // The setlist travels in 8 bits: 255 arrives whole, while 300 arrives as 300 - 256 = 44. The
    // expected texts show 255 with its width as "u8 255" and small numbers bare.
    const auto count = [](std::uint32_t setlist) {
        return [setlist](OrvexLibrarianService& s, std::string& out) {
            std::uint32_t n = 99;
            const std::int32_t result = s.getPresetCount(setlist, n);
            out = std::to_string(n);
            return result;
        };
    };
    // The preset number is a position in the list. In the row with two keys, preset 0 finds the
    // first entry although its slot key is 4, and gets the name "Four".
    const auto name = [](std::uint32_t setlist, std::uint32_t preset) {
        return [setlist, preset](OrvexLibrarianService& s, std::string& out) {
            KxString n("stale");
            const std::int32_t result = s.getPresetName(setlist, preset, n);
            out = text(n);
            return result;
        };
    };
    // The entry's smallest key is the slot, whatever order the unit wrote them in.
    const Bytes twoKeys = SimFrameLayer::pack([](msgpack_packer* p) {
        msgpack_pack_array(p, 1);
        msgpack_pack_map(p, 2);
        msgpack_pack_uint8(p, 9);
        packRawString(p, "Nine");
        msgpack_pack_uint8(p, 4);
        packRawString(p, "Four");
    });
    runCases({
        {"count", {{1, {final(nameList(kFive))}}}, count(2), {"1 {107: 2}"}, 0, "5", {}},
        {"the largest setlist of 8 bits",
         {{1, {final(nameList(kFive))}}},
         count(255),
         {"1 {107: u8 255}"},
         0,
         "5",
         {}},
        {"a setlist beyond 8 bits goes out cut",
         {{1, {final(nameList(kFive))}}},
         count(300),
         {"1 {107: 44}"},
         0,
         "5",
         {}},
        {"count of a reply that is no list",
         {{1, {final(nilValue())}}},
         count(0),
         {"1 {107: 0}"},
         -8214,
         "0",
         {}},
        {"name", {{1, {final(nameList(kFive))}}}, name(7, 3), {"1 {107: 7}"}, 0, "D", {}},
        {"name of the entry's smallest key",
         {{1, {final(twoKeys)}}},
         name(0, 0),
         {"1 {107: 0}"},
         0,
         "Four",
         {}},
        {"name beyond the list", {{1, {final(nameList(kFive))}}}, name(0, 5), {"1 {107: 0}"}, -4, "", {}},
        {"name of an entry that is no dictionary",
         {{1, {final(SimFrameLayer::pack([](msgpack_packer* p) {
               // Builds [1], a list whose entry is not a map. The failure is -8214, as for a wrong
               // list, and not the -4 of a missing entry.
               msgpack_pack_array(p, 1);
               msgpack_pack_uint8(p, 1);
           }))}}},
         name(0, 0),
         {"1 {107: 0}"},
         -8214,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, ListsAreReadOnceAndRereadAfterAChange) {
    LibrarianRig rig;
    rig.answer(0, {final(nameList(kSetlists))});
    rig.answer(1, {final(nameList(kFive))});
    // The rename further down must succeed, since the test is about what a successful change does
    // to the cache.
    rig.answer(6, {final()});
    std::uint32_t count = 0;
    KxString name;
    EXPECT_EQ(rig.service().getSetlistCount(count), 0);
    EXPECT_EQ(rig.service().getSetlistName(2, name), 0);
    EXPECT_EQ(text(name), "Studio");
    EXPECT_EQ(rig.service().getSetlistCount(count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rig.service().getPresetCount(1, count), 0);
    EXPECT_EQ(rig.service().getPresetName(1, 4, name), 0);
    EXPECT_EQ(text(name), "E");
    EXPECT_EQ(rig.service().getPresetCount(1, count), 0);
    EXPECT_EQ(count, 5u);
    // Six reads, but one request for the setlists and one for the presets of setlist 1. Counts and
    // names come from the same cached list.
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{"0 nil", "1 {107: 1}"}));

    // A rename makes the next read of that name ask again; the others stay cached.
    EXPECT_EQ(rig.service().renamePreset(1, 4, "Lead"), 0);
    EXPECT_EQ(rig.service().getPresetName(1, 3, name), 0);
    // Two list reads plus the rename itself. Reading preset 3 added nothing, although preset 4 of
    // the same setlist has just been renamed.
    EXPECT_EQ(rig.sent().size(), 2u + 1);
    EXPECT_EQ(rig.service().getPresetName(1, 4, name), 0);
    // Only the request matters here. The script still answers with the old names, so the name that
    // comes back would be "E" and not "Lead".
    EXPECT_EQ(rig.sent().back(), "1 {107: 1}");

    // A close forgets it all.
    EXPECT_EQ(rig.service().close(), 0);
    // The closed service does not fall back on the setlists it had read: it fails and sets the
    // count to 0. The rig's destructor closes it once more, so a second close has to be harmless.
    EXPECT_EQ(rig.service().getSetlistCount(count), kLibNotConnected);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// ---- Moves and the packed preset list of op 2

TEST(OrvexLibrarianService, Op2SendsTheSetlistInItsNewOrder) {
    // The move needs the whole list, because op 2 carries the complete new order. Source and
    // target are therefore checked after op 1: target 5 in a list of five gives -4, and op 2 is
    // not sent.
    const auto move = [](std::uint32_t setlist, std::uint32_t source, std::uint32_t target) {
        return [=](OrvexLibrarianService& s, std::string&) { return s.movePreset(setlist, source, target); };
    };
    // The post names the two positions the caller gave. It also appears for an empty setlist,
    // where the move succeeds without op 2, but not for a move to itself, which sends and posts
    // nothing.
    const std::string moved = "PresetMoved onDevice=false setlistIndex=u32 1 source=u32 0 target=u32 3";
    // The text shows only the size: five entries of 7 bytes after 1 byte for the array make
    // raw(36). The next test compares the bytes themselves.
    const std::string order =
        "2 {107: 1, 110: raw(" +
        std::to_string(packedOrder({{1, "B"}, {2, "C"}, {3, "D"}, {0, "A"}, {4, "E"}}).size()) + ")}";
    runCases({
        {"0 to 3",
         {{1, {final(nameList(kFive))}}, {2, {final()}}},
         move(1, 0, 3),
         {"1 {107: 1}", order},
         0,
         "",
         {moved}},
        {"to itself", {}, move(1, 2, 2), {}, 0, "", {}},
        {"beyond the list", {{1, {final(nameList(kFive))}}}, move(1, 0, 5), {"1 {107: 1}"}, -4, "", {}},
        {"in an empty setlist", {{1, {final(nameList({}))}}}, move(1, 0, 3), {"1 {107: 1}"}, 0, "", {moved}},
        {"a list that is no list", {{1, {final(nilValue())}}}, move(1, 0, 3), {"1 {107: 1}"}, -8214, "", {}},
        {"a list with a nameless entry",
         {{1, {final(SimFrameLayer::pack([](msgpack_packer* p) {
               // Builds [{0: nil}]. A preset without a name cannot be packed into the new order,
               // so the move stops with -8214 before anything is written.
               msgpack_pack_array(p, 1);
               msgpack_pack_map(p, 1);
               msgpack_pack_uint8(p, 0);
               msgpack_pack_nil(p);
           }))}}},
         move(1, 0, 3),
         {"1 {107: 1}"},
         -8214,
         "",
         {}},
        {"refused",
         {{1, {final(nameList(kFive))}}, {2, {refused()}}},
         move(1, 0, 3),
         {"1 {107: 1}", order},
         -8213,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, AMoveSendsEveryPresetWithTheIndexItHadAndMovesTheCache) {
    LibrarianRig rig;
    rig.answer(1, {final(nameList(kFive))});
    rig.answer(2, {final()});
    ASSERT_EQ(rig.service().movePreset(0, 0, 3), 0);
    // Request 0 was op 1, so the packed order is in request 1.
    const SimMsgValue* packed = rig.sentValue(1, 110);
    ASSERT_NE(packed, nullptr);
    // A leaves position 0 and lands at 3, and B, C and D move up by one. Each name keeps the key
    // it had before the move; from those keys the unit can tell which stored preset goes to which
    // position.
    EXPECT_EQ(packed->raw, packedOrder({{1, "B"}, {2, "C"}, {3, "D"}, {0, "A"}, {4, "E"}}));

    // The cached list moved too: moving back needs no list and sends the old order again.
    KxString name;
    EXPECT_EQ(rig.service().getPresetName(0, 3, name), 0);
    EXPECT_EQ(text(name), "A");
    ASSERT_EQ(rig.service().movePreset(0, 3, 0), 0);
    ASSERT_EQ(rig.sent().size(), 3u);
    // The cached entries keep the keys they were read with. Had they been renumbered after the
    // first move, A would go out with key 3 here instead of 0.
    EXPECT_EQ(rig.sentValue(2, 110)->raw, packedOrder({{0, "A"}, {1, "B"}, {2, "C"}, {3, "D"}, {4, "E"}}));
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// Two names for three presets: the first two are replaced, and the third keeps the name it had in
// the list. The new names go through the same cleaning as a single rename, so the slash becomes a
// question mark and 29 characters are cut to 26.
TEST(OrvexLibrarianService, RenamingPresetsSendsTheirNamesInTheUnitsOrder) {
    LibrarianRig rig;
    rig.answer(1, {final(nameList({{0, "A"}, {1, "B"}, {2, "C"}}))});
    rig.answer(2, {final()});
    KxArray<KxString> names;
    names.append("One");
    names.append("Two/Three four five six seven");
    ASSERT_EQ(rig.service().renamePresets(3, names), 0);
    EXPECT_EQ(rig.sentValue(1, 110)->raw,
              packedOrder({{0, "One"}, {1, "Two?Three four five six se"}, {2, "C"}}));
    // Renaming a whole setlist this way posts nothing, unlike renamePreset(), so a caller has to
    // refresh its own view.
    EXPECT_EQ(rig.posts(), std::vector<std::string>{});
    // The list is read again next time.
    std::uint32_t count = 0;
    EXPECT_EQ(rig.service().getPresetCount(3, count), 0);
    // The middle request is compared with itself, as its content was checked above. What counts is
    // that there are three requests and that the last one reads the list again.
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{"1 {107: 3}", rig.sent()[1], "1 {107: 3}"}));
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// ---- Names going to the unit

TEST(OrvexLibrarianService, Op3RenamesASetlist) {
    // A name is cut to 26 characters and its slash replaced before it is sent. The post carries
    // that same cleaned name, so observers see what the unit stores and not what the caller typed.
    const auto rename = [](std::uint32_t setlist, const char* name) {
        return [=](OrvexLibrarianService& s, std::string&) { return s.renameSetlist(setlist, name); };
    };
    runCases({
        {"a name",
         {{3, {final()}}},
         rename(2, "Gigs"),
         {"3 {107: 2, 109: \"Gigs\"}"},
         0,
         "",
         {"SetlistRenamed name=Gigs onDevice=false setlistIndex=u32 2"}},
        {"30 characters with a slash arrive cut and sanitised",
         {{3, {final()}}},
         rename(1, "AC/DC covers and other classic"),
         {"3 {107: 1, 109: \"AC?DC covers and other cla\"}"},
         0,
         "",
         {"SetlistRenamed name=AC?DC covers and other cla onDevice=false setlistIndex=u32 1"}},
        {"refused", {{3, {refused()}}}, rename(2, "Gigs"), {"3 {107: 2, 109: \"Gigs\"}"}, -8213, "", {}},
    });
}

TEST(OrvexLibrarianService, Op4ReadsAPreset) {
    const auto read = [](OrvexLibrarianService& s, std::string& out) {
        KxBuffer blob;
        // Old content shows that the blob is replaced and not appended to: 700 bytes are expected,
        // not 703, and 0 after a failure.
        blob.append("old", 3);
        // Starts as true so that a filled preset has to clear it. The failing rows expect it
        // cleared too, so an error is not mistaken for an empty slot.
        bool empty = true;
        const std::int32_t result = s.readPreset(1, 2, blob, empty);
        out = std::to_string(blob.length()) + (empty ? " empty" : "");
        // The marker takes 8 bytes from offset 1, so at least 9 bytes are needed before it can be
        // read.
        if (blob.length() >= 9) {
            out += " " + std::string(reinterpret_cast<const char*>(blob.data()) + 1, 8);
        }
        return result;
    };
    Bytes blob(700, 0x5A);
    // Puts the marker where the read looks for it. For an empty slot the unit sends no data, yet
    // the output has 4723 bytes with the same marker: the service supplies that blob itself.
    std::memcpy(blob.data() + 1, "kx-orvex", 8);
    runCases({
        {"a preset", {{4, {final(rawValue(blob))}}}, read, {"4 {107: 1, 108: 2}"}, 0, "700 kx-orvex", {}},
        {"an empty slot",
         {{4, {final(nilValue())}}},
         read,
         {"4 {107: 1, 108: 2}"},
         0,
         "4723 empty kx-orvex",
         {}},
        {"an empty slot without a payload",
         {{4, {final()}}},
         read,
         {"4 {107: 1, 108: 2}"},
         0,
         "4723 empty kx-orvex",
         {}},
        {"an empty raw value",
         {{4, {final(rawValue({}))}}},
         read,
         {"4 {107: 1, 108: 2}"},
         0,
         "4723 empty kx-orvex",
         {}},
        {"a reply that is no blob",
         {{4, {final(SimFrameLayer::integer(1))}}},
         read,
         {"4 {107: 1, 108: 2}"},
         -8214,
         "0",
         {}},
        {"refused", {{4, {refused()}}}, read, {"4 {107: 1, 108: 2}"}, -8213, "0", {}},
    });
}

TEST(OrvexLibrarianService, Ops5And8WriteAPreset) {
    // The name pointer picks the opcode: null sends op 5, a name sends op 8 with the extra key
    // 109. After a name there are two posts, first the change and then the rename.
    const auto write = [](const char* name, bool quiet) {
        return [=](OrvexLibrarianService& s, std::string&) {
            KxBuffer blob("12345", 5);
            const KxString text(name != nullptr ? name : "");
            // Quiet is a setting of the service, not an argument of the call. It stays on until
            // changed and suppresses both posts of a write.
            s.setQuiet(quiet);
            return s.writePreset(300, 4, blob, name != nullptr ? &text : nullptr);
        };
    };
    // The post keeps setlist 300 as the caller gave it, while the request carries 44 after the cut
    // to 8 bits.
    const std::string changed = "PresetChanged onDevice=false presetIndex=u32 4 setlistIndex=u32 300";
    runCases({
        {"without a name",
         {{5, {final()}}},
         write(nullptr, false),
         {"5 {107: 44, 108: 4, 110: raw(5)}"},
         0,
         "",
         {changed}},
        {"with a name",
         {{8, {final()}}},
         write("Lead\tTone", false),
         {"8 {107: 44, 108: 4, 109: \"Lead?Tone\", 110: raw(5)}"},
         0,
         "",
         {changed, "PresetRenamed name=Lead?Tone onDevice=false presetIndex=u32 4 setlistIndex=u32 300"}},
        {"quiet",
         {{8, {final()}}},
         write("Lead", true),
         {"8 {107: 44, 108: 4, 109: \"Lead\", 110: raw(5)}"},
         0,
         "",
         {}},
        {"refused",
         {{5, {refused()}}},
         write(nullptr, false),
         {"5 {107: 44, 108: 4, 110: raw(5)}"},
         -8213,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, Op6RenamesAPreset) {
    // Quiet silences writePreset() and clearPreset() but not this rename, so both settings expect
    // the same post. Without a reply there is none, as the post follows a successful answer.
    const auto rename = [](bool quiet) {
        return [=](OrvexLibrarianService& s, std::string&) {
            s.setQuiet(quiet);
            return s.renamePreset(0, 127, "Clean");
        };
    };
    const std::string renamed =
        "PresetRenamed name=Clean onDevice=false presetIndex=u32 127 setlistIndex=u32 0";
    runCases({
        {"a name",
         {{6, {final()}}},
         rename(false),
         {"6 {107: 0, 108: 127, 109: \"Clean\"}"},
         0,
         "",
         {renamed}},
        {"posted whatever quiet says",
         {{6, {final()}}},
         rename(true),
         {"6 {107: 0, 108: 127, 109: \"Clean\"}"},
         0,
         "",
         {renamed}},
        {"unanswered",
         {{6, {silent()}}},
         rename(false),
         {"6 {107: 0, 108: 127, 109: \"Clean\"}"},
         -8212,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, Op16ClearsAPreset) {
    // The request carries no name, yet two posts follow, and the second gives the name "New
    // Preset". The service fills in that name on its own, so it has to match what the unit calls
    // an empty slot.
    const auto clear = [](bool quiet) {
        return [=](OrvexLibrarianService& s, std::string&) {
            s.setQuiet(quiet);
            return s.clearPreset(5, 6);
        };
    };
    runCases({
        {"cleared",
         {{16, {final()}}},
         clear(false),
         {"16 {107: 5, 108: 6}"},
         0,
         "",
         {"PresetChanged onDevice=false presetIndex=u32 6 setlistIndex=u32 5",
          "PresetRenamed name=New Preset onDevice=false presetIndex=u32 6 setlistIndex=u32 5"}},
        {"quiet", {{16, {final()}}}, clear(true), {"16 {107: 5, 108: 6}"}, 0, "", {}},
        {"refused", {{16, {refused()}}}, clear(false), {"16 {107: 5, 108: 6}"}, -8213, "", {}},
    });
}

// A write drops the unit's one echo (code 6) within 2000 ms; the next report reaches the delegate.
TEST(OrvexLibrarianService, AWriteDropsItsOneEcho) {
    LibrarianRig rig;
    rig.answer(8, {final()});
    KxBuffer blob("1", 1);
    const KxString name("Echo");
    ASSERT_EQ(rig.service().writePreset(0, 0, blob, &name), 0);
    const Bytes body = SimFrameLayer::intMap({{107, 0}, {108, 0}});
    // Both reports are identical, so the service cannot tell the echo by its content: the first is
    // dropped and the second counts. Dropping both would hide a rename made on the unit.
    ASSERT_TRUE(rig.frames().sendNotification(6, body));
    ASSERT_TRUE(rig.frames().sendNotification(6, body));
    EXPECT_TRUE(waitUntil([&] { return rig.delegate().renames == 1; }));
    // Waiting for 1 alone could stop between two reports that were both let through. The pause
    // gives a late second one time to arrive before the count is checked again.
    KxSleep(100);
    EXPECT_EQ(rig.delegate().renames, 1);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// Without its Notify service or its connection an operation sends nothing.
TEST(OrvexLibrarianService, WithoutNotifyOrConnectionNothingIsSent) {
    // needsNotify marks calls that must also fail on an open connection when no Notify service is
    // set. The others are run only against a rig that was never opened.
    struct Call {
        const char* what;
        bool needsNotify;
        std::function<std::int32_t(OrvexLibrarianService&)> run;
    };
    KxBuffer blob("1", 1);
    const KxString name("N");
    const Call calls[] = {
        {"writePreset", true, [&](OrvexLibrarianService& s) { return s.writePreset(0, 0, blob, nullptr); }},
        {"named writePreset", true,
         [&](OrvexLibrarianService& s) { return s.writePreset(0, 0, blob, &name); }},
        {"renamePreset", true, [&](OrvexLibrarianService& s) { return s.renamePreset(0, 0, name); }},
        {"renameSetlist", true, [&](OrvexLibrarianService& s) { return s.renameSetlist(0, name); }},
        {"clearPreset", true, [&](OrvexLibrarianService& s) { return s.clearPreset(0, 0); }},
        {"getSetlistCount", false,
         [](OrvexLibrarianService& s) {
             std::uint32_t n;
             return s.getSetlistCount(n);
         }},
        {"getPresetName", false,
         [](OrvexLibrarianService& s) {
             KxString n;
             return s.getPresetName(0, 0, n);
         }},
        {"readPreset", false,
         [](OrvexLibrarianService& s) {
             KxBuffer b;
             bool e;
             return s.readPreset(0, 0, b, e);
         }},
        {"movePreset", false, [](OrvexLibrarianService& s) { return s.movePreset(0, 0, 1); }},
        {"renamePresets", false,
         [](OrvexLibrarianService& s) { return s.renamePresets(0, KxArray<KxString>()); }},
        {"getPresetProperties", false,
         [](OrvexLibrarianService& s) {
             std::uint32_t out[2] = {7, 7};
             const std::int32_t result = s.getPresetProperties(0, 0, out);
             // Both words start at 7, so a sum of 0 shows that they were cleared although the call
             // failed.
             EXPECT_EQ(out[0] + out[1], 0u);
             return result;
         }},
        {"lockDeviceUi", false, [](OrvexLibrarianService& s) { return s.lockDeviceUi(); }},
        {"unlockDeviceUi", false, [](OrvexLibrarianService& s) { return s.unlockDeviceUi(true); }},
        {"refreshIrList", false, [](OrvexLibrarianService& s) { return s.refreshIrList(); }},
        {"getIrInfo", false,
         [](OrvexLibrarianService& s) {
             KxString n;
             return s.getIrInfo(0, n);
         }},
        {"deleteIr", false, [](OrvexLibrarianService& s) { return s.deleteIr(0); }},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(call.what);
        {
            // Not opened at all, so the result comes from the service alone; the empty request
            // list shows that the unit was not asked.
            LibrarianRig closed(false);
            EXPECT_EQ(call.run(closed.service()), kLibNotConnected);
            EXPECT_TRUE(closed.sent().empty());
        }
        if (call.needsNotify) {
            LibrarianRig rig;
            rig.service().setNotify(nullptr);
            EXPECT_EQ(call.run(rig.service()), kLibNotConnected);
            EXPECT_TRUE(rig.sent().empty());
            EXPECT_TRUE(rig.posts().empty());
        }
    }
    LibrarianRig rig;
    std::uint32_t out[2] = {7, 7};
    // On an open connection this call gives -3 instead of kLibNotConnected, and still sends
    // nothing.
    EXPECT_EQ(rig.service().getPresetProperties(0, 0, out), -3);
    EXPECT_TRUE(rig.sent().empty());
}

// ---- Impulse responses

// A record as the librarian hands it over: name[32], length, channels, samples, 4 zero bytes.
struct IrRecord {
    std::vector<std::uint8_t> bytes;
    // The 44 bytes are 40 in front of the samples and 4 behind them, and a sample takes 4 bytes:
    // 512 samples give 44 + 2048 = 2092. The channel count does not enter the size.
    IrRecord(const char* name, std::int32_t length, std::int32_t channels) : bytes(44 + 4 * length, 0) {
        // At most 31 characters are copied, so the zero that ends the 32-byte name field is never
        // overwritten.
        std::memcpy(bytes.data(), name, std::strlen(name) < 31 ? std::strlen(name) : 31);
        std::memcpy(bytes.data() + 32, &length, 4);
        std::memcpy(bytes.data() + 36, &channels, 4);
        for (std::int32_t i = 0; i < 4 * length; ++i) {
            // Gives 3, 10, 17 and so on, modulo 256. Neighbouring bytes differ, so samples that
            // arrive shifted or swapped fail the comparison. The pattern depends on the position
            // alone, so records of equal length have equal samples whatever their name.
            bytes[40 + i] = static_cast<std::uint8_t>(i * 7 + 3);
        }
    }
    // Leaves out the header and the 4 zero bytes at the end, which are part of the record but are
    // not sent to the unit.
    Bytes samples() const { return Bytes(bytes.begin() + 40, bytes.end() - 4); }
};

// Slots 0 and 5 are named, and 130 lies outside the 128 slots the service keeps. Slots not
// mentioned, such as 1 or 7, count as empty.
const Bytes kIrList = nameList({{0, "Room"}, {5, "Hall"}, {130, "Beyond"}});

TEST(OrvexLibrarianService, Op13ListsTheIrSlots) {
    // The count is 128 however many entries the unit reports, so an empty slot is recognised by
    // -8215 and not by its index. getIrInfo() uses the list that getIrCount() has just read. After
    // a reply of the wrong shape nothing is kept, so op 13 goes out twice.
    const auto info = [](std::uint32_t index) {
        return [index](OrvexLibrarianService& s, std::string& out) {
            std::uint32_t count = 99;
            const std::int32_t refreshed = s.getIrCount(count);
            KxString name("stale");
            const std::int32_t result = s.getIrInfo(index, name);
            out = std::to_string(refreshed) + " " + std::to_string(count) + " " + text(name);
            return result;
        };
    };
    runCases({
        {"a named slot", {{13, {final(kIrList)}}}, info(5), {"13 nil"}, 0, "0 128 Hall", {}},
        {"a slot the unit did not report",
         {{13, {final(kIrList)}}},
         info(1),
         {"13 nil"},
         -8215,
         "0 128 ",
         {}},
        {"the entry of index 130 is dropped",
         {{13, {final(kIrList)}}},
         info(130),
         {"13 nil"},
         -4,
         "0 128 ",
         {}},
        {"no list at all", {{13, {final()}}}, info(0), {"13 nil"}, -8215, "0 128 ", {}},
        {"a list that is no list: each call asks again",
         {{13, {final(SimFrameLayer::integer(5))}}},
         info(0),
         {"13 nil", "13 nil"},
         -8214,
         "-8214 0 ",
         {}},
    });
}

TEST(OrvexLibrarianService, Op12ReadsAnIrsNameTheListDidNotGive) {
    // Builds [{3: 0}]: slot 3 is reported, but its value is no name. That makes it a filled slot
    // whose name is still to be asked for, unlike a slot missing from the list, which gives -8215
    // without op 12.
    const Bytes list = SimFrameLayer::pack([](msgpack_packer* p) {
        msgpack_pack_array(p, 1);
        msgpack_pack_map(p, 1);
        msgpack_pack_uint8(p, 3);
        msgpack_pack_uint8(p, 0);
    });
    const auto info = [](OrvexLibrarianService& s, std::string& out) {
        KxString name;
        const std::int32_t result = s.getIrInfo(3, name);
        KxString again;
        // The second read shows what was kept. After a good answer it sends nothing; after a
        // refusal it repeats op 12, but not op 13, because the list itself was fine.
        s.getIrInfo(3, again);
        out = text(name) + "/" + text(again);
        return result;
    };
    runCases({
        {"named by op 12, then cached",
         {{13, {final(list)}}, {12, {final(irInfo("Plate", 1, 3))}}},
         info,
         {"13 nil", "12 {112: 3}"},
         0,
         "Plate/Plate",
         {}},
        {"refused",
         {{13, {final(list)}}, {12, {refused()}}},
         info,
         {"13 nil", "12 {112: 3}", "12 {112: 3}"},
         -8213,
         "/",
         {}},
    });
}

TEST(OrvexLibrarianService, Ops12And11ReadAnIr) {
    IrRecord stored("Cab 4x12", 512, 1);
    const auto read = [](std::uint32_t index) {
        return [index](OrvexLibrarianService& s, std::string& out) {
            // Starts as a pointer that is not null, so a failed read has to set it to null. If it
            // did not, the code below would go on to use it.
            std::uint8_t* record = reinterpret_cast<std::uint8_t*>(1);
            std::int32_t size = -1;
            const std::int32_t result = s.readIr(index, record, size);
            out = std::to_string(size);
            if (record != nullptr) {
                std::int32_t length;
                std::int32_t channels;
                // Copied out instead of read through a cast pointer, which keeps alignment and
                // aliasing rules out of the matter.
                std::memcpy(&length, record + 32, 4);
                std::memcpy(&channels, record + 36, 4);
                out += std::string(" ") + reinterpret_cast<const char*>(record) + " " +
                       std::to_string(length) + " " + std::to_string(channels);
                // The record is allocated by the service and belongs to the caller, who releases
                // it with free(). On failure there is nothing to release.
                std::free(record);
            }
            return result;
        };
    };
    // Op 13 tells whether the slot is filled, op 12 gives name, channels and length code, and op
    // 11 the samples. The list says "Cab" and op 12 "Cab 4x12"; the record carries the latter.
    const std::vector<std::pair<std::uint8_t, std::vector<Reply>>> good = {
        {13, {final(nameList({{2, "Cab"}}))}},
        {12, {final(irInfo("Cab 4x12", 1, 1))}},
        {11, {final(rawValue(stored.samples()))}},
    };
    Bytes shortSamples = stored.samples();
    // One byte less than the 2048 that code 1 calls for. The read fails with -8214 and hands over
    // no partial record.
    shortSamples.pop_back();
    runCases({
        {"a record", good, read(2), {"13 nil", "12 {112: 2}", "11 {112: 2}"}, 0, "2092 Cab 4x12 512 1", {}},
        {"an empty slot", good, read(3), {"13 nil"}, -8215, "0", {}},
        {"samples short of the length",
         {good[0], good[1], {11, {final(rawValue(shortSamples))}}},
         read(2),
         {"13 nil", "12 {112: 2}", "11 {112: 2}"},
         -8214,
         "0",
         {}},
        {"info refused", {good[0], {12, {refused()}}}, read(2), {"13 nil", "12 {112: 2}"}, -8213, "0", {}},
    });
}

TEST(OrvexLibrarianService, Op9WritesAnIr) {
    const auto write = [](std::uint32_t index, std::int32_t length) {
        return [=](OrvexLibrarianService& s, std::string&) {
            // The name has 32 characters. The record keeps 31 of them, and the service then
            // replaces the slash and cuts to 26, which gives the name in the request and in the
            // post.
            IrRecord record("My room / with a long, long name", length, 1);
            return s.writeIr(index, record.bytes.data());
        };
    };
    // Needs no matching name, because the samples depend only on the length. The checksum starts
    // at offset 40, where the samples begin, and takes the number of samples, not of bytes.
    IrRecord sent("", 1024, 1);
    const std::string checksum = std::to_string(KxOrvexIrChecksum(sent.bytes.data() + 40, 1024));
    // 1024 samples go out as length code 2 and 4096 raw bytes. A length of 1000 is turned down
    // before any request, while slot 128 is turned down after the list has been read. Slot 7 is
    // empty in that list, which does not hinder a write.
    const std::string op9 = "9 {112: 7, 113: u32 " + checksum +
                            ", 109: \"My room ? with a long, lon\", 114: 1, 115: 2, 110: raw(4096)}";
    runCases({
        {"1024 samples",
         {{13, {final(kIrList)}}, {9, {final()}}},
         write(7, 1024),
         {"13 nil", op9},
         0,
         "",
         {"IRChanged index=u32 7 onDevice=false",
          "IRRenamed index=u32 7 name=My room ? with a long, lon onDevice=false"}},
        {"1000 samples", {}, write(7, 1000), {}, -4, "", {}},
        {"a slot beyond the list", {{13, {final(kIrList)}}}, write(128, 1024), {"13 nil"}, -4, "", {}},
        {"refused",
         {{13, {final(kIrList)}}, {9, {refused()}}},
         write(7, 1024),
         {"13 nil", op9},
         -8213,
         "",
         {}},
    });
}

TEST(OrvexLibrarianService, AnIrWriteSendsTheSamplesAndDropsTheList) {
    LibrarianRig rig;
    rig.answer(13, {final(kIrList)});
    rig.answer(9, {final()});
    // A missing record fails before the list is read: the complete list of requests at the end of
    // the test has no trace of this call.
    EXPECT_EQ(rig.service().writeIr(0, nullptr), -4);
    for (const std::int32_t length : {512, 2048}) {
        SCOPED_TRACE(length);
        IrRecord record("Hall", length, 2);
        ASSERT_EQ(rig.service().writeIr(5, record.bytes.data()), 0);
        // The write is the last request of each round, after the op 13 that reads the list.
        const std::size_t last = rig.sent().size() - 1;
        EXPECT_EQ(rig.sentValue(last, 110)->raw, record.samples());
        EXPECT_EQ(rig.sentValue(last, 115)->u, length == 512 ? 1u : 3u);
        EXPECT_EQ(rig.sentValue(last, 113)->u, KxOrvexIrChecksum(record.bytes.data() + 40, length));
    }
    // Each write dropped the list: each one read it first.
    EXPECT_EQ(rig.sent(), (std::vector<std::string>{"13 nil", rig.sent()[1], "13 nil", rig.sent()[3]}));
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(OrvexLibrarianService, Ops10And15RenameAndDeleteAnIr) {
    // Renaming needs a filled slot: slot 4 gives -8215 after the list has been read, and op 10 is
    // not sent. After a successful rename the cache takes the cleaned name, so getIrInfo() returns
    // "Big?Hall" without a request.
    const auto rename = [](std::uint32_t index) {
        return [index](OrvexLibrarianService& s, std::string& out) {
            const std::int32_t result = s.renameIr(index, "Big|Hall");
            KxString name;
            s.getIrInfo(index, name);
            out = text(name);
            return result;
        };
    };
    // The count read after the delete shows whether the list was dropped. After a success op 13
    // goes out again; after a refusal the old list still holds and no third request appears.
    const auto remove = [](std::uint32_t index) {
        return [index](OrvexLibrarianService& s, std::string& out) {
            const std::int32_t result = s.deleteIr(index);
            std::uint32_t count = 0;
            out = std::to_string(s.getIrCount(count));
            return result;
        };
    };
    runCases({
        {"rename, the cache keeps the name",
         {{13, {final(kIrList)}}, {10, {final()}}},
         rename(5),
         {"13 nil", "10 {112: 5, 109: \"Big?Hall\"}"},
         0,
         "Big?Hall",
         {"IRRenamed index=u32 5 name=Big?Hall onDevice=false"}},
        {"rename an empty slot", {{13, {final(kIrList)}}}, rename(4), {"13 nil"}, -8215, "", {}},
        {"delete, the list is read again",
         {{13, {final(kIrList)}}, {15, {final()}}},
         remove(0),
         {"13 nil", "15 {112: 0}", "13 nil"},
         0,
         "0",
         {"IRDeleted index=u32 0"}},
        {"delete refused",
         {{13, {final(kIrList)}}, {15, {refused()}}},
         remove(0),
         {"13 nil", "15 {112: 0}"},
         -8213,
         "0",
         {}},
    });
}

// ---- The front panel

TEST(OrvexLibrarianService, Ops255And254LockAndUnlockTheFrontPanel) {
    const auto run = [](std::vector<std::function<std::int32_t(OrvexLibrarianService&)>> steps) {
        return [steps](OrvexLibrarianService& s, std::string& out) {
            const std::uint64_t start = GetTickCount64();
            std::int32_t result = 0;
            for (const auto& step : steps) {
                result = step(s);
                out += std::to_string(result) + " ";
            }
            const std::uint64_t elapsed = GetTickCount64() - start;
            // Four tries within 750 to 999 ms fit a pause of 250 ms between tries and none after
            // the last, since a fourth pause would reach 1000 ms. Other times leave the text
            // empty, and the row fails.
            out += elapsed >= 750 && elapsed < 1000 ? "~750 ms" : (elapsed < 250 ? "at once" : "");
            return result;
        };
    };
    // Locks are counted. Of lock, lock, unlock, unlock, unlock only the first lock and the second
    // unlock reach the unit; the last unlock finds nothing locked and returns 0.
    const auto lock = [](OrvexLibrarianService& s) { return s.lockDeviceUi(); };
    const auto unlock = [](OrvexLibrarianService& s) { return s.unlockDeviceUi(false); };
    // A forced unlock ignores the count and sends op 254 on each call, even when this service
    // holds no lock. An unlock is not retried: a single refusal ends it with -8213.
    const auto force = [](OrvexLibrarianService& s) { return s.unlockDeviceUi(true); };
    runCases({
        {"counted",
         {{255, {final()}}, {254, {final()}}},
         run({lock, lock, unlock, unlock, unlock}),
         {"255 {}", "254 {}"},
         0,
         "0 0 0 0 0 at once",
         {}},
        {"forced", {{254, {final()}}}, run({force, force}), {"254 {}", "254 {}"}, 0, "0 0 at once", {}},
        {"refused four times",
         {{255, {refused()}}},
         run({lock}),
         {"255 {}", "255 {}", "255 {}", "255 {}"},
         -8216,
         "-8216 ~750 ms",
         {}},
        {"only exactly 0 counts",
         {{255, {final(SimFrameLayer::intMap({{111, 1}})), refused(), refused(), final()}},
          {254, {refused()}}},
         run({lock, unlock}),
         {"255 {}", "255 {}", "255 {}", "255 {}", "254 {}"},
         -8213,
         "0 -8213 ~750 ms",
         {}},
    });
}

// ---- Replies that come later through Notify code 1

TEST(OrvexLibrarianService, ADeferredReplyCompletesTheWaitingCall) {
    // The unit accepts the request at once and gives its real answer 300 ms later. That answer
    // travels through the Notify service and the delegate to handleDeferredReply(), while
    // getSetlistCount() is still waiting. A result code of -1000 in it reaches the caller as
    // -8213, like a direct refusal.
    const auto accepted = [](Bytes payload) {
        Reply reply;
        reply.kind = Reply::Kind::Accept;
        reply.payload = std::move(payload);
        reply.finalDelayMs = 300;
        return reply;
    };
    const auto count = [](OrvexLibrarianService& s, std::string& out) {
        std::uint32_t n = 0;
        const std::int32_t result = s.getSetlistCount(n);
        out = std::to_string(n);
        return result;
    };
    runCases({
        {"the list", {{0, {accepted(nameList(kSetlists))}}}, count, {"0 nil"}, 0, "3", {}},
        {"a result code",
         {{0, {accepted(SimFrameLayer::intMap({{111, -1000}}))}}},
         count,
         {"0 nil"},
         -8213,
         "0",
         {}},
    });
}

TEST(OrvexLibrarianService, ADeferredReplyNoTokenWaitsForChangesNothing) {
    LibrarianRig rig;
    Reply never;
    never.kind = Reply::Kind::None;
    // The first request stays unanswered and the second gets the list. The strays must neither
    // complete the first call nor spoil the second, and the timeout must not be cached as a
    // result.
    rig.answer(0, {never, final(nameList(kSetlists))});
    KxVariant stray;
    stray.setToDictionary();
    stray.valueForKey(102u) = KxVariant(static_cast<std::uint16_t>(0));
    stray.valueForKey(103u) = KxVariant(static_cast<std::uint32_t>(0));
    // Delivered by hand before any call is made, once with 0 and once with 4321 under key 102, so
    // nothing is waiting for either.
    rig.service().handleDeferredReply(stray);
    stray.valueForKey(102u) = KxVariant(static_cast<std::uint16_t>(4321));
    rig.service().handleDeferredReply(stray);
    std::uint32_t count = 0;
    EXPECT_EQ(rig.service().getSetlistCount(count), -8212);
    EXPECT_EQ(rig.service().getSetlistCount(count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// ---- Against the unit's own state

std::string unitName(LibrarianRig& rig, std::uint32_t setlist, std::uint32_t preset) {
    // Reads the unit's own state and so passes by the service and its cache. A setlist or preset
    // index outside that state throws instead of returning a wrong name.
    return rig.unit().services().state().setlists.at(setlist).presets.at(preset).name;
}

TEST(OrvexLibrarianService, TheUnitsSetlistTakesTheMovedOrder) {
    LibrarianRig rig;
    const KxBuffer first("first preset", 12);
    const KxString a("A");
    ASSERT_EQ(rig.service().writePreset(0, 0, first, &a), 0);
    // Slots 1 to 4 get names and slot 5 is left alone, so the order checked below also shows that
    // a preset behind the moved range stays where it was.
    const char* const names[] = {"B", "C", "D", "E"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(rig.service().renamePreset(0, i + 1, names[i]), 0);
    }
    ASSERT_EQ(rig.service().movePreset(0, 0, 3), 0);
    std::string order;
    for (std::uint32_t i = 0; i < 6; ++i) {
        order += unitName(rig, 0, i) + ",";
    }
    EXPECT_EQ(order, "B,C,D,A,E,New Preset,");
    EXPECT_EQ(rig.unit().services().state().setlists[0].presets.size(), 128u);
    // The blob went with its preset, and the cache follows the unit.
    KxBuffer blob;
    bool empty = true;
    // Slot 3 now has to hold the blob written to slot 0, which shows that the unit moved whole
    // presets and not just their names.
    ASSERT_EQ(rig.service().readPreset(0, 3, blob, empty), 0);
    EXPECT_FALSE(empty);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(blob.data()), blob.length()), "first preset");
    KxString name;
    // Counted before the read, so that the comparison below proves that "B" came from the cache
    // the move had updated.
    const std::size_t requests = rig.sent().size();
    EXPECT_EQ(rig.service().getPresetName(0, 0, name), 0);
    EXPECT_EQ(text(name), "B");
    EXPECT_EQ(rig.sent().size(), requests);
    // Renaming them all keeps the order and names each slot.
    KxArray<KxString> renamed;
    renamed.append("One/1");
    renamed.append("Two");
    ASSERT_EQ(rig.service().renamePresets(0, renamed), 0);
    // The new names go by position after the move: slots 0 and 1 held B and C, and slot 2 keeps D
    // because only two names were given.
    EXPECT_EQ(unitName(rig, 0, 0) + "," + unitName(rig, 0, 1) + "," + unitName(rig, 0, 2), "One?1,Two,D");
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(OrvexLibrarianService, PresetsAndSetlistsRoundTripThroughTheUnit) {
    LibrarianRig rig;
    KxBuffer blob;
    bool empty = false;
    ASSERT_EQ(rig.service().readPreset(2, 9, blob, empty), 0);
    EXPECT_TRUE(empty);
    EXPECT_EQ(blob.length(), 4723u);

    // The data contains a zero byte, so the length is given explicitly. Treating the blob as text
    // anywhere on the way would cut it to 3 bytes.
    const KxBuffer written("\x01\x02\x03\x00\x04", 5);
    const KxString name("Twenty-seven characters/abc");
    ASSERT_EQ(rig.service().writePreset(2, 9, written, &name), 0);
    ASSERT_EQ(rig.service().readPreset(2, 9, blob, empty), 0);
    EXPECT_FALSE(empty);
    EXPECT_EQ(Bytes(blob.data(), blob.data() + blob.length()), Bytes({1, 2, 3, 0, 4}));
    KxString read;
    EXPECT_EQ(rig.service().getPresetName(2, 9, read), 0);
    // 27 characters go in and 26 come back, the shortest overlong name there is. The slash is
    // replaced as well.
    EXPECT_EQ(text(read), "Twenty-seven characters?ab");
    ASSERT_EQ(rig.service().clearPreset(2, 9), 0);
    EXPECT_FALSE(rig.unit().services().state().setlists[2].presets[9].filled);
    // The earlier read had cached the old name, so "New Preset" shows that clearing made the
    // service forget it or replace it.
    EXPECT_EQ(rig.service().getPresetName(2, 9, read), 0);
    EXPECT_EQ(text(read), "New Preset");
    ASSERT_EQ(rig.service().readPreset(2, 9, blob, empty), 0);
    EXPECT_TRUE(empty);

    ASSERT_EQ(rig.service().renameSetlist(7, "AC/DC covers and other classic"), 0);
    EXPECT_EQ(rig.unit().services().state().setlists[7].name, "AC?DC covers and other cla");
    std::uint32_t count = 0;
    // The setlists are read here for the first time in this test, after the rename, so the cut
    // name comes back from the unit and not from what the service sent.
    EXPECT_EQ(rig.service().getSetlistCount(count), 0);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(rig.service().getSetlistName(7, read), 0);
    EXPECT_EQ(text(read), "AC?DC covers and other cla");
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(OrvexLibrarianService, AnIrWrittenToTheUnitReadsBackTheSameRecord) {
    LibrarianRig rig;
    for (const std::int32_t length : {512, 1024, 2048}) {
        SCOPED_TRACE(length);
        IrRecord record("Hall", length, 2);
        ASSERT_EQ(rig.service().writeIr(3, record.bytes.data()), 0);
        std::uint8_t* back = nullptr;
        std::int32_t size = 0;
        ASSERT_EQ(rig.service().readIr(3, back, size), 0);
        ASSERT_NE(back, nullptr);
        // Compares the whole record: name field with its zeros, length, channels, samples and the
        // 4 zero bytes at the end. "Hall" is short and has no character that gets replaced,
        // otherwise the name field would differ.
        EXPECT_EQ(Bytes(back, back + size), record.bytes);
        std::free(back);
    }
    KxString name;
    EXPECT_EQ(rig.service().getIrInfo(3, name), 0);
    EXPECT_EQ(text(name), "Hall");
    // The neighbouring slot stays empty, so the writes went to slot 3 alone.
    EXPECT_EQ(rig.service().getIrInfo(4, name), -8215);
    ASSERT_EQ(rig.service().renameIr(3, "Small room"), 0);
    EXPECT_EQ(rig.unit().services().state().irs[3].name, "Small room");
    ASSERT_EQ(rig.service().deleteIr(3), 0);
    EXPECT_FALSE(rig.unit().services().state().irs[3].filled);
    EXPECT_EQ(rig.service().getIrInfo(3, name), -8215);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(OrvexLibrarianService, TheUnitsFrontPanelLocks) {
    LibrarianRig rig;
    // As many refusals as the service makes tries, so the lock fails; with 3 refusals below, the
    // fourth try succeeds.
    rig.unit().services().setLockRefusals(4);
    const std::uint64_t start = GetTickCount64();
    EXPECT_EQ(rig.service().lockDeviceUi(), -8216);
    const std::uint64_t elapsed = GetTickCount64() - start;
    EXPECT_GE(elapsed, 750u);
    EXPECT_LT(elapsed, 1000u);
    EXPECT_FALSE(rig.unit().services().frontPanelLocked());

    rig.unit().services().setLockRefusals(3);
    EXPECT_EQ(rig.service().lockDeviceUi(), 0);
    EXPECT_TRUE(rig.unit().services().frontPanelLocked());
    // This is a rename made at the unit, not through the service. It has to be turned down while
    // the panel is locked.
    EXPECT_FALSE(rig.unit().services().renamePreset(0, 0, "Panel"));
    EXPECT_EQ(rig.service().lockDeviceUi(), 0);
    EXPECT_EQ(rig.service().unlockDeviceUi(false), 0);
    // Two locks were granted, so the first unlock leaves the panel locked and the second releases
    // it. The failed attempt at the start did not count, or a third unlock would be needed.
    EXPECT_TRUE(rig.unit().services().frontPanelLocked());
    EXPECT_EQ(rig.service().unlockDeviceUi(false), 0);
    EXPECT_FALSE(rig.unit().services().frontPanelLocked());
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

} // namespace
