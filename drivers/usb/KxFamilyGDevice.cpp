/*
 * Brings the USB audio device up and moves it between idle and streaming. Start builds the queues,
 * buffers and message pool, asks for the clock rate, fills the pipe slots, then starts the stream
 * thread and configures the bulk readers. Streaming switches alternate settings and replaces the
 * isochronous slots, while the bulk slots keep the pipes that SelectInterfacePairs took. The
 * stream thread waits on four extra events and passes them to the bulk send, notice and MIDI work.
 * Teardown ends the thread first and frees the pool last.
 */
#include "drivers/usb/KxFamilyGDevice.h"

#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxUsbTargetSetup.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

constexpr ULONG kClockBufferBytes = 100;
constexpr UCHAR kClockRequestType = 0xA1;
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
// A class request to an entity carries the entity in the high byte of wIndex and the interface in
// the low one: entity 0x10 on interface 1.
constexpr USHORT kClockSourceOnControlInterface = 0x1001;
constexpr ULONG kDeviceRate = 48000;
constexpr ULONG kNoEffectCode = 0x80002000;

KxStreamFamilyDevice::Geometry familyGGeometry() {
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = KxFamilyGDevice::kChannels;
    geometry.slotBytes = KxFamilyGDevice::kSlotBytes;
    geometry.workBufferBytes = KxFamilyGDevice::kWorkBufferBytes;
    geometry.asioRenderWithGain = false;
    // Bits 5, 6 and 7 give 0xE0: 48000 frames over 8000 microframes a second make 6 per
    // microframe, with one more or less allowed.
    geometry.expectedInFrames = 1u << 5 | 1u << 6 | 1u << 7;
    geometry.emptyRingBytes = KxFamilyGDevice::kEmptyRingFrameBytes;
    geometry.emptyRingPerMicroframe = true;
    geometry.testTone = true;
    geometry.emptyTransferFrames = 0;
    geometry.packetsPerQuantum = KxFamilyGDevice::kDefaultPacketsPerQuantum;
    geometry.streamThreadQuietMs = KxFamilyGDevice::kStreamThreadQuietMs;
    geometry.waitsInside = false;
    return geometry;
}

} // namespace

KxFamilyGDevice::KxFamilyGDevice(WDFDEVICE device) : KxStreamFamilyDevice(device, familyGGeometry()) {
    m_freeList.Initialize();
    m_outbound.Initialize();
    m_inbound.Initialize();
    // Notification events stay signalled until cleared by hand, which OnExtraStreamEvent does
    // before it serves them.
    for (KEVENT* event : {&m_outboundQueued, &m_inboundReady}) {
        KeInitializeEvent(event, NotificationEvent, FALSE);
    }
}

KxFamilyGDevice::~KxFamilyGDevice() {
    // The thread first: a start it is serving would make transfers beside their freeing.
    EndStreamThread();
    FreeTransfers();
    // The readers and the write completions reach the pool and this object.
    StopReaders();
    // Unlike OnD0Exit, this waits without a limit, because a bus write's completion still uses
    // this object, the pool and its lock.
    while (!WaitForWrites(kWriteDrainWaits)) {
        KX_TRACE("KxFamilyGDevice::~KxFamilyGDevice - bulk writes still in flight");
    }
    FreeBspPool();
}

// The order matters: the pool exists before a reader or the stream thread can need it, and the
// pipes are taken before StartReaders asks for their packet sizes. A failure returns at once and
// leaves what was built to the destructor.
NTSTATUS KxFamilyGDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG entries = PacketsPerBuffer();
    if (!m_inLengths.Create(entries * sizeof(ULONG) + sizeof(ULONG))) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!m_midiIn.Allocate(kMidiRingBytes) || !m_midiIn.IsAllocated()) {
        return STATUS_UNSUCCESSFUL;
    }
    status = CreateBspPool();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const NTSTATUS cur = GetClockFrequency();
    const NTSTATUS range = GetClockFrequencyRange();
    // Keeps the first failure of the two. A bad clock does not fail Start; CheckStreamStart
    // refuses streaming later instead.
    m_clockStatus = !NT_SUCCESS(cur) ? cur : range;
    SelectInterfacePairs();
    status = StartThreadInSlot(kStreamThread, KxStreamThreadProc);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return StartReaders();
}

