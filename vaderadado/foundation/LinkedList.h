#pragma once
// The plain doubly linked list of the driver-side foundation. It frees its nodes, never what a
// raw pointer value points to; an owning value (a unique_ptr) goes with its node.

#include <cstdint>
#include <utility>

namespace kxdrv {

template <typename T> class LinkedList {
public:
    struct Node {
        Node* prev = nullptr;
        Node* next = nullptr;
        T value;
    };

    LinkedList() = default;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;
    ~LinkedList() { clear(); }

    Node* append(const T& value) { return link(new Node{tail, nullptr, value}); }
    Node* append(T&& value) { return link(new Node{tail, nullptr, std::move(value)}); }

    // Unlinks the node and hands its value over.
    T take(Node* node) {
        T value = std::move(node->value);
        remove(node);
        return value;
    }

    void remove(Node* node) {
        (node->prev != nullptr ? node->prev->next : head) = node->next;
        (node->next != nullptr ? node->next->prev : tail) = node->prev;
        delete node;
        --count;
    }

    void clear() {
        while (head != nullptr) {
            Node* next = head->next;
            delete head;
            head = next;
        }
        tail = nullptr;
        count = 0;
    }

    Node* head = nullptr;
    Node* tail = nullptr;
    std::uint32_t count = 0;

private:
    Node* link(Node* node) {
        if (tail != nullptr) {
            tail->next = node;
        } else {
            head = node;
        }
        tail = node;
        ++count;
        return node;
    }
};

} // namespace kxdrv
