// The simulated bus under the kernel's USB target layer: a framework device of an in-process
// test driver sits on a simulated device, and the test drives the target layer's calls.

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"

#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfUsb.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// WdfDeviceCreate hands the framework device to deviceAdd, which has no way to reach the fixture;
// this global carries the handle over to plug and usbDevice.
std::atomic<WDFDEVICE> g_device{nullptr};

NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDFDEVICE device = nullptr;
    const NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
    g_device = device;
    return status;
}

// Registered under the name DriverEntry in SetUp. It only names deviceAdd as the callback for new
// devices, so no framework device exists until plug adds one.
NTSTATUS driverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    config.DriverPoolTag = KxPoolTag("SuTs");
    return WdfDriverCreate(driver, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

class SimUsbBus : public ::testing::Test {
protected:
    // The module has to be registered before a test calls plug, because the device specification
    // there names its driver by this file name. The empty hook keeps debug output out of the test
    // log.
    void SetUp() override {
        WinSetDebugOutputHook([](const std::string&) {});
        ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        m_module = WinRegisterModule(u"SimUsbTestDriver.sys",
                                     {{"DriverEntry", reinterpret_cast<void*>(driverEntry)}});
    }

    void TearDown() override {
        // The framework device goes first, then its node, and the module last, since the driver's
        // code must stay registered while a device still uses it. A test that removes the device
        // itself sets m_id to 0 to skip this step.
        if (m_id != 0) {
            KxKernelHost::removeDevice(m_id, false);
        }
        if (m_node != 0) {
            WinDeviceTree::instance().removeNode(m_node);
        }
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        // Every test thereby also checks that the target layer sent only well-formed URBs. A test
        // that provokes a protocol error on purpose lets go of m_device before it ends.
        if (m_device) {
            EXPECT_EQ(0u, m_device->protocolErrors());
        }
        WinUnregisterModule(m_module);
        WinSetDebugOutputHook(nullptr);
        ::unsetenv("KX_MACHINE_ROOT");
    }

    // Plugs a device in; its framework device is then `device()`.
    void plug(const SimUsbDescriptors& descriptors) {
        m_model = std::make_shared<SimUsbTestModel>();
        m_device = SimUsbDevice::create(descriptors, m_model);
        // Gives successive plugs different instance paths, A to Z and then A again. The repeat
        // does no harm as long as each node is removed at the end of its test.
        static int serial = 0;
        m_node = WinDeviceTree::instance().addNode(
            WinDeviceTree::kRoot,
            u"USB\\SIMTEST\\" + std::u16string(1, static_cast<char16_t>(u'A' + serial++ % 26)),
            {u"USB\\SIMTEST"}, u"Test device");
        KxKernelHost::DeviceSpec deviceSpec;
        deviceSpec.devInst = m_node;
        deviceSpec.drivers = {u"SimUsbTestDriver.sys"};
        deviceSpec.bus = m_device->busDispatch();
        // Cleared before the add, so that a handle left by an earlier plug cannot satisfy the
        // check below when deviceAdd did not run.
        g_device = nullptr;
        m_id = KxKernelHost::addDevice(deviceSpec);
        ASSERT_NE(0u, m_id);
        ASSERT_NE(nullptr, g_device.load());
    }

    void plugTestModel(bool highSpeed = true) {
        SimUsbTestModel::Options options;
        options.highSpeed = highSpeed;
        plug(SimUsbTestModel::descriptors(0x4241, options));
    }

    WDFUSBDEVICE usbDevice() {
        WDFUSBDEVICE usb = nullptr;
        // A failure is only recorded, not fatal, because a function that returns a value cannot
        // use ASSERT; the caller then gets whatever handle the call left, null at the start.
        EXPECT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb));
        return usb;
    }

    // Interfaces 1 and 2 streaming, 0 and 3 in setting 0.
    void selectStreaming(WDFUSBDEVICE usb) {
        WDF_USB_INTERFACE_SETTING_PAIR pairs[4];
        for (UCHAR i = 0; i < 4; ++i) {
            // The second member is the alternate setting: the pairs select settings 0, 1, 1, 0 for
            // interface indexes 0 to 3.
            pairs[i] = {WdfUsbTargetDeviceGetInterface(usb, i), static_cast<UCHAR>(i == 1 || i == 2 ? 1 : 0)};
        }
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 4, pairs);
        ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params));
    }

    WDFUSBPIPE pipe(WDFUSBDEVICE usb, UCHAR interfaceIndex, UCHAR endpoint) {
        // Searches only the pipes of the setting now selected, so a selection has to come first:
        // isochronous IN is found on interface 2 in setting 1, but not in setting 0, which has no
        // endpoints. The answer is null when no pipe has the endpoint address. A handle from
        // before a new selection must be looked up again.
        WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(usb, interfaceIndex);
        for (UCHAR i = 0; i < WdfUsbInterfaceGetNumConfiguredPipes(usbInterface); ++i) {
            WDF_USB_PIPE_INFORMATION info;
            WDF_USB_PIPE_INFORMATION_INIT(&info);
            WDFUSBPIPE found = WdfUsbInterfaceGetConfiguredPipe(usbInterface, i, &info);
            if (info.EndpointAddress == endpoint) {
                return found;
            }
        }
        return nullptr;
    }

    KxTestFolder m_folder;
    // Sleep and request time-outs in these tests run on this virtual clock. Declared before the
    // model and the device, it is destroyed after them.
    KxVirtualTimeScope m_time;
    HMODULE m_module = nullptr;
    std::shared_ptr<SimUsbTestModel> m_model;
    std::shared_ptr<SimUsbDevice> m_device;
    DEVINST m_node = 0;
    KxKernelHost::DeviceId m_id = 0;
};

// Sends a bulk write on `pipe` synchronously and answers its status.
NTSTATUS writeSync(WDFUSBPIPE pipe, const std::vector<UCHAR>& bytes) {
    WDFREQUEST request = nullptr;
    EXPECT_EQ(STATUS_SUCCESS,
              WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(pipe), &request));
    WDFMEMORY memory = nullptr;
    EXPECT_EQ(STATUS_SUCCESS,
              WdfMemoryCreatePreallocated(WDF_NO_OBJECT_ATTRIBUTES, const_cast<UCHAR*>(bytes.data()),
                                          bytes.size(), &memory));
    NTSTATUS status = WdfUsbTargetPipeFormatRequestForWrite(pipe, request, memory, nullptr);
    // When formatting already fails, that status is the answer and nothing is sent. Otherwise the
    // request's own status covers both a refused send and a failed transfer, so the result of
    // WdfRequestSend is not needed.
    if (NT_SUCCESS(status)) {
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), &options);
        status = WdfRequestGetStatus(request);
    }
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(memory));
    return status;
}

