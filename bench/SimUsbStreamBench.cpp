// One second of high-speed isochronous streaming both ways over the simulated bus, on virtual
// time, with the recorders keeping every packet's bytes: two URBs in flight per direction, each
// sent again from its completion routine, as a streaming engine does; URBs of 1 ms (8 packets,
// the shortest a quantum gives) and of 6 ms (48 packets, the engine's whole buffer). The rate
// counter is simulated seconds per second.

#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"

#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfUsb.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

constexpr ULONG kMaxPackets = 48;

// deviceAdd stores the framework device here. The benchmark reads it right after addDevice to
// create the USB target, so deviceAdd has to have run by then.
std::atomic<WDFDEVICE> g_device{nullptr};
// Set when the last URB of both streams is back.
HANDLE g_done = nullptr;
// Counts the slots still circulating in the current iteration: 2 streams with 2 slots each, so it
// starts at 4. The completion that brings it to 0 signals g_done.
std::atomic<int> g_running{0};

NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDFDEVICE device = nullptr;
    const NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
    g_device = device;
    return status;
}

// Registered below under the name "DriverEntry" for the bench's driver module. It hands deviceAdd
// to the framework, which calls it when the device node is added.
NTSTATUS driverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    return WdfDriverCreate(driver, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}

struct Stream;

// One URB with its data buffer, request and memory object, reused for the whole run. Both vectors
// are sized for 48 packets, so the same slot serves the 8-packet and the 48-packet runs. They must
// not be resized once urbMemory wraps urbBytes and a transfer may be using the buffer.
struct Slot {
    Stream* stream = nullptr;
    std::vector<UCHAR> urbBytes = std::vector<UCHAR>(GET_ISO_URB_SIZE(kMaxPackets));
    std::vector<UCHAR> buffer = std::vector<UCHAR>(kMaxPackets * SimUsbTestModel::kIsoMaxPacket);
    WDFREQUEST request = nullptr;
    WDFMEMORY urbMemory = nullptr;
};

// One direction of traffic, kept busy by two slots that share the countdown in left. The countdown
// is signed because it ends at -1: both slots take one off it when they stop.
struct Stream {
    WDFUSBPIPE pipe = nullptr;
    bool in = false;
    ULONG packets = 8;
    Slot slots[2];
    std::atomic<int> left{0};
};

void send(Slot& slot);

// Sends the slot again while the stream's countdown lasts, otherwise retires it. fetch_sub gives
// the value before the decrement, so a start of 1000 allows 999 resends. With the two first sends
// that makes 1001 URBs, and the last two completions see 1 and 0 and each retire their slot. After
// send the slot belongs to the next transfer and must not be touched here.
void completed(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT context) {
    auto* slot = static_cast<Slot*>(context);
    if (slot->stream->left.fetch_sub(1) > 1) {
        send(*slot);
    } else if (--g_running == 0) {
        SetEvent(g_done);
    }
}

// Fills in the whole URB before each send instead of keeping the last one, because completion
// writes results back into it, such as the received length of each IN packet. The caller must own
// the slot: it is either new or its request has just completed.
void send(Slot& slot) {
    auto* urb = reinterpret_cast<PURB>(slot.urbBytes.data());
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    iso = _URB_ISOCH_TRANSFER{};
    iso.Hdr.Length = static_cast<USHORT>(slot.urbBytes.size());
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(slot.stream->pipe);
    iso.TransferFlags = slot.stream->in ? 7 : 4;
    iso.TransferBuffer = slot.buffer.data();
    const ULONG packets = slot.stream->packets;
    iso.NumberOfPackets = packets;
    // An IN packet gets room for the largest packet the model allows, although the model is set to
    // deliver 288 bytes. An OUT packet carries exactly 288. Packets lie back to back, so OUT
    // packet 3 starts at offset 864 and 8 packets take 2304 bytes.
    const ULONG length = slot.stream->in ? SimUsbTestModel::kIsoMaxPacket : 288;
    for (ULONG i = 0; i < packets; ++i) {
        iso.IsoPacket[i].Offset = i * length;
        iso.IsoPacket[i].Length = length;
    }
    iso.TransferBufferLength = packets * length;
    // The order of these calls matters. A completed request must be reset before it can be
    // formatted again, and the completion routine has to be registered anew after each reset, or
    // the stream would stop after one round.
    WdfRequestReuse(slot.request, nullptr);
    WdfUsbTargetPipeFormatRequestForUrb(slot.stream->pipe, slot.request, slot.urbMemory, nullptr);
    WdfRequestSetCompletionRoutine(slot.request, completed, &slot);
    WdfRequestSend(slot.request, WdfUsbTargetPipeGetIoTarget(slot.stream->pipe), nullptr);
}

// Returns the first pipe of the interface's selected setting, so it gives a useful result only
// after the configuration has been selected.
WDFUSBPIPE findPipe(WDFUSBDEVICE usb, UCHAR interfaceIndex) {
    WDF_USB_PIPE_INFORMATION info;
    WDF_USB_PIPE_INFORMATION_INIT(&info);
    return WdfUsbInterfaceGetConfiguredPipe(WdfUsbTargetDeviceGetInterface(usb, interfaceIndex), 0, &info);
}

