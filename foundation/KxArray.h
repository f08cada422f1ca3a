#pragma once
// A growable array with free room at both ends: removals at the front only advance the start,
// and a full storage first reuses that room before it grows. Elements are moved as raw bytes, so
// T must be relocatable (the variants, strings, pointers and records the programs keep are).
// No locking: one thread at a time, or under the owner's lock.

#include "foundation/KxException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

template <typename T> class KxArray {
public:
    // Three-way comparison of two elements for heapSort, with the caller's value.
    using CompareFunction = int (*)(const T& a, const T& b, void* user);

    // Throws eKxExceptionNoMemory when the storage cannot be allocated.
    KxArray() : m_items(allocateSlots(kDefaultGrowBy)), m_capacity(kDefaultGrowBy) {}
    KxArray(const KxArray& other) { copyFrom(other); }
    // The target keeps its elements when the copy cannot be made (eKxExceptionNoMemory).
    KxArray& operator=(const KxArray& other) {
        if (this != &other) {
            KxArray copy(other);
            swapWith(copy);
        }
        return *this;
    }
    virtual ~KxArray() {
        removeAll();
        std::free(static_cast<void*>(m_items));
    }

    int count() const { return m_end - m_start; }

    // Throw eKxExceptionNoMemory without storage, eKxExceptionOutOfRange outside the elements.
    T& at(int index) { return m_items[checkedSlot(index)]; }
    const T& at(int index) const { return m_items[checkedSlot(index)]; }

    bool append(const T& value) {
        if (m_items == nullptr) {
            return false;
        }
        const T* source = &value;
        if (m_end == m_capacity) {
            // The value may be one of the elements, which move below.
            const bool inside = source >= m_items && source < m_items + m_capacity;
            const std::ptrdiff_t slot = inside ? source - m_items : 0;
            if (m_start > 0) {
                std::memmove(static_cast<void*>(m_items + m_start - 1),
                             static_cast<const void*>(m_items + m_start),
                             std::size_t(m_end - m_start) * sizeof(T));
                --m_start;
                --m_end;
                if (inside) {
                    source = m_items + slot - 1;
                }
            } else {
                if (m_capacity > INT32_MAX - m_growBy) {
                    return false;
                }
                void* grown =
                    std::realloc(static_cast<void*>(m_items), std::size_t(m_capacity + m_growBy) * sizeof(T));
                if (grown == nullptr) {
                    return false;
                }
                m_items = static_cast<T*>(grown);
                m_capacity += m_growBy;
                if (inside) {
                    source = m_items + slot;
                }
            }
        }
        new (static_cast<void*>(m_items + m_end)) T(*source);
        ++m_end;
        return true;
    }

    // Room for count elements from the first live one, so that appending up to count grows the
    // storage once at most; false when it cannot be made (the array is unchanged).
    bool reserve(int count) {
        if (m_items == nullptr || count <= m_capacity - m_start) {
            return m_items != nullptr;
        }
        if (count > INT32_MAX - m_start) {
            return false;
        }
        void* grown = std::realloc(static_cast<void*>(m_items), std::size_t(m_start + count) * sizeof(T));
        if (grown == nullptr) {
            return false;
        }
        m_items = static_cast<T*>(grown);
        m_capacity = m_start + count;
        return true;
    }

    // Closes the gap by moving the shorter side.
    bool removeAt(int index) {
        if (m_items == nullptr || index < 0 || index >= m_end - m_start) {
            return false;
        }
        const int a = m_start + index;
        m_items[a].~T();
        if (a == m_end - 1) {
            --m_end;
        } else if (a == m_start) {
            ++m_start;
        } else if (a - m_start < m_end - a) {
            std::memmove(static_cast<void*>(m_items + m_start + 1),
                         static_cast<const void*>(m_items + m_start), std::size_t(a - m_start) * sizeof(T));
            ++m_start;
        } else {
            std::memmove(static_cast<void*>(m_items + a), static_cast<const void*>(m_items + a + 1),
                         std::size_t(m_end - a - 1) * sizeof(T));
            --m_end;
        }
        return true;
    }

    // Destroys every element; the storage stays.
    void removeAll() {
        for (int i = m_start; i < m_end; ++i) {
            m_items[i].~T();
        }
        m_start = 0;
        m_end = 0;
    }

    // Index of the first element equal to value, -1 when there is none.
    int indexOf(const T& value) const {
        if (m_items == nullptr) {
            return -1;
        }
        for (int i = m_start; i < m_end; ++i) {
            if (m_items[i] == value) {
                return i - m_start;
            }
        }
        return -1;
    }

    // Ascending heap sort of the elements; not stable.
    void heapSort(CompareFunction compare, void* user) {
        const int n = m_end - m_start;
        if (n < 2) {
            return;
        }
        T* base = m_items + m_start;
        for (int parent = (n - 1) / 2; parent >= 0; --parent) {
            siftDown(base, parent, n - 1, compare, user);
        }
        for (int last = n - 1; last >= 1; --last) {
            swapSlots(base, 0, last);
            siftDown(base, 0, last - 1, compare, user);
        }
    }

protected:
    static constexpr int kDefaultGrowBy = 8;

    int m_growBy = kDefaultGrowBy;
    T* m_items = nullptr;
    int m_capacity = 0;
    int m_start = 0;
    int m_end = 0;

private:
    // Not "slots": Qt defines that word away, and a file that includes Qt first would get a
    // function that allocates nothing under the same name.
    static T* allocateSlots(int count) {
        void* storage = std::malloc(std::size_t(count) * sizeof(T));
        if (storage == nullptr) {
            throw eKxExceptionNoMemory;
        }
        return static_cast<T*>(storage);
    }

    int checkedSlot(int index) const {
        if (m_items == nullptr) {
            throw eKxExceptionNoMemory;
        }
        if (index < 0 || index >= m_end - m_start) {
            throw eKxExceptionOutOfRange;
        }
        return m_start + index;
    }

    // Copies every element into the slot of the same index.
    void copyFrom(const KxArray& other) {
        m_growBy = other.m_growBy;
        if (other.m_items == nullptr) {
            return;
        }
        m_items = allocateSlots(other.m_capacity);
        m_capacity = other.m_capacity;
        m_start = other.m_start;
        m_end = other.m_start;
        try {
            while (m_end < other.m_end) {
                new (static_cast<void*>(m_items + m_end)) T(other.m_items[m_end]);
                ++m_end;
            }
        } catch (...) {
            removeAll();
            std::free(static_cast<void*>(m_items));
            m_items = nullptr;
            throw;
        }
    }

    void swapWith(KxArray& other) {
        std::swap(m_growBy, other.m_growBy);
        std::swap(m_items, other.m_items);
        std::swap(m_capacity, other.m_capacity);
        std::swap(m_start, other.m_start);
        std::swap(m_end, other.m_end);
    }

    static void swapSlots(T* base, int i, int j) {
        alignas(T) unsigned char held[sizeof(T)];
        std::memcpy(held, static_cast<const void*>(base + i), sizeof(T));
        std::memcpy(static_cast<void*>(base + i), static_cast<const void*>(base + j), sizeof(T));
        std::memcpy(static_cast<void*>(base + j), held, sizeof(T));
    }

    static void siftDown(T* base, int p, int bound, CompareFunction compare, void* user) {
        while (2 * p + 1 <= bound) {
            int k = 2 * p + 1;
            if (k < bound && compare(base[k], base[k + 1], user) < 0) {
                ++k;
            }
            if (compare(base[p], base[k], user) >= 0) {
                return;
            }
            swapSlots(base, p, k);
            p = k;
        }
    }
};
