#pragma once
// A singly linked stack. No locking: one thread at a time, or under the owner's lock.

#include <new>
#include <utility>

template <typename T> class KxStack {
public:
    KxStack() = default;
    KxStack(const KxStack&) = delete;
    KxStack& operator=(const KxStack&) = delete;
    virtual ~KxStack() { removeAll(); }

    // False when the node cannot be allocated.
    bool push(const T& value) {
        Node* node = new (std::nothrow) Node{value, m_top};
        if (node == nullptr) {
            return false;
        }
        m_top = node;
        ++m_count;
        return true;
    }

    // Moves the top value out; false when the stack is empty.
    bool pop(T& value) {
        if (m_top == nullptr) {
            return false;
        }
        value = std::move(m_top->value);
        dropTop();
        return true;
    }

    // The top value, null when the stack is empty.
    T* top() { return m_top == nullptr ? nullptr : &m_top->value; }
    const T* top() const { return m_top == nullptr ? nullptr : &m_top->value; }
    int count() const { return m_count; }

    void removeAll() {
        while (m_top != nullptr) {
            dropTop();
        }
        m_count = 0;
    }

private:
    struct Node {
        T value;
        Node* next;
    };

    void dropTop() {
        Node* node = m_top;
        m_top = node->next;
        delete node;
        --m_count;
    }

    Node* m_top = nullptr;
    int m_count = 0;
};