// Brings up a simulated device with a small driver on top, selects its configuration, and then
// times one simulated second of traffic per iteration. Setup and teardown stay outside the timed
// loop.
void BM_HighSpeedIsochronousSecondBothWays(benchmark::State& state) {
    WinSetDebugOutputHook([](const std::string&) {});
    KxTestFolder folder;
    ::setenv("KX_MACHINE_ROOT", folder.host().c_str(), 1);
    KxVirtualTimeScope time;
    // The module must be registered before addDevice, which looks for the driver under this same
    // file name.
    HMODULE module =
        WinRegisterModule(u"SimUsbBenchDriver.sys", {{"DriverEntry", reinterpret_cast<void*>(driverEntry)}});
    auto model = std::make_shared<SimUsbTestModel>();
    model->setInPacketLength(288);
    std::shared_ptr<SimUsbDevice> device =
        SimUsbDevice::create(SimUsbTestModel::descriptors(0x4241, SimUsbTestModel::Options{}), model);
    // Keeping the bytes is part of the measured load, and it is why the records are cleared after
    // each iteration.
    device->keepBytes(true);
    DEVINST node = WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USB\\SIMBENCH\\1",
                                                     {u"USB\\SIMBENCH"}, u"Bench");
    KxKernelHost::DeviceSpec deviceSpec{node, {u"SimUsbBenchDriver.sys"}, device->busDispatch()};
    const KxKernelHost::DeviceId id = KxKernelHost::addDevice(deviceSpec);
    WDFUSBDEVICE usb = nullptr;
    WdfUsbTargetDeviceCreate(g_device, WDF_NO_OBJECT_ATTRIBUTES, &usb);
    WDF_USB_INTERFACE_SETTING_PAIR pairs[4];
    for (UCHAR i = 0; i < 4; ++i) {
        // Interfaces 1 and 2, whose pipes carry the two streams, get alternate setting 1.
        // Interfaces 0 and 3 stay at setting 0.
        pairs[i] = {WdfUsbTargetDeviceGetInterface(usb, i), static_cast<UCHAR>(i == 1 || i == 2 ? 1 : 0)};
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 4, pairs);
    WdfUsbTargetDeviceSelectConfig(usb, WDF_NO_OBJECT_ATTRIBUTES, &params);
    Stream streams[2];
    streams[0].pipe = findPipe(usb, 1);
    streams[1].pipe = findPipe(usb, 2);
    streams[1].in = true;
    const ULONG packets = static_cast<ULONG>(state.range(0));
    // An auto-reset event: the wait that ends an iteration also clears it for the next one.
    g_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (Stream& stream : streams) {
        stream.packets = packets;
        for (Slot& slot : stream.slots) {
            slot.stream = &stream;
            WdfRequestCreate(nullptr, WdfUsbTargetPipeGetIoTarget(stream.pipe), &slot.request);
            // The memory object only wraps the slot's own bytes, so streams must outlive it. The
            // objects are deleted at the end of the function, before the arrays go out of scope.
            WdfMemoryCreatePreallocated(nullptr, slot.urbBytes.data(), slot.urbBytes.size(), &slot.urbMemory);
        }
    }

    for (auto _ : state) {
        // Set to the full 4 before the first send. If it grew stream by stream, the first stream
        // could finish early, reach 0 and signal g_done while the second had not started.
        g_running = 4;
        for (Stream& stream : streams) {
            // High speed carries 8 packets per millisecond, so 8000 make a second. With 8 packets
            // per URB the countdown starts at 1000; with 48 the division rounds down to 166. It
            // must be set before the sends, since their completions count it down.
            stream.left = static_cast<int>(8000 / packets);
            send(stream.slots[0]);
            send(stream.slots[1]);
        }
        WaitForSingleObject(g_done, INFINITE);
        state.PauseTiming();
        // Dropped outside the timed part, so that the kept bytes do not pile up over the
        // iterations and clearing them does not count as streaming.
        device->clearRecords();
        state.ResumeTiming();
    }
    // An iteration stands for one simulated second, so the rate of iterations is the simulated
    // time gained per real second.
    state.counters["simulated_seconds_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    // By now every slot has retired, so no request is in flight when it is deleted. This comes
    // before the device and its driver are removed.
    for (Stream& stream : streams) {
        for (Slot& slot : stream.slots) {
            WdfObjectDelete(reinterpret_cast<WDFOBJECT>(slot.request));
            WdfObjectDelete(reinterpret_cast<WDFOBJECT>(slot.urbMemory));
        }
    }
    CloseHandle(g_done);
    KxKernelHost::removeDevice(id, false);
    WinDeviceTree::instance().removeNode(node);
    WinUnregisterModule(module);
    // Checked once after the loop: a single protocol error marks the whole run as failed, so its
    // timing is not reported as a valid result.
    if (device->protocolErrors() != 0) {
        state.SkipWithError("the simulated device counted protocol errors");
    }
    ::unsetenv("KX_MACHINE_ROOT");
}
BENCHMARK(BM_HighSpeedIsochronousSecondBothWays)
    ->Arg(8)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
