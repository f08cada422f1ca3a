// The streaming engine's own work per completed pair at PPQ 1 (timing, test tone, URB rebuild,
// resubmit), with the bus's cost measured apart. The driver runs in-process with a small family
// that streams with the engine's base behaviour:
// - on an instant bus, which completes every isochronous URB as it arrives, so the slots run as
//   fast as the engine and the framework allow (real time);
// - the same, with each completion only sending its request again as it was (no timing, tone or
//   rebuild): the framework's and the instant bus's own cost, to subtract;
// - over the simulated bus on virtual time, a second of streaming per iteration.
// The counter seconds_per_pair is wall time per completed pair (two URBs); completion_us_per_pair
// is the time spent in the pair's two completion routines.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSync.h"
#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

constexpr KxDeviceFamily kFamilies[] = {KxDeviceFamily::A, KxDeviceFamily::F, KxDeviceFamily::G};

std::atomic<bool> g_resendOnly{false};

void resendCompleted(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                     WDFCONTEXT context);

// The test family with its iso pair, through the message device's start; the transfers' times
// are not recorded here.
class BenchFamily : public KxTestFamilyDevice {
public:
    explicit BenchFamily(WDFDEVICE device) : KxTestFamilyDevice(device) {}

    void ProcessTransfer(KxTransferSlot* slot, bool error) override {
        KxUsbMessageDevice::ProcessTransfer(slot, error);
    }

    void OnIsochTransferComplete(WDFREQUEST request, WDFIOTARGET target,
                                 PWDF_REQUEST_COMPLETION_PARAMS params, KxTransferSlot* slot) override {
        const auto begin = std::chrono::steady_clock::now();
        if (!g_resendOnly || StreamState() == kStreamIdle) {
            KxUsbAudioDevice::OnIsochTransferComplete(request, target, params, slot);
        } else {
            // The URB as it was, on the same request and pipe; the counts stay as they are.
            m_resent.fetch_add(1, std::memory_order_relaxed);
            const bool out = request == slot->outRequest;
            WDFUSBPIPE pipe = Pipe(out ? kIsochOutPipe : kIsochInPipe);
            WdfRequestReuse(request, nullptr);
            WdfUsbTargetPipeFormatRequestForUrb(pipe, request, out ? slot->outUrbMemory : slot->inUrbMemory,
                                                nullptr);
            WdfRequestSetCompletionRoutine(request, resendCompleted, slot);
            WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), nullptr);
        }
        const auto spent = std::chrono::steady_clock::now() - begin;
        m_completionNs.fetch_add(static_cast<std::uint64_t>(std::chrono::nanoseconds(spent).count()),
                                 std::memory_order_relaxed);
    }

    // Nanoseconds spent in completion routines so far.
    std::uint64_t CompletionNs() const { return m_completionNs.load(std::memory_order_relaxed); }

    // Completed pairs so far.
    std::uint64_t Pairs() const {
        return g_resendOnly ? m_resent.load(std::memory_order_relaxed) / 2 : ProcessedTransfers();
    }

private:
    std::atomic<std::uint64_t> m_resent{0};
    std::atomic<std::uint64_t> m_completionNs{0};
};

void resendCompleted(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                     WDFCONTEXT context) {
    auto* slot = static_cast<KxTransferSlot*>(context);
    slot->device->OnIsochTransferComplete(request, target, params, slot);
}

KxUsbAudioDevice* makeBenchFamily(WDFDEVICE device) {
    return new BenchFamily(device);
}

// Every isochronous URB completes at once with all its packets; the rest goes to the simulated
// device.
KxKernelHost::BusDispatch instantIsoBus(KxKernelHost::BusDispatch simulated) {
    return [simulated](PDEVICE_OBJECT device, PIRP irp) -> NTSTATUS {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL &&
            stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB) {
            PURB urb = KxUrbOfIrp(irp);
            if (urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER) {
                _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
                for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
                    iso.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
                }
                iso.ErrorCount = 0;
                iso.Hdr.Status = USBD_STATUS_SUCCESS;
                irp->IoStatus.Status = STATUS_SUCCESS;
                irp->IoStatus.Information = 0;
                IofCompleteRequest(irp, IO_NO_INCREMENT);
                return STATUS_SUCCESS;
            }
        }
        return simulated(device, irp);
    };
}

