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
        Node* node = head_;
        while (node != nullptr) {
            Node* next = node->next;
            delete node;
            node = next;
        }
        head_ = nullptr;
        tail_ = nullptr;
        count_ = 0;
    }

    // False when the node cannot be allocated.
    bool append(const T& value) {
        Node* node = new (std::nothrow) Node{tail_, nullptr, value};
        if (node == nullptr) {
            return false;
        }
        if (tail_ != nullptr) {
            tail_->next = node;
        } else {
            head_ = node;
        }
        tail_ = node;
        ++count_;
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
        if (tail_ != nullptr) {
            unlink(tail_);
        }
    }

    Node* first() const { return head_; }
    Node* last() const { return tail_; }
    int count() const { return count_; }

private:
    void unlink(Node* node) {
        (node->previous != nullptr ? node->previous->next : head_) = node->next;
        (node->next != nullptr ? node->next->previous : tail_) = node->previous;
        delete node;
        --count_;
    }

    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    int count_ = 0;
};
