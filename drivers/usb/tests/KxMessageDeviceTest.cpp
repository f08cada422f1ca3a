// The message device's own life: the endpoint scan over interface settings, the dashboard seen
// through an application's mapping, control transfers on endpoint 0 one at a time with the data
// loop giving up on virtual time, and a teardown that waits for a slow thread before it frees.

#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/KeSync.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbFaults.h"
#include "vaderadado/common/KxSharedBlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

KxUsbMessageDevice* messageDevice(const KxDriverTestBench& bench) {
    return static_cast<KxUsbMessageDevice*>(bench.object());
}

UCHAR address(const USB_ENDPOINT_DESCRIPTOR* endpoint) {
    return endpoint != nullptr ? endpoint->bEndpointAddress : 0;
}

// The six endpoint fields as addresses: interrupt in/out, bulk in/out, isochronous in/out.
std::vector<UCHAR> endpoints(const KxUsbMessageDevice* device) {
    return {address(device->InterruptInEndpoint()), address(device->InterruptOutEndpoint()),
            address(device->BulkInEndpoint()),      address(device->BulkOutEndpoint()),
            address(device->IsochInEndpoint()),     address(device->IsochOutEndpoint())};
}

TEST(KxMessageDevice, FindEndpointsStoresOneSettingsEndpointsByTypeAndDirection) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbMessageDevice* device = messageDevice(bench);
    // The test family's start scanned the vendor interface.
    EXPECT_EQ((std::vector<UCHAR>{0x83, 0, 0x82, 0x02, 0, 0}), endpoints(device));
    // The settings add up, each storing only its own endpoints.
    const struct {
        UCHAR number;
        UCHAR alternate;
        NTSTATUS status;
        std::vector<UCHAR> after;
    } rows[] = {
        {1, 0, STATUS_SUCCESS, {0x83, 0, 0x82, 0x02, 0, 0}},
        {1, 1, STATUS_SUCCESS, {0x83, 0, 0x82, 0x02, 0, 0x01}},
        {2, 2, STATUS_SUCCESS, {0x83, 0, 0x82, 0x02, 0, 0x01}},
        {2, 1, STATUS_SUCCESS, {0x83, 0, 0x82, 0x02, 0x81, 0x01}},
        {4, 0, STATUS_INVALID_DEVICE_REQUEST, {0x83, 0, 0x82, 0x02, 0x81, 0x01}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.status, device->FindEndpoints(row.number, row.alternate)) << int(row.number);
        EXPECT_EQ(row.after, endpoints(device)) << int(row.number) << "/" << int(row.alternate);
    }
    bench.unplug();

    // Interrupt OUT and a control endpoint (passed over); a second configuration descriptor ends
    // the walk before the next interface.
    SimUsbDescriptorBuilder builder(0x4241);
    builder.interface(0, 0, 0xFF)
        .endpoint(0x81, 0x02, 512, 0)
        .endpoint(0x04, 0x03, 64, 4)
        .endpoint(0x05, 0x00, 64, 0);
    builder.raw({9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 9, 0, 0, 2, 0, 0x80, 50});
    builder.interface(1, 0, 0xFF).endpoint(0x83, 0x03, 64, 4);
    ASSERT_EQ(STATUS_SUCCESS,
              bench.plug(SimUsbDevice::create(builder.build(), std::make_shared<SimUsbTestModel>())));
    device = messageDevice(bench);
    EXPECT_EQ(STATUS_SUCCESS, device->FindEndpoints(1, 0));
    EXPECT_EQ((std::vector<UCHAR>{0, 0, 0, 0, 0, 0}), endpoints(device));
    EXPECT_EQ(STATUS_SUCCESS, device->FindEndpoints(0, 0));
    EXPECT_EQ((std::vector<UCHAR>{0, 0x04, 0x81, 0, 0, 0}), endpoints(device));
}

