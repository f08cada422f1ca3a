#pragma once
// A parsed object locator as the librarian's operations use it; folder and index are -1 when
// the locator has none.

#include "foundation/KxString.h"

#include <cstdint>

struct KxOrvexObjectLocator {
    static constexpr std::int32_t kFile = 1;
    static constexpr std::int32_t kDevice = 2;

    std::int32_t type = 0;
    KxString path;
    std::uint32_t device = 0;
    KxString udid;
    KxString object;
    std::int32_t folder = -1;
    std::int32_t index = -1;

    bool isPreset() const { return object == KxString("preset"); }
    bool isIr() const { return object == KxString("ir"); }
    // One stored preset: a folder and an index.
    bool isOnePreset() const { return isPreset() && folder >= 0 && index >= 0; }
};

// False for text that is not a locator.
bool KxOrvexParseObjectLocator(const KxString& text, KxOrvexObjectLocator& locator);
