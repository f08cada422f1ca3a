#include "vaderadado/backend/tests/FakeVaderadadoDriver.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "testsupport/KxTestBytes.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/backend/VaderadadoBackend.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = KxTestBytes;

// What the registered callbacks received, by entry name; `arrived` is set on every call.
struct Recorder {
    std::mutex mutex;
    std::vector<std::pair<std::string, Bytes>> calls;
    // Auto-reset, so several calls in quick succession may leave a single signal. Waiters must
    // therefore check the number of calls again and not count wake-ups.
    HANDLE arrived = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    ~Recorder() { CloseHandle(arrived); }

    // Copies as many bytes as the message's first word states, so the record does not depend on
    // the reader's buffer afterwards. The event is set after the entry is stored, so a woken
    // waiter finds it.
    void add(const std::string& name, const std::uint8_t* message) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(name, Bytes(message, message + vaderadadoLoadU32(message)));
        }
        SetEvent(arrived);
    }

    // Waits until at least `count` calls arrived and returns their entry names.
    std::vector<std::string> waitForCalls(std::size_t count) {
        // The count is checked before the wait, so calls that came earlier are enough. A call
        // arriving between check and wait leaves the event set, and the wait returns at once.
        while (names().size() < count) {
            WaitForSingleObject(arrived, INFINITE);
        }
        return names();
    }

    // Returns a copy made under the lock, because the reader thread may append to `calls` at the
    // same time.
    std::vector<std::string> names() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        for (const auto& c : calls) {
            out.push_back(c.first);
        }
        return out;
    }
};

// The user data of a registration. The back-end gets its address, so an Entry must stay in place
// until it is unregistered or the reader can no longer call it.
struct Entry {
    Recorder* recorder;
    std::string name;
};

// Runs on the reader thread; the name in the user data tells which registration was reached.
void record(void* user, const std::uint8_t* message) {
    auto* entry = static_cast<Entry*>(user);
    entry->recorder->add(entry->name, message);
}

// Catches the back-end's trace lines and tells when the callback reader ended.
class TraceCatcher {
public:
    // The hook is installed in the constructor body, when the members it uses, the event included,
    // already exist. Tests create the catcher before start(), so no line of the reader is missed.
    TraceCatcher() {
        WinSetDebugOutputHook([this](const std::string& line) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
            // The line is stored before the event is set, so after waitForReaderEnd() a search
            // with saw() includes it.
            if (line.find("the callback reader ended") != std::string::npos) {
                SetEvent(m_readerEnded);
            }
        });
    }
    ~TraceCatcher() {
        // Unhooked before the event is closed, since the hook uses both the event and this object.
        WinSetDebugOutputHook(nullptr);
        CloseHandle(m_readerEnded);
    }

    void waitForReaderEnd() { ASSERT_EQ(WaitForSingleObject(m_readerEnded, INFINITE), WAIT_OBJECT_0); }

    bool saw(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_lines.begin(), m_lines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    // Manual-reset: once the reader has ended the event stays set, and a wait that starts later
    // still succeeds.
    HANDLE m_readerEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};

