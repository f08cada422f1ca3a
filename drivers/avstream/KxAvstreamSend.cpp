#include "drivers/avstream/KxAvstreamSend.h"

#include "drivers/avstream/KxAvstreamNames.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxAvsmFormatMessage.h"
#include "vaderadado/common/KxAvsmPinMessage.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstdint>

NTSTATUS KxSendSynchronous(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                           PVOID input, ULONG inputLength, PVOID output, ULONG outputLength) {
    if (lower == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KeClearEvent(event);
    statusBlock = IO_STATUS_BLOCK{STATUS_SUCCESS, 0};
    PIRP irp = IoBuildDeviceIoControlRequest(code, lower, input, inputLength, output, outputLength, TRUE,
                                             event, &statusBlock);
    if (irp == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = IofCallDriver(lower, irp);
    if (status == STATUS_PENDING) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = -50000000LL;
        status = KeWaitForSingleObject(event, Executive, KernelMode, FALSE, &timeout);
        if (status == STATUS_SUCCESS) {
            status = statusBlock.Status;
        }
    }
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
