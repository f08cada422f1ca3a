/*
 * Builds the device object, brings it up and down with power, and keeps the monitor level in the
 * registry. The constructor gives the base a fixed geometry and copies the latency tables. Start
 * then makes queues, buffers, threads and the bulk IN reader in that order, so what runs finds the
 * memory it uses. Power entry and exit start and stop the bulk IN pipe, and the destructor stops
 * the reader first and frees memory last. The engine thread sleeps on m_inboundEvent, which
 * OnCallback sets as well as the reader.
 */
#include "drivers/usb/KxFamilyDDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"

#include <cstring>

namespace {

// Slots of m_pipes. The interrupt pipes take two from kInterruptSlot on: IN in slot 2, OUT in slot
// 3.
constexpr ULONG kBulkInSlot = 0;
constexpr ULONG kBulkOutSlot = 1;
constexpr ULONG kInterruptSlot = 2;

// Rows: packets per quantum 1 to 6; columns: the ASIO buffer-size index 0 to 6.
constexpr ULONG kInputLatency[6][7] = {
    {0, 162, 241, 397, 703, 1319, 2547}, {0, 206, 283, 437, 746, 1358, 2583},
    {0, 245, 320, 475, 784, 1395, 2628}, {0, 283, 363, 514, 801, 1438, 2665},
    {0, 326, 401, 557, 864, 1477, 2705}, {0, 390, 439, 594, 904, 1517, 2743}};
// Indexed like the input table: 1 packet per quantum with buffer index 3 gives 397 in and 926 out.
constexpr ULONG kOutputLatency[6][7] = {
    {0, 379, 562, 926, 1639, 3079, 5942},  {0, 482, 660, 1021, 1740, 3168, 6027},
    {0, 571, 748, 1109, 1828, 3254, 6132}, {0, 660, 847, 1198, 1869, 3355, 6219},
    {0, 762, 936, 1299, 2015, 3446, 6312}, {0, 910, 1025, 1385, 2108, 3539, 6401}};

KxStreamFamilyDevice::Geometry familyDGeometry() {
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = KxFamilyDDevice::kChannels;
    geometry.slotBytes = KxFamilyDDevice::kSampleBytes;
    geometry.workBufferBytes = KxFamilyDDevice::kWorkBufferBytes;
    geometry.asioRenderWithGain = false;
    geometry.expectedInFrames = 0;
    geometry.emptyRingBytes = KxFamilyDDevice::kEmptyRingPacketBytes;
    geometry.emptyRingPerMicroframe = false;
    geometry.testTone = false;
    geometry.emptyTransferFrames = 0;
    geometry.packetsPerQuantum = 1;
    geometry.streamThreadQuietMs = 0;
    geometry.waitsInside = false;
    return geometry;
}

} // namespace

KxFamilyDDevice::KxFamilyDDevice(WDFDEVICE device)
    : KxStreamFamilyDevice(device, familyDGeometry()), m_writer(&m_writerWorkEvent, kWriteTimeoutMs) {
    // Both bounds are tested, so a larger kLatencyRows or kLatencyColumns cannot read past the 6
    // by 7 tables.
    for (ULONG row = 0; row < kLatencyRows && row < 6; ++row) {
        for (ULONG column = 0; column < kLatencyColumns && column < 7; ++column) {
            m_inputLatency[row][column] = kInputLatency[row][column];
            m_outputLatency[row][column] = kOutputLatency[row][column];
        }
    }
    // A notification event stays set until the engine thread clears it, so a signal that comes
    // while the thread is busy is not lost.
    KeInitializeEvent(&m_inboundEvent, NotificationEvent, FALSE);
}

KxFamilyDDevice::~KxFamilyDDevice() {
    // The reader, the threads and the write completion reach the rings and this object.
    if (BulkInPipe() != nullptr) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(BulkInPipe()), WdfIoTargetCancelSentIo);
    }
    EndSlotThread(kEngineThread);
    EndSlotThread(kWriterThread);
    // The writer thread has ended by now, so only a transfer already sent is left. It reads from
    // m_packetBuffer, which must outlive it.
    WaitForWritesOnTheWire("KxFamilyDDevice::~KxFamilyDDevice");
    FreeTransfers();
    KxFree(m_packetBuffer);
}

NTSTATUS KxFamilyDDevice::CreateQueues() {
    // Room for 32 driver messages of 24 bytes and one byte more, 769 bytes in all.
    if (!m_writerRing.Create(kDriverMessages * kDriverMessageBytes + 1)) {
        return STATUS_UNSUCCESSFUL;
    }
    NTSTATUS status = KxUsbMessageDevice::CreateQueues();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_IO_QUEUE_CONFIG config;
    // Manual dispatch leaves the requests in the queue until ServeWrites fetches them, which keeps
    // the writes one at a time.
    WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
    config.PowerManaged = WdfTrue;
    status = WdfIoQueueCreate(m_device, &config, WDF_NO_OBJECT_ATTRIBUTES, &m_extraQueues[0]);
    if (!NT_SUCCESS(status)) {
        m_extraQueues[0] = nullptr;
    }
    return status;
}