// Leaves the device unopened after SetUp, so tests can also check calls made before Init. m_device
// is 0 until an init() succeeds.
class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        m_node = WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"KXQS\\BACKEND\\0001", {}, u"");
        m_path = m_driver->attach(m_node);
        ASSERT_FALSE(m_path.empty());
        m_driver->serve(IM_GET_DRIVER_VERSION, [](std::uint32_t, const Bytes&) {
            return KxTestWords({16, 576, 0, 7});
        });
        m_driver->serve(IM_ASIO_START, [](std::uint32_t, const Bytes&) { return Bytes{}; });
        // These are the types that can be registered once callbacks are enabled; type 2 is left
        // out, and RegistrationRules relies on that.
        for (std::uint32_t type : {0u, 3u, 5u, 9u}) {
            m_driver->announceCallback(type);
        }
    }

    void TearDown() override {
        // Runs after every test, also when the device was never opened or is already cleaned up;
        // the result is therefore not checked. Cleaning up with the handle 0 returns success.
        VaderadadoBackendCleanup(m_device);
        WinDeviceTree::instance().removeNode(m_node);
    }

    // Writes a device record that carries the attached interface path and opens it. Each call
    // overwrites m_device, with 0 if the open is refused, so a test that needs an earlier device
    // must keep its handle first.
    VaderadadoResult init(std::uint32_t productId = 0x4156) {
        VaderadadoDeviceRecord record;
        record.driverInterfacePath = std::string(m_path.begin(), m_path.end());
        record.descriptor.vendorId = 0x3A9D;
        record.descriptor.productId = productId;
        Bytes bytes(VaderadadoDeviceRecord::kSize);
        record.write(bytes.data(), bytes.size());
        return VaderadadoBackendInit(bytes.data(), &m_device);
    }

    // Init, app id and callbacks, in the library's order.
    void start() {
        ASSERT_EQ(init(), VADERADADO_OK);
        ASSERT_EQ(VaderadadoBackendGetAppId(m_device, &m_appId), VADERADADO_OK);
        ASSERT_EQ(VaderadadoBackendEnableCallbacks(m_device, m_appId), VADERADADO_OK);
        // The start handshake returned once the reader's first read reached the driver.
        EXPECT_GE(m_driver->callbackRequests(m_appId), 1u);
    }

    // Picks the simulated callbacks out of the driver's log, in the order they were received, by
    // the code in the second word (offset 4). They show what the back-end itself sent to notify or
    // wake its reader.
    std::vector<Bytes> simulatedCallbacks() {
        std::vector<Bytes> out;
        for (const auto& r : m_driver->received()) {
            if (vaderadadoLoadU32(r.message.data() + 4) == IM_SIMULATE_CALLBACK) {
                out.push_back(r.message);
            }
        }
        return out;
    }

    std::shared_ptr<FakeVaderadadoDriver> m_driver = FakeVaderadadoDriver::create();
    DEVINST m_node = 0;
    std::u16string m_path;
    std::uint32_t m_appId = 0;
    VaderadadoBackendDevice m_device = 0;
    Recorder m_recorder;
};

TEST_F(Backend, ProductIdFilter) {
    struct Case {
        std::uint32_t productId;
        VaderadadoResult expected;
    };
    // Two values are refused as a pair, not as a range: 0x5061 and 0x5066 between them open.
    // 0x5167 has the same low byte as 0x5067 and opens too, so the whole id counts.
    for (const Case& c : {Case{0x5060, VADERADADO_ERR_NOT_FOUND}, Case{0x5067, VADERADADO_ERR_NOT_FOUND},
                          Case{0x5061, VADERADADO_OK}, Case{0x5066, VADERADADO_OK},
                          Case{0x4141, VADERADADO_OK}, Case{0x5167, VADERADADO_OK}}) {
        EXPECT_EQ(init(c.productId), c.expected) << std::hex << c.productId;
        // Succeeds after a refused open as well, where m_device is 0.
        EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    }
    // Cleanup takes the handle by value, so m_device still holds the last opened device here. That
    // it reads 0 afterwards shows that Init clears the output even for a null record.
    EXPECT_EQ(VaderadadoBackendInit(nullptr, &m_device), VADERADADO_ERR_BAD_ARGUMENT);

    EXPECT_EQ(m_device, 0u);
}

