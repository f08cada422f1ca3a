// The library as a client loads it, with the real back-end module in the system folder and the
// fake kernel driver behind a simulated USB device.

#include "vaderadado/library/tests/VaderadadoTestDevice.h"
#include "vaderadado/library/tests/VaderadadoTestMachine.h"

#include "vaderadado/backend/tests/FakeVaderadadoDriver.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinWindow.h"
#include "testsupport/KxTestBytes.h"
#include "vaderadado/common/VaderadadoConnectMessage.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/foundation/KxModuleVersion.h"
#include "vaderadado/library/Vaderadado.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace vaderadado_test;

// Loads a fresh copy of the built library module for each test, binds its exports by name and
// calls them as a client would, against a back-end module in a simulated system folder and
// simulated USB devices. The fixture prepares the machine before the library is loaded; a test
// then plugs devices, initialises the library, opens pipes and exchanges messages, and balances a
// successful init with a cleanup. Outcomes are read from return codes, from recorders that collect
// callback messages, and from the fake driver's contexts and received messages. Removal and
// callbacks run on other threads, so tests wait for a notice, an event or the back-end's unloading
// before they check.
constexpr char16_t kBackendFile[] = u"VaderadadoRivoQs2BackEnd64.dll";

// The exports, bound from the loaded module as a client binds them.
struct Library {
    // A plain handle without an owner: nothing frees the module unless a test calls FreeLibrary,
    // and the pointers below must not be used after that.
    HMODULE module = nullptr;
    // The types are taken from the declarations in the public header, so a changed signature shows
    // up at compile time in the calls here. decltype does not evaluate its operand, so naming the
    // exports needs no link against them.
    decltype(&VaderadadoInit) init = nullptr;
    decltype(&VaderadadoCleanup) cleanup = nullptr;
    decltype(&VaderadadoGetVersion) getVersion = nullptr;
    decltype(&VaderadadoGetDescriptorCount) getDescriptorCount = nullptr;
    decltype(&VaderadadoGetDescriptors) getDescriptors = nullptr;
    decltype(&VaderadadoOpenPipe) openPipe = nullptr;
    decltype(&VaderadadoClosePipe) closePipe = nullptr;
    decltype(&VaderadadoGetApplicationId) getApplicationId = nullptr;
    decltype(&VaderadadoGetDevCapsSize) getDevCapsSize = nullptr;
    decltype(&VaderadadoGetDevCaps) getDevCaps = nullptr;
    decltype(&VaderadadoRegisterCallback) registerCallback = nullptr;
    decltype(&VaderadadoMessage) message = nullptr;

    // F is deduced from the field passed in. The assertion returns from this helper and not from
    // its caller, so load goes on after a missing export and reports each absent name in one run.
    template <typename F> void bind(F& out, const char* name) {
        out = reinterpret_cast<F>(GetProcAddress(module, name));
        ASSERT_NE(out, nullptr) << name;
    }
    // A fatal failure here ends load alone. GoogleTest skips the test body when SetUp has failed
    // fatally, but a test that calls load itself has to check for the failure.
    void load(const std::string& path) {
        module = LoadLibraryW(WinUtf8ToUtf16(path).c_str());
        ASSERT_NE(module, nullptr);
        bind(init, "VaderadadoInit");
        bind(cleanup, "VaderadadoCleanup");
        bind(getVersion, "VaderadadoGetVersion");
        bind(getDescriptorCount, "VaderadadoGetDescriptorCount");
        bind(getDescriptors, "VaderadadoGetDescriptors");
        bind(openPipe, "VaderadadoOpenPipe");
        bind(closePipe, "VaderadadoClosePipe");
        bind(getApplicationId, "VaderadadoGetApplicationId");
        bind(getDevCapsSize, "VaderadadoGetDevCapsSize");
        bind(getDevCaps, "VaderadadoGetDevCaps");
        bind(registerCallback, "VaderadadoRegisterCallback");
        bind(message, "VaderadadoMessage");
    }
};

// Each test loads a copy of the library of its own, as a new client process would. A process
// keeps the file of a loaded module, and the library reads its version from the first loaded
// module of its name: the copies stay until the test program ends.
class ModuleCopies {
public:
    ModuleCopies() {
        char pattern[] = "/tmp/kx-vaderadado-modules-XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why the pattern is a
        // writable array and not a pointer to a literal.
        m_folder = ::mkdtemp(pattern);
    }
    ~ModuleCopies() {
        std::error_code ignored;
        // The overload with an error code is used because a destructor must not throw. A file that
        // can't be deleted is left behind.
        std::filesystem::remove_all(m_folder, ignored);
    }
    // Two objects with the same folder would both delete it, so copying is ruled out.
    ModuleCopies(const ModuleCopies&) = delete;
    ModuleCopies& operator=(const ModuleCopies&) = delete;

