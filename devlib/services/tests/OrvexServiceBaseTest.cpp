/*
 * Checks how a service opens on a port, runs numbered transactions and ends, against a simulated
 * unit that answers by script. A request goes from RequestService through its token pool to the
 * port. The reply comes back on the receive thread, or through the notify service and
 * ReplyForwarder when the unit at first only accepts. RecordingOwner and PortRecorder keep what
 * the service announced on the way. Where a test has a rig, it is declared before the services,
 * because they hold pointers to its owner and ports.
 */
#include "devlib/channel/KxOrvexMsgPort.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = SimFrameLayer::Reply;

constexpr std::uint16_t kEditor = SimFloorUnitBus::kEditorEndpoint;

// Makes a body of one entry with an integer key: {118: 73} packs to the three bytes 81 76 49.
KxVariant intDictionary(std::uint32_t key, std::int32_t value) {
    KxVariant dictionary;
    dictionary.setToDictionary();
    dictionary.valueForKey(key) = KxVariant(value);
    return dictionary;
}

// A sentinel the caller's reply holds before the transaction.
KxVariant sentinel() {
    return KxVariant("untouched");
}

// The final replies of accepted Editor requests, handed to the request service's pool as the
// Editor service's deferred-reply path does.
class ReplyForwarder : public OrvexNotifySvcDelegate {
public:
    explicit ReplyForwarder(RequestService& service) : m_service(service) {}
    void onEditorReply(KxVariant& body) override {
        // The pool pointer can be null, and a body that comes in then is dropped.
        if (OrvexXferTokenPool* pool = m_service.tokenPool()) {
            pool->handleReply(body);
        }
    }

private:
    RequestService& m_service;
};