// Every open has a device object of its own: a refused open and the cleanup of one device leave
// the other answering on its own handles.
TEST_F(Backend, EachOpenHasADeviceOfItsOwn) {
    ASSERT_EQ(init(0x4156), VADERADADO_OK);
    // Kept because the next two init() calls overwrite m_device.
    const VaderadadoBackendDevice first = m_device;
    EXPECT_EQ(init(0x5060), VADERADADO_ERR_NOT_FOUND);
    EXPECT_EQ(m_device, 0u);
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    ASSERT_EQ(init(0x5061), VADERADADO_OK);
    const VaderadadoBackendDevice second = m_device;
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0u);
    // One context for each successful open; the refused one in between left none behind.
    ASSERT_EQ(m_driver->contextIds().size(), 2u);

    std::uint32_t firstId = 0;
    std::uint32_t secondId = 0;
    EXPECT_EQ(VaderadadoBackendGetAppId(first, &firstId), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendGetAppId(second, &secondId), VADERADADO_OK);
    EXPECT_NE(firstId, secondId);

    const Bytes request = KxTestWords({16, IM_GET_DRIVER_VERSION, 0, 1});
    Bytes reply(64);
    std::uint32_t count = 0;
    EXPECT_EQ(VaderadadoBackendCleanup(first), VADERADADO_OK);
    // A handle that has been cleaned up is answered with an I/O error, the same as a device that
    // was never opened.
    EXPECT_EQ(VaderadadoBackendMessage(first, request.data(), reply.data(), 64, &count),
              VADERADADO_ERR_DEVICE_IO);
    EXPECT_EQ(VaderadadoBackendMessage(second, request.data(), reply.data(), 64, &count), VADERADADO_OK);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(VaderadadoBackendCleanup(second), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendMessage(second, request.data(), reply.data(), 64, &count),
              VADERADADO_ERR_DEVICE_IO);
}

// Calls in flight while their device is cleaned up and newer ones are opened on the same driver:
// each is answered by its own device or fails, and none reaches a newer device.
TEST_F(Backend, ACallRacingTheCleanupNeverReachesANewerDevice) {
    ASSERT_EQ(init(), VADERADADO_OK);
    ASSERT_EQ(m_driver->contextIds().size(), 1u);
    const std::uint32_t firstContext = m_driver->contextIds()[0];
    struct Race {
        VaderadadoBackendDevice device = 0;
        std::atomic<bool> stop{false};
        std::atomic<std::uint32_t> unexpected{0};
        std::atomic<std::uint32_t> calls{0};
    } race;
    // The threads use a copy of the handle, because the init() calls below replace m_device while
    // they are still running.
    race.device = m_device;
    const auto call = [](LPVOID parameter) -> DWORD {
        auto* r = static_cast<Race*>(parameter);
        const Bytes request = KxTestWords({16, IM_GET_DRIVER_VERSION, 0, 0xD1});
        std::uint8_t reply[16];
        while (!r->stop) {
            std::uint32_t count = 0;
            const VaderadadoResult result =
                VaderadadoBackendMessage(r->device, request.data(), reply, 16, &count);
            // A call may win the race and succeed or lose it and find the device closed. Any other
            // result counts as unexpected.
            if (result != VADERADADO_OK && result != VADERADADO_ERR_DEVICE_IO) {
                ++r->unexpected;
            }
            ++r->calls;
        }
        return 0;
    };
    HANDLE threads[2];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, call, &race, 0, nullptr);
    }
    // Makes sure the threads are really calling before the cleanup, or the race would not take
    // place.
    while (race.calls < 20) {
        Sleep(1);
    }
    EXPECT_EQ(VaderadadoBackendCleanup(race.device), VADERADADO_OK);
    // Twenty new opens on the same driver while the old handle is still in use: if a new device
    // could be reached through it, a message would turn up under a newer context.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(init(), VADERADADO_OK);
        EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    }
    race.stop = true;
    for (HANDLE thread : threads) {
        EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
        CloseHandle(thread);
    }
    EXPECT_EQ(race.unexpected.load(), 0u);
    // The test sends this code only through the old handle, so each one in the log must carry the
    // first context's id. The code stands at byte 4, behind the size word.
    for (const auto& received : m_driver->received()) {
        if (vaderadadoLoadU32(&received.message[4]) == IM_GET_DRIVER_VERSION) {
            EXPECT_EQ(received.contextId, firstContext);
        }
    }
}

