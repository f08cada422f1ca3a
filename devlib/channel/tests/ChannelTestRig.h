#pragma once
// A machine root with the stand-in library and one simulated floor unit, the router, the unit's
// pipe and its bulk channel with the routing entry {0x0000, 0x0FFF}, on virtual time. The library
// is bound through a spy module that counts what the channel asks of it
// and can answer reads from a script before the stand-in does.

#include "devlib/channel/WindowsUsbBulkMsgChannel.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "platform/win32/WinModule.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

struct VaderadadoSpy {
    std::mutex mutex;
    int dataCallbacksRegistered = 0;
    int dataCallbacksRemoved = 0;
    int reads = 0;
    // The OUT messages, header included.
    std::vector<std::vector<std::uint8_t>> writes;
    // Read answers given before the stand-in's: a result, and the reply bytes for a success.
    std::deque<std::pair<KxVaderadadoLibrary::Result, std::vector<std::uint8_t>>> scriptedReads;

    static VaderadadoSpy& instance();
    void reset();
};

// The unit's blobs use the symbol table and that device and version when one is given.
struct ChannelTestBlobs {
    const OrvexSymbolTable* symbols = nullptr;
    std::uint32_t device = 0;
    std::uint32_t deviceVersion = 0;
};

class ChannelTestRig {
public:
    using Blobs = ChannelTestBlobs;

    explicit ChannelTestRig(std::uint32_t mtu = 512, bool openChannel = true, const Blobs& blobs = Blobs());
    ~ChannelTestRig();
    ChannelTestRig(const ChannelTestRig&) = delete;
    ChannelTestRig& operator=(const ChannelTestRig&) = delete;

    SimFloorUnit& unit() { return *m_unit; }
    WindowsUsbBulkMsgChannel& channel() { return *m_channel; }
    KxVaderadadoLibrary::Pipe pipe() const { return m_pipe; }

private:
    KxVirtualTimeScope m_virtualTime;
    KxTestFolder m_folder;
    HMODULE m_real = nullptr;
    HMODULE m_spy = nullptr;
    int m_deviceId = 0;
    std::shared_ptr<SimFloorUnit> m_unit;
    KxVaderadadoLibrary::Pipe m_pipe = nullptr;
    std::unique_ptr<WindowsUsbBulkMsgChannel> m_channel;
};
