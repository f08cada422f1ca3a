#pragma once
// An ordered map on a red-black tree. Keys are ordered by KxCompareKeys: variants by
// KxVariant::keyOrder, strings by KxString::compare (case significant), unsigned numbers by value.
// Nodes come from the dictionary's own store, a few blocks for any number of entries; keys that
// arrive in ascending order are found and linked without a search. No locking: one thread at a
// time, or under the owner's lock.

#include "foundation/KxException.h"
#include "foundation/internal/RedBlackTreeBase.h"

#include <cstddef>
#include <utility>

template <typename K, typename V> class KxDictionary : public RedBlackTreeBase<K, V> {
public:
    using Node = typename BinaryTreeBase<K, V>::Node;

    // A node position; null is the end.
    class Iterator {
    public:
        Iterator() = default;
        explicit Iterator(Node* node) : m_node(node) {}

        // Throw eKxExceptionBadIterator at the end.
        const K& key() const { return checked()->key; }
        V& value() const { return checked()->value; }

        // To the next key; stays at the end.
        Iterator& operator++() {
            if (m_node != nullptr) {
                m_node = BinaryTreeBase<K, V>::successor(m_node);
            }
            return *this;
        }
        bool operator==(const Iterator& other) const { return m_node == other.m_node; }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }
        bool isEnd() const { return m_node == nullptr; }
        Node* node() const { return m_node; }

    private:
        Node* checked() const {
            if (m_node == nullptr) {
                throw eKxExceptionBadIterator;
            }
            return m_node;
        }

        Node* m_node = nullptr;
    };

    KxDictionary() = default;
    // Throw eKxExceptionNoMemory when a node cannot be made; an assigned dictionary then keeps
    // its entries.
    KxDictionary(const KxDictionary& other) : RedBlackTreeBase<K, V>() { copyFrom(other); }
    KxDictionary& operator=(const KxDictionary& other) {
        if (this != &other) {
            KxDictionary copy(other);
            this->swapTree(copy);
        }
        return *this;
    }

    // Room for count more entries without calling the allocator again; false when it cannot be
    // made (the dictionary is unchanged and still works).
    bool reserve(int count) { return count <= 0 || this->m_store.reserve(sizeof(Node), std::size_t(count)); }
    // As reserve, the room taken from a decoded document's pool, which the dictionary then keeps
    // alive until it frees its nodes.
    bool reserve(int count, KxDocumentPool* pool) {
        return count <= 0 || this->m_store.reserve(sizeof(Node), std::size_t(count), pool);
    }

    Iterator find(const K& key) const {
        return findWith([&key](const K& nodeKey) { return KxCompareKeys(key, nodeKey); });
    }

    // Search with a probe that is not a K: compare(nodeKey) orders the probe against a node's key
    // exactly as KxCompareKeys would order the key the probe stands for.
    template <typename Compare> Iterator findWith(Compare compare) const {
        Node* node = m_root;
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
        if (V* found = findFrom(key)) {
            return *found;
        }
        return insertNew(key, defaultValue);
    }

    V& operator[](const K& key) {
        if (V* found = findFrom(key)) {
            return *found;
        }
        return insertNew(key, V());
    }

    // As operator[], taking the key over when it is inserted.
    V& operator[](K&& key) {
        if (V* found = findFrom(key)) {
            return *found;
        }
        Node* node = this->createNode(std::move(key), V());
        return linkNew(node);
    }

    // Fills an empty dictionary from entries that mostly arrive in ascending key order, as
    // decoded documents hold them: while each key is above the last, its node is linked at the
    // end with no search and no rebalancing, and the tree is balanced once, in linear time, when
    // the first key out of order arrives or the builder goes. In between the dictionary must be
    // left to the builder.
    class Builder {
    public:
        explicit Builder(KxDictionary& dictionary)
            : m_dictionary(dictionary), m_appending(dictionary.m_root == nullptr) {}
        Builder(const Builder&) = delete;
        Builder& operator=(const Builder&) = delete;
        ~Builder() { finish(); }

        // The value under the key, as operator[] gives it (a later equal key finds the earlier
        // value). Throws eKxExceptionNoMemory when the node cannot be made.
        V& operator[](K&& key) {
            if (m_appending) {
                Node* last = m_dictionary.m_last;
                if (last == nullptr || KxCompareKeys(key, last->key) > 0) {
                    // No virtual call per entry.
                    Node* node = m_dictionary.template makeNode<Node>(std::move(key), V());
                    if (node == nullptr) {
                        throw eKxExceptionNoMemory;
                    }
                    node->parent = last;
                    (last == nullptr ? m_dictionary.m_root : last->right) = node;
                    m_dictionary.m_last = node;
                    if (last != nullptr && node != nextSlot(last)) {
                        m_adjacent = false;
                    }
                    ++m_count;
                    return node->value;
                }
                finish();
            }
            return m_dictionary[std::move(key)];
        }

        // Balances what was appended; later keys go in as operator[] puts them.
        void finish() {
            if (!m_appending) {
                return;
            }
            m_appending = false;
            if (m_count == 0) {
                return;
            }
            int deepest = 0;
            while ((std::size_t(2) << deepest) <= m_count) {
                ++deepest;
            }
            Node* next = m_dictionary.m_root;
            m_dictionary.m_root =
                m_adjacent ? balancedRun(reinterpret_cast<unsigned char*>(next), m_count, 0, deepest)
                           : balanced(next, m_count, 0, deepest);
            m_dictionary.m_root->parent = nullptr;
        }

    private:
        static Node* nextSlot(Node* node) {
            return reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(node) + sizeof(Node));
        }

        // As balanced, for a chain whose count nodes lie one after the other from first (a store
        // fills a reserved block so): each node's place follows from its index, without walking the
        // chain's links, which made every step wait for the load of the last.
        static Node* balancedRun(unsigned char* first, std::size_t count, int depth, int deepest) {
            const std::size_t leftCount = count / 2;
            Node* node = reinterpret_cast<Node*>(first + leftCount * sizeof(Node));
            node->colour = colourAt(depth, deepest);
            // Subtrees of one node, half of all, are made here rather than by a call each.
            node->left = leftCount == 0   ? nullptr
                         : leftCount == 1 ? leaf(first, node, depth + 1, deepest)
                                          : balancedRun(first, leftCount, depth + 1, deepest);
            const std::size_t rightCount = count - leftCount - 1;
            unsigned char* right = first + (leftCount + 1) * sizeof(Node);
            node->right = rightCount == 0   ? nullptr
                          : rightCount == 1 ? leaf(right, node, depth + 1, deepest)
                                            : balancedRun(right, rightCount, depth + 1, deepest);
            if (node->left != nullptr) {
                node->left->parent = node;
            }
            if (node->right != nullptr) {
                node->right->parent = node;
            }
            return node;
        }

        static Node* leaf(unsigned char* at, Node* parent, int depth, int deepest) {
            Node* node = reinterpret_cast<Node*>(at);
            node->left = nullptr;
            node->right = nullptr;
            node->parent = parent;
            node->colour = colourAt(depth, deepest);
            return node;
        }

        static int colourAt(int depth, int deepest) {
            return depth == deepest && depth > 0 ? RedBlackTreeBase<K, V>::Red
                                                 : RedBlackTreeBase<K, V>::Black;
        }

        // The next count nodes of the chain as a tree of subtrees that differ by one node at
        // most, so every level but the deepest is full: black above it, red on it, the red-black
        // rules hold.
        static Node* balanced(Node*& next, std::size_t count, int depth, int deepest) {
            if (count == 0) {
                return nullptr;
            }
            const std::size_t leftCount = count / 2;
            Node* left = balanced(next, leftCount, depth + 1, deepest);
            Node* node = next;
            next = node->right;
            node->left = left;
            if (left != nullptr) {
                left->parent = node;
            }
            node->right = balanced(next, count - leftCount - 1, depth + 1, deepest);
            if (node->right != nullptr) {
                node->right->parent = node;
            }
            node->colour = colourAt(depth, deepest);
            return node;
        }

        KxDictionary& m_dictionary;
        bool m_appending;
        // Every appended node lies right after the one before it.
        bool m_adjacent = true;
        std::size_t m_count = 0;
    };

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
        return Iterator(m_root == nullptr ? nullptr : BinaryTreeBase<K, V>::leftmost(m_root));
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
    using BinaryTreeBase<K, V>::m_root;

