/*
 * Carries packets between application handles and the bulk pipes of a USB device, with a router
 * engine in the middle. An application's message is checked, copied into a buffer of its own port
 * and routed to the outbound port, from where it is written to bulk OUT; the write's completion
 * then completes the packet. In the other direction a bulk IN transfer is cut into packets, stored
 * in a ring and sent through the same outbound port towards the application ports. The ring
 * absorbs packets while no outbound buffer is free, and returned buffers, new data and a timeout
 * restart the drain. Start must succeed before packets can flow, and the destructor stops the
 * producers before it closes the ports and the engine.
 */
#include "drivers/usb/KxUsbChannelDevice.h"

#include "drivers/usb/KxChannelAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbTargetSetup.h"
#include "drivers/usb/lib/KxPackedHeader.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstring>

namespace {

// Kernel waits take negative values as relative times in units of 100 ns, 10000 to the
// millisecond: 10000 ms becomes -100000000.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

// A packet on its way to the bulk OUT pipe: its copy, and the router's packet to complete.
struct KxChannelWrite {
    KxUsbChannelDevice* device;
    KxMessageBlock* packet;
    WDFREQUEST request;
    ULONG length;
    // The request's memory object points straight at this array, so the block has to live until
    // the write completes or fails to be sent.
    UCHAR bytes[KxChannelMessagePort::kMaximumMessage];
};

} // namespace

KxUsbChannelDevice::KxUsbChannelDevice(WDFDEVICE device)
    : KxUsbMessageDevice(device), m_outbound(KxChannelMessagePort::kBuffers, &KxUsbChannelDevice::WakeWorker),
      m_aux(&KxUsbChannelDevice::WakeWorker) {
    // A notification event stays set until it is cleared by hand, so a signal raised while the
    // engine thread is busy draining makes its next wait return at once.
    KeInitializeEvent(&m_inboundEvent, NotificationEvent, FALSE);
    m_retired.Initialize();
    // With this callback a packet can be written on the thread that delivers it, without waiting
    // for the worker thread to wake.
    m_outbound.SetArrived(&KxUsbChannelDevice::PacketToWrite);
}

KxUsbChannelDevice::~KxUsbChannelDevice() {
    // The reader, both threads and the write completions reach the ports and the ring.
    if (BulkInPipe() != nullptr) {
        // The reader stops first because its completions fill the ring and send through the
        // outbound port.
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(BulkInPipe()), WdfIoTargetCancelSentIo);
    }
    // The threads end before the wait for writes, since a running worker could put another one on
    // the wire.
    EndSlotThread(kEngineThread);
    EndSlotThread(kChannelThread);
    WaitForWritesOnTheWire("KxUsbChannelDevice::~KxUsbChannelDevice");
    // Packets still queued at the outbound port go back to their senders.
    for (KxMessageBlock* packet = m_outbound.TakeReceived(); packet != nullptr;
         packet = m_outbound.TakeReceived()) {
        m_outbound.CompleteReceived(packet, STATUS_CANCELLED);
    }
    // Contexts still open (their handles outlive the device) and retired ones go before the
    // engine their ports use.
    for (KxAppContext* context = m_appContexts.TakeFirst(); context != nullptr;
         context = m_appContexts.TakeFirst()) {
        if (context->File() != nullptr) {
            // The handle's file context outlives this object, so its pointer is cleared before the
            // context is destroyed.
            context->File()->appContext = nullptr;
        }
        if (auto* channel = dynamic_cast<KxChannelAppContext*>(context)) {
            // Open channel contexts join the retired ones, so that the single forced reap below
            // destroys both kinds.
            m_retired.Add(channel);
        } else if (context->OwnedByHandle()) {
            // Only contexts owned by their handle are deleted here; others are just taken off the
            // list.
            delete context;
        }
    }
    ReapRetiredAppContexts(true);
    m_outbound.Close();
    m_aux.Close();
    m_engine.Stop();
}

