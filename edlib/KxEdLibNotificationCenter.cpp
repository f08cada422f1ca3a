#include "edlib/KxEdLibNotificationCenter.h"

#include "foundation/KxException.h"

#include <new>

namespace {

constexpr std::uint32_t kNameBuckets = 31;

// The deliveries running on this thread, innermost first, so that a handler's own post does not
// wait for a change that itself waits for the delivery calling the handler.
struct DeliveryFrame {
    const void* center;
    const DeliveryFrame* outer;
};

thread_local const DeliveryFrame* t_deliveries = nullptr;

} // namespace

class KxEdLibNotificationCenter::SharedScope {
public:
    explicit SharedScope(KxEdLibNotificationCenter& center) : center_(center), frame_{&center, t_deliveries} {
        center_.lockShared();
        t_deliveries = &frame_;
    }
    ~SharedScope() {
        t_deliveries = frame_.outer;
        center_.unlockShared();
    }
    SharedScope(const SharedScope&) = delete;
    SharedScope& operator=(const SharedScope&) = delete;

private:
    KxEdLibNotificationCenter& center_;
    DeliveryFrame frame_;
};

class KxEdLibNotificationCenter::ExclusiveScope {
public:
    explicit ExclusiveScope(KxEdLibNotificationCenter& center) : center_(center) { center_.lockExclusive(); }
    ~ExclusiveScope() { center_.unlockExclusive(); }
    ExclusiveScope(const ExclusiveScope&) = delete;
    ExclusiveScope& operator=(const ExclusiveScope&) = delete;

private:
    KxEdLibNotificationCenter& center_;
};

KxEdLibNotificationCenter::KxEdLibNotificationCenter() : names_(kNameBuckets) {
    postsDone_.set();
    changeDone_.set();
}

KxEdLibNotificationCenter::~KxEdLibNotificationCenter() {
    ExclusiveScope scope(*this);
    names_.removeAll();
    for (auto* node = lists_.first(); node != nullptr; node = node->next) {
        delete node->value;
    }
}

bool KxEdLibNotificationCenter::deliveringOnThisThread() const {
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
    counterMutex_.lock();
    while (changes_ > 0 && !nested) {
        counterMutex_.unlock();
        changeDone_.wait(-1);
        counterMutex_.lock();
    }
    if (activePosts_++ == 0) {
        postsDone_.reset();
    }
    counterMutex_.unlock();
}

void KxEdLibNotificationCenter::unlockShared() {
    counterMutex_.lock();
    if (--activePosts_ == 0) {
        postsDone_.set();
    }
    counterMutex_.unlock();
}

void KxEdLibNotificationCenter::lockExclusive() {
    counterMutex_.lock();
    while (changes_ > 0) {
        counterMutex_.unlock();
        changeDone_.wait(-1);
        counterMutex_.lock();
    }
    // Raised before waiting for the deliveries, so new deliveries wait for this change.
    ++changes_;
    changeDone_.reset();
    while (activePosts_ > 0) {
        counterMutex_.unlock();
        postsDone_.wait(-1);
        counterMutex_.lock();
    }
    counterMutex_.unlock();
}

void KxEdLibNotificationCenter::unlockExclusive() {
    counterMutex_.lock();
    if (--changes_ == 0) {
        changeDone_.set();
    }
    counterMutex_.unlock();
}

void KxEdLibNotificationCenter::addObserver(KxEdLibNotificationHandler* handler, const KxString& name,
                                            void* senderFilter) {
    ExclusiveScope scope(*this);
    ObserverList* list = nullptr;
    if (!names_.find(name, list)) {
        list = new (std::nothrow) ObserverList();
        if (list == nullptr) {
            throw eKxExceptionNoMemory;
        }
        if (!lists_.append(list)) {
            delete list;
            throw eKxExceptionNoMemory;
        }
        if (!names_.insert(name, list)) {
            lists_.removeLast();
            delete list;
            throw eKxExceptionNoMemory;
        }
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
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
    if (!names_.find(name, list)) {
        return;
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
        if (node->value.handler == handler && node->value.senderFilter == senderFilter) {
            list->remove(node);
            break;
        }
    }
    if (list->count() > 0) {
        return;
    }
    names_.remove(name);
    for (auto* node = lists_.first(); node != nullptr; node = node->next) {
        if (node->value == list) {
            lists_.remove(node);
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
    SharedScope scope(*this);
    ObserverList* list = nullptr;
    if (!names_.find(name, list)) {
        return;
    }
    for (auto* node = list->first(); node != nullptr; node = node->next) {
        const Observer& observer = node->value;
        if (observer.senderFilter == nullptr || observer.senderFilter == sender) {
            observer.handler->handleNotification(name, payload, sender);
        }
    }
}
