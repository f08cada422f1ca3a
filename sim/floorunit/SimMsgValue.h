#pragma once
// One msgpack value as the floor unit decoded it from a request: its type, the byte form it came
// in (the host cuts each argument to its type, so the form is part of what a request says) and
// its contents. `text()` writes it in one line for logs and for tests that compare whole requests:
//   {80: u8 3, 81: "name", 82: [1, i16 -2], 83: f32 1.5, 84: raw(3), 85: nil, 86: true}
// Fixints show as bare numbers; u8/u16/u32/u64 and i8/i16/i32/i64 name the marked forms; a raw
// value that ends in its one zero byte shows as a quoted string, any other as raw(length).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct SimMsgValue {
    enum class Type { Nil, Bool, Unsigned, Signed, Float, Raw, Array, Map };
    Type type = Type::Nil;
    // Bytes after the marker of a number: 0 for a fixint, else 1, 2, 4 or 8.
    int width = 0;
    bool boolean = false;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    float f = 0;
    // A raw value's bytes as they came, a string's zero byte included.
    std::vector<std::uint8_t> raw;
    std::vector<SimMsgValue> items;
    std::vector<std::pair<SimMsgValue, SimMsgValue>> entries;

    bool isInteger() const { return type == Type::Unsigned || type == Type::Signed; }
    // The integer's value; 0 for anything else.
    std::int64_t integer() const;
    // A raw value ending in exactly one zero byte.
    bool isString() const;
    // The string without its zero byte; empty for anything else.
    std::string string() const;
    // The value under an unsigned integer key of a map; null when absent or not a map.
    const SimMsgValue* find(std::uint64_t key) const;
    std::string text() const;
};
