#pragma once
// A node of a circular doubly linked list, and the list's head alike: an empty list is a head
// whose links point to itself. Nothing here locks; callers hold the lock of the list's owner.

struct KxLink {
    KxLink* next;
    KxLink* previous;

    void Initialize() { next = previous = this; }
    bool IsEmpty() const { return next == this; }
    bool IsQueued() const { return next != nullptr; }

    // Joins the node's neighbours and clears its links.
    void Unlink() {
        next->previous = previous;
        previous->next = next;
        next = previous = nullptr;
    }
    void PushFront(KxLink* node) {
        node->next = next;
        node->previous = this;
        next->previous = node;
        next = node;
    }
    void PushBack(KxLink* node) {
        node->next = this;
        node->previous = previous;
        previous->next = node;
        previous = node;
    }
    // Null when the list is empty.
    KxLink* PopFront() {
        if (IsEmpty()) {
            return nullptr;
        }
        KxLink* node = next;
        node->Unlink();
        return node;
    }
    // Moves every node of this list, in order, to the end of `destination`.
    void SpliceTo(KxLink& destination) {
        if (IsEmpty()) {
            return;
        }
        next->previous = destination.previous;
        destination.previous->next = next;
        previous->next = &destination;
        destination.previous = previous;
        Initialize();
    }
};
