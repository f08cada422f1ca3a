#pragma once
// The device class of the two-channel audio-class-2 units of product ids 0x5061 to 0x5066: 2
// capture and 2 render channels of 24 bits in 4-byte slots at 48 kHz, 5 or 6 frames of 8 bytes
// per microframe, implicit feedback, on five interfaces; the streaming ones are 3 (OUT) and 4 (IN),
// setting 1 each. Start and stop are family G's, deferred to the stream thread (STATUS_PENDING to
// the caller), and select the whole configuration again, as family E does.
//
// Its device bus is a reduced one: 646 answers 512 whatever the pipes, and 1155 writes are
// checked, queued and given back to the free list by the stream thread without being sent;
// nothing is ever read (a header-only read is refused as an empty write).

#include "drivers/usb/KxStreamFamilyDevice.h"
#include "drivers/usb/lib/KxLink.h"
#include "drivers/usb/lib/KxLockHandle.h"

class KxFamilyFDevice : public KxStreamFamilyDevice {
public:
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kSlotBytes = 4;
    static constexpr ULONG kFrameBytes = kChannels * kSlotBytes;
    static constexpr ULONG kWorkBufferBytes = 3552;
    static constexpr ULONG kDefaultPacketsPerQuantum = 2;
    static constexpr ULONG kEmptyRingFrameBytes = 4 * 96;
    static constexpr ULONG kEmptyTransferFrames = 8;
    static constexpr ULONG kStreamThreadQuietMs = 10000;
    static constexpr UCHAR kOutInterface = 3;
    static constexpr UCHAR kInInterface = 4;
    static constexpr ULONG kBspBuffers = 32;
    static constexpr ULONG kBspBufferBytes = 1072;
    static constexpr ULONG kBspPoolBytes = 0x8600;
    static constexpr ULONG kBspPayloadBytes = 1028;
    static constexpr ULONG kBspMtu = 512;

    explicit KxFamilyFDevice(WDFDEVICE device);
    ~KxFamilyFDevice() override;

    // The queues, the message device's start, the IN-length ring, the message pool, the idle
    // settings (unchecked) and the stream thread.
    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // The endpoints of interface 3 and 4 at setting 1; no configuration descriptor: refused.
    NTSTATUS ConfigurePipes() override;
    // 646: {16, 646, 0, 512}.
    NTSTATUS OnImHwcfgGetBspMtu(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;
    // 1155: a payload of 1 to the payload limit is queued; success, 0 bytes.
    NTSTATUS OnImKxBspRaw(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                          SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;

    ULONG FreeBspBuffers();
    ULONG OutboundBspMessages();
    // Messages the stream thread gave back unsent.
    ULONG DiscardedBspMessages() const {
        return static_cast<ULONG>(InterlockedCompareExchange(const_cast<volatile LONG*>(&m_discarded), 0, 0));
    }
    // The payload limit: the maximum packet of the family's bulk OUT pipe, 512 until one is found.
    ULONG PayloadLimit() const { return m_familyOutInfo.MaximumPacketSize; }
    WDFUSBPIPE FamilyBulkInPipe() const { return m_familyIn; }
    WDFUSBPIPE FamilyBulkOutPipe() const { return m_familyOut; }

protected:
    // The pairs (0, 0), (1, 0), (2, 0), (3, 1), (4, 1).
    NTSTATUS SelectStreamingConfiguration() override;
    // Every interface at setting 0; the iso pipes are cleared.
    NTSTATUS SelectIdleConfiguration() override;
    // Bulk pipes of interface 0 are the base's pair, of any other interface the family's.
    void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                  const WDF_USB_PIPE_INFORMATION& information) override;
    ULONG ExtraStreamEvents(PVOID* objects, ULONG room) override;
    // Outbound-queued: every queued message goes back to the free list.
    void OnExtraStreamEvent(ULONG index) override;

private:
    struct KxBspMessage {
        KxLink link;
        ULONG size;
        ULONG code;
        ULONG flags;
        UCHAR payload[kBspPayloadBytes];
    };
    static_assert(sizeof(KxBspMessage) <= kBspBufferBytes, "a message fits its buffer");

    WDFUSBPIPE m_familyIn = nullptr;
    WDFUSBPIPE m_familyOut = nullptr;
    WDF_USB_PIPE_INFORMATION m_familyInInfo{};
    WDF_USB_PIPE_INFORMATION m_familyOutInfo{};
    UCHAR* m_pool = nullptr;
    KxLockHandle* m_queueLock = nullptr;
    KxLink m_freeList{};
    KxLink m_outbound{};
    ULONG m_freeCount = 0;
    ULONG m_totalCount = 0;
    ULONG m_outboundCount = 0;
    volatile LONG m_discarded = 0;
    KEVENT m_outboundQueued{};
};

KxUsbAudioDevice* KxMakeFamilyFDevice(WDFDEVICE device);
