#pragma once
// The plain binary search tree under the dictionary: nodes, key order, and the virtual node
// operations that the red-black tree overrides. Nodes live in the tree's own node store; the tree
// remembers its rightmost node, so keys that arrive in ascending order link without a search.

#include "foundation/internal/KxNodeStore.h"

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
        Node(K&& nodeKey, V&& nodeValue) : key(std::move(nodeKey)), value(std::move(nodeValue)) {}
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;
        // The tree frees the subtrees: a node's storage belongs to its tree's store. No virtual
        // destructor: every tree's nodes are of this one type, so a node carries no table pointer
        // (an entry of a variant dictionary is one 64-byte cache line).
        ~Node() = default;

        K key;
        V value;
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        // Kept by the red-black tree (0 is black); the plain tree leaves it alone.
        int colour = 0;
    };

    BinaryTreeBase() = default;
    BinaryTreeBase(const BinaryTreeBase&) = delete;
    BinaryTreeBase& operator=(const BinaryTreeBase&) = delete;
    virtual ~BinaryTreeBase() { destroyTree(); }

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
    // A node holding copies of both (or taking them over), unlinked; null when it cannot be
    // allocated.
    Node* createNode(const K& key, const V& value) { return makeNode<Node>(key, value); }
    Node* createNode(K&& key, V&& value) { return makeNode<Node>(std::move(key), std::move(value)); }

    // Equal keys go to the right. A key not below the largest goes right all the way down, so it
    // is linked under the rightmost node at once.
    virtual void insertNode(Node* node) {
        if (m_root == nullptr) {
            node->parent = nullptr;
            m_root = node;
            m_last = node;
            return;
        }
        if (KxCompareKeys(node->key, m_last->key) >= 0) {
            node->parent = m_last;
            m_last->right = node;
            m_last = node;
            return;
        }
        Node* parent = nullptr;
        Node** link = &m_root;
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

    // Constructs a node of type N in a slot of the store; null when no slot can be made.
    template <typename N, typename... Args> N* makeNode(Args&&... args) {
        void* slot = m_store.allocate(sizeof(N));
        if (slot == nullptr) {
            return nullptr;
        }
        try {
            return new (slot) N(std::forward<Args>(args)...);
        } catch (...) {
            m_store.release(slot);
            throw;
        }
    }

    // Destroys an unlinked node and gives its slot back.
    void destroyNode(Node* node) {
        node->~Node();
        m_store.release(node);
    }

    // Destroys every node and frees the store: in memory order when every slot holds a node (a
    // tree that never lost one), else bottom up along the links, without recursion.
    void destroyTree() {
        if (m_store.allHeld()) {
            m_store.forEachHeld([](void* slot) { static_cast<Node*>(slot)->~Node(); });
            m_root = nullptr;
            m_last = nullptr;
            m_store.releaseAll();
            return;
        }
        Node* node = m_root;
        while (node != nullptr) {
            if (node->left != nullptr) {
                node = node->left;
            } else if (node->right != nullptr) {
                node = node->right;
            } else {
                Node* parent = node->parent;
                if (parent != nullptr) {
                    (parent->left == node ? parent->left : parent->right) = nullptr;
                }
                node->~Node();
                node = parent;
            }
        }
        m_root = nullptr;
        m_last = nullptr;
        m_store.releaseAll();
    }

    // Takes over other's nodes and store, giving it this tree's.
    void swapTree(BinaryTreeBase& other) noexcept {
        std::swap(m_root, other.m_root);
        std::swap(m_last, other.m_last);
        m_store.swap(other.m_store);
    }

    // After a removal the largest key may sit elsewhere.
    void findLast() { m_last = m_root == nullptr ? nullptr : rightmost(m_root); }

    static Node* rightmost(Node* node) {
        while (node->right != nullptr) {
            node = node->right;
        }
        return node;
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
            m_root = x;
        } else if (y == xParent->left) {
            xParent->left = x;
        } else {
            xParent->right = x;
        }
        return {y, x, xParent};
    }

    // z takes over the entry of the node that left in its place, which is then deleted with what
    // z held. Swapping instead of copying keeps removal free of allocations.
    void release(Node* z, Node* y) {
        if (y != z) {
            using std::swap;
            swap(z->key, y->key);
            swap(z->value, y->value);
        }
        y->left = nullptr;
        y->right = nullptr;
        y->parent = nullptr;
        destroyNode(y);
        findLast();
    }

    Node* m_root = nullptr;
    // The rightmost node, null when empty. Rotations keep the in-order sequence, so only removal
    // moves it.
    Node* m_last = nullptr;
    KxNodeStore m_store;
};
