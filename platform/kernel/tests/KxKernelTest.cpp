/*
 * Checks the emulated kernel from two sides: through a real test driver reached with user-mode
 * calls, and by kernel calls made straight from the test body. The first fixture builds a
 * temporary machine root, loads the driver above a stub bus and finds its path through the device
 * interface; requests then go from a Call through DeviceIoControl to the driver and sometimes on
 * to the bus. Both fixtures run on a virtual clock, so time-outs are compared to the nanosecond,
 * and both collect bug checks as text instead of letting them pass unseen. Set-up must precede the
 * first open, and tear-down undoes the global state.
 */
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/NtTypes.h"
#include "platform/kernel/PsThread.h"
#include "platform/kernel/tests/driver/KxTestDriver.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A Win32 error code, not a status, despite its type: it is what the sender sees when the driver's
// manual queue is empty, so it is cast to DWORD before it is compared.
constexpr NTSTATUS kNoMoreEntriesError = ERROR_GEN_FAILURE;

// The bus below the driver: holds kBusSilent requests until they are cancelled.
NTSTATUS bus(PDEVICE_OBJECT, PIRP irp) {
    // A silent request is not completed here; the cancel routine is its only way to completion, so
    // a sender without a time-out would wait on.
    if (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode == kBusSilent) {
        // A cancel routine is entered with the cancel spin lock held, so the lock goes back at the
        // saved CancelIrql before the request is completed.
        IoSetCancelRoutine(irp, [](PDEVICE_OBJECT, PIRP cancelled) {
            IoReleaseCancelSpinLock(cancelled->CancelIrql);
            cancelled->IoStatus.Status = STATUS_CANCELLED;
            IofCompleteRequest(cancelled, IO_NO_INCREMENT);
        });
        return STATUS_PENDING;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Gives each test its own machine root, device node and loaded driver, so registry values and
// driver state do not carry over from one test to the next.
class KxKernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kx-kernel-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
        // The driver is copied to the place and name that deviceSpec.drivers refers to below, so
        // this must be done before addDevice.
        std::system(("mkdir -p '" + m_root + "/Windows/System32/drivers' && cp '" KX_TEST_DRIVER "' '" +
                     m_root + "/Windows/System32/drivers/KxTestDriver.sys'")
                        .c_str());
        KxClock::setVirtual(true);
        // The lock is needed because requests sent with start() run on other threads, and a report
        // can arrive while the test reads the list.
        KxSetBugCheckRecorder([this](ULONG, const std::string& what) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bugChecks.push_back(what);
        });
        // Static, so that successive tests in one process get different instance names:
        // ROOT\KXTEST\A, then ROOT\KXTEST\B, and so on.
        static int serial = 0;
        m_devInst = WinDeviceTree::instance().addNode(
            WinDeviceTree::kRoot,
            u"ROOT\\KXTEST\\" + std::u16string(1, static_cast<char16_t>(u'A' + serial++)), {u"KXTEST"},
            u"Test device");
        KxKernelHost::DeviceSpec deviceSpec;
        deviceSpec.devInst = m_devInst;
        deviceSpec.drivers = {u"KxTestDriver.sys"};
        deviceSpec.bus = bus;
        NTSTATUS status = STATUS_UNSUCCESSFUL;
        m_device = KxKernelHost::addDevice(deviceSpec, &status);
        // If loading fails, m_device stays 0 and TearDown, which still runs, skips the removal.
        ASSERT_NE(0u, m_device) << std::hex << status;
        auto interfaces = WinDeviceTree::instance().interfaces(kTestDriverInterface, m_devInst);
        ASSERT_EQ(1u, interfaces.size());
        m_path = interfaces[0].path;
    }

    void TearDown() override {
        // A test that removes the device itself sets m_device to 0, which keeps it from being
        // removed a second time here.
        if (m_device != 0) {
            KxKernelHost::removeDevice(m_device, false);
        }
        WinDeviceTree::instance().removeNode(m_devInst);
        // The recorder captures this fixture, so it must be gone before the fixture is; it is
        // dropped only after the removal, so reports made while the driver unloads are still
        // collected.
        KxSetBugCheckRecorder(nullptr);
        KxClock::setVirtual(false);
        // An open handle keeps a removed device counted, so a test that forgets a CloseHandle
        // fails here.
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        std::system(("rm -rf '" + m_root + "'").c_str());
    }

    // Opens without overlapped flags, so a DeviceIoControl on the handle blocks its thread until
    // the request completes. Requests that are meant to stay pending therefore go through start().
    HANDLE open(const std::u16string& suffix = u"") {
        return CreateFileW((m_path + suffix).c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
    }

    // Returns a copy made under the lock, so the caller can look through it while other threads
    // add reports.
    std::vector<std::string> bugChecks() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bugChecks;
    }

    std::string m_root;
    DEVINST m_devInst = 0;
    KxKernelHost::DeviceId m_device = 0;
    std::u16string m_path;
    std::mutex m_mutex;
    std::vector<std::string> m_bugChecks;
};

