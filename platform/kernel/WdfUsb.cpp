/*
 * Implements the WDF USB target calls by turning each operation into a URB that goes down through
 * an I/O target. Creating the USB device object reads the device and configuration descriptors and
 * builds the interface objects; selecting a configuration or setting then builds pipe objects from
 * the handles the bus returns. Blocking operations go through submitSync, while the FormatRequest
 * calls only prepare a request that the driver sends itself. A pipe can also run a continuous
 * reader, a set of reads that resend themselves from their completion. Stop, start and reader
 * completion coordinate through m_stopped and the slots' pending flags, both under the kernel
 * lock.
 */
#include "platform/kernel/WdfUsb.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/kernel/internal/KxWdfInternal.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

class KxWdfUsbDevice;
class KxWdfUsbInterface;
class KxWdfUsbPipe;

// One outstanding read of a continuous reader. The request points at the embedded URB and the
// completion routine receives the slot's address, so a slot must not move in memory while it is in
// use; that is why the pipe holds slots through unique_ptr.
struct ReaderSlot {
    KxWdfUsbPipe* pipe = nullptr;
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    URB urb{};
    // Guarded by the kernel lock: the slot is the reader's, sent or in its completion, from the
    // submit that claims it until the completion that does not send it again. A start claims only
    // idle slots, so it never sends a slot whose completion is still reading it.
    bool pending = false;
};

// An endpoint of the current selection, usable as an I/O target of its own. Transfers are
// formatted against the pipe, but abort and reset go through m_usbDevice, because a stopped pipe
// refuses requests. It is attached as a child of its interface.
class KxWdfUsbPipe : public KxWdfIoTarget {
public:
    void teardown() override;

    KxWdfIoTarget* m_usbDevice = nullptr; // the USB target device the pipe belongs to
    WDF_USB_PIPE_INFORMATION m_info{};
    USBD_PIPE_HANDLE m_handle = nullptr;
    // Turns off the check in formatTransfer that a read's length is a multiple of the endpoint's
    // packet size.
    bool m_noMaximumPacketSizeCheck = false;
    // Set once the reader's configuration has fully succeeded and not cleared afterwards, so a
    // pipe accepts one reader configuration in its lifetime.
    bool m_hasReader = false;
    WDF_USB_CONTINUOUS_READER_CONFIG m_reader{};
    std::vector<std::unique_ptr<ReaderSlot>> m_slots;
};

// One interface number with its alternate settings. The setting index used throughout is a
// position in m_settings, in descriptor order, and need not equal bAlternateSetting, which is
// looked up when a URB is filled in.
class KxWdfUsbInterface : public KxWdfObject {
public:
    KxWdfUsbInterface() : KxWdfObject(KxWdfType::UsbInterface) {}

    struct Setting {
        USB_INTERFACE_DESCRIPTOR descriptor{};
    };
    KxWdfUsbDevice* m_usbDevice = nullptr;
    UCHAR m_number = 0;
    std::vector<Setting> m_settings;
    // Stays 0 until a selection succeeds, so 0 alone does not tell a configured interface from one
    // that was not selected yet.
    UCHAR m_settingIndex = 0;
    // Lists the pipes without owning them; clearing the vector deletes nothing, since the pipe
    // objects are children of the interface.
    std::vector<KxWdfUsbPipe*> m_pipes; // of the current selection
};

// The USB device as an I/O target, with the descriptors cached at creation so that later queries
// need no bus traffic.
class KxWdfUsbDevice : public KxWdfIoTarget {
public:
    USB_DEVICE_DESCRIPTOR m_descriptor{};
    // The complete configuration descriptor as raw bytes, interface and endpoint descriptors
    // included. It is also what the select-configuration URB points at, so it must not be resized
    // while such a URB is in flight.
    std::vector<UCHAR> m_configuration;
    std::vector<KxWdfUsbInterface*> m_interfaces;
    // Null until a configuration has been selected; selecting an interface setting is refused
    // while it is null.
    USBD_CONFIGURATION_HANDLE m_configurationHandle = nullptr;
    bool m_highSpeed = false;
};

// Device and pipe handles are made from the KxWdfIoTarget base pointer and interface handles from
// the KxWdfObject one. The conversion back must pass through the same base before casting down,
// which is what these three helpers do.
KxWdfUsbDevice* usbDevice(WDFUSBDEVICE handle) {
    return static_cast<KxWdfUsbDevice*>(kxWdf<KxWdfIoTarget>(handle));
}
KxWdfUsbInterface* usbInterface(WDFUSBINTERFACE handle) {
    return static_cast<KxWdfUsbInterface*>(kxWdf<KxWdfObject>(handle));
}
KxWdfUsbPipe* usbPipe(WDFUSBPIPE handle) {
    return static_cast<KxWdfUsbPipe*>(kxWdf<KxWdfIoTarget>(handle));
}

// The pool tag for the reader's buffers: the driver's configured tag, or a fixed default when
// there is no driver object or its tag is zero.
ULONG driverTag() {
    auto* driver = kxWdf<KxWdfDriver>(WdfGetDriver());
    return driver != nullptr && driver->m_config.DriverPoolTag != 0 ? driver->m_config.DriverPoolTag
                                                                    : KxPoolTag("FxDr");
}

// Sends a URB and waits for it; `request` null uses a request of its own.
NTSTATUS submitSync(KxWdfIoTarget* target, PURB urb, WDFREQUEST request, WDF_REQUEST_SEND_OPTIONS* options) {
    WDFREQUEST own = nullptr;
    if (request == nullptr) {
        const NTSTATUS created = WdfRequestCreate(nullptr, kxHandle<WDFIOTARGET>(target), &own);
        if (!NT_SUCCESS(created)) {
            return created;
        }
        request = own;
    }
    NTSTATUS status = kxWdfFormatUrb(kxWdf<KxWdfRequest>(request), target, urb);
    if (NT_SUCCESS(status)) {
        WDF_REQUEST_SEND_OPTIONS sync;
        WDF_REQUEST_SEND_OPTIONS_INIT(&sync, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        // Only the timeout is taken over from the caller's options. The send is made synchronous
        // whatever other flags were given, since the callers read the URB as soon as this returns.
        if (options != nullptr && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) != 0) {
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&sync, options->Timeout);
        }
        // The result of the send is not looked at, because the request's status covers a refused
        // send as well as a failed transfer.
        WdfRequestSend(request, kxHandle<WDFIOTARGET>(target), &sync);
        status = WdfRequestGetStatus(request);
    }
    if (own != nullptr) {
        WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(own)));
    }
    return status;
}

