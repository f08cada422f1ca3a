/*
 * Carries the streaming-independent half of the USB audio device: bring-up, power changes,
 * registry settings, pipes, application handles and the routing of control codes. Start reads the
 * settings and descriptors, and OnD0Entry then opens the gate that lets user requests through. A
 * request goes to a handler by its code, and its status either completes it or, when pending,
 * leaves it with the handler, often on one of the manual queues that the completion and flush
 * methods drain later. Going down runs in reverse: applications are told to end, clients stop, and
 * the gate closes last. Most message handlers are virtual slots that a derived device fills in.
 */
#include "drivers/usb/KxUsbAudioDevice.h"

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstring>

namespace {

// Gives the trace text for a control code. The text serves tracing alone, so a code missing from
// the list is still routed normally.
const char* controlCodeName(ULONG code) {
    switch (code) {
// The # operator takes the argument unexpanded, so the returned text is the constant's identifier,
// while the case label uses its value. Two constants with equal values would therefore fail to
// compile here.
#define KX_CODE_NAME(name)                                                                                   \
    case name:                                                                                               \
        return #name;
        KX_CODE_NAME(KX_IOCTL_MESSAGE)
        KX_CODE_NAME(KX_IOCTL_DEV_CAPS)
        KX_CODE_NAME(KX_IOCTL_CALLBACK)
        KX_CODE_NAME(KX_IOCTL_GET_APP_CONTEXT)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_ACTIVATE)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_RETRIEVE)
        KX_CODE_NAME(KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR)
        KX_CODE_NAME(KX_USBLIB_IOCTL_GET_DEVICE_STATUS)
#undef KX_CODE_NAME
    default:
        return "Unknown DeviceControl";
    }
}

// Value names under the driver's Parameters key. Renaming one orphans the value already stored on
// installed systems.
const char16_t kPacketsPerQuantum[] = u"PacketsPerQuantum";
const char16_t kSawStep[] = u"SawStep";
const char16_t kDebugFlags[] = u"DebugFlags";
const char16_t kHoldOffPeriod[] = u"holdOffPeriod";
const char16_t kHoldOffMs[] = u"holdOffMs";
const char16_t kTolerateShortTakeoff[] = u"TolerateShortTakeoff";
// From here on the names are statistics: SaveRegistrySettings writes them and LoadRegistrySettings
// does not read them, so a new device object starts counting from zero and overwrites the stored
// figures.
const char16_t kLateInterrupts[] = u"LateInterrupts";
const char16_t kVeryLateInterrupts[] = u"VeryLateInterrupts";
const char16_t kResetRequests[] = u"ResetRequests";
const char16_t kMeasuredMaxIsocInterruptTime[] = u"MeasuredMaxIsocInterruptTime";

// Each value is read or written with the Parameters key opened for it alone.
template <typename Operation>
NTSTATUS withParameter(ACCESS_MASK access, const char16_t* name, Operation operation) {
    WDFKEY key = nullptr;
    NTSTATUS status =
        WdfDriverOpenParametersRegistryKey(WdfGetDriver(), access, WDF_NO_OBJECT_ATTRIBUTES, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    // The operation's status is kept across the close, so the key is released on success and
    // failure alike and the caller still sees what the read or write returned.
    status = operation(key, &valueName);
    WdfRegistryClose(key);
    return status;
}

// kValueAbsent is 1, which NT_SUCCESS also accepts. Callers that care about absence must compare
// with it explicitly; this turns it into plain success for those outside.
NTSTATUS absentAsSuccess(NTSTATUS status) {
    return status == KxUsbAudioDevice::kValueAbsent ? STATUS_SUCCESS : status;
}

// A handler that returned STATUS_PENDING has handed the request on, and it may already be
// completed elsewhere. Completing it here as well would complete it twice, so the request is not
// touched in that case.
void finish(WDFREQUEST request, NTSTATUS status, ULONG_PTR replyLength) {
    if (status != STATUS_PENDING) {
        WdfRequestCompleteWithInformation(request, status, replyLength);
    }
}

} // namespace