// One request with its result. When it is passed to start(), the thread writes into it, so it must
// outlive that thread and its results may be read only after join().
struct Call {
    HANDLE handle;
    ULONG code;
    ULONG input;
    ULONG output = 0;
    BOOL ok = FALSE;
    DWORD error = 0;
};

// Sends one ULONG and has room for one ULONG back; requests with other buffer sizes call
// DeviceIoControl directly.
bool control(Call& call) {
    DWORD bytes = 0;
    call.ok = DeviceIoControl(call.handle, call.code, &call.input, sizeof(call.input), &call.output,
                              sizeof(call.output), &bytes, nullptr);
    // The last error belongs to the calling thread, so it is saved here, on the thread that sent
    // the request, for a test thread that could not ask for it later.
    call.error = call.ok ? 0 : GetLastError();
    return call.ok != FALSE;
}

DWORD controlThread(LPVOID parameter) {
    control(*static_cast<Call*>(parameter));
    return 0;
}

HANDLE start(Call& call) {
    return CreateThread(nullptr, 0, controlThread, &call, 0, nullptr);
}

// Waits without limit: a parked request has to be popped, released or cancelled first, or the test
// hangs here.
void join(HANDLE thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(KxKernelTest, ControlRequestsTravelThroughTheStackAndBack) {
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    const char text[12] = "hello world";
    char out[12] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(handle, kTestEcho, const_cast<char*>(text), sizeof(text), out, sizeof(out),
                                &bytes, nullptr));
    // Eleven letters and the terminator make twelve bytes, and the driver reports the input length
    // as the number of bytes returned.
    EXPECT_EQ(12u, bytes);
    EXPECT_STREQ(text, out);
    // An output shorter than the input is below the handler's minimum.
    EXPECT_FALSE(
        DeviceIoControl(handle, kTestEcho, const_cast<char*>(text), sizeof(text), out, 4, &bytes, nullptr));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    // The driver knows no such code and its default case completes the request with
    // STATUS_INVALID_DEVICE_REQUEST, seen here as ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(DeviceIoControl(handle, 0x12345, nullptr, 0, nullptr, 0, &bytes, nullptr));
    EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());

    // The driver's key is the user-mode registry's: a text value beside the driver's number stays.
    WinRegistryStore parameters(
        u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\KxTestDriver\\Parameters");
    ASSERT_TRUE(parameters.assignString(u"Description", u"test driver"));
    // The value does not exist yet, so the driver's query fails and so does the request, but the
    // driver still writes 0 + 1. The second request reads 1, returns it and writes 2, the count
    // checked below.
    Call absent{handle, kTestRegistry, 0};
    EXPECT_FALSE(control(absent));
    Call present{handle, kTestRegistry, 0};
    EXPECT_TRUE(control(present));
    EXPECT_EQ(1u, present.output);
    DWORD count = 0;
    EXPECT_TRUE(parameters.queryDword(u"OpenCount", count));
    EXPECT_EQ(2u, count);
    std::u16string description;
    EXPECT_TRUE(parameters.queryString(u"Description", description));
    EXPECT_EQ(u"test driver", description);
    CloseHandle(handle);
    EXPECT_TRUE(bugChecks().empty());
}

