#pragma once
// Named notifications delivered at once, on the posting thread, to every observer of the name
// whose sender filter is null or the poster. Any thread may post, and deliveries on several
// threads run side by side; adding and removing observers waits for running deliveries and
// holds back new ones. A handler may post again from inside its call (delivered at once, before
// the outer delivery goes on), but must not add or remove observers or destroy the center.

#include "edlib/KxEdLibNotificationHandler.h"
#include "foundation/KxEvent.h"
#include "foundation/KxHashTable.h"
#include "foundation/KxList.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxEdLibNotificationCenter {
public:
    struct Observer {
        KxEdLibNotificationHandler* handler; // not owned
        void* senderFilter;                  // null: every sender
    };

    // Throws eKxExceptionNoMemory when the name table cannot be made.
    KxEdLibNotificationCenter();
    // Handlers are not told.
    virtual ~KxEdLibNotificationCenter();
    KxEdLibNotificationCenter(const KxEdLibNotificationCenter&) = delete;
    KxEdLibNotificationCenter& operator=(const KxEdLibNotificationCenter&) = delete;

    // Appended after the name's other observers; the same handler with the same filter is kept
    // once. Throws eKxExceptionNoMemory when the observer cannot be stored.
    void addObserver(KxEdLibNotificationHandler* handler, const KxString& name, void* senderFilter);
    // The name's first observer with that handler and filter; unknown ones are ignored.
    void removeObserver(KxEdLibNotificationHandler* handler, const KxString& name, void* senderFilter);

    // Nothing in the programs hands posts to another thread, so an asynchronous post is
    // delivered at once like any other.
    void postNotification(const KxString& name, void* sender, const KxVariant* payload, bool async);
    // A null sender reaches only observers with a null filter.
    void deliver(const KxString& name, void* sender, const KxVariant* payload);

private:
    using ObserverList = KxList<Observer>;
    class SharedScope;
    class ExclusiveScope;

    void lockShared();
    void unlockShared();
    void lockExclusive();
    void unlockExclusive();
    bool deliveringOnThisThread() const;

    KxHashTable<KxString, ObserverList*> m_names;
    KxList<ObserverList*> m_lists;
    KxMutex m_counterMutex;
    std::int32_t m_activePosts = 0;
    std::int32_t m_changes = 0;
    KxEvent m_postsDone;  // set exactly while no delivery runs
    KxEvent m_changeDone; // set exactly while no change runs or waits
};
