#pragma once
// Framework requests, I/O targets and memory objects. Requests that arrive are completed once;
// requests the driver makes are formatted for a target, sent (asynchronously, or synchronously
// with a time-out) and reused. A sent request's completion routine runs on the sending device's
// DPC thread at DISPATCH_LEVEL, in completion order.

#include "platform/kernel/ExPool.h"
#include "platform/kernel/WdfIoQueue.h"

// Memory objects: own (from the pool, freed with the object) or preallocated (the caller's).
NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG tag, SIZE_T size,
                         WDFMEMORY* memory, PVOID* buffer);
NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, SIZE_T size,
                                     WDFMEMORY* memory);
PVOID WdfMemoryGetBuffer(WDFMEMORY memory, SIZE_T* size);

struct WDF_REQUEST_PARAMETERS {
    ULONG Size;
    UCHAR MinorFunction;
    WDF_REQUEST_TYPE Type;
    union {
        struct {
            SIZE_T OutputBufferLength;
            SIZE_T InputBufferLength;
            ULONG IoControlCode;
        } DeviceIoControl;
    } Parameters;
};
inline void WDF_REQUEST_PARAMETERS_INIT(WDF_REQUEST_PARAMETERS* parameters) {
    *parameters = WDF_REQUEST_PARAMETERS{};
    parameters->Size = sizeof(WDF_REQUEST_PARAMETERS);
}
void WdfRequestGetParameters(WDFREQUEST request, WDF_REQUEST_PARAMETERS* parameters);

// STATUS_BUFFER_TOO_SMALL when the buffer is shorter than `minimumLength`.
NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, SIZE_T minimumLength, PVOID* buffer,
                                       SIZE_T* length);
NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, SIZE_T minimumLength, PVOID* buffer,
                                        SIZE_T* length);
NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory);
NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory);

// A second completion of a request is a bug check.
void WdfRequestComplete(WDFREQUEST request, NTSTATUS status);
void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information);
void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information);
ULONG_PTR WdfRequestGetInformation(WDFREQUEST request);
NTSTATUS WdfRequestGetStatus(WDFREQUEST request);
WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request);
WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request);
PIRP WdfRequestWdmGetIrp(WDFREQUEST request);

NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE queue);
// Puts a request taken from a manual queue back at the head of that queue.
NTSTATUS WdfRequestRequeue(WDFREQUEST request);

// A request in the driver's hands that the cancel routine may take while it waits; unmarking
// answers STATUS_CANCELLED when the cancel routine already has it.
using PFN_WDF_REQUEST_CANCEL = void (*)(WDFREQUEST request);
void WdfRequestMarkCancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel);
NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request);

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET target, WDFREQUEST* request);

struct WDF_REQUEST_REUSE_PARAMS {
    ULONG Size;
    ULONG Flags;
    NTSTATUS Status;
    PIRP NewIrp;
};
inline void WDF_REQUEST_REUSE_PARAMS_INIT(WDF_REQUEST_REUSE_PARAMS* params, ULONG flags, NTSTATUS status) {
    *params = WDF_REQUEST_REUSE_PARAMS{sizeof(WDF_REQUEST_REUSE_PARAMS), flags, status, nullptr};
}
constexpr ULONG WDF_REQUEST_REUSE_NO_FLAGS = 0;
NTSTATUS WdfRequestReuse(WDFREQUEST request, WDF_REQUEST_REUSE_PARAMS* params);

struct WDF_MEMORY_DESCRIPTOR_OFFSET {
    SIZE_T BufferOffset;
    SIZE_T BufferLength;
};
using PWDFMEMORY_OFFSET = WDF_MEMORY_DESCRIPTOR_OFFSET*;

// A buffered control request to the target; the input is copied at the send, the output back at
// the completion.
NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG controlCode,
                                          WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                                          PWDFMEMORY_OFFSET outputOffset);
NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG controlCode,
                                                  WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset,
                                                  WDFMEMORY output, PWDFMEMORY_OFFSET outputOffset);
PDEVICE_OBJECT WdfIoTargetWdmGetTargetDeviceObject(WDFIOTARGET target);

struct WDF_USB_REQUEST_COMPLETION_PARAMS;
struct WDF_REQUEST_COMPLETION_PARAMS {
    ULONG Size;
    WDF_REQUEST_TYPE Type;
    IO_STATUS_BLOCK IoStatus;
    union {
        struct {
            ULONG IoControlCode;
            struct {
                WDFMEMORY Buffer;
                SIZE_T Offset;
            } Input;
            struct {
                WDFMEMORY Buffer;
                SIZE_T Offset;
                SIZE_T Length;
            } Output;
        } Ioctl;
        struct {
            WDF_USB_REQUEST_COMPLETION_PARAMS* Completion;
        } Usb;
    } Parameters;
};
using PWDF_REQUEST_COMPLETION_PARAMS = WDF_REQUEST_COMPLETION_PARAMS*;
using WDFCONTEXT = PVOID;
using PFN_WDF_REQUEST_COMPLETION_ROUTINE = void (*)(WDFREQUEST request, WDFIOTARGET target,
                                                    PWDF_REQUEST_COMPLETION_PARAMS params,
                                                    WDFCONTEXT context);
void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context);
void WdfRequestGetCompletionParams(WDFREQUEST request, PWDF_REQUEST_COMPLETION_PARAMS params);

constexpr ULONG WDF_REQUEST_SEND_OPTION_TIMEOUT = 0x1;
constexpr ULONG WDF_REQUEST_SEND_OPTION_SYNCHRONOUS = 0x2;

struct WDF_REQUEST_SEND_OPTIONS {
    ULONG Size;
    ULONG Flags;
    LONGLONG Timeout; // 100-ns units, negative relative
};
inline void WDF_REQUEST_SEND_OPTIONS_INIT(WDF_REQUEST_SEND_OPTIONS* options, ULONG flags) {
    *options = WDF_REQUEST_SEND_OPTIONS{sizeof(WDF_REQUEST_SEND_OPTIONS), flags, 0};
}
inline void WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(WDF_REQUEST_SEND_OPTIONS* options, LONGLONG timeout) {
    options->Flags |= WDF_REQUEST_SEND_OPTION_TIMEOUT;
    options->Timeout = timeout;
}
constexpr LONGLONG WDF_REL_TIMEOUT_IN_MS(ULONG ms) {
    return -static_cast<LONGLONG>(ms) * 10000;
}

// Asynchronous: TRUE when the request went to the target (its completion routine runs later);
// FALSE with the status in WdfRequestGetStatus. Synchronous: TRUE on success; a target that has
// not completed by the time-out has the request cancelled and it answers STATUS_IO_TIMEOUT. A
// time-out on an asynchronous send cancels the request the same way.
BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, WDF_REQUEST_SEND_OPTIONS* options);
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request);
WDFIOTARGET WdfRequestGetIoTarget(WDFREQUEST request);