// The blocks share one handle and one driver state, so their order matters: each leaves the manual
// queue empty for the next, and the bug check made on purpose comes after the check that there
// were none.
TEST_F(KxKernelTest, Queues) {
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    {
        SCOPED_TRACE("two senders inside one parallel handler at once");
        Call first{handle, kTestMeet, 0};
        Call second{handle, kTestMeet, 0};
        const std::uint64_t before = KxClock::now();
        HANDLE a = start(first);
        HANDLE b = start(second);
        join(a);
        join(b);
        EXPECT_EQ(1u, first.output);
        EXPECT_EQ(1u, second.output);
        // Each handler waits up to five virtual seconds for the other. An unmoved clock shows that
        // they met and neither wait ran out.
        EXPECT_EQ(before, KxClock::now());
    }
    {
        SCOPED_TRACE("manual queue order, requeue at the head, no more entries");
        Call first{handle, kTestPark, 11};
        Call second{handle, kTestPark, 22};
        HANDLE a = start(first);
        // Gives the first request time to be parked before the second is sent; the expected order
        // 11, 22 depends on it.
        Sleep(1);
        HANDLE b = start(second);
        Sleep(1);
        // Takes 11 off the queue and puts it back. Were it put at the tail, the first pop would
        // return 22.
        Call requeue{handle, kTestRequeue, 0};
        EXPECT_TRUE(control(requeue));
        Call pop{handle, kTestPop, 0};
        EXPECT_TRUE(control(pop));
        EXPECT_EQ(11u, pop.output);
        EXPECT_TRUE(control(pop));
        EXPECT_EQ(22u, pop.output);
        EXPECT_FALSE(control(pop));
        EXPECT_EQ(static_cast<DWORD>(kNoMoreEntriesError), pop.error);
        // The senders can be joined only now, because the pops are what completed their requests.
        join(a);
        join(b);
        EXPECT_EQ(11u, first.output);
        EXPECT_EQ(22u, second.output);
    }
    {
        SCOPED_TRACE("a pended request cancelled by CloseHandle");
        HANDLE other = open();
        Call parked{other, kTestPark, 33};
        HANDLE a = start(parked);
        Sleep(1);
        // Closing the handle cancels the request still parked through it, which ends the sender's
        // blocked call; the pop below then finds the queue empty.
        CloseHandle(other);
        join(a);
        EXPECT_FALSE(parked.ok);
        EXPECT_EQ(ERROR_OPERATION_ABORTED, parked.error);
        Call pop{handle, kTestPop, 0};
        EXPECT_FALSE(control(pop));
    }
    EXPECT_TRUE(bugChecks().empty());
    {
        SCOPED_TRACE("a second completion");
        Call twice{handle, kTestTwice, 0};
        EXPECT_TRUE(control(twice));
        // The recorder returns to the kernel, so the second completion leaves one report and the
        // first result still reaches the sender.
        ASSERT_EQ(1u, bugChecks().size());
        EXPECT_NE(std::string::npos, bugChecks()[0].find("already completed"));
    }
    {
        SCOPED_TRACE("a synchronous send to a silent target");
        Call send{handle, kTestSendSync, 500};
        const std::uint64_t before = KxClock::now();
        // The request itself succeeds; the outcome of the driver's send to the bus comes back as
        // its output value.
        EXPECT_TRUE(control(send));
        EXPECT_EQ(static_cast<ULONG>(STATUS_IO_TIMEOUT), send.output);
        // The input is in milliseconds and the clock in nanoseconds, so 500 becomes 500,000,000.
        // Equality shows that the time-out alone moved the clock.
        EXPECT_EQ(500000000u, KxClock::now() - before);
    }
    CloseHandle(handle);
}

// Objects the driver made under a request go with it when it completes (the leak sanitizer sees
// them otherwise).
TEST_F(KxKernelTest, ARequestsChildObjectsAreDeletedWithItsCompletion) {
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    for (ULONG round = 1; round <= 3; ++round) {
        // The values 7, 14 and 21 differ, so an output left from an earlier round would be
        // noticed.
        Call echo{handle, kTestMemoryEcho, round * 7};
        EXPECT_TRUE(control(echo));
        EXPECT_EQ(round * 7, echo.output);
    }
    CloseHandle(handle);
    EXPECT_TRUE(bugChecks().empty());
}

