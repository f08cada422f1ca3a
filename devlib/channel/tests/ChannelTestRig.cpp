/*
 * Builds and takes down the fixture for the channel tests. The library module is copied into a
 * fresh machine root and loaded, and a second module is registered under the library's own name:
 * two of its exports lead to the spy functions, the rest straight to the loaded module. The
 * channel's calls to those two therefore pass through a spy, which records what it counts in the
 * one VaderadadoSpy object under its mutex and forwards the call unless a script answers it. Setup
 * goes from the library to the unit, the router, the pipe and at last the channel.
 */
#include "devlib/channel/tests/ChannelTestRig.h"

#include "devlib/bus/MsgRouter.h"
#include "sim/machine/SimMachine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

namespace {

// The spies call through these pointers unchecked, so the constructor fills them before it binds
// the spy module.
struct RealExports {
    KxVaderadadoLibrary::Result (*registerCallback)(KxVaderadadoLibrary::Pipe, KxVaderadadoLibrary::Callback,
                                                    void*, std::int32_t, std::uint32_t) = nullptr;
    KxVaderadadoLibrary::Result (*message)(KxVaderadadoLibrary::Pipe, const std::uint8_t*, std::uint8_t*,
                                           std::uint32_t, std::uint32_t*) = nullptr;
};

RealExports gReal;

// Puts the value together byte by byte, lowest first, so neither alignment nor the host's byte
// order matters: 83 04 00 00 in hex gives 0x0483, which is 1155.
std::uint32_t getU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

KxVaderadadoLibrary::Result spyRegisterCallback(KxVaderadadoLibrary::Pipe pipe,
                                                KxVaderadadoLibrary::Callback function, void* user,
                                                std::int32_t type, std::uint32_t key) {
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    {
        std::lock_guard<std::mutex> lock(spy.mutex);
        if (type == KxVaderadadoLibrary::kCallbackData) {
            ++(function != nullptr ? spy.dataCallbacksRegistered : spy.dataCallbacksRemoved);
        }
    }
    // Forwarded after the lock is gone, so code that runs inside this call can take the spy's
    // mutex itself.
    return gReal.registerCallback(pipe, function, user, type, key);
}

KxVaderadadoLibrary::Result spyMessage(KxVaderadadoLibrary::Pipe pipe, const std::uint8_t* request,
                                       std::uint8_t* reply, std::uint32_t capacity, std::uint32_t* returned) {
    VaderadadoSpy& spy = VaderadadoSpy::instance();
    // A request starts with three words: its length, the message type and flags whose lowest bit
    // marks a read. {32, 1155, 0} is thus a write, and 32 bytes of it are kept.
    if (getU32(request + 4) == KxVaderadadoLibrary::kMessageBusRecords) {
        std::lock_guard<std::mutex> lock(spy.mutex);
        if ((getU32(request + 8) & 1) == 0) {
            spy.writes.emplace_back(request, request + getU32(request));
        } else {
            ++spy.reads;
            if (!spy.scriptedReads.empty()) {
                const auto answer = spy.scriptedReads.front();
                spy.scriptedReads.pop_front();
                // A scripted failure comes with no bytes and leaves the reply as it was; a longer
                // answer is cut to the caller's capacity. The library does not see a read answered
                // here.
                if (!answer.second.empty()) {
                    std::memcpy(reply, answer.second.data(),
                                std::min<std::size_t>(answer.second.size(), capacity));
                }
                return answer.first;
            }
        }
    }
    return gReal.message(pipe, request, reply, capacity, returned);
}

} // namespace

VaderadadoSpy& VaderadadoSpy::instance() {
    static VaderadadoSpy spy;
    return spy;
}

void VaderadadoSpy::reset() {
    std::lock_guard<std::mutex> lock(mutex);
    dataCallbacksRegistered = 0;
    dataCallbacksRemoved = 0;
    reads = 0;
    writes.clear();
    scriptedReads.clear();
}

ChannelTestRig::ChannelTestRig(std::uint32_t mtu, bool openChannel, const Blobs& blobs) {
    // The spy object outlives the single test, so counts and scripts of an earlier rig are dropped
    // first.
    VaderadadoSpy::instance().reset();
    setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
    const std::string folder = m_folder.host() + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/VaderadadoReal.so");
    m_real = LoadLibraryA((folder + "/VaderadadoReal.dll").c_str());
    EXPECT_NE(m_real, nullptr);
    std::map<std::string, void*> exports;
    for (const char* name :
         {"VaderadadoInit", "VaderadadoCleanup", "VaderadadoGetDescriptorCount", "VaderadadoGetDescriptors",
          "VaderadadoOpenPipe", "VaderadadoClosePipe", "VaderadadoGetApplicationId"}) {
        exports[name] = reinterpret_cast<void*>(GetProcAddress(m_real, name));
    }
    gReal.registerCallback = reinterpret_cast<decltype(gReal.registerCallback)>(
        GetProcAddress(m_real, "VaderadadoRegisterCallback"));
    gReal.message = reinterpret_cast<decltype(gReal.message)>(GetProcAddress(m_real, "VaderadadoMessage"));
    exports["VaderadadoRegisterCallback"] = reinterpret_cast<void*>(spyRegisterCallback);
    exports["VaderadadoMessage"] = reinterpret_cast<void*>(spyMessage);
    m_spy = WinRegisterModule(u"Vaderadado.dll", exports);
    EXPECT_TRUE(KxVaderadadoLibrary::bind(m_spy));

    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = "QS0001";
    deviceSpec.mtu = mtu;
    deviceSpec.symbols = blobs.symbols;
    deviceSpec.presetDevice = blobs.device;
    deviceSpec.presetDeviceVersion = blobs.deviceVersion;
    m_deviceId = SimMachine::instance().attach(deviceSpec);
    m_unit = SimMachine::instance().floorUnit(m_deviceId);
    EXPECT_EQ(KxVaderadadoLibrary::init(), 0u);
    EXPECT_EQ(MsgRouter_Init(kBspRouterAddress), 0);
    EXPECT_EQ(KxVaderadadoLibrary::openPipe(0, &m_pipe), 0u);
    // The channel takes the pipe and the router in its constructor, so both have to exist by now.
    m_channel = std::make_unique<WindowsUsbBulkMsgChannel>(m_pipe, MsgRouter_Get(), mtu);
    EXPECT_EQ(m_channel->initialize(), 0);
    EXPECT_EQ(MsgRouter_AddRoutingEntry(MsgRouter_Get(), 0x0000, 0x0FFF, 1, m_channel->channelRecord()), 0);
    if (openChannel) {
        EXPECT_EQ(m_channel->Open(), 0);
    }
}

ChannelTestRig::~ChannelTestRig() {
    // The channel goes first, because it was built on the pipe, the library and the router that
    // are taken down after it.
    m_channel.reset();
    KxVaderadadoLibrary::closePipe(m_pipe);
    KxVaderadadoLibrary::cleanup();
    MsgRouter_Term();
    m_unit.reset();
    SimMachine::instance().detachAll();
    // The library stays loaded, as the device center leaves it: the binding still leads to it.
    WinUnregisterModule(m_spy);
    unsetenv("KX_MACHINE_ROOT");
}