TEST_F(Backend, CapabilitiesAndAppId) {
    std::uint32_t version = 0;
    EXPECT_EQ(VaderadadoBackendGetVersion(&version), VADERADADO_OK);
    EXPECT_EQ(version, 0x01000000u);
    EXPECT_EQ(VaderadadoBackendGetVersion(nullptr), VADERADADO_ERR_BAD_ARGUMENT);

    // Before Init: success and 156 zero bytes.
    Bytes caps(200, 0xEE);
    // m_device is still 0 here. The buffer is filled with 0xEE first, so the check of byte 156
    // shows that nothing is written past the record.
    EXPECT_EQ(VaderadadoBackendGetDevCaps(m_device, caps.data(), 200), VADERADADO_OK);
    EXPECT_EQ(Bytes(caps.begin(), caps.begin() + 156), Bytes(156, 0));
    EXPECT_EQ(caps[156], 0xEE);

    ASSERT_EQ(init(), VADERADADO_OK);
    std::uint32_t size = 0;
    EXPECT_EQ(VaderadadoBackendGetDevCapsSize(m_device, &size), VADERADADO_OK);
    EXPECT_EQ(size, 156u);
    EXPECT_EQ(VaderadadoBackendGetDevCapsSize(m_device, nullptr), VADERADADO_ERR_BAD_ARGUMENT);
    // One byte less than the record is refused as a bad argument, while a larger buffer is
    // accepted.
    EXPECT_EQ(VaderadadoBackendGetDevCaps(m_device, caps.data(), 155), VADERADADO_ERR_BAD_ARGUMENT);
    ASSERT_EQ(VaderadadoBackendGetDevCaps(m_device, caps.data(), 200), VADERADADO_OK);
    VaderadadoDevCaps read;
    ASSERT_TRUE(VaderadadoDevCaps::read(caps.data(), 156, read));
    // Callback types and message codes are looked up in the same capability record.
    EXPECT_TRUE(read.isEnabled(5));
    EXPECT_TRUE(read.isEnabled(IM_GET_DRIVER_VERSION));
    // A driver that answers with other than exactly 156 bytes fails the request.
    m_driver->cutReply(KX_IOCTL_DEV_CAPS, 100);
    EXPECT_EQ(VaderadadoBackendGetDevCaps(m_device, caps.data(), 200), VADERADADO_ERR_DEVICE_IO);

    std::uint32_t id = 0;
    EXPECT_EQ(VaderadadoBackendGetAppId(m_device, nullptr), VADERADADO_ERR_BAD_ARGUMENT);
    EXPECT_EQ(VaderadadoBackendGetAppId(m_device, &id), VADERADADO_OK);
    EXPECT_EQ(id, m_driver->contextIds().at(0));
    // Exactly 4 bytes must come back; the id is then left as it was.
    m_driver->cutReply(KX_IOCTL_GET_APP_CONTEXT, 3);
    std::uint32_t untouched = 0xAAAA;
    EXPECT_EQ(VaderadadoBackendGetAppId(m_device, &untouched), VADERADADO_ERR_DEVICE_IO);
    EXPECT_EQ(untouched, 0xAAAAu);
}

