/*
 * Calls registered handlers by notification name, on the thread that posts. A mutex, two counters
 * and two events form a reader-writer lock around the observer lists: deliveries share it, while
 * adding and removing observers excludes them and each other. Handlers run with the shared side
 * held, so they may post again, but they must not add or remove observers on the same center,
 * since that would wait for the delivery calling them.
 */
#include "edlib/KxEdLibNotificationCenter.h"

#include "foundation/KxException.h"

#include <new>

namespace {

constexpr std::uint32_t kNameBuckets = 31;

// The deliveries running on this thread, innermost first, so that a handler's own post does not
// wait for a change that itself waits for the delivery calling the handler.
struct DeliveryFrame {
    // Only compared, to tell one center's deliveries from another's.
    const void* center;
    const DeliveryFrame* outer;
};

thread_local const DeliveryFrame* t_deliveries = nullptr;

} // namespace

class KxEdLibNotificationCenter::SharedScope {
public:
    explicit SharedScope(KxEdLibNotificationCenter& center)
        : m_center(center), m_frame{&center, t_deliveries} {
        // The frame is linked only after locking, because lockShared reads the chain to see
        // whether an outer delivery is running; linked earlier, every post would look nested.
        m_center.lockShared();
        t_deliveries = &m_frame;
    }
    ~SharedScope() {
        t_deliveries = m_frame.outer;
        m_center.unlockShared();
    }
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

private:
    KxEdLibNotificationCenter& m_center;
    DeliveryFrame m_frame;
};

class KxEdLibNotificationCenter::ExclusiveScope {
public:
    explicit ExclusiveScope(KxEdLibNotificationCenter& center) : m_center(center) {
        m_center.lockExclusive();
    }
    // Releases the lock on the early returns and throws of addObserver and removeObserver too.
    ~ExclusiveScope() { m_center.unlockExclusive(); }
    ExclusiveScope(const ExclusiveScope&) = delete;
    ExclusiveScope& operator=(const ExclusiveScope&) = delete;

private:
    KxEdLibNotificationCenter& m_center;
};

KxEdLibNotificationCenter::KxEdLibNotificationCenter() : m_names(kNameBuckets) {
    // Nothing is running yet, so both events start set, in step with their zero counters.
    m_postsDone.set();
    m_changeDone.set();
}

KxEdLibNotificationCenter::~KxEdLibNotificationCenter() {
    // Waits for running deliveries before the lists are freed. The scope ends before the members
    // are destroyed, so unlocking still finds its mutex and events.
    ExclusiveScope scope(*this);
    m_names.removeAll();
    for (auto* node = m_lists.first(); node != nullptr; node = node->next) {
        delete node->value;
    }
}

bool KxEdLibNotificationCenter::deliveringOnThisThread() const {
    // The whole chain is searched, because a handler may post to a second center whose handler
    // posts back to this one.
    for (const DeliveryFrame* frame = t_deliveries; frame != nullptr; frame = frame->outer) {
        if (frame->center == this) {
            return true;
        }
    }
    return false;
}

// Each event mirrors its counter (set exactly while the counter is 0) and changes only under the
// counter mutex. A waiter therefore never misses a wake-up: a waiter that woke first cannot reset
// the event under another one that is about to wait.
void KxEdLibNotificationCenter::lockShared() {
    const bool nested = deliveringOnThisThread();
    m_counterMutex.lock();
    // A nested post goes ahead even while a change is pending: the change waits for the outer
    // delivery, which cannot end before this post returns.
    while (m_changes > 0 && !nested) {
        m_counterMutex.unlock();
        m_changeDone.wait(-1);
        m_counterMutex.lock();
    }
    if (m_activePosts++ == 0) {
        m_postsDone.reset();
    }
    m_counterMutex.unlock();
}

void KxEdLibNotificationCenter::unlockShared() {
    m_counterMutex.lock();
    if (--m_activePosts == 0) {
        m_postsDone.set();
    }
    m_counterMutex.unlock();
}

