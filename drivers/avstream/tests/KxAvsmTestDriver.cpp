/*
 * Answers the requests the stream filter driver sends down, using process-wide state that tests
 * set and read. testDriverEntry routes the major functions to dispatch, which hands internal
 * device controls to message and answers the rest itself. message either completes a request at
 * once or parks it: thresholds in g_thresholds, one chosen message in g_held. completeThresholds,
 * completeHeld, a capture stop or the device's removal lets them go. The constructor resets the
 * knobs and the records, so a test sets its knobs after construction.
 */
#include "drivers/avstream/tests/KxAvsmTestDriver.h"

#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamDriver.h"
#include "platform/kernel/ExPool.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvsmPidReply.h"
#include "vaderadado/common/KxAvsmPinMessage.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Used both to allocate the block in addDevice and to free it on removal; the two must match.
constexpr ULONG kBlockTag = KxPoolTag("KxTB");

// The data ranges are the driver's static tables, which a product limited to 48 kHz lowers for the
// image's lifetime; each load here starts from the values the image is loaded with.
struct LoadTimeRanges {
    // Whole copies of the entries, so a restore undoes a change to any of their fields.
    KSDATARANGE_AUDIO capture[KxAvstreamDataRanges::kCount];
    KSDATARANGE_AUDIO render[KxAvstreamDataRanges::kCount];
};

// The copy is taken on the first call only; later calls return the same object, whatever the
// tables hold by then.
const LoadTimeRanges& loadTimeRanges() {
    static const LoadTimeRanges ranges = [] {
        LoadTimeRanges copy;
        std::memcpy(copy.capture, KxAvstreamDataRanges::capture, sizeof copy.capture);
        std::memcpy(copy.render, KxAvstreamDataRanges::render, sizeof copy.render);
        return copy;
    }();
    return ranges;
}
// Makes the first call during static initialisation. Were it left to the first restore, the copy
// could already hold lowered values.
const LoadTimeRanges& g_loadTimeRanges = loadTimeRanges();

// Lives and dies with the device object. The block is separate pool memory, so it has to be freed
// while this pointer can still be read.
struct Extension {
    PDEVICE_OBJECT lower;
    std::uint8_t* block;
};

// The status is returned from the parameter, because the IRP may no longer exist once
// IofCompleteRequest returns.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Guards the parked requests below. It is not recursive, so requests are completed only after it
// is released: a completion may lead straight back into message.
std::mutex g_pendingMutex;
std::condition_variable g_thresholdPended;
// One list for all devices of this driver, not one per device.
std::vector<PIRP> g_thresholds;
PIRP g_held = nullptr;
// The device extension the held message arrived at, needed to run it through message again.
Extension* g_heldAt = nullptr;
// Stays true after the held message is released, so later messages with the same code are answered
// at once; the constructor clears it.
bool g_heldOnce = false;