// The driver completes a request after its caller was cancelled by a close and let go of it:
// the I/O manager's side of the request must still be there for that late completion (the
// address sanitizer sees it otherwise), which finds it cancelled and changes nothing.
TEST_F(KxKernelTest, ARequestTheDriverCompletesAfterItsCallerLetGoIsKeptForTheCompletion) {
    HANDLE handle = open();
    HANDLE other = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    ASSERT_NE(INVALID_HANDLE_VALUE, other);
    Call parked{other, kTestPark, 44};
    HANDLE a = start(parked);
    // Taken out of the queue, the request is out of reach of the close's cancel.
    Call hold{handle, kTestHold, 0};
    // The sender runs on its own thread, so the request may not be parked yet. An empty queue
    // gives ERROR_GEN_FAILURE and is tried again; another error ends the test.
    while (!control(hold)) {
        ASSERT_EQ(ERROR_GEN_FAILURE, hold.error);
        Sleep(0);
    }
    CloseHandle(other);
    join(a);
    EXPECT_FALSE(parked.ok);
    EXPECT_EQ(ERROR_OPERATION_ABORTED, parked.error);
    Call release{handle, kTestRelease, 0};
    EXPECT_TRUE(control(release));
    // The driver completes the held request with 44, but its caller has already returned, so the
    // caller's output must still be 0.
    EXPECT_EQ(0u, parked.output);
    CloseHandle(handle);
    EXPECT_TRUE(bugChecks().empty());
}

TEST_F(KxKernelTest, AnAsynchronousSendToASilentTargetTimesOutOnVirtualTime) {
    HANDLE handle = open();
    Call send{handle, kTestSendAsync, 300};
    const std::uint64_t before = KxClock::now();
    EXPECT_TRUE(control(send));
    EXPECT_EQ(static_cast<ULONG>(STATUS_IO_TIMEOUT), send.output);
    // 300 milliseconds are 300,000,000 nanoseconds. The driver's handler returns at once here, and
    // the original request is completed later from the completion routine.
    EXPECT_EQ(300000000u, KxClock::now() - before);
    // The cancelled request was the bus's to complete; the device keeps answering.
    Call echo{handle, kTestEcho, 7};
    EXPECT_TRUE(control(echo));
    EXPECT_TRUE(bugChecks().empty());
    CloseHandle(handle);
}

TEST_F(KxKernelTest, ForbiddenCallsInACompletionRoutineAreRecordedByName) {
    HANDLE handle = open();
    // Indexed by the kForbid constants, so the order here must follow theirs.
    const char* names[kForbidCount] = {"KeWaitForSingleObject with a time-out", "KeDelayExecutionThread",
                                       "KeWaitForSingleObject on a mutex", "PsCreateSystemThread",
                                       "WdfRequestSend synchronously"};
    for (ULONG which = 0; which < kForbidCount; ++which) {
        SCOPED_TRACE(names[which]);
        Call call{handle, kTestForbidden, which};
        ASSERT_TRUE(control(call));
        // The driver reads the level after the forbidden call, so this also shows that the call
        // did not leave the thread at a lower one.
        EXPECT_EQ(DISPATCH_LEVEL, call.output);
        std::vector<std::string> seen = bugChecks();
        // Reports pile up over the loop: after the call with index 2 there must be three, so a
        // call that reports twice or not at all is caught in its own round.
        ASSERT_EQ(which + 1, seen.size());
        EXPECT_EQ(std::string(names[which]) + " at DISPATCH_LEVEL", seen.back());
    }
    CloseHandle(handle);
}

TEST_F(KxKernelTest, TwoUserMapsOfOneBlockShareTheirPages) {
    HANDLE first = open();
    HANDLE second = open();
    char* a = nullptr;
    char* b = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(first, kTestMap, nullptr, 0, &a, sizeof(a), &bytes, nullptr));
    ASSERT_TRUE(DeviceIoControl(second, kTestMap, nullptr, 0, &b, sizeof(b), &bytes, nullptr));
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    // Each open maps the block for itself, so the addresses differ while the bytes behind them are
    // the same.
    EXPECT_NE(a, b);
    std::strcpy(a, "written through the first map");
    EXPECT_STREQ("written through the first map", b);
    // The last byte of the driver's 0x20000-byte block, to show that the mapping covers the whole
    // of it.
    b[0x1FFFF] = 'z';
    EXPECT_EQ('z', a[0x1FFFF]);
    // This unmaps only the first view, so a must not be used any more, while b stays valid until
    // its own handle closes.
    CloseHandle(first);
    EXPECT_STREQ("written through the first map", b);
    CloseHandle(second);
}