// Builds a control transfer from scratch, dropping whatever the URB held before. The setup packet
// is copied by value, so wLength must have its final value before the call.
void setupControl(URB& urb, const WDF_USB_CONTROL_SETUP_PACKET& setup, PVOID buffer, ULONG length) {
    urb = URB{};
    _URB_CONTROL_TRANSFER& control = urb.UrbControlTransfer;
    control.Hdr.Length = sizeof(_URB_CONTROL_TRANSFER);
    control.Hdr.Function = URB_FUNCTION_CONTROL_TRANSFER;
    // The top bit of bmRequestType gives the direction. A request type of 0x80 yields an IN
    // transfer that may come back short, while 0x40 yields flags of 0, an OUT transfer.
    control.TransferFlags =
        (setup.bmRequestType & 0x80) != 0 ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    control.TransferBuffer = buffer;
    control.TransferBufferLength = length;
    std::memcpy(control.SetupPacket, &setup, sizeof setup);
}

// Reads a descriptor with index 0 into the buffer. A short answer still counts as success, so
// callers have to compare `transferred` with the length they need, and should do so only when the
// status is a success.
NTSTATUS getDescriptor(KxWdfUsbDevice* device, UCHAR type, PVOID buffer, ULONG length, ULONG& transferred) {
    WDF_USB_CONTROL_SETUP_PACKET setup;
    // The descriptor type goes in the high byte of the setup value and the index in the low byte:
    // type 2, a configuration, becomes 0x0200.
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 0, 0, USB_REQUEST_GET_DESCRIPTOR,
                                      static_cast<USHORT>(type << 8), 0);
    setup.wLength = static_cast<USHORT>(length);
    URB urb;
    setupControl(urb, setup, buffer, length);
    const NTSTATUS status = submitSync(device, &urb, nullptr, nullptr);
    transferred = urb.UrbControlTransfer.TransferBufferLength;
    return status;
}

// The interfaces and their settings, in the order the descriptor lists them; the walk stops at a
// descriptor that does not fit.
void parseInterfaces(KxWdfUsbDevice* device) {
    const std::vector<UCHAR>& bytes = device->m_configuration;
    std::size_t offset = 0;
    // Two bytes must remain for the length and type that start each descriptor. With a 9-byte
    // configuration, a 9-byte interface and two 7-byte endpoints the offsets are 0, 9, 18 and 25,
    // and the walk ends at 32.
    while (offset + 2 <= bytes.size()) {
        const UCHAR length = bytes[offset];
        // A length below 2 could not cover its own header, and a length of 0 would keep the offset
        // in place and loop forever. A descriptor running past the end stops the walk, but
        // interfaces found before it are kept.
        if (length < 2 || offset + length > bytes.size()) {
            break;
        }
        if (bytes[offset + 1] == USB_INTERFACE_DESCRIPTOR_TYPE &&
            length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            USB_INTERFACE_DESCRIPTOR descriptor;
            // Copied out rather than read in place, because descriptors are packed back to back
            // and can start at any byte offset.
            std::memcpy(&descriptor, bytes.data() + offset, sizeof descriptor);
            KxWdfUsbInterface* owner = nullptr;
            // Alternate settings repeat the interface number, so they collect on one object:
            // descriptors for interface 0 alternate 0 and interface 0 alternate 1 give one
            // interface with two settings.
            for (KxWdfUsbInterface* known : device->m_interfaces) {
                if (known->m_number == descriptor.bInterfaceNumber) {
                    owner = known;
                }
            }
            if (owner == nullptr) {
                owner = new KxWdfUsbInterface;
                owner->m_usbDevice = device;
                owner->m_number = descriptor.bInterfaceNumber;
                // Makes the interface a child of the USB device, so the raw pointers in
                // m_interfaces need no deletion of their own.
                kxWdfAttach(owner, nullptr, device);
                device->m_interfaces.push_back(owner);
            }
            owner->m_settings.push_back({descriptor});
        }
        offset += length;
    }
}

// Fills the request half of the entry, number and alternate setting; the pipes are left zero for
// the bus to fill in. The index must be within m_settings, which callers ensure. Index 0 is valid
// for any parsed interface, since an interface is created together with its first setting.
void fillInterfaceInformation(const KxWdfUsbInterface* usb, UCHAR settingIndex,
                              USBD_INTERFACE_INFORMATION& info) {
    info = USBD_INTERFACE_INFORMATION{};
    info.InterfaceNumber = usb->m_number;
    info.AlternateSetting = usb->m_settings[settingIndex].descriptor.bAlternateSetting;
}

WDF_USB_PIPE_TYPE pipeType(USBD_PIPE_TYPE type) {
    switch (type) {
    case UsbdPipeTypeControl:
        return WdfUsbPipeTypeControl;
    case UsbdPipeTypeIsochronous:
        return WdfUsbPipeTypeIsochronous;
    case UsbdPipeTypeBulk:
        return WdfUsbPipeTypeBulk;
    case UsbdPipeTypeInterrupt:
        return WdfUsbPipeTypeInterrupt;
    }
    // Reached for a value outside the four known types. Such a pipe is still created, but
    // formatTransfer and the continuous reader refuse it.
    return WdfUsbPipeTypeInvalid;
}