// Sorts requests three ways: thresholds are parked, other control codes are recorded and answered
// with controlStatus, and KX_IOCTL_MESSAGE is answered by the code in its header. completeHeld
// calls it a second time with the same IRP.
NTSTATUS message(Extension& extension, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* buffer = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
    const ULONG input = stack->Parameters.DeviceIoControl.InputBufferLength;
    const ULONG output = stack->Parameters.DeviceIoControl.OutputBufferLength;
    VaderadadoMessageHeader header;
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    if (code == KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD) {
        // Marked before the IRP is listed: once the lock is released another thread may complete
        // it, and it must not be touched here any more.
        IoMarkIrpPending(irp);
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        KxAvsmTestDriver::controls().push_back({code, std::vector<std::uint8_t>(buffer, buffer + input)});
        g_thresholds.push_back(irp);
        g_thresholdPended.notify_all();
        return STATUS_PENDING;
    }
    if (code != KX_IOCTL_MESSAGE) {
        // A request without a system buffer is recorded with empty input instead of being copied
        // from null.
        KxAvsmTestDriver::controls().push_back({code,
                                                buffer == nullptr
                                                    ? std::vector<std::uint8_t>()
                                                    : std::vector<std::uint8_t>(buffer, buffer + input),
                                                output});
        if (code == KX_INTERNAL_IOCTL_MIDI_RETRIEVE) {
            const std::vector<std::uint8_t>& midi = KxAvsmTestDriver::knobs().midiIn;
            // With 12 bytes in the knob and room for 8, 8 are copied and reported. The knob is not
            // used up, so the next retrieve gets the same bytes.
            const ULONG bytes = static_cast<ULONG>(std::min<std::size_t>(midi.size(), output));
            if (bytes > 0) {
                std::memcpy(buffer, midi.data(), bytes);
            }
            return complete(irp, KxAvsmTestDriver::controlStatus(), bytes);
        }
        // The reply is the request's own bytes: a get reads back what it sent.
        return complete(irp, KxAvsmTestDriver::controlStatus(), output);
    }
    // A message whose header cannot be read fails here, before it is recorded or held.
    if (buffer == nullptr || !VaderadadoMessageHeader::read(buffer, input, header)) {
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    const KxAvsmTestDriver::Knobs& knobs = KxAvsmTestDriver::knobs();
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        if (header.code == knobs.holdMessage && !g_heldOnce && g_held != irp) {
            // Recorded on arrival, so the list keeps the order in which messages came, not the
            // order of their answers.
            KxAvsmTestDriver::messages().push_back(header.code);
            IoMarkIrpPending(irp);
            g_held = irp;
            g_heldAt = &extension;
            g_heldOnce = true;
            return STATUS_PENDING;
        }
        // The second pass of a held message: the slot is emptied, and the code is not recorded
        // twice.
        if (g_held == irp) {
            g_held = nullptr;
        } else {
            KxAvsmTestDriver::messages().push_back(header.code);
        }
    }
    switch (header.code) {
    case AVSM_GET_PID: {
        KxAvsmPidReply reply;
        reply.productId = knobs.productId;
        // The knob is tested first, so a forced failure leaves the buffer unwritten.
        if (knobs.failPid || !reply.write(buffer, output)) {
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        return complete(irp, STATUS_SUCCESS, KxAvsmPidReply::kSize);
    }
    case AVSM_GET_SHARED_BUFFER: {
        KxAvsmSharedBufferReply reply;
        reply.blockSize = KxAvstreamBlock::kSize;
        // The address of the block itself goes out, so the receiver works on the memory this
        // driver frees on removal.
        reply.address = reinterpret_cast<std::uintptr_t>(extension.block);
        if (knobs.failBuffer || !reply.write(buffer, output)) {
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        return complete(irp, STATUS_SUCCESS, KxAvsmSharedBufferReply::kSize);
    }
    case AVSM_SHARED_BUFFER_READY: {
        KxAvsmPinMessage pin;
        if (!KxAvsmPinMessage::read(buffer, input, pin)) {
            return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
        }
        // The render ring header lies at kRenderOffset; any other pin kind selects the one at the
        // block's start.
        std::uint8_t* at =
            extension.block + (pin.pinKind == AVSM_AUDIO_RENDER_PIN ? KxAvstreamBlock::kRenderOffset : 0);
        const std::uint32_t mark = KxAvstreamRingHeader::kReadyMark;
        std::memcpy(at + KxAvstreamRingHeader::kReadyAt, &mark, sizeof mark);
        return complete(irp, STATUS_SUCCESS);
    }
    case AVSM_STOP: {
        KxAvsmPinMessage pin;
        // Parked thresholds are cancelled before the stop completes. A stop for another pin
        // cancels nothing and still succeeds.
        if (KxAvsmPinMessage::read(buffer, input, pin) && pin.pinKind == AVSM_AUDIO_CAPTURE_PIN) {
            KxAvsmTestDriver::completeThresholds(STATUS_CANCELLED);
        }
        return complete(irp, STATUS_SUCCESS);
    }
    // AVSM_SET_FORMAT and AVSM_START, for example, end here: success, no bytes, the block
    // unchanged.
    default:
        return complete(irp, STATUS_SUCCESS);
    }
}

// Requests end here; none is passed on to the lower device.
NTSTATUS dispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto& extension = *static_cast<Extension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        return message(extension, irp);
    case IRP_MJ_PNP:
        if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            // Parked requests are failed while the extension still exists. The device is deleted
            // last, because extension.lower is read from memory that goes with it.
            KxAvsmTestDriver::completeThresholds(STATUS_DEVICE_REMOVED);
            KxAvsmTestDriver::completeHeld(STATUS_DEVICE_REMOVED);
            ExFreePoolWithTag(extension.block, kBlockTag);
            complete(irp, STATUS_SUCCESS);
            IoDetachDevice(extension.lower);
            IoDeleteDevice(device);
            return STATUS_SUCCESS;
        }
        return complete(irp, STATUS_SUCCESS);
    default:
        return complete(irp, STATUS_SUCCESS);
    }
}

NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto& extension = *static_cast<Extension*>(device->DeviceExtension);
    extension.block =
        static_cast<std::uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, KxAvstreamBlock::kSize, kBlockTag));
    std::memset(extension.block, 0, KxAvstreamBlock::kSize);
    // The device attached to is kept because IoDetachDevice needs it on removal.
    extension.lower = IoAttachDeviceToDeviceStack(device, pdo);
    // Cleared last, once the extension is filled in; until then the system refuses opens of the
    // device.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS testDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->DriverExtension->AddDevice = addDevice;
    for (PDRIVER_DISPATCH& entry : driver->MajorFunction) {
        entry = dispatch;
    }
    return STATUS_SUCCESS;
}

} // namespace

// Swaps the list out under the lock and completes outside it. A threshold sent in response joins
// the new list and is not part of this call or its count.
ULONG KxAvsmTestDriver::completeThresholds(NTSTATUS status) {
    std::vector<PIRP> irps;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        irps.swap(g_thresholds);
    }
    for (PIRP irp : irps) {
        complete(irp, status);
    }
    return static_cast<ULONG>(irps.size());
}

