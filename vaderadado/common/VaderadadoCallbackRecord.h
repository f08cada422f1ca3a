#pragma once
// The two fixed callback messages the kernel driver completes a pended callback request with:
// the notice {16, IM_ASIO_CALLBACK, 0, value} and the end of callbacks {12,
// IM_CALLBACK_TERMINATE, 1}.

#include <cstddef>
#include <cstdint>

struct VaderadadoCallbackRecord {
    static constexpr std::uint32_t kNoticeSize = 16;
    static constexpr std::uint32_t kEndSize = 12;
    // The flags of the end record.
    static constexpr std::uint32_t kEndFlags = 1;

    // False, and nothing written, when the capacity is too small.
    static bool writeNotice(std::uint8_t* bytes, std::size_t capacity, std::uint32_t value);
    static bool writeEnd(std::uint8_t* bytes, std::size_t capacity);

    // True only for a well-formed record of the kind; `value` unchanged otherwise.
    static bool readNotice(const std::uint8_t* bytes, std::size_t length, std::uint32_t& value);
    static bool isEnd(const std::uint8_t* bytes, std::size_t length);
};