TEST_F(KxKernelTest, AMapFailureLeavesTheHandleWorkingUnmapped) {
    // Has to come before the open, because the driver maps the block while it handles the create
    // and not when the address is asked for.
    KxInjectMapFailure(1);
    HANDLE handle = open();
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    // Starts as something other than null, so the null below must have been written by the driver.
    char* address = reinterpret_cast<char*>(1);
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(handle, kTestMap, nullptr, 0, &address, sizeof(address), &bytes, nullptr));
    EXPECT_EQ(nullptr, address);
    CloseHandle(handle);
}

TEST_F(KxKernelTest, AnUnloadWithPoolLeftReportsTagAndSize) {
    HANDLE handle = open();
    Call leak{handle, kTestLeak, 100};
    ASSERT_TRUE(control(leak));
    // The device outlives its removal while a handle is open, so the handle is closed first to let
    // the driver unload within removeDevice.
    CloseHandle(handle);
    ASSERT_TRUE(KxKernelHost::removeDevice(m_device, true));
    m_device = 0;
    std::vector<std::string> seen = bugChecks();
    ASSERT_EQ(1u, seen.size());
    // The driver's large block carries the same tag but is freed when the hardware is released, so
    // the single report is for the 100 bytes left behind.
    EXPECT_NE(std::string::npos, seen[0].find("tag KXD2 size 100")) << seen[0];
}

TEST_F(KxKernelTest, ADeviceDeletedWhileItsSystemThreadRunsIsABugCheck) {
    HANDLE handle = open();
    Call thread{handle, kTestThread, 0};
    // The driver's thread waits for an event that is set only on unload, so it is sure to be
    // running when the device is deleted.
    ASSERT_TRUE(control(thread));
    CloseHandle(handle);
    ASSERT_TRUE(KxKernelHost::removeDevice(m_device, false));
    m_device = 0;
    std::vector<std::string> seen = bugChecks();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("device deleted while its system thread runs", seen[0]);
}

TEST_F(KxKernelTest, ARemovedDeviceLivesUntilItsLastHandleCloses) {
    HANDLE handle = open();
    ASSERT_TRUE(KxKernelHost::removeDevice(m_device, true));
    EXPECT_EQ(1u, KxKernelHost::deviceCount());
    // The removed device is still counted for the old handle, but its path can no longer be
    // opened.
    EXPECT_EQ(INVALID_HANDLE_VALUE, open());
    CloseHandle(handle);
    EXPECT_EQ(0u, KxKernelHost::deviceCount());
    m_device = 0;
}

TEST_F(KxKernelTest, ARestartReleasesAndPreparesTheHardwareAgain) {
    const ULONG tag = KxPoolTag("KXD2");
    const KxPoolCount before = KxPoolTagCount(tag);
    EXPECT_EQ(STATUS_SUCCESS, KxKernelHost::restartDevice(m_device));
    // The restart frees the block and allocates it anew, so equal counts rule out both a second
    // block and a missing one. The mapping below shows that the new block is usable.
    EXPECT_EQ(before.blocks, KxPoolTagCount(tag).blocks);
    EXPECT_EQ(before.bytes, KxPoolTagCount(tag).bytes);
    HANDLE handle = open();
    char* address = nullptr;
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(handle, kTestMap, nullptr, 0, &address, sizeof(address), &bytes, nullptr));
    EXPECT_NE(nullptr, address);
    CloseHandle(handle);
}