TEST_F(Backend, MessagesAndReplies) {
    ASSERT_EQ(init(), VADERADADO_OK);
    Bytes reply(64);
    // Starts at a value no reply here has, so that the count is seen to be written.
    std::uint32_t count = 99;
    const Bytes request = KxTestWords({12, IM_GET_DRIVER_VERSION, 0, 0xDEAD});
    ASSERT_EQ(VaderadadoBackendMessage(m_device, request.data(), reply.data(), 64, &count), VADERADADO_OK);
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 16), KxTestWords({16, 576, 0, 7}));
    // Only `size` bytes go to the driver.
    EXPECT_EQ(m_driver->received().back().message, KxTestWords({12, 576, 0}));

    // No reply buffer: the request is sent and the count is 0.
    count = 99;
    const Bytes start = KxTestWords({12, IM_ASIO_START, 0});
    EXPECT_EQ(VaderadadoBackendMessage(m_device, start.data(), nullptr, 0, &count), VADERADADO_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_driver->received().back().message, start);

    const Bytes unserved = KxTestWords({12, IM_ASIO_STOP, 0});
    // The driver refuses a code without a handler, which the back-end reports as an I/O error; a
    // null request below is refused as a bad argument instead.
    EXPECT_EQ(VaderadadoBackendMessage(m_device, unserved.data(), reply.data(), 64, &count),
              VADERADADO_ERR_DEVICE_IO);
    EXPECT_EQ(VaderadadoBackendMessage(m_device, nullptr, reply.data(), 64, &count),
              VADERADADO_ERR_BAD_ARGUMENT);

    std::uint32_t bytes = 99;
    EXPECT_EQ(VaderadadoBackendDeviceControl(m_device, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, reply.data(), 4,
                                             &bytes),
              VADERADADO_OK);
    EXPECT_EQ(bytes, 4u);
    // An unknown control code gives its own error, unlike a failed message, and the count is set
    // to 0.
    EXPECT_EQ(VaderadadoBackendDeviceControl(m_device, 0x80002010, nullptr, 0, reply.data(), 4, &bytes),
              VADERADADO_ERR_DEVICE_CONTROL);
    EXPECT_EQ(bytes, 0u);
    // The byte count is required here, even though the request itself would succeed.
    EXPECT_EQ(VaderadadoBackendDeviceControl(m_device, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, reply.data(), 4,
                                             nullptr),
              VADERADADO_ERR_BAD_ARGUMENT);

    // After Cleanup a fresh, unopened device answers.
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendMessage(m_device, request.data(), reply.data(), 64, &count),
              VADERADADO_ERR_DEVICE_IO);
}

TEST_F(Backend, RegistrationRules) {
    Entry entry{&m_recorder, "e"};
    // Before callbacks are enabled no type is.
    ASSERT_EQ(init(), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 5, 0),
              VADERADADO_ERR_NOT_SUPPORTED);
    ASSERT_EQ(VaderadadoBackendGetAppId(m_device, &m_appId), VADERADADO_OK);
    ASSERT_EQ(VaderadadoBackendEnableCallbacks(m_device, m_appId), VADERADADO_OK);

    // An entry is identified by type and key together: (5, 0) cannot be registered twice, but (5,
    // 1) can stand beside it.
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 5, 0), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 5, 0),
              VADERADADO_ERR_ENTRY_CONFLICT);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 5, 1), VADERADADO_OK);
    // A null function removes the entry with that type and key. Key 2 was not registered, so there
    // is nothing to remove and the call reports a conflict; removing key 1 twice does the same the
    // second time.
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, nullptr, nullptr, 5, 2),
              VADERADADO_ERR_ENTRY_CONFLICT);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, nullptr, nullptr, 5, 1), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, nullptr, nullptr, 5, 1),
              VADERADADO_ERR_ENTRY_CONFLICT);
    // Types the driver does not announce, and those past the capability words, are refused.
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 2, 0),
              VADERADADO_ERR_NOT_SUPPORTED);
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &entry, 1216, 0),
              VADERADADO_ERR_NOT_SUPPORTED);
}