TEST(OrvexServiceBase, OpensAndRunsOneRequestAsTheUnitSeesIt) {
    ServiceTestRig rig;
    PortRecorder recorder;
    rig.editorPort().addObserver(&recorder);
    RequestService service(&rig.owner(), &rig.editorPort());
    // The answer under key 119 is 1 only if entry 118 arrived as 73, so the reply also proves that
    // the body reached the unit intact.
    rig.frames().setScript(6, 24, [](const SimFrameLayer::Request& request) {
        Reply reply;
        reply.payload = SimFrameLayer::intMap({{119, request.integers.at(118) == 73 ? 1 : 0}});
        return reply;
    });
    KxVariant reply;
    // Before open() the call returns without touching the token pool, so it uses up no sequence
    // number: the first frame below still carries 1000.
    EXPECT_EQ(service.request(24, intDictionary(118, 73), reply), kLibNotConnected);

    ASSERT_EQ(service.open(), 0);
    // A second open is refused and must not repeat the handshake, which is why the checks below
    // expect exactly one notice and one post.
    EXPECT_EQ(service.open(), -1);
    ASSERT_EQ(recorder.notices().size(), 1u);
    EXPECT_EQ(recorder.notices()[0].name, "HandshakeSucceeded");
    EXPECT_EQ(recorder.notices()[0].value, 0);
    ASSERT_EQ(rig.owner().posted().size(), 1u);
    EXPECT_EQ(rig.owner().posted()[0].name, "Service_HandshakeComplete");
    EXPECT_TRUE(rig.owner().posted()[0].hasInfo);
    EXPECT_EQ(rig.owner().posted()[0].value, 0);
    EXPECT_TRUE(service.isConnected(false));

    EXPECT_EQ(service.request(24, intDictionary(118, 73), reply), 0);
    EXPECT_EQ(reply.valueForKey(119u).toInt32(), 1);
    const std::vector<SimFrameLayer::Request> requests = rig.frames().requests();
    ASSERT_EQ(requests.size(), 1u);
    // The header's length field 0B 00 00 00 is 11, the bytes after the first eight. They are a map
    // of three: 66 (102) holds the sequence CD 03 E8 (1000), 64 (100) the opcode 18 (24), and 65
    // (101) the body 81 76 49, which is {118: 73}.
    EXPECT_EQ(requests[0].frame, (Bytes{0x01, 0x00, 0x06, 0x00, 0x0B, 0x00, 0x00, 0x00, 0x83, 0x66, 0xCD,
                                        0x03, 0xE8, 0x64, 0x18, 0x65, 0x81, 0x76, 0x49}));

    EXPECT_EQ(service.close(), 0);
    EXPECT_EQ(service.close(), -1);
    EXPECT_FALSE(service.isReceiving());
    EXPECT_EQ(rig.owner().posted().size(), 1u) << "a close of its own posts no Service_Closing";
    // The recorder is destroyed before the rig's port, so it has to be taken off the port first.
    rig.editorPort().removeObserver(&recorder);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

TEST(OrvexServiceBase, RepliesAsTheUnitGivesThem) {
    struct Case {
        const char* what;
        Reply reply;
        std::int32_t result;
        // The reply's key 1, or -1 when the caller's reply stays the sentinel, -2 for null.
        std::int32_t replyKey1;
    };
    // Builds one scripted reply. The delay holds back the reply itself, while the 3000 ms of
    // finalDelayMs matter to the accepted cases, whose final reply comes later by notification.
    const auto make = [](Reply::Kind kind, Bytes payload, std::uint32_t delay = 0, bool zero = false,
                         bool otherFirst = false) {
        Reply reply;
        reply.kind = kind;
        reply.payload = std::move(payload);
        reply.delayMs = delay;
        reply.sequenceZero = zero;
        reply.otherKindFirst = otherFirst;
        reply.finalDelayMs = 3000;
        return reply;
    };
    // An entry 111 in a reply is the transaction's result: {111, -5} makes request() return -5 and
    // leaves the caller's reply alone. A refusal without that entry gives kServiceRefused,
    // whatever integer it carries. A frame of another kind ahead of the reply must not end the
    // wait.
    const Case cases[] = {
        {"final with a payload", make(Reply::Kind::Final, SimFrameLayer::intMap({{1, 2}})), 0, 2},
        {"accepted, then the result -5 through Notify 20",
         make(Reply::Kind::Accept, SimFrameLayer::intMap({{111, -5}})), -5, -1},
        {"accepted, then a payload through Notify 20",
         make(Reply::Kind::Accept, SimFrameLayer::intMap({{1, 7}})), 0, 7},
        {"refused", make(Reply::Kind::Refuse, SimFrameLayer::integer(7)), kServiceRefused, -1},
        {"refused with a result", make(Reply::Kind::Refuse, SimFrameLayer::intMap({{111, -7}})), -7, -1},
        {"sequence 0 is ignored", make(Reply::Kind::Final, SimFrameLayer::intMap({{1, 2}}), 0, true),
         kServiceTimeout, -1},
        {"a frame of kind 2 first", make(Reply::Kind::Final, SimFrameLayer::intMap({{1, 3}}), 0, false, true),
         0, 3},
        {"a silent unit", make(Reply::Kind::None, {}), kServiceTimeout, -1},
        {"late by a second", make(Reply::Kind::Final, SimFrameLayer::intMap({{1, 4}}), 6000), kServiceTimeout,
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceTestRig rig;
        RequestService service(&rig.owner(), &rig.editorPort());
        ReplyForwarder forwarder(service);
        // The notify service carries the final reply of the accepted cases, so it is open before
        // any request runs. It is declared last and so destroyed first, before the forwarder and
        // the request service that it reaches.
        OrvexNotifyService notify(&rig.owner(), &rig.notifyPort(), 1, 0, 0, &forwarder);
        ASSERT_EQ(notify.open(), 0);
        ASSERT_EQ(service.open(), 0);
        // The first request gets the case's reply and later ones get {1: 99}. No case uses 99, so
        // a leftover first reply cannot pass for the second.
        int calls = 0;
        rig.frames().setScript(6, 30, [&](const SimFrameLayer::Request&) {
            return calls++ == 0 ? c.reply : make(Reply::Kind::Final, SimFrameLayer::intMap({{1, 99}}));
        });
        KxVariant reply = sentinel();
        // The body is a null variant, which the unit must see as a nil request, as checked below.
        EXPECT_EQ(service.request(30, KxVariant(), reply), c.result);
        if (c.replyKey1 == -1) {
            EXPECT_EQ(reply.compare(sentinel()), 0);
        } else {
            EXPECT_EQ(reply.valueForKey(1u).toInt32(), c.replyKey1);
        }
        // The next transaction numbers on and gets its own reply: the token is free again and a
        // late reply of the first is dropped.
        KxVariant next;
        EXPECT_EQ(service.request(30, KxVariant(), next), 0);
        EXPECT_EQ(next.valueForKey(1u).toInt32(), 99);
        // Leaves time for the reply held back by 6000 ms to arrive while the service is still
        // open. It carries sequence 1000, which no transaction is waiting for any more.
        KxSleep(2000);
        const std::vector<SimFrameLayer::Request> requests = rig.frames().requests();
        ASSERT_EQ(requests.size(), 2u);
        // Numbering starts at 1000 for a newly opened service, and a transaction that timed out or
        // was refused still uses up its number.
        EXPECT_EQ(requests[0].sequence, 1000);
        EXPECT_EQ(requests[1].sequence, 1001);
        EXPECT_TRUE(requests[0].nilRequest);
        EXPECT_EQ(service.close(), 0);
        EXPECT_EQ(notify.close(), 0);
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

// Shared by the test and its request thread without a lock: the test reads result and reply only
// after the thread has ended. The initial 1 is neither success nor the expected error, so a
// request that never ran would show.
struct Waiting {
    RequestService* service;
    std::int32_t result = 1;
    KxVariant reply = sentinel();
};

// Thread body that blocks inside request() until a reply, a timeout or the end of the stream.
DWORD runRequest(LPVOID argument) {
    auto* waiting = static_cast<Waiting*>(argument);
    waiting->result = waiting->service->request(30, KxVariant(), waiting->reply);
    return 0;
}

// A transaction whose stream ends does not read as done: -41, which the services report as not
// connected.
TEST(OrvexServiceBase, AWaitingTransactionEndsWith41WhenItsStreamEnds) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "unplugged" : "port closed");
        ServiceTestRig rig;
        RequestService service(&rig.owner(), &rig.editorPort());
        ASSERT_EQ(service.open(), 0);
        // The unit takes the request and never answers, so only the end of the stream can finish
        // the wait before the timeout.
        rig.frames().setScript(6, 30, [](const SimFrameLayer::Request&) {
            Reply reply;
            reply.kind = Reply::Kind::None;
            return reply;
        });
        Waiting waiting{&service};
        HANDLE thread = CreateThread(nullptr, 0, runRequest, &waiting, 0, nullptr);
        // The stream may end only after the unit has seen the request. Any earlier, the request
        // could fail as not connected or as a short write instead of being woken from its wait.
        ASSERT_TRUE(waitUntil([&] { return rig.frames().requests().size() == 1; }));
        // Gives the request thread time to get from its write into the wait for the reply.
        KxSleep(100);
        if (unplug) {
            SimMachine::instance().surpriseRemove(rig.deviceId());
        } else {
            rig.editorPort().close();
        }
        // The thread writes into a local of this loop, so it must have ended before the values are
        // read and before the iteration is left.
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_EQ(waiting.result, kServiceStreamEnded);
        EXPECT_EQ(waiting.reply.compare(sentinel()), 0);
        // request() hands back the transaction's own code. Turning it into the library's
        // not-connected code is a separate step.
        EXPECT_EQ(mapResult(waiting.result), kLibNotConnected);
        service.close();
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

TEST(OrvexServiceBase, TheSequenceAfter65535Is1) {
    ServiceTestRig rig;
    RequestService service(&rig.owner(), &rig.editorPort());
    ASSERT_EQ(service.open(), 0);
    // Echoes the sequence number the unit received, which shows the wrap from the unit's side.
    rig.frames().setScript(6, 30, [](const SimFrameLayer::Request& request) {
        Reply reply;
        reply.payload = SimFrameLayer::intMap({{1, request.sequence}});
        return reply;
    });
    // The pool and the simulated unit each keep a counter, and both are moved to 65535 so that
    // they still agree. The numbering then skips 0, because a reply with sequence 0 is ignored and
    // its transaction would time out.
    service.tokenPool()->setNextSequence(65535);
    rig.frames().setNextSequence(kEditor, 65535);
    for (const std::int32_t sequence : {65535, 1, 2}) {
        KxVariant reply;
        EXPECT_EQ(service.request(30, KxVariant(), reply), 0);
        EXPECT_EQ(reply.valueForKey(1u).toInt32(), sequence);
    }
    EXPECT_EQ(service.close(), 0);
    EXPECT_EQ(rig.unit().protocolErrors(), 0);
}

// Lets a test lose the free tokens the way a failed list append does.
class PoolProbe : public OrvexXferTokenPool {
public:
    // Empties the free list but leaves the semaphore's count alone. The pool then believes it has
    // 32 tokens and finds none, a state that normal use does not reach.
    void loseFreeTokens() {
        while (m_free.first() != nullptr) {
            m_lost.push_back(m_free.first()->value);
            auto* node = m_free.first();
            m_free.remove(node);
        }
    }
    // Puts the lost tokens back in the list without releasing the semaphore, whose count still
    // includes them.
    void findThem() {
        for (orvexXferToken* token : m_lost) {
            m_free.append(token);
        }
        m_lost.clear();
    }
    // Counts by taking the semaphore with zero waits until it fails, then gives back as many as it
    // took. The number holds only while no other thread uses the pool.
    int available() {
        int count = 0;
        while (m_available.wait(0)) {
            ++count;
        }
        for (int i = 0; i < count; ++i) {
            m_available.release();
        }
        return count;
    }

private:
    std::vector<orvexXferToken*> m_lost;
};

TEST(OrvexXferTokenPool, NoFreeTokenGives19AndKeepsTheCount) {
    PoolProbe pool;
    ASSERT_EQ(pool.init(nullptr, OrvexServiceBase::kTokenCount), 0);
    // A second init is refused, and the count of 32 below shows that it added no tokens.
    EXPECT_EQ(pool.init(nullptr, OrvexServiceBase::kTokenCount), -1);
    EXPECT_EQ(pool.available(), 32);
    pool.loseFreeTokens();
    KxVariant reply;
    // Each failed call takes one from the count and must give it back. If it did not, two calls
    // would leave 30 and the check after findThem() would fail.
    EXPECT_EQ(pool.transact(6, 1, KxVariant(), reply), kServiceNoToken);
    EXPECT_EQ(pool.transact(6, 1, KxVariant(), reply), kServiceNoToken);
    pool.findThem();
    EXPECT_EQ(pool.available(), 32);
    // Without a port the write is short.
    EXPECT_EQ(pool.transact(6, 1, KxVariant(), reply), kServiceShortWrite);
    // A failed write must return both the token and its count, or the pool would shrink with each
    // failure.
    EXPECT_EQ(pool.available(), 32);
}

TEST(OrvexServiceBase, TheReceiveThreadEndsOnAStreamError) {
    struct Case {
        const char* what;
        std::function<void(ServiceTestRig&)> fault;
        const char* posted;
        std::int32_t code;
    };
    // The unit's FIN is an orderly end: Service_Closing without info and no further port notice.
    // An error gives Service_Aborting with its code and a ConnectionFailed notice with the same
    // code. The header in the last case declares 0x00200001 (2097153) bytes, and the length alone
    // is enough to end the stream.
    const Case cases[] = {
        {"a silent unit", [](ServiceTestRig& rig) { rig.unit().bus().setEndpointSilent(kEditor, true); },
         "Service_Aborting", kServiceTimeout},
        {"a FIN from the unit", [](ServiceTestRig& rig) { rig.unit().bus().sendFin(kEditor); },
         "Service_Closing", 0},
        {"a frame longer than 1 MiB",
         [](ServiceTestRig& rig) {
             const std::uint8_t header[8] = {1, 0, 6, 0, 0x01, 0x00, 0x20, 0x00};
             rig.unit().bus().write(kEditor, header, sizeof header);
         },
         "Service_Aborting", kServiceFrameTooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceTestRig rig;
        PortRecorder recorder;
        rig.editorPort().addObserver(&recorder);
        RequestService service(&rig.owner(), &rig.editorPort());
        ASSERT_EQ(service.open(), 0);
        c.fault(rig);
        ASSERT_TRUE(waitUntil([&] { return !service.isReceiving(); }));
        EXPECT_FALSE(service.isConnected(false));
        // Posts and notices are read without a further wait, so the service must have delivered
        // them before isReceiving() turns false. Entry 0 is the handshake from open().
        const std::vector<Posted> posted = rig.owner().posted();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[1].name, c.posted);
        // Only a non-zero code comes with info, unlike the handshake's post, which carries info
        // even for 0.
        EXPECT_EQ(posted[1].hasInfo, c.code != 0);
        EXPECT_EQ(posted[1].value, c.code);
        const std::vector<Posted> notices = recorder.notices();
        if (c.code != 0) {
            ASSERT_EQ(notices.size(), 2u);
            EXPECT_EQ(notices[1].name, "ConnectionFailed");
            EXPECT_EQ(notices[1].value, c.code);
        } else {
            EXPECT_EQ(notices.size(), 1u);
        }
        KxVariant reply;
        EXPECT_EQ(service.request(30, KxVariant(), reply), kLibNotConnected);
        // The receive thread has ended by itself, yet the service still counts as open and its
        // first close succeeds.
        EXPECT_EQ(service.close(), 0);
        rig.editorPort().removeObserver(&recorder);
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

// A port that frees itself once its last observer lets go, as a removed unit's device frees a
// retired port. It records what the service was doing when it let go.
class RetiredPort : public KxOrvexMsgPort {
public:
    RetiredPort() : KxOrvexMsgPort(kEditorMode, 2, kEditor, 4000, 1000) {}

    // Counts observers so that the last removal can be recognised. The port must be on the heap
    // and have no other owner.
    void addObserver(IDevicePortObserver* observer) override {
        KxOrvexMsgPort::addObserver(observer);
        ++m_observers;
    }
    void removeObserver(IDevicePortObserver* observer) override {
        KxOrvexMsgPort::removeObserver(observer);
        // The base has already removed the observer here, and no member may be touched after the
        // delete.
        if (--m_observers == 0) {
            *m_receivingWhenFreed = m_service != nullptr && m_service->isReceiving();
            delete this;
        }
    }

    const OrvexServiceBase* m_service = nullptr;
    // Must be set before the last observer leaves, since it is written through without a null
    // check. It points outside the port because the port is gone when the test reads it.
    bool* m_receivingWhenFreed = nullptr;

private:
    int m_observers = 0;
};

TEST(OrvexServiceBase, AServiceLetsGoOfItsPortOnlyAfterItsReceiveThreadEnded) {
    struct Case {
        const char* what;
        // Before the service goes.
        std::function<void(ServiceTestRig&, RequestService&)> before;
    };
    const Case cases[] = {
        {"receiving", [](ServiceTestRig&, RequestService&) {}},
        {"after the unit's FIN",
         [](ServiceTestRig& rig, RequestService& service) {
             rig.unit().bus().sendFin(kEditor);
             ASSERT_TRUE(waitUntil([&] { return !service.isReceiving(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceTestRig rig;
        // Starts as true, so the check after the scope also fails if the port was never freed.
        bool receivingWhenFreed = true;
        RetiredPort* port = new RetiredPort;
        port->m_receivingWhenFreed = &receivingWhenFreed;
        {
            // RequestService has no destructor of its own: the base's order is all there is.
            RequestService service(&rig.owner(), port);
            port->m_service = &service;
            ASSERT_EQ(service.open(), 0);
            ASSERT_TRUE(service.isReceiving());
            // An assertion that fails inside the case's function leaves only that function, and
            // the test goes on to destroy the service.
            c.before(rig, service);
        }
        EXPECT_FALSE(receivingWhenFreed);
        EXPECT_EQ(rig.unit().protocolErrors(), 0);
    }
}

// 0 and 1 pass through unchanged, while 2 and -5 have no code of their own and fall to -8200. The
// row for -41 gives -8207, the value request() returns when not connected.
TEST(OrvexServiceBase, ResultMapping) {
    const std::pair<std::int32_t, std::int32_t> rows[] = {
        {0, 0},         {1, 1},         {-2, -3},     {-30, -4},    {-32, -8216},
        {-19, -8611},   {-28, -8212},   {-45, -8209}, {-47, -8206}, {-1000, -8213},
        {-2000, -8600}, {-2002, -8214}, {-41, -8207}, {2, -8200},   {-5, -8200},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(mapResult(row.first), row.second) << row.first;
    }
}

} // namespace