TEST(KxMessageDevice, TheDashboardWrapsAfter1024StampsSeenThroughTheUserMapping) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    HANDLE app = bench.open();
    ASSERT_NE(INVALID_HANDLE_VALUE, app);
    KxTestFileRecord record{};
    DWORD bytes = 0;
    ASSERT_TRUE(DeviceIoControl(app, kTestQueryFile, nullptr, 0, &record, sizeof record, &bytes, nullptr));
    ASSERT_NE(0u, record.userAddress);
    const auto* view = reinterpret_cast<const KxDriverDashboard*>(record.userAddress);
    KxUsbMessageDevice* device = messageDevice(bench);
    const LONGLONG before = KeQueryPerformanceCounter(nullptr).QuadPart;
    for (ULONG frames = 0; frames < KxDriverDashboard::kEntries; ++frames) {
        device->StampDashboardEntry(frames);
        device->AdvanceDashboardEntry();
    }
    EXPECT_EQ(1024u, view->count);
    EXPECT_EQ(0u, view->index);
    // The wrap zeroed entry 0 for the next stamp; the others keep theirs.
    EXPECT_EQ(0u, view->entries[0].value);
    const LONGLONG zeroed = view->entries[0].time; // the entries are packed
    const LONGLONG last = view->entries[1023].time;
    EXPECT_EQ(0, zeroed);
    EXPECT_EQ(1023u, view->entries[1023].value);
    EXPECT_GE(last, before);
    device->StampDashboardEntry(4096);
    EXPECT_EQ(1025u, view->count);
    EXPECT_EQ(4096u, view->entries[0].value);
    EXPECT_EQ(1u, view->entries[1].value);
    device->AdvanceDashboardEntry();
    EXPECT_EQ(1u, view->index);
    EXPECT_EQ(0u, view->entries[1].value);
    CloseHandle(app);
}

// A control read on its own thread, as two applications' messages would send them.
class ControlRead {
public:
    ControlRead(KxUsbMessageDevice* device, UCHAR request) : m_device(device) {
        WDF_USB_CONTROL_SETUP_PACKET_INIT(&m_setup, true, 2, 0, request, 0, 0);
        m_setup.wLength = sizeof m_data;
        m_thread = CreateThread(nullptr, 0, &ControlRead::run, this, 0, nullptr);
    }
    ~ControlRead() { CloseHandle(m_thread); }
    NTSTATUS wait() {
        WaitForSingleObject(m_thread, INFINITE);
        return m_status;
    }

private:
    static DWORD run(LPVOID self) {
        auto* read = static_cast<ControlRead*>(self);
        read->m_status = read->m_device->SendControlTransferSync(&read->m_setup, read->m_data);
        return 0;
    }

    KxUsbMessageDevice* m_device;
    WDF_USB_CONTROL_SETUP_PACKET m_setup{};
    UCHAR m_data[4] = {};
    NTSTATUS m_status = STATUS_PENDING;
    HANDLE m_thread = nullptr;
};

WDF_USB_CONTROL_SETUP_PACKET versionRequest() {
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 2, 0, SimUsbTestModel::kVendorVersionRequest, 0, 0);
    setup.wLength = 4;
    return setup;
}

