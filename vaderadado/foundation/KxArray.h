#pragma once
// The driver-side growable array of plain values: storage that starts at growBy elements and
// grows by growBy at a time. Storage that cannot be obtained, and an index outside the live
// elements, throw the integer -1.

#include <cstdint>
#include <cstdlib>
#include <type_traits>

namespace kxdrv {

template <typename T> class KxArray {
    static_assert(std::is_trivially_copyable<T>::value, "KxArray keeps plain values");

public:
    explicit KxArray(std::uint32_t growBy = 8) : m_growBy(growBy == 0 ? 1 : growBy), m_capacity(m_growBy) {}
    ~KxArray() { std::free(m_items); }
    KxArray(const KxArray&) = delete;
    KxArray& operator=(const KxArray&) = delete;

    void append(const T& item) {
        if (m_items == nullptr || m_count == m_capacity) {
            const std::uint32_t capacity = m_items == nullptr ? m_capacity : m_capacity + m_growBy;
            T* grown = static_cast<T*>(std::realloc(m_items, capacity * sizeof(T)));
            if (grown == nullptr) {
                throw -1;
            }
            m_items = grown;
            m_capacity = capacity;
        }
        m_items[m_count++] = item;
    }

    std::uint32_t count() const { return m_count; }

    T& at(std::uint32_t index) const {
        if (m_items == nullptr || index >= m_count) {
            throw -1;
        }
        return m_items[index];
    }

    // Frees the storage; the elements' targets are left alone.
    void clear() {
        std::free(m_items);
        m_items = nullptr;
        m_capacity = m_growBy;
        m_count = 0;
    }

private:
    std::uint32_t m_growBy;
    T* m_items = nullptr;
    std::uint32_t m_capacity;
    std::uint32_t m_count = 0;
};

} // namespace kxdrv
