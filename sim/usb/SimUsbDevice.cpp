/*
 * Answers the URBs a driver sends to a simulated USB device, on the bus time of KxClock. Each IRP
 * enters through dispatch, which hands it to a handler by URB function; the handler finishes it at
 * once or puts it in the shared pending list. From there exactly one party takes it back: queued
 * IN data, the release of held OUT transfers, the isochronous timer, an abort or selection,
 * removal, or a cancel. One mutex guards that list, the pipes, the faults and the records. A
 * selection has to open pipes before transfers can name them.
 */
#include "sim/usb/SimUsbDevice.h"

#include "platform/kernel/KxDpcThread.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace {

// Bus time is the clock's nanoseconds divided by one of these: 1,000,000 ns is microframe 8 on a
// high-speed bus and frame 1 on a full-speed one.
constexpr std::uint64_t kMicroframeNs = 125000;
constexpr std::uint64_t kFrameNs = 1000000;
// Upper bound isoTransfer accepts for one URB. On a high-speed bus the count must also be a
// multiple of 8, so 1024 passes and 1020 does not.
constexpr ULONG kMaxIsoPackets = 1024;

// One endpoint descriptor, unpacked. The pipe map holds copies of it, so a pipe keeps its own data
// apart from the parsed settings. The address includes the direction bit, which lets 0x81 and 0x01
// have separate queues, stalls and records.
struct EndpointInfo {
    std::uint8_t address = 0;
    std::uint8_t attributes = 0;
    std::uint16_t maxPacket = 0;
    std::uint8_t interval = 0;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t type() const { return attributes & USB_ENDPOINT_TYPE_MASK; }
    bool in() const { return (address & USB_ENDPOINT_DIRECTION_MASK) != 0; }
};

// One interface descriptor with the endpoints that follow it. Each alternate setting of an
// interface is an entry of its own, and findSetting looks them up by the pair of number and
// alternate.
struct InterfaceSetting {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    USB_INTERFACE_DESCRIPTOR descriptor{};
    std::vector<EndpointInfo> endpoints;
};

// Tells the takers of held IRPs apart: deliver looks for Read, releaseHeldOut for Write, and
// completeHeld zeroes the transfer length of just those two. Control also covers a pipe reset that
// is held because of a fault.
enum class PendingKind { Control, Read, Iso, Write };

// An IRP the bus owns for now. Its presence in the list, together with its cancel routine still
// being set, is the right to complete it, so whoever takes it must win both under the mutex.
struct Pending {
    PIRP irp = nullptr;
    PendingKind kind = PendingKind::Control;
    std::uint8_t endpoint = 0;
    // Timer ticket of an isochronous completion; 0 means no timer was posted, and then nothing has
    // to be cancelled when the IRP is taken.
    std::uint64_t ticket = 0;
};

} // namespace

// Everything the device knows, kept apart from SimUsbDevice so that a timer callback can test
// through a weak pointer whether it still exists. The descriptors and the parsed settings are
// filled in by create and not changed afterwards; the rest changes under the mutex.
struct SimUsbDevice::State : std::enable_shared_from_this<SimUsbDevice::State> {
    std::mutex mutex;
    SimUsbDescriptors descriptors;
    std::shared_ptr<SimUsbModel> model;
    std::vector<InterfaceSetting> settings;
    SimUsbFaults faults;
    // Set by surpriseRemove and not reset; from then on dispatch refuses URBs with a device-gone
    // status.
    bool gone = false;
    bool keepBytes = false;
    std::uint8_t configuration = 0;
    std::map<std::uint8_t, std::uint8_t> alternates;
    // Pipes of the current selection, by handle value, and each endpoint's state.
    std::map<std::uintptr_t, EndpointInfo> pipes;
    // Endpoints whose pipes a selection dropped: their held transfers end as cancelled.
    std::vector<std::uint8_t> dropped;
    // Counts up from 1, so a pipe handle is not null and a handle from before a selection is not
    // found again, even when the same endpoint is reopened.
    std::uintptr_t nextHandle = 1;
    std::map<std::uint8_t, bool> stalled;
    // Endpoints whose OUT transfers wait for holdOut to be switched off. Unlike the stall and
    // running flags, this and the IN queues survive a selection.
    std::map<std::uint8_t, bool> heldOut;
    // Whether an isochronous stream is in progress on the endpoint. Only then does nextFrame mean
    // anything, and only then is a late submission recorded as a gap.
    std::map<std::uint8_t, bool> running;
    // First bus unit after the last scheduled isochronous transfer, which is where the next one
    // has to start to follow without a gap.
    std::map<std::uint8_t, std::uint64_t> nextFrame;
    std::map<std::uint8_t, std::deque<std::vector<std::uint8_t>>> inQueues;
    std::map<std::uint8_t, std::vector<SimUsbRecord>> records;
    std::vector<Pending> pending;
    std::uint64_t protocolErrors = 0;
    // A fixed start value, so the same sequence of isochronous submissions gets the same jitter in
    // each run.
    std::uint32_t jitterSeed = 0x2545F491;
    std::unique_ptr<KxDpcThread> controller;

    // Length of the unit in which packets are scheduled and records are stamped: a microframe at
    // high speed, a frame otherwise.
    std::uint64_t unitNs() const { return descriptors.highSpeed ? kMicroframeNs : kFrameNs; }
    // Converts between the frame numbers of an isochronous URB and bus units: frame 50 is unit 400
    // at high speed and unit 50 at full speed.
    std::uint64_t unitsPerFrame() const { return descriptors.highSpeed ? 8 : 1; }

    // With the mutex held.
    void protocolError(const std::string& what) {
        // Counts a misuse by the driver under test and prints it, but does not end the request;
        // the caller still has to finish the URB.
        ++protocolErrors;
        OutputDebugStringA(("SimUsbDevice - " + what).c_str());
    }

    // Creates the timer thread at its first use, so a device without isochronous traffic has none.
    // The call comes with the mutex held, which keeps two submissions from creating it twice.
    KxDpcThread& timer() {
        if (!controller) {
            controller = std::make_unique<KxDpcThread>();
        }
        return *controller;
    }