TEST_F(SimUsbBus, TheConfigurationDescriptorIsReadInTwoCallsAndTheTraitsFollowIt) {
    SimUsbTestModel::Options options;
    options.configurationAttributes = 0x60;
    plug(SimUsbTestModel::descriptors(0x5061, options));
    WDFUSBDEVICE usb = usbDevice();
    USB_DEVICE_DESCRIPTOR device;
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &device);
    EXPECT_EQ(0x3A9D, device.idVendor);
    EXPECT_EQ(0x5061, device.idProduct);
    EXPECT_EQ(0xEF, device.bDeviceClass);

    USHORT length = 0;
    // The first of the two calls passes no buffer and learns the length from the failure.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &length));
    const std::vector<std::uint8_t> expected = SimUsbTestModel::descriptors(0x5061, options).configuration;
    ASSERT_EQ(expected.size(), length);
    std::vector<UCHAR> bytes(length);
    // One byte too few must fail as well and write the full length back, so that a caller can
    // allocate again and retry.
    USHORT shorter = static_cast<USHORT>(length - 1);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, bytes.data(), &shorter));
    EXPECT_EQ(length, shorter);
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, bytes.data(), &length));
    EXPECT_EQ(expected, bytes);

    WDF_USB_DEVICE_INFORMATION information;
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceRetrieveInformation(usb, &information));
    // Attributes 0x60 are 0x40 for self powered plus 0x20 for remote wake, which give the first
    // two traits; the third comes from the default high-speed option.
    EXPECT_EQ(WDF_USB_DEVICE_TRAIT_SELF_POWERED | WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE |
                  WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED,
              information.Traits);
    EXPECT_EQ(4, WdfUsbTargetDeviceGetNumInterfaces(usb));
    EXPECT_EQ(2, WdfUsbInterfaceGetNumSettings(WdfUsbTargetDeviceGetInterface(usb, 1)));
    // The interfaces have indexes 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(nullptr, WdfUsbTargetDeviceGetInterface(usb, 4));
}

TEST_F(SimUsbBus, StandardAndVendorRequestsOnTheDefaultPipe) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    // One control read and what it must return. For a request that fails, `answer` is empty, which
    // also demands that the reported byte count is 0.
    struct Case {
        UCHAR type;
        UCHAR request;
        USHORT value;
        USHORT index;
        ULONG length;
        NTSTATUS status;
        std::vector<UCHAR> answer;
    };
    // In a GET_DESCRIPTOR value the high byte is the type and the low byte the index, so 0x0301 is
    // string 1. Its six characters take 2 + 6 * 2 = 14 bytes, and asking for it in language
    // 0x0407, which string 0 does not list, stalls. The device descriptor is read with length 8
    // and comes back cut, though its first byte still says 18. The last row reads the model's
    // initial rate of 48000.
    const Case cases[] = {
        {0, USB_REQUEST_GET_STATUS, 0, 0, 2, STATUS_SUCCESS, {1, 0}},
        {0, USB_REQUEST_GET_DESCRIPTOR, 0x0300, 0, 4, STATUS_SUCCESS, {4, 3, 0x09, 0x04}},
        {0,
         USB_REQUEST_GET_DESCRIPTOR,
         0x0301,
         0x0409,
         14,
         STATUS_SUCCESS,
         {14, 3, 'T', 0, 'a', 0, 'r', 0, 's', 0, 'e', 0, 'l', 0}},
        {0, USB_REQUEST_GET_DESCRIPTOR, 0x0301, 0x0407, 14, STATUS_UNSUCCESSFUL, {}},
        {0, USB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 8, STATUS_SUCCESS, {18, 1, 0x00, 0x02, 0xEF, 2, 1, 64}},
        {2, SimUsbTestModel::kVendorVersionRequest, 0, 0, 4, STATUS_SUCCESS, {'K', 'X', 0, 1}},
        {2, 0x77, 0, 0, 4, STATUS_UNSUCCESSFUL, {}},
        {1, 0x01, 0x0100, 0, 4, STATUS_SUCCESS, {0x80, 0xBB, 0, 0}},
    };
    for (const Case& c : cases) {
        WDF_USB_CONTROL_SETUP_PACKET setup;
        WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, c.type, 0, c.request, c.value, c.index);
        std::vector<UCHAR> buffer(c.length);
        WDF_MEMORY_DESCRIPTOR memory;
        WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, buffer.data(), c.length);
        // A starting value no case expects: if the call left it alone, the buffer would be resized
        // to 99 bytes and the comparison would fail.
        ULONG bytes = 99;
        EXPECT_EQ(c.status, WdfUsbTargetDeviceSendControlTransferSynchronously(usb, nullptr, nullptr, &setup,
                                                                               &memory, &bytes))
            << int(c.request) << " " << c.value;
        buffer.resize(bytes);
        EXPECT_EQ(c.answer, buffer) << int(c.request) << " " << c.value;
    }
    ULONG frame = 0;
    // The clock counts nanoseconds, so this is 5 ms. It moves the frame number on, so that the
    // comparison is not merely between two zeros.
    KxClock::advance(5000000);
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceRetrieveCurrentFrameNumber(usb, &frame));
    EXPECT_EQ(m_device->frameNumber(), frame);
}

