/*
 * Loads the built module at run time and drives it through its exported functions, while devices
 * are attached and removed through the SimMachine instance that the test shares with it. The
 * fixture gives each test a machine root of its own, binds the exports in SetUp, and in TearDown
 * drains the use count before it unloads the module. The tests cover init counting, descriptor
 * layout, shared pipes, bus records in both directions with the data callback, and the machine
 * file. Result codes and message bytes are written out as numbers, so a change of the module's
 * constants shows up here.
 */
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/floorunit/SimBusRecord.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Result = std::uint32_t;
using Pipe = void*;
using Callback = void (*)(void*, const std::uint8_t*);

// Little-endian, like the fields in the messages and descriptors. The top byte is widened first so
// that its shift cannot reach an int's sign bit.
std::uint32_t u32(const std::uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The stand-in installed in a machine root of its own and loaded by path, as the device library
// loads it.
class SimVaderadadoTest : public ::testing::Test {
protected:
    // The environment variable must be set and the module file in place before the load, since the
    // path is looked up under that root.
    void SetUp() override {
        m_root = m_folder.host();
        setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
        const std::string folder = m_root + "/ProgramData/Tarsel/Vaderadado";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
        // The module is asked for by a .dll name although the file on disk ends in .so; the loader
        // used here maps one to the other.
        m_module = LoadLibraryA((folder + "/Vaderadado.dll").c_str());
        ASSERT_NE(m_module, nullptr);
        bind(m_init, "VaderadadoInit");
        bind(m_cleanup, "VaderadadoCleanup");
        bind(m_count, "VaderadadoGetDescriptorCount");
        bind(m_descriptors, "VaderadadoGetDescriptors");
        bind(m_openPipe, "VaderadadoOpenPipe");
        bind(m_closePipe, "VaderadadoClosePipe");
        bind(m_applicationId, "VaderadadoGetApplicationId");
        bind(m_registerCallback, "VaderadadoRegisterCallback");
        bind(m_message, "VaderadadoMessage");
        // The tests do not call these three, so it is enough that they are exported.
        for (const char* name :
             {"VaderadadoGetVersion", "VaderadadoGetDevCapsSize", "VaderadadoGetDevCaps"}) {
            EXPECT_NE(GetProcAddress(m_module, name), nullptr) << name;
        }
    }
    void TearDown() override {
        // Calls cleanup until it fails, however many inits the test made; the last successful one
        // stops the notifier thread, which must not be running when its code is unloaded. The
        // pointer is null if SetUp stopped before the binding.
        while (m_cleanup != nullptr && !(m_cleanup() & 0x80000000u)) {
        }
        // The machine outlives the fixture, so devices left attached would appear in the next
        // test.
        SimMachine::instance().detachAll();
        FreeLibrary(m_module);
        unsetenv("KX_MACHINE_ROOT");
    }

    // The pointer's type comes from the member passed in and the cast checks nothing, so that
    // member's declaration must match the export's signature.
    template <typename F> void bind(F& function, const char* name) {
        function = reinterpret_cast<F>(GetProcAddress(m_module, name));
        ASSERT_NE(function, nullptr) << name;
    }

    // Returns the device id, which is what detach and floorUnit take; it is not the index used to
    // open a pipe.
    static int attach(const std::string& serial, std::uint16_t productId = 0x4241) {
        SimMachine::DeviceSpec deviceSpec;
        deviceSpec.serial = serial;
        deviceSpec.productId = productId;
        return SimMachine::instance().attach(deviceSpec);
    }

    // Signatures are repeated here because the module is bound by name and not linked.
    Result (*m_init)() = nullptr;
    Result (*m_cleanup)() = nullptr;
    Result (*m_count)(std::uint32_t*, std::uint32_t*) = nullptr;
    Result (*m_descriptors)(std::uint8_t*, std::uint32_t) = nullptr;
    Result (*m_openPipe)(std::uint32_t, Pipe*) = nullptr;
    Result (*m_closePipe)(Pipe) = nullptr;
    Result (*m_applicationId)(Pipe, std::uint32_t*) = nullptr;
    Result (*m_registerCallback)(Pipe, Callback, void*, std::int32_t, std::uint32_t) = nullptr;
    Result (*m_message)(Pipe, const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t*) = nullptr;

    KxTestFolder m_folder;
    std::string m_root;
    HMODULE m_module = nullptr;
};

// For registrations whose calls do not matter to the test.
void noCallback(void*, const std::uint8_t*) {}

TEST_F(SimVaderadadoTest, InitCountingAndTheCallsOfAnEmptyMachine) {
    std::uint32_t n = 9, size = 0;
    // Before the first init both calls report 0x80000009, not initialised.
    EXPECT_EQ(m_count(&n, &size), 0x80000009u);
    EXPECT_EQ(m_cleanup(), 0x80000009u);
    EXPECT_EQ(m_init(), 0u);
    // The second init is a success too, with 1 for a library already in use.
    EXPECT_EQ(m_init(), 1u);
    EXPECT_EQ(m_count(&n, &size), 0u);
    // n started at 9, so the 0 was written by the call.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(size, 532u);
    std::uint8_t buffer[532];
    // The buffer would hold one descriptor, so the 4 comes from the empty list and not from a lack
    // of room.
    EXPECT_EQ(m_descriptors(buffer, sizeof buffer), 4u);
    Pipe pipe = nullptr;
    EXPECT_TRUE(m_openPipe(0, &pipe) & 0x80000000u);
    // Type 6 is the connect callback; it is refused for its null pipe although the type is known.
    EXPECT_EQ(m_registerCallback(nullptr, noCallback, this, 6, 0), 0x80000002u);
    // Two inits take two cleanups; the third finds the count at 0.
    EXPECT_EQ(m_cleanup(), 0u);
    EXPECT_EQ(m_cleanup(), 0u);
    EXPECT_EQ(m_cleanup(), 0x80000009u);
}

TEST_F(SimVaderadadoTest, DescriptorsInListOrderAtTheirOffsets) {
    const int first = attach("QS0001");
    // A product id of its own lets the second device be recognised when its index changes.
    attach("QS0002", 0x4244);
    ASSERT_EQ(m_init(), 0u);
    std::uint32_t n = 0, size = 0;
    ASSERT_EQ(m_count(&n, &size), 0u);
    ASSERT_EQ(n, 2u);
    // The filler shows which bytes a call has written.
    std::vector<std::uint8_t> buffer(2 * 532, 0xEE);
    // One byte short of two descriptors is refused, and the untouched filler shows that not even
    // the first was written.
    EXPECT_EQ(m_descriptors(buffer.data(), 2 * 532 - 1), 0x80000002u);
    EXPECT_EQ(buffer[0], 0xEE);
    ASSERT_EQ(m_descriptors(buffer.data(), 2 * 532), 0u);
    const std::vector<SimMachine::Device> devices = SimMachine::instance().devices();
    for (std::uint32_t i = 0; i < 2; ++i) {
        const std::uint8_t* d = buffer.data() + i * 532;
        EXPECT_EQ(u32(d + 0), 532u);
        EXPECT_EQ(u32(d + 4), i);
        EXPECT_EQ(u32(d + 8), 0x3A9Du);
        EXPECT_EQ(u32(d + 12), devices[i].deviceSpec.productId);
        EXPECT_EQ(u32(d + 16), devices[i].usbNode);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 20)), devices[i].description);
        const std::string path(reinterpret_cast<const char*>(d + 276));
        // Copying character by character equals the UTF-8 conversion as long as the path is plain
        // ASCII.
        EXPECT_EQ(path, std::string(devices[i].interfacePath.begin(), devices[i].interfacePath.end()));
        // Zero-filled after the texts.
        EXPECT_EQ(d[275], 0);
        // Bytes 275 and 531 are the last of the two text fields: 20 + 255 and 276 + 255.
        EXPECT_EQ(d[531], 0);
    }
    // A device on the driver transport is not served here.
    SimMachine::DeviceSpec driven;
    driven.serial = "QS0003";
    driven.transport = SimMachine::Transport::Driver;
    // The attach succeeds, so the unchanged count below comes from the filter on the transport.
    ASSERT_NE(SimMachine::instance().attach(driven), 0);
    ASSERT_EQ(m_count(&n, &size), 0u);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(m_descriptors(buffer.data(), 2 * 532), 0u);
    // The product id stands at byte 12 of the second descriptor, hence 532 + 12.
    EXPECT_EQ(u32(buffer.data() + 532 + 12), 0x4244u);
    // After an unplug the list closes up.
    SimMachine::instance().detach(first);
    ASSERT_EQ(m_count(&n, &size), 0u);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(m_descriptors(buffer.data(), 532), 0u);
    // The device that was second is now at index 0.
    EXPECT_EQ(u32(buffer.data() + 12), 0x4244u);
}