// A constructor cannot return a status, so the outcome of the list's initialization is kept for
// Start to report. Each latency cell gets a default, 661 frames in and 1322 out, so the tables are
// readable before real figures are set.
KxUsbAudioDevice::KxUsbAudioDevice(WDFDEVICE device) : m_device(device) {
    m_appContextsReady = m_appContexts.Initialize();
    for (ULONG row = 0; row < kLatencyRows; ++row) {
        for (ULONG column = 0; column < kLatencyColumns; ++column) {
            m_inputLatency[row][column] = kDefaultInputLatency;
            m_outputLatency[row][column] = kDefaultOutputLatency;
        }
    }
}

// The clients go first, while the members of the device they were given a pointer to still exist.
// Statistics are saved before the remaining application contexts are taken off the list.
KxUsbAudioDevice::~KxUsbAudioDevice() {
    delete m_asioClient;
    delete m_avstreamClient;
    m_asioClient = nullptr;
    m_avstreamClient = nullptr;
    if (m_configurationMemory != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(m_configurationMemory));
    }
    SaveRegistrySettings();
    for (KxAppContext* context = m_appContexts.TakeFirst(); context != nullptr;
         context = m_appContexts.TakeFirst()) {
        // The handle can outlive this object, so its link is cut before the context may be
        // deleted. A later close then finds null instead of a dangling pointer.
        if (context->File() != nullptr) {
            context->File()->appContext = nullptr;
        }
        // A context not owned by its handle is only unlisted here; its owner deletes it.
        if (context->OwnedByHandle()) {
            delete context;
        }
    }
}