void KxEdLibNotificationCenter::lockExclusive() {
    m_counterMutex.lock();
    // Tested again after each wake-up, since one set can wake several waiters and another may have
    // gone first. This keeps m_changes at 0 or 1.
    while (m_changes > 0) {
        m_counterMutex.unlock();
        m_changeDone.wait(-1);
        m_counterMutex.lock();
    }
    // Raised before waiting for the deliveries, so new deliveries wait for this change.
    ++m_changes;
    m_changeDone.reset();
    // Nested posts can still raise the count here, so one wake-up does not prove that all
    // deliveries have ended.
    while (m_activePosts > 0) {
        m_counterMutex.unlock();
        m_postsDone.wait(-1);
        m_counterMutex.lock();
    }
    // The mutex is not held during the change; the raised m_changes alone keeps others out.
    m_counterMutex.unlock();
}

void KxEdLibNotificationCenter::unlockExclusive() {
    m_counterMutex.lock();
    if (--m_changes == 0) {
        m_changeDone.set();
    }
    m_counterMutex.unlock();
}

void KxEdLibNotificationCenter::addObserver(KxEdLibNotificationHandler* handler, const KxString& name,
                                            void* senderFilter) {
    ExclusiveScope scope(*this);
    ObserverList* list = nullptr;
    if (!m_names.find(name, list)) {
        list = new (std::nothrow) ObserverList();
        if (list == nullptr) {
            throw eKxExceptionNoMemory;
        }
        if (!m_lists.append(list)) {
            delete list;
            throw eKxExceptionNoMemory;
        }
        if (!m_names.insert(name, list)) {
            // With the exclusive side held, the last list is still the one just appended.
            m_lists.removeLast();
            delete list;
            throw eKxExceptionNoMemory;
        }
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
        // The same pair is kept once, but a handler registered both without a filter and with a
        // matching one is called twice per post.
        if (node->value.handler == handler && node->value.senderFilter == senderFilter) {
            return;
        }
    }
    if (!list->append(Observer{handler, senderFilter})) {
        throw eKxExceptionNoMemory;
    }
}

void KxEdLibNotificationCenter::removeObserver(KxEdLibNotificationHandler* handler, const KxString& name,
                                               void* senderFilter) {
    ExclusiveScope scope(*this);
    ObserverList* list = nullptr;
    if (!m_names.find(name, list)) {
        return;
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
        // The filter must be equal, so a null filter removes only the registration made with null,
        // not all of the handler's registrations.
        if (node->value.handler == handler && node->value.senderFilter == senderFilter) {
            list->remove(node);
            break;
        }
    }
    if (list->count() > 0) {
        return;
    }
    // The name and the owning entry both go before the list is deleted, so neither keeps a
    // dangling pointer. No delivery can be walking the list, because the exclusive side is held.
    m_names.remove(name);
    for (auto* node = m_lists.first(); node != nullptr; node = node->next) {
        if (node->value == list) {
            m_lists.remove(node);
            break;
        }
    }
    delete list;
}

void KxEdLibNotificationCenter::postNotification(const KxString& name, void* sender, const KxVariant* payload,
                                                 bool /*async*/) {
    deliver(name, sender, payload);
}

void KxEdLibNotificationCenter::deliver(const KxString& name, void* sender, const KxVariant* payload) {
    // Held for the whole walk, so the list and its nodes cannot disappear while a handler runs.
    SharedScope scope(*this);
    ObserverList* list = nullptr;
    if (!m_names.find(name, list)) {
        return;
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
        const Observer& observer = node->value;
        if (observer.senderFilter == nullptr || observer.senderFilter == sender) {
            // The payload is passed on as posted, so a handler gets null when the poster gave
            // none.
            observer.handler->handleNotification(name, payload, sender);
        }
    }
}