    // Walks the configuration descriptor by each entry's own length byte. Endpoints go to the
    // interface setting seen last; other descriptor types, such as class-specific ones, are
    // stepped over, and an endpoint ahead of the first interface is ignored.
    void parseSettings() {
        const std::vector<std::uint8_t>& bytes = descriptors.configuration;
        InterfaceSetting* current = nullptr;
        std::size_t offset = 0;
        while (offset + 2 <= bytes.size()) {
            const std::uint8_t length = bytes[offset];
            // A length below 2 could not cover its own header, and 0 would keep the loop on the
            // same offset forever. An entry that runs past the end stops the walk too; the
            // settings parsed so far stay.
            if (length < 2 || offset + length > bytes.size()) {
                break;
            }
            const std::uint8_t type = bytes[offset + 1];
            if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= 9) {
                InterfaceSetting setting;
                std::memcpy(&setting.descriptor, bytes.data() + offset, sizeof setting.descriptor);
                setting.number = setting.descriptor.bInterfaceNumber;
                setting.alternate = setting.descriptor.bAlternateSetting;
                settings.push_back(setting);
                // Taken anew after each push_back, because growing the vector can move the
                // settings and leave an older pointer dangling.
                current = &settings.back();
            } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= 7 && current != nullptr) {
                EndpointInfo endpoint;
                endpoint.address = bytes[offset + 2];
                endpoint.attributes = bytes[offset + 3];
                // The size is little-endian in the low 11 bits; the bits above them say how many
                // extra transactions a microframe has and are dropped. Bytes 0x00 0x14 make
                // 0x1400, which the mask turns into 0x400, or 1024 bytes.
                endpoint.maxPacket =
                    static_cast<std::uint16_t>((bytes[offset + 4] | bytes[offset + 5] << 8) & 0x7FF);
                endpoint.interval = bytes[offset + 6];
                endpoint.interfaceNumber = current->number;
                current->endpoints.push_back(endpoint);
            }
            offset += length;
        }
    }

    // Returns null for a pair the configuration does not have; the selection paths use that to
    // refuse a request. The pointer stays valid because settings do not change after create.
    const InterfaceSetting* findSetting(std::uint8_t number, std::uint8_t alternate) const {
        for (const InterfaceSetting& setting : settings) {
            if (setting.number == number && setting.alternate == alternate) {
                return &setting;
            }
        }
        return nullptr;
    }

    // With the mutex held: drops the pipes of the interface (all with 0xFF).
    void dropPipes(std::uint8_t interfaceNumber) {
        for (auto it = pipes.begin(); it != pipes.end();) {
            if (interfaceNumber == 0xFF || it->second.interfaceNumber == interfaceNumber) {
                // Ending the stream here means the first transfer on a reopened pipe starts afresh
                // and records no gap for the time in between.
                running[it->second.address] = false;
                // Held transfers cannot be completed here, since the mutex is held and
                // completeHeld takes it. The address is noted instead, and endDropped works
                // through the list once the request is done.
                dropped.push_back(it->second.address);
                // Erasing returns the next element, so the iterator is advanced only in the branch
                // that keeps the pipe.
                it = pipes.erase(it);
            } else {
                ++it;
            }
        }
    }

    // With the mutex held: the pipes of a setting, into the interface record.
    void openPipes(const InterfaceSetting& setting, USBD_INTERFACE_INFORMATION& info) {
        info.Class = setting.descriptor.bInterfaceClass;
        info.SubClass = setting.descriptor.bInterfaceSubClass;
        info.Protocol = setting.descriptor.bInterfaceProtocol;
        // The offset keeps the handle of interface 0 from being null: interface 0 gets 0x100 and
        // interface 2 gets 0x102.
        info.InterfaceHandle =
            reinterpret_cast<USBD_INTERFACE_HANDLE>(static_cast<std::uintptr_t>(0x100 + setting.number));
        info.NumberOfPipes = 0;
        for (const EndpointInfo& endpoint : setting.endpoints) {
            // The interface record has room for a fixed number of pipes; endpoints beyond it are
            // left without a handle and so cannot be addressed.
            if (info.NumberOfPipes == KX_USB_MAX_PIPES) {
                break;
            }
            // A new handle for each opening, with the endpoint's stall cleared as well:
            // reselecting a setting is thus a way out of a stall besides a pipe reset.
            const std::uintptr_t handle = nextHandle++;
            pipes[handle] = endpoint;
            stalled[endpoint.address] = false;
            running[endpoint.address] = false;
            USBD_PIPE_INFORMATION& pipe = info.Pipes[info.NumberOfPipes++];
            pipe.MaximumPacketSize = endpoint.maxPacket;
            pipe.EndpointAddress = endpoint.address;
            pipe.Interval = endpoint.interval;
            pipe.PipeType = static_cast<USBD_PIPE_TYPE>(endpoint.type());
            pipe.PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(handle);
            pipe.MaximumTransferSize = 0x400000;
        }
    }

    // Appends what went over an endpoint. The length is always noted, the bytes only while
    // keepBytes is on, so long runs need not store their payload. The caller holds the mutex.
    void record(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data, std::uint32_t length) {
        SimUsbRecord entry;
        entry.frame = frame;
        entry.length = length;
        if (keepBytes && data != nullptr) {
            entry.bytes.assign(data, data + length);
        }
        records[endpoint].push_back(std::move(entry));
    }

    // Notes bus units in which a running stream had nothing scheduled: frame is the first missed
    // unit and gap their number, limited to what 32 bits hold.
    void recordGap(std::uint8_t endpoint, std::uint64_t frame, std::uint64_t count) {
        SimUsbRecord entry;
        entry.frame = frame;
        entry.gap = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, UINT32_MAX));
        records[endpoint].push_back(std::move(entry));
    }

    // Extra completion delay in microseconds, from 0 up to and including the fault setting: with
    // 50 the remainder is taken by 51 and gives 0 to 50. The seed advances even when jitter is
    // off, so the sequence depends on the number of calls alone.
    std::uint32_t jitter() {
        jitterSeed = jitterSeed * 1103515245u + 12345u;
        return faults.completionJitterUs == 0 ? 0 : (jitterSeed >> 8) % (faults.completionJitterUs + 1);
    }
};

namespace {

using State = SimUsbDevice::State;

// Last step for an IRP: status and information must be set before the request is completed, since
// the submitter may reuse or free it from then on. Nothing may touch the IRP or its URB after this
// call.
void complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Writes the URB's own status ahead of the completion, after which the URB may be gone. The
// returned status is the one in the IRP, so a handler can return it straight from dispatch.
NTSTATUS finishUrb(PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS usbd) {
    urb->UrbHeader.Status = usbd;
    complete(irp, status);
    return status;
}

// Valid only for an IRP that hold has taken, because hold stores the pointer. The cancel routine
// has no other way to find the device.
State* stateOf(PIRP irp) {
    return static_cast<State*>(irp->Tail.Overlay.DriverContext[1]);
}

// Runs when a held IRP is cancelled. The I/O manager enters it with the cancel spin lock held,
// which is released before the mutex is taken so the two locks are not nested here.
void cancelPending(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    State* state = stateOf(irp);
    std::uint64_t ticket = 0;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        for (auto it = state->pending.begin(); it != state->pending.end(); ++it) {
            if (it->irp == irp) {
                ticket = it->ticket;
                state->pending.erase(it);
                found = true;
                break;
            }
        }
    }
    // Completing belongs to whoever removed the entry from the list. If it is not there any more,
    // completing it here would do so twice.
    if (!found) {
        return;
    }
    // Cancelled after the mutex is released. A timer callback that has already started also needs
    // the mutex in completeIso, finds no entry and leaves the IRP alone.
    if (ticket != 0) {
        state->controller->cancel(ticket);
    }
    KxUrbOfIrp(irp)->UrbHeader.Status = USBD_STATUS_CANCELED;
    complete(irp, STATUS_CANCELLED);
}

