#pragma once
// The plain binary search tree under the dictionary: nodes, key order, and the virtual node
// operations that the red-black tree overrides.

#include <new>
#include <type_traits>
#include <utility>

// Key order of the trees: class keys (variants, strings) by their three-way compare, plain
// keys (unsigned numbers) by their own order.
template <typename K> int KxCompareKeys(const K& a, const K& b) {
    if constexpr (std::is_class_v<K>) {
        return a.compare(b);
    } else {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
}

template <typename K, typename V> class BinaryTreeBase {
public:
    class Node {
    public:
        Node(const K& nodeKey, const V& nodeValue) : key(nodeKey), value(nodeValue) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // Frees the subtrees with the node.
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

    BinaryTreeBase() = default;
    BinaryTreeBase(const BinaryTreeBase&) = delete;
    BinaryTreeBase& operator=(const BinaryTreeBase&) = delete;
    virtual ~BinaryTreeBase() { delete root; }

    static Node* leftmost(Node* node) {
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }

    // The node of the next key, null after the largest.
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

protected:
    // A node holding copies of both, unlinked; null when it cannot be allocated.
    virtual Node* createNode(const K& key, const V& value) { return new (std::nothrow) Node(key, value); }

    // Equal keys go to the right.
    virtual void insertNode(Node* node) {
        Node* parent = nullptr;
        Node** link = &root;
        while (*link != nullptr) {
            parent = *link;
            link = KxCompareKeys(node->key, parent->key) < 0 ? &parent->left : &parent->right;
        }
        node->parent = parent;
        *link = node;
    }

    // Unlinks and deletes the node; returns the node now holding the next key, or null.
    virtual Node* removeNode(Node* z) {
        Node* next = nextAfterRemoval(z);
        release(z, splice(z).removed);
        return next;
    }

    // With two children z stays and receives its successor's entry; otherwise z leaves and the
    // next key is its successor's, found before z is unlinked.
    static Node* nextAfterRemoval(Node* z) {
        return (z->left == nullptr || z->right == nullptr) ? successor(z) : z;
    }

    // The node that leaves the tree for z: z itself with at most one child, else its successor.
    // It is spliced out here; its only child (which may be null) takes its place.
    struct Splice {
        Node* removed;
        Node* child;
        Node* childParent;
    };
    Splice splice(Node* z) {
        Node* y = (z->left == nullptr || z->right == nullptr) ? z : leftmost(z->right);
        Node* x = y->left != nullptr ? y->left : y->right;
        Node* xParent = y->parent;
        if (x != nullptr) {
            x->parent = xParent;
        }
        if (xParent == nullptr) {
            root = x;
        } else if (y == xParent->left) {
            xParent->left = x;
        } else {
            xParent->right = x;
        }
        return {y, x, xParent};
    }

    // z takes over the entry of the node that left in its place, which is then deleted with what
    // z held. Swapping instead of copying keeps removal free of allocations.
    static void release(Node* z, Node* y) {
        if (y != z) {
            using std::swap;
            swap(z->key, y->key);
            swap(z->value, y->value);
        }
        y->left = nullptr;
        y->right = nullptr;
        y->parent = nullptr;
        delete y;
    }

    Node* root = nullptr;
};