// Follows one bulk OUT pipe through two selections. The first write shows that the pipe works, so
// its later refusal can only come from the selection in between, and the write on the fresh pipe
// shows that the endpoint itself still works.
TEST_F(SimUsbBus, SelectionsHandOutPipesAndANewOneRefusesTheOldPipes) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    EXPECT_EQ(1, m_device->alternateSetting(1));
    EXPECT_EQ(1, m_device->alternateSetting(2));
    WDFUSBPIPE isoIn = pipe(usb, 2, SimUsbTestModel::kIsoIn);
    ASSERT_NE(nullptr, isoIn);
    WDF_USB_PIPE_INFORMATION info;
    WdfUsbTargetPipeGetInformation(isoIn, &info);
    EXPECT_EQ(WdfUsbPipeTypeIsochronous, info.PipeType);
    EXPECT_EQ(SimUsbTestModel::kIsoMaxPacket, info.MaximumPacketSize);
    EXPECT_EQ(1, info.SettingIndex);
    WDFUSBPIPE bulkOut = pipe(usb, 3, SimUsbTestModel::kBulkOut);
    ASSERT_NE(nullptr, bulkOut);
    EXPECT_EQ(3, WdfUsbInterfaceGetNumConfiguredPipes(WdfUsbTargetDeviceGetInterface(usb, 3)));
    EXPECT_EQ(STATUS_SUCCESS, writeSync(bulkOut, {1, 2, 3}));

    // A setting selected by index, then the whole configuration again: the old pipes are refused.
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS setting;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&setting, 0);
    ASSERT_EQ(STATUS_SUCCESS,
              WdfUsbInterfaceSelectSetting(WdfUsbTargetDeviceGetInterface(usb, 2), nullptr, &setting));
    EXPECT_EQ(0, m_device->alternateSetting(2));
    // Setting 0 of interface 2 has no endpoints, so its pipe list is empty after the selection.
    EXPECT_EQ(0, WdfUsbInterfaceGetNumConfiguredPipes(WdfUsbTargetDeviceGetInterface(usb, 2)));
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    // With no pairs given, all four interfaces are configured in setting 0, which also takes
    // interface 1 out of its streaming setting.
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params));
    EXPECT_EQ(4, params.Types.MultiInterface.NumberOfConfiguredInterfaces);
    EXPECT_EQ(0, m_device->alternateSetting(1));
    EXPECT_EQ(STATUS_INVALID_HANDLE, writeSync(bulkOut, {4, 5, 6}));
    WDFUSBPIPE fresh = pipe(usb, 3, SimUsbTestModel::kBulkOut);
    ASSERT_NE(nullptr, fresh);
    // The device must hand out a new handle for the same endpoint. If it reused the old value, it
    // could not tell a stale pipe from a current one.
    EXPECT_NE(WdfUsbTargetPipeWdmGetPipeHandle(bulkOut), WdfUsbTargetPipeWdmGetPipeHandle(fresh));
    EXPECT_EQ(STATUS_SUCCESS, writeSync(fresh, {4, 5, 6}));

    // A single-interface selection needs a configuration of one interface.
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS single;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&single);
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, WdfUsbTargetDeviceSelectConfig(usb, nullptr, &single));
}

TEST_F(SimUsbBus, ASingleInterfaceSelectionConfiguresItsPipes) {
    // One interface with two endpoints, the shape a single-interface selection accepts. Pipes are
    // numbered in descriptor order, so index 0 below is the interrupt endpoint 0x81.
    plug(SimUsbDescriptorBuilder(0x5167)
             .interface(0, 0, 0xFF)
             .endpoint(0x81, 0x03, 16, 8)
             .endpoint(0x02, 0x02, 64, 0)
             .build());
    WDFUSBDEVICE usb = usbDevice();
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(&params);
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceSelectConfig(usb, nullptr, &params));
    EXPECT_EQ(2, params.Types.SingleInterface.NumberConfiguredPipes);
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    ASSERT_NE(nullptr, WdfUsbInterfaceGetConfiguredPipe(params.Types.SingleInterface.ConfiguredUsbInterface,
                                                        0, &info));
    EXPECT_EQ(WdfUsbPipeTypeInterrupt, info.PipeType);
    EXPECT_EQ(0x81, info.EndpointAddress);
    EXPECT_EQ(16u, info.MaximumPacketSize);
    EXPECT_EQ(1, m_device->configuration());
}

TEST_F(SimUsbBus, AControlTransferToASilentDeviceTimesOutOnVirtualTime) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    SimUsbFaults faults;
    faults.silentControl = true;
    m_device->setFaults(faults);
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 2, 0, SimUsbTestModel::kVendorVersionRequest, 0, 0);
    UCHAR buffer[4] = {};
    WDF_MEMORY_DESCRIPTOR memory;
    WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(&memory, buffer, sizeof buffer);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(500));
    const std::uint64_t before = KxClock::now();
    // Not 0 at the start, so the check after the time-out proves that the call wrote the count.
    ULONG bytes = 7;
    EXPECT_EQ(STATUS_IO_TIMEOUT, WdfUsbTargetDeviceSendControlTransferSynchronously(usb, nullptr, &options,
                                                                                    &setup, &memory, &bytes));
    EXPECT_EQ(0u, bytes);
    // At least the 500 ms of the time-out, in nanoseconds, must have passed on the virtual clock;
    // a request that failed at once would not get here with this difference.
    EXPECT_GE(KxClock::now() - before, 500000000u);

    // The same setup packet and options are used again. The success shows that the timed-out
    // request left the default pipe usable, and that a read answered with no data is not an error.
    faults.silentControl = false;
    faults.zeroByteControlReads = true;
    m_device->setFaults(faults);
    EXPECT_EQ(STATUS_SUCCESS, WdfUsbTargetDeviceSendControlTransferSynchronously(usb, nullptr, &options,
                                                                                 &setup, &memory, &bytes));
    EXPECT_EQ(0u, bytes);
}

// What a continuous reader delivered. Callbacks write `seen` and `levels` while the test thread
// polls, so both are guarded by the mutex; `failures` is counted without it.
struct Reads {
    std::mutex mutex;
    std::vector<std::vector<UCHAR>> seen;
    std::vector<KIRQL> levels;
    std::atomic<int> failures{0};
};
// The failure callback gets no context argument, so it finds its counters here. A test sets this
// before it configures its reader.
Reads* g_reads = nullptr;

void readComplete(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T numBytes, WDFCONTEXT context) {
    auto* reads = static_cast<Reads*>(context);
    auto* bytes = static_cast<UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr));
    std::lock_guard<std::mutex> lock(reads->mutex);
    // The bytes are copied because the buffer belongs to the reader, which uses it again for a
    // later read.
    reads->seen.emplace_back(bytes, bytes + numBytes);
    reads->levels.push_back(KeGetCurrentIrql());
}

