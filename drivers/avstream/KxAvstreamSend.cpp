#include "drivers/avstream/KxAvstreamSend.h"

#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxAvsmFormatMessage.h"
#include "vaderadado/common/KxAvsmPinMessage.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The status block and the room for the reply of one synchronous send. A request still
// outstanding when its sender stops waiting would write them after the sender's frame is gone,
// so they live in pool, and whichever of the sender and the completion comes last frees them.
struct SyncSendRecord {
    IO_STATUS_BLOCK statusBlock;
    volatile LONG state;
    ULONG code;
    UCHAR reply[1];
};

constexpr LONG kSendWaiting = 0;
constexpr LONG kSendCompleted = 1;
constexpr LONG kSendAbandoned = 2;

NTSTATUS syncSendCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* record = static_cast<SyncSendRecord*>(context);
    if (InterlockedCompareExchange(&record->state, kSendCompleted, kSendWaiting) == kSendAbandoned) {
        // The sender has moved on, maybe to a next send on the same event: the request finishes
        // touching neither that event nor the record, which goes now.
        KX_TRACE("KxSendSynchronous() - code 0x%08X completed after its wait ended: %s (0x%08X)",
                 record->code, KxNtStatusName(irp->IoStatus.Status),
                 static_cast<ULONG>(irp->IoStatus.Status));
        irp->UserIosb = nullptr;
        irp->UserEvent = nullptr;
        irp->UserBuffer = nullptr;
        KxFreePool(record);
    }
    return STATUS_CONTINUE_COMPLETION;
}

} // namespace

NTSTATUS KxSendSynchronous(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                           PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    statusBlock = IO_STATUS_BLOCK{STATUS_SUCCESS, 0};
    if (lower == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* record =
        static_cast<SyncSendRecord*>(KxAllocatePool(offsetof(SyncSendRecord, reply) + outputLength + 1));
    if (record == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    record->code = code;
    KeClearEvent(event);
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, input, inputLength,
                                             output != nullptr ? record->reply : nullptr, outputLength, TRUE,
                                             event, &record->statusBlock);
    if (irp == nullptr) {
        KxFreePool(record);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    IoSetCompletionRoutine(irp, syncSendCompleted, record, TRUE, TRUE, TRUE);
    NTSTATUS status = IofCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -50000000LL;
        status = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
        if (status != STATUS_SUCCESS) {
            if (InterlockedCompareExchange(&record->state, kSendAbandoned, kSendWaiting) == kSendWaiting) {
                KX_TRACE(
                    "KxSendSynchronous() - code 0x%08X: no answer within 5 s (0x%08X), the request is left "
                    "outstanding",
                    code, static_cast<ULONG>(status));
                return status;
            }
            // The completion came as the wait ended and is finishing the request now.
            KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
        }
        status = record->statusBlock.Status;
    }
    statusBlock = record->statusBlock;
    if (output != nullptr && NT_SUCCESS(record->statusBlock.Status)) {
        const ULONG_PTR bytes =
            record->statusBlock.Information < outputLength ? record->statusBlock.Information : outputLength;
        std::memcpy(output, record->reply, bytes);
    }
    KxFreePool(record);
    if (!NT_SUCCESS(status) || status == STATUS_TIMEOUT) {
        KX_TRACE("KxSendSynchronous() - code 0x%08X: %s", code, KxNtStatusName(status));
    }
    return status;
}

NTSTATUS KxSendPended(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                      PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                      PIO_COMPLETION_ROUTINE completion, PVOID context, volatile LONG* outstanding) {
    // The pin's one status block is written by the I/O manager when each request completes; it is
    // not cleared here, where a previous request's completion may still be writing it.
    if (lower == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KeResetEvent(event);
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, input, inputLength, output, outputLength, TRUE,
                                             event, &statusBlock);
    if (irp == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KIRQL irql = 0;
    IoAcquireCancelSpinLock(&irql);
    IoSetCompletionRoutine(irp, completion, context, TRUE, TRUE, FALSE);
    IoReleaseCancelSpinLock(irql);
    InterlockedIncrement(outstanding);
    return IofCallDriver(lower, irp);
}

NTSTATUS KxSendPinMessage(PDEVICE_OBJECT lower, PKEVENT event, ULONG code, ULONG pinKind) {
    KxAvsmPinMessage message;
    message.code = code;
    message.pinKind = pinKind;
    std::uint8_t bytes[KxAvsmPinMessage::kSize] = {};
    message.write(bytes, sizeof bytes);
    IO_STATUS_BLOCK statusBlock{};
    return KxSendSynchronous(lower, event, statusBlock, KX_IOCTL_MESSAGE, bytes, sizeof bytes, nullptr, 0);
}

NTSTATUS KxSendFormatMessage(PDEVICE_OBJECT lower, PKEVENT event, ULONG bits, ULONG rate, ULONG pinKind,
                             ULONG channels) {
    KxAvsmFormatMessage message;
    message.bitsPerSample = bits;
    message.sampleRate = rate;
    message.pinKind = pinKind;
    message.channels = channels;
    std::uint8_t bytes[KxAvsmFormatMessage::kSize] = {};
    message.write(bytes, sizeof bytes);
    IO_STATUS_BLOCK statusBlock{};
    return KxSendSynchronous(lower, event, statusBlock, KX_IOCTL_MESSAGE, bytes, sizeof bytes, nullptr, 0);
}