// The pipes of a selection the bus answered; the old pipe objects stay, unlisted.
void takePipes(KxWdfUsbInterface* usb, UCHAR settingIndex, const USBD_INTERFACE_INFORMATION& info,
               PWDF_OBJECT_ATTRIBUTES pipeAttributes) {
    usb->m_settingIndex = settingIndex;
    usb->m_pipes.clear();
    // The count comes from the answer, so it is also limited to KX_USB_MAX_PIPES to keep the index
    // within the entry's pipe array.
    for (ULONG i = 0; i < info.NumberOfPipes && i < KX_USB_MAX_PIPES; ++i) {
        const USBD_PIPE_INFORMATION& from = info.Pipes[i];
        auto* pipe = new KxWdfUsbPipe;
        // The pipe shares the USB device's WDF device and lower target, so its requests travel the
        // same way down as those of the device.
        pipe->m_usbDevice = usb->m_usbDevice;
        pipe->m_device = usb->m_usbDevice->m_device;
        pipe->m_target = usb->m_usbDevice->m_target;
        pipe->m_handle = from.PipeHandle;
        WDF_USB_PIPE_INFORMATION_INIT(&pipe->m_info);
        pipe->m_info.MaximumPacketSize = from.MaximumPacketSize;
        pipe->m_info.EndpointAddress = from.EndpointAddress;
        pipe->m_info.Interval = from.Interval;
        pipe->m_info.SettingIndex = settingIndex;
        pipe->m_info.PipeType = pipeType(from.PipeType);
        pipe->m_completesInSender =
            pipe->m_info.PipeType == WdfUsbPipeTypeBulk || pipe->m_info.PipeType == WdfUsbPipeTypeInterrupt;
        pipe->m_info.MaximumTransferSize = from.MaximumTransferSize;
        WDF_OBJECT_ATTRIBUTES attributes;
        // Works on a copy so that the caller's attributes stay untouched. The parent is cleared
        // because the pipe is attached to its interface, whatever parent the caller named.
        if (pipeAttributes != nullptr) {
            attributes = *pipeAttributes;
            attributes.ParentObject = nullptr;
        }
        kxWdfAttach(pipe, pipeAttributes != nullptr ? &attributes : nullptr, usb);
        usb->m_pipes.push_back(pipe);
    }
}

// Sends a claimed slot's read; a slot that cannot go (the pipe stopped, a failed format or send)
// is idle again.
void submitRead(ReaderSlot* slot);

// Claims an idle slot of a running pipe for a submit.
bool claimIdleSlot(ReaderSlot* slot) {
    KxKernelLock lock;
    if (slot->pending || slot->pipe->m_stopped) {
        return false;
    }
    slot->pending = true;
    return true;
}

// Completion routine of the reader's requests: hands the result to the driver, then either resends
// the slot or lets it go idle. The lock is released around the driver's callbacks, since a
// callback may call WdfIoTargetStop, which takes the lock itself.
void readerCompleted(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* slot = static_cast<ReaderSlot*>(context);
    KxWdfUsbPipe* pipe = slot->pipe;
    const NTSTATUS status = params->IoStatus.Status;
    bool stopped = false;
    {
        KxKernelLock lock;
        stopped = pipe->m_stopped;
    }
    bool again = !stopped;
    // Data that arrived is delivered even if the pipe has been stopped meanwhile. A failure is
    // reported only while the pipe runs, so the cancellations caused by a stop do not reach the
    // readers-failed callback.
    if (NT_SUCCESS(status)) {
        pipe->m_reader.EvtUsbTargetPipeReadComplete(kxHandle<WDFUSBPIPE>(static_cast<KxWdfIoTarget*>(pipe)),
                                                    slot->memory,
                                                    slot->urb.UrbBulkOrInterruptTransfer.TransferBufferLength,
                                                    pipe->m_reader.EvtUsbTargetPipeReadCompleteContext);
    } else if (!stopped) {
        // After a failure the slot goes on reading only if the driver supplied a callback and it
        // returned TRUE. Otherwise the slot turns idle and waits for the next WdfIoTargetStart.
        again = pipe->m_reader.EvtUsbTargetPipeReadersFailed != nullptr &&
                pipe->m_reader.EvtUsbTargetPipeReadersFailed(
                    kxHandle<WDFUSBPIPE>(static_cast<KxWdfIoTarget*>(pipe)), status,
                    slot->urb.UrbHeader.Status) != FALSE;
    }
    {
        // A stop during the callback leaves the slot to the next start.
        KxKernelLock lock;
        if (!again || pipe->m_stopped) {
            slot->pending = false;
            return;
        }
    }
    // The slot is still marked pending here, so ownership passes straight to the next submit
    // without a moment in which a start could claim it.
    submitRead(slot);
}

// The caller must own the slot, either through claimIdleSlot or by being its completion. URB,
// request and completion routine are all set up anew, since the previous round used them.
void submitRead(ReaderSlot* slot) {
    KxWdfUsbPipe* pipe = slot->pipe;
    slot->urb = URB{};
    _URB_BULK_OR_INTERRUPT_TRANSFER& read = slot->urb.UrbBulkOrInterruptTransfer;
    read.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    read.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    read.PipeHandle = pipe->m_handle;
    read.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
    // The data lands after the header space reserved in the buffer. With HeaderLength 8 and
    // TransferLength 512 the bus writes bytes 8 to 519, and the driver's callback receives the
    // whole memory object with the count of transferred bytes.
    read.TransferBuffer =
        static_cast<char*>(WdfMemoryGetBuffer(slot->memory, nullptr)) + pipe->m_reader.HeaderLength;
    read.TransferBufferLength = static_cast<ULONG>(pipe->m_reader.TransferLength);
    // A request that has completed must be reused before it can be formatted and sent again.
    WdfRequestReuse(slot->request, nullptr);
    bool sent = false;
    if (NT_SUCCESS(kxWdfFormatUrb(kxWdf<KxWdfRequest>(slot->request), pipe, &slot->urb))) {
        WdfRequestSetCompletionRoutine(slot->request, readerCompleted, slot);
        // A stopped pipe refuses the send.
        sent =
            WdfRequestSend(slot->request, kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(pipe)), nullptr);
    }
    // No completion will run for a read that was not sent, so the slot is released here; otherwise
    // it would stay pending and no later start could claim it.
    if (!sent) {
        KxKernelLock lock;
        slot->pending = false;
    }
}

