#pragma once
// An ordered map on a red-black tree. Keys are ordered by KxCompareKeys: variants by
// KxVariant::compare, strings by KxString::compare (case significant), unsigned numbers by value.
// No locking: one thread at a time, or under the owner's lock.

#include "foundation/KxException.h"
#include "foundation/internal/RedBlackTreeBase.h"

template <typename K, typename V> class KxDictionary : public RedBlackTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;
    using RedBlackNode = typename RedBlackTreeBase<K, V>::RedBlackNode;

    // A node position; null is the end.
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(Node* node) : node_(node) {}

        // Throw eKxExceptionBadIterator at the end.
        const K& key() const { return checked()->key; }
        V& value() const { return checked()->value; }

        // To the next key; stays at the end.
        Iterator& operator++() {
            if (node_ != nullptr) {
                node_ = BinaryTreeBase<K, V>::successor(node_);
            }
            return *this;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }
        bool operator!=(const Iterator& other) const { return node_ != other.node_; }
        bool isEnd() const { return node_ == nullptr; }
        Node* node() const { return node_; }

    private:
        Node* checked() const {
            if (node_ == nullptr) {
                throw eKxExceptionBadIterator;
            }
            return node_;
        }

        Node* node_ = nullptr;
    };

    KxDictionary() = default;
    // Throw eKxExceptionNoMemory when a node cannot be made; an assigned dictionary then keeps
    // its entries.
    KxDictionary(const KxDictionary& other) : RedBlackTreeBase<K, V>() {
        root = cloneTree(other.root, nullptr);
    }
    KxDictionary& operator=(const KxDictionary& other) {
        if (this != &other) {
            Node* copy = cloneTree(other.root, nullptr);
            delete root;
            root = copy;
        }
        return *this;
    }

    Iterator find(const K& key) const {
        return findWith([&key](const K& nodeKey) { return KxCompareKeys(key, nodeKey); });
    }

    // Search with a probe that is not a K: compare(nodeKey) orders the probe against a node's key
    // exactly as KxCompareKeys would order the key the probe stands for.
    template <typename Compare> Iterator findWith(Compare compare) const {
        Node* node = root;
        while (node != nullptr) {
            const int order = compare(node->key);
            if (order == 0) {
                return Iterator(node);
            }
            node = order < 0 ? node->left : node->right;
        }
        return Iterator();
    }

    // The value under the key, inserted from a copy of defaultValue when the key is absent.
    // Throws eKxExceptionNoMemory when the node cannot be made.
    V& findOrInsert(const K& key, const V& defaultValue) {
        Iterator found = find(key);
        if (!found.isEnd()) {
            return found.value();
        }
        return insertNew(key, defaultValue);
    }

    V& operator[](const K& key) {
        Iterator found = find(key);
        if (!found.isEnd()) {
            return found.value();
        }
        return insertNew(key, V());
    }

    // Returns the node of the next key: null when the key was absent or the largest.
    Iterator remove(const K& key) {
        Iterator found = find(key);
        if (found.isEnd()) {
            return Iterator();
        }
        return Iterator(this->removeNode(found.node()));
    }

    // Clears it and returns the entry after it.
    Iterator erase(Iterator& it) {
        Node* node = it.node();
        it = Iterator();
        if (node == nullptr) {
            return Iterator();
        }
        return Iterator(this->removeNode(node));
    }

    Iterator begin() const {
        return Iterator(root == nullptr ? nullptr : BinaryTreeBase<K, V>::leftmost(root));
    }
    Iterator end() const { return Iterator(); }

    // Counted by an in-order walk.
    int count() const {
        int n = 0;
        for (Iterator it = begin(); !it.isEnd(); ++it) {
            ++n;
        }
        return n;
    }

protected:
    using BinaryTreeBase<K, V>::root;

private:
    V& insertNew(const K& key, const V& value) {
        Node* node = this->createNode(key, value);
        if (node == nullptr) {
            throw eKxExceptionNoMemory;
        }
        this->insertNode(node);
        return node->value;
    }

    // The same shape and colours: a copy in linear time, without key comparisons.
    Node* cloneTree(const Node* source, Node* parent) {
        if (source == nullptr) {
            return nullptr;
        }
        Node* node = this->createNode(source->key, source->value);
        if (node == nullptr) {
            throw eKxExceptionNoMemory;
        }
        static_cast<RedBlackNode*>(node)->colour = static_cast<const RedBlackNode*>(source)->colour;
        node->parent = parent;
        try {
            node->left = cloneTree(source->left, node);
            node->right = cloneTree(source->right, node);
        } catch (...) {
            delete node;
            throw;
        }
        return node;
    }
};