bool KxAvsmTestDriver::completeHeld(NTSTATUS status) {
    PIRP irp = nullptr;
    Extension* extension = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        irp = g_held;
        extension = g_heldAt;
        // Only a failure empties the slot here. On success it stays filled, so that message
        // recognises the IRP and does not record it again.
        if (irp != nullptr && !NT_SUCCESS(status)) {
            g_held = nullptr;
        }
    }
    if (irp == nullptr) {
        return false;
    }
    // Answered as if it came now; it leaves the held slot on its way through.
    if (NT_SUCCESS(status)) {
        message(*extension, irp);
    } else {
        complete(irp, status);
    }
    return true;
}

bool KxAvsmTestDriver::holdsMessage() {
    std::lock_guard<std::mutex> lock(g_pendingMutex);
    return g_held != nullptr;
}

// Thresholds parked before the call count too. After a timeout the result is below `count`, so
// callers have to compare it.
ULONG KxAvsmTestDriver::waitForThresholds(ULONG count) {
    std::unique_lock<std::mutex> lock(g_pendingMutex);
    g_thresholdPended.wait_for(lock, std::chrono::seconds(10),
                               [count] { return g_thresholds.size() >= count; });
    return static_cast<ULONG>(g_thresholds.size());
}

KxAvsmTestDriver::Knobs& KxAvsmTestDriver::knobs() {
    static Knobs knobs;
    return knobs;
}

std::vector<KxAvsmTestDriver::Control>& KxAvsmTestDriver::controls() {
    static std::vector<Control> list;
    return list;
}

// Not reset after use: a failure set here applies to each later control request until it is
// changed.
NTSTATUS& KxAvsmTestDriver::controlStatus() {
    static NTSTATUS status = STATUS_SUCCESS;
    return status;
}

std::vector<std::uint32_t>& KxAvsmTestDriver::messages() {
    static std::vector<std::uint32_t> codes;
    return codes;
}

void KxAvsmTestDriver::restoreLoadTimeRanges() {
    std::memcpy(KxAvstreamDataRanges::capture, g_loadTimeRanges.capture, sizeof g_loadTimeRanges.capture);
    std::memcpy(KxAvstreamDataRanges::render, g_loadTimeRanges.render, sizeof g_loadTimeRanges.render);
}

// What an earlier test left behind is reset before the modules are registered, so neither driver
// can start with old knobs.
KxAvsmTestDriver::KxAvsmTestDriver() {
    restoreLoadTimeRanges();
    knobs() = Knobs{};
    messages().clear();
    controls().clear();
    controlStatus() = STATUS_SUCCESS;
    {
        std::lock_guard<std::mutex> lock(g_pendingMutex);
        g_held = nullptr;
        g_heldAt = nullptr;
        g_heldOnce = false;
    }
    m_module = WinRegisterModule(kName, {{"DriverEntry", reinterpret_cast<void*>(testDriverEntry)}});
    m_filter =
        WinRegisterModule(u"StreamFilter.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
}

// Unregisters in reverse order, the filter before the driver it stands on.
KxAvsmTestDriver::~KxAvsmTestDriver() {
    WinUnregisterModule(static_cast<HMODULE>(m_filter));
    WinUnregisterModule(static_cast<HMODULE>(m_module));
}

// The topmost device of the stack is the filter's, because addDevice puts the filter above this
// driver.
PDEVICE_OBJECT KxAvsmTestDriver::top(KxKernelHost::DeviceId id) {
    PDEVICE_OBJECT pdo = KxKernelHost::physicalDevice(id);
    return pdo == nullptr ? nullptr : IoGetAttachedDevice(pdo);
}

NTSTATUS KxAvsmTestDriver::openAndClose(PDEVICE_OBJECT top, const std::u16string& name) {
    FILE_OBJECT file{};
    file.DeviceObject = top;
    file.FileName.Buffer = const_cast<WCHAR*>(name.c_str());
    // Lengths are in bytes without the terminator: u"GLOBAL" gives 12.
    file.FileName.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    file.FileName.MaximumLength = file.FileName.Length;
    NTSTATUS status = STATUS_SUCCESS;
    // One file object serves all three requests; cleanup and close follow only a successful
    // create.
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK statusBlock{STATUS_PENDING, 0};
        PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
        irp->UserEvent = &event;
        irp->UserIosb = &statusBlock;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = major;
        next->FileObject = &file;
        IofCallDriver(top, irp);
        // The event, the status block and the file object are on this stack, so the request has to
        // finish before they go.
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        if (major == IRP_MJ_CREATE) {
            status = statusBlock.Status;
            if (!NT_SUCCESS(status)) {
                break;
            }
        }
    }
    return status;
}

KxKernelHost::DeviceId KxAvsmTestDriver::addDevice(NTSTATUS* status) {
    KxKernelHost::DeviceSpec deviceSpec;
    // Listed from the bottom of the stack up.
    deviceSpec.drivers = {kName, u"StreamFilter.sys"};
    return KxKernelHost::addDevice(deviceSpec, status);
}
