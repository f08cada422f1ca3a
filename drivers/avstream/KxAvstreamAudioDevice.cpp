/*
 * Handles the Plug and Play life of one KS device and prepares what its filters need. Add creates
 * the object and a slot in the global device table; PnpStart then queries the driver below, fills
 * the data ranges, writes the ring headers and creates the filter factories, in that order. Stop
 * forgets the ring headers but keeps the block and the product id, so that a later start can write
 * them again. Removal frees the table slot, while the object itself belongs to the KS device's
 * object bag.
 */
#include "drivers/avstream/KxAvstreamAudioDevice.h"

#include "drivers/avstream/KxAvstreamCaptureFilter.h"
#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamMidi.h"
#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxAvstreamProduct.h"
#include "drivers/avstream/KxAvstreamRenderFilter.h"
#include "drivers/avstream/KxAvstreamSend.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvsmPidReply.h"
#include "vaderadado/common/KxAvsmSharedBufferReply.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include <cstdint>

namespace {

const KSDEVICE_DISPATCH kDispatch = [] {
    // Value initialisation leaves the callbacks not named below null, which KS takes as not
    // supplied.
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Add = KxAvstreamAudioDevice::Add;
    dispatch.Start = KxAvstreamAudioDevice::Start;
    dispatch.Stop = KxAvstreamAudioDevice::Stop;
    dispatch.Remove = KxAvstreamAudioDevice::Remove;
    dispatch.SurpriseRemoval = KxAvstreamAudioDevice::SurpriseRemoval;
    dispatch.QueryPower = KxAvstreamAudioDevice::QueryPower;
    dispatch.SetPower = KxAvstreamAudioDevice::SetPower;
    return dispatch;
}();

// The filter count is zero, so KS creates no factories by itself; PnpStart does so once the data
// ranges are filled.
const KSDEVICE_DESCRIPTOR kDescriptor = {&kDispatch, 0, nullptr, KSDEVICE_DESCRIPTOR_VERSION};

// Context is set only at the end of a successful Add, so callers check the result for null.
KxAvstreamAudioDevice* objectOf(PKSDEVICE device) {
    return static_cast<KxAvstreamAudioDevice*>(device->Context);
}

// Lays out one ring: the header, one record per channel, then two spans of kAreaSpan bytes, with
// the data starting after the second. The offsets count from the ring's own start, so the same
// function serves both halves of the block. For 8 channels the records end at kRecordsOffset + 8 *
// kSize, and the data begins 2 * kAreaSpan later.
void writeHeader(UCHAR* at, ULONG deviceCaptureChannels, ULONG channels) {
    KxAvstreamRingHeader header;
    header.version = KxAvstreamRingHeader::kVersion;
    header.magic = KxAvstreamRingHeader::kMagic;
    header.deviceCaptureChannels = deviceCaptureChannels;
    header.channelCount = channels;
    header.recordsOffset = KxAvstreamRingHeader::kRecordsOffset;
    header.recordsEnd = KxAvstreamRingHeader::kRecordsOffset + KxAvstreamBufferRecord::kSize * channels;
    header.recordAreaOffset = header.recordsEnd + KxAvstreamRingHeader::kAreaSpan;
    header.dataOffset = header.recordAreaOffset + KxAvstreamRingHeader::kAreaSpan;
    header.dataSize = KxAvstreamRingHeader::kDataSize;
    header.write(at, KxAvstreamRingHeader::kSize);
}

} // namespace

const KSDEVICE_DESCRIPTOR& KxAvstreamAudioDevice::deviceDescriptor() {
    return kDescriptor;
}