    // A new copy of the module under the file name given.
    std::string copy(const std::string& from, const std::string& name) {
        // The counter gives each copy a folder of its own: the first call returns .../1/name, the
        // second .../2/name. The file name can stay the same while the path differs, so the loader
        // treats the copies as separate modules.
        const std::string folder = m_folder + "/" + std::to_string(++m_count);
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(from, folder + "/" + name);
        return folder + "/" + name;
    }

    static ModuleCopies& instance() {
        // Built on first use and destroyed at program exit, so the copied files outlive the
        // fixtures that loaded them.
        static ModuleCopies copies;
        return copies;
    }

private:
    std::string m_folder;
    int m_count = 0;
};

// GoogleTest creates a new fixture object per test, so each test starts with its own machine and,
// through SetUp, its own library copy that no earlier test has initialised.
class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps debug lines out of the test output. A test that wants to inspect them installs its
        // own hook over this one.
        WinSetDebugOutputHook([](const std::string&) {});
        KxClock::setVirtual(true);
        // The back-end file and the configuration have to be in the system folder before a pipe is
        // opened; tests that need another setup change them before calling init.
        m_machine.copyToSystemFolder(KX_BACKEND_MODULE, WinUtf16ToUtf8(kBackendFile));
        // The configuration ties a product id to a back-end name without its suffix:
        // VaderadadoRivoQs2BackEnd is loaded as VaderadadoRivoQs2BackEnd64.dll. Other tests write
        // the same id as 4241 without the 0x prefix and still reach this device, so the number is
        // read as hexadecimal in both forms.
        m_machine.writeSystemFile("kxconfig.xml", "<kxconfig><device ProductId=\"0x4241\" "
                                                  "library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>");
        // Loaded under the file name the 64-bit build looks itself up by.
        m_library.load(ModuleCopies::instance().copy(KX_LIBRARY_MODULE, "Rovuvivero64.dll"));
    }
    // The library stays loaded, as in a client process: its process-wide records live as long.
    void TearDown() override {
        // The clock mode and the debug hook are static settings that outlive the fixture, so they
        // are put back for whatever test runs next.
        KxClock::setVirtual(false);
        WinSetDebugOutputHook({});
    }

    // Asks for the count and the record size first, allocates exactly count * size bytes, then
    // decodes record by record. The checks are non-fatal, so a mismatch is recorded and the caller
    // still gets a vector of the reported length.
    std::vector<VaderadadoDeviceDescriptor> descriptors() {
        std::uint32_t count = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_OK);
        EXPECT_EQ(size, VaderadadoDeviceDescriptor::kSize);
        std::vector<VaderadadoDeviceDescriptor> out(count);
        // Leaves before the short-buffer check below, where bytes.size() - 1 on an empty buffer
        // would wrap round to a huge length.
        if (count == 0) {
            return out;
        }
        Bytes bytes(count * size);
        // A buffer one byte short has to be refused outright; the exact size is then accepted by
        // the next call.
        EXPECT_EQ(m_library.getDescriptors(bytes.data(), static_cast<std::uint32_t>(bytes.size() - 1)),
                  VADERADADO_ERR_BAD_ARGUMENT);
        EXPECT_EQ(m_library.getDescriptors(bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  VADERADADO_OK);
        for (std::uint32_t i = 0; i < count; ++i) {
            // Records lie back to back, so record i starts at byte i * size.
            EXPECT_TRUE(VaderadadoDeviceDescriptor::read(&bytes[i * size], size, out[i]));
        }
        return out;
    }

    // A pipe ends on the monitor thread after the removal notice: the back-end is unloaded once
    // its cleanup is done.
    static void waitForUnload() {
        // GetModuleHandleW adds no reference, so the polling does not itself keep the back-end
        // loaded. There is no time limit: call this only when the last pipe using the back-end has
        // been closed or its device unplugged.
        while (GetModuleHandleW(kBackendFile) != nullptr) {
            Sleep(1);
        }
    }

    // Destroyed while the library is still loaded, because Library frees nothing. Tests therefore
    // end their last successful init with a cleanup before they return.
    VaderadadoTestMachine m_machine;
    Library m_library;
};

VaderadadoConnectMessage connectMessage(const Bytes& bytes) {
    VaderadadoConnectMessage message;
    // A message that cannot be decoded is recorded as a failure, and the caller goes on with
    // whatever the object then holds.
    EXPECT_TRUE(VaderadadoConnectMessage::read(bytes.data(), bytes.size(), message));
    return message;
}