// The order matters: the outbound port opens on an engine that already runs, and the ring exists
// before packets can arrive. A failure returns without undoing earlier steps; the destructor
// closes the ports and stops the engine in either case.
NTSTATUS KxUsbChannelDevice::Start() {
    NTSTATUS status = KxUsbMessageDevice::Start();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!m_inbound.Allocate(kInboundRingBytes) || !m_inbound.IsAllocated()) {
        KX_TRACE("KxUsbChannelDevice::Start - no inbound ring");
        return STATUS_UNSUCCESSFUL;
    }
    if (m_engine.Start() != KxRouterEngine::kOpen) {
        KX_TRACE("KxUsbChannelDevice::Start - the router engine did not start");
        return STATUS_UNSUCCESSFUL;
    }
    // No handler of the channel waits for its poster.
    m_engine.SetDeliveriesInPoster(true);
    if (m_outbound.Open(this, &m_engine, KxChannelMessagePort::kMaximumMessage, KxChannelMessagePort::kId,
                        KxChannelMessagePort::kMask, -1, "Bulk") != 0) {
        KX_TRACE("KxUsbChannelDevice::Start - the outbound port did not open");
        return STATUS_UNSUCCESSFUL;
    }
    m_started = true;
    return STATUS_SUCCESS;
}

// Needs m_configuration to be present. The pipes are collected only after the selection succeeded,
// because the configured pipes depend on the chosen settings.
NTSTATUS KxUsbChannelDevice::SelectConfiguration(const UCHAR* settings, ULONG count) {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = KxSelectInterfaceSettings(m_usbDevice, settings, count, 0);
    if (NT_SUCCESS(status)) {
        const UCHAR interfaces = WdfUsbTargetDeviceGetNumInterfaces(m_usbDevice);
        for (UCHAR i = 0; i < interfaces; ++i) {
            WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, i);
            if (usbInterface == nullptr) {
                continue;
            }
            const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
            const UCHAR pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
            for (UCHAR j = 0; j < pipes; ++j) {
                WDF_USB_PIPE_INFORMATION information;
                WDF_USB_PIPE_INFORMATION_INIT(&information);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, j, &information);
                if (pipe != nullptr) {
                    // Without this the framework refuses a read whose buffer size is not a
                    // multiple of the pipe's maximum packet size.
                    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
                    TakePipe(number, pipe, information);
                }
            }
        }
    } else {
        KX_TRACE("KxUsbChannelDevice::SelectConfiguration - selection failed: 0x%08X",
                 static_cast<unsigned>(status));
    }
    return status;
}

// The direction is the top bit of the endpoint address: 0x81 is an IN endpoint, 0x02 an OUT
// endpoint. The interface number is ignored here, but an override can use it to tell interfaces
// apart.
void KxUsbChannelDevice::TakePipe(UCHAR, WDFUSBPIPE pipe, const WDF_USB_PIPE_INFORMATION& information) {
    const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    switch (information.PipeType) {
    case WdfUsbPipeTypeIsochronous:
        SetPipe(in ? kIsochInPipe : kIsochOutPipe, pipe);
        // Only the isochronous targets are started here; bulk and interrupt pipes are just stored.
        WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
        break;
    case WdfUsbPipeTypeBulk:
        SetPipe(in ? kBulkInSlot : kBulkOutSlot, pipe);
        break;
    case WdfUsbPipeTypeInterrupt:
        SetPipe(in ? 2 : 3, pipe);
        break;
    default:
        break;
    }
}

ULONG KxUsbChannelDevice::BulkInMaxPacket() const {
    return BulkInPipe() != nullptr ? m_pipeInfo[kBulkInSlot].MaximumPacketSize : 0;
}

// Zero means there is no pipe, and WriteNextPacket then fails the packet instead of sending it.
ULONG KxUsbChannelDevice::BulkOutMaxPacket() const {
    return BulkOutPipe() != nullptr ? m_pipeInfo[kBulkOutSlot].MaximumPacketSize : 0;
}

// ---- Application contexts ----

