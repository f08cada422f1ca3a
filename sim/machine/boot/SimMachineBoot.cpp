// Preloaded into a program (LD_PRELOAD) that should run on the simulated machine of its machine
// root without knowing it: attaches the devices of the machine file when the program starts, as a
// computer has its devices before a program runs. Until the drivers run in a process of their
// own, this is how a program on the driver transport gets its units.

#include "sim/machine/SimMachine.h"

namespace {

__attribute__((constructor)) void attachMachineFile() {
    SimMachine::instance().loadMachineFileOnce();
}

} // namespace
