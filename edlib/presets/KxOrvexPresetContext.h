#pragma once
// What the device preset blob needs to know of the device it goes to or comes from. The edit
// buffer keeps one per context and lends it to every blob operation; nothing here owns it.

#include <cstdint>

class OrvexSymbolTable;

class KxOrvexPresetContext {
public:
    std::uint32_t device = 0;
    std::uint32_t deviceVersion = 0;
    // Model and parameter names to the device's indices; the blob operations refuse none.
    const OrvexSymbolTable* symbols = nullptr;
};