TEST_F(KxKernelTest, ABuiltControlRequestFillsItsStatusBlockAndSetsItsEvent) {
    PDEVICE_OBJECT pdo = KxKernelHost::physicalDevice(m_device);
    ASSERT_NE(nullptr, pdo);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // Filled with values the bus does not give, so both fields must be written by the completion.
    IO_STATUS_BLOCK status{STATUS_PENDING, 99};
    char input[4] = {1, 2, 3, 4};
    // The TRUE asks for an internal device control request, which is what the major function below
    // confirms.
    PIRP irp = IoBuildDeviceIoControlRequest(kBusAnswer, pdo, input, sizeof(input), nullptr, 0, TRUE, &event,
                                             &status);
    ASSERT_NE(nullptr, irp);
    // The driver has not been called yet, so its parameters are still in the next stack location
    // and not the current one.
    EXPECT_EQ(IRP_MJ_INTERNAL_DEVICE_CONTROL, IoGetNextIrpStackLocation(irp)->MajorFunction);
    IofCallDriver(pdo, irp);
    // The event and status block are on this stack, so the test must not return before the request
    // has completed. The I/O manager frees a request built this way, so the test does not.
    EXPECT_EQ(STATUS_WAIT_0, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr));
    EXPECT_EQ(STATUS_SUCCESS, status.Status);
    EXPECT_EQ(0u, status.Information);
}

// Kernel calls made straight from the test.
class KxKernelCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        // No lock here, unlike in KxKernelTest: the calls that are reported in these tests are
        // made on the test's own thread.
        KxSetBugCheckRecorder([this](ULONG, const std::string& what) { m_bugChecks.push_back(what); });
    }
    void TearDown() override {
        KxSetBugCheckRecorder(nullptr);
        KxClock::setVirtual(false);
    }
    std::vector<std::string> m_bugChecks;
};

TEST_F(KxKernelCallsTest, WaitsRunOnVirtualTime) {
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    LARGE_INTEGER fiveSeconds;
    // Negative times are relative and count units of 100 nanoseconds: 50,000,000 of them are 5
    // seconds, or 5,000,000,000 on the clock.
    fiveSeconds.QuadPart = -50000000;
    std::uint64_t before = KxClock::now();
    EXPECT_EQ(STATUS_TIMEOUT, KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &fiveSeconds));
    EXPECT_EQ(5000000000u, KxClock::now() - before);

    KEVENT events[7];
    PVOID objects[7];
    for (int i = 0; i < 7; ++i) {
        // Only events 3 and 5 start signalled. A synchronization event is reset by the wait it
        // satisfies, so the first wait takes 3 and the same wait again finds 5.
        KeInitializeEvent(&events[i], SynchronizationEvent, i == 3 || i == 5);
        objects[i] = &events[i];
    }
    // A wait on more than three objects needs wait blocks supplied by the caller.
    char waitBlocks[256];
    EXPECT_EQ(STATUS_WAIT_0 + 3, KeWaitForMultipleObjects(7, objects, WaitAny, Executive, KernelMode, FALSE,
                                                          &fiveSeconds, waitBlocks));
    EXPECT_EQ(STATUS_WAIT_0 + 5, KeWaitForMultipleObjects(7, objects, WaitAny, Executive, KernelMode, FALSE,
                                                          &fiveSeconds, waitBlocks));

    KTIMER timer;
    KeInitializeTimer(&timer);
    LARGE_INTEGER due;
    // 20 milliseconds in units of 100 nanoseconds. The timer is due well before the five-second
    // limit, so the clock moves by 20,000,000 and not further.
    due.QuadPart = -20 * 10000;
    KeSetTimer(&timer, due, nullptr);
    EXPECT_FALSE(KeReadStateTimer(&timer));
    before = KxClock::now();
    EXPECT_EQ(STATUS_WAIT_0, KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &fiveSeconds));
    EXPECT_EQ(20000000u, KxClock::now() - before);
    // KeInitializeTimer makes a notification timer, which stays signalled after a wait on it.
    EXPECT_TRUE(KeReadStateTimer(&timer));

    KSEMAPHORE semaphore;
    KeInitializeSemaphore(&semaphore, 1, 1);
    // The count is already at its limit of 1, so the release raises an exception and must leave
    // the count as it was.
    EXPECT_THROW(KeReleaseSemaphore(&semaphore, 0, 1, FALSE), KxKernelException);
    EXPECT_EQ(1, KeReadStateSemaphore(&semaphore));

    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    before = KxClock::now();
    // Stalling is allowed with a spin lock held, where waiting is not; 50 microseconds are 50,000
    // nanoseconds.
    KeStallExecutionProcessor(50);
    EXPECT_EQ(50000u, KxClock::now() - before);
    KeReleaseSpinLock(&lock, old);
    LARGE_INTEGER frequency;
    const LONGLONG ticks = KeQueryPerformanceCounter(&frequency).QuadPart;
    EXPECT_EQ(10000000, frequency.QuadPart);
    // At 10,000,000 ticks a second one tick is 100 nanoseconds, hence the division.
    EXPECT_EQ(static_cast<LONGLONG>(KxClock::now() / 100), ticks);
    EXPECT_TRUE(m_bugChecks.empty());
}