NTSTATUS KxFamilyGDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 5u, 519u, 577u, 578u, 579u, 646u, 1155u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyGDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FindEndpoints(kOutInterface, kStreamingSetting);
    return FindEndpoints(kInInterface, kStreamingSetting);
}

// Puts the interfaces on their idle setting and then collects pipes from each. This is where the
// bulk slots are filled.
NTSTATUS KxFamilyGDevice::SelectInterfacePairs() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = KxSelectInterfaceSettings(m_usbDevice, nullptr, 0, kIdleSetting);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::SelectInterfacePairs - selection failed: 0x%08X",
                 static_cast<unsigned>(status));
    } else {
        const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(m_usbDevice);
        for (UCHAR i = 0; i < count; ++i) {
            TakePipes(WdfUsbTargetDeviceGetInterface(m_usbDevice, i), false);
        }
    }
    return status;
}

// Sorts pipes into slots by type, direction and interface: bulk on kBusInterface is the device
// bus, bulk elsewhere is MIDI. With isochOnly set, bulk pipes are left alone, so a change of
// streaming setting does not disturb them.
void KxFamilyGDevice::TakePipes(WDFUSBINTERFACE usbInterface, bool isochOnly) {
    if (usbInterface == nullptr) {
        return;
    }
    const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
    const UCHAR pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
    for (UCHAR j = 0; j < pipes; ++j) {
        WDF_USB_PIPE_INFORMATION information;
        WDF_USB_PIPE_INFORMATION_INIT(&information);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, j, &information);
        if (pipe == nullptr) {
            continue;
        }
        // Turns off the framework's demand that buffer sizes be multiples of the maximum packet,
        // which a 4-byte MIDI write would not meet.
        WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
        ULONG slot = kPipeCount;
        if (information.PipeType == WdfUsbPipeTypeIsochronous) {
            slot = in ? kIsochInPipe : kIsochOutPipe;
        } else if (information.PipeType == WdfUsbPipeTypeBulk && !isochOnly) {
            if (number == kBusInterface) {
                slot = in ? kBusInPipe : kBusOutPipe;
            } else {
                slot = in ? kMidiInPipe : kMidiOutPipe;
            }
        }
        if (slot == kPipeCount) {
            // The unit has no interrupt endpoints; the base keeps no slot for them.
            KX_TRACE("KxFamilyGDevice::TakePipes - interface %u pipe 0x%02X of type %d left", number,
                     information.EndpointAddress, static_cast<int>(information.PipeType));
            continue;
        }
        SetPipe(slot, pipe);
        // Only isochronous targets are started here; the bulk IN pipes are started in OnD0Entry.
        if (slot == kIsochInPipe || slot == kIsochOutPipe) {
            WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
        }
    }
}

NTSTATUS KxFamilyGDevice::SelectSetting(UCHAR interfaceNumber, UCHAR setting, bool takePipes) {
    WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, interfaceNumber);
    if (usbInterface == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = SelectAlternateSetting(usbInterface, setting);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::SelectSetting - interface %u setting %u: 0x%08X", interfaceNumber, setting,
                 static_cast<unsigned>(status));
        return status;
    }
    if (takePipes) {
        TakePipes(usbInterface, true);
    }
    return status;
}

NTSTATUS KxFamilyGDevice::SelectStreamingSettings() {
    const NTSTATUS status = SelectSetting(kInInterface, kStreamingSetting, true);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SelectSetting(kOutInterface, kStreamingSetting, true);
}

// Both interfaces are tried even if the first fails, and the slots are cleared whatever the
// outcome, so no stale pipe handle is used. The OUT interface decides the status.
NTSTATUS KxFamilyGDevice::SelectIdleSettings() {
    SelectSetting(kInInterface, kIdleSetting, false);
    const NTSTATUS status = SelectSetting(kOutInterface, kIdleSetting, false);
    // The streaming settings' pipes are gone with them.
    SetPipe(kIsochInPipe, nullptr);
    SetPipe(kIsochOutPipe, nullptr);
    return status;
}

void KxFamilyGDevice::OnStartStreaming() {
    if (m_avstreamClient != nullptr) {
        m_avstreamClient->SetDefeat2ChannelOutputReposition(1);
    }
}

void KxFamilyGDevice::OnRunStartRequest() {
    OnStartStreaming();
}