// Stops any I/O target, with extra work when it is a pipe. Depending on the action it cancels what
// was sent, waits for it to finish, or returns at once and leaves it pending.
void stopPipe(KxWdfIoTarget* target, WDF_IO_TARGET_SENT_IO_ACTION action) {
    {
        KxKernelLock lock;
        // Set before anything is cancelled, so that reads ended by the cancel find the pipe
        // stopped and do not send themselves again.
        target->m_stopped = true;
    }
    // Blocking is possible only at PASSIVE_LEVEL and off the device's DPC thread. Elsewhere the
    // function returns with requests possibly still outstanding, even for an action that normally
    // waits.
    const bool canWait = action != WdfIoTargetLeaveSentIoPending && KeGetCurrentIrql() == PASSIVE_LEVEL &&
                         !target->m_device->dpc().isCurrentThread();
    auto* pipe = dynamic_cast<KxWdfUsbPipe*>(target);
    if (pipe != nullptr && action == WdfIoTargetCancelSentIo) {
        // Covers every slot, including idle ones, without looking at pending.
        for (auto& slot : pipe->m_slots) {
            WdfRequestCancelSentRequest(slot->request);
        }
        // The driver's own requests on the pipe: the bus ends them with an abort (sent through
        // the USB target device, as the pipe itself now refuses requests).
        bool sent = false;
        {
            KxKernelLock lock;
            // Read under the lock but used after it is released, because submitSync blocks and
            // must not run with the lock held.
            sent = pipe->m_sent > 0;
        }
        if (sent && canWait) {
            URB urb{};
            urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
            urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
            urb.UrbPipeRequest.PipeHandle = pipe->m_handle;
            submitSync(pipe->m_usbDevice, &urb, nullptr, nullptr);
        }
    }
    if (!canWait) {
        return;
    }
    KxKernelLock lock;
    // Waits without a time limit until the target's count of sent requests drops to zero. A
    // request that never completes keeps the caller here.
    kxKernelWait(lock, KxClock::kNoDeadline, [target] { return target->m_sent == 0; });
}

// The reader's requests and buffers are not the pipe's children: they must outlive the stop.
void KxWdfUsbPipe::teardown() {
    stopPipe(this, WdfIoTargetCancelSentIo);
    for (auto& slot : m_slots) {
        WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(slot->request)));
        WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfMemory>(slot->memory)));
    }
    // The slots go only after the stop and after their request and memory are deleted, because the
    // URB in a slot is what its request points at.
    m_slots.clear();
    KxWdfIoTarget::teardown();
}