BOOLEAN readersFailed(WDFUSBPIPE, NTSTATUS, USBD_STATUS) {
    ++g_reads->failures;
    // TRUE asks the framework to start the reader again; with FALSE the first failed read would
    // end it.
    return TRUE;
}

// Waits on virtual time until the reads have seen `count` transfers.
bool waitForReads(Reads& reads, std::size_t count) {
    // Gives up after 1000 sleeps of 1 ms. The lock is released before each sleep, otherwise the
    // callback could not add the transfer that is being waited for.
    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard<std::mutex> lock(reads.mutex);
            if (reads.seen.size() >= count) {
                return true;
            }
        }
        Sleep(1);
    }
    return false;
}

TEST_F(SimUsbBus, AContinuousReaderDeliversStopsWithCancelAndRestarts) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    WDFUSBPIPE in = pipe(usb, 3, SimUsbTestModel::kBulkIn);
    Reads reads;
    g_reads = &reads;
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, readComplete, &reads, SimUsbTestModel::kBulkMaxPacket);
    config.NumPendingReads = 1;
    config.EvtUsbTargetPipeReadersFailed = readersFailed;
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeConfigContinuousReader(in, &config));
    m_device->queueIn(SimUsbTestModel::kBulkIn, {1, 2, 3});
    // A bulk OUT transfer comes back on bulk IN.
    EXPECT_EQ(STATUS_SUCCESS, writeSync(pipe(usb, 3, SimUsbTestModel::kBulkOut), {9, 8}));
    ASSERT_TRUE(waitForReads(reads, 2));

    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(in), WdfIoTargetCancelSentIo);
    // Queued while no read is outstanding, so the transfer has to wait in the device. The sleep
    // gives a reader that had not really stopped the time to pick it up, which the count of 2
    // would reveal.
    m_device->queueIn(SimUsbTestModel::kBulkIn, {4});
    Sleep(10);
    {
        std::lock_guard<std::mutex> lock(reads.mutex);
        ASSERT_EQ(2u, reads.seen.size());
    }
    // A failed read goes to the failure callback, which reads on.
    SimUsbFaults faults;
    // Set while the reader is stopped, so that the first two reads after the start are the ones
    // that fail. The third then gets {4}: a failing read must not use up the queued transfer.
    faults.failingReads = 2;
    m_device->setFaults(faults);
    ASSERT_EQ(STATUS_SUCCESS, WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(in)));
    ASSERT_TRUE(waitForReads(reads, 3));
    std::lock_guard<std::mutex> lock(reads.mutex);
    EXPECT_EQ((std::vector<std::vector<UCHAR>>{{1, 2, 3}, {9, 8}, {4}}), reads.seen);
    EXPECT_EQ(2, reads.failures.load());
    for (KIRQL level : reads.levels) {
        EXPECT_EQ(DISPATCH_LEVEL, level);
    }
}

// A start of a running pipe from inside a read's callback (as a driver's D0 entry may run while
// its reader delivers) must leave that read's slot to its completion, which sends it again: a
// second send of the same slot would rewrite its URB in flight and lose its pending mark.
struct StartingReads : Reads {
    // Has to be set before the reader is configured, since the first callback may already use it.
    WDFUSBPIPE pipe = nullptr;
    int starts = 0;
};

void readCompleteAndStart(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T numBytes, WDFCONTEXT context) {
    auto* reads = static_cast<StartingReads*>(context);
    readComplete(pipe, buffer, numBytes, context);
    // The transfer is recorded before the start. Only the first three callbacks start the target,
    // so the later ones of the six transfers show that the slot still goes round without that
    // help.
    if (reads->starts++ < 3) {
        WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(reads->pipe));
    }
}

TEST_F(SimUsbBus, AStartDuringAReadsCallbackLeavesTheSlotToItsCompletion) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    WDFUSBPIPE in = pipe(usb, 3, SimUsbTestModel::kBulkIn);
    StartingReads reads;
    reads.pipe = in;
    g_reads = &reads;
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, readCompleteAndStart, &reads,
                                          SimUsbTestModel::kBulkMaxPacket);
    // With a single slot, a start inside the callback can only meet the very slot whose completion
    // is running.
    config.NumPendingReads = 1;
    config.EvtUsbTargetPipeReadersFailed = readersFailed;
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeConfigContinuousReader(in, &config));
    for (UCHAR i = 1; i <= 6; ++i) {
        // Each transfer has its own bytes, {1, 2}, {2, 4} up to {6, 12}, so a lost, doubled or
        // reordered delivery shows in the final comparison.
        m_device->queueIn(SimUsbTestModel::kBulkIn, {i, static_cast<UCHAR>(i * 2)});
    }
    ASSERT_TRUE(waitForReads(reads, 6));
    // The reader still runs on its one slot, and stops and starts as before.
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(in), WdfIoTargetCancelSentIo);
    ASSERT_EQ(STATUS_SUCCESS, WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(in)));
    m_device->queueIn(SimUsbTestModel::kBulkIn, {7});
    ASSERT_TRUE(waitForReads(reads, 7));
    // Leaves time for a surplus delivery to arrive before the list is compared.
    Sleep(10);
    std::lock_guard<std::mutex> lock(reads.mutex);
    EXPECT_EQ((std::vector<std::vector<UCHAR>>{{1, 2}, {2, 4}, {3, 6}, {4, 8}, {5, 10}, {6, 12}, {7}}),
              reads.seen);
    EXPECT_EQ(0, reads.failures.load());
}

// The completions of bulk transfers, in the order they ran, with the thread and level of each.
struct Runs {
    // Stands for a write in `order`. No transfer in the tests that use this type may consist of
    // this one byte, or its read would pass for a write.
    static constexpr UCHAR kWrite = 0xEE;
    std::mutex mutex;
    std::vector<std::vector<UCHAR>> order; // the bytes of a read, {kWrite} for a write
    std::vector<std::thread::id> threads;
    std::vector<KIRQL> levels;

