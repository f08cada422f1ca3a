#pragma once
// The plain doubly linked list of the driver-side foundation. It frees its nodes, never what a
// pointer value points to.

#include <cstdint>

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

    Node* append(const T& value) {
        Node* node = new Node{tail, nullptr, value};
        if (tail != nullptr) {
            tail->next = node;
        } else {
            head = node;
        }
        tail = node;
        ++count;
        return node;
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
};

} // namespace kxdrv
