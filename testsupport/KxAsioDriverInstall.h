#pragma once
// The ASIO driver installed in a machine root as its set-up installs it, for the tests that run
// an ASIO host on the simulated machine.

#include <string>

// Copies the interface library `libraryModule` into the common application data and loads it for
// the rest of the process, as a host process holds it (it keeps singletons for the life of the
// process, which unloading would strand); copies the driver `asioModule` into the system folder
// and registers it through its DllRegisterServer. False when a step fails.
bool KxInstallAsioDriver(const std::string& root, const std::string& libraryModule,
                         const std::string& asioModule);