TEST_F(SimVaderadadoTest, PipesAreSharedPerDeviceAndCounted) {
    attach("QS0001");
    attach("QS0002");
    ASSERT_EQ(m_init(), 0u);
    Pipe a = nullptr, shared = nullptr, b = nullptr;
    EXPECT_EQ(m_openPipe(0, &a), 0u);
    // The result 1 marks a shared open, which gives back the same handle.
    EXPECT_EQ(m_openPipe(0, &shared), 1u);
    EXPECT_EQ(shared, a);
    EXPECT_EQ(m_openPipe(1, &b), 0u);
    EXPECT_NE(b, a);
    std::uint32_t idA = 0, idB = 0;
    EXPECT_EQ(m_applicationId(a, &idA), 0u);
    EXPECT_EQ(m_applicationId(b, &idB), 0u);
    EXPECT_NE(idA, idB);
    // Ids are counted up from 1 in a freshly loaded module, so the first one is small.
    EXPECT_LT(idA, 16u);

    EXPECT_EQ(m_registerCallback(a, noCallback, this, 5, 0), 0u);
    EXPECT_EQ(m_registerCallback(nullptr, noCallback, this, 5, 0), 0x80000002u);

    // The bulk MTU query: a 16-byte reply with the MTU at byte 12.
    const std::uint8_t query[12] = {12, 0, 0, 0, 0x86, 0x02, 0, 0, 0, 0, 0, 0};
    // Exactly the size the query needs; the request bytes 0x86 0x02 are code 0x0286, which is 646.
    std::uint8_t reply[16] = {};
    std::uint32_t returned = 0;
    ASSERT_EQ(m_message(a, query, reply, sizeof reply, &returned), 0u);
    EXPECT_EQ(returned, 16u);
    EXPECT_EQ(u32(reply), 16u);
    EXPECT_EQ(u32(reply + 4), 646u);
    EXPECT_GT(u32(reply + 12), 0u);
    // One byte less than the reply needs is refused.
    EXPECT_EQ(m_message(a, query, reply, 15, &returned), 0x80000002u);

    // The last of two references closes the pipe; a reopen is a new one.
    EXPECT_EQ(m_closePipe(a), 0u);
    // One of the two references is gone, yet the handle still works.
    EXPECT_EQ(m_applicationId(a, &idA), 0u);
    EXPECT_EQ(m_closePipe(a), 0u);
    // The pipe was freed by the close before, and its handle is no longer in the list.
    EXPECT_EQ(m_closePipe(a), 0x80000002u);
    Pipe again = nullptr;
    EXPECT_EQ(m_openPipe(0, &again), 0u);
    std::uint32_t idAgain = 0;
    EXPECT_EQ(m_applicationId(again, &idAgain), 0u);
    // The id counter moves on, so the reopened device does not get its old id back.
    EXPECT_NE(idAgain, idA);

    // A pipe whose device went away answers no message.
    SimMachine::instance().detachAll();
    // The handle is still valid; it is the device lookup that fails.
    EXPECT_TRUE(m_message(b, query, reply, sizeof reply, &returned) & 0x80000000u);
    // Closing works without the device, so the caller can still give the pipe back.
    EXPECT_EQ(m_closePipe(b), 0u);
}