NTSTATUS KxFamilyDDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The threads and the reader started below use this memory without further null checks, so an
    // allocation failure must end the start here.
    m_packetBuffer = static_cast<UCHAR*>(KxAllocate(kRingBytes));
    if (m_packetBuffer == nullptr ||
        !m_inLengths.Create(PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG))) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!m_inbound.Allocate(kRingBytes) || !m_inbound.IsAllocated() || !m_reassembly.Allocate(kRingBytes) ||
        !m_reassembly.IsAllocated() || !m_pellane.Allocate(kRingBytes) || !m_pellane.IsAllocated()) {
        return STATUS_UNSUCCESSFUL;
    }
    status = StartThreadInSlot(kEngineThread, KxEngineThreadProc);
    if (NT_SUCCESS(status)) {
        status = StartThreadInSlot(kWriterThread, KxWriterThreadProc);
    }
    if (NT_SUCCESS(status)) {
        status = StartBulkInReader();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Only queues the question. The answer comes later over bulk IN, and HandleDriverMessage then
    // stores the version and sends the monitor level.
    RequestDspVersion();
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyDDevice::EnableMessages() {
    // Callback types 0 and 4 are what the family delivers: an application registers for them.
    for (ULONG code : {0u, 2u, 3u, 4u, 517u, 577u, 578u, 579u, 640u, 641u, 1152u, 1153u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyDDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The index is the interface number: interface 0 gets setting 1, interface 1 gets setting 0.
    static const UCHAR settings[] = {1, 0};
    const NTSTATUS status = SelectConfiguration(settings, sizeof(settings));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    FindEndpoints(0, 1);
    return FindEndpoints(1, 0);
}

void KxFamilyDDevice::TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                               const WDF_USB_PIPE_INFORMATION& information) {
    const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    if (information.PipeType == WdfUsbPipeTypeBulk) {
        SetPipe(in ? kBulkInSlot : kBulkOutSlot, pipe);
    } else if (information.PipeType == WdfUsbPipeTypeInterrupt) {
        SetPipe(kInterruptSlot + (in ? 0 : 1), pipe);
    } else {
        KxStreamFamilyDevice::TakePipe(interfaceNumber, pipe, information);
    }
}

WDFUSBPIPE KxFamilyDDevice::BulkInPipe() const {
    return m_pipes[kBulkInSlot];
}

WDFUSBPIPE KxFamilyDDevice::BulkOutPipe() const {
    return m_pipes[kBulkOutSlot];
}

ULONG KxFamilyDDevice::BulkOutMaxPacket() const {
    // Zero stands for a missing pipe; WriteDeviceMessage fails the message on it.
    return m_pipes[kBulkOutSlot] != nullptr ? m_pipeInfo[kBulkOutSlot].MaximumPacketSize : 0;
}

float KxFamilyDDevice::MonitorLevel() const {
    const ULONG bits = MonitorBits();
    float level = 0.0f;
    // Copies the bit pattern without converting the number: 0x3F800000 becomes 1.0.
    std::memcpy(&level, &bits, sizeof(level));
    return level;
}

NTSTATUS KxFamilyDDevice::SaveRegistrySettings() {
    KxUsbMessageDevice::SaveRegistrySettings();
    return WriteRegistryValue(u"OnBoardMonitorLevel", MonitorBits());
}

NTSTATUS KxFamilyDDevice::LoadRegistrySettings() {
    KxUsbMessageDevice::LoadRegistrySettings();
    ULONG bits = MonitorBits();
    NTSTATUS status = ReadRegistryValue(u"OnBoardMonitorLevel", &bits);
    if (status == kValueAbsent) {
        // With no stored value, the current level is written, so the next load finds one.
        status = WriteRegistryValue(u"OnBoardMonitorLevel", bits);
    } else if (NT_SUCCESS(status)) {
        SetMonitorBits(bits);
    }
    return status == kValueAbsent ? STATUS_SUCCESS : status;
}

NTSTATUS KxFamilyDDevice::OnD0Entry(WDF_POWER_DEVICE_STATE previous) {
    KxUsbMessageDevice::OnD0Entry(previous);
    if (BulkInPipe() == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Bytes from before the power change may end in the middle of a packet. They go before the
    // pipe starts, or new data would be parsed from the wrong offset.
    m_inbound.Clear(false);
    m_reassembly.Clear(false);
    m_pellane.Clear(false);
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(BulkInPipe()));
}

NTSTATUS KxFamilyDDevice::OnD0Exit(WDF_POWER_DEVICE_STATE target) {
    if (BulkInPipe() != nullptr) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(BulkInPipe()), WdfIoTargetCancelSentIo);
    }
    return KxUsbMessageDevice::OnD0Exit(target);
}

NTSTATUS KxFamilyDDevice::OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) {
    const NTSTATUS status = KxUsbMessageDevice::OnCallback(context, file, request);
    // DeliverInbound holds a record back until every open context has a request pending. Without
    // this signal a held record would wait for the next packet or the thread's timeout.
    KeSetEvent(&m_inboundEvent, 0, FALSE);
    return status;
}

void KxFamilyDDevice::AsioLatencyReply(ULONG* input, ULONG* output) {
    KxUsbMessageDevice::AsioLatencyReply(input, output);
}

KxUsbAudioDevice* KxMakeFamilyDDevice(WDFDEVICE device) {
    // The object holds a record buffer of 65548 bytes, far more than a kernel stack, so it has to
    // come from the heap.
    return new KxFamilyDDevice(device);
}