TEST_F(KxKernelCallsTest, AWaitOnASystemThreadsHandleEndsWhenTheThreadHasReturned) {
    HANDLE thread = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, PsCreateSystemThread(
                                  &thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                  [](PVOID) {
                                      LARGE_INTEGER threeSeconds;
                                      threeSeconds.QuadPart = -30000000;
                                      KeDelayExecutionThread(KernelMode, FALSE, &threeSeconds);
                                  },
                                  nullptr));
    LARGE_INTEGER oneSecond;
    oneSecond.QuadPart = -10000000;
    const std::uint64_t before = KxClock::now();
    // The thread sleeps for three seconds, so a one-second wait runs out first; the wait without
    // limit then ends at the three-second mark, two seconds later.
    EXPECT_EQ(STATUS_TIMEOUT, ZwWaitForSingleObject(thread, FALSE, &oneSecond));
    EXPECT_EQ(1000000000u, KxClock::now() - before);
    EXPECT_EQ(STATUS_SUCCESS, ZwWaitForSingleObject(thread, FALSE, nullptr));
    EXPECT_EQ(3000000000u, KxClock::now() - before);
    // An ended thread stays signalled.
    EXPECT_EQ(STATUS_SUCCESS, ZwWaitForSingleObject(thread, FALSE, &oneSecond));
    EXPECT_EQ(3000000000u, KxClock::now() - before);
    EXPECT_EQ(STATUS_SUCCESS, ZwClose(thread));
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwWaitForSingleObject(thread, FALSE, &oneSecond));
    EXPECT_EQ(STATUS_INVALID_HANDLE, ZwWaitForSingleObject(nullptr, FALSE, nullptr));
    EXPECT_TRUE(m_bugChecks.empty());

    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // The handle is already closed, yet the answer is not STATUS_INVALID_HANDLE: the level is
    // judged before the handle.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, ZwWaitForSingleObject(thread, FALSE, &oneSecond));
    KeLowerIrql(old);
    EXPECT_EQ(std::vector<std::string>{"ZwWaitForSingleObject at DISPATCH_LEVEL"}, m_bugChecks);
}

TEST_F(KxKernelCallsTest, ForbiddenCallsUnderASpinLockAreRecordedByName) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    LARGE_INTEGER shortly;
    shortly.QuadPart = -10000;
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    HANDLE thread = nullptr;
    // Acquiring the lock raises this thread to DISPATCH_LEVEL, which is what makes the four calls
    // below forbidden.
    KIRQL old = KfAcquireSpinLock(&lock);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortly);
    KeDelayExecutionThread(KernelMode, FALSE, &shortly);
    KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr);
    PsCreateSystemThread(
        &thread, 0, nullptr, nullptr, nullptr, [](PVOID) {}, nullptr);
    KfReleaseSpinLock(&lock, old);
    const std::vector<std::string> expected = {
        "KeWaitForSingleObject with a time-out at DISPATCH_LEVEL", "KeDelayExecutionThread at DISPATCH_LEVEL",
        "KeWaitForSingleObject on a mutex at DISPATCH_LEVEL", "PsCreateSystemThread at DISPATCH_LEVEL"};
    EXPECT_EQ(expected, m_bugChecks);

    KSPIN_LOCK second;
    KeInitializeSpinLock(&second);
    // The first acquire saves PASSIVE_LEVEL and the second DISPATCH_LEVEL. Releasing them in the
    // same order goes down to passive and then back up to dispatch.
    KIRQL first = KfAcquireSpinLock(&lock);
    KIRQL inner = KfAcquireSpinLock(&second);
    KfReleaseSpinLock(&lock, first);
    KfReleaseSpinLock(&second, inner);
    EXPECT_EQ("KeReleaseSpinLock out of order", m_bugChecks.back());
    // Each release restored the level its own acquire saved.
    EXPECT_EQ(DISPATCH_LEVEL, KeGetCurrentIrql());
    // Brings the thread back down, since later tests may run on it and would have their waits
    // reported.
    KeLowerIrql(PASSIVE_LEVEL);
}