    // Runs inside the completion itself, so thread and level are those of the callback. The three
    // vectors grow together under the lock: index i describes the same completion in each.
    void add(std::vector<UCHAR> what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(std::move(what));
        threads.push_back(std::this_thread::get_id());
        levels.push_back(KeGetCurrentIrql());
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return order.size();
    }
    // Up to a second for the DPC thread to run what it was left; the lock is held on return.
    std::unique_lock<std::mutex> awaitCount(std::size_t n) {
        // count() takes the mutex itself, so the lock is acquired only after the loop. The wait
        // may also end without success, and callers therefore check the size before they index the
        // lists.
        for (int i = 0; i < 1000 && count() < n; ++i) {
            Sleep(1);
        }
        return std::unique_lock<std::mutex>(mutex);
    }
};

void runRead(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T numBytes, WDFCONTEXT context) {
    auto* bytes = static_cast<UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr));
    static_cast<Runs*>(context)->add(std::vector<UCHAR>(bytes, bytes + numBytes));
}

void runWrite(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT context) {
    // Recorded before the delete. The memory object is a child of the request and goes with it, so
    // nothing else has to be freed.
    static_cast<Runs*>(context)->add({Runs::kWrite});
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
}

// A bulk write of `bytes` on `pipe` with a send time-out, ready for WdfRequestSend; its
// completion counts in `runs` and deletes it.
WDFREQUEST makeWrite(WDFUSBPIPE pipe, std::vector<UCHAR>& bytes, Runs& runs) {
    // The memory object below points into `bytes`, which the caller must keep alive and unchanged
    // until the completion has run; that is why it is taken by reference and tests pass a named
    // vector.
    WDFREQUEST request = nullptr;
    EXPECT_EQ(STATUS_SUCCESS,
              WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(pipe), &request));
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Ties the lifetime of the memory object to the request, because runWrite deletes only the
    // request.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(request);
    WDFMEMORY memory = nullptr;
    EXPECT_EQ(STATUS_SUCCESS, WdfMemoryCreatePreallocated(&attributes, bytes.data(), bytes.size(), &memory));
    EXPECT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeFormatRequestForWrite(pipe, request, memory, nullptr));
    WdfRequestSetCompletionRoutine(request, runWrite, &runs);
    return request;
}

bool sendWrite(WDFUSBPIPE pipe, WDFREQUEST request) {
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(500));
    return WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), &options) != FALSE;
}

void startReader(WDFUSBPIPE pipe, PFN_WDF_USB_READER_COMPLETION_ROUTINE routine, void* context, UCHAR reads,
                 size_t length) {
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, routine, context, length);
    config.NumPendingReads = reads;
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeConfigContinuousReader(pipe, &config));
}

TEST_F(SimUsbBus, TransfersTheBusCompletesInsideASendRunOnTheSenderOnceItsCallReturns) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    WDFUSBPIPE out = pipe(usb, 3, SimUsbTestModel::kBulkOut);
    Runs runs;
    // The reader must be waiting before the write is sent. The model queues the echo from inside
    // the bulk OUT transfer, so the read finishes first and the write after it, which fixes the
    // order expected below.
    startReader(pipe(usb, 3, SimUsbTestModel::kBulkIn), runRead, &runs, 1, SimUsbTestModel::kBulkMaxPacket);
    // The unit echoes the write within the send: the read and the write are done, in the order the
    // bus finished them, on this thread at DISPATCH_LEVEL, before the send returns.
    std::vector<UCHAR> first{9, 8};
    ASSERT_TRUE(sendWrite(out, makeWrite(out, first, runs)));
    {
        // The lock ends with this block. Kept any longer, it would block the completions of the
        // second write, which add to the same lists.
        std::lock_guard<std::mutex> lock(runs.mutex);
        EXPECT_EQ((std::vector<std::vector<UCHAR>>{{9, 8}, {Runs::kWrite}}), runs.order);
        EXPECT_EQ((std::vector<std::thread::id>(2, std::this_thread::get_id())), runs.threads);
        EXPECT_EQ((std::vector<KIRQL>(2, DISPATCH_LEVEL)), runs.levels);
    }
    // A sender above PASSIVE_LEVEL leaves them to the DPC thread.
    std::vector<UCHAR> second{7};
    // Built before the level is raised, so that only the send itself runs at DISPATCH_LEVEL.
    WDFREQUEST write = makeWrite(out, second, runs);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    const bool sent = sendWrite(out, write);
    // Lowered before the assertion, since a failed ASSERT leaves the test and would leave the
    // thread at the raised level.
    KeLowerIrql(old);
    ASSERT_TRUE(sent);
    const auto lock = runs.awaitCount(4);
    ASSERT_EQ(4u, runs.order.size());
    // Entries 0 and 1 belong to the first write, so the comparison starts at 2. The order is again
    // read before write, though another thread ran both.
    EXPECT_EQ((std::vector<std::vector<UCHAR>>{{7}, {Runs::kWrite}}),
              std::vector<std::vector<UCHAR>>(runs.order.begin() + 2, runs.order.end()));
    EXPECT_NE(std::this_thread::get_id(), runs.threads[2]);
    EXPECT_NE(std::this_thread::get_id(), runs.threads[3]);
    EXPECT_EQ((std::vector<KIRQL>(4, DISPATCH_LEVEL)), runs.levels);
}

