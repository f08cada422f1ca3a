#pragma once
// The base of the driver-side ordered maps: a binary search tree whose node operations are
// virtual, so that the red-black layers can replace them.

#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

namespace kxdrv {

// Key order of the trees: integers by value, strings by KxStringEx::compare over the whole text.
template <typename K> int kxCompareKeys(const K& a, const K& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}
inline int kxCompareKeys(const KxStringEx& a, const KxStringEx& b) {
    return a.compare(b, 0, 0);
}

template <typename K, typename V> class BinaryTree {
public:
    struct Node {
        Node(const K& k, const V& v) : key(k), value(v) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // Deleting a node deletes its whole subtree.
        virtual ~Node() {
            delete left;
            delete right;
        }
        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
    };

    BinaryTree() = default;
    BinaryTree(const BinaryTree&) = delete;
    BinaryTree& operator=(const BinaryTree&) = delete;
    virtual ~BinaryTree() { delete m_root; }

    virtual Node* createNode(const K& key, const V& value) { return new Node(key, value); }

    // A plain leaf insert; an equal key goes to the right.
    virtual void insertNode(Node* node) { attach(node); }

    // Unlinks and deletes the node; returns the node now holding the next element, or null.
    virtual Node* removeNode(Node* z) {
        Node* next = nullptr;
        Node* y = z;
        if (z->left != nullptr && z->right != nullptr) {
            y = leftmost(z->right);
            next = z;
        } else {
            next = successor(z);
        }
        Node* x = y->left != nullptr ? y->left : y->right;
        replaceChild(y, x);
        if (y != z) {
            z->key = y->key;
            z->value = y->value;
        }
        y->left = nullptr;
        y->right = nullptr;
        delete y;
        return next;
    }

    Node* find(const K& key) const {
        Node* node = m_root;
        while (node != nullptr) {
            const int order = kxCompareKeys(key, node->key);
            if (order == 0) {
                return node;
            }
            node = order < 0 ? node->left : node->right;
        }
        return nullptr;
    }

    // The value of key; an absent key is first added with a default value.
    V& operator[](const K& key) {
        Node* node = find(key);
        if (node == nullptr) {
            node = createNode(key, V());
            insertNode(node);
        }
        return node->value;
    }

    void erase(const K& key) {
        if (Node* node = find(key)) {
            removeNode(node);
        }
    }

    std::uint32_t count() const {
        std::uint32_t n = 0;
        for (Node* node = first(); node != nullptr; node = next(node)) {
            ++n;
        }
        return n;
    }

    Node* first() const { return m_root == nullptr ? nullptr : leftmost(m_root); }

    static Node* next(Node* node) { return successor(node); }

    Node* root() const { return m_root; }

protected:
    static Node* leftmost(Node* node) {
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }

    static Node* successor(Node* node) {
        if (node->right != nullptr) {
            return leftmost(node->right);
        }
        Node* parent = node->parent;
        while (parent != nullptr && node == parent->right) {
            node = parent;
            parent = parent->parent;
        }
        return parent;
    }

    // Walks down as find does and links the node as a leaf.
    void attach(Node* node) {
        Node* parent = nullptr;
        Node* current = m_root;
        bool left = false;
        while (current != nullptr) {
            parent = current;
            left = kxCompareKeys(node->key, current->key) < 0;
            current = left ? current->left : current->right;
        }
        node->parent = parent;
        if (parent == nullptr) {
            m_root = node;
        } else if (left) {
            parent->left = node;
        } else {
            parent->right = node;
        }
    }

    // Puts child (may be null) in node's place under node's parent.
    void replaceChild(Node* node, Node* child) {
        if (child != nullptr) {
            child->parent = node->parent;
        }
        if (node->parent == nullptr) {
            m_root = child;
        } else if (node == node->parent->left) {
            node->parent->left = child;
        } else {
            node->parent->right = child;
        }
    }

    Node* m_root = nullptr;
};

} // namespace kxdrv
