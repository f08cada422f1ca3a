/*
 * Reads one decoded msgpack value as an integer, a string or a map lookup, and writes it as one
 * line of text. The readers test the type first and answer 0, an empty string or null for another
 * type, so a caller that must tell a real 0 from a wrong type checks the type itself. text()
 * recurses into arrays and maps.
 */
#include "sim/floorunit/SimMsgValue.h"

#include <cstdio>

std::int64_t SimMsgValue::integer() const {
    switch (type) {
    case Type::Unsigned:
        return static_cast<std::int64_t>(u);
    case Type::Signed:
        return i;
    default:
        return 0;
    }
}

bool SimMsgValue::isString() const {
    if (type != Type::Raw || raw.empty() || raw.back() != 0) {
        return false;
    }
    // A zero byte before the last one rules a string out: the bytes 65, 0 are the string A, while
    // 65, 0, 0 stay a raw value.
    for (std::size_t at = 0; at + 1 < raw.size(); ++at) {
        if (raw[at] == 0) {
            return false;
        }
    }
    return true;
}

std::string SimMsgValue::string() const {
    return isString() ? std::string(raw.begin(), raw.end() - 1) : std::string();
}

const SimMsgValue* SimMsgValue::find(std::uint64_t key) const {
    if (type != Type::Map) {
        return nullptr;
    }
    for (const auto& entry : entries) {
        // A key decoded as signed does not match, and of duplicate keys the first one wins.
        if (entry.first.type == Type::Unsigned && entry.first.u == key) {
            return &entry.second;
        }
    }
    return nullptr;
}

std::string SimMsgValue::text() const {
    const auto marked = [this](const char* kind, const std::string& number) {
        // The width is in bytes and shown in bits: the unsigned 300 with width 2 gives u16 300,
        // with width 0 plain 300.
        return width == 0 ? number : kind + std::to_string(width * 8) + " " + number;
    };
    switch (type) {
    case Type::Nil:
        return "nil";
    case Type::Bool:
        return boolean ? "true" : "false";
    case Type::Unsigned:
        return marked("u", std::to_string(u));
    case Type::Signed:
        return marked("i", std::to_string(i));
    case Type::Float: {
        char number[32];
        std::snprintf(number, sizeof number, "f32 %g", static_cast<double>(f));
        return number;
    }
    case Type::Raw:
        return isString() ? "\"" + string() + "\"" : "raw(" + std::to_string(raw.size()) + ")";
    case Type::Array: {
        std::string out = "[";
        for (std::size_t at = 0; at < items.size(); ++at) {
            out += (at == 0 ? "" : ", ") + items[at].text();
        }
        return out + "]";
    }
    case Type::Map: {
        std::string out = "{";
        for (std::size_t at = 0; at < entries.size(); ++at) {
            // Keys are read as numbers whatever their form: the host writes them its own way.
            const SimMsgValue& key = entries[at].first;
            out += (at == 0 ? "" : ", ") + (key.isInteger() ? std::to_string(key.integer()) : key.text()) +
                   ": " + entries[at].second.text();
        }
        return out + "}";
    }
    }
    return "?";
}
