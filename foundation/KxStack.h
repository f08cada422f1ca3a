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
        Node* node = new (std::nothrow) Node{value, top_};
        if (node == nullptr) {
            return false;
        }
        top_ = node;
        ++count_;
        return true;
    }

    // Moves the top value out; false when the stack is empty.
    bool pop(T& value) {
        if (top_ == nullptr) {
            return false;
        }
        value = std::move(top_->value);
        dropTop();
        return true;
    }

    // The top value, null when the stack is empty.
    T* top() { return top_ == nullptr ? nullptr : &top_->value; }
    const T* top() const { return top_ == nullptr ? nullptr : &top_->value; }
    int count() const { return count_; }

    void removeAll() {
        while (top_ != nullptr) {
            dropTop();
        }
        count_ = 0;
    }

private:
    struct Node {
        T value;
        Node* next;
    };

    void dropTop() {
        Node* node = top_;
        top_ = node->next;
        delete node;
        --count_;
    }

    Node* top_ = nullptr;
    int count_ = 0;
};