// With the mutex held: keeps the IRP until the bus completes or a cancel takes it. False when it
// was cancelled already (then completed here, after the mutex is let go by the caller).
bool hold(State& state, PIRP irp, PendingKind kind, std::uint8_t endpoint) {
    // Stored before the cancel routine is set, as that routine may run at once on another thread
    // and reads the pointer first.
    irp->Tail.Overlay.DriverContext[1] = &state;
    state.pending.push_back({irp, kind, endpoint, 0});
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, cancelPending);
    // Catches a cancel that came before the routine was set and so found nothing to call. Getting
    // the routine back non-null means it will not run, and the IRP is this caller's again. If null
    // comes back, cancelPending is already on its way; it waits for the mutex and finds the entry,
    // so true is the right answer.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // The entry is still the last one, because the mutex has been held since it was added.
        state.pending.pop_back();
        return false;
    }
    return true;
}

// With the mutex held: takes a held IRP back for completion; false when a cancel has it.
bool release(State& state, PIRP irp) {
    auto it = std::find_if(state.pending.begin(), state.pending.end(),
                           [irp](const Pending& entry) { return entry.irp == irp; });
    // Clearing the cancel routine decides the race: a non-null result means no cancel can take the
    // IRP any more. With null, the entry stays in the list so that cancelPending can find it and
    // complete the IRP.
    if (it == state.pending.end() || IoSetCancelRoutine(irp, nullptr) == nullptr) {
        return false;
    }
    state.pending.erase(it);
    return true;
}

// A plain buffer pointer takes precedence over the MDL. Null comes back when the URB has neither,
// and the callers check for that when data is to be moved.
PVOID transferBuffer(PVOID buffer, PMDL mdl) {
    return buffer != nullptr ? buffer : mdl != nullptr ? mdl->StartVa : nullptr;
}

// Builds the wire form: total length, type, then UTF-16 with the low byte first, without a
// terminator. The text "AB" becomes 6, the type, 0x41, 0x00, 0x42, 0x00.
std::vector<std::uint8_t> stringDescriptor(const std::u16string& text) {
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(2 + text.size() * 2),
                                    USB_STRING_DESCRIPTOR_TYPE};
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return bytes;
}

// A standard request of the default pipe; false stalls it.
bool standardRequest(State& state, const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data,
                     std::vector<std::pair<std::uint8_t, std::uint8_t>>& selected) {
    // Bit 7 of the request type is the direction: set, the device sends data to the host.
    const bool in = (setup.bmRequestType & 0x80) != 0;
    switch (setup.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        if (!in) {
            return false;
        }
        // The high byte of wValue is the descriptor type and the low byte its index, so 0x0302
        // asks for string 2.
        const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
        const std::uint8_t index = static_cast<std::uint8_t>(setup.wValue & 0xFF);
        if (type == USB_DEVICE_DESCRIPTOR_TYPE && index == 0) {
            data = state.descriptors.device;
        } else if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE && index == 0) {
            data = state.descriptors.configuration;
        } else if (type == USB_STRING_DESCRIPTOR_TYPE && index == 0) {
            // String index 0 is the list of languages rather than a text. It names 0x0409, low
            // byte first, which is the one language the next branch answers.
            data = {4, USB_STRING_DESCRIPTOR_TYPE, 0x09, 0x04};
        } else if (type == USB_STRING_DESCRIPTOR_TYPE && setup.wIndex == 0x0409 &&
                   state.descriptors.strings.count(index) == 1) {
            data = stringDescriptor(state.descriptors.strings.at(index));
        } else {
            return false;
        }
        return true;
    }
    case USB_REQUEST_GET_STATUS: {
        if (!in || setup.wLength != 2) {
            state.protocolError("GET_STATUS that does not read 2 bytes");
            return false;
        }
        // Byte 7 of the configuration descriptor holds the attributes, and 0x40 there marks a
        // self-powered device. Only a status request to the device itself, with recipient bits 0,
        // reports it; interfaces and endpoints answer two zero bytes.
        const bool selfPowered =
            state.descriptors.configuration.size() > 7 && (state.descriptors.configuration[7] & 0x40) != 0;
        data = {static_cast<std::uint8_t>((setup.bmRequestType & 0x1F) == 0 && selfPowered ? 1 : 0), 0};
        return true;
    }
    case USB_REQUEST_SET_CONFIGURATION: {
        const std::uint8_t value = static_cast<std::uint8_t>(setup.wValue);
        // Byte 5 is the configuration's value, the only one accepted besides 0, which means
        // unconfigured. A descriptor too short to hold it counts as having value 1.
        const std::uint8_t own =
            state.descriptors.configuration.size() > 5 ? state.descriptors.configuration[5] : 1;
        if (in || (value != 0 && value != own)) {
            state.protocolError("SET_CONFIGURATION of a configuration the device does not have");
            return false;
        }
        state.configuration = value;
        state.alternates.clear();
        // The old pipes go and no new ones come, since this request has no interface records to
        // return handles in. Only the select URBs open pipes.
        state.dropPipes(0xFF);
        // 0xFF in the first place stands for the whole configuration, as in dropPipes. The model
        // is told later by tellModel, after the mutex is released.
        selected.emplace_back(0xFF, value);
        return true;
    }
    case USB_REQUEST_SET_INTERFACE: {
        const std::uint8_t number = static_cast<std::uint8_t>(setup.wIndex);
        const std::uint8_t alternate = static_cast<std::uint8_t>(setup.wValue);
        if (in || state.configuration == 0 || state.findSetting(number, alternate) == nullptr) {
            state.protocolError("SET_INTERFACE of a setting the device does not have");
            return false;
        }
        // Asked with the mutex held, so the model's answer must not call a device method that
        // takes it. A refusal stalls the request without counting as a protocol error.
        if (!state.model->acceptsSetting(number, alternate)) {
            return false;
        }
        state.alternates[number] = alternate;
        state.dropPipes(number);
        selected.emplace_back(number, alternate);
        return true;
    }
    default:
        return false;
    }
}