// Prepares a read or write on a bulk or interrupt pipe without sending it. The checks come first,
// so a refused call leaves the request as it was.
NTSTATUS formatTransfer(KxWdfUsbPipe* pipe, WDFREQUEST request, WDFMEMORY memory, PWDFMEMORY_OFFSET offset,
                        bool in) {
    if (pipe == nullptr || request == nullptr || memory == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (pipe->m_info.PipeType != WdfUsbPipeTypeBulk && pipe->m_info.PipeType != WdfUsbPipeTypeInterrupt) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The direction bit of the endpoint address must match the operation: address 0x81 takes reads
    // only, 0x02 writes only.
    if (((pipe->m_info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0) != in) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    SIZE_T size = 0;
    auto* buffer = static_cast<char*>(WdfMemoryGetBuffer(memory, &size));
    SIZE_T length = size;
    if (offset != nullptr) {
        // The offset is compared first so that the subtraction cannot wrap. For a 100-byte memory
        // and offset 40, a length of 70 is refused because only 60 bytes remain, and a length of 0
        // means all 60.
        if (offset->BufferOffset > size || offset->BufferLength > size - offset->BufferOffset) {
            return STATUS_INVALID_PARAMETER;
        }
        buffer += offset->BufferOffset;
        length = offset->BufferLength != 0 ? offset->BufferLength : size - offset->BufferOffset;
    }
    // Reads must be whole packets: with a packet size of 512, a length of 1024 passes and 1000 is
    // refused. Writes are exempt, as is a pipe that reports a packet size of 0.
    if (in && !pipe->m_noMaximumPacketSizeCheck && pipe->m_info.MaximumPacketSize != 0 &&
        length % pipe->m_info.MaximumPacketSize != 0) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    auto* object = kxWdf<KxWdfRequest>(request);
    // The request owns the URB because the transfer runs after this function returns. The
    // allocation is kept and reused when the same request is formatted again.
    if (!object->m_ownUrb) {
        object->m_ownUrb = std::make_unique<URB>();
    }
    *object->m_ownUrb = URB{};
    _URB_BULK_OR_INTERRUPT_TRANSFER& transfer = object->m_ownUrb->UrbBulkOrInterruptTransfer;
    transfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    transfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
    transfer.PipeHandle = pipe->m_handle;
    transfer.TransferFlags = in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0;
    transfer.TransferBuffer = buffer;
    transfer.TransferBufferLength = static_cast<ULONG>(length);
    const NTSTATUS status = kxWdfFormatUrb(object, pipe, object->m_ownUrb.get());
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The type tells reads from writes, but both directions record their buffer, offset and length
    // through the PipeRead member.
    object->m_usbParams.Type = in ? WdfUsbRequestTypePipeRead : WdfUsbRequestTypePipeWrite;
    object->m_usbParams.Parameters.PipeRead.Buffer = memory;
    object->m_usbParams.Parameters.PipeRead.Offset = offset != nullptr ? offset->BufferOffset : 0;
    // Copies the results out of the URB into the request's USB parameters. It captures nothing and
    // works from the request it is given, so it depends on the URB staying alive until completion.
    object->m_urbCompleted = [](KxWdfRequest* done) {
        done->m_usbParams.UsbdStatus = done->m_urb->UrbHeader.Status;
        done->m_usbParams.Parameters.PipeRead.Length =
            done->m_urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    };
    return STATUS_SUCCESS;
}

// Formats a URB that the driver built in its own memory. The URB is used in place, not copied, so
// that memory must stay valid until the request completes.
NTSTATUS formatUrb(KxWdfIoTarget* target, WDFREQUEST request, WDFMEMORY urbMemory, PWDFMEMORY_OFFSET offset,
                   WDF_USB_REQUEST_TYPE type) {
    if (target == nullptr || request == nullptr || urbMemory == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    SIZE_T size = 0;
    auto* buffer = static_cast<char*>(WdfMemoryGetBuffer(urbMemory, &size));
    const SIZE_T at = offset != nullptr ? offset->BufferOffset : 0;
    // The start is checked against the size before subtracting, and at least a URB header must fit
    // behind it, since the completion reads the status from there.
    if (at > size || size - at < sizeof(_URB_HEADER)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = kxWdf<KxWdfRequest>(request);
    const NTSTATUS status = kxWdfFormatUrb(object, target, reinterpret_cast<PURB>(buffer + at));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    object->m_usbParams.Type = type;
    object->m_usbParams.Parameters.PipeUrb.Buffer = urbMemory;
    object->m_urbCompleted = [](KxWdfRequest* done) {
        done->m_usbParams.UsbdStatus = done->m_urb->UrbHeader.Status;
    };
    return STATUS_SUCCESS;
}

} // namespace

// Creates the device object and reads its descriptors synchronously, so it needs PASSIVE_LEVEL.
// The handle is written only when everything succeeded; a failure on the way deletes the object,
// children included.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes,
                                  WDFUSBDEVICE* usbDevice) {
    if (device == nullptr || usbDevice == nullptr || !kxRequirePassive("WdfUsbTargetDeviceCreate")) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* wdf = kxWdf<KxWdfDevice>(device);
    auto* object = new KxWdfUsbDevice;
    // Device and lower target are set before the first descriptor read, because that read is
    // already sent through this object as its I/O target.
    object->m_device = wdf;
    object->m_target = wdf->m_lower;
    if (!kxWdfAttach(object, attributes, wdf)) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG transferred = 0;
    NTSTATUS status = getDescriptor(object, USB_DEVICE_DESCRIPTOR_TYPE, &object->m_descriptor,
                                    sizeof(USB_DEVICE_DESCRIPTOR), transferred);
    if (NT_SUCCESS(status) && transferred != sizeof(USB_DEVICE_DESCRIPTOR)) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    USB_CONFIGURATION_DESCRIPTOR head{};
    if (NT_SUCCESS(status)) {
        // The configuration is read twice: first its fixed header, which tells the total length,
        // then the whole. If the header says 32, the second read asks for 32 bytes and must return
        // exactly 32. A total smaller than the header is rejected, so m_configuration can always
        // hold a full header once creation succeeds.
        status = getDescriptor(object, USB_CONFIGURATION_DESCRIPTOR_TYPE, &head, sizeof head, transferred);
        if (NT_SUCCESS(status) && (transferred != sizeof head || head.wTotalLength < sizeof head)) {
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    if (NT_SUCCESS(status)) {
        object->m_configuration.resize(head.wTotalLength);
        status = getDescriptor(object, USB_CONFIGURATION_DESCRIPTOR_TYPE, object->m_configuration.data(),
                               head.wTotalLength, transferred);
        if (NT_SUCCESS(status) && transferred != head.wTotalLength) {
            status = STATUS_DEVICE_DATA_ERROR;
        }
    }
    if (NT_SUCCESS(status)) {
        // The bus interface's high-speed query.
        ULONG highSpeed = 0;
        WDFREQUEST request = nullptr;
        status =
            WdfRequestCreate(nullptr, kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(object)), &request);
        WDFMEMORY output = nullptr;
        if (NT_SUCCESS(status)) {
            WDF_OBJECT_ATTRIBUTES memoryAttributes;
            WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
            // The memory object wraps the local variable, so it is made a child of the request.
            // Deleting the request below removes it before the variable goes out of scope.
            memoryAttributes.ParentObject = kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(request));
            status = WdfMemoryCreatePreallocated(&memoryAttributes, &highSpeed, sizeof highSpeed, &output);
        }
        if (NT_SUCCESS(status)) {
            status = WdfIoTargetFormatRequestForInternalIoctl(
                kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(object)), request,
                IOCTL_INTERNAL_USB_KX_IS_HIGH_SPEED, nullptr, nullptr, output, nullptr);
        }
        if (NT_SUCCESS(status)) {
            WDF_REQUEST_SEND_OPTIONS sync;
            WDF_REQUEST_SEND_OPTIONS_INIT(&sync, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
            WdfRequestSend(request, kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(object)), &sync);
            status = WdfRequestGetStatus(request);
        }
        if (request != nullptr) {
            WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(request)));
        }
        object->m_highSpeed = highSpeed != 0;
    }
    if (!NT_SUCCESS(status)) {
        kxWdfDelete(object);
        return status;
    }
    // Left until the end so that interface objects are built only from a complete configuration
    // descriptor.
    parseInterfaces(object);
    *usbDevice = kxHandle<WDFUSBDEVICE>(static_cast<KxWdfIoTarget*>(object));
    return STATUS_SUCCESS;
}

void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE handle, USB_DEVICE_DESCRIPTOR* descriptor) {
    *descriptor = usbDevice(handle)->m_descriptor;
}

NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE handle, PVOID buffer, USHORT* length) {
    if (length == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::vector<UCHAR>& bytes = usbDevice(handle)->m_configuration;
    // A null or too small buffer reports the needed size along with STATUS_BUFFER_TOO_SMALL, so a
    // driver can call once for the size and again for the data. With a 32-byte configuration and
    // *length 9, *length becomes 32 and nothing is copied.
    if (buffer == nullptr || *length < bytes.size()) {
        *length = static_cast<USHORT>(bytes.size());
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    *length = static_cast<USHORT>(bytes.size());
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE handle, WDF_USB_DEVICE_INFORMATION* information) {
    if (information == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    KxWdfUsbDevice* device = usbDevice(handle);
    WDF_USB_DEVICE_INFORMATION_INIT(information);
    // The power bits come from the cached configuration descriptor: 0xE0 reports self-powered and
    // remote wake, 0xA0 remote wake alone.
    const UCHAR attributes =
        device->m_configuration.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR)
            ? device->m_configuration[offsetof(USB_CONFIGURATION_DESCRIPTOR, bmAttributes)]
            : 0;
    if ((attributes & 0x40) != 0) {
        information->Traits |= WDF_USB_DEVICE_TRAIT_SELF_POWERED;
    }
    if ((attributes & 0x20) != 0) {
        information->Traits |= WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE;
    }
    if (device->m_highSpeed) {
        information->Traits |= WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED;
    }
    return STATUS_SUCCESS;
}

UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE handle) {
    return static_cast<UCHAR>(usbDevice(handle)->m_interfaces.size());
}

// The index is a position in descriptor order, not the interface number: with interfaces numbered
// 0 and 2, index 1 returns number 2. An index past the end gives null.
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE handle, UCHAR interfaceIndex) {
    KxWdfUsbDevice* device = usbDevice(handle);
    if (interfaceIndex >= device->m_interfaces.size()) {
        return nullptr;
    }
    return kxHandle<WDFUSBINTERFACE>(static_cast<KxWdfObject*>(device->m_interfaces[interfaceIndex]));
}

NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE handle, ULONG* frameNumber) {
    if (frameNumber == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    URB urb{};
    urb.UrbGetCurrentFrameNumber.Hdr.Length = sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    urb.UrbGetCurrentFrameNumber.Hdr.Function = URB_FUNCTION_GET_CURRENT_FRAME_NUMBER;
    const NTSTATUS status = submitSync(usbDevice(handle), &urb, nullptr, nullptr);
    // On failure the caller's variable is left unwritten.
    if (NT_SUCCESS(status)) {
        *frameNumber = urb.UrbGetCurrentFrameNumber.FrameNumber;
    }
    return status;
}

WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE handle) {
    return kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(usbDevice(handle)));
}

// Works out which interfaces to configure, sends one select-configuration URB for them and
// rebuilds the pipe lists from the answer. Nothing in the device changes until that URB has
// succeeded.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE handle, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS* params) {
    KxWdfUsbDevice* device = usbDevice(handle);
    if (params == nullptr || device->m_configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Each interface with the setting index it is to take.
    std::vector<std::pair<KxWdfUsbInterface*, UCHAR>> chosen;
    switch (params->Type) {
    case WdfUsbTargetDeviceSelectConfigTypeSingleInterface:
        // This type promises the caller a single configured interface in the output, so a device
        // with none or several is refused.
        if (device->m_interfaces.size() != 1) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        chosen.emplace_back(device->m_interfaces[0], 0);
        break;
    case WdfUsbTargetDeviceSelectConfigTypeMultiInterface:
        for (KxWdfUsbInterface* usb : device->m_interfaces) {
            chosen.emplace_back(usb, 0);
        }
        break;
    case WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs:
        if (params->Types.MultiInterface.Pairs == nullptr ||
            params->Types.MultiInterface.NumberInterfaces == 0) {
            return STATUS_INVALID_PARAMETER;
        }
        for (UCHAR i = 0; i < params->Types.MultiInterface.NumberInterfaces; ++i) {
            const WDF_USB_INTERFACE_SETTING_PAIR& pair = params->Types.MultiInterface.Pairs[i];
            KxWdfUsbInterface* usb = pair.UsbInterface != nullptr ? usbInterface(pair.UsbInterface) : nullptr;
            // A pair must name an interface of this very device and an existing setting; one bad
            // pair rejects the whole call before anything is sent.
            if (usb == nullptr || usb->m_usbDevice != device || pair.SettingIndex >= usb->m_settings.size()) {
                return STATUS_INVALID_PARAMETER;
            }
            chosen.emplace_back(usb, pair.SettingIndex);
        }
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // The URB's interface array has a fixed size, so the count is checked before the loop below
    // indexes into it.
    if (chosen.size() > KX_USB_MAX_INTERFACES) {
        return STATUS_INVALID_PARAMETER;
    }
    auto urb = std::make_unique<URB>();
    _URB_SELECT_CONFIGURATION& select = urb->UrbSelectConfiguration;
    select.Hdr.Length = sizeof(_URB_SELECT_CONFIGURATION);
    select.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    select.ConfigurationDescriptor =
        reinterpret_cast<const USB_CONFIGURATION_DESCRIPTOR*>(device->m_configuration.data());
    select.NumberOfInterfaces = static_cast<ULONG>(chosen.size());
    // Entry i of the URB belongs to chosen[i]. The bus answers in the same entries, and the loop
    // after the send relies on this pairing to give each interface its own pipes.
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        fillInterfaceInformation(chosen[i].first, chosen[i].second, select.Interface[i]);
    }
    const NTSTATUS status = submitSync(device, urb.get(), nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    device->m_configurationHandle = select.ConfigurationHandle;
    // Pipes are unlisted on all interfaces, not just the chosen ones, because the new
    // configuration replaces the old. An interface left out of the pairs therefore ends with no
    // configured pipes.
    for (KxWdfUsbInterface* usb : device->m_interfaces) {
        usb->m_pipes.clear();
    }
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        takePipes(chosen[i].first, chosen[i].second, select.Interface[i], pipeAttributes);
    }
    if (params->Type == WdfUsbTargetDeviceSelectConfigTypeSingleInterface) {
        params->Types.SingleInterface.ConfiguredUsbInterface =
            kxHandle<WDFUSBINTERFACE>(static_cast<KxWdfObject*>(device->m_interfaces[0]));
        params->Types.SingleInterface.NumberConfiguredPipes =
            static_cast<UCHAR>(device->m_interfaces[0]->m_pipes.size());
    } else {
        params->Types.MultiInterface.NumberOfConfiguredInterfaces = static_cast<UCHAR>(chosen.size());
    }
    return STATUS_SUCCESS;
}

// Switches one interface to another of its settings and lists new pipes for it. If the bus
// refuses, the previous setting and pipe list remain in place. Pipe handles the driver fetched
// earlier are no longer listed after a success, so it should fetch them again.
NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE handle, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                      WDF_USB_INTERFACE_SELECT_SETTING_PARAMS* params) {
    KxWdfUsbInterface* usb = usbInterface(handle);
    if (params == nullptr || params->Type != WdfUsbInterfaceSelectTypeSetting ||
        params->Types.Interface.SettingIndex >= usb->m_settings.size()) {
        return STATUS_INVALID_PARAMETER;
    }
    // The URB needs the configuration handle, so a configuration must have been selected first.
    if (usb->m_usbDevice->m_configurationHandle == nullptr) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    auto urb = std::make_unique<URB>();
    _URB_SELECT_INTERFACE& select = urb->UrbSelectInterface;
    select.Hdr.Length = sizeof(_URB_SELECT_INTERFACE);
    select.Hdr.Function = URB_FUNCTION_SELECT_INTERFACE;
    select.ConfigurationHandle = usb->m_usbDevice->m_configurationHandle;
    fillInterfaceInformation(usb, params->Types.Interface.SettingIndex, select.Interface);
    const NTSTATUS status = submitSync(usb->m_usbDevice, urb.get(), nullptr, nullptr);
    if (NT_SUCCESS(status)) {
        takePipes(usb, params->Types.Interface.SettingIndex, select.Interface, pipeAttributes);
    }
    return status;
}

UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE handle) {
    return usbInterface(handle)->m_number;
}

UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE handle) {
    return static_cast<UCHAR>(usbInterface(handle)->m_settings.size());
}

UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE handle) {
    return usbInterface(handle)->m_settingIndex;
}

void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE handle, UCHAR settingIndex,
                                  USB_INTERFACE_DESCRIPTOR* descriptor) {
    // An index past the last setting yields an all-zero descriptor, as the function has no status
    // to return.
    KxWdfUsbInterface* usb = usbInterface(handle);
    *descriptor = settingIndex < usb->m_settings.size() ? usb->m_settings[settingIndex].descriptor
                                                        : USB_INTERFACE_DESCRIPTOR{};
}

UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE handle) {
    return static_cast<UCHAR>(usbInterface(handle)->m_pipes.size());
}

WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE handle, UCHAR pipeIndex,
                                            WDF_USB_PIPE_INFORMATION* information) {
    KxWdfUsbInterface* usb = usbInterface(handle);
    if (pipeIndex >= usb->m_pipes.size()) {
        return nullptr;
    }
    // Pipe indices hold for the current selection only; a later selection can put another pipe
    // object at the same index.
    KxWdfUsbPipe* pipe = usb->m_pipes[pipeIndex];
    if (information != nullptr) {
        *information = pipe->m_info;
    }
    return kxHandle<WDFUSBPIPE>(static_cast<KxWdfIoTarget*>(pipe));
}

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE handle, WDF_USB_PIPE_INFORMATION* information) {
    *information = usbPipe(handle)->m_info;
}

void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE handle) {
    usbPipe(handle)->m_noMaximumPacketSizeCheck = true;
}

// Clears a stall on the endpoint and waits for the result. A null request is allowed, in which
// case submitSync uses one of its own.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE handle, WDFREQUEST request,
                                            WDF_REQUEST_SEND_OPTIONS* options) {
    KxWdfUsbPipe* pipe = usbPipe(handle);
    URB urb{};
    urb.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbPipeRequest.Hdr.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb.UrbPipeRequest.PipeHandle = pipe->m_handle;
    // Through the USB target device, as the abort goes: a pipe is reset while its target is stopped.
    return submitSync(pipe->m_usbDevice, &urb, request, options);
}

USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE handle) {
    return usbPipe(handle)->m_handle;
}

WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE handle) {
    return kxHandle<WDFIOTARGET>(static_cast<KxWdfIoTarget*>(usbPipe(handle)));
}

// Runs a control transfer on the default pipe and waits for it. Without a memory descriptor the
// transfer has no data stage: the buffer is null and the length 0.
NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE handle, WDFREQUEST request,
                                                            WDF_REQUEST_SEND_OPTIONS* options,
                                                            WDF_USB_CONTROL_SETUP_PACKET* setupPacket,
                                                            WDF_MEMORY_DESCRIPTOR* memory,
                                                            ULONG* bytesTransferred) {
    if (setupPacket == nullptr || !kxRequirePassive("WdfUsbTargetDeviceSendControlTransferSynchronously")) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    ULONG length = 0;
    if (memory != nullptr) {
        if (memory->Type == WdfMemoryDescriptorTypeBuffer) {
            buffer = memory->u.BufferType.Buffer;
            length = memory->u.BufferType.Length;
        } else if (memory->Type == WdfMemoryDescriptorTypeHandle && memory->u.HandleType.Memory != nullptr) {
            SIZE_T size = 0;
            auto* start = static_cast<char*>(WdfMemoryGetBuffer(memory->u.HandleType.Memory, &size));
            const PWDFMEMORY_OFFSET offsets = memory->u.HandleType.Offsets;
            const SIZE_T at = offsets != nullptr ? offsets->BufferOffset : 0;
            if (at > size) {
                return STATUS_INVALID_PARAMETER;
            }
            buffer = start + at;
            length = static_cast<ULONG>(
                offsets != nullptr && offsets->BufferLength != 0 ? offsets->BufferLength : size - at);
        } else {
            return STATUS_INVALID_PARAMETER;
        }
    }
    // Works on a copy of the setup packet whose wLength is set from the buffer, so a wLength
    // filled in by the caller has no effect and the caller's packet stays unchanged.
    WDF_USB_CONTROL_SETUP_PACKET setup = *setupPacket;
    setup.wLength = static_cast<USHORT>(length);
    URB urb;
    setupControl(urb, setup, buffer, length);
    const NTSTATUS status = submitSync(usbDevice(handle), &urb, request, options);
    // The URB's length field holds the actual count only after a successful transfer; before that
    // it is the requested length, so a failure reports 0.
    if (bytesTransferred != nullptr) {
        *bytesTransferred = NT_SUCCESS(status) ? urb.UrbControlTransfer.TransferBufferLength : 0;
    }
    return status;
}

