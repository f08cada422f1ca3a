#pragma once
// How a present device is described to the center and to device objects: a kind and a payload
// that only device objects look into.

#include <cstdint>

struct KxDeviceDescriptor {
    // kVaderadado: a 532-byte descriptor of the Vaderadado library. kUsb: a KxUsbDeviceRecord.
    static constexpr std::int32_t kVaderadado = 3;
    static constexpr std::int32_t kUsb = 4;

    std::int32_t kind = 0;
    void* payload = nullptr;
};