// Sends one message per case and compares the names of the entries reached, in order. With type 0,
// byte 15 chooses a keyed entry besides the one with key 0: 7 reaches 0/0 and then 0/7, while 2
// has no entry and reaches 0/0 alone. With type 5, byte 15 is 3, yet 5/3 is not called.
TEST_F(Backend, DispatchKeyRule) {
    start();
    Entry any0{&m_recorder, "0/0"}, key7{&m_recorder, "0/7"}, five{&m_recorder, "5/0"},
        fiveKey{&m_recorder, "5/3"}, nine{&m_recorder, "9/0"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &any0, 0, 0), VADERADADO_OK);
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &key7, 0, 7), VADERADADO_OK);
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &five, 5, 0), VADERADADO_OK);
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &fiveKey, 5, 3), VADERADADO_OK);
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &nine, 9, 0), VADERADADO_OK);

    struct Case {
        Bytes message;
        std::vector<std::string> reached;
    };
    // Byte 15 is the high byte of the fourth word.
    const Case cases[] = {
        {KxTestWords({16, 0, 0, 0x07000000}), {"0/0", "0/7"}},
        {KxTestWords({16, 0, 0, 0x02000000}), {"0/0"}},
        {KxTestWords({16, 5, 0, 0x03000000}), {"5/0"}},
        {KxTestWords({12, 9, 0}), {"9/0"}},
    };
    for (const Case& c : cases) {
        {
            // The reader thread may hold the recorder, so it is cleared under its lock.
            std::lock_guard<std::mutex> lock(m_recorder.mutex);
            m_recorder.calls.clear();
        }
        ASSERT_TRUE(m_driver->queueCallback(m_appId, c.message));
        // A marker behind the message shows that the reader is done with it.
        Entry marker{&m_recorder, "marker"};
        // Type 3 is in none of the cases, so the marker entry is reached by its own message alone.
        // It arrives on the same queue, after anything the case's message caused.
        ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &marker, 3, 0), VADERADADO_OK);
        ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({16, 3, 0, 0})));
        std::vector<std::string> expected = c.reached;
        expected.push_back("marker");
        // The whole list is compared, so an extra entry called before the marker fails the case
        // too.
        EXPECT_EQ(m_recorder.waitForCalls(expected.size()), expected);
        // `marker` ends with this pass of the loop, so it must be unregistered before then; the
        // next pass could not register (3, 0) again otherwise.
        ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, nullptr, nullptr, 3, 0), VADERADADO_OK);
    }
}

TEST_F(Backend, TerminateWithResetNoticeThenEnd) {
    TraceCatcher traces;
    start();
    Entry reset{&m_recorder, "3/0"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &reset, 3, 0), VADERADADO_OK);
    // The driver delivers {12, 1, 1}. The 1 in the third word makes the reader call the type-3
    // entry with {16, 3, 0, 1} before it ends; with 0 there it ends without that call.
    ASSERT_TRUE(m_driver->endCallbacks(m_appId));
    traces.waitForReaderEnd();
    // Read without the lock, since the reader has ended and nothing else adds calls.
    ASSERT_EQ(m_recorder.calls.size(), 1u);
    EXPECT_EQ(m_recorder.calls[0].second, KxTestWords({16, IM_ASIO_CALLBACK, 0, 1}));
    // The reader is gone: nothing more is read, and close sends no wake-up.
    ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({16, 3, 0, 1})));
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    EXPECT_EQ(m_recorder.calls.size(), 1u);
    EXPECT_TRUE(simulatedCallbacks().empty());
}

TEST_F(Backend, TerminateWithoutFlagsEndsOnly) {
    TraceCatcher traces;
    start();
    Entry reset{&m_recorder, "3/0"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &reset, 3, 0), VADERADADO_OK);
    // The same termination message with 0 in the third word. The callback queued behind it would
    // reach the type-3 entry if the reader went on reading.
    ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({12, IM_CALLBACK_TERMINATE, 0})));
    ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({16, 3, 0, 1})));
    traces.waitForReaderEnd();
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    EXPECT_TRUE(m_recorder.calls.empty());
    EXPECT_TRUE(simulatedCallbacks().empty());
}

TEST_F(Backend, SurpriseRemovalOrder) {
    TraceCatcher traces;
    start();
    Entry reset{&m_recorder, "3/0"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &reset, 3, 0), VADERADADO_OK);
    // The removal sends its notice through the driver as a simulated callback, so it reaches the
    // reader in order with other callbacks. The cleanup then has a running reader to wake and
    // sends its own behind it.
    EXPECT_EQ(VaderadadoBackendSurpriseRemoval(m_device), VADERADADO_OK);
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    traces.waitForReaderEnd();
    // The removal notice, then the wake-up behind it; the reset request reached the type-3 entry
    // once before the reader ended.
    EXPECT_EQ(simulatedCallbacks(), (std::vector<Bytes>{KxTestWords({28, 595, 0, 16, 3, 0, 1}),
                                                        KxTestWords({24, 595, 0, 12, 1, 0})}));
    // Exactly one call: the notice {16, 3, 0, 1} reaches the entry, and the wake-up {12, 1, 0}
    // ends the reader without a second one.
    ASSERT_EQ(m_recorder.calls.size(), 1u);
    EXPECT_EQ(m_recorder.calls[0].second, KxTestWords({16, IM_ASIO_CALLBACK, 0, 1}));
}

