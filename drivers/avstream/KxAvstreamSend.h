#pragma once
// The two ways the stream filter driver sends internal control requests to the USB driver below.
// Synchronous: on the sender's event; the status and the reply reach `statusBlock` and
// `output`. A pended answer is waited for 5 s at most; a request still outstanding then
// (STATUS_TIMEOUT) finishes on its own and touches neither the event nor the caller's buffers.
// Pended: the completion routine (called on success and on error) gets `context`; the
// outstanding count is raised before the request goes.

#include "platform/kernel/IoWdm.h"

NTSTATUS KxSendSynchronous(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                           PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

NTSTATUS KxSendPended(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                      PVOID input, ULONG inputLength, PVOID output, ULONG outputLength,
                      PIO_COMPLETION_ROUTINE completion, PVOID context, volatile LONG* outstanding);

// A stream message of a pin: AVSM_START, AVSM_STOP or AVSM_SHARED_BUFFER_READY.
NTSTATUS KxSendPinMessage(PDEVICE_OBJECT lower, PKEVENT event, ULONG code, ULONG pinKind);
NTSTATUS KxSendFormatMessage(PDEVICE_OBJECT lower, PKEVENT event, ULONG bits, ULONG rate, ULONG pinKind,
                             ULONG channels);
