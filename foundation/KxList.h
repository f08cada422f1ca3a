#pragma once
// A doubly linked list. A node pointer is the iterator; null is the end. No locking: one thread
// at a time, or under the owner's lock.

#include <new>

template <typename T> class KxList {
public:
    struct Node {
        Node* previous;
        Node* next;
        T value;
    };

    KxList() = default;
    KxList(const KxList&) = delete;
    KxList& operator=(const KxList&) = delete;
    virtual ~KxList() {
        Node* node = m_head;
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        m_head = nullptr;
        m_tail = nullptr;
        m_count = 0;
    }

    // False when the node cannot be allocated.
    bool append(const T& value) {
        Node* node = new (std::nothrow) Node{m_tail, nullptr, value};
        if (node == nullptr) {
            return false;
        }
        if (m_tail != nullptr) {
            m_tail->next = node;
        } else {
            m_head = node;
        }
        m_tail = node;
        ++m_count;
        return true;
    }

    // Frees the node, clears the given iterator and returns the node after it.
    Node* remove(Node*& iterator) {
        Node* node = iterator;
        iterator = nullptr;
        if (node == nullptr) {
            return nullptr;
        }
        Node* next = node->next;
        unlink(node);
        return next;
    }

    void removeLast() {
        if (m_tail != nullptr) {
            unlink(m_tail);
        }
    }

    Node* first() const { return m_head; }
    Node* last() const { return m_tail; }
    int count() const { return m_count; }

private:
    void unlink(Node* node) {
        (node->previous != nullptr ? node->previous->next : m_head) = node->next;
        (node->next != nullptr ? node->next->previous : m_tail) = node->previous;
        delete node;
        --m_count;
    }

    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    int m_count = 0;
};