NTSTATUS KxUsbChannelDevice::OpenAppContext(FILE_CONTEXT* file) {
    LoadRegistrySettings();
    // A second open on the same handle keeps the existing context and succeeds.
    if (file->appContext != nullptr) {
        return STATUS_SUCCESS;
    }
    // Zero is not a valid id; it reports that none is free.
    const ULONG id = NextAppContextId();
    if (id == 0) {
        KX_TRACE("KxUsbChannelDevice::OpenAppContext - every application id is in use");
        return STATUS_UNSUCCESSFUL;
    }
    auto* context = new KxChannelAppContext(id, m_appBuffers);
    if (context == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (context->Status() != STATUS_SUCCESS || context->OpenPort(this, &m_engine) != 0 ||
        context->Status() != STATUS_SUCCESS || !m_appContexts.Add(context)) {
        KX_TRACE("KxUsbChannelDevice::OpenAppContext - id %u: no context", static_cast<unsigned>(id));
        // The checks run left to right and joining the list comes last, so a context that fails is
        // on no list and no handle points at it yet.
        delete context;
        return STATUS_UNSUCCESSFUL;
    }
    context->SetFile(file);
    file->appContext = context;
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbChannelDevice::CloseAppContext(FILE_CONTEXT* file) {
    KxAppContext* context = file->appContext;
    // The context pointer is read before this call and used after it, so the base class must leave
    // channel contexts alive.
    const NTSTATUS status = KxUsbMessageDevice::CloseAppContext(file);
    auto* channel = dynamic_cast<KxChannelAppContext*>(context);
    if (channel == nullptr) {
        return status;
    }
    channel->SetFile(nullptr);
    // A busy port still has packets under way that refer to its buffers, so only an idle one is
    // freed at once. The others wait in m_retired for a later reap.
    if (channel->IsPortIdle()) {
        delete channel;
    } else if (!m_retired.Add(channel)) {
        // Without a list node it cannot wait: its port's buffers would be reached after the free.
        KX_TRACE("KxUsbChannelDevice::CloseAppContext - id %u kept on the device's list",
                 static_cast<unsigned>(channel->Id()));
        m_appContexts.Add(channel);
    }
    return status;
}

void KxUsbChannelDevice::ReapRetiredAppContexts(bool force) {
    // The count is taken once because busy contexts are put back during the loop. Looping until
    // the list is empty would never end while one of them stays busy.
    ULONG count = m_retired.Count(false);
    for (ULONG i = 0; i < count; ++i) {
        // The static cast holds because only KxChannelAppContext objects are ever added to
        // m_retired.
        auto* context = static_cast<KxChannelAppContext*>(m_retired.TakeFirst());
        if (context == nullptr) {
            return;
        }
        if (force || context->IsPortIdle()) {
            delete context;
        } else {
            m_retired.Add(context);
        }
    }
}

NTSTATUS KxUsbChannelDevice::OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) {
    // The base class takes the request first, so the waiting packets are tried with it in place.
    // Its status is returned whatever the deliveries do, and every open channel context is
    // visited, not just the caller's.
    const NTSTATUS status = KxUsbMessageDevice::OnCallback(context, file, request);
    m_appContexts.ForEach([](KxAppContext* each) {
        if (auto* channel = dynamic_cast<KxChannelAppContext*>(each)) {
            // Under the list lock, so the context stays while its packets go out.
            if (channel->Port().HasReceived()) {
                channel->DeliverNow();
            }
        }
    });
    return status;
}

// ---- Application to device ----

NTSTATUS KxUsbChannelDevice::OnImKxTsl(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T,
                                       SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // A null file, a handle without a context and a context of another kind all end up as a null
    // channel and are refused.
    auto* channel = file != nullptr ? dynamic_cast<KxChannelAppContext*>(file->appContext) : nullptr;
    if (channel == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Sending is held back by the receive side: once 0x8000 of the ring's 0x10000 bytes are
    // unread, new messages are refused until the ring drains.
    if (m_inbound.Count() >= kInboundRingBytes / 2) {
        return STATUS_NO_MEMORY;
    }
    PVOID data = nullptr;
    size_t length = 0;
    // Twenty bytes are the 12-byte message header plus the 8-byte packet header, so both can be
    // read below before the claimed size has been checked.
    if (inputLength < 20 || !NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 20, &data, &length))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto* message = static_cast<const UCHAR*>(data);
    const ULONG available = static_cast<ULONG>(length < inputLength ? length : inputLength);
    // This size is the sender's claim and counts the 12-byte message header; it is compared with
    // the bytes really received before it is used for copying.
    const ULONG size = vaderadadoLoadU32(message);
    const ULONG packetLength = KxPackedHeader::Decode(message + kMessageHeaderBytes).length;
    // The packet's own length must lie within the bytes sent as well: a longer one would carry
    // whatever an earlier packet left in the port buffer to the device.
    if (size < 20 || size > available || size - kMessageHeaderBytes > kMaxMessageBytes ||
        packetLength + kPacketHeaderBytes > KxChannelMessagePort::kMaximumMessage ||
        packetLength + kPacketHeaderBytes > size - kMessageHeaderBytes) {
        // Testing for 20 first keeps the subtraction of 12 from wrapping. With a size of 28, 16
        // bytes remain for the packet: a packet length of 8 passes, since 8 + 8 is 16, while 9 is
        // refused.
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Taken only after all checks, so a rejected message uses up no buffer of the port.
    UCHAR* buffer = channel->Port().GetFreeBuffer();
    if (buffer == nullptr) {
        return STATUS_NO_MEMORY;
    }
    std::memcpy(buffer + KxMessagePort::kHeaderOffset, message, kMessageHeaderBytes);
    std::memcpy(buffer + KxMessagePort::kPacketOffset, message + kMessageHeaderBytes,
                size - kMessageHeaderBytes);
    if (channel->SendPacket(buffer) != 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbChannelDevice::StartWorkerThread() {
    return StartThreadInSlot(kChannelThread, KxChannelWorkerThreadProc);
}

void KxUsbChannelDevice::KxChannelWorkerThreadProc(PVOID device) {
    auto* self = static_cast<KxUsbChannelDevice*>(device);
    self->WorkerThreadMain();
    self->EndThread(kChannelThread);
}

// Both ports get this callback. Despite its name it wakes the engine thread, which waits on
// m_inboundEvent, and not the channel worker, which waits on the outbound port's receive event.
void KxUsbChannelDevice::WakeWorker(void* owner) {
    // A returned buffer matters only to a packet waiting in the ring; one that comes later
    // signals by itself.
    auto* self = static_cast<KxUsbChannelDevice*>(owner);
    if (self->m_inbound.Count() != 0) {
        self->SignalWorker();
    }
}

void KxUsbChannelDevice::SignalWorker() {
    KeSetEvent(&m_inboundEvent, 0, FALSE);
}

NTSTATUS KxUsbChannelDevice::WorkerThreadMain() {
    PVOID objects[2] = {ThreadStopEvent(kChannelThread), m_outbound.ReceiveEvent().Object()};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        // Object 0 is the stop event, so a stop and a failed wait both leave the loop. A timeout
        // goes on to the writes like a signal, so a packet without a signal waits about ten
        // seconds at most for another try.
        if (wait != STATUS_WAIT_0 + 1 && wait != STATUS_TIMEOUT) {
            return wait;
        }
        // Cleared first: a packet that arrives during the writes sets it again.
        m_outbound.ReceiveEvent().Clear();
        WritePackets();
    }
}

void KxUsbChannelDevice::PacketToWrite(void* owner) {
    static_cast<KxUsbChannelDevice*>(owner)->WritePackets();
}

// The packets go out in the order the port received them: one writer at a time takes them.
void KxUsbChannelDevice::WritePackets() {
    m_writing.Run([this] {
        while (WriteNextPacket()) {
        }
    });
}

// Every packet taken from the port must be completed exactly once, either on a failure path here
// or in OnPipeWriteComplete. Failures return true as well, so one bad packet does not hold up
// those queued behind it.
bool KxUsbChannelDevice::WriteNextPacket() {
    if (!m_outbound.IsOpen()) {
        return false;
    }
    KxMessageBlock* packet = m_outbound.TakeReceived();
    if (packet == nullptr) {
        return false;
    }
    const ULONG length = packet->message.length;
    const ULONG maxPacket = BulkOutMaxPacket();
    if (BulkOutPipe() == nullptr || maxPacket == 0) {
        m_outbound.CompleteReceived(packet, STATUS_UNSUCCESSFUL);
        return true;
    }
    // A packet has to fit into one USB packet: on a pipe with 64-byte packets, 64 bytes go out and
    // 65 are refused. The second test keeps the copy below within the bytes array.
    if (length > maxPacket || length > KxChannelMessagePort::kMaximumMessage) {
        m_outbound.CompleteReceived(packet, STATUS_INVALID_DEVICE_REQUEST);
        return true;
    }
    auto* write = static_cast<KxChannelWrite*>(KxAllocate(sizeof(KxChannelWrite)));
    if (write == nullptr) {
        m_outbound.CompleteReceived(packet, static_cast<int>(0x80000004));
        return true;
    }
    write->device = this;
    write->packet = packet;
    write->length = length;
    std::memcpy(write->bytes, packet->message.address, length);
    WDFREQUEST request = nullptr;
    NTSTATUS status =
        WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(BulkOutPipe()), &request);
    if (!NT_SUCCESS(status)) {
        KxFree(write);
        m_outbound.CompleteReceived(packet, static_cast<int>(0x80000001));
        return true;
    }
    write->request = request;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // As a child of the request, the memory object goes away when the request is deleted. The
    // bytes it describes belong to the write block and are freed separately.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(request);
    WDFMEMORY memory = nullptr;
    status = WdfMemoryCreatePreallocated(&attributes, write->bytes, length, &memory);
    if (NT_SUCCESS(status)) {
        status = WdfUsbTargetPipeFormatRequestForWrite(BulkOutPipe(), request, memory, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        KxFree(write);
        m_outbound.CompleteReceived(packet, status);
        return true;
    }
    WdfRequestSetCompletionRoutine(request, KxEvtChannelWriteComplete, write);
    // Counted before the send, because the completion routine can run before WdfRequestSend
    // returns and would otherwise lower the count first.
    InterlockedIncrement(&m_writesInFlight);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    // A device that stops accepting data cannot hold the packet for ever: after 1000 ms the write
    // is cancelled and its completion routine runs with the failure.
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kWriteTimeoutMs));
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(BulkOutPipe()), &options)) {
        // The completion routine does not run for a request that was not sent, so everything is
        // undone here. The status must be read before the request is deleted.
        status = WdfRequestGetStatus(request);
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        KxFree(write);
        InterlockedDecrement(&m_writesInFlight);
        m_outbound.CompleteReceived(packet, NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status);
    }
    return true;
}