// A callback that blocks until the test releases it.
struct Blocker {
    // Both events are manual-reset. Once `release` is set a later call passes straight through, so
    // the reader cannot get stuck a second time.
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    ~Blocker() {
        CloseHandle(entered);
        CloseHandle(release);
    }

    // Runs on the reader thread and holds it there. The Blocker must outlive this call, since the
    // wait uses its `release` event.
    static void call(void* user, const std::uint8_t*) {
        auto* b = static_cast<Blocker*>(user);
        SetEvent(b->entered);
        WaitForSingleObject(b->release, INFINITE);
    }
};

// Removal returns only once the removed function is neither running nor about to run, since
// callers free its user data then; an entry removed while the reader is busy is not called.
TEST_F(Backend, RemovalWaitsForARunningCallback) {
    Blocker blocker;
    KxVirtualTimeScope virtualTime;
    start();
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, Blocker::call, &blocker, 0, 0), VADERADADO_OK);
    Entry behind{&m_recorder, "0/7"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &behind, 0, 7), VADERADADO_OK);
    ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({16, 0, 0, 0x07000000})));
    // From here on the reader is known to be inside the callback, with 0/7 still to come for the
    // same message.
    ASSERT_EQ(WaitForSingleObject(blocker.entered, INFINITE), WAIT_OBJECT_0);

    // 0/7 matches the message but is not running, so its removal returns at once. The empty
    // recorder at the end shows that the reader did not call it afterwards.
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, nullptr, nullptr, 0, 7), VADERADADO_OK);
    struct Removal {
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Starts as a failure, so the check for success below holds only if the call's result was
        // stored.
        VaderadadoResult result = VADERADADO_ERR_FAIL;
        VaderadadoBackendDevice device = 0;
    } removal;
    removal.device = m_device;
    // The removal blocks until the callback returns, so it needs its own thread; this one has to
    // stay free to set `release`.
    HANDLE remover = CreateThread(
        nullptr, 0,
        [](LPVOID parameter) -> DWORD {
            auto* r = static_cast<Removal*>(parameter);
            r->result = VaderadadoBackendRegisterCallback(r->device, nullptr, nullptr, 0, 0);
            SetEvent(r->done);
            return 0;
        },
        &removal, 0, nullptr);
    // Virtual time passes while everybody waits; the removal still waits for the callback.
    Sleep(5000);
    // A zero wait only looks at the event: after five seconds of virtual time the removal must not
    // have returned.
    EXPECT_EQ(WaitForSingleObject(removal.done, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    SetEvent(blocker.release);
    ASSERT_EQ(WaitForSingleObject(removal.done, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(removal.result, VADERADADO_OK);
    // `removal` lives on this stack and the thread writes to it, so the thread must have ended
    // before its event is closed and the test returns.
    WaitForSingleObject(remover, INFINITE);
    CloseHandle(remover);
    CloseHandle(removal.done);
    EXPECT_TRUE(m_recorder.calls.empty());
    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
}

// A callback that does not return holds neither the device lock nor close: close leaves the
// reader behind after its time-out (on virtual time), and the reader ends by itself later.
TEST_F(Backend, CloseReturnsWhileACallbackBlocks) {
    Blocker blocker;
    TraceCatcher traces;
    KxVirtualTimeScope virtualTime;
    start();
    // Both entries match the message; the blocking one comes first.
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, Blocker::call, &blocker, 0, 0), VADERADADO_OK);
    Entry behind{&m_recorder, "0/7"};
    ASSERT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &behind, 0, 7), VADERADADO_OK);
    ASSERT_TRUE(m_driver->queueCallback(m_appId, KxTestWords({16, 0, 0, 0x07000000})));
    ASSERT_EQ(WaitForSingleObject(blocker.entered, INFINITE), WAIT_OBJECT_0);

    // Registration does not wait for the running callback.
    Entry other{&m_recorder, "5/0"};
    // Another type can be registered while the reader is inside the callback, which shows that the
    // device lock is not held during the call.
    EXPECT_EQ(VaderadadoBackendRegisterCallback(m_device, record, &other, 5, 0), VADERADADO_OK);

    EXPECT_EQ(VaderadadoBackendCleanup(m_device), VADERADADO_OK);
    // The cleanup reports success although the reader is still running; the trace line is the only
    // sign that the wait timed out.
    EXPECT_TRUE(traces.saw("the callback reader did not stop: 0x8000000A"));
    EXPECT_FALSE(traces.saw("the callback reader ended"));

    // Once the callback returns, the reader ends by itself and calls nothing more after close.
    SetEvent(blocker.release);
    // Needed before the test returns: until the reader ends it may still use `blocker` and the
    // trace hook. The message also matched 0/7, whose turn came after the blocking entry, so an
    // empty recorder shows that close stopped it.
    traces.waitForReaderEnd();
    EXPECT_TRUE(m_recorder.calls.empty());
}