// Brings the device up to the point where descriptors, traits and events are ready; it does not
// open the gate for user requests, which is OnD0Entry's part. Each step needs the ones before it,
// so most failures return at once.
NTSTATUS KxUsbAudioDevice::Start() {
    if (!m_appContextsReady) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = EnableMessages();
    if (NT_SUCCESS(status)) {
        status = LoadRegistrySettings();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The target is created once per device object; another Start reuses it and only refreshes the
    // descriptors.
    if (m_usbDevice == nullptr) {
        status = WdfUsbTargetDeviceCreate(m_device, WDF_NO_OBJECT_ATTRIBUTES, &m_usbDevice);
        if (!NT_SUCCESS(status)) {
            m_usbDevice = nullptr;
            return status;
        }
    }
    WdfUsbTargetDeviceGetDeviceDescriptor(m_usbDevice, &m_deviceDescriptor);
    if (m_deviceDescriptor.bNumConfigurations == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    status = ReadConfigurationDescriptor();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_USB_DEVICE_INFORMATION information;
    WDF_USB_DEVICE_INFORMATION_INIT(&information);
    status = WdfUsbTargetDeviceRetrieveInformation(m_usbDevice, &information);
    // A failed query skips the traits and the power policy, leaving both flags as they were. The
    // events are still initialized, and the query's failure is what Start returns at the end.
    if (NT_SUCCESS(status)) {
        m_highSpeed = (information.Traits & WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED) != 0;
        m_remoteWake = (information.Traits & WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE) != 0;
        KX_TRACE("KxUsbAudioDevice::Start - %s, %s, %s", m_highSpeed ? "high speed" : "full speed",
                 (information.Traits & WDF_USB_DEVICE_TRAIT_SELF_POWERED) != 0 ? "self powered"
                                                                               : "bus powered",
                 m_remoteWake ? "remote wake" : "no remote wake");
        if (m_remoteWake) {
            status = ApplyPowerPolicy();
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    for (KxKernelEvent& event : m_events) {
        if (!event.Initialize()) {
            return STATUS_UNSUCCESSFUL;
        }
    }
    return status;
}

// Asks twice: the first call has no buffer and is expected to fail with STATUS_BUFFER_TOO_SMALL
// while reporting the full length, the second fills a buffer of that size. m_configuration is set
// only after the second succeeds, so a non-null pointer means a filled descriptor.
NTSTATUS KxUsbAudioDevice::ReadConfigurationDescriptor() {
    USHORT length = 0;
    NTSTATUS status = WdfUsbTargetDeviceRetrieveConfigDescriptor(m_usbDevice, nullptr, &length);
    if (status != STATUS_BUFFER_TOO_SMALL || length == 0) {
        return status;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // Parented to the USB device, the memory cannot outlive the target it describes.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(m_usbDevice);
    PVOID buffer = nullptr;
    status =
        WdfMemoryCreate(&attributes, NonPagedPool, KX_TAG_DRIVER, length, &m_configurationMemory, &buffer);
    if (!NT_SUCCESS(status)) {
        m_configurationMemory = nullptr;
        return status;
    }
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(m_usbDevice, buffer, &length);
    if (NT_SUCCESS(status)) {
        m_configuration = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(buffer);
    }
    return status;
}

NTSTATUS KxUsbAudioDevice::ApplyPowerPolicy() {
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS idle;
    WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS_INIT(&idle, IdleUsbSelectiveSuspend);
    // In milliseconds: the device may be suspended after ten idle seconds, and the user may change
    // this setting.
    idle.IdleTimeout = 10000;
    idle.UserControlOfIdleSettings = IdleAllowUserControl;
    NTSTATUS status = WdfDeviceAssignS0IdleSettings(m_device, &idle);
    // Not the power-policy owner: the settings are the owner's to make.
    if (NT_SUCCESS(status) || status == STATUS_INVALID_DEVICE_REQUEST) {
        WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS wake;
        WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS_INIT(&wake);
        wake.UserControlOfWakeSettings = WakeAllowUserControl;
        status = WdfDeviceAssignSxWakeSettings(m_device, &wake);
    }
    if (NT_SUCCESS(status) || status == STATUS_INVALID_DEVICE_REQUEST) {
        return STATUS_SUCCESS;
    }
    KX_TRACE("KxUsbAudioDevice::ApplyPowerPolicy - failed: 0x%08X", static_cast<unsigned>(status));
    return status;
}

// Manual dispatch means the framework never presents these requests by itself; they wait until the
// completion, position or flush methods retrieve them. A failure stops the loop, and the queue
// that failed is null, which those methods treat as having nothing pending.
NTSTATUS KxUsbAudioDevice::CreateQueues() {
    for (WDFQUEUE& queue : m_queues) {
        WDF_IO_QUEUE_CONFIG config;
        WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
        // Without power management the framework does not hold the queue back in low power, so
        // pending requests can still be retrieved and flushed while the device is going down.
        config.PowerManaged = WdfFalse;
        const NTSTATUS status = WdfIoQueueCreate(m_device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
        if (!NT_SUCCESS(status)) {
            queue = nullptr;
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// The record is initialized even for a null pipe, which clears what an earlier pipe left behind
// and sets the size the framework checks. The index is not range-checked and must be below
// kPipeCount.
void KxUsbAudioDevice::SetPipe(ULONG index, WDFUSBPIPE pipe) {
    m_pipes[index] = pipe;
    WDF_USB_PIPE_INFORMATION_INIT(&m_pipeInfo[index]);
    if (pipe != nullptr) {
        WdfUsbTargetPipeGetInformation(pipe, &m_pipeInfo[index]);
    }
}

// One failing pipe does not keep the others from starting. The result is the last failure, or
// success when there was none.
NTSTATUS KxUsbAudioDevice::StartPipes() {
    NTSTATUS result = STATUS_SUCCESS;
    for (WDFUSBPIPE pipe : m_pipes) {
        if (pipe != nullptr) {
            const NTSTATUS status = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
            if (!NT_SUCCESS(status)) {
                result = status;
            }
        }
    }
    return result;
}

NTSTATUS KxUsbAudioDevice::StopPipes() {
    for (WDFUSBPIPE pipe : m_pipes) {
        if (pipe != nullptr) {
            // Cancelling sent I/O makes the stop wait until the requests already with the pipe
            // have come back, so none is left in flight afterwards.
            WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(pipe), WdfIoTargetCancelSentIo);
        }
    }
    return STATUS_SUCCESS;
}

// The target is stopped first because a pipe must have no transfers pending when it is reset. It
// is started again whether or not the reset worked, so a failed reset does not leave the pipe
// stopped.
NTSTATUS KxUsbAudioDevice::ResetPipe(WDFUSBPIPE pipe) {
    if (pipe == nullptr) {
        return kResetNoPipe;
    }
    WDFIOTARGET target = WdfUsbTargetPipeGetIoTarget(pipe);
    WdfIoTargetStop(target, WdfIoTargetCancelSentIo);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
    // Bounds the synchronous reset, so a device that does not answer costs the caller about 10 ms
    // and gives kResetTimedOut.
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(10));
    const NTSTATUS status = WdfUsbTargetPipeResetSynchronously(pipe, nullptr, &options);
    WdfIoTargetStart(target);
    if (NT_SUCCESS(status)) {
        return STATUS_SUCCESS;
    }
    KX_TRACE("KxUsbAudioDevice::ResetPipe - failed: 0x%08X", static_cast<unsigned>(status));
    return status == STATUS_IO_TIMEOUT ? kResetTimedOut : kResetFailed;
}

NTSTATUS KxUsbAudioDevice::SelectAlternateSetting(WDFUSBINTERFACE usbInterface, UCHAR settingIndex) {
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS params;
    WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(&params, settingIndex);
    return WdfUsbInterfaceSelectSetting(usbInterface, WDF_NO_OBJECT_ATTRIBUTES, &params);
}

NTSTATUS KxUsbAudioDevice::SetClientFormat(ULONG kind, const KxAudioFormat& format) {
    // The kind indexes the converters: one outside the three kinds would write past them.
    KX_TRACE("KxUsbAudioDevice::SetClientFormat - %s", KxClientKindName(kind));
    if (kind >= kClientKinds) {
        return STATUS_INVALID_PARAMETER;
    }
    // Formats hold the sample rate as a float, and kernel code must preserve the thread's
    // floating-point state before using it. Nothing between Save and Restore may return early.
    KxFpuGuard fpu;
    fpu.Save();
    for (ULONG pair = 0; pair < kPairsPerClient; ++pair) {
        // The directions are opposite: input converters go from the device's format to the
        // client's, output converters from the client's to the device's. Kind 1, pair 3 is
        // converter 1 * 10 + 3 = 13 in both arrays.
        SrcInput(kind, pair).SetFormat(m_deviceFormat, format);
        SrcOutput(kind, pair).SetFormat(format, m_deviceFormat);
    }
    fpu.Restore();
    return STATUS_SUCCESS;
}

// The signed test comes first so that negative numbers stored as unsigned go to the low end:
// 0xFFFFFFFF reads as -1 and gives 1, not 6. Otherwise 0 gives 1, 4 stays 4 and 9 gives 6.
ULONG KxUsbAudioDevice::ClampPacketsPerQuantum(ULONG value) {
    const LONG signedValue = static_cast<LONG>(value);
    if (signedValue < 1) {
        return 1;
    }
    return value > kMaxPacketsPerQuantum ? kMaxPacketsPerQuantum : value;
}

NTSTATUS KxUsbAudioDevice::ReadRegistryValue(const char16_t* name, ULONG* value) {
    ULONG read = 0;
    const NTSTATUS status = withParameter(KEY_READ, name, [&read](WDFKEY key, PCUNICODE_STRING valueName) {
        return WdfRegistryQueryULong(key, valueName, &read);
    });
    // Absence is split from real failures so that callers can write a default back. The read went
    // into a local, so the caller's variable keeps its earlier value here and on failure.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return kValueAbsent;
    }
    if (NT_SUCCESS(status)) {
        *value = read;
    }
    return status;
}

NTSTATUS KxUsbAudioDevice::WriteRegistryValue(const char16_t* name, ULONG value) {
    return withParameter(KEY_WRITE, name, [value](WDFKEY key, PCUNICODE_STRING valueName) {
        return WdfRegistryAssignULong(key, valueName, value);
    });
}

// Runs in Start and again on each application open, so an edited value takes effect without a
// restart of the device. The first four reads drop their status: a missing value simply leaves the
// member's current setting.
NTSTATUS KxUsbAudioDevice::LoadRegistrySettings() {
    ReadRegistryValue(kSawStep, &m_sawStep);
    ReadRegistryValue(kDebugFlags, &m_debugFlags);
    ReadRegistryValue(kHoldOffPeriod, &m_holdOffPeriod);
    ReadRegistryValue(kHoldOffMs, &m_holdOffMs);
    NTSTATUS status = ReadRegistryValue(kPacketsPerQuantum, &m_configuredPacketsPerQuantum);
    if (status == kValueAbsent) {
        // Writes the setting now in force, not a fixed default, so the value becomes visible in
        // the registry for editing.
        status = WriteRegistryValue(kPacketsPerQuantum, m_configuredPacketsPerQuantum);
    }
    // Unbounded, a stored 9 would build transfers of 72 packets over buffers of 48.
    m_configuredPacketsPerQuantum = ClampPacketsPerQuantum(m_configuredPacketsPerQuantum);
    status = ReadRegistryValue(kTolerateShortTakeoff, &m_tolerateShortTakeoff);
    if (status == kValueAbsent) {
        m_tolerateShortTakeoff = 0;
        status = WriteRegistryValue(kTolerateShortTakeoff, 0);
    }
    return absentAsSuccess(status);
}

// Runs when a handle closes and when the device object ends. Each write is tried even if an
// earlier one failed.
NTSTATUS KxUsbAudioDevice::SaveRegistrySettings() {
    WriteRegistryValue(kPacketsPerQuantum, m_configuredPacketsPerQuantum);
    WriteRegistryValue(kLateInterrupts, m_lateInterrupts);
    WriteRegistryValue(kVeryLateInterrupts, m_veryLateInterrupts);
    WriteRegistryValue(kResetRequests, static_cast<ULONG>(m_resetRequests));
    // The registry value is an integer, so the fraction of the measured time is dropped.
    return WriteRegistryValue(kMeasuredMaxIsocInterruptTime,
                              static_cast<ULONG>(m_measuredMaxIsocInterruptTime));
}

// The descriptor type goes in the high byte of wValue and the index in the low byte: type 3, index
// 2 gives 0x0302. `data` must have room for the incoming length. On failure the length is left
// alone, and in this base class the transfer is refused until a derived device overrides it.
NTSTATUS KxUsbAudioDevice::GetDescriptor(UCHAR type, UCHAR index, PVOID data, USHORT* length) {
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 0, 0, USB_REQUEST_GET_DESCRIPTOR,
                                      static_cast<USHORT>(type << 8 | index), 0x0409);
    setup.wLength = *length;
    const NTSTATUS status = SendControlTransferSync(&setup, data);
    if (NT_SUCCESS(status)) {
        *length = setup.wLength;
    }
    return status;
}

void KxUsbAudioDevice::SetAppContextsTerminate(bool terminate) {
    m_appContexts.ForEach([terminate](KxAppContext* context) { context->SetTerminate(terminate); });
}

// The termination mark is taken back before the state changes, so the first user request let in
// does not meet contexts still marked as ending.
NTSTATUS KxUsbAudioDevice::OnD0Entry(WDF_POWER_DEVICE_STATE) {
    SetAppContextsTerminate(false);
    m_deviceState = kStateStarted;
    return STATUS_SUCCESS;
}

// A client that already exists is kept, so a call after a partial failure makes only the missing
// one.
NTSTATUS KxUsbAudioDevice::CreateClients() {
    if (m_asioClient == nullptr) {
        m_asioClient = new KxAsioClient(this);
    }
    if (m_avstreamClient == nullptr) {
        m_avstreamClient = new KxAvstreamClient(this);
    }
    return m_asioClient != nullptr && m_avstreamClient != nullptr ? STATUS_SUCCESS
                                                                  : STATUS_INSUFFICIENT_RESOURCES;
}

// Each client is stopped before its shared memory is released, since transfers still running could
// use that memory. A client that is not running is left as it is, which makes a second call
// harmless.
void KxUsbAudioDevice::StopClients() {
    // The stops wait for the transfers in flight, so no list lock is held here.
    if (m_asioClient != nullptr && m_asioClient->IsRunning()) {
        m_asioClient->StopAndClear();
        m_asioClient->DetachShared();
    }
    if (m_avstreamClient != nullptr && m_avstreamClient->IsRunning()) {
        m_avstreamClient->StopPin(KxAvstreamClient::kCapturePin);
        m_avstreamClient->StopPin(KxAvstreamClient::kRenderPin);
        m_avstreamClient->DetachShared();
    }
}

NTSTATUS KxUsbAudioDevice::CompleteCaptureThresholdRequest() {
    WDFQUEUE queue = m_queues[kCaptureThresholdQueue];
    if (queue == nullptr) {
        // A missing queue answers just as an empty one does, so callers handle one case.
        return STATUS_NO_MORE_ENTRIES;
    }
    WDFREQUEST request = nullptr;
    const NTSTATUS status = WdfIoQueueRetrieveNextRequest(queue, &request);
    if (NT_SUCCESS(status)) {
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
    }
    return status;
}

// The count still to play lives in the request's own input buffer, little-endian, so partial
// progress survives requeueing. With 300 bytes played and requests of 200 and 150 waiting, the
// first completes, leaving 100, and the second goes back with 50. Bytes left over when no request
// waits are dropped, not credited to later ones.
void KxUsbAudioDevice::AdvanceRenderPosition(ULONG bytes) {
    WDFQUEUE queue = m_queues[kRenderPositionQueue];
    while (bytes > 0 && queue != nullptr) {
        WDFREQUEST request = nullptr;
        if (!NT_SUCCESS(WdfIoQueueRetrieveNextRequest(queue, &request))) {
            return;
        }
        PVOID buffer = nullptr;
        const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &buffer, nullptr);
        if (!NT_SUCCESS(status)) {
            WdfRequestCompleteWithInformation(request, status, 0);
            return;
        }
        auto* remaining = static_cast<std::uint8_t*>(buffer);
        const ULONG count = vaderadadoLoadU32(remaining);
        // An exact match is not partial: the request completes below and the loop ends with no
        // bytes left.
        if (bytes < count) {
            vaderadadoStoreU32(remaining, count - bytes);
            WdfRequestRequeue(request);
            return;
        }
        bytes -= count;
        vaderadadoStoreU32(remaining, 0);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0);
    }
}

// An index out of range or a queue never created counts as success, there being nothing to flush.
// Requests that arrive during the loop are flushed too, as it runs until the queue reports no more
// entries.
NTSTATUS KxUsbAudioDevice::FlushQueue(ULONG index) {
    WDFQUEUE queue = index < kQueueCount ? m_queues[index] : nullptr;
    if (queue == nullptr) {
        return STATUS_SUCCESS;
    }
    for (;;) {
        WDFREQUEST request = nullptr;
        const NTSTATUS status = WdfIoQueueRetrieveNextRequest(queue, &request);
        if (status == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
    }
}

NTSTATUS KxUsbAudioDevice::OnD0Exit(WDF_POWER_DEVICE_STATE) {
    SetAppContextsTerminate(true);
    // Comes after the mark, so applications learn of the end before their streams stop.
    StopClients();
    // The applications close their handles on the end of callbacks.
    for (int wait = 0; wait < 50 && m_appContexts.Count(false) != 0; ++wait) {
        LARGE_INTEGER interval;
        // A negative interval is relative and counts 100 ns units: 50 * 10000 of them are 50 ms.
        interval.QuadPart = -50 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    m_deviceState = kStateStopped;
    return STATUS_SUCCESS;
}

void KxUsbAudioDevice::OnSurpriseRemoval() {
    SetAppContextsTerminate(true);
    StopClients();
}

// Tries each of the 224 ids at most once, starting where the last call ended, so a released id is
// not reused right away. The lock covers both the search and the counter.
ULONG KxUsbAudioDevice::NextAppContextId() {
    // Ids in use are skipped: a wrapped id handed out twice would let a callback request reach
    // the first holder of the id.
    m_appContexts.Lock();
    ULONG id = 0;
    for (ULONG tries = 0; tries < kAppContextIdLimit - kFirstAppContextId && id == 0; ++tries) {
        const ULONG candidate = m_nextAppContextId;
        // Wraps inside the range: after 255 the next candidate is 32, never 0, which stands for no
        // id.
        m_nextAppContextId = candidate + 1 == kAppContextIdLimit ? kFirstAppContextId : candidate + 1;
        if (m_appContexts.FindById(candidate, true) == nullptr) {
            id = candidate;
        }
    }
    m_appContexts.Unlock();
    return id;
}

// The settings are reloaded even for a handle that already has a context, and their status is the
// result unless memory or the list fails. The handle is linked only after the context is listed,
// so a failed Add leaves the handle without one.
NTSTATUS KxUsbAudioDevice::OpenAppContext(FILE_CONTEXT* file) {
    const NTSTATUS status = LoadRegistrySettings();
    if (file->appContext != nullptr) {
        return status;
    }
    const ULONG id = NextAppContextId();
    if (id == 0) {
        KX_TRACE("KxUsbAudioDevice::OpenAppContext - every application id is in use");
        return status;
    }
    auto* context = new KxAppContext(id, true);
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->StartThread();
    if (!m_appContexts.Add(context)) {
        delete context;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->SetFile(file);
    file->appContext = context;
    return status;
}

NTSTATUS KxUsbAudioDevice::CloseAppContext(FILE_CONTEXT* file) {
    const NTSTATUS status = SaveRegistrySettings();
    KxAppContext* context = file->appContext;
    if (context == nullptr) {
        return status;
    }
    // Unlisting comes first, so notices and termination marks sent to the list no longer reach a
    // context about to be deleted.
    m_appContexts.Remove(context);
    // What the application held must be given back here, or an application that exits without
    // cleaning up would keep ASIO exclusive or the audio blocked for the rest.
    if (context->OwnsAsio() && m_asioClient != nullptr) {
        m_asioClient->ReleaseExclusive();
    }
    if (context->BlocksAudio()) {
        for (KxAudioClient* client :
             {static_cast<KxAudioClient*>(m_asioClient), static_cast<KxAudioClient*>(m_avstreamClient)}) {
            if (client != nullptr) {
                client->Unblock();
            }
        }
    }
    if (context->OwnedByHandle()) {
        delete context;
    }
    // Makes a repeated close stop at the null check above after saving the settings.
    file->appContext = nullptr;
    return status;
}

// The increment is interlocked because notices can come from several threads at once; the total is
// later saved as a statistic.
void KxUsbAudioDevice::NotifyClients(ULONG code) {
    if (code == 2) {
        InterlockedIncrement(&m_resetRequests);
    }
    m_appContexts.ForEach([code](KxAppContext* context) { context->PostNotice(code); });
}

NTSTATUS KxUsbAudioDevice::IsMessageEnabled(ULONG code) const {
    // The failure value is negative as an NTSTATUS, so NT_SUCCESS rejects it.
    return m_caps.isEnabled(code) ? STATUS_SUCCESS : static_cast<NTSTATUS>(0x80000000);
}

// Both control-code entry points use this list, so a code added here is routed to OnInternalIoctl
// from user mode as well as from the stream driver. The no-op code is left out and is answered on
// the internal path only.
bool KxUsbAudioDevice::IsInternalIoctl(ULONG code) {
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return true;
    default:
        return false;
    }
}

void KxUsbAudioDevice::OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                         SIZE_T inputLength, ULONG controlCode) {
    KX_TRACE("KxUsbAudioDevice::OnIoDeviceControl - %s", controlCodeName(controlCode));
    WDFFILEOBJECT fileObject = WdfRequestGetFileObject(request);
    // File contexts hang on the file object, so a request without one cannot be tied to an
    // application and is refused along with those arriving outside the started state.
    if (m_deviceState != kStateStarted || fileObject == nullptr) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    DEVICE_CONTEXT* context = KxGetDeviceContext(m_device);
    FILE_CONTEXT* file = KxGetFileContext(fileObject);
    ULONG_PTR replyLength = 0;
    // Stands for codes that match no case, which are then completed as invalid.
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    switch (controlCode) {
    case KX_IOCTL_MESSAGE:
        status = OnMessage(context, file, request, outputLength, inputLength, &replyLength);
        break;
    case KX_IOCTL_DEV_CAPS:
        status = OnGetDevCaps(queue, request, outputLength, inputLength, &replyLength);
        break;
    case KX_IOCTL_CALLBACK:
        status = OnCallback(context, file, request);
        break;
    case KX_IOCTL_GET_APP_CONTEXT:
        status = OnGetAppContext(context, file, request, outputLength, inputLength, &replyLength);
        break;
    case KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
    case KX_USBLIB_IOCTL_GET_DEVICE_STATUS:
        status = OnUsbLibIoctl(controlCode, request, outputLength, inputLength, &replyLength);
        break;
    default:
        if (IsInternalIoctl(controlCode)) {
            status = OnInternalIoctl(controlCode, request, outputLength, inputLength, &replyLength);
        }
        break;
    }
    finish(request, status, replyLength);
}

// There is no file object here, so messages go to OnInternalMessage, which takes no file context,
// unlike OnMessage on the user path.
void KxUsbAudioDevice::OnIoInternalDeviceControl(WDFQUEUE, WDFREQUEST request, SIZE_T outputLength,
                                                 SIZE_T inputLength, ULONG controlCode) {
    ULONG_PTR replyLength = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (controlCode == KX_IOCTL_MESSAGE) {
        status =
            OnInternalMessage(KxGetDeviceContext(m_device), request, outputLength, inputLength, &replyLength);
    } else if (controlCode == KX_INTERNAL_IOCTL_NOP) {
        status = STATUS_SUCCESS;
    } else if (IsInternalIoctl(controlCode)) {
        status = OnInternalIoctl(controlCode, request, outputLength, inputLength, &replyLength);
    }
    finish(request, status, replyLength);
}

// Called in the sending thread before the request is queued, the one point where the sender's
// address space is sure to be current. Requests other than the message code are not touched.
void KxUsbAudioDevice::OnIoInCallerContext(WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    if (parameters.Type == WdfRequestTypeDeviceControl &&
        parameters.Parameters.DeviceIoControl.IoControlCode == KX_IOCTL_MESSAGE) {
        PrepareMessageInCallerContext(KxGetDeviceContext(m_device), request,
                                      parameters.Parameters.DeviceIoControl.OutputBufferLength,
                                      parameters.Parameters.DeviceIoControl.InputBufferLength);
    }
}

NTSTATUS KxUsbAudioDevice::OnUsbLibIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T,
                                         ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (code == KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR) {
        return OnGetDeviceDescriptor(request, outputLength, replyLength);
    }
    if (code == KX_USBLIB_IOCTL_GET_DEVICE_STATUS) {
        return OnGetDeviceStatus(request, outputLength, replyLength);
    }
    KX_TRACE("KxUsbAudioDevice::OnUsbLibIoctl - unknown code 0x%08X", static_cast<unsigned>(code));
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Answers from the copy Start took, without USB traffic. An output buffer smaller than the
// descriptor is refused by the retrieval, so the copy cannot run past it.
NTSTATUS KxUsbAudioDevice::OnGetDeviceDescriptor(WDFREQUEST request, SIZE_T, ULONG_PTR* replyLength) {
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, sizeof(USB_DEVICE_DESCRIPTOR), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::memcpy(buffer, &m_deviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    *replyLength = sizeof(USB_DEVICE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbAudioDevice::OnGetDeviceStatus(WDFREQUEST request, SIZE_T, ULONG_PTR* replyLength) {
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 1, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 0, 0, USB_REQUEST_GET_STATUS, 0, 0);
    setup.wLength = 2;
    // The transfer asks for two bytes while the caller may offer just one, so it lands in a local
    // buffer first. A one-byte output then gets the first byte and a count of 1; a 64-byte output
    // gets at most 2.
    UCHAR statusBytes[2] = {};
    status = SendControlTransferSync(&setup, statusBytes);
    if (NT_SUCCESS(status)) {
        // The bytes the device sent, as many as the caller's buffer holds.
        const size_t count = setup.wLength < length ? setup.wLength : length;
        std::memcpy(buffer, statusBytes, count);
        *replyLength = count;
    }
    return status;
}
