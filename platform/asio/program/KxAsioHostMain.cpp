// KxAsioHost [driver name] [switches] [buffer frames]: runs the driver as a host would and
// reports what it saw.

#include "platform/asio/KxAsioHost.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// Lists the registered drivers, then takes one through a whole session: open, create buffers,
// start, wait for the wanted number of switches, stop, dispose, close. Exits with 0 when the wait
// succeeded, 1 when the driver could not be opened or started, and 2 when the wait returned false.
int main(int argc, char** argv) {
    const std::vector<KxAsioDriverEntry> drivers = KxAsioListDrivers();
    for (const KxAsioDriverEntry& entry : drivers) {
        std::printf("driver \"%s\" (%s)\n", entry.name.c_str(), entry.description.c_str());
    }
    // Without an argument the name is empty, and open() decides what that means.
    const std::string name = argc > 1 ? argv[1] : "";
    const long switches = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    KxAsioHost host;
    if (!host.open(name)) {
        std::fprintf(stderr, "KxAsioHost: %s\n", host.lastError().c_str());
        return 1;
    }
    KxAsioHost::Options options;
    options.bufferFrames = argc > 3 ? static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)) : 0;
    options.keepInputs = false;
    ASIOError result = host.createBuffers(options);
    if (result == ASE_OK) {
        result = host.start();
    }
    if (result != ASE_OK) {
        std::fprintf(stderr, "KxAsioHost: the driver refused (%d)\n", result);
        return 1;
    }
    const bool ran = host.waitForSwitches(static_cast<std::uint64_t>(switches), 60000);
    host.stop();
    host.disposeBuffers();
    // The counters are read after stop() but before close(), while the session they describe is
    // still open.
    std::printf("%zu buffer switches of %d frames, %u reset requests, %u latency changes\n",
                host.switches().size(), host.bufferFrames(), host.resetRequests(), host.latencyChanges());
    host.close();
    return ran ? 0 : 2;
}
