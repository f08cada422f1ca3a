#pragma once
// The driver's object for one KS device: at start it learns the USB product id and the AVStream
// block from the USB driver below, sizes the audio data ranges, writes the two ring headers and
// creates the filter factories.

#include "platform/ks/Ks.h"

class KxAvstreamAudioDevice {
public:
    static const KSDEVICE_DESCRIPTOR& deviceDescriptor();

    static NTSTATUS Add(PKSDEVICE device);
    static NTSTATUS Start(PKSDEVICE device, PIRP irp, PCM_RESOURCE_LIST translated, PCM_RESOURCE_LIST raw);
    static void Stop(PKSDEVICE device, PIRP irp);
    static void Remove(PKSDEVICE device, PIRP irp);
    static void SurpriseRemoval(PKSDEVICE device, PIRP irp);
    static NTSTATUS QueryPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE deviceTo,
                               DEVICE_POWER_STATE deviceFrom, SYSTEM_POWER_STATE systemTo,
                               SYSTEM_POWER_STATE systemFrom, ULONG action);
    static void SetPower(PKSDEVICE device, PIRP irp, DEVICE_POWER_STATE to, DEVICE_POWER_STATE from);

    NTSTATUS PnpStart();
    NTSTATUS GetProductId();
    NTSTATUS GetSharedBuffer();
    NTSTATUS ConfigureDataRanges();
    NTSTATUS InitRingHeaders();
    // The synchronous send on the device's event to the USB driver below.
    NTSTATUS SendInternalMessage(IO_STATUS_BLOCK& statusBlock, ULONG code, PVOID input, ULONG inputLength,
                                 PVOID output, ULONG outputLength);

    PKSDEVICE ksDevice() const { return m_ksDevice; }
    UCHAR* block() const { return m_block; }
    ULONG blockSize() const { return m_blockSize; }
    UCHAR* captureHeader() const { return m_captureHeader; }
    UCHAR* renderHeader() const { return m_renderHeader; }
    ULONG productId() const { return m_productId; }
    bool present() const { return m_present != 0; }

private:
    // Made zero-filled in pool; fields in the order of the design.
    PKSDEVICE m_ksDevice;
    KEVENT m_event;
    UCHAR* m_block;
    ULONG m_blockSize;
    UCHAR* m_captureHeader;
    UCHAR* m_renderHeader;
    ULONG m_productId;
    volatile UCHAR m_present;
};