void KxUsbChannelDevice::KxEvtChannelWriteComplete(WDFREQUEST request, WDFIOTARGET,
                                                   PWDF_REQUEST_COMPLETION_PARAMS params,
                                                   WDFCONTEXT context) {
    auto* write = static_cast<KxChannelWrite*>(context);
    KxUsbChannelDevice* self = write->device;
    KxMessageBlock* packet = write->packet;
    // The device and packet pointers are copied out above because the block is gone after this.
    KxFree(write);
    self->OnPipeWriteComplete(request, packet, params->IoStatus.Status);
}

void KxUsbChannelDevice::OnPipeWriteComplete(WDFREQUEST request, KxMessageBlock* packet, NTSTATUS status) {
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    m_outbound.CompleteReceived(packet, status);
    m_outbound.SignalIfReceived();
    // Lowered last, so the write still counts as in flight while this function uses the outbound
    // port.
    InterlockedDecrement(&m_writesInFlight);
}

// ---- Device to application ----

NTSTATUS KxUsbChannelDevice::StartContinuousReader() {
    if (m_bulkInEndpoint == nullptr || BulkInPipe() == nullptr) {
        return STATUS_SUCCESS;
    }
    // The low 11 bits of wMaxPacketSize hold the packet size and the bits above have other uses,
    // so 0x1400 gives 1024. Each read therefore asks for one USB packet.
    return KxConfigureContinuousReader(BulkInPipe(), m_bulkInEndpoint->wMaxPacketSize & 0x7FFu,
                                       KxEvtChannelReadComplete, this);
}

