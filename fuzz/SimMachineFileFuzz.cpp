// The machine file parser on arbitrary text: it accepts a file whole or refuses it, never crashes.
#include "sim/machine/SimMachine.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<SimMachine::DeviceSpec> specs;
    const bool parsed =
        SimMachine::parseMachineFile(std::string(reinterpret_cast<const char*>(data), size), specs);
    // A refused file leaves the list as it was.
    if (!parsed && !specs.empty()) {
        __builtin_trap();
    }
    return 0;
}