private:
    // The value under an existing key, or null. A key above the largest needs no search, so
    // ascending keys cost one comparison each.
    V* findFrom(const K& key) {
        Node* last = this->m_last;
        if (last == nullptr) {
            return nullptr;
        }
        const int order = KxCompareKeys(key, last->key);
        if (order >= 0) {
            return order == 0 ? &last->value : nullptr;
        }
        Iterator found = find(key);
        return found.isEnd() ? nullptr : &found.value();
    }

    V& insertNew(const K& key, const V& value) { return linkNew(this->createNode(key, value)); }

    V& linkNew(Node* node) {
        if (node == nullptr) {
            throw eKxExceptionNoMemory;
        }
        this->insertNode(node);
        return node->value;
    }

    // The same shape and colours: a copy in linear time, without key comparisons, into storage
    // made at once. Each node is linked before its children are made, so a failure leaves a tree
    // that the base destructor frees.
    void copyFrom(const KxDictionary& other) {
        if (other.m_root == nullptr) {
            return;
        }
        this->m_store.reserve(sizeof(Node), std::size_t(other.count()));
        cloneTree(other.m_root, nullptr, &m_root);
        this->findLast();
    }

    void cloneTree(const Node* source, Node* parent, Node** link) {
        Node* node = this->createNode(source->key, source->value);
        if (node == nullptr) {
            throw eKxExceptionNoMemory;
        }
        node->colour = source->colour;
        node->parent = parent;
        *link = node;
        if (source->left != nullptr) {
            cloneTree(source->left, node, &node->left);
        }
        if (source->right != nullptr) {
            cloneTree(source->right, node, &node->right);
        }
    }
};
