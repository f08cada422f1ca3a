/*
 * Checks which handlers a post reaches and in what order, and how posts, registrations and nested
 * posts from several threads hold each other up. Recorder handlers write their calls to a shared
 * CallLog, and the tests compare the whole log, so a missing, extra or misplaced call fails alike.
 * The threaded tests run under virtual time: they start platform threads, call settle() until the
 * others wait, then read the log or open a gate. The last test counts calls instead, because its
 * order is open.
 */
#include "edlib/KxEdLibNotificationCenter.h"
#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The calls every handler makes, in the order they happened.
class CallLog {
public:
    void add(const std::string& entry) {
        m_lock.lock();
        m_entries.push_back(entry);
        m_lock.unlock();
    }
    // The swap empties the log under the same lock that reads it, so each check sees just the
    // calls made since the previous take().
    std::vector<std::string> take() {
        m_lock.lock();
        std::vector<std::string> entries;
        entries.swap(m_entries);
        m_lock.unlock();
        return entries;
    }

private:
    KxLock m_lock;
    std::vector<std::string> m_entries;
};

// Logs "id:name", with ":" and the payload as an integer when there is one, and only then runs
// m_then. An entry therefore shows that a call began, not that it has finished. The log is held by
// reference and must outlive the recorder.
class Recorder : public KxEdLibNotificationHandler {
public:
    Recorder(CallLog& log, std::string id) : m_log(log), m_id(std::move(id)) {}
    void handleNotification(const KxString& name, const KxVariant* payload, void* /*sender*/) override {
        m_log.add(m_id + ":" + name.c_str() +
                  (payload != nullptr ? ":" + std::to_string(payload->toInt32()) : ""));
        if (m_then) {
            m_then(name);
        }
    }
    std::function<void(const KxString&)> m_then;

private:
    CallLog& m_log;
    std::string m_id;
};

using Log = std::vector<std::string>;

// Only the addresses count, as two distinct senders; the values are never read.
int senderA = 0;
int senderB = 0;

TEST(NotificationCenter, RegistrationOrderSenderFiltersAndDuplicates) {
    CallLog log;
    Recorder any(log, "any");
    Recorder fromA(log, "fromA");
    Recorder both(log, "both");
    KxEdLibNotificationCenter center;
    center.addObserver(&any, "changed", nullptr);
    center.addObserver(&fromA, "changed", &senderA);
    center.addObserver(&both, "changed", &senderA);
    center.addObserver(&any, "changed", nullptr); // already there
    center.addObserver(&both, "changed", &senderB);
    center.addObserver(&fromA, "other", nullptr);

    const KxVariant payload(7);
    // A null filter accepts any sender, while a post without a sender reaches null filters alone.
    // For senderB, fromA drops out and both is found through its second registration; the repeated
    // registration of any adds no second call.
    const struct {
        void* sender;
        Log calls;
    } cases[] = {
        {&senderA, {"any:changed:7", "fromA:changed:7", "both:changed:7"}},
        {&senderB, {"any:changed:7", "both:changed:7"}},
        {nullptr, {"any:changed:7"}},
    };
    for (const auto& c : cases) {
        center.postNotification("changed", c.sender, &payload, false);
        EXPECT_EQ(log.take(), c.calls);
    }
    // Names match by exact case, and posting a name that has no observers does nothing.
    center.postNotification("Changed", &senderA, &payload, false);
    center.postNotification("nobody", nullptr, nullptr, false);
    EXPECT_EQ(log.take(), Log{});
    center.deliver("other", &senderB, nullptr);
    EXPECT_EQ(log.take(), Log{"fromA:other"});
}

TEST(NotificationCenter, RemovalKeepsTheOrderAndTheLastOneEmptiesTheName) {
    CallLog log;
    Recorder first(log, "first");
    Recorder middle(log, "middle");
    Recorder last(log, "last");
    KxEdLibNotificationCenter center;
    for (Recorder* r : {&first, &middle, &last}) {
        center.addObserver(r, "saved", nullptr);
    }
    center.addObserver(&middle, "saved", &senderA);

    // Takes away just the unfiltered registration. The one for senderA was made after last's, so
    // middle now comes at the end of the log.
    center.removeObserver(&middle, "saved", nullptr);
    center.removeObserver(&middle, "saved", &senderB); // not registered with that filter
    center.removeObserver(&middle, "unknown", nullptr);
    center.postNotification("saved", &senderA, nullptr, false);
    EXPECT_EQ(log.take(), (Log{"first:saved", "last:saved", "middle:saved"}));

    for (Recorder* r : {&first, &last}) {
        center.removeObserver(r, "saved", nullptr);
    }
    center.removeObserver(&middle, "saved", &senderA);
    center.postNotification("saved", &senderA, nullptr, false);
    EXPECT_EQ(log.take(), Log{});
    center.removeObserver(&first, "saved", nullptr);

    // A new list for the name.
    center.addObserver(&last, "saved", nullptr);
    center.postNotification("saved", nullptr, nullptr, false);
    EXPECT_EQ(log.take(), Log{"last:saved"});
}

