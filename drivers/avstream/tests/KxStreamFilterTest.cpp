/*
 * Tests the stream filter driver in two settings. Those with a KxStreamFilterMachine run it above
 * the USB driver with a simulated unit, while those with a KxAvsmTestDriver bench put it above a
 * scripted driver whose knobs choose, fail or hold the replies that the filter asks for at start.
 * Knobs therefore have to be set before addDevice(). The device table and the data ranges are
 * global, so a test has to remove its devices before it ends, and the fixture checks afterwards
 * that nothing is left.
 */
#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/tests/KxAvsmTestDriver.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Gives the device in the lowest occupied slot, or null when the table is empty. It names a
// definite device only while a single one is present, as in the tests that call it.
KxAvstreamAudioDevice* firstDevice() {
    for (PKSDEVICE device : g_kxDeviceTable.slots) {
        if (device != nullptr) {
            return static_cast<KxAvstreamAudioDevice*>(device->Context);
        }
    }
    return nullptr;
}

// A failed read is reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value. The caller goes on with whatever `read` then holds.
KxAvstreamRingHeader header(const UCHAR* at) {
    KxAvstreamRingHeader read;
    EXPECT_TRUE(KxAvstreamRingHeader::read(at, KxAvstreamRingHeader::kSize, read));
    return read;
}

