#pragma once
// System threads. A thread belongs to the device whose callback made it (or to the device of the
// system thread that made it); deleting a device while one of its threads runs is a bug check.

#include "platform/kernel/NtTypes.h"

using PKSTART_ROUTINE = void (*)(PVOID context);

struct OBJECT_ATTRIBUTES;
struct CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
};

constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1FFFFF;

// The access, attributes, process and client id are accepted and not used. Not at DISPATCH_LEVEL.
NTSTATUS PsCreateSystemThread(HANDLE* threadHandle, ACCESS_MASK access, OBJECT_ATTRIBUTES* attributes,
                              HANDLE process, CLIENT_ID* clientId, PKSTART_ROUTINE start, PVOID context);
// Ends the calling system thread.
[[noreturn]] void PsTerminateSystemThread(NTSTATUS exitStatus);
NTSTATUS ZwClose(HANDLE handle);
// Waits for a handle's object (a system thread's handle is signalled once the thread has ended)
// until the time-out (100-ns units, negative relative, positive absolute; null waits without
// end). STATUS_SUCCESS, STATUS_TIMEOUT or STATUS_INVALID_HANDLE; the alertable flag is not used.
// Not at DISPATCH_LEVEL.
NTSTATUS ZwWaitForSingleObject(HANDLE handle, BOOLEAN alertable, PLARGE_INTEGER timeout);
