/*
 * Keeps application contexts in a doubly linked list, each held by a node allocated here; nodes
 * are deleted, the contexts themselves are not. Add links at the tail and TakeFirst takes from the
 * head, so contexts leave in the order they came. Head, tail and count change together under
 * m_lock, and passing lockHeld as true is right only while that lock is held.
 */
#include "drivers/usb/KxAppContextList.h"

#include "drivers/usb/KxAppContext.h"

KxAppContextList::~KxAppContextList() {
    while (m_head != nullptr) {
        Node* next = m_head->next;
        delete m_head;
        m_head = next;
    }
}

bool KxAppContextList::Add(KxAppContext* context) {
    // Allocated before the lock is taken, so a failure returns with the list untouched.
    Node* node = new Node;
    if (node == nullptr) {
        return false;
    }
    node->context = context;
    m_lock.Acquire();
    node->previous = m_tail;
    if (m_tail != nullptr) {
        m_tail->next = node;
    } else {
        m_head = node;
    }
    m_tail = node;
    ++m_count;
    m_lock.Release();
    return true;
}

void KxAppContextList::Remove(KxAppContext* context) {
    m_lock.Acquire();
    Node* node = m_head;
    while (node != nullptr && node->context != context) {
        node = node->next;
    }
    // A missing neighbour means the node was an end, so m_head or m_tail takes the link instead;
    // removing the sole node leaves both null.
    if (node != nullptr) {
        (node->previous != nullptr ? node->previous->next : m_head) = node->next;
        (node->next != nullptr ? node->next->previous : m_tail) = node->previous;
        --m_count;
    }
    m_lock.Release();
    // Null when the context was not in the list, which delete ignores.
    delete node;
}

KxAppContext* KxAppContextList::TakeFirst() {
    m_lock.Acquire();
    KxAppContext* context = m_head != nullptr ? m_head->context : nullptr;
    m_lock.Release();
    if (context != nullptr) {
        Remove(context);
    }
    return context;
}

KxAppContext* KxAppContextList::FindById(ULONG id, bool lockHeld) {
    if (!lockHeld) {
        m_lock.Acquire();
    }
    Node* node = m_head;
    while (node != nullptr && node->context->Id() != id) {
        node = node->next;
    }
    if (!lockHeld) {
        m_lock.Release();
    }
    return node != nullptr ? node->context : nullptr;
}

ULONG KxAppContextList::Count(bool lockHeld) {
    if (!lockHeld) {
        m_lock.Acquire();
    }
    const ULONG count = m_count;
    if (!lockHeld) {
        m_lock.Release();
    }
    return count;
}