// The counterpart that only prepares the request: setup packet and URB are stored with the
// request, so the caller's packet need not outlive the call, while the data memory must.
NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(WDFUSBDEVICE handle, WDFREQUEST request,
                                                           WDF_USB_CONTROL_SETUP_PACKET* setupPacket,
                                                           WDFMEMORY memory, PWDFMEMORY_OFFSET offset) {
    if (request == nullptr || setupPacket == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    if (memory != nullptr) {
        SIZE_T size = 0;
        auto* start = static_cast<char*>(WdfMemoryGetBuffer(memory, &size));
        const SIZE_T at = offset != nullptr ? offset->BufferOffset : 0;
        // The range must lie within the memory. With 64 bytes and offset 16, a length of 0 selects
        // the remaining 48 and a length of 49 is refused.
        if (at > size || (offset != nullptr && offset->BufferLength > size - at)) {
            return STATUS_INVALID_PARAMETER;
        }
        buffer = start + at;
        length = offset != nullptr && offset->BufferLength != 0 ? offset->BufferLength : size - at;
    }
    auto* object = kxWdf<KxWdfRequest>(request);
    if (!object->m_ownUrb) {
        object->m_ownUrb = std::make_unique<URB>();
    }
    WDF_USB_CONTROL_SETUP_PACKET setup = *setupPacket;
    setup.wLength = static_cast<USHORT>(length);
    setupControl(*object->m_ownUrb, setup, buffer, static_cast<ULONG>(length));
    const NTSTATUS status = kxWdfFormatUrb(object, usbDevice(handle), object->m_ownUrb.get());
    if (!NT_SUCCESS(status)) {
        return status;
    }
    object->m_usbParams.Type = WdfUsbRequestTypeDeviceControlTransfer;
    object->m_usbParams.Parameters.DeviceControlTransfer.Buffer = memory;
    // Runs when the transfer is done and replaces the requested length with the count the URB
    // reports.
    object->m_urbCompleted = [](KxWdfRequest* done) {
        done->m_usbParams.UsbdStatus = done->m_urb->UrbHeader.Status;
        done->m_usbParams.Parameters.DeviceControlTransfer.Length =
            static_cast<USHORT>(done->m_urb->UrbControlTransfer.TransferBufferLength);
    };
    return STATUS_SUCCESS;
}

NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory,
                                               PWDFMEMORY_OFFSET offset) {
    return formatTransfer(usbPipe(pipe), request, memory, offset, false);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory,
                                              PWDFMEMORY_OFFSET offset) {
    return formatTransfer(usbPipe(pipe), request, memory, offset, true);
}

NTSTATUS WdfUsbTargetDeviceFormatRequestForUrb(WDFUSBDEVICE handle, WDFREQUEST request, WDFMEMORY urbMemory,
                                               PWDFMEMORY_OFFSET offset) {
    return formatUrb(usbDevice(handle), request, urbMemory, offset, WdfUsbRequestTypeDeviceUrb);
}

NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY urbMemory,
                                             PWDFMEMORY_OFFSET offset) {
    return formatUrb(usbPipe(pipe), request, urbMemory, offset, WdfUsbRequestTypePipeUrb);
}

// Sets up the continuous reader and starts it at once if the pipe is running; on a stopped pipe
// the slots stay idle until WdfIoTargetStart. It needs an IN endpoint of bulk or interrupt type, a
// completion callback and a nonzero transfer length.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE handle, WDF_USB_CONTINUOUS_READER_CONFIG* config) {
    KxWdfUsbPipe* pipe = usbPipe(handle);
    if (config == nullptr || config->EvtUsbTargetPipeReadComplete == nullptr || config->TransferLength == 0 ||
        (pipe->m_info.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) == 0 ||
        (pipe->m_info.PipeType != WdfUsbPipeTypeBulk && pipe->m_info.PipeType != WdfUsbPipeTypeInterrupt)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (pipe->m_hasReader) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    // A count of 0 selects two reads, so that one can be outstanding while the other is in its
    // completion.
    const UCHAR reads = config->NumPendingReads != 0 ? config->NumPendingReads : 2;
    // Each slot gets room for header, data and trailer: 8, 512 and 4 give a 524-byte buffer, of
    // which the bus fills at most the middle 512.
    const SIZE_T bufferLength = config->HeaderLength + config->TransferLength + config->TrailerLength;
    std::vector<std::unique_ptr<ReaderSlot>> slots;
    for (UCHAR i = 0; i < reads; ++i) {
        auto slot = std::make_unique<ReaderSlot>();
        slot->pipe = pipe;
        NTSTATUS status = WdfRequestCreate(nullptr, WdfUsbTargetPipeGetIoTarget(handle), &slot->request);
        if (NT_SUCCESS(status)) {
            status =
                WdfMemoryCreate(nullptr, NonPagedPool, driverTag(), bufferLength, &slot->memory, nullptr);
        }
        if (!NT_SUCCESS(status)) {
            // The slot that failed is not in the list yet, so it is cleaned up separately. It can
            // have a request but no memory, as the memory is the last thing created for a slot.
            for (auto& made : slots) {
                WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(made->request)));
                WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfMemory>(made->memory)));
            }
            if (slot->request != nullptr) {
                WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(slot->request)));
            }
            return status;
        }
        slots.push_back(std::move(slot));
    }
    // The configuration and slots are stored before the first read goes out, because a read may
    // complete right away and its completion uses m_reader. Moving the vector leaves the slots at
    // their addresses.
    pipe->m_reader = *config;
    pipe->m_reader.NumPendingReads = reads;
    pipe->m_slots = std::move(slots);
    pipe->m_hasReader = true;
    for (auto& slot : pipe->m_slots) {
        if (claimIdleSlot(slot.get())) {
            submitRead(slot.get());
        }
    }
    return STATUS_SUCCESS;
}

// Restarts a stopped target and, on a pipe with a reader, sends its idle slots again. Calling it
// on a running target is harmless to reads in flight, since their slots are pending and are
// skipped.
NTSTATUS WdfIoTargetStart(WDFIOTARGET target) {
    auto* object = kxWdf<KxWdfIoTarget>(target);
    {
        KxKernelLock lock;
        // Cleared before the slots are visited, as claimIdleSlot turns down slots of a stopped
        // pipe.
        object->m_stopped = false;
    }
    auto* pipe = dynamic_cast<KxWdfUsbPipe*>(object);
    if (pipe != nullptr && pipe->m_hasReader) {
        for (auto& slot : pipe->m_slots) {
            if (claimIdleSlot(slot.get())) {
                submitRead(slot.get());
            }
        }
    }
    return STATUS_SUCCESS;
}

// Accepts any I/O target, not only pipes; stopPipe finds out which kind it has.
void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action) {
    stopPipe(kxWdf<KxWdfIoTarget>(target), action);
}