NTSTATUS KxAvstreamAudioDevice::Add(PKSDEVICE device) {
    KxDeviceTable& table = g_kxDeviceTable;
    if (table.count >= KxDeviceTable::kSlots) {
        KX_TRACE("KxAvstreamAudioDevice::Add() - the device table is full");
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG slot = 0;
    // The loop needs no bound of its own: count is below kSlots and equals the number of filled
    // slots, so an empty one exists. Code that changes a slot must change count with it.
    while (table.slots[slot] != nullptr) {
        ++slot;
    }
    table.slots[slot] = device;
    ++table.count;
    // No constructor runs on this memory; the fields not set below rely on the pool being
    // zero-filled.
    auto* object = static_cast<KxAvstreamAudioDevice*>(KxAllocatePool(sizeof(KxAvstreamAudioDevice)));
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (object != nullptr) {
        object->m_ksDevice = device;
        KeInitializeEvent(&object->m_event, NotificationEvent, FALSE);
        object->m_present = 1;
        // The device mutex is held while the object bag is changed.
        KsAcquireDevice(device);
        // On success the bag owns the object and releases it through KxFreePool with the device.
        // On failure ownership stays here, hence the explicit free below.
        status = KsAddItemToObjectBag(device->Bag, object, KxFreePool);
        if (NT_SUCCESS(status)) {
            device->Context = object;
        } else {
            KxFreePool(object);
        }
        KsReleaseDevice(device);
    }
    // Gives back the slot claimed above, whether the allocation or the bag failed, so that a
    // failed Add leaves the table as it was.
    if (!NT_SUCCESS(status)) {
        table.slots[slot] = nullptr;
        --table.count;
    }
    return status;
}

NTSTATUS KxAvstreamAudioDevice::Start(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    KxAvstreamAudioDevice* object = objectOf(device);
    return object == nullptr ? STATUS_INVALID_DEVICE_REQUEST : object->PnpStart();
}

NTSTATUS KxAvstreamAudioDevice::PnpStart() {
    if (m_ksDevice->Started) {
        return STATUS_SUCCESS;
    }
    // A null block means that no earlier start got as far as the shared buffer, so the whole
    // sequence runs again. The product id comes first because both the data ranges and the ring
    // headers are derived from it.
    if (m_block == nullptr) {
        NTSTATUS status = GetProductId();
        if (NT_SUCCESS(status)) {
            ConfigureDataRanges();
            status = GetSharedBuffer();
            if (NT_SUCCESS(status)) {
                status = InitRingHeaders();
            }
        }
        // A failed set-up is traced but does not end the start: the factories are still created,
        // and the header pointers stay null.
        if (!NT_SUCCESS(status)) {
            KX_TRACE("KxAvstreamAudioDevice::PnpStart() - the ring is not set up: %s",
                     KxNtStatusName(status));
        }
    } else if (m_captureHeader == nullptr) {
        // A start after a stop: the headers were forgotten at the stop and are written again,
        // so the pins have a ring once more.
        InitRingHeaders();
    }
    PDEVICE_OBJECT fdo = m_ksDevice->FunctionalDeviceObject;
    // The device mutex is held across the creation of all the factories and released at the single
    // exit below.
    KsAcquireDevice(m_ksDevice);
    KX_TRACE("KxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Capture)");
    // KSCREATE_ITEM_FREEONSTOP ties the factory to the started state: it goes away when the device
    // stops, so each start creates it anew.
    NTSTATUS status = KsCreateFilterFactory(fdo, &KxAvstreamCaptureFilter::descriptor(), u"GLOBAL", nullptr,
                                            KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxAvstreamAudioDevice::PnpStart() - capture factory: %s", KxNtStatusName(status));
    }
    KX_TRACE("KxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Render)");
    status = KsCreateFilterFactory(fdo, &KxAvstreamRenderFilter::descriptor(), u"AudioRender", nullptr,
                                   KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    // From here status holds the result of the latest factory, and that is what the start returns:
    // the render factory without MIDI, the MIDI render factory with it. Failures of the earlier
    // ones are only traced.
    if (KxAvstreamProduct::lookup(m_productId).midi) {
        if (!NT_SUCCESS(status)) {
            KX_TRACE("KxAvstreamAudioDevice::PnpStart() - render factory: %s", KxNtStatusName(status));
        }
        status = KsCreateFilterFactory(fdo, &KxAvstreamMidiFilters::capture(), u"MidiCapture", nullptr,
                                       KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
        if (!NT_SUCCESS(status)) {
            KX_TRACE("KxAvstreamAudioDevice::PnpStart() - MIDI capture factory: %s", KxNtStatusName(status));
        }
        status = KsCreateFilterFactory(fdo, &KxAvstreamMidiFilters::render(), u"MidiRender", nullptr,
                                       KSCREATE_ITEM_FREEONSTOP, nullptr, nullptr, nullptr);
    }
    KsReleaseDevice(m_ksDevice);
    return status;
}

// Sends to the next lower device object and waits on the object's single event, so the sends of
// one device must not overlap.
NTSTATUS KxAvstreamAudioDevice::SendInternalMessage(IO_STATUS_BLOCK& statusBlock, ULONG code, PVOID input,
                                                    ULONG inputLength, PVOID output, ULONG outputLength) {
    if (m_ksDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return KxSendSynchronous(m_ksDevice->NextDeviceObject, &m_event, statusBlock, code, input, inputLength,
                             output, outputLength);
}

NTSTATUS KxAvstreamAudioDevice::GetProductId() {
    std::uint8_t buffer[KxAvsmPidReply::kSize] = {};
    VaderadadoMessageHeader header;
    header.code = AVSM_GET_PID;
    header.write(buffer, sizeof buffer);
    IO_STATUS_BLOCK statusBlock{};
    // One buffer carries both request and reply: the input length covers just the message header,
    // the output length the whole reply.
    const NTSTATUS status = SendInternalMessage(statusBlock, KX_IOCTL_MESSAGE, buffer,
                                                VaderadadoMessageHeader::kSize, buffer, sizeof buffer);
    KxAvsmPidReply reply;
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (!KxAvsmPidReply::read(buffer, sizeof buffer, reply)) {
        return STATUS_UNSUCCESSFUL;
    }
    // Stored only after both the send and the parse succeeded; until then the id stays 0, which
    // the methods below take as unknown.
    m_productId = reply.productId;
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamAudioDevice::GetSharedBuffer() {
    std::uint8_t buffer[KxAvsmSharedBufferReply::kSize] = {};
    VaderadadoMessageHeader header;
    header.code = AVSM_GET_SHARED_BUFFER;
    header.write(buffer, sizeof buffer);
    IO_STATUS_BLOCK statusBlock{};
    const NTSTATUS status = SendInternalMessage(statusBlock, KX_IOCTL_MESSAGE, buffer,
                                                VaderadadoMessageHeader::kSize, buffer, sizeof buffer);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KxAvsmSharedBufferReply reply;
    // Address 0 is refused even in a well-formed reply, because a null m_block is how PnpStart and
    // InitRingHeaders recognise that there is no block.
    if (!KxAvsmSharedBufferReply::read(buffer, sizeof buffer, reply) || reply.address == 0) {
        return STATUS_UNSUCCESSFUL;
    }
    m_blockSize = reply.blockSize;
    // The address is used directly as a pointer in this driver. The block is supplied by the
    // driver below and is not freed here.
    m_block = reinterpret_cast<UCHAR*>(static_cast<std::uintptr_t>(reply.address));
    return STATUS_SUCCESS;
}

// Writes the product's limits into the shared range tables, so it has to run before the filter
// factories offer them. With no product id the tables keep their values and the call succeeds. An
// unknown product still has its looked-up values written, but the result is a failure.
NTSTATUS KxAvstreamAudioDevice::ConfigureDataRanges() {
    if (m_productId == 0) {
        return STATUS_SUCCESS;
    }
    const KxAvstreamProduct product = KxAvstreamProduct::lookup(m_productId);
    for (ULONG i = 0; i < KxAvstreamDataRanges::kCount; ++i) {
        // For products with a stereo alternative, ranges 0 and 1 carry the full channel counts and
        // those from index 2 on carry 2 channels.
        const bool stereo = product.stereoAlternative && i >= 2;
        KSDATARANGE_AUDIO& capture = KxAvstreamDataRanges::capture[i];
        KSDATARANGE_AUDIO& render = KxAvstreamDataRanges::render[i];
        capture.MaximumChannels = stereo ? 2 : product.captureChannels;
        render.MaximumChannels = stereo ? 2 : product.renderChannels;
        if (product.limit48k) {
            capture.MaximumSampleFrequency = 48000;
            render.MaximumSampleFrequency = 48000;
        }
    }
    return product.known ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS KxAvstreamAudioDevice::InitRingHeaders() {
    if (m_block == nullptr || m_productId == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const KxAvstreamProduct product = KxAvstreamProduct::lookup(m_productId);
    if (!product.known) {
        return STATUS_UNSUCCESSFUL;
    }
    // Capture takes the first half of the block and render the second; a block of 65536 bytes
    // would put the render header at 32768. Both headers carry the capture channel count of the
    // device, while the last argument sizes each ring's own records.
    writeHeader(m_block, product.captureChannels, product.captureChannels);
    writeHeader(m_block + m_blockSize / 2, product.captureChannels, product.renderChannels);
    // The pointers are set after both headers are written, so a non-null pointer stands for a
    // filled header.
    m_captureHeader = m_block;
    m_renderHeader = m_block + m_blockSize / 2;
    return STATUS_SUCCESS;
}

void KxAvstreamAudioDevice::Stop(PKSDEVICE device, PIRP) {
    KxAvstreamAudioDevice* object = objectOf(device);
    if (object != nullptr) {
        // The null capture header is what makes the next PnpStart write the headers again without
        // asking for the block a second time.
        object->m_captureHeader = nullptr;
        object->m_renderHeader = nullptr;
    }
}

namespace {

void emptySlot(PKSDEVICE device) {
    KxDeviceTable& table = g_kxDeviceTable;
    for (PKSDEVICE& slot : table.slots) {
        // count drops only on a match, so a surprise removal followed by a normal removal of the
        // same device is counted once.
        if (slot == device) {
            slot = nullptr;
            --table.count;
            break;
        }
    }
}

} // namespace

void KxAvstreamAudioDevice::Remove(PKSDEVICE device, PIRP) {
    // A device removed without a surprise removal would otherwise leave its slot pointing at a
    // freed KS device and, ten removals on, refuse every new device.
    emptySlot(device);
}

void KxAvstreamAudioDevice::SurpriseRemoval(PKSDEVICE device, PIRP) {
    emptySlot(device);
    KxAvstreamAudioDevice* object = objectOf(device);
    if (object != nullptr) {
        // Only the flag changes here; the object stays in the device's bag, so present() can still
        // be asked after the hardware is gone.
        object->m_present = 0;
    }
}

// Agrees to each power change without looking at the states.
NTSTATUS KxAvstreamAudioDevice::QueryPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE, DEVICE_POWER_STATE,
                                           SYSTEM_POWER_STATE, SYSTEM_POWER_STATE, ULONG) {
    return STATUS_SUCCESS;
}

void KxAvstreamAudioDevice::SetPower(PKSDEVICE, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from) {
    // The DEVICE_POWER_STATE values start with D0 at 1, so one is subtracted for the trace: 4
    // prints as D3.
    KX_TRACE("KxAvstreamAudioDevice::SetPower() - D%d to D%d", static_cast<int>(from) - 1,
             static_cast<int>(to) - 1);
}