TEST(NotificationCenter, NestedPostIsDeliveredBeforeTheOuterGoesOn) {
    CallLog log;
    KxEdLibNotificationCenter center;
    Recorder outer(log, "outer");
    Recorder after(log, "after");
    Recorder inner(log, "inner");
    outer.m_then = [&](const KxString& name) {
        if (name == KxString("load")) {
            // A local payload is enough, because the nested post returns only after inner and
            // after have been called.
            const KxVariant step(2);
            center.postNotification("step", nullptr, &step, false);
        }
    };
    center.addObserver(&outer, "load", nullptr);
    center.addObserver(&after, "load", nullptr);
    center.addObserver(&inner, "step", nullptr);
    center.addObserver(&after, "step", nullptr);
    const KxVariant one(1);
    center.postNotification("load", nullptr, &one, false);
    EXPECT_EQ(log.take(), (Log{"outer:load:1", "inner:step:2", "after:step:2", "after:load:1"}));
}

// Threads made through the platform, so that virtual time knows when all of them wait.
class Thread {
public:
    // The new thread may enter run() before CreateThread returns, so m_body and m_id must be
    // initialized by then, which holds because the thread is made in the constructor's body. The
    // thread keeps this object's address: the object must stay in place until join() has
    // succeeded.
    explicit Thread(std::function<void()> body) : m_body(std::move(body)) {
        m_handle = CreateThread(nullptr, 0, &Thread::run, this, 0, nullptr);
    }
    ~Thread() { CloseHandle(m_handle); }
    // False when the thread is still blocked once every thread waits (virtual time jumps).
    bool join() { return WaitForSingleObject(m_handle, 60000) == WAIT_OBJECT_0; }
    // Zero until run() has stored it, so read it after join().
    DWORD id() const { return m_id; }

private:
    static DWORD run(LPVOID self) {
        auto* thread = static_cast<Thread*>(self);
        thread->m_id = GetCurrentThreadId();
        thread->m_body();
        return 0;
    }

    std::function<void()> m_body;
    HANDLE m_handle;
    std::atomic<DWORD> m_id{0};
};

class NotificationThreads : public ::testing::Test {
protected:
    // As a fixture member it is set up before the test body creates a thread and taken down after
    // the body's locals are gone.
    KxVirtualTimeScope m_virtualTime;
    // Returns once every other thread waits.
    static void settle() { Sleep(10); }
};

TEST_F(NotificationThreads, AsyncPostsAreDeliveredOnThePostingThread) {
    KxSetMainThread();
    CallLog log;
    KxEdLibNotificationCenter center;
    Recorder recorder(log, "r");
    std::atomic<DWORD> calledOn{0};
    recorder.m_then = [&](const KxString&) { calledOn = GetCurrentThreadId(); };
    center.addObserver(&recorder, "x", nullptr);
    center.postNotification("x", nullptr, nullptr, true);
    // The call is already logged when the asynchronous post returns, so nothing was put off to
    // another thread or a later moment.
    EXPECT_EQ(log.take(), Log{"r:x"});
    Thread poster([&] { center.postNotification("x", nullptr, nullptr, true); });
    ASSERT_TRUE(poster.join());
    EXPECT_EQ(log.take(), Log{"r:x"});
    EXPECT_EQ(calledOn.load(), poster.id());
}

