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
    KxArray() : items(allocateSlots(kDefaultGrowBy)), capacity(kDefaultGrowBy) {}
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
        std::free(static_cast<void*>(items));
    }

    int count() const { return end - start; }

    // Throw eKxExceptionNoMemory without storage, eKxExceptionOutOfRange outside the elements.
    T& at(int index) { return items[checkedSlot(index)]; }
    const T& at(int index) const { return items[checkedSlot(index)]; }

    bool append(const T& value) {
        if (items == nullptr) {
            return false;
        }
        const T* source = &value;
        if (end == capacity) {
            // The value may be one of the elements, which move below.
            const bool inside = source >= items && source < items + capacity;
            const std::ptrdiff_t slot = inside ? source - items : 0;
            if (start > 0) {
                std::memmove(static_cast<void*>(items + start - 1), static_cast<const void*>(items + start),
                             std::size_t(end - start) * sizeof(T));
                --start;
                --end;
                if (inside) {
                    source = items + slot - 1;
                }
            } else {
                if (capacity > INT32_MAX - growBy) {
                    return false;
                }
                void* grown =
                    std::realloc(static_cast<void*>(items), std::size_t(capacity + growBy) * sizeof(T));
                if (grown == nullptr) {
                    return false;
                }
                items = static_cast<T*>(grown);
                capacity += growBy;
                if (inside) {
                    source = items + slot;
                }
            }
        }
        new (static_cast<void*>(items + end)) T(*source);
        ++end;
        return true;
    }

    // Room for count elements from the first live one, so that appending up to count grows the
    // storage once at most; false when it cannot be made (the array is unchanged).
    bool reserve(int count) {
        if (items == nullptr || count <= capacity - start) {
            return items != nullptr;
        }
        if (count > INT32_MAX - start) {
            return false;
        }
        void* grown = std::realloc(static_cast<void*>(items), std::size_t(start + count) * sizeof(T));
        if (grown == nullptr) {
            return false;
        }
        items = static_cast<T*>(grown);
        capacity = start + count;
        return true;
    }

    // Closes the gap by moving the shorter side.
    bool removeAt(int index) {
        if (items == nullptr || index < 0 || index >= end - start) {
            return false;
        }
        const int a = start + index;
        items[a].~T();
        if (a == end - 1) {
            --end;
        } else if (a == start) {
            ++start;
        } else if (a - start < end - a) {
            std::memmove(static_cast<void*>(items + start + 1), static_cast<const void*>(items + start),
                         std::size_t(a - start) * sizeof(T));
            ++start;
        } else {
            std::memmove(static_cast<void*>(items + a), static_cast<const void*>(items + a + 1),
                         std::size_t(end - a - 1) * sizeof(T));
            --end;
        }
        return true;
    }

    // Destroys every element; the storage stays.
    void removeAll() {
        for (int i = start; i < end; ++i) {
            items[i].~T();
        }
        start = 0;
        end = 0;
    }

    // Index of the first element equal to value, -1 when there is none.
    int indexOf(const T& value) const {
        if (items == nullptr) {
            return -1;
        }
        for (int i = start; i < end; ++i) {
            if (items[i] == value) {
                return i - start;
            }
        }
        return -1;
    }

    // Ascending heap sort of the elements; not stable.
    void heapSort(CompareFunction compare, void* user) {
        const int n = end - start;
        if (n < 2) {
            return;
        }
        T* base = items + start;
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

    int growBy = kDefaultGrowBy;
    T* items = nullptr;
    int capacity = 0;
    int start = 0;
    int end = 0;

private:
    static T* allocateSlots(int slots) {
        void* storage = std::malloc(std::size_t(slots) * sizeof(T));
        if (storage == nullptr) {
            throw eKxExceptionNoMemory;
        }
        return static_cast<T*>(storage);
    }

    int checkedSlot(int index) const {
        if (items == nullptr) {
            throw eKxExceptionNoMemory;
        }
        if (index < 0 || index >= end - start) {
            throw eKxExceptionOutOfRange;
        }
        return start + index;
    }

    // Copies every element into the slot of the same index.
    void copyFrom(const KxArray& other) {
        growBy = other.growBy;
        if (other.items == nullptr) {
            return;
        }
        items = allocateSlots(other.capacity);
        capacity = other.capacity;
        start = other.start;
        end = other.start;
        try {
            while (end < other.end) {
                new (static_cast<void*>(items + end)) T(other.items[end]);
                ++end;
            }
        } catch (...) {
            removeAll();
            std::free(static_cast<void*>(items));
            items = nullptr;
            throw;
        }
    }

    void swapWith(KxArray& other) {
        std::swap(growBy, other.growBy);
        std::swap(items, other.items);
        std::swap(capacity, other.capacity);
        std::swap(start, other.start);
        std::swap(end, other.end);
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