// An interrupt reader whose first callback holds the DPC thread until it is opened.
struct Gate {
    // `entered` tells the test that the DPC thread is now inside the callback; `open` is how the
    // test lets it go on.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

void heldRead(WDFUSBPIPE, WDFMEMORY, SIZE_T, WDFCONTEXT context) {
    auto* gate = static_cast<Gate*>(context);
    gate->entered = true;
    // Spins instead of sleeping because reader callbacks run at DISPATCH_LEVEL. Nothing queued
    // behind it on the DPC thread can run until the gate opens, which is just what the test needs.
    while (!gate->open) {
        std::this_thread::yield();
    }
}

template <typename F> bool spinUntil(F done) {
    // Bounded by a number of yields, not by time, so it does not depend on the virtual clock. The
    // condition is asked once more at the end, so a change after the last round still counts.
    for (long i = 0; i < 100000000 && !done(); ++i) {
        std::this_thread::yield();
    }
    return done();
}

// Three steps have to happen in this order: the interrupt callback occupies the DPC thread, the
// first bulk read completes and queues behind it, and only then does the write's echo complete the
// second read on the sender. If that second completion ran at once on the sender, {9} would
// overtake {1}.
TEST_F(SimUsbBus, ACompletionInsideASendWaitsBehindThoseOfItsPipeStillOnTheDpcThread) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    WDFUSBPIPE out = pipe(usb, 3, SimUsbTestModel::kBulkOut);
    Gate gate;
    startReader(pipe(usb, 3, SimUsbTestModel::kInterruptIn), heldRead, &gate, 1,
                SimUsbTestModel::kInterruptMaxPacket);
    Runs runs;
    // Two slots, so that a second read is still outstanding for the echo while the completion of
    // the first one is held up.
    startReader(pipe(usb, 3, SimUsbTestModel::kBulkIn), runRead, &runs, 2, SimUsbTestModel::kBulkMaxPacket);
    m_device->queueIn(SimUsbTestModel::kInterruptIn, {0x55});
    ASSERT_TRUE(spinUntil([&] { return gate.entered.load(); }));
    // The first read's completion waits behind the held one on the DPC thread; the echo of the
    // write completes the second read inside the sender's call.
    m_device->queueIn(SimUsbTestModel::kBulkIn, {1});
    std::vector<UCHAR> bytes{9};
    WDFREQUEST write = makeWrite(out, bytes, runs);
    // A plain variable is enough: it is written in the sender and read only after join.
    std::thread::id senderThread;
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        senderThread = std::this_thread::get_id();
        sent = sendWrite(out, write);
    });
    // The device records a transfer when it leaves the bus, so two records mean that both reads
    // are done there, although the callback for the first cannot have run yet.
    const bool echoed = spinUntil([&] { return m_device->records(SimUsbTestModel::kBulkIn).size() == 2; });
    // The gate is opened and the sender joined before any assertion. A failed ASSERT would
    // otherwise leave the test with a joinable std::thread, which ends the process, and with the
    // DPC thread still spinning.
    gate.open = true;
    sender.join();
    ASSERT_TRUE(echoed);
    ASSERT_TRUE(sent);
    const auto lock = runs.awaitCount(3);
    ASSERT_EQ(3u, runs.order.size());
    std::vector<std::vector<UCHAR>> reads;
    // The write may land before, between or after the reads, because it runs on another thread. It
    // is therefore picked out by its mark, and only the order of the reads among themselves is
    // checked.
    for (std::size_t i = 0; i < runs.order.size(); ++i) {
        if (runs.order[i] == std::vector<UCHAR>{Runs::kWrite}) {
            // The write's own pipe had nothing waiting: its completion stayed with the sender.
            EXPECT_EQ(senderThread, runs.threads[i]);
        } else {
            reads.push_back(runs.order[i]);
        }
    }
    EXPECT_EQ((std::vector<std::vector<UCHAR>>{{1}, {9}}), reads);
}

struct IsoSlot {
    // Storage for the URB and its data. The request in flight points into both vectors, so a slot
    // must neither be resized nor go out of scope before `done` is set.
    std::vector<UCHAR> urbBytes;
    std::vector<UCHAR> buffer;
    WDFREQUEST request = nullptr;
    WDFMEMORY urbMemory = nullptr;
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    PURB urb() { return reinterpret_cast<PURB>(urbBytes.data()); }
};

void isoCompleted(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* slot = static_cast<IsoSlot*>(context);
    // The status is stored before the flag; a thread that has seen `done` can then read it without
    // a lock.
    slot->status = params->IoStatus.Status;
    slot->done = true;
}

// An ASAP isochronous URB of `packets` packets on `pipe`, sent asynchronously.
void sendIso(WDFUSBPIPE pipe, IsoSlot& slot, ULONG packets, bool in, ULONG outLength = 100) {
    WDF_USB_PIPE_INFORMATION info;
    WdfUsbTargetPipeGetInformation(pipe, &info);
    // The size includes one packet entry for each packet. Assigning zeros also wipes the lengths,
    // statuses and error count that an earlier transfer left in a reused slot.
    slot.urbBytes.assign(GET_ISO_URB_SIZE(packets), 0);
    slot.buffer.assign(packets * info.MaximumPacketSize, 0);
    _URB_ISOCH_TRANSFER& iso = slot.urb()->UrbIsochronousTransfer;
    iso.Hdr.Length = static_cast<USHORT>(slot.urbBytes.size());
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(pipe);
    // Bit 0 marks an IN transfer, bit 1 accepts short packets and bit 2 asks for the next free
    // frame: 1 + 2 + 4 = 7 for IN, 4 for OUT.
    iso.TransferFlags = in ? 7 : 4;
    iso.TransferBuffer = slot.buffer.data();
    iso.NumberOfPackets = packets;
    ULONG offset = 0;
    for (ULONG i = 0; i < packets; ++i) {
        // IN packets each get room for a maximum packet, while OUT packets lie end to end. With 96
        // bytes the OUT offsets are 0, 96, 192, and eight packets give a buffer length of 768; IN
        // offsets are 0, 392, 784.
        iso.IsoPacket[i].Offset = in ? i * info.MaximumPacketSize : offset;
        iso.IsoPacket[i].Length = in ? info.MaximumPacketSize : outLength;
        offset += outLength;
    }
    iso.TransferBufferLength = in ? packets * info.MaximumPacketSize : offset;
    // A slot keeps its request across transfers. Reuse resets it and is allowed only once the
    // previous send has completed, so callers wait for `done` first.
    if (slot.request == nullptr) {
        ASSERT_EQ(STATUS_SUCCESS,
                  WdfRequestCreate(nullptr, WdfUsbTargetPipeGetIoTarget(pipe), &slot.request));
    } else {
        WdfRequestReuse(slot.request, nullptr);
    }
    // The assign above may have moved the URB to another address, so the old memory object is
    // dropped and a new one made for the current bytes.
    if (slot.urbMemory != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(slot.urbMemory));
    }
    ASSERT_EQ(STATUS_SUCCESS, WdfMemoryCreatePreallocated(nullptr, slot.urbBytes.data(), slot.urbBytes.size(),
                                                          &slot.urbMemory));
    ASSERT_EQ(STATUS_SUCCESS,
              WdfUsbTargetPipeFormatRequestForUrb(pipe, slot.request, slot.urbMemory, nullptr));
    WdfRequestSetCompletionRoutine(slot.request, isoCompleted, &slot);
    // Cleared before the send: the completion may run before WdfRequestSend returns, and clearing
    // the flag afterwards would erase its result.
    slot.done = false;
    ASSERT_TRUE(WdfRequestSend(slot.request, WdfUsbTargetPipeGetIoTarget(pipe), nullptr));
}