// What the data callbacks saw: their messages and whether a thread other than the test's made
// them.
struct CallbackLog {
    // Guards messages and otherThread, which the notifier thread writes and the test reads.
    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> messages;
    // Taken at construction, so the log must be created on the test's thread.
    DWORD testThread = GetCurrentThreadId();
    // Starts true and is combined with each call's result: a single call on the test's thread
    // makes it false for good.
    bool otherThread = true;
    // An auto-reset event, initially not signalled: a successful wait consumes the signal.
    HANDLE called = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ~CallbackLog() { CloseHandle(called); }
};

void logCallback(void* user, const std::uint8_t* message) {
    CallbackLog* log = static_cast<CallbackLog*>(user);
    {
        std::lock_guard<std::mutex> lock(log->mutex);
        // Copied, because the message is valid just for the length of the call; 12 bytes is its
        // whole size.
        log->messages.emplace_back(message, message + 12);
        log->otherThread = log->otherThread && GetCurrentThreadId() != log->testThread;
    }
    // Signalled after the entry is stored, so a woken test finds it in the log.
    SetEvent(log->called);
}

// Builds a raw write: code 0x0483 (1155) and a third field of 0 for the direction. The payload is
// not padded here, as that is the module's part.
std::vector<std::uint8_t> bspWrite(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> request = {0, 0, 0, 0, 0x83, 0x04, 0, 0, 0, 0, 0, 0};
    request.insert(request.end(), payload.begin(), payload.end());
    const std::uint32_t size = static_cast<std::uint32_t>(request.size());
    // The size counts the 12 header bytes, so a 25-byte payload gives 37 and an empty one 12.
    for (int i = 0; i < 4; ++i) {
        request[i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    return request;
}

SimBusRecord hostRecord(std::uint8_t sequence, std::uint8_t flags, std::vector<std::uint8_t> payload = {}) {
    SimBusRecord record;
    // A record with the SYN flag is kind 2, any other kind 1.
    record.kind = (flags & kSimBusSyn) != 0 ? 2 : 1;
    record.source = 0x2000;
    record.destination = 1007;
    record.window = 512;
    record.sequence = sequence;
    // The data flag follows from the payload, so callers pass just the remaining flags.
    record.flags = static_cast<std::uint8_t>(flags | (payload.empty() ? 0 : kSimBusData));
    record.credit = 4096;
    record.payload = std::move(payload);
    return record;
}

// Router records to the unit and back through the pipe: writes padded to 4 bytes, one IN
// transfer per read, the data callback from a thread of the stand-in, and a removed unit.
TEST_F(SimVaderadadoTest, RouterRecordsBothWaysWithTheDataCallback) {
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.serial = "QS0001";
    // Small enough that a write just above the limit is easy to build further down.
    deviceSpec.mtu = 256;
    const int id = SimMachine::instance().attach(deviceSpec);
    std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(id);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(m_init(), 0u);
    Pipe pipe = nullptr;
    ASSERT_EQ(m_openPipe(0, &pipe), 0u);
    CallbackLog log;
    ASSERT_EQ(m_registerCallback(pipe, logCallback, &log, 5, 0), 0u);

    std::uint8_t reply[4096] = {};
    // A value no reply here has, so the 12 below must come from the call.
    std::uint32_t returned = 99;
    const std::uint8_t read[12] = {12, 0, 0, 0, 0x83, 0x04, 0, 0, 1, 0, 0, 0};
    // A read with nothing waiting succeeds and returns the bare header.
    ASSERT_EQ(m_message(pipe, read, reply, sizeof reply, &returned), 0u);
    EXPECT_EQ(returned, 12u) << "nothing to read";
    EXPECT_EQ(u32(reply), 12u);
    EXPECT_EQ(u32(reply + 8), 1u);

    // The SYN, then the librarian handshake in a record of 25 bytes that the driver pads to 28.
    ASSERT_EQ(m_message(pipe, bspWrite(SimBusEncodeRecord(hostRecord(1, kSimBusSyn))).data(), nullptr, 0,
                        &returned),
              0u);
    // A write gives no reply, so the count is set to 0.
    EXPECT_EQ(returned, 0u);
    // The unit's answer to the SYN makes data ready. The callback comes from another thread, so
    // the test waits, with a limit generous enough for a slow machine.
    ASSERT_EQ(WaitForSingleObject(log.called, 60000), WAIT_OBJECT_0);
    std::vector<std::uint8_t> handshake = SimBusEncodeRecord(hostRecord(2, 0, {1, 0, 2, 0, 1, 0, 0, 0, 2}));
    // Cuts off any padding the encoder added, which leaves the module to bring the 25 bytes up to
    // 28.
    handshake.resize(25);
    ASSERT_EQ(m_message(pipe, bspWrite(handshake).data(), nullptr, 0, nullptr), 0u);
    ASSERT_EQ(unit->handshakes().size(), 1u);
    // The unit sees the 9 payload bytes without the padding.
    EXPECT_EQ(unit->handshakes()[0].bytes, (std::vector<std::uint8_t>{1, 0, 2, 0, 1, 0, 0, 0, 2}));

    // SYN, window update and the 9-byte reply: one transfer per read, the reply kept when it
    // does not fit.
    EXPECT_EQ(unit->inboundCount(), 3u);
    // Room for 19 bytes behind the header, one fewer than the first transfer needs.
    ASSERT_EQ(m_message(pipe, read, reply, 12 + 19, &returned), 0u);
    EXPECT_EQ(returned, 12u) << "the 20-byte SYN does not fit 19 bytes";
    EXPECT_EQ(unit->inboundCount(), 3u);
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint8_t> last;
    // Reads until a reply holds no more than its header; last keeps the payload of the final
    // transfer.
    while (m_message(pipe, read, reply, sizeof reply, &returned) == 0 && returned > 12) {
        EXPECT_EQ(u32(reply), returned);
        EXPECT_EQ(u32(reply + 4), 1155u);
        EXPECT_EQ(u32(reply + 8), 1u);
        sizes.push_back(returned - 12);
        last.assign(reply + 12, reply + returned);
    }
    // In order the SYN, the window update and the reply, whose 25 bytes are padded to 28.
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{20, 16, 28}));
    std::vector<SimBusRecord> records;
    std::vector<std::string> problems;
    SimBusParseTransfer(last.data(), last.size(), records, problems);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].payload, (std::vector<std::uint8_t>{1, 0, 2, 0, 1, 0, 0, 0, 3}));
    {
        // The notifier may still be adding entries while the log is checked.
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_FALSE(log.messages.empty());
        // Size 12, type 5, third field 0.
        EXPECT_EQ(log.messages[0], (std::vector<std::uint8_t>{12, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_TRUE(log.otherThread);
    }

    // The MTU query answers the unit's MTU, or fails when the unit is switched to; block-audio
    // requests are counted.
    const std::uint8_t query[12] = {12, 0, 0, 0, 0x86, 0x02, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(m_message(pipe, query, reply, 16, &returned), 0u);
    EXPECT_EQ(u32(reply + 12), 256u);
    // Makes the unit refuse the query, which must reach the caller as a failure; it is switched
    // back because the raw messages below use the MTU as their limit.
    unit->setMtuQueryFails(true);
    EXPECT_TRUE(m_message(pipe, query, reply, 16, &returned) & 0x80000000u);
    unit->setMtuQueryFails(false);
    const std::uint8_t blockAudio[12] = {12, 0, 0, 0, 0x56, 0x02, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(m_message(pipe, blockAudio, nullptr, 0, nullptr), 0u);
    // The request bytes 0x56 0x02 are code 0x0256, which is 598.
    EXPECT_EQ(unit->blockAudioCount(), 1);

    // Empty writes and writes above the MTU are refused.
    EXPECT_EQ(m_message(pipe, bspWrite({}).data(), nullptr, 0, nullptr), 0x80000002u);
    // 257 bytes is one more than the unit's MTU of 256.
    EXPECT_EQ(m_message(pipe, bspWrite(std::vector<std::uint8_t>(257, 0)).data(), nullptr, 0, nullptr),
              0x80000002u);
    // Both writes were turned away before they reached the unit, so it has no errors to report.
    EXPECT_EQ(unit->protocolErrors(), 0);

    // A unit that went away answers neither reads nor writes.
    SimMachine::instance().surpriseRemove(id);
    EXPECT_TRUE(m_message(pipe, read, reply, sizeof reply, &returned) & 0x80000000u);
    EXPECT_TRUE(m_message(pipe, bspWrite(handshake).data(), nullptr, 0, nullptr) & 0x80000000u);
    // A null function unregisters the callback. This has to happen before log goes out of scope,
    // because the registration holds its address.
    EXPECT_EQ(m_registerCallback(pipe, nullptr, nullptr, 5, 0), 0u);
    EXPECT_EQ(m_closePipe(pipe), 0u);
}

TEST_F(SimVaderadadoTest, TheMachineFileIsReadAtTheFirstInit) {
    // The file must exist before the init, which is when it is read.
    std::filesystem::create_directories(m_root + "/sim");
    {
        std::ofstream file(m_root + "/sim/machine.json");
        file
            << R"({"devices": [{"kind": "floorunit", "productId": 16962, "serial": "FILE1", "stateFolder": "",
                "mtu": 1024, "firmware": 41943328}]})";
    }
    ASSERT_EQ(m_init(), 0u);
    std::uint32_t n = 0, size = 0;
    ASSERT_EQ(m_count(&n, &size), 0u);
    // The one device comes from the file, since the test attaches none itself.
    ASSERT_EQ(n, 1u);
    const SimMachine::Device device = SimMachine::instance().devices().at(0);
    EXPECT_EQ(device.deviceSpec.serial, "FILE1");
    EXPECT_EQ(device.unit->identity().mtu, 1024u);
    // The file gives the firmware in decimal: 41943328 is 0x02800120.
    EXPECT_EQ(device.unit->identity().firmware, 0x02800120u);
}

} // namespace
