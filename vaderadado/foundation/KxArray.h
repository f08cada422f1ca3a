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
    explicit KxArray(std::uint32_t growBy = 8) : growBy_(growBy == 0 ? 1 : growBy), capacity_(growBy_) {}
    ~KxArray() { std::free(items_); }
    KxArray(const KxArray&) = delete;
    KxArray& operator=(const KxArray&) = delete;

    void append(const T& item) {
        if (items_ == nullptr || count_ == capacity_) {
            const std::uint32_t capacity = items_ == nullptr ? capacity_ : capacity_ + growBy_;
            T* grown = static_cast<T*>(std::realloc(items_, capacity * sizeof(T)));
            if (grown == nullptr) {
                throw -1;
            }
            items_ = grown;
            capacity_ = capacity;
        }
        items_[count_++] = item;
    }

    std::uint32_t count() const { return count_; }

    T& at(std::uint32_t index) const {
        if (items_ == nullptr || index >= count_) {
            throw -1;
        }
        return items_[index];
    }

    // Frees the storage; the elements' targets are left alone.
    void clear() {
        std::free(items_);
        items_ = nullptr;
        capacity_ = growBy_;
        count_ = 0;
    }

private:
    std::uint32_t growBy_;
    T* items_ = nullptr;
    std::uint32_t capacity_;
    std::uint32_t count_ = 0;
};

} // namespace kxdrv
