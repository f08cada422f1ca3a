#pragma once
// The framework contexts of the USB driver, registered under these names: the driver's word,
// the device's context, each file object's context, and the contexts the message layer and the
// isochronous engine attach to their requests.

#include "platform/kernel/WdfDevice.h"

class KxAppContext;
class KxUsbAudioDevice;
struct KxAvstreamBlock;
struct KxDriverDashboard;
struct KxSharedBlock;

struct GLOBAL_DATA {
    ULONG unused;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(GLOBAL_DATA, KxGetGlobalData)

struct DEVICE_CONTEXT {
    WDFQUEUE queue;
    // Null until PrepareHardware has made it, and again after ReleaseHardware.
    KxUsbAudioDevice* device;
    KxAvstreamBlock* avstreamBlock;
    ULONG avstreamBlockSize; // 0 after an allocation failure
    KxSharedBlock* sharedBlock;
    ULONG sharedBlockSize; // 0 after an allocation failure
    KxDriverDashboard* dashboard;
    PVOID asioArea;
    // The ASIO client's channel-state array, set when the ASIO driver's buffers are ready.
    PVOID channelStates;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, KxGetDeviceContext)

struct FILE_CONTEXT {
    PMDL mdl; // null when the handle is not mapped
    PVOID userAddress;
    ULONG mappedBytes;
    PVOID userDashboard;
    PVOID userAsioArea;
    KxAppContext* appContext; // null for handles that are not application handles
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, KxGetFileContext)

// Its fields come with the message layer; the shell only registers it.
struct REQUEST_CONTEXT {
    PVOID owner;
    // A device-message writer's request: bit 0 of the flags, the message lies in `memory` rather
    // than the request's input; the delay before its first write.
    ULONG flags;
    WDFMEMORY memory;
    ULONG delayMs;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(REQUEST_CONTEXT, KxGetRequestContext)

struct ISOCH_CONTEXT {
    PVOID unused;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(ISOCH_CONTEXT, KxGetIsochContext)
