#pragma once
// The synchronous internal control request to the USB driver below: sent with the sender's
// event and status block; a pended answer is waited for 5 s at most.

#include "platform/kernel/IoWdm.h"

NTSTATUS KxSendSynchronous(PDEVICE_OBJECT lower, PKEVENT event, IO_STATUS_BLOCK& statusBlock, ULONG code,
                           PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);