TEST_F(NotificationThreads, ChangesWaitForDeliveriesAndHoldBackNewOnes) {
    CallLog log;
    KxEdLibNotificationCenter center;
    KxEvent gate;
    Recorder slow(log, "slow");
    slow.m_then = [&](const KxString& name) {
        gate.wait(-1);
        log.add(std::string("end:") + name.c_str());
    };
    Recorder late(log, "late");
    center.addObserver(&slow, "one", nullptr);
    center.addObserver(&slow, "two", nullptr);

    Thread first([&] { center.postNotification("one", nullptr, nullptr, false); });
    Thread second([&] { center.postNotification("two", nullptr, nullptr, false); });
    settle();
    // Both handlers are inside their calls at the same time.
    Log running = log.take();
    // Either post may have started first, so the entries are sorted before comparing.
    std::sort(running.begin(), running.end());
    EXPECT_EQ(running, (Log{"slow:one", "slow:two"}));

    Thread adder([&] {
        center.addObserver(&late, "three", nullptr);
        log.add("added");
    });
    // The registration must already be waiting when third posts. Without this pause the post could
    // get in first and find no observer for "three".
    settle();
    Thread third([&] { center.postNotification("three", nullptr, nullptr, false); });
    settle();
    EXPECT_EQ(log.take(), Log{}); // the registration waits, and the third post behind it

    // Both slow handlers wait on this one gate, and a single set() has to let both go on.
    gate.set();
    for (Thread* t : {&first, &second, &adder, &third}) {
        ASSERT_TRUE(t->join());
    }
    Log done = log.take();
    ASSERT_EQ(done.size(), 4u);
    // The two slow calls may end in either order, but both come before the registration. "added"
    // and "late:three" are written by different threads once the registration is through, so that
    // pair is sorted separately.
    std::sort(done.begin(), done.begin() + 2);
    EXPECT_EQ(done[0], "end:one");
    EXPECT_EQ(done[1], "end:two");
    // The third post reached the observer that the registration added.
    std::sort(done.begin() + 2, done.end());
    EXPECT_EQ(done[2], "added");
    EXPECT_EQ(done[3], "late:three");
}

// Covers a possible deadlock: the registration waits for the outer delivery, so a nested post that
// queued behind the registration would wait for it in turn. The joins would then time out in
// virtual time and return false.
TEST_F(NotificationThreads, HandlerPostsAgainWhileAChangeWaits) {
    CallLog log;
    KxEdLibNotificationCenter center;
    KxEvent gate;
    Recorder outer(log, "outer");
    Recorder inner(log, "inner");
    Recorder extra(log, "extra");
    outer.m_then = [&](const KxString&) {
        gate.wait(-1);
        center.postNotification("inner", nullptr, nullptr, false);
    };
    center.addObserver(&outer, "outer", nullptr);
    center.addObserver(&inner, "inner", nullptr);

    Thread poster([&] { center.postNotification("outer", nullptr, nullptr, false); });
    settle();
    // extra registers for the very name that the nested post uses, so its absence from the log
    // shows that the registration took effect after that post.
    Thread adder([&] { center.addObserver(&extra, "inner", nullptr); });
    settle();
    gate.set();
    ASSERT_TRUE(poster.join());
    ASSERT_TRUE(adder.join());
    // The nested post did not wait for the registration, which waited for the outer delivery.
    EXPECT_EQ(log.take(), (Log{"outer:outer", "inner:inner"}));
}

TEST_F(NotificationThreads, ManyPostersWhileObserversComeAndGo) {
    KxEdLibNotificationCenter center;
    // Each of the 4 * 300 = 1200 ticks calls counter once, and counter posts "nested" once, so
    // both totals must be 1200 whatever the interleaving.
    std::atomic<int> stable{0};
    std::atomic<int> nested{0};
    struct Counter : KxEdLibNotificationHandler {
        std::function<void(const KxString&)> body;
        void handleNotification(const KxString& name, const KxVariant*, void*) override { body(name); }
    } counter, nestedCounter, churn;
    counter.body = [&](const KxString&) {
        ++stable;
        center.postNotification("nested", nullptr, nullptr, false);
    };
    nestedCounter.body = [&](const KxString&) { ++nested; };
    churn.body = [](const KxString&) {};
    center.addObserver(&counter, "tick", nullptr);
    center.addObserver(&nestedCounter, "nested", nullptr);

    constexpr int kPosters = 4;
    constexpr int kPosts = 300;
    std::vector<std::unique_ptr<Thread>> threads;
    for (int i = 0; i < kPosters; ++i) {
        threads.push_back(std::make_unique<Thread>([&] {
            for (int n = 0; n < kPosts; ++n) {
                center.postNotification("tick", nullptr, nullptr, false);
            }
        }));
    }
    threads.push_back(std::make_unique<Thread>([&] {
        for (int n = 0; n < kPosts; ++n) {
            center.addObserver(&churn, "tick", nullptr);
            // The "nested" posts carry no sender, so this filter never matches: the list changes
            // under the posters without adding calls. The "tick" registration can be called, but
            // its body is empty.
            center.addObserver(&churn, "nested", &senderA);
            center.removeObserver(&churn, "tick", nullptr);
            center.removeObserver(&churn, "nested", &senderA);
        }
    }));
    for (auto& t : threads) {
        ASSERT_TRUE(t->join());
    }
    EXPECT_EQ(stable.load(), kPosters * kPosts);
    EXPECT_EQ(nested.load(), kPosters * kPosts);
}

} // namespace