void waitDone(IsoSlot& slot) {
    for (int i = 0; i < 1000 && !slot.done; ++i) {
        Sleep(1);
    }
    ASSERT_TRUE(slot.done);
}

void release(IsoSlot& slot) {
    // Both objects were created without a parent and are deleted by hand, after the transfer has
    // completed.
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(slot.request));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(slot.urbMemory));
}

TEST_F(SimUsbBus, IsochronousUrbsTakeConsecutiveMicroframesWithoutGaps) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    m_model->setInPacketLength(288);
    m_device->keepBytes(true);
    WDFUSBPIPE in = pipe(usb, 2, SimUsbTestModel::kIsoIn);
    WDFUSBPIPE out = pipe(usb, 1, SimUsbTestModel::kIsoOut);
    // Moves 3 ms, or 24 microframes, into the run, so that the frame numbers checked below are not
    // counted from zero.
    KxClock::advance(3000000);
    const std::uint64_t now = m_device->currentFrame();
    IsoSlot first, second, outSlot;
    // The idle pipe starts at now + 1, so the first URB takes now + 1 to now + 16 and the second
    // now + 17 to now + 32. The OUT pipe has a schedule of its own and is not pushed back by them.
    sendIso(in, first, 16, true);
    sendIso(in, second, 16, true);
    sendIso(out, outSlot, 8, false, 96);
    waitDone(first);
    waitDone(second);
    waitDone(outSlot);
    EXPECT_EQ(STATUS_SUCCESS, first.status);
    EXPECT_EQ(STATUS_SUCCESS, second.status);
    const _URB_ISOCH_TRANSFER& a = first.urb()->UrbIsochronousTransfer;
    // StartFrame counts 1 ms frames, eight microframes each: with now = 24 the first packet is in
    // microframe 25, and 25 / 8 = 3.
    EXPECT_EQ((now + 1) / 8, a.StartFrame);
    for (ULONG i = 0; i < 16; ++i) {
        EXPECT_EQ(288u, a.IsoPacket[i].Length);
        EXPECT_EQ(USBD_STATUS_SUCCESS, a.IsoPacket[i].Status);
    }
    // The model fills each packet with a ramp that begins at the low byte of its microframe, so
    // this byte proves that the packet was made for the slot it was sent in.
    EXPECT_EQ(static_cast<UCHAR>(now + 1), first.buffer[0]);
    std::vector<SimUsbRecord> records = m_device->records(SimUsbTestModel::kIsoIn);
    ASSERT_EQ(32u, records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(now + 1 + i, records[i].frame);
        EXPECT_EQ(0u, records[i].gap);
        EXPECT_EQ(288u, records[i].length);
    }
    EXPECT_EQ(8u * 96, m_model->isoOutBytes());
    ASSERT_EQ(8u, m_device->records(SimUsbTestModel::kIsoOut).size());

    // Sent after the pipe ran dry: the microframes between are a gap.
    KxClock::advance(1000000);
    sendIso(in, first, 8, true);
    waitDone(first);
    records = m_device->records(SimUsbTestModel::kIsoIn);
    // 32 earlier packets, one record for the whole gap however long it lasted, and 8 new packets.
    ASSERT_EQ(32u + 1 + 8, records.size());
    // The last packet was in now + 32, so the gap starts one later. Its start plus its length must
    // be the microframe of the next packet: a gap of 10 from 57 on is followed by a packet in 67.
    EXPECT_EQ(now + 33, records[32].frame);
    EXPECT_GT(records[32].gap, 0u);
    EXPECT_EQ(records[32].frame + records[32].gap, records[33].frame);

    // A USBD error and odd IN lengths.
    SimUsbFaults faults;
    // One error is used up by the first URB, and all eight of its packets carry it. The second URB
    // goes through, with its even length of 288 cut to 287 by the other switch.
    faults.usbdErrors = 1;
    faults.oddInLengths = true;
    m_device->setFaults(faults);
    sendIso(in, first, 8, true);
    sendIso(in, second, 8, true);
    waitDone(first);
    waitDone(second);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, first.status);
    EXPECT_EQ(USBD_STATUS_CRC, first.urb()->UrbIsochronousTransfer.IsoPacket[0].Status);
    EXPECT_EQ(8u, first.urb()->UrbIsochronousTransfer.ErrorCount);
    EXPECT_EQ(STATUS_SUCCESS, second.status);
    EXPECT_EQ(287u, second.urb()->UrbIsochronousTransfer.IsoPacket[0].Length);
    release(first);
    release(second);
    release(outSlot);
}

TEST_F(SimUsbBus, AMalformedIsochronousUrbIsRefusedAndCounted) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    IsoSlot slot;
    // Seven packets at high speed: not a whole frame of microframes.
    sendIso(pipe(usb, 1, SimUsbTestModel::kIsoOut), slot, 7, false);
    waitDone(slot);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, slot.status);
    EXPECT_EQ(1u, m_device->protocolErrors());
    release(slot);
    // Dropping the fixture's pointer makes TearDown skip its check for zero protocol errors, since
    // one was provoked here. The bus dispatch still holds the device alive until it is removed.
    m_device.reset();
}

// One plain read and its buffer. It must outlive the request, because readCompleted writes the
// status and the flag here. The buffer is exactly one maximum packet long, which passes the length
// check on reads.
struct PendingRead {
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    UCHAR buffer[SimUsbTestModel::kBulkMaxPacket] = {};
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
};

void readCompleted(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* read = static_cast<PendingRead*>(context);
    read->status = params->IoStatus.Status;
    read->done = true;
}

void startRead(WDFUSBPIPE pipe, PendingRead& read) {
    ASSERT_EQ(STATUS_SUCCESS, WdfRequestCreate(nullptr, WdfUsbTargetPipeGetIoTarget(pipe), &read.request));
    ASSERT_EQ(STATUS_SUCCESS,
              WdfMemoryCreatePreallocated(nullptr, read.buffer, sizeof read.buffer, &read.memory));
    ASSERT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeFormatRequestForRead(pipe, read.request, read.memory, nullptr));
    WdfRequestSetCompletionRoutine(read.request, readCompleted, &read);
    ASSERT_TRUE(WdfRequestSend(read.request, WdfUsbTargetPipeGetIoTarget(pipe), nullptr));
}