// Reports selections in the order they were made, configuration first and then interfaces. It is
// called without the mutex, so the model may call back into the device, for instance to queue IN
// data.
void tellModel(SimUsbModel* model, const std::vector<std::pair<std::uint8_t, std::uint8_t>>& selected) {
    for (const auto& [number, value] : selected) {
        if (number == 0xFF) {
            model->configurationSet(value);
        } else {
            model->interfaceSet(number, value);
        }
    }
}

// Checks the setup packet against the URB, lets the device or the model answer, then copies the
// answer back. Standard requests are handled here under the mutex; class and vendor requests go to
// the model without it.
NTSTATUS controlTransfer(State& state, PIRP irp, PURB urb) {
    _URB_CONTROL_TRANSFER& control = urb->UrbControlTransfer;
    WDF_USB_CONTROL_SETUP_PACKET setup;
    std::memcpy(&setup, control.SetupPacket, sizeof setup);
    const bool in = (setup.bmRequestType & 0x80) != 0;
    auto* buffer =
        static_cast<std::uint8_t*>(transferBuffer(control.TransferBuffer, control.TransferBufferMDL));
    std::unique_lock<std::mutex> lock(state.mutex);
    if (control.PipeHandle != nullptr) {
        state.protocolError("control transfer on a pipe other than the default one");
        return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }
    // Length and direction are stated both in the setup packet and in the URB, and they must
    // agree. An example that is refused: wLength 18 with a transfer length of 64.
    if (setup.wLength != control.TransferBufferLength ||
        ((control.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) != in ||
        (setup.wLength != 0 && buffer == nullptr)) {
        state.protocolError("control transfer whose setup packet and buffer disagree");
        return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }
    // The fault leaves the request unanswered: it stays held until it is cancelled or the device
    // goes away. Endpoint 0 keeps it out of reach of an abort on another pipe.
    if (state.faults.silentControl) {
        if (!hold(state, irp, PendingKind::Control, 0)) {
            lock.unlock();
            return finishUrb(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        }
        return STATUS_PENDING;
    }
    std::vector<std::uint8_t> data;
    if (!in && setup.wLength != 0) {
        data.assign(buffer, buffer + setup.wLength);
    }
    // Bits 5 and 6 give the kind of request: 0 standard, 1 class, 2 vendor. 0xA1 yields 1 and 0xC0
    // yields 2.
    const std::uint8_t type = (setup.bmRequestType >> 5) & 3;
    bool answered = false;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> selected;
    if (type == 0) {
        answered = standardRequest(state, setup, data, selected);
    } else if (type == 1 || type == 2) {
        // The local copy keeps the model alive through the call while the mutex is open, and the
        // model is free to use the device's methods meanwhile.
        std::shared_ptr<SimUsbModel> model = state.model;
        lock.unlock();
        answered = model->control(setup, data);
        lock.lock();
    } else {
        state.protocolError("control transfer of the reserved request type");
    }
    const bool zeroByte = state.faults.zeroByteControlReads;
    std::shared_ptr<SimUsbModel> model = state.model;
    lock.unlock();
    tellModel(model.get(), selected);
    if (!answered) {
        control.TransferBufferLength = 0;
        return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    }
    if (in) {
        // A device may answer with less than was asked but not more: 18 bytes of data for a
        // wLength of 8 give 8. With the zero-byte fault the read succeeds and returns nothing.
        const std::size_t length = zeroByte ? 0 : std::min<std::size_t>(data.size(), setup.wLength);
        if (length > 0) {
            std::memcpy(buffer, data.data(), length);
        }
        control.TransferBufferLength = static_cast<ULONG>(length);
    }
    return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Takes a configuration, or with a null descriptor leaves the device unconfigured. The handles of
// the new pipes are written into the caller's interface records.
NTSTATUS selectConfiguration(State& state, PIRP irp, PURB urb) {
    _URB_SELECT_CONFIGURATION& select = urb->UrbSelectConfiguration;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> selected;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const USB_CONFIGURATION_DESCRIPTOR* descriptor = select.ConfigurationDescriptor;
        const std::uint8_t own = state.descriptors.configuration[5];
        if (descriptor == nullptr) {
            state.configuration = 0;
            state.dropPipes(0xFF);
            selected.emplace_back(0xFF, 0);
        } else {
            if (descriptor->bConfigurationValue != own || select.NumberOfInterfaces > KX_USB_MAX_INTERFACES) {
                state.protocolError("selection of a configuration the device does not have");
                return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
            }
            // All interfaces are checked before anything changes, so a refused selection leaves
            // the current configuration and its pipes as they were.
            for (ULONG i = 0; i < select.NumberOfInterfaces; ++i) {
                if (state.findSetting(select.Interface[i].InterfaceNumber,
                                      select.Interface[i].AlternateSetting) == nullptr) {
                    state.protocolError("selection of an interface setting the device does not have");
                    return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
                }
            }
            state.configuration = own;
            state.alternates.clear();
            // Has to come before openPipes, or the pipes just opened would be dropped with the old
            // ones.
            state.dropPipes(0xFF);
            selected.emplace_back(0xFF, own);
            for (ULONG i = 0; i < select.NumberOfInterfaces; ++i) {
                USBD_INTERFACE_INFORMATION& info = select.Interface[i];
                state.alternates[info.InterfaceNumber] = info.AlternateSetting;
                state.openPipes(*state.findSetting(info.InterfaceNumber, info.AlternateSetting), info);
                // Setting 0 is what an interface has after a configuration, so the model hears
                // only of interfaces that start in another one.
                if (info.AlternateSetting != 0) {
                    selected.emplace_back(info.InterfaceNumber, info.AlternateSetting);
                }
            }
            // The handle is the configuration value itself; selectInterface compares it with the
            // current value to refuse a handle from another configuration.
            select.ConfigurationHandle =
                reinterpret_cast<USBD_CONFIGURATION_HANDLE>(static_cast<std::uintptr_t>(own));
        }
    }
    tellModel(state.model.get(), selected);
    return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Changes one interface and leaves the pipes of the others open. The model is asked first, outside
// the mutex, and its refusal looks to the driver like a stall.
NTSTATUS selectInterface(State& state, PIRP irp, PURB urb) {
    _URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    USBD_INTERFACE_INFORMATION& info = select.Interface;
    if (!state.model->acceptsSetting(info.InterfaceNumber, info.AlternateSetting)) {
        return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const InterfaceSetting* setting = state.findSetting(info.InterfaceNumber, info.AlternateSetting);
        if (state.configuration == 0 || setting == nullptr ||
            select.ConfigurationHandle != reinterpret_cast<USBD_CONFIGURATION_HANDLE>(
                                              static_cast<std::uintptr_t>(state.configuration))) {
            state.protocolError("selection of an interface setting outside the configuration");
            return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
        }
        state.alternates[info.InterfaceNumber] = info.AlternateSetting;
        // Old pipes out before new ones in, as both carry the same interface number. Their held
        // transfers are ended by endDropped after this request has completed.
        state.dropPipes(info.InterfaceNumber);
        state.openPipes(*setting, info);
    }
    state.model->interfaceSet(info.InterfaceNumber, info.AlternateSetting);
    return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// With the mutex held: the pipe's endpoint, or null (the URB is then finished as refused).
const EndpointInfo* pipeOf(State& state, USBD_PIPE_HANDLE handle) {
    auto it = state.pipes.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == state.pipes.end() ? nullptr : &it->second;
}

// Ends held IRPs of one endpoint, or of the whole device when all is set, in which case the
// endpoint is ignored. It collects them under the mutex and completes them after releasing it, so
// a completion routine that submits again does not block.
void completeHeld(State& state, std::uint8_t endpoint, NTSTATUS status, USBD_STATUS usbd, bool all) {
    std::vector<Pending> taken;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (std::size_t i = 0; i < state.pending.size();) {
            Pending entry = state.pending[i];
            // An entry whose cancel routine is already taken stays in the list for cancelPending.
            // After an erase the index is not advanced, because the next entry has moved into its
            // place.
            if ((all || entry.endpoint == endpoint) && IoSetCancelRoutine(entry.irp, nullptr) != nullptr) {
                state.pending.erase(state.pending.begin() + static_cast<std::ptrdiff_t>(i));
                taken.push_back(entry);
            } else {
                ++i;
            }
        }
    }
    for (const Pending& entry : taken) {
        if (entry.ticket != 0) {
            state.controller->cancel(entry.ticket);
        }
        PURB urb = KxUrbOfIrp(entry.irp);
        // For these kinds the length field tells the driver how much was moved, and an ended
        // transfer moved nothing.
        if (entry.kind == PendingKind::Read || entry.kind == PendingKind::Write) {
            urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
        }
        finishUrb(entry.irp, urb, status, usbd);
    }
}

// Completes the pending read of the endpoint with the first queued transfer, if both exist.
void deliver(State& state, std::uint8_t endpoint) {
    PIRP irp = nullptr;
    std::vector<std::uint8_t> transfer;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        std::deque<std::vector<std::uint8_t>>& queue = state.inQueues[endpoint];
        // Called both when data is queued and when a read is held, so whichever of the two comes
        // second brings about the match. One call completes at most one read.
        if (queue.empty()) {
            return;
        }
        for (const Pending& entry : state.pending) {
            if (entry.kind == PendingKind::Read && entry.endpoint == endpoint) {
                irp = entry.irp;
                break;
            }
        }
        // If a cancel owns the read, the data stays in the queue for the next one.
        if (irp == nullptr || !release(state, irp)) {
            return;
        }
        transfer = std::move(queue.front());
        queue.pop_front();
        // Recorded with its full size at the time it is handed over, before it is compared with
        // the read's buffer. A transfer that ends as an overrun is therefore recorded too and has
        // left the queue.
        state.record(endpoint,
                     state.descriptors.highSpeed ? KxClock::now() / kMicroframeNs : KxClock::now() / kFrameNs,
                     transfer.data(), static_cast<std::uint32_t>(transfer.size()));
    }
    PURB urb = KxUrbOfIrp(irp);
    _URB_BULK_OR_INTERRUPT_TRANSFER& read = urb->UrbBulkOrInterruptTransfer;
    if (transfer.size() > read.TransferBufferLength) {
        // More than the host asked for: the babble a real bus reports as an overrun.
        read.TransferBufferLength = 0;
        finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_BUFFER_OVERRUN);
        return;
    }
    if (!transfer.empty()) {
        std::memcpy(transferBuffer(read.TransferBuffer, read.TransferBufferMDL), transfer.data(),
                    transfer.size());
    }
    read.TransferBufferLength = static_cast<ULONG>(transfer.size());
    finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Serves bulk and interrupt pipes. A read is always held first and matched by deliver; a write
// goes straight to the model unless its endpoint is being held back.
NTSTATUS bulkTransfer(State& state, PIRP irp, PURB urb) {
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    std::unique_lock<std::mutex> lock(state.mutex);
    const EndpointInfo* endpoint = pipeOf(state, transfer.PipeHandle);
    if (endpoint == nullptr) {
        return finishUrb(irp, urb, STATUS_INVALID_HANDLE, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const bool in = (transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    auto* buffer =
        static_cast<std::uint8_t*>(transferBuffer(transfer.TransferBuffer, transfer.TransferBufferMDL));
    if ((endpoint->type() != USB_ENDPOINT_TYPE_BULK && endpoint->type() != USB_ENDPOINT_TYPE_INTERRUPT) ||
        in != endpoint->in() || (transfer.TransferBufferLength != 0 && buffer == nullptr)) {
        state.protocolError("bulk or interrupt transfer that does not fit its pipe");
        return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }
    const std::uint8_t address = endpoint->address;
    // Tested ahead of the injected faults, so transfers refused by a stall do not use up the error
    // counts.
    if (state.stalled[address]) {
        transfer.TransferBufferLength = 0;
        return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID);
    }
    if (state.faults.usbdErrors > 0) {
        --state.faults.usbdErrors;
        const USBD_STATUS error = state.faults.usbdError;
        transfer.TransferBufferLength = 0;
        lock.unlock();
        return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, error);
    }
    if (in) {
        // Reached only when no general error is left to inject, and it counts reads alone; writes
        // do not reduce it.
        if (state.faults.failingReads > 0) {
            --state.faults.failingReads;
            transfer.TransferBufferLength = 0;
            lock.unlock();
            return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING);
        }
        if (!hold(state, irp, PendingKind::Read, address)) {
            lock.unlock();
            transfer.TransferBufferLength = 0;
            return finishUrb(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        }
        lock.unlock();
        // The data may already be waiting, and then the read completes inside this call. The
        // return value is still pending, because hold has marked the IRP so; the IRP is not
        // touched again here.
        deliver(state, address);
        return STATUS_PENDING;
    }
    // Behind held transfers not yet handed over, a transfer waits its turn.
    const bool behind =
        std::any_of(state.pending.begin(), state.pending.end(), [address](const Pending& entry) {
            return entry.kind == PendingKind::Write && entry.endpoint == address;
        });
    // Even after holding was switched off, a write waits while earlier ones are still listed;
    // going directly to the model it would overtake them. The loop in releaseHeldOut picks it up.
    if (state.heldOut[address] || behind) {
        if (!hold(state, irp, PendingKind::Write, address)) {
            lock.unlock();
            transfer.TransferBufferLength = 0;
            return finishUrb(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        }
        return STATUS_PENDING;
    }
    // Recorded before the model sees it, so anything the model does in response comes later in
    // time than this entry.
    state.record(address, KxClock::now() / state.unitNs(), buffer, transfer.TransferBufferLength);
    std::shared_ptr<SimUsbModel> model = state.model;
    lock.unlock();
    model->bulkOut(address, buffer, transfer.TransferBufferLength);
    return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// The held OUT transfers of the endpoint, in order, to the model.
void releaseHeldOut(State& state, std::uint8_t endpoint) {
    for (;;) {
        PIRP irp = nullptr;
        std::shared_ptr<SimUsbModel> model;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // The list is in order of submission, so the first match is the oldest write. It is
            // searched again in each round, because the mutex was released in between.
            for (const Pending& entry : state.pending) {
                if (entry.kind == PendingKind::Write && entry.endpoint == endpoint) {
                    irp = entry.irp;
                    break;
                }
            }
            if (irp == nullptr) {
                return;
            }
            if (!release(state, irp)) {
                // A cancel has claimed this entry but not removed it yet. The search repeats until
                // cancelPending gets the mutex, takes the entry out and lets the next one come
                // first.
                continue;
            }
            model = state.model;
        }
        PURB urb = KxUrbOfIrp(irp);
        _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
        auto* buffer =
            static_cast<std::uint8_t*>(transferBuffer(transfer.TransferBuffer, transfer.TransferBufferMDL));
        {
            // The record carries the time of the release, not that of the submission, since this
            // is when the data reaches the device.
            std::lock_guard<std::mutex> lock(state.mutex);
            state.record(endpoint, KxClock::now() / state.unitNs(), buffer, transfer.TransferBufferLength);
        }
        model->bulkOut(endpoint, buffer, transfer.TransferBufferLength);
        finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
}

void completeIso(const std::shared_ptr<State>& state, PIRP irp, std::uint64_t startFrame);

// Checks the URB, gives it a place on the bus timeline and posts a timer for its end. The data
// itself moves in completeIso, when the timer fires.
NTSTATUS isoTransfer(const std::shared_ptr<State>& shared, PIRP irp, PURB urb) {
    State& state = *shared;
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    std::unique_lock<std::mutex> lock(state.mutex);
    const EndpointInfo* endpoint = pipeOf(state, iso.PipeHandle);
    if (endpoint == nullptr) {
        return finishUrb(irp, urb, STATUS_INVALID_HANDLE, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    const bool in = (iso.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    const ULONG packets = iso.NumberOfPackets;
    // Requirements on the URB as a whole: matching pipe and direction, an allowed packet count, a
    // header long enough for all packet entries, no linked URB, and exactly one of buffer and MDL.
    // The packet loop runs only if they hold, as it reads entries the header length has to cover.
    bool sound = endpoint->type() == USB_ENDPOINT_TYPE_ISOCHRONOUS && in == endpoint->in() && packets > 0 &&
                 packets <= kMaxIsoPackets && (!state.descriptors.highSpeed || packets % 8 == 0) &&
                 iso.Hdr.Length >= GET_ISO_URB_SIZE(packets) && iso.UrbLink == nullptr &&
                 (iso.TransferBuffer == nullptr) != (iso.TransferBufferMDL == nullptr);
    for (ULONG i = 0; sound && i < packets; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
        // An IN packet must have room for the endpoint's maximum, whatever its length field says,
        // because the model may fill it. An OUT packet counts with the length it gives.
        const ULONG length = in ? endpoint->maxPacket : packet.Length;
        // The offset is compared first so that the subtraction cannot wrap. With a buffer of 8192
        // bytes, offset 8000 leaves 192, too little for an IN packet of 1024. Offsets may not go
        // backwards.
        sound = length <= endpoint->maxPacket && packet.Offset <= iso.TransferBufferLength &&
                length <= iso.TransferBufferLength - packet.Offset &&
                (i == 0 || packet.Offset >= iso.IsoPacket[i - 1].Offset);
    }
    if (!sound) {
        state.protocolError("isochronous URB that does not fit its pipe or its buffer");
        return finishUrb(irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }
    const std::uint8_t address = endpoint->address;
    const std::uint64_t unit = state.unitNs();
    const std::uint64_t current = KxClock::now() / unit;
    std::uint64_t start = 0;
    if ((iso.TransferFlags & USBD_START_ISO_TRANSFER_ASAP) != 0) {
        // The stream is still ahead of the clock, so this transfer follows the previous one
        // without a break.
        if (state.running[address] && state.nextFrame[address] > current) {
            start = state.nextFrame[address];
        } else {
            // The stream ran dry. With nextFrame 100 and current unit 103, a gap of 4 units from
            // 100 is recorded and the transfer starts at 104, since the current unit has already
            // begun.
            if (state.running[address]) {
                state.recordGap(address, state.nextFrame[address], current + 1 - state.nextFrame[address]);
            }
            start = current + 1;
        }
    } else {
        start = static_cast<std::uint64_t>(iso.StartFrame) * state.unitsPerFrame();
        // An explicit start must lie in the future and at most 1024 frames ahead; at high speed
        // that window is 8192 microframes.
        if (start <= current || start > current + 1024 * state.unitsPerFrame()) {
            return finishUrb(irp, urb, STATUS_UNSUCCESSFUL, USBD_STATUS_BAD_START_FRAME);
        }
    }
    state.running[address] = true;
    state.nextFrame[address] = start + packets;
    // Tells the driver where the transfer was placed, converted back to frames: microframe 404 is
    // reported as frame 50.
    iso.StartFrame = static_cast<ULONG>(start / state.unitsPerFrame());
    // The end of the last unit, in nanoseconds, plus jitter. Eight packets from microframe 104 end
    // at 112 times 125,000, which is 14 ms on the clock.
    std::uint64_t deadline = (start + packets) * unit + static_cast<std::uint64_t>(state.jitter()) * 1000;
    if (state.faults.lateCompletions > 0) {
        --state.faults.lateCompletions;
        deadline += static_cast<std::uint64_t>(state.faults.lateByUs) * 1000;
    }
    if (!hold(state, irp, PendingKind::Iso, address)) {
        lock.unlock();
        return finishUrb(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    }
    // Held without a timer: the transfer ends only by a cancel, an abort, a selection that drops
    // its pipe, or removal.
    if (state.faults.silentIso) {
        return STATUS_PENDING;
    }
    // The state owns the timer and the timer owns this callback; a shared pointer here would have
    // the state keep itself alive until the callback ran.
    std::weak_ptr<State> weak = shared;
    // The last entry is the one hold just added, as the mutex has not been released since. For the
    // same reason neither a cancel nor the callback can look at the entry before its ticket is
    // stored.
    state.pending.back().ticket = state.timer().postAt(deadline, [weak, irp, start] {
        if (std::shared_ptr<State> alive = weak.lock()) {
            completeIso(alive, irp, start);
        }
    });
    return STATUS_PENDING;
}

// Runs from the timer. It claims the IRP under the mutex, lets the model produce or consume each
// packet without it, then records the packets and completes.
void completeIso(const std::shared_ptr<State>& shared, PIRP irp, std::uint64_t startFrame) {
    State& state = *shared;
    PURB urb = KxUrbOfIrp(irp);
    _URB_ISOCH_TRANSFER& iso = urb->UrbIsochronousTransfer;
    std::uint8_t address = 0;
    USBD_STATUS error = USBD_STATUS_SUCCESS;
    bool odd = false;
    std::uint16_t maxPacket = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        auto it = std::find_if(state.pending.begin(), state.pending.end(),
                               [irp](const Pending& entry) { return entry.irp == irp; });
        if (it == state.pending.end()) {
            return;
        }
        // The address comes from the held entry rather than the pipe, because a selection may have
        // dropped the pipe since the submission. In that case maxPacket stays 0.
        address = it->endpoint;
        if (!release(state, irp)) {
            return;
        }
        if (state.faults.usbdErrors > 0) {
            --state.faults.usbdErrors;
            error = state.faults.usbdError;
        }
        odd = state.faults.oddInLengths;
        for (const auto& [handle, endpoint] : state.pipes) {
            if (endpoint.address == address) {
                maxPacket = endpoint.maxPacket;
            }
        }
    }
    const bool in = (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
    auto* buffer = static_cast<std::uint8_t*>(transferBuffer(iso.TransferBuffer, iso.TransferBufferMDL));
    if (error != USBD_STATUS_SUCCESS) {
        for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
            iso.IsoPacket[i].Status = error;
            if (in) {
                iso.IsoPacket[i].Length = 0;
            }
        }
        // An injected error hits the whole transfer: each packet gets it, IN packets report no
        // data, and the model does not see the transfer at all.
        iso.ErrorCount = iso.NumberOfPackets;
        finishUrb(irp, urb, STATUS_UNSUCCESSFUL, error);
        return;
    }
    ULONG total = 0;
    for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
        USBD_ISO_PACKET_DESCRIPTOR& packet = iso.IsoPacket[i];
        std::uint8_t* data = buffer + packet.Offset;
        if (in) {
            // A pipe dropped meanwhile (a new selection) has no maximum packet any more.
            const std::size_t room = maxPacket;
            // The model's result is limited to the room it was given, so a larger return value
            // cannot claim bytes beyond the packet.
            std::size_t length =
                room == 0 ? 0 : std::min(state.model->isoIn(address, startFrame + i, data, room), room);
            // Shortens even lengths by one byte, 1024 to 1023, so the driver meets samples cut at
            // a packet border. Odd and empty packets stay as they are.
            if (odd && length > 0 && length % 2 == 0) {
                --length;
            }
            packet.Length = static_cast<ULONG>(length);
        } else {
            state.model->isoOut(address, startFrame + i, data, packet.Length);
        }
        packet.Status = USBD_STATUS_SUCCESS;
        total += packet.Length;
    }
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        for (ULONG i = 0; i < iso.NumberOfPackets; ++i) {
            state.record(address, startFrame + i, buffer + iso.IsoPacket[i].Offset, iso.IsoPacket[i].Length);
        }
    }
    iso.ErrorCount = 0;
    if (in) {
        // The sum of the packet lengths. The data is not moved together: each packet still starts
        // at its own offset, with unused room between short ones.
        iso.TransferBufferLength = total;
    }
    finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Abort and reset share the pipe lookup and both end the running stream. Abort then cancels what
// is held on the endpoint; reset clears the stall and leaves held transfers alone.
NTSTATUS pipeRequest(State& state, PIRP irp, PURB urb, bool reset) {
    std::uint8_t address = 0;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        const EndpointInfo* endpoint = pipeOf(state, urb->UrbPipeRequest.PipeHandle);
        if (endpoint == nullptr) {
            lock.unlock();
            return finishUrb(irp, urb, STATUS_INVALID_HANDLE, USBD_STATUS_INVALID_PIPE_HANDLE);
        }
        if (reset && state.faults.silentPipeReset) {
            // A reset left unanswered by the fault has no effect: the stall and the stream stay as
            // they are while it is held.
            if (!hold(state, irp, PendingKind::Control, 0)) {
                lock.unlock();
                return finishUrb(irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            }
            return STATUS_PENDING;
        }
        address = endpoint->address;
        state.running[address] = false;
        if (reset) {
            state.stalled[address] = false;
        }
    }
    if (!reset) {
        // The held transfers are completed before the abort itself, so when the driver sees the
        // abort finish, those are already back.
        completeHeld(state, address, STATUS_CANCELLED, USBD_STATUS_CANCELED, false);
    }
    return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
}

// Called after each request that can drop pipes. Swapping the list out empties it under the mutex
// and lets completeHeld, which locks for itself, run without it.
void endDropped(State& state) {
    std::vector<std::uint8_t> dropped;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        dropped.swap(state.dropped);
    }
    for (std::uint8_t endpoint : dropped) {
        completeHeld(state, endpoint, STATUS_CANCELLED, USBD_STATUS_CANCELED, false);
    }
}

NTSTATUS dispatch(const std::shared_ptr<State>& shared, PIRP irp) {
    State& state = *shared;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL) {
        complete(irp, STATUS_NOT_SUPPORTED);
        return STATUS_NOT_SUPPORTED;
    }
    bool gone = false;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        gone = state.gone;
    }
    const ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    // Answered before the removal check, so the bus speed can still be asked after the device is
    // gone. The descriptors do not change after create, hence no lock.
    if (code == IOCTL_INTERNAL_USB_KX_IS_HIGH_SPEED) {
        if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG) ||
            irp->AssociatedIrp.SystemBuffer == nullptr) {
            complete(irp, STATUS_BUFFER_TOO_SMALL);
            return STATUS_BUFFER_TOO_SMALL;
        }
        const ULONG highSpeed = state.descriptors.highSpeed ? 1 : 0;
        std::memcpy(irp->AssociatedIrp.SystemBuffer, &highSpeed, sizeof highSpeed);
        complete(irp, STATUS_SUCCESS, sizeof highSpeed);
        return STATUS_SUCCESS;
    }
    if (code != IOCTL_INTERNAL_USB_SUBMIT_URB) {
        complete(irp, STATUS_NOT_SUPPORTED);
        return STATUS_NOT_SUPPORTED;
    }
    PURB urb = KxUrbOfIrp(irp);
    if (urb == nullptr) {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.protocolError("URB request without a URB");
        complete(irp, STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    if (gone) {
        return finishUrb(irp, urb, STATUS_NO_SUCH_DEVICE, USBD_STATUS_DEVICE_GONE);
    }
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_CONTROL_TRANSFER: {
        const NTSTATUS status = controlTransfer(state, irp, urb);
        // A SET_CONFIGURATION or SET_INTERFACE sent as a plain control transfer drops pipes just
        // as the select URBs do.
        endDropped(state);
        return status;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        const NTSTATUS status = selectConfiguration(state, irp, urb);
        endDropped(state);
        return status;
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
        const NTSTATUS status = selectInterface(state, irp, urb);
        endDropped(state);
        return status;
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return bulkTransfer(state, irp, urb);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return isoTransfer(shared, irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
        return pipeRequest(state, irp, urb, false);
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return pipeRequest(state, irp, urb, true);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        // This is in 1 ms frames at either speed, unlike the bus units used in the records.
        urb->UrbGetCurrentFrameNumber.FrameNumber = static_cast<ULONG>(KxClock::now() / kFrameNs);
        return finishUrb(irp, urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    default: {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.protocolError("URB of a function the bus does not know");
    }
        return finishUrb(irp, urb, STATUS_NOT_SUPPORTED, USBD_STATUS_INVALID_PARAMETER);
    }
}

} // namespace

std::shared_ptr<SimUsbDevice> SimUsbDevice::create(SimUsbDescriptors descriptors,
                                                   std::shared_ptr<SimUsbModel> model) {
    std::shared_ptr<SimUsbDevice> device(new SimUsbDevice);
    device->m_state = std::make_shared<State>();
    device->m_state->descriptors = std::move(descriptors);
    // Without a model the device uses a plain SimUsbModel, so the rest of the code can call it
    // without checking for null.
    device->m_state->model = model ? std::move(model) : std::make_shared<SimUsbModel>();
    device->m_state->parseSettings();
    // Last, when descriptors and settings are in place, because the model may use the device from
    // this call on.
    device->m_state->model->attached(device.get());
    return device;
}

SimUsbDevice::~SimUsbDevice() {
    // The model loses its pointer first, so it does not reach for the device while the held
    // transfers are being ended.
    m_state->model->attached(nullptr);
    completeHeld(*m_state, 0, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, true);
    // Only after completeHeld, which uses the controller to cancel the timers of held isochronous
    // transfers.
    m_state->controller.reset();
}

// The returned function holds a shared pointer to the device, so the device lives at least as long
// as the bus can send it IRPs. Requires that the device is owned by a shared pointer, as create
// arranges.
KxKernelHost::BusDispatch SimUsbDevice::busDispatch() {
    std::shared_ptr<SimUsbDevice> self = shared_from_this();
    return [self](PDEVICE_OBJECT, PIRP irp) { return dispatch(self->m_state, irp); };
}

void SimUsbDevice::surpriseRemove() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Set before the sweep, so that a request arriving while held transfers are completed is
        // refused instead of being held again.
        m_state->gone = true;
    }
    completeHeld(*m_state, 0, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, true);
}

// Adds one transfer for the endpoint and completes a waiting read with it, if there is one. Each
// call is one transfer: two calls of 64 bytes satisfy two reads, not one of 128.
void SimUsbDevice::queueIn(std::uint8_t endpoint, std::vector<std::uint8_t> transfer) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->inQueues[endpoint].push_back(std::move(transfer));
    }
    deliver(*m_state, endpoint);
}

void SimUsbDevice::holdOut(std::uint8_t endpoint, bool on) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->heldOut[endpoint] = on;
    }
    // Releasing runs in this thread: the held writes reach the model and are completed before the
    // call returns.
    if (!on) {
        releaseHeldOut(*m_state, endpoint);
    }
}

