#pragma once
// A hash table of chained buckets with a bucket count fixed at construction, keyed by KxString
// (KxHashString) or KxVariant (KxVariant::hash), holding pointers. Insertion goes to the head of
// the key's chain. No locking: one thread at a time, or under the owner's lock.

#include "foundation/KxException.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>
#include <cstdlib>
#include <new>

inline std::uint32_t KxHashKey(const KxString& key) {
    return KxHashString(key);
}
inline bool KxKeysEqual(const KxString& a, const KxString& b) {
    return a == b;
}
inline std::uint32_t KxHashKey(const KxVariant& key) {
    return key.hash();
}
// Keys meet by the dictionaries' key order: compare() takes the integer 0 for any text that is
// not a number, which would let unrelated keys in one chain take each other's place.
inline bool KxKeysEqual(const KxVariant& a, const KxVariant& b) {
    return a.keyOrder(b) == 0;
}

template <typename K, typename V> class KxHashTable {
public:
    // Throws eKxExceptionNoMemory when the bucket array cannot be allocated.
    explicit KxHashTable(std::uint32_t bucketCount) : m_bucketCount(bucketCount == 0 ? 1 : bucketCount) {
        m_buckets = static_cast<Node**>(std::calloc(m_bucketCount, sizeof(Node*)));
        if (m_buckets == nullptr) {
            throw eKxExceptionNoMemory;
        }
    }
    KxHashTable(const KxHashTable&) = delete;
    KxHashTable& operator=(const KxHashTable&) = delete;
    virtual ~KxHashTable() {
        removeAll();
        std::free(m_buckets);
    }

    bool find(const K& key, V& value) const {
        for (const Node* node = m_buckets[bucketOf(key)]; node != nullptr; node = node->next) {
            if (KxKeysEqual(node->key, key)) {
                value = node->value;
                return true;
            }
        }
        return false;
    }

    // False, and nothing inserted, when the key is present or the node cannot be made.
    bool insert(const K& key, const V& value) {
        Node*& head = m_buckets[bucketOf(key)];
        for (const Node* node = head; node != nullptr; node = node->next) {
            if (KxKeysEqual(node->key, key)) {
                return false;
            }
        }
        Node* node = new (std::nothrow) Node{key, value, head};
        if (node == nullptr) {
            return false;
        }
        head = node;
        return true;
    }

    // Unlinks and deletes the node of the key; false when the key is absent.
    bool remove(const K& key) {
        for (Node** link = &m_buckets[bucketOf(key)]; *link != nullptr; link = &(*link)->next) {
            if (KxKeysEqual((*link)->key, key)) {
                Node* node = *link;
                *link = node->next;
                delete node;
                return true;
            }
        }
        return false;
    }

    // Deletes every node; the bucket array stays.
    void removeAll() {
        for (std::uint32_t i = 0; i < m_bucketCount; ++i) {
            Node* node = m_buckets[i];
            while (node != nullptr) {
                Node* next = node->next;
                delete node;
                node = next;
            }
            m_buckets[i] = nullptr;
        }
    }

    std::uint32_t bucketCount() const { return m_bucketCount; }

private:
    struct Node {
        K key;
        V value;
        Node* next;
    };

    std::uint32_t bucketOf(const K& key) const { return KxHashKey(key) % m_bucketCount; }

    Node** m_buckets = nullptr;
    std::uint32_t m_bucketCount;
};