// The driver with the bench family and one device of the test model.
class Rig {
public:
    explicit Rig(bool instant, bool highSpeed) {
        WinSetDebugOutputHook([](const std::string&) {});
        ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
        m_module = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
        kxTestFamilyCounts().streaming = true;
        for (KxDeviceFamily family : kFamilies) {
            KxDeviceFactory::setMaker(family, makeBenchFamily);
        }
        SimUsbTestModel::Options options;
        options.highSpeed = highSpeed;
        m_usb = SimUsbDevice::create(SimUsbTestModel::descriptors(0x4241, options),
                                     std::make_shared<SimUsbTestModel>());
        m_node = WinDeviceTree::instance().addNode(WinDeviceTree::kRoot, u"USB\\ENGINEBENCH\\1",
                                                   {u"USB\\ENGINEBENCH"}, u"Engine bench");
        KxKernelHost::DeviceSpec deviceSpec;
        deviceSpec.devInst = m_node;
        deviceSpec.drivers = {u"kxqs300.sys"};
        deviceSpec.bus = instant ? instantIsoBus(m_usb->busDispatch()) : m_usb->busDispatch();
        m_id = KxKernelHost::addDevice(deviceSpec);
        if (m_id != 0) {
            auto device =
                reinterpret_cast<WDFDEVICE>(KxKernelHost::physicalDevice(m_id)->AttachedDevice->KxFramework);
            m_family = static_cast<BenchFamily*>(KxGetDeviceContext(device)->device);
        }
    }
    ~Rig() {
        if (m_id != 0) {
            KxKernelHost::removeDevice(m_id, false);
        }
        WinDeviceTree::instance().removeNode(m_node);
        for (KxDeviceFamily family : kFamilies) {
            KxDeviceFactory::setMaker(family, KxDeviceFactory::builtInMaker(family));
        }
        kxTestFamilyCounts().streaming = false;
        WinUnregisterModule(m_module);
        WinSetDebugOutputHook(nullptr);
        ::unsetenv("KX_MACHINE_ROOT");
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    BenchFamily* family() const { return m_family; }
    const std::shared_ptr<SimUsbDevice>& usb() const { return m_usb; }

private:
    KxTestFolder m_folder;
    HMODULE m_module = nullptr;
    std::shared_ptr<SimUsbDevice> m_usb;
    DEVINST m_node = 0;
    KxKernelHost::DeviceId m_id = 0;
    BenchFamily* m_family = nullptr;
};

constexpr std::uint64_t kPairsPerIteration = 2000;

void runOnInstantBus(benchmark::State& state, bool resendOnly) {
    g_resendOnly = resendOnly;
    {
        Rig rig(true, state.range(0) != 0);
        BenchFamily* family = rig.family();
        if (family == nullptr || !NT_SUCCESS(family->StartStreaming())) {
            state.SkipWithError("the engine did not start");
            g_resendOnly = false;
            return;
        }
        const std::uint64_t firstPair = family->Pairs();
        const std::uint64_t firstNs = family->CompletionNs();
        for (auto _ : state) {
            const std::uint64_t first = family->Pairs();
            const auto begin = std::chrono::steady_clock::now();
            while (family->Pairs() < first + kPairsPerIteration) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const std::uint64_t pairs = family->Pairs() - first;
            const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
            state.SetIterationTime(spent.count() / static_cast<double>(pairs) * kPairsPerIteration);
        }
        const double pairs = static_cast<double>(family->Pairs() - firstPair);
        const double completionNs = static_cast<double>(family->CompletionNs() - firstNs);
        family->StopStreaming(false);
        state.counters["seconds_per_pair"] = benchmark::Counter(
            static_cast<double>(state.iterations() * kPairsPerIteration),
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
        // The two completion routines of a pair, sends to the instant bus included.
        state.counters["completion_us_per_pair"] = completionNs / 1000.0 / pairs;
        if (rig.usb()->protocolErrors() != 0) {
            state.SkipWithError("the simulated device counted protocol errors");
        }
    }
    g_resendOnly = false;
}

void BM_EnginePairOnInstantBus(benchmark::State& state) {
    runOnInstantBus(state, false);
}

void BM_ResendPairOnInstantBus(benchmark::State& state) {
    runOnInstantBus(state, true);
}

void BM_EngineSecondOnSimulatedBus(benchmark::State& state) {
    KxVirtualTimeScope time;
    Rig rig(false, state.range(0) != 0);
    BenchFamily* family = rig.family();
    if (family == nullptr || !NT_SUCCESS(family->StartStreaming())) {
        state.SkipWithError("the engine did not start");
        return;
    }
    std::uint64_t pairs = 0;
    for (auto _ : state) {
        const std::uint64_t first = family->Pairs();
        Sleep(1000);
        pairs += family->Pairs() - first;
        state.PauseTiming();
        rig.usb()->clearRecords();
        state.ResumeTiming();
    }
    family->StopStreaming(false);
    state.counters["seconds_per_pair"] = benchmark::Counter(
        static_cast<double>(pairs), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
    if (rig.usb()->protocolErrors() != 0) {
        state.SkipWithError("the simulated device counted protocol errors");
    }
}

// Argument: 1 high speed (8 packets per URB), 0 full speed (1 packet).
BENCHMARK(BM_EnginePairOnInstantBus)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResendPairOnInstantBus)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineSecondOnSimulatedBus)->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