// The trace lines written while it lives.
class KxTraceCatcher {
public:
    // The hook captures `this`, so the object must stay where it is, and the destructor has to put
    // the previous hook back before the members go. Where a test also has a bench, the catcher is
    // declared after it and so is destroyed first.
    KxTraceCatcher() {
        m_previous = WinSetDebugOutputHook([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~KxTraceCatcher() { WinSetDebugOutputHook(m_previous); }
    KxTraceCatcher(const KxTraceCatcher&) = delete;
    KxTraceCatcher& operator=(const KxTraceCatcher&) = delete;
    // Counts lines that contain `part`, not occurrences: a line holding it twice counts once.
    size_t count(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(
            std::count_if(m_lines.begin(), m_lines.end(),
                          [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

private:
    WinDebugOutputHook m_previous;
    // Guards m_lines, since a line can be written from another thread, such as the one that
    // completes a held message.
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class KxStreamFilter : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so the machine or bench is already
    // gone. A device or a pool block under either tag that still exists at this point was leaked
    // by the test.
    void TearDown() override {
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamEditTag).blocks);
    }
};

} // namespace

// The asterisks do not follow from the severity: 0xC0000272 and 0xC00002D3 are both error codes,
// yet only the first name has them. A value outside the table gets a fixed text instead of null,
// as state 4 does, one past KSSTATE_RUN.
TEST(KxStreamFilterNames, StatusesAndStatesHaveTheirTraceNames) {
    EXPECT_STREQ("STATUS_PENDING", KxNtStatusName(STATUS_PENDING));
    EXPECT_STREQ("*** STATUS_NO_MATCH ***", KxNtStatusName(static_cast<NTSTATUS>(0xC0000272)));
    EXPECT_STREQ("STATUS_POWER_STATE_INVALID", KxNtStatusName(static_cast<NTSTATUS>(0xC00002D3)));
    EXPECT_STREQ("*** Unknown status ***", KxNtStatusName(STATUS_UNSUCCESSFUL));
    EXPECT_STREQ("KSSTATE_RUN", KxKsStateName(3));
    EXPECT_STREQ("Unknown", KxKsStateName(4));
}

TEST_F(KxStreamFilter, TheBackEndOpensItsTwoHandlesThroughTheFilterUnchanged) {
    KxStreamFilterMachine machine;
    ASSERT_NE(0, machine.id());
    ASSERT_TRUE(machine.start());
    std::uint32_t devices = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(VADERADADO_OK, machine.api().count(&devices, &size));
    ASSERT_EQ(1u, devices);
    VaderadadoPipe pipe = nullptr;
    ASSERT_FALSE(vaderadadoFailed(machine.api().openPipe(0, &pipe)));
    std::uint32_t appId = 0;
    EXPECT_EQ(VADERADADO_OK, machine.api().applicationId(pipe, &appId));
    // appId started at 0, so a non-zero value shows that the reply made its way back up through
    // the filter.
    EXPECT_NE(0u, appId);
    machine.api().closePipe(pipe);
}

TEST_F(KxStreamFilter, NamesWithThePrefixGoToTheUsbDriverAndTheRestToKernelStreaming) {
    KxStreamFilterMachine machine;
    ASSERT_NE(0, machine.id());
    struct Row {
        std::u16string name;
        bool opens;
        DWORD error;
    };
    // The USB driver opens any name it is given; kernel streaming opens only its factories.
    const Row rows[] = {
        {u"\\VaderadadoCallbackDevice", true, ERROR_SUCCESS},
        {u"\\VADERADADOCALLBACKDEVICE", true, ERROR_SUCCESS},
        {u"\\VADERADADODEVICE", true, ERROR_SUCCESS},
        {u"\\Vaderadado", true, ERROR_SUCCESS},
        {u"\\GLOBAL", true, ERROR_SUCCESS},
        {u"\\AudioRender", true, ERROR_SUCCESS},
        {u"\\MidiCapture", true, ERROR_SUCCESS},
        {u"\\MidiRender", true, ERROR_SUCCESS},
        {u"\\Vaderadad", false, ERROR_FILE_NOT_FOUND},
        {u"\\Nothing", false, ERROR_FILE_NOT_FOUND},
    };
    // open() sets `error` on success as well, so both columns are checked for each row. As the USB
    // driver takes any name, a refused open shows that the name went to kernel streaming.
    for (const Row& row : rows) {
        DWORD error = 0;
        HANDLE handle = machine.open(row.name, &error);
        EXPECT_EQ(row.opens, handle != INVALID_HANDLE_VALUE) << WinUtf16ToUtf8(row.name);
        EXPECT_EQ(row.error, error) << WinUtf16ToUtf8(row.name);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
}

TEST_F(KxStreamFilter, ThePrefixIsElevenCharactersInAnyCase) {
    KxStreamFilterMachine machine;
    ASSERT_NE(0, machine.id());
    KxAvstreamAudioDevice* device = firstDevice();
    ASSERT_NE(nullptr, device);
    // Opening on the top device object directly gives the raw NTSTATUS, before it is turned into a
    // Win32 error.
    PDEVICE_OBJECT top = device->ksDevice()->FunctionalDeviceObject;
    struct Row {
        std::u16string name;
        NTSTATUS status; // success: the USB driver took it; not found: kernel streaming did
    };
    // The backslash counts: it and the ten letters of Vaderadado make eleven. \Vaderadad is one
    // short, and \Vaderadadx has the right length but differs in the last character, so both go to
    // kernel streaming. Whatever follows the eleventh character does not matter.
    const Row rows[] = {
        {u"\\Vaderadado", STATUS_SUCCESS},
        {u"\\vADERADADO", STATUS_SUCCESS},
        {u"\\VaderadadoAnything", STATUS_SUCCESS},
        {u"\\Vaderadad", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\Vaderadadx", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\", STATUS_OBJECT_NAME_NOT_FOUND},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, KxAvsmTestDriver::openAndClose(top, row.name)) << WinUtf16ToUtf8(row.name);
    }
}

TEST_F(KxStreamFilter, AHandleLeftAfterSurpriseRemovalIsRefusedAtTheFilter) {
    KxStreamFilterMachine machine;
    ASSERT_NE(0, machine.id());
    HANDLE handle = machine.open(u"\\" + std::u16string(kVaderadadoCallbackDeviceName));
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    ASSERT_TRUE(machine.surpriseRemove());
    // The slot is given back at the removal itself, although a handle is still open.
    EXPECT_EQ(0u, g_kxDeviceTable.count);
    std::uint8_t out[64] = {};
    DWORD bytes = 0;
    EXPECT_FALSE(
        DeviceIoControl(handle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, out, sizeof out, &bytes, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), GetLastError());
    // The handle is closed before the machine is destroyed, so that the fixture's check finds no
    // device kept alive by it.
    CloseHandle(handle);
}

TEST_F(KxStreamFilter, StartLearnsTheProductAndWritesBothRingHeaders) {
    KxStreamFilterMachine machine(0x4241);
    ASSERT_NE(0, machine.id());
    KxAvstreamAudioDevice* device = firstDevice();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0x4241u, device->productId());
    ASSERT_NE(nullptr, device->block());
    // The block is two halves of 0xB00000 bytes, capture first and render second: 2 * 0xB00000 =
    // 0x1600000.
    EXPECT_EQ(0x1600000u, device->blockSize());
    ASSERT_EQ(device->block(), device->captureHeader());
    ASSERT_EQ(device->block() + 0xB00000, device->renderHeader());
    const KxAvstreamRingHeader capture = header(device->captureHeader());
    EXPECT_EQ(1u, capture.version);
    EXPECT_EQ(0xAA123455u, capture.magic);
    EXPECT_EQ(8u, capture.deviceCaptureChannels);
    EXPECT_EQ(8u, capture.channelCount);
    EXPECT_EQ(60u, capture.recordsOffset);
    // The records take 12 bytes per channel, so 8 channels end at 60 + 96 = 156. Two areas of
    // 0x4000 bytes follow, which puts the data at 156 + 0x8000 = 32924. With 0xA00000 bytes of
    // data the ring ends at 10518684, inside its half of 11534336 bytes.
    EXPECT_EQ(60u + 12 * 8, capture.recordsEnd);
    EXPECT_EQ(capture.recordsEnd + 0x4000, capture.recordAreaOffset);
    EXPECT_EQ(capture.recordAreaOffset + 0x4000, capture.dataOffset);
    EXPECT_EQ(0xA00000u, capture.dataSize);
    const KxAvstreamRingHeader render = header(device->renderHeader());
    EXPECT_EQ(8u, render.deviceCaptureChannels);
    EXPECT_EQ(8u, render.channelCount);
    for (ULONG i = 0; i < KxAvstreamDataRanges::kCount; ++i) {
        // The first two ranges follow the product's channel count and the others stop at 2.
        const ULONG expected = i < 2 ? 8 : 2;
        EXPECT_EQ(expected, KxAvstreamDataRanges::capture[i].MaximumChannels) << i;
        EXPECT_EQ(expected, KxAvstreamDataRanges::render[i].MaximumChannels) << i;
        EXPECT_EQ(96000u, KxAvstreamDataRanges::capture[i].MaximumSampleFrequency) << i;
    }
}

TEST_F(KxStreamFilter, TheProductSizesTheRangesTheHeadersAndTheFactories) {
    struct Row {
        std::uint32_t productId;
        ULONG captureRanges[4];
        ULONG renderRanges[4];
        ULONG maximumRate;
        ULONG captureChannels;
        ULONG renderChannels;
        bool headers;
        bool midi;
    };
    // In each row the last two ranges hold the smaller of the channel count and 2: 20 channels
    // give 20, 20, 2, 2, while one channel gives 1 in all four. A product with no channels gets no
    // ring headers. The lower rate and the MIDI factories are separate properties: 0x5063 and
    // 0x5057 have the same channels but differ in both.
    const Row rows[] = {
        {0x5059, {20, 20, 2, 2}, {2, 2, 2, 2}, 96000, 20, 2, true, false},
        {0x4242, {8, 8, 2, 2}, {8, 8, 2, 2}, 96000, 8, 8, true, true},
        {0x5063, {2, 2, 2, 2}, {2, 2, 2, 2}, 48000, 2, 2, true, false},
        {0x4141, {1, 1, 1, 1}, {1, 1, 1, 1}, 96000, 1, 1, true, false},
        {0x5057, {2, 2, 2, 2}, {2, 2, 2, 2}, 96000, 2, 2, true, true},
        {0x1234, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000, 0, 0, false, false},
        {0xFFFF, {0, 0, 0, 0}, {0, 0, 0, 0}, 48000, 0, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.productId);
        // The ranges are global and a start can lower their rate. Without this reset the 48000 of
        // the 0x5063 row could still stand when the 0x4141 row expects 96000.
        for (KSDATARANGE_AUDIO& range : KxAvstreamDataRanges::capture) {
            range.MaximumSampleFrequency = 96000;
        }
        for (KSDATARANGE_AUDIO& range : KxAvstreamDataRanges::render) {
            range.MaximumSampleFrequency = 96000;
        }
        KxAvsmTestDriver bench;
        // Has to be set before addDevice(), because the driver asks for the product id while the
        // device starts.
        KxAvsmTestDriver::knobs().productId = row.productId;
        const KxKernelHost::DeviceId id = KxAvsmTestDriver::addDevice();
        ASSERT_NE(0u, id);
        KxAvstreamAudioDevice* device = firstDevice();
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(row.productId, device->productId());
        for (ULONG i = 0; i < KxAvstreamDataRanges::kCount; ++i) {
            EXPECT_EQ(row.captureRanges[i], KxAvstreamDataRanges::capture[i].MaximumChannels) << i;
            EXPECT_EQ(row.renderRanges[i], KxAvstreamDataRanges::render[i].MaximumChannels) << i;
            EXPECT_EQ(row.maximumRate, KxAvstreamDataRanges::capture[i].MaximumSampleFrequency) << i;
            EXPECT_EQ(row.maximumRate, KxAvstreamDataRanges::render[i].MaximumSampleFrequency) << i;
        }
        // An ASSERT, because the branch below reads through the header pointers and must not do so
        // when they are null.
        ASSERT_EQ(row.headers, device->renderHeader() != nullptr);
        if (row.headers) {
            EXPECT_EQ(row.captureChannels, header(device->captureHeader()).channelCount);
            // The render header carries both counts, the unit's capture channels and its own. The
            // 0x5059 row tells them apart with 20 and 2.
            EXPECT_EQ(row.captureChannels, header(device->renderHeader()).deviceCaptureChannels);
            EXPECT_EQ(row.renderChannels, header(device->renderHeader()).channelCount);
        } else {
            // Nothing was written into the block.
            EXPECT_EQ(0u, header(device->block()).magic);
        }
        PDEVICE_OBJECT top = KxAvsmTestDriver::top(id);
        // These two names open for every row, even without channels; only the MIDI names depend on
        // the product. The lower-case spelling shows that factory names match in any case.
        EXPECT_EQ(STATUS_SUCCESS, KxAvsmTestDriver::openAndClose(top, u"\\GLOBAL"));
        EXPECT_EQ(STATUS_SUCCESS, KxAvsmTestDriver::openAndClose(top, u"\\audiorender"));
        const NTSTATUS midi = row.midi ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
        EXPECT_EQ(midi, KxAvsmTestDriver::openAndClose(top, u"\\MidiCapture"));
        EXPECT_EQ(midi, KxAvsmTestDriver::openAndClose(top, u"\\MidiRender"));
        // Removed within the row, so that firstDevice() finds the new device in the next one.
        EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
    }
}

TEST_F(KxStreamFilter, WithoutTheProductIdOrTheBlockTheFiltersStillComeButNoRing) {
    for (bool failPid : {true, false}) {
        SCOPED_TRACE(failPid);
        KxAvsmTestDriver bench;
        KxAvsmTestDriver::knobs().failPid = failPid;
        // Exactly one of the two requests fails in each pass.
        KxAvsmTestDriver::knobs().failBuffer = !failPid;
        const KxKernelHost::DeviceId id = KxAvsmTestDriver::addDevice();
        ASSERT_NE(0u, id);
        KxAvstreamAudioDevice* device = firstDevice();
        ASSERT_NE(nullptr, device);
        EXPECT_EQ(nullptr, device->block());
        EXPECT_EQ(nullptr, device->captureHeader());
        // The messages show where the start stopped asking: without a product id the shared buffer
        // is never requested, and when the buffer fails both requests have been sent.
        const std::vector<std::uint32_t> expected =
            failPid ? std::vector<std::uint32_t>{AVSM_GET_PID}
                    : std::vector<std::uint32_t>{AVSM_GET_PID, AVSM_GET_SHARED_BUFFER};
        EXPECT_EQ(expected, KxAvsmTestDriver::messages());
        EXPECT_EQ(STATUS_SUCCESS, KxAvsmTestDriver::openAndClose(KxAvsmTestDriver::top(id), u"\\GLOBAL"));
        EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
    }
}

TEST_F(KxStreamFilter, TheEleventhDeviceIsRefusedAndARemovalFreesItsSlot) {
    KxAvsmTestDriver bench;
    std::vector<KxKernelHost::DeviceId> ids;
    for (int i = 0; i < 10; ++i) {
        ids.push_back(KxAvsmTestDriver::addDevice());
        ASSERT_NE(0u, ids.back());
    }
    EXPECT_EQ(10u, g_kxDeviceTable.count);
    NTSTATUS status = STATUS_SUCCESS;
    // With ten slots taken, the add gives id 0 and a status. The counts below show that the
    // refused device is left neither in the host nor in the table.
    EXPECT_EQ(0u, KxAvsmTestDriver::addDevice(&status));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, status);
    EXPECT_EQ(10u, KxKernelHost::deviceCount());
    EXPECT_EQ(10u, g_kxDeviceTable.count);
    // A surprise removal and a plain one each give their slot back.
    EXPECT_TRUE(KxKernelHost::removeDevice(ids[3], true));
    EXPECT_TRUE(KxKernelHost::removeDevice(ids[4], false));
    EXPECT_EQ(8u, g_kxDeviceTable.count);
    // The new ids replace the removed ones, so the closing loop removes each live device once.
    // Both adds succeed only if both slots came free: 10 - 2 + 2 = 10.
    ids[3] = KxAvsmTestDriver::addDevice();
    ids[4] = KxAvsmTestDriver::addDevice();
    EXPECT_NE(0u, ids[3]);
    EXPECT_NE(0u, ids[4]);
    for (KxKernelHost::DeviceId id : ids) {
        EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
    }
    EXPECT_EQ(0u, g_kxDeviceTable.count);
}

TEST_F(KxStreamFilter, AStartAfterAStopWritesTheHeadersAgain) {
    KxAvsmTestDriver bench;
    const KxKernelHost::DeviceId id = KxAvsmTestDriver::addDevice();
    ASSERT_NE(0u, id);
    KxAvstreamAudioDevice* device = firstDevice();
    ASSERT_NE(nullptr, device);
    UCHAR* block = device->block();
    // Wiping the header first means that the magic found after the restart must have been written
    // by it.
    std::memset(block, 0, KxAvstreamRingHeader::kSize);
    ASSERT_EQ(STATUS_SUCCESS, KxKernelHost::restartDevice(id));
    EXPECT_EQ(block, device->captureHeader());
    EXPECT_EQ(0xAA123455u, header(block).magic);
    // The product id and block were learnt once.
    EXPECT_EQ((std::vector<std::uint32_t>{AVSM_GET_PID, AVSM_GET_SHARED_BUFFER}),
              KxAvsmTestDriver::messages());
    EXPECT_EQ(STATUS_SUCCESS, KxAvsmTestDriver::openAndClose(KxAvsmTestDriver::top(id), u"\\GLOBAL"));
    EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
}

// The product id is asked with a synchronous send at start; the test driver keeps it unanswered.
TEST_F(KxStreamFilter, AMessageUnansweredFor5SecondsTimesOutAndItsLateAnswerChangesNothing) {
    // The two ways the request can still end after the wait was given up: the lower driver answers
    // it, or removing the device fails it.
    enum class Late { answered, failedByRemoval };
    for (Late late : {Late::answered, Late::failedByRemoval}) {
        SCOPED_TRACE(static_cast<int>(late));
        KxAvsmTestDriver bench;
        KxTraceCatcher trace;
        KxAvsmTestDriver::knobs().holdMessage = AVSM_GET_PID;
        // A non-zero id, so that a late answer wrongly taken over would show up as 0x5059 where 0
        // is expected.
        KxAvsmTestDriver::knobs().productId = 0x5059;
        const std::uint64_t before = KxClock::now();
        const KxKernelHost::DeviceId id = KxAvsmTestDriver::addDevice();
        ASSERT_NE(0u, id);
        const std::uint64_t waited = KxClock::now() - before;
        // The clock counts nanoseconds, so 5000000000 is the full 5 s. The upper bound leaves 0.1
        // s, too little for a second message to time out as well.
        EXPECT_GE(waited, 5000000000ull);
        EXPECT_LT(waited, 5100000000ull);
        EXPECT_TRUE(KxAvsmTestDriver::holdsMessage());
        EXPECT_EQ(1u, trace.count("code 0x80002000: no answer within 5 s (0x00000102), the request is left "
                                  "outstanding"));
        KxAvstreamAudioDevice* device = firstDevice();
        ASSERT_NE(nullptr, device);
        // The add itself succeeds. The device just lacks its product id and block, and the shared
        // buffer is never asked for.
        EXPECT_EQ(0u, device->productId());
        EXPECT_EQ(nullptr, device->block());
        EXPECT_EQ(std::vector<std::uint32_t>{AVSM_GET_PID}, KxAvsmTestDriver::messages());
        // The request's status block and reply room stay allocated until it completes.
        const SIZE_T held = KxPoolTagCount(kKxAvstreamPoolTag).blocks;
        if (late == Late::answered) {
            ASSERT_TRUE(KxAvsmTestDriver::completeHeld());
            // One block fewer: the late completion itself frees what the abandoned request had
            // kept.
            EXPECT_EQ(held - 1, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
            EXPECT_EQ(1u, trace.count("code 0x80002000 completed after its wait ended: STATUS_SUCCESS"));
            EXPECT_EQ(0u, device->productId());
            // The device's event is free for the next sends: the filters open and their sends work.
            EXPECT_EQ(STATUS_SUCCESS, KxAvsmTestDriver::openAndClose(KxAvsmTestDriver::top(id), u"\\GLOBAL"));
            EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
        } else {
            EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
            // Removal must not leave the request behind. The status it ends with has no entry in
            // the name table, so the trace gives the unknown name with the number beside it. That
            // its memory was freed is checked by the fixture at the end.
            EXPECT_FALSE(KxAvsmTestDriver::holdsMessage());
            EXPECT_EQ(1u,
                      trace.count("code 0x80002000 completed after its wait ended: *** Unknown status *** "
                                  "(0xC00002B6)"));
        }
    }
}

namespace {

// Runs on its own thread, because the one that adds the device is blocked in the synchronous send.
// Two seconds lie well inside the 5 s wait.
DWORD answerHeldAfter2s(LPVOID) {
    Sleep(2000);
    KxAvsmTestDriver::completeHeld();
    return 0;
}

} // namespace

TEST_F(KxStreamFilter, AMessageAnsweredWithinTheWaitGivesItsReply) {
    KxAvsmTestDriver bench;
    KxTraceCatcher trace;
    KxAvsmTestDriver::knobs().holdMessage = AVSM_GET_PID;
    KxAvsmTestDriver::knobs().productId = 0x5059;
    // Started before addDevice(), which does not return until the held message is answered or
    // times out.
    HANDLE answerer = CreateThread(nullptr, 0, answerHeldAfter2s, nullptr, 0, nullptr);
    ASSERT_NE(nullptr, answerer);
    const std::uint64_t before = KxClock::now();
    const KxKernelHost::DeviceId id = KxAvsmTestDriver::addDevice();
    const std::uint64_t waited = KxClock::now() - before;
    // The thread is joined before the first ASSERT that follows, so an early return cannot destroy
    // the bench while the thread still uses it.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(answerer, INFINITE));
    CloseHandle(answerer);
    ASSERT_NE(0u, id);
    // About 2 s rather than 5 shows that the answer ended the wait, not the timeout.
    EXPECT_GE(waited, 2000000000ull);
    EXPECT_LT(waited, 2100000000ull);
    KxAvstreamAudioDevice* device = firstDevice();
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(0x5059u, device->productId());
    EXPECT_NE(nullptr, device->block());
    // No line from the send at all: it neither timed out nor completed late.
    EXPECT_EQ(0u, trace.count("KxSendSynchronous()"));
    const std::vector<std::uint32_t> expected{AVSM_GET_PID, AVSM_GET_SHARED_BUFFER};
    // Having its product id, the start went on to ask for the shared buffer, unlike after a
    // timeout.
    EXPECT_EQ(expected, KxAvsmTestDriver::messages());
    EXPECT_TRUE(KxKernelHost::removeDevice(id, false));
}