NTSTATUS KxFamilyGDevice::CheckStreamStart() {
    // A unit that refused its clock or answered another rate does not stream at 48 kHz.
    return NT_SUCCESS(m_clockStatus) ? STATUS_SUCCESS : STATUS_DEVICE_DATA_ERROR;
}

// The order here fixes the index that OnExtraStreamEvent switches on, so both must change
// together. Returns how many were stored: with room for 3, the MIDI render event is left out.
ULONG KxFamilyGDevice::ExtraStreamEvents(PVOID* objects, ULONG room) {
    PVOID extra[] = {&m_outboundQueued, &m_inboundReady, MidiRetrieveEvent().Object(),
                     MidiRenderEvent().Object()};
    const ULONG count = sizeof(extra) / sizeof(extra[0]);
    for (ULONG i = 0; i < count && i < room; ++i) {
        objects[i] = extra[i];
    }
    return count < room ? count : room;
}

// Each event is cleared before its work runs. A signal that arrives during the work then wakes the
// thread again; clearing afterwards would lose it.
void KxFamilyGDevice::OnExtraStreamEvent(ULONG index) {
    switch (index) {
    case 0:
        KeClearEvent(&m_outboundQueued);
        SendQueuedBspMessages();
        break;
    case 1:
        KeClearEvent(&m_inboundReady);
        NotifyInbound();
        break;
    case 2:
        MidiRetrieveEvent().Clear();
        DeliverMidiIn();
        break;
    default:
        MidiRenderEvent().Clear();
        SendMidiOut();
        break;
    }
}

// The three counts are read under separate lock holds, so they may not add up to the pool size.
void KxFamilyGDevice::OnStreamThreadQuiet() {
    KX_TRACE("KxFamilyGDevice::StreamThreadMain - free %u, outbound %u, inbound %u",
             static_cast<unsigned>(FreeBspBuffers()), static_cast<unsigned>(OutboundBspMessages()),
             static_cast<unsigned>(InboundBspMessages()));
}

void KxFamilyGDevice::OnStreamStopped() {
    SaveRegistrySettings();
}

NTSTATUS KxFamilyGDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    // Answered as success without dispatch, and replyLength is left as the caller set it.
    if (code == kNoEffectCode) {
        return STATUS_SUCCESS;
    }
    return DispatchInternalCode(code, request, outputLength, inputLength, replyLength);
}

// Reads a rate from the clock source by control transfer and compares it with 48000. The length
// asked for must fit in kClockBufferBytes. The buffer is zeroed first, so an answer that brings no
// data reads as 0 Hz.
NTSTATUS KxFamilyGDevice::SendClockRequest(UCHAR request, USHORT length, const char* what) {
    auto* buffer = static_cast<UCHAR*>(KxAllocate(kClockBufferBytes));
    if (buffer == nullptr) {
        KX_TRACE("KxFamilyGDevice::%s - no buffer", what);
        return STATUS_SUCCESS;
    }
    std::memset(buffer, 0, kClockBufferBytes);
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.bmRequestType = kClockRequestType;
    setup.bRequest = request;
    setup.wValue = kSamplingFrequencyControl;
    setup.wIndex = kClockSourceOnControlInterface;
    setup.wLength = length;
    NTSTATUS status = SendControlTransferSync(&setup, buffer);
    ULONG first = 0;
    // The current rate starts at byte 0. A range answer opens with a two-byte count, so its first
    // rate, the minimum, starts at byte 2; 14 bytes hold that count and one range of three 32-bit
    // values.
    std::memcpy(&first, buffer + (request == kRequestCur ? 0 : 2), sizeof(first));
    KX_TRACE("KxFamilyGDevice::%s - 0x%08X, %u bytes, %u Hz", what, static_cast<unsigned>(status),
             static_cast<unsigned>(setup.wLength), static_cast<unsigned>(first));
    // The device rate stays 48000: an answer of another rate marks the clock as failed.
    if (NT_SUCCESS(status) && first != kDeviceRate) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    KxFree(buffer);
    return status;
}

NTSTATUS KxFamilyGDevice::GetClockFrequency() {
    return SendClockRequest(kRequestCur, 4, "GetClockFrequency");
}

NTSTATUS KxFamilyGDevice::GetClockFrequencyRange() {
    return SendClockRequest(kRequestRange, 14, "GetClockFrequencyRange");
}

KxUsbAudioDevice* KxMakeFamilyGDevice(WDFDEVICE device) {
    return new KxFamilyGDevice(device);
}
