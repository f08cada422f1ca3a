#pragma once
// The device's application contexts in a spin-locked doubly linked list. Each operation takes
// the lock unless the caller says it holds it already.

#include "drivers/usb/lib/KxPoolObject.h"
#include "drivers/usb/lib/KxSpinLock.h"
#include "platform/kernel/NtTypes.h"

class KxAppContext;

class KxAppContextList {
public:
    KxAppContextList() = default;
    ~KxAppContextList();
    KxAppContextList(const KxAppContextList&) = delete;
    KxAppContextList& operator=(const KxAppContextList&) = delete;

    bool Initialize() { return m_lock.Initialize(); }
    void Lock() { m_lock.Acquire(); }
    void Unlock() { m_lock.Release(); }

    // False without memory.
    bool Add(KxAppContext* context);
    void Remove(KxAppContext* context);
    // Unlinks and returns the first context; null when empty.
    KxAppContext* TakeFirst();
    KxAppContext* FindById(ULONG id, bool lockHeld);
    ULONG Count(bool lockHeld);
    // Calls `visit` on every context with the lock held; it may not block.
    template <typename Visit> void ForEach(Visit visit) {
        m_lock.Acquire();
        for (Node* node = m_head; node != nullptr; node = node->next) {
            visit(node->context);
        }
        m_lock.Release();
    }

    // The same for a caller that holds the lock.
    template <typename Visit> void ForEachLocked(Visit visit) {
        for (Node* node = m_head; node != nullptr; node = node->next) {
            visit(node->context);
        }
    }

private:
    struct Node : KxPoolObject {
        KxAppContext* context = nullptr;
        Node* previous = nullptr;
        Node* next = nullptr;
    };

    KxSpinLock m_lock;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    ULONG m_count = 0;
};
