#include "drivers/avstream/KxAvstreamSend.h"

#include "drivers/avstream/KxAvstreamNames.h"
#include "platform/kernel/KxTrace.h"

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