// One client's whole session in order. Later steps rely on the state earlier ones leave: the two
// inits, the two references to one pipe and the connect registration are each settled further
// down.
TEST_F(EndToEnd, InitOpenMessageUnplugReplugAndCleanup) {
    // Starts at 1 so that the 0 expected before init must have been written by the call.
    std::uint32_t version = 1;
    EXPECT_EQ(m_library.getVersion(&version), VADERADADO_OK);
    EXPECT_EQ(version, 0u);
    Device device;
    // Plugged in before init, so the device is found by the start-up scan and not through an
    // arrival notice.
    device.plug(u"0001");

    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    // The second init reports that nothing new was started but still counts: two cleanups are
    // needed at the end of the test before the library is uninitialised.
    EXPECT_EQ(m_library.init(), VADERADADO_OK_NOTHING_NEW);
    EXPECT_EQ(m_library.getVersion(&version), VADERADADO_OK);
    EXPECT_NE(version, 0u);
    // The lookup by name may find a copy loaded by an earlier test. That does no harm to the
    // comparison, since the copies are made from the same file and carry the same version.
    EXPECT_EQ(version, kxdrv::readModuleVersion(GetModuleHandleW(u"Rovuvivero64.dll")));

    const std::vector<VaderadadoDeviceDescriptor> listed = descriptors();
    ASSERT_EQ(listed.size(), 1u);
    // Kept by value, because the removal notice is later compared with the descriptor as it was
    // while the device was listed.
    const VaderadadoDeviceDescriptor first = listed[0];
    EXPECT_EQ(first.index, 0u);
    EXPECT_EQ(first.vendorId, 0x3A9Du);
    EXPECT_EQ(first.productId, 0x4241u);
    EXPECT_EQ(first.devNode, device.usb);
    EXPECT_EQ(first.description, "Floor unit");
    EXPECT_EQ(first.devicePath, WinUtf16ToUtf8(device.usbPath));

    // The back-end is loaded once; the second open shares the pipe.
    EXPECT_EQ(GetModuleHandleW(kBackendFile), nullptr);
    VaderadadoPipe pipe = nullptr;
    VaderadadoPipe shared = nullptr;
    ASSERT_EQ(m_library.openPipe(0, &pipe), VADERADADO_OK);
    ASSERT_NE(pipe, nullptr);
    EXPECT_NE(GetModuleHandleW(kBackendFile), nullptr);
    // Opening the same index again returns the same handle and adds a reference. The driver still
    // sees a single context, as checked below.
    EXPECT_EQ(m_library.openPipe(0, &shared), VADERADADO_OK_NOTHING_NEW);
    EXPECT_EQ(shared, pipe);
    ASSERT_EQ(device.driver->contextIds().size(), 1u);
    // Starts as some non-null address, so the null check proves that a failed open clears the
    // caller's handle. Index 7 is not listed.
    VaderadadoPipe none = &version;
    EXPECT_EQ(m_library.openPipe(7, &none), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);

    std::uint32_t appId = 0;
    EXPECT_EQ(m_library.getApplicationId(pipe, &appId), VADERADADO_OK);
    // The application id a client sees is the context id the driver holds for this pipe.
    EXPECT_EQ(appId, device.driver->contextIds()[0]);
    std::uint32_t capsSize = 0;
    EXPECT_EQ(m_library.getDevCapsSize(pipe, &capsSize), VADERADADO_OK);
    EXPECT_EQ(capsSize, VaderadadoDevCaps::kSize);
    std::uint8_t caps[VaderadadoDevCaps::kSize] = {};
    EXPECT_EQ(m_library.getDevCaps(pipe, caps, sizeof caps - 1), VADERADADO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(m_library.getDevCaps(pipe, caps, sizeof caps), VADERADADO_OK);
    // The block begins with its own size as a little-endian 32-bit word.
    EXPECT_EQ(vaderadadoLoadU32(caps), VaderadadoDevCaps::kSize);
    // The message number serves as a bit position in the byte at offset 4, so this check works
    // only for a number below 8.
    EXPECT_EQ(caps[4] & (1u << IM_ASIO_CALLBACK), 1u << IM_ASIO_CALLBACK);

    // Registration rules: argument checks, connect notices without a pipe, the rest to the back-end.
    Recorder connects;
    Recorder resets;
    // With a valid pipe, message numbers 512 and -1 are refused as out of range. Without a pipe, 5
    // is refused and 6, the connect notice, is accepted.
    EXPECT_EQ(m_library.registerCallback(pipe, &Recorder::callback, &resets, 512, 0),
              VADERADADO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(m_library.registerCallback(pipe, &Recorder::callback, &resets, -1, 0),
              VADERADADO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(m_library.registerCallback(nullptr, &Recorder::callback, &resets, 5, 0),
              VADERADADO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(m_library.registerCallback(nullptr, &Recorder::callback, &connects, 6, 9), VADERADADO_OK);
    // Registering the same callback and value again succeeds without doubling the delivery: the
    // unplug below brings one notice.
    EXPECT_EQ(m_library.registerCallback(nullptr, &Recorder::callback, &connects, 6, 9), VADERADADO_OK);
    // A null callback with the unknown value 1234 is accepted and leaves the registration made
    // with 9 in place, as the notices further down show.
    EXPECT_EQ(m_library.registerCallback(nullptr, nullptr, nullptr, 6, 1234), VADERADADO_OK);
    EXPECT_EQ(m_library.registerCallback(pipe, &Recorder::callback, &resets, IM_CALLBACK_DEBUG, 0),
              VADERADADO_ERR_NOT_SUPPORTED);
    EXPECT_EQ(m_library.registerCallback(pipe, &Recorder::callback, &resets, IM_ASIO_CALLBACK, 0),
              VADERADADO_OK);

    // A message and its reply; the handle count is cleared before anything can fail.
    const Bytes request = KxTestWords({16, IM_GET_DRIVER_VERSION, 0, 41});
    std::uint8_t reply[64] = {};
    // Set to a value no correct reply gives, so the 20 below must come from the call.
    std::uint32_t returned = 99;
    EXPECT_EQ(m_library.message(pipe, request.data(), reply, sizeof reply, &returned), VADERADADO_OK);
    EXPECT_EQ(returned, 20u);
    EXPECT_EQ(Bytes(reply, reply + 20), KxTestWords({20, IM_GET_DRIVER_VERSION, 0, 42, appId}));
    returned = 99;
    EXPECT_EQ(m_library.message(nullptr, request.data(), reply, sizeof reply, &returned),
              VADERADADO_ERR_BAD_ARGUMENT);

    // One close leaves the shared pipe usable.
    EXPECT_EQ(m_library.closePipe(shared), VADERADADO_OK);
    EXPECT_EQ(m_library.message(pipe, request.data(), reply, sizeof reply, &returned), VADERADADO_OK);

    // Unplug: the notice with state 1 and the old descriptor, the back-end told first, then
    // cleaned up and unloaded, and the pipe gone whatever its references.
    device.unplug();
    // Blocks until the monitor thread has delivered the notice. The empty list checked next shows
    // that the device is taken off before clients are told.
    std::vector<Bytes> notices = connects.waitFor(1);
    std::uint32_t count = 99;
    std::uint32_t size = 0;
    EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_OK);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(connectMessage(notices[0]).state, VaderadadoConnectMessage::kRemoved);
    // The device has gone by now, so the descriptor in the notice has to come from the library's
    // own record of it.
    EXPECT_EQ(connectMessage(notices[0]).descriptor, first);
    // The pipe ends after the notice, outside the manager's lock.
    EXPECT_EQ(resets.waitFor(1),
              std::vector<Bytes>{KxTestWords({16, IM_ASIO_CALLBACK, 0, kVaderadadoAsioResetRequest})});
    waitForUnload();
    // One reference to this pipe was never closed, yet the handle is already unknown: removal ends
    // a pipe without waiting for its clients. A late close is answered with not found, so clients
    // have to expect that code.
    EXPECT_EQ(m_library.message(pipe, request.data(), reply, sizeof reply, &returned),
              VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(m_library.closePipe(pipe), VADERADADO_ERR_NOT_FOUND);

    // Plugged in again: listed under the next index, announced with state 0.
    Device again;
    // The same serial as before, yet it is handled as a new device.
    again.plug(u"0001");
    notices = connects.waitFor(2);
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(connectMessage(notices[1]).state, VaderadadoConnectMessage::kArrived);
    // Indices are not reused: the first device had 0, so the returning one gets 1.
    EXPECT_EQ(connectMessage(notices[1]).descriptor.index, 1u);
    ASSERT_EQ(descriptors().size(), 1u);

    VaderadadoPipe second = nullptr;
    // The argument is the descriptor's index and not a position in the list, which holds one entry
    // at this point.
    ASSERT_EQ(m_library.openPipe(1, &second), VADERADADO_OK);
    EXPECT_NE(second, pipe);
    EXPECT_EQ(m_library.closePipe(second), VADERADADO_OK);
    // No wait is needed here, unlike after an unplug: closing the last reference unloads the
    // back-end before the call returns.
    EXPECT_EQ(GetModuleHandleW(kBackendFile), nullptr);

    // The last cleanup stops the monitor, which gives its window class back.
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    // The first cleanup only balances the second init, so the library still answers.
    EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_OK);
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_ERR_NOT_INITIALISED);
    EXPECT_EQ(m_library.cleanup(), VADERADADO_ERR_NOT_INITIALISED);
    WNDCLASSW probe{};
    probe.lpfnWndProc = &DefWindowProcW;
    probe.lpszClassName = u"Vaderadado_HW_MONITOR";
    probe.hInstance = m_library.module;
    // RegisterClassW returns 0 if the module already has a class of this name. Success therefore
    // shows that the library has unregistered its own.
    EXPECT_NE(RegisterClassW(&probe), 0);
    EXPECT_TRUE(UnregisterClassW(u"Vaderadado_HW_MONITOR", m_library.module));
    again.unplug();
}

// Two copies of the library in one process, as two plug-ins of one host load them: each copy's
// monitor window is of its own module's class, so the second hears of devices after the first
// was cleaned up and unloaded.
TEST_F(EndToEnd, ASecondCopyKeepsItsMonitorWhenTheFirstIsUnloaded) {
    Device device;
    device.plug(u"0031");
    Library other;
    // The assertions inside load would only leave load, so this wrapper is what stops the test.
    // The copy has a path of its own, so a second module is loaded and not another reference to
    // the first.
    ASSERT_NO_FATAL_FAILURE(other.load(ModuleCopies::instance().copy(KX_LIBRARY_MODULE, "Rovuvivero64.dll")));
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    ASSERT_EQ(other.init(), VADERADADO_OK);
    Recorder connects;
    // Registered with the second copy alone, so a notice can only have come through its monitor.
    ASSERT_EQ(other.registerCallback(nullptr, &Recorder::callback, &connects, 6, 0), VADERADADO_OK);
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    EXPECT_TRUE(FreeLibrary(m_library.module));
    // The bound pointers lead into the module just freed, so they are dropped at once. TearDown
    // does not call the library.
    m_library = Library{};

    device.unplug();
    const std::vector<Bytes> notices = connects.waitFor(1);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(connectMessage(notices[0]).state, VaderadadoConnectMessage::kRemoved);
    std::uint32_t count = 99;
    std::uint32_t size = 0;
    EXPECT_EQ(other.getDescriptorCount(&count, &size), VADERADADO_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(other.cleanup(), VADERADADO_OK);
}

TEST_F(EndToEnd, ClosedPipeHandleIsNeverTakenForANewerPipe) {
    Device device;
    device.plug(u"0002");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    VaderadadoPipe old = nullptr;
    ASSERT_EQ(m_library.openPipe(0, &old), VADERADADO_OK);
    // This was the only reference, so the close ends the pipe and the next open has to build a new
    // one.
    EXPECT_EQ(m_library.closePipe(old), VADERADADO_OK);
    VaderadadoPipe newer = nullptr;
    ASSERT_EQ(m_library.openPipe(0, &newer), VADERADADO_OK);
    EXPECT_NE(newer, old);
    const Bytes request = KxTestWords({16, IM_GET_DRIVER_VERSION, 0, 1});
    std::uint8_t reply[32];
    std::uint32_t returned = 0;
    // A stale handle must not reach the newer pipe on the same device. The message and the close
    // are both refused, and the newer pipe still answers afterwards.
    EXPECT_EQ(m_library.message(old, request.data(), reply, sizeof reply, &returned),
              VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(m_library.closePipe(old), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(m_library.message(newer, request.data(), reply, sizeof reply, &returned), VADERADADO_OK);
    EXPECT_EQ(m_library.closePipe(newer), VADERADADO_OK);
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    device.unplug();
}

TEST_F(EndToEnd, BackEndOnlyInTheCurrentFolderIsNotLoaded) {
    std::filesystem::remove(m_machine.systemFolder() + "/" + WinUtf16ToUtf8(kBackendFile));
    // The current folder belongs to the process, so it is saved here and restored before the test
    // ends.
    const std::filesystem::path current = std::filesystem::current_path();
    std::filesystem::create_directory(m_machine.host() + "/work");
    // A valid back-end under the right name now lies in the current folder only. Loading by bare
    // file name could find it there.
    std::filesystem::copy_file(KX_BACKEND_MODULE, m_machine.host() + "/work/" + WinUtf16ToUtf8(kBackendFile));
    std::filesystem::current_path(m_machine.host() + "/work");
    Device device;
    device.plug(u"0003");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    VaderadadoPipe pipe = &device;
    // The device itself is listed at index 0; it is the back-end that is not found. The driver's
    // empty context list confirms that nothing was started.
    EXPECT_EQ(m_library.openPipe(0, &pipe), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(pipe, nullptr);
    EXPECT_EQ(GetModuleHandleW(kBackendFile), nullptr);
    EXPECT_TRUE(device.driver->contextIds().empty());
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    std::filesystem::current_path(current);
    device.unplug();
}

VaderadadoResult partialInit(const std::uint8_t*) {
    // Records a failure if the library calls this entry before it has checked that the whole set
    // is present.
    ADD_FAILURE() << "a back-end without every entry point must not be started";
    return VADERADADO_OK;
}
VaderadadoResult partialNoArguments() {
    return VADERADADO_OK;
}
VaderadadoResult partialWord(std::uint32_t) {
    // Fills the table for exports that only need to exist. The signatures need not match the real
    // ones, because the library is expected to refuse the module before calling into it.
    return VADERADADO_OK;
}

TEST_F(EndToEnd, BackEndMissingAnExportIsRefused) {
    // Replaces the configuration from SetUp, so the same product id now leads to the incomplete
    // back-end.
    m_machine.writeSystemFile(
        "kxconfig.xml", "<kxconfig><device ProductId=\"4241\" library=\"KxPartialBackEnd\"/></kxconfig>");
    // Everything but VaderadadoBackendSurpriseRemoval.
    HMODULE partial =
        WinRegisterModule(u"KxPartialBackEnd64.dll",
                          {{"VaderadadoBackendInit", reinterpret_cast<void*>(&partialInit)},
                           {"VaderadadoBackendEnableCallbacks", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendCleanup", reinterpret_cast<void*>(&partialNoArguments)},
                           {"VaderadadoBackendGetVersion", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendGetDevCapsSize", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendGetDevCaps", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendGetAppId", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendMessage", reinterpret_cast<void*>(&partialWord)},
                           {"VaderadadoBackendRegisterCallback", reinterpret_cast<void*>(&partialWord)}});
    Device device;
    device.plug(u"0004");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    VaderadadoPipe pipe = &device;
    // A back-end that is found but incomplete gives a general failure, whereas one that is not
    // found gives a not found code.
    EXPECT_EQ(m_library.openPipe(0, &pipe), VADERADADO_ERR_FAIL);
    EXPECT_EQ(pipe, nullptr);
    // Nothing is left of the failed open: the next attempt goes through the same steps.
    EXPECT_EQ(m_library.openPipe(0, &pipe), VADERADADO_ERR_FAIL);
    // The library is shut down before the registered module is taken away.
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    WinUnregisterModule(partial);
    device.unplug();
}

TEST_F(EndToEnd, FailedInitIsUndoneAndTheNextOneTriesAgain) {
    std::filesystem::remove_all(m_machine.systemFolder());
    // A plain file now stands where the system folder should be, so init cannot use it as a
    // folder.
    std::ofstream(m_machine.systemFolder()) << "not a folder";
    Device device;
    device.plug(u"0005");
    const VaderadadoResult failed = m_library.init();
    // Any failure code is accepted; what matters is the state left behind.
    EXPECT_TRUE(vaderadadoFailed(failed)) << std::hex << failed;
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_ERR_NOT_INITIALISED);
    // A failed init leaves nothing to balance, so cleanup reports an uninitialised library.
    EXPECT_EQ(m_library.cleanup(), VADERADADO_ERR_NOT_INITIALISED);

    // The file has to go first, as a folder cannot be created over it.
    std::filesystem::remove(m_machine.systemFolder());
    std::filesystem::create_directories(m_machine.systemFolder());
    m_machine.copyToSystemFolder(KX_BACKEND_MODULE, WinUtf16ToUtf8(kBackendFile));
    m_machine.writeSystemFile("kxconfig.xml", "<kxconfig><device ProductId=\"4241\" "
                                              "library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    EXPECT_EQ(m_library.getDescriptorCount(&count, &size), VADERADADO_OK);
    // The device was plugged in before the failed attempt, and the new scan still finds it.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    // One cleanup was enough, so the failed init was not counted.
    EXPECT_EQ(m_library.cleanup(), VADERADADO_ERR_NOT_INITIALISED);
    device.unplug();
}

// Sends a version request with the value on the pipe: the reply carries value + 1 and the
// application context of the driver that answered.
VaderadadoResult askVersion(Library& library, VaderadadoPipe pipe, std::uint32_t value, Bytes& reply) {
    const Bytes request = words({16, IM_GET_DRIVER_VERSION, 0, value});
    reply.assign(64, 0);
    std::uint32_t returned = 0;
    const VaderadadoResult result = library.message(pipe, request.data(), reply.data(),
                                                    static_cast<std::uint32_t>(reply.size()), &returned);
    // Cut to the returned length, so comparing with the expected words checks the size of the
    // reply as well as its content.
    reply.resize(returned);
    return result;
}

TEST_F(EndToEnd, TwoUnitsOpenAtOnceEachAnswerTheirOwnMessages) {
    // Both product ids lead to the same back-end, so the third device gets as far as that back-end
    // and is turned down there, not for want of a configuration entry.
    m_machine.writeSystemFile("kxconfig.xml",
                              "<kxconfig><device ProductId=\"0x4241\" "
                              "library=\"VaderadadoRivoQs2BackEnd\"/><device ProductId=\"0x5060\" "
                              "library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>");
    Device first;
    first.plug(u"0011");
    Device second;
    second.plug(u"0012");
    // Listed, but the back-end does not accept its product id.
    Device refused;
    refused.plug(u"0013", u"USB\\VID_3A9D&PID_5060&REV_0100");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    ASSERT_EQ(descriptors().size(), 3u);

    Device* devices[2] = {&first, &second};
    VaderadadoPipe pipes[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i) {
        // The test counts on indices following the plug order: first is 0, second is 1 and refused
        // is 2.
        ASSERT_EQ(m_library.openPipe(i, &pipes[i]), VADERADADO_OK);
    }
    EXPECT_NE(pipes[0], pipes[1]);
    VaderadadoPipe none = &none;
    EXPECT_EQ(m_library.openPipe(2, &none), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(refused.driver->contextIds().empty());

    for (std::uint32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(devices[i]->driver->contextIds().size(), 1u);
        const std::uint32_t context = devices[i]->driver->contextIds()[0];
        std::uint32_t appId = 0;
        EXPECT_EQ(m_library.getApplicationId(pipes[i], &appId), VADERADADO_OK);
        EXPECT_EQ(appId, context);
        Bytes reply;
        // Each unit gets its own value: unit 0 is asked with 10 and answers 11, unit 1 is asked
        // with 11 and answers 12. The context id at the end of the reply ties it to the right
        // driver.
        EXPECT_EQ(askVersion(m_library, pipes[i], 10 + i, reply), VADERADADO_OK);
        EXPECT_EQ(reply, words({20, IM_GET_DRIVER_VERSION, 0, 11 + i, context}));
        std::size_t asked = 0;
        for (const auto& received : devices[i]->driver->received()) {
            // The driver also receives other messages, so these are filtered by the message number
            // in the second word, at byte 4. The value is the fourth word, at byte 12.
            if (vaderadadoLoadU32(&received.message[4]) == IM_GET_DRIVER_VERSION) {
                EXPECT_EQ(vaderadadoLoadU32(&received.message[12]), 10 + i);
                ++asked;
            }
        }
        EXPECT_EQ(asked, 1u);
    }

    // Unplugging one leaves the other working.
    Recorder connects;
    ASSERT_EQ(m_library.registerCallback(nullptr, &Recorder::callback, &connects, 6, 0), VADERADADO_OK);
    first.unplug();
    connects.waitFor(1);
    // The notice arrives before the pipe is ended, so the test also waits for the driver's
    // contexts to close. Waiting for the unload would not work here, since the second pipe keeps
    // the back-end loaded.
    waitForClosedContexts(first);
    Bytes reply;
    EXPECT_EQ(askVersion(m_library, pipes[0], 1, reply), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(askVersion(m_library, pipes[1], 20, reply), VADERADADO_OK);
    EXPECT_EQ(reply, words({20, IM_GET_DRIVER_VERSION, 0, 21, second.driver->contextIds().at(0)}));

    EXPECT_EQ(m_library.closePipe(pipes[1]), VADERADADO_OK);
    // Now that the last pipe is closed, the shared back-end can go.
    waitForUnload();
    EXPECT_TRUE(second.driver->contextIds().empty());
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    second.unplug();
    refused.unplug();
}

// A client's callbacks may call the library, from the thread they run on or from another one
// they wait for: the manager calls them after releasing its lock.
struct Reentry {
    // Borrowed: the library must stay loaded for as long as a callback can still run.
    Library* library = nullptr;
    // The events are manual-reset and start unsignalled. Once set they stay set, so a wait that
    // begins late still returns.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE connectWaited = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE resetCalled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The results start as failures, so a callback that never ran cannot pass the checks.
    DWORD connectWait = WAIT_FAILED;
    VaderadadoResult otherThreadResult = VADERADADO_ERR_FAIL;
    VaderadadoResult resetResult = VADERADADO_ERR_FAIL;

    ~Reentry() {
        CloseHandle(done);
        CloseHandle(connectWaited);
        CloseHandle(resetCalled);
    }

    VaderadadoResult countDescriptors() {
        std::uint32_t count = 0;
        std::uint32_t size = 0;
        return library->getDescriptorCount(&count, &size);
    }

    // The connect notice hands a call to another thread and waits for it.
    static void onConnect(void* user, const std::uint8_t*) {
        auto* self = static_cast<Reentry*>(user);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID parameter) -> DWORD {
                auto* r = static_cast<Reentry*>(parameter);
                // Stored before the event is set, so the waiting callback and the test read a
                // finished result.
                r->otherThreadResult = r->countDescriptors();
                SetEvent(r->done);
                return 0;
            },
            self, 0, nullptr);
        // If the manager held its lock during the callback, the other thread would block on it.
        // The limit of 5000 ms turns that deadlock into a timeout, which the test then reports.
        self->connectWait = WaitForSingleObject(self->done, 5000);
        CloseHandle(thread);
        // Set last, so connectWait is already stored when the test thread wakes.
        SetEvent(self->connectWaited);
    }
    // The back-end's reset notice, on its reader thread while the removal cleans it up.
    static void onReset(void* user, const std::uint8_t*) {
        auto* self = static_cast<Reentry*>(user);
        self->resetResult = self->countDescriptors();
        SetEvent(self->resetCalled);
    }
};

TEST_F(EndToEnd, CallbacksMayCallTheLibraryAndCleanupWaitsOnlyForTheMonitor) {
    std::mutex linesLock;
    std::vector<std::string> lines;
    // Takes the place of the silent hook. The library may write from several threads, hence the
    // mutex around the list.
    WinSetDebugOutputHook([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesLock);
        lines.push_back(line);
    });
    Device device;
    device.plug(u"0021");
    ASSERT_EQ(m_library.init(), VADERADADO_OK);
    VaderadadoPipe pipe = nullptr;
    ASSERT_EQ(m_library.openPipe(0, &pipe), VADERADADO_OK);
    Reentry reentry;
    reentry.library = &m_library;
    ASSERT_EQ(m_library.registerCallback(nullptr, &Reentry::onConnect, &reentry, 6, 0), VADERADADO_OK);
    ASSERT_EQ(m_library.registerCallback(pipe, &Reentry::onReset, &reentry, IM_ASIO_CALLBACK, 0),
              VADERADADO_OK);

    // One unplug sets off both callbacks: the connect notice first, then the reset notice while
    // the pipe is being ended.
    device.unplug();
    ASSERT_EQ(WaitForSingleObject(reentry.connectWaited, INFINITE), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(reentry.resetCalled, INFINITE), WAIT_OBJECT_0);
    waitForUnload();
    EXPECT_EQ(reentry.connectWait, WAIT_OBJECT_0);
    EXPECT_EQ(reentry.otherThreadResult, VADERADADO_OK);
    EXPECT_EQ(reentry.resetResult, VADERADADO_OK);

    // Cleanup waits for the monitor to stop, not for a fixed time.
    const std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    EXPECT_LT(KxClock::now() - start, std::uint64_t{100} * 1000000);
    // The hook refers to local variables, so it is replaced before they go out of scope and before
    // the lines are read without the mutex.
    WinSetDebugOutputHook([](const std::string&) {});
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("did not stop"), std::string::npos) << line;
    }
}

// Calls on other threads while the library is initialised and cleaned up again and again: each
// finishes on the manager it found, which lives until the last of them returns.
TEST_F(EndToEnd, CallsRacingTheLastCleanupFinishSafely) {
    Device device;
    device.plug(u"0031");
    struct Caller {
        Library* library = nullptr;
        // Atomic because the test thread sets the flag while three callers read it; the call
        // counter is raised by the three at once.
        std::atomic<bool> stop{false};
        std::atomic<std::uint32_t> calls{0};
    } caller;
    caller.library = &m_library;
    // Captures nothing, so it converts to the plain function pointer CreateThread takes. The
    // shared state comes in through the parameter.
    const auto run = [](LPVOID parameter) -> DWORD {
        auto* c = static_cast<Caller*>(parameter);
        Recorder ignored;
        while (!c->stop) {
            std::uint32_t count = 0;
            std::uint32_t size = 0;
            // The result is ignored because the library may be initialised or not at that moment,
            // and both answers are correct. What is tested is that the call returns at all.
            c->library->getDescriptorCount(&count, &size);
            c->library->registerCallback(nullptr, &Recorder::callback, &ignored, 6, 5);
            c->library->registerCallback(nullptr, nullptr, nullptr, 6, 5);
            VaderadadoPipe pipe = nullptr;
            if (c->library->openPipe(0, &pipe) == VADERADADO_OK) {
                c->library->closePipe(pipe);
            }
            ++c->calls;
        }
        return 0;
    };
    HANDLE threads[3];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, run, &caller, 0, nullptr);
    }
    for (int round = 0; round < 40; ++round) {
        ASSERT_EQ(m_library.init(), VADERADADO_OK);
        // Each round holds a single init, so each of the 40 cleanups is the last one and ends the
        // manager while callers may be inside it.
        EXPECT_EQ(m_library.cleanup(), VADERADADO_OK);
    }
    caller.stop = true;
    for (HANDLE thread : threads) {
        // The callers use a local object and the library, so they have to finish before the test
        // returns.
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    // Rules out a pass in which no caller completed a single turn.
    EXPECT_GT(caller.calls.load(), 0u);
    device.unplug();
}

} // namespace