void KxUsbChannelDevice::KxEvtChannelReadComplete(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T length,
                                                  WDFCONTEXT context) {
    static_cast<KxUsbChannelDevice*>(context)->OnContinuousReadComplete(
        static_cast<const UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr)), length);
}

void KxUsbChannelDevice::OnContinuousReadComplete(const UCHAR* data, SIZE_T length) {
    // The endpoint descriptor can be absent, and a length beyond the reader's own buffer size is
    // ignored rather than parsed.
    if (length == 0 || m_bulkInEndpoint == nullptr || length > (m_bulkInEndpoint->wMaxPacketSize & 0x7FFu) ||
        !m_inbound.IsAllocated()) {
        return;
    }
    SIZE_T at = 0;
    while (length - at >= kPacketHeaderBytes) {
        const ULONG packet = kPacketHeaderBytes + KxPackedHeader::Decode(data + at).length;
        // A packet that claims more than the rest of the transfer ends the walk. Those bytes are
        // dropped, not joined to the next transfer.
        if (packet > length - at) {
            break;
        }
        // Packets are stored back to back without their alignment padding, so DrainInboundRing
        // finds the next header right behind the previous packet. One that does not fit is dropped
        // whole and the walk goes on.
        if (m_inbound.Write(packet, data + at) == 0) {
            KX_TRACE("KxUsbChannelDevice::OnContinuousReadComplete - inbound ring full, a packet dropped");
        }
        at += KxPackedHeader::Footprint(packet - kPacketHeaderBytes);
        // Alignment can carry the position past the end: a 13-byte packet that fills a 13-byte
        // transfer moves it to 16. The loop condition subtracts unsigned values and would wrap, so
        // the walk has to stop here.
        if (at >= length) {
            break;
        }
    }
    // Routed from here rather than after a hand-off to the engine thread, which still drains
    // what waits for a free buffer.
    DrainInbound();
}

