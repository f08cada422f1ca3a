#pragma once
// One buffer the callback reader reads a message into.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>
#include <vector>

struct VaderadadoCallbackBuffer {
    std::uint32_t capacity = kVaderadadoMaxCallbackMessage;
    std::uint32_t bytesReceived = 0;
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(kVaderadadoMaxCallbackMessage);
};
