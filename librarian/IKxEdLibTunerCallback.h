#pragma once
// Receives the tuner's readings that the librarian is told of.

#include <cstdint>

class IKxEdLibTunerCallback {
public:
    virtual ~IKxEdLibTunerCallback() = default;
    virtual void tunerValue(std::int32_t note, float cents, std::int32_t context) = 0;
};