TEST_F(KxKernelCallsTest, VersionAndTimerResolution) {
    RTL_OSVERSIONINFOW info{};
    // The caller must state the structure's size before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(STATUS_SUCCESS, RtlGetVersion(&info));
    EXPECT_EQ(10u, info.dwMajorVersion);
    EXPECT_EQ(0, info.szCSDVersion[0]);
    KxSetKernelMajorVersion(6);
    ASSERT_EQ(STATUS_SUCCESS, RtlGetVersion(&info));
    EXPECT_EQ(6u, info.dwMajorVersion);
    // The version is kept outside the fixture, so it is put back for later tests.
    KxSetKernelMajorVersion(10);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, RtlGetVersion(nullptr));

    const ULONG standard = ExSetTimerResolution(0, FALSE);
    EXPECT_EQ(standard, KxTimerResolution());
    // Units of 100 nanoseconds, so 10000 is one millisecond. The call with FALSE after it only
    // reports the value, and the last one puts the standard value back.
    EXPECT_EQ(10000u, ExSetTimerResolution(10000, TRUE));
    EXPECT_EQ(10000u, ExSetTimerResolution(0, FALSE));
    EXPECT_EQ(10000u, KxTimerResolution());
    EXPECT_EQ(standard, ExSetTimerResolution(standard, TRUE));
}

TEST_F(KxKernelCallsTest, FloatingPointStateIsSavedAndRestored) {
    // The test changes the thread's rounding mode and exception flags, so the caller's environment
    // is kept and put back at the end.
    std::fenv_t caller;
    std::fegetenv(&caller);
    std::fesetround(FE_UPWARD);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_INEXACT);
    KFLOATING_SAVE save{};
    ASSERT_EQ(STATUS_SUCCESS, KeSaveFloatingPointState(&save));
    EXPECT_EQ(static_cast<ULONG>(FE_INEXACT), save.StatusWord);

    // Both the rounding mode and the flags are changed to something else, so the restore must
    // bring back each of them and also clear the divide-by-zero flag.
    std::fesetround(FE_TOWARDZERO);
    std::feclearexcept(FE_ALL_EXCEPT);
    std::feraiseexcept(FE_DIVBYZERO);
    ASSERT_EQ(STATUS_SUCCESS, KeRestoreFloatingPointState(&save));
    EXPECT_EQ(FE_UPWARD, std::fegetround());
    EXPECT_EQ(FE_INEXACT, std::fetestexcept(FE_ALL_EXCEPT));
    std::fesetenv(&caller);
}

TEST_F(KxKernelCallsTest, PoolCountsPerTagAndFailsOnRequest) {
    const ULONG tag = KxPoolTag("KCNw");
    PVOID small = ExAllocatePoolWithTag(NonPagedPool, 40, tag);
    PVOID large = ExAllocatePoolWithTag(NonPagedPool, 0x10000, tag);
    EXPECT_EQ(2u, KxPoolTagCount(tag).blocks);
    // The count is of the bytes asked for, 40 + 65536 = 65576, with no rounding or header.
    EXPECT_EQ(40u + 0x10000u, KxPoolTagCount(tag).bytes);
    // With these arguments the next allocation under the tag succeeds and the one after it fails.
    KxPoolInjectFailure(tag, 1, 1);
    PVOID third = ExAllocatePoolWithTag(NonPagedPool, 8, tag);
    EXPECT_NE(nullptr, third);
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPool, 8, tag));
    EXPECT_EQ(nullptr, ExAllocatePoolWithTag(NonPagedPool, 0, tag));
    ExFreePoolWithTag(third, tag);
    ExFreePoolWithTag(small, tag);
    // A free with the wrong tag is reported and leaves the block allocated, so the free with the
    // right tag below is not a double free.
    ExFreePoolWithTag(large, KxPoolTag("KxAv"));
    EXPECT_EQ("ExFreePoolWithTag with tag KxAv of a KCNw block", m_bugChecks.back());
    ExFreePoolWithTag(large, tag);
    EXPECT_EQ(0u, KxPoolTagCount(tag).blocks);
}

} // namespace