TEST(KxMessageDevice, ControlTransfersGoOneAtATimeAndAnEmptyDataStageGivesUp) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbMessageDevice* device = messageDevice(bench);

    UCHAR data[18] = {};
    USHORT length = sizeof data;
    ASSERT_EQ(STATUS_SUCCESS, device->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, data, &length));
    EXPECT_EQ(18, length);
    EXPECT_EQ(18, data[0]);
    EXPECT_EQ(USB_DEVICE_DESCRIPTOR_TYPE, data[1]);
    WDF_USB_CONTROL_SETUP_PACKET setup = versionRequest();
    setup.wLength = 8;
    ASSERT_EQ(STATUS_SUCCESS, device->SendControlTransferSync(&setup, data));
    EXPECT_EQ(4, setup.wLength); // the bytes moved
    EXPECT_EQ((std::vector<UCHAR>{'K', 'X', 0, 1}), std::vector<UCHAR>(data, data + 4));
    setup = versionRequest();
    std::fill(data, data + 4, 0);
    ASSERT_EQ(STATUS_SUCCESS, device->SendControlTransferWithTimer(&setup, data));
    EXPECT_EQ((std::vector<UCHAR>{'K', 'X', 0, 1}), std::vector<UCHAR>(data, data + 4));
    // Without data: one transfer, its status.
    WDF_USB_CONTROL_SETUP_PACKET select;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&select, false, 0, 1, USB_REQUEST_SET_INTERFACE, 0, 1);
    EXPECT_EQ(STATUS_SUCCESS, device->SendControlTransferSync(&select, nullptr));
    EXPECT_EQ(0, select.wLength);
    WDF_USB_CONTROL_SETUP_PACKET unknown;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&unknown, false, 2, 0, 0x7E, 0, 0);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, device->SendControlTransferSync(&unknown, nullptr));
    setup = versionRequest();
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->SendControlTransferSync(nullptr, data));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->SendControlTransferSync(&setup, nullptr));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, device->SendControlTransferWithTimer(&setup, nullptr));

    // A device that never answers: while the first read waits out its ten time-outs of 500 ms,
    // a second one is refused at once.
    SimUsbFaults faults;
    faults.silentControl = true;
    bench.usb()->setFaults(faults);
    const ULONGLONG start = GetTickCount64();
    ControlRead first(device, SimUsbTestModel::kVendorVersionRequest);
    while (device->ControlTransfersInProgress() == 0) {
        Sleep(1);
    }
    setup = versionRequest();
    EXPECT_EQ(STATUS_UNSUCCESSFUL, device->SendControlTransferSync(&setup, data));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, device->SendControlTransferWithTimer(&setup, data));
    EXPECT_EQ(STATUS_IO_TIMEOUT, first.wait());
    EXPECT_GE(GetTickCount64() - start, 10u * 500u);
    EXPECT_EQ(0, device->ControlTransfersInProgress());

    // A device that answers every read with no data: 60000 empty successes 1 ms apart.
    faults = SimUsbFaults{};
    faults.zeroByteControlReads = true;
    bench.usb()->setFaults(faults);
    const ULONGLONG emptyStart = GetTickCount64();
    setup = versionRequest();
    EXPECT_EQ(STATUS_IO_TIMEOUT, device->SendControlTransferSync(&setup, data));
    EXPECT_GE(GetTickCount64() - emptyStart, 59999u); // 60000 tries, 1 ms between two

    EXPECT_EQ(4, setup.wLength);
    bench.usb()->setFaults(SimUsbFaults{});
    setup = versionRequest();
    EXPECT_EQ(STATUS_SUCCESS, device->SendControlTransferSync(&setup, data));
}

TEST(KxMessageDevice, TeardownWaitsForASlowThreadThenFreesEverything) {
    KxDriverTestBench bench;
    ASSERT_EQ(STATUS_SUCCESS, bench.plug());
    KxUsbMessageDevice* device = messageDevice(bench);
    const int started = kxTestFamilyCounts().engineThreadsStarted;
    ASSERT_EQ(STATUS_SUCCESS, device->StartThreadInSlot(KxUsbMessageDevice::kEngineThread,
                                                        &KxUsbMessageDevice::KxEngineThreadProc));
    EXPECT_EQ(KxUsbMessageDevice::kThreadRunning, device->ThreadState(KxUsbMessageDevice::kEngineThread));
    // Into the family's body before the family's part of the object goes.
    while (kxTestFamilyCounts().engineThreadsStarted == started) {
        Sleep(1);
    }
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE,
              device->StartThreadInSlot(KxUsbMessageDevice::kEngineThread,
                                        &KxUsbMessageDevice::KxEngineThreadProc));
    // The thread outlives its stop by 3 s: a bounded join of 1 s would free the device under it.
    kxTestFamilyCounts().engineLingerMs = 3000;
    std::mutex linesMutex;
    std::vector<std::string> lines;
    WinSetDebugOutputHook([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        if (line.find("still running") != std::string::npos) {
            lines.push_back(line);
        }
    });
    const int ended = kxTestFamilyCounts().engineThreadsEnded;
    const ULONGLONG start = GetTickCount64();
    bench.unplug();
    WinSetDebugOutputHook([](const std::string&) {});
    EXPECT_EQ(ended + 1, kxTestFamilyCounts().engineThreadsEnded);
    EXPECT_GE(GetTickCount64() - start, 3000u);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(std::string::npos, lines[0].find("after 1 s"));
    EXPECT_NE(std::string::npos, lines[1].find("after 2 s"));
}

} // namespace
