#pragma once
// One registered callback: the type it receives, its key, and the function with its user
// pointer.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>

struct VaderadadoCallbackEntry {
    std::uint32_t type = 0;
    std::uint32_t key = 0;
    void* user = nullptr;
    VaderadadoCallbackFunc function = nullptr;
};