NTSTATUS KxUsbChannelDevice::EngineThreadMain() {
    PVOID objects[2] = {ThreadStopEvent(kEngineThread), &m_inboundEvent};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (wait == STATUS_TIMEOUT) {
            // A quiet period counts as a signal: the next wait returns at once and drains, which
            // retries packets left in the ring even if no wake-up came.
            KeSetEvent(&m_inboundEvent, 0, FALSE);
            continue;
        }
        if (wait != STATUS_WAIT_0 + 1) {
            return wait;
        }
        // Cleared first: a packet or a returned buffer during the drain sets it again.
        KeClearEvent(&m_inboundEvent);
        DrainInbound();
    }
}

// The ring has one reader at a time.
void KxUsbChannelDevice::DrainInbound() {
    m_draining.Run([this] { DrainInboundRing(); });
}

void KxUsbChannelDevice::DrainInboundRing() {
    for (;;) {
        UCHAR header[kPacketHeaderBytes];
        // The header is only peeked at, so the ring stays unchanged until the whole packet is
        // present and a buffer is in hand. Fewer than 8 bytes means there is nothing to send.
        if (m_inbound.Peek(kPacketHeaderBytes, header) != kPacketHeaderBytes) {
            return;
        }
        const ULONG packet = kPacketHeaderBytes + KxPackedHeader::Decode(header).length;
        if (m_inbound.Count() < packet) {
            return;
        }
        UCHAR* buffer = m_outbound.GetFreeBuffer();
        if (buffer == nullptr) {
            // Waits in the ring: a returned buffer signals the event.
            return;
        }
        // Packets from the device carry no message header, so its 12 bytes are zeroed to keep an
        // earlier use of the buffer from showing through.
        std::memset(buffer + KxMessagePort::kHeaderOffset, 0, kMessageHeaderBytes);
        m_inbound.Read(packet, buffer + KxMessagePort::kPacketOffset);
        // The packet has already left the ring, so a refused one is lost and the loop goes on with
        // the next.
        if (m_outbound.Send(buffer) != 0) {
            KX_TRACE("KxUsbChannelDevice::DrainInboundRing - a packet of %u bytes refused",
                     static_cast<unsigned>(packet));
        }
    }
}