// Counts the writes in the pending list, including any that are there only because they wait
// behind earlier ones.
std::size_t SimUsbDevice::heldOut(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<std::size_t>(
        std::count_if(m_state->pending.begin(), m_state->pending.end(), [endpoint](const Pending& entry) {
            return entry.kind == PendingKind::Write && entry.endpoint == endpoint;
        }));
}

// Replaces the whole set, counters included, so what was left of an earlier count is lost.
void SimUsbDevice::setFaults(const SimUsbFaults& faults) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->faults = faults;
}

// The counters are reduced as faults are used up, so this shows how many are still to come.
SimUsbFaults SimUsbDevice::faults() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->faults;
}

// Affects bulk and interrupt transfers submitted afterwards; a read already held stays held. A
// pipe reset or a new opening of the pipe clears it.
void SimUsbDevice::stall(std::uint8_t endpoint) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->stalled[endpoint] = true;
}

// Applies to records made from now on; existing ones neither gain nor lose their bytes.
void SimUsbDevice::keepBytes(bool on) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->keepBytes = on;
}

// Returns a copy, which stays unchanged while traffic goes on. An endpoint without traffic gives
// an empty list and is not added to the map.
std::vector<SimUsbRecord> SimUsbDevice::records(std::uint8_t endpoint) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->records.find(endpoint);
    return it == m_state->records.end() ? std::vector<SimUsbRecord>{} : it->second;
}

void SimUsbDevice::clearRecords() {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->records.clear();
}

std::uint8_t SimUsbDevice::configuration() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->configuration;
}

// An interface that was not selected explicitly reports 0, the setting it has by default.
std::uint8_t SimUsbDevice::alternateSetting(std::uint8_t interfaceNumber) const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->alternates.find(interfaceNumber);
    return it == m_state->alternates.end() ? 0 : it->second;
}

// In the unit of the records, so at high speed this is eight times what frameNumber counts: at 14
// ms it gives 112 and frameNumber 14.
std::uint64_t SimUsbDevice::currentFrame() const {
    return KxClock::now() / m_state->unitNs();
}

std::uint32_t SimUsbDevice::frameNumber() const {
    return static_cast<std::uint32_t>(KxClock::now() / kFrameNs);
}

std::uint64_t SimUsbDevice::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Adds the errors the model found to those of the bus. The model is asked with the mutex held,
    // so its count must not depend on a device method that locks.
    return m_state->protocolErrors + m_state->model->protocolErrors();
}