TEST_F(SimUsbBus, ReadsLeftPendingEndWithTheirPipe) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    // A read of a length other than whole packets needs the check turned off.
    WDFUSBPIPE in = pipe(usb, 3, SimUsbTestModel::kBulkIn);
    WDFREQUEST odd = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, WdfRequestCreate(nullptr, WdfUsbTargetPipeGetIoTarget(in), &odd));
    // 100 is not a multiple of the 512-byte maximum packet, so the first format call is refused
    // and the second succeeds once the check is off. The request is never sent and can be deleted
    // at once.
    UCHAR bytes[100];
    WDFMEMORY oddMemory = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, WdfMemoryCreatePreallocated(nullptr, bytes, sizeof bytes, &oddMemory));
    EXPECT_EQ(STATUS_INVALID_BUFFER_SIZE, WdfUsbTargetPipeFormatRequestForRead(in, odd, oddMemory, nullptr));
    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(in);
    EXPECT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeFormatRequestForRead(in, odd, oddMemory, nullptr));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(odd));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(oddMemory));

    PendingRead first;
    startRead(in, first);
    // Nothing is queued on bulk IN, so time alone must not complete the read.
    Sleep(5);
    EXPECT_FALSE(first.done);
    // A new selection ends the reads of the pipes it drops.
    selectStreaming(usb);
    for (int i = 0; i < 100 && !first.done; ++i) {
        Sleep(1);
    }
    EXPECT_TRUE(first.done);
    EXPECT_EQ(STATUS_CANCELLED, first.status);
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(first.request));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(first.memory));
    // One left pending on the new pipe ends when the device goes.
    PendingRead second;
    startRead(pipe(usb, 3, SimUsbTestModel::kBulkIn), second);
    KxKernelHost::removeDevice(m_id, false);
    // Keeps TearDown from removing the same device again.
    m_id = 0;
    // Checked without a wait: the removal may return only after the pending read has been
    // completed, or its callback would still refer to a device that is gone.
    EXPECT_TRUE(second.done);
    EXPECT_EQ(STATUS_CANCELLED, second.status);
}

struct ControlDone {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
    WDF_USB_REQUEST_COMPLETION_PARAMS usb{};
};

void controlCompleted(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* done = static_cast<ControlDone*>(context);
    done->status = params->IoStatus.Status;
    // Copied by value because the completion record belongs to the request, which the test deletes
    // afterwards.
    done->usb = *params->Parameters.Usb.Completion;
    done->done = true;
}

TEST_F(SimUsbBus, AFormattedControlRequestCompletesWithItsUsbRecord) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    WDFREQUEST request = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, WdfRequestCreate(nullptr, WdfUsbTargetDeviceGetIoTarget(usb), &request));
    // Twice as long as the four-byte answer, so the length of 4 checked below is what was
    // transferred and not the size of the buffer.
    UCHAR buffer[8] = {};
    WDFMEMORY memory = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, WdfMemoryCreatePreallocated(nullptr, buffer, sizeof buffer, &memory));
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 2, 0, SimUsbTestModel::kVendorVersionRequest, 0, 0);
    ASSERT_EQ(STATUS_SUCCESS,
              WdfUsbTargetDeviceFormatRequestForControlTransfer(usb, request, &setup, memory, nullptr));
    ControlDone done;
    WdfRequestSetCompletionRoutine(request, controlCompleted, &done);
    ASSERT_TRUE(WdfRequestSend(request, WdfUsbTargetDeviceGetIoTarget(usb), nullptr));
    for (int i = 0; i < 100 && !done.done; ++i) {
        Sleep(1);
    }
    ASSERT_TRUE(done.done);
    EXPECT_EQ(STATUS_SUCCESS, done.status);
    EXPECT_EQ(WdfUsbRequestTypeDeviceControlTransfer, done.usb.Type);
    EXPECT_EQ(USBD_STATUS_SUCCESS, done.usb.UsbdStatus);
    EXPECT_EQ(4, done.usb.Parameters.DeviceControlTransfer.Length);
    EXPECT_EQ(memory, done.usb.Parameters.DeviceControlTransfer.Buffer);
    EXPECT_EQ('K', buffer[0]);
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(memory));
}

TEST_F(SimUsbBus, StallsHoldUntilThePipeIsReset) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    WDFUSBPIPE out = pipe(usb, 3, SimUsbTestModel::kBulkOut);
    m_device->stall(SimUsbTestModel::kBulkOut);
    // The same write is sent before and after the reset, so the reset is the only thing that can
    // account for the different result.
    EXPECT_EQ(STATUS_UNSUCCESSFUL, writeSync(out, {1}));
    EXPECT_EQ(STATUS_SUCCESS, WdfUsbTargetPipeResetSynchronously(out, nullptr, nullptr));
    EXPECT_EQ(STATUS_SUCCESS, writeSync(out, {1}));
}

TEST_F(SimUsbBus, SurpriseRemovalEndsPendingTransfersAndRefusesNewOnes) {
    plugTestModel();
    WDFUSBDEVICE usb = usbDevice();
    selectStreaming(usb);
    IsoSlot pending;
    // 64 packets last 8 ms at high speed, which keeps the URB pending on the bus when the device
    // is pulled right after the send.
    sendIso(pipe(usb, 2, SimUsbTestModel::kIsoIn), pending, 64, true);
    m_device->surpriseRemove();
    waitDone(pending);
    EXPECT_EQ(STATUS_DEVICE_NOT_CONNECTED, pending.status);
    EXPECT_EQ(USBD_STATUS_DEVICE_GONE, pending.urb()->UrbHeader.Status);
    IsoSlot later;
    // The pipe lookup and the send still work after the removal, and sendIso asserts as much; the
    // refusal arrives through the completion. Its status differs from that of the transfer that
    // was already on the bus.
    sendIso(pipe(usb, 2, SimUsbTestModel::kIsoIn), later, 8, true);
    waitDone(later);
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, later.status);
    // The synchronous bulk path has to report the same status as the asynchronous one.
    EXPECT_EQ(STATUS_NO_SUCH_DEVICE, writeSync(pipe(usb, 3, SimUsbTestModel::kBulkOut), {1}));
    release(pending);
    release(later);
}

} // namespace