// The built module, loaded by path and bound by name as the interface library does, serves the
// same device tree as the program that loads it.
TEST_F(Backend, ModuleExportsServeTheDriver) {
    const std::string file = KX_BACKEND_MODULE;
    // Widens the path byte by byte, which is right for ASCII paths.
    HMODULE module = LoadLibraryW(std::u16string(file.begin(), file.end()).c_str());
    ASSERT_NE(module, nullptr);
    using GetVersion = decltype(&VaderadadoBackendGetVersion);
    using Init = decltype(&VaderadadoBackendInit);
    using Message = decltype(&VaderadadoBackendMessage);
    using Cleanup = decltype(&VaderadadoBackendCleanup);
    // The pointer types are taken from the declarations in the header, so a changed signature
    // changes these calls as well.
    auto getVersion = reinterpret_cast<GetVersion>(GetProcAddress(module, "VaderadadoBackendGetVersion"));
    auto initModule = reinterpret_cast<Init>(GetProcAddress(module, "VaderadadoBackendInit"));
    auto message = reinterpret_cast<Message>(GetProcAddress(module, "VaderadadoBackendMessage"));
    auto cleanup = reinterpret_cast<Cleanup>(GetProcAddress(module, "VaderadadoBackendCleanup"));
    ASSERT_TRUE(getVersion && initModule && message && cleanup);
    // Only the exports are visible.
    EXPECT_EQ(GetProcAddress(module, "getVaderadadoMessageName"), nullptr);

    std::uint32_t version = 0;
    EXPECT_EQ(getVersion(&version), VADERADADO_OK);
    EXPECT_EQ(version, 0x01000000u);

    VaderadadoDeviceRecord record;
    record.driverInterfacePath = std::string(m_path.begin(), m_path.end());
    record.descriptor.productId = 0x4156;
    Bytes bytes(VaderadadoDeviceRecord::kSize);
    record.write(bytes.data(), bytes.size());
    // Kept apart from m_device, because TearDown cleans up through the back-end linked into this
    // program and not through the loaded module.
    VaderadadoBackendDevice opened = 0;
    ASSERT_EQ(initModule(bytes.data(), &opened), VADERADADO_OK);
    const Bytes request = KxTestWords({12, IM_GET_DRIVER_VERSION, 0});
    Bytes reply(16);
    std::uint32_t count = 0;
    EXPECT_EQ(message(opened, request.data(), reply.data(), 16, &count), VADERADADO_OK);
    EXPECT_EQ(reply, KxTestWords({16, 576, 0, 7}));
    // The device is closed by the module that opened it and before the module is freed, after
    // which these function pointers must not be called.
    EXPECT_EQ(cleanup(opened), VADERADADO_OK);
    EXPECT_TRUE(FreeLibrary(module));
}

} // namespace
