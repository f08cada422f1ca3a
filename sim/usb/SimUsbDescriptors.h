#pragma once
// The descriptors a simulated USB device answers with: the device descriptor, its one
// configuration (every descriptor of it, in order), its strings and its bus speed.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct SimUsbDescriptors {
    std::vector<std::uint8_t> device;
    std::vector<std::uint8_t> configuration;
    std::map<std::uint8_t, std::u16string> strings; // index → text, answered for language 0x0409
    bool highSpeed = true;
};
