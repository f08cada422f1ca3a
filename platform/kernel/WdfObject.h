/*
 * Gives drivers the vocabulary to describe an object before creating it. A driver declares a
 * context struct once, which yields a type record and an accessor, then initialises an attributes
 * block, adds the record to it and passes the block to a create call. The accessor later hands the
 * object and the same record to the lookup function and casts what comes back, so the record ties
 * the two ends together.
 */
#pragma once
// The driver framework's objects: handles, attributes, zero-filled typed contexts, parents (an
// object is deleted with its parent, children first) and cleanup and destroy callbacks.

#include "platform/kernel/IoWdm.h"

// Each name becomes a pointer to its own undefined struct, for example WDFQUEUE is struct
// WDFQUEUE__*, so passing one kind of handle where another is expected fails to compile.
#define KX_WDF_HANDLE(name) using name = struct name##__*
KX_WDF_HANDLE(WDFOBJECT);
KX_WDF_HANDLE(WDFDRIVER);
KX_WDF_HANDLE(WDFDEVICE);
KX_WDF_HANDLE(WDFQUEUE);
KX_WDF_HANDLE(WDFREQUEST);
KX_WDF_HANDLE(WDFFILEOBJECT);
KX_WDF_HANDLE(WDFIOTARGET);
KX_WDF_HANDLE(WDFMEMORY);
KX_WDF_HANDLE(WDFKEY);
#undef KX_WDF_HANDLE

enum WDF_TRI_STATE { WdfFalse = 0, WdfTrue = 1, WdfUseDefault = 2 };

using PFN_WDF_OBJECT_CONTEXT_CLEANUP = void (*)(WDFOBJECT object);
using PFN_WDF_OBJECT_CONTEXT_DESTROY = void (*)(WDFOBJECT object);

struct WDF_OBJECT_CONTEXT_TYPE_INFO {
    ULONG Size;
    const char* ContextName;
    SIZE_T ContextSize;
};

enum WDF_EXECUTION_LEVEL {
    WdfExecutionLevelInvalid,
    WdfExecutionLevelInheritFromParent,
    WdfExecutionLevelPassive
};
enum WDF_SYNCHRONIZATION_SCOPE {
    WdfSynchronizationScopeInvalid,
    WdfSynchronizationScopeInheritFromParent,
    // The value skips 2 and 3, which the framework's own enum gives to the device and queue
    // scopes.
    WdfSynchronizationScopeNone = 4
};

struct WDF_OBJECT_ATTRIBUTES {
    ULONG Size;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP EvtCleanupCallback;
    PFN_WDF_OBJECT_CONTEXT_DESTROY EvtDestroyCallback;
    WDF_EXECUTION_LEVEL ExecutionLevel;
    WDF_SYNCHRONIZATION_SCOPE SynchronizationScope;
    WDFOBJECT ParentObject;
    SIZE_T ContextSizeOverride;
    const WDF_OBJECT_CONTEXT_TYPE_INFO* ContextTypeInfo;
};
using PWDF_OBJECT_ATTRIBUTES = WDF_OBJECT_ATTRIBUTES*;

// Overwrites the whole block, so it must come before any field is set. Zero would mean Invalid in
// both enums, which is why they are then set to inherit.
inline void WDF_OBJECT_ATTRIBUTES_INIT(PWDF_OBJECT_ATTRIBUTES attributes) {
    *attributes = WDF_OBJECT_ATTRIBUTES{};
    attributes->Size = sizeof(WDF_OBJECT_ATTRIBUTES);
    attributes->ExecutionLevel = WdfExecutionLevelInheritFromParent;
    attributes->SynchronizationScope = WdfSynchronizationScopeInheritFromParent;
}

// Declares a context type's record and its accessor, as the framework's macro does.
#define WDF_TYPE_NAME_TO_TYPE_INFO(type) kx_wdf_##type##_type_info
#define WDF_GET_CONTEXT_TYPE_INFO(type) (&WDF_TYPE_NAME_TO_TYPE_INFO(type))
// The record is an inline variable, so every source file that includes the declaration shares one
// record at one address. The accessor takes PVOID so that any handle type converts to it without a
// cast.
#define WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, accessor)                                                   \
    inline const WDF_OBJECT_CONTEXT_TYPE_INFO WDF_TYPE_NAME_TO_TYPE_INFO(type) = {                           \
        sizeof(WDF_OBJECT_CONTEXT_TYPE_INFO), #type, sizeof(type)};                                          \
    inline type* accessor(PVOID handle) {                                                                    \
        return static_cast<type*>(WdfObjectGetTypedContextWorker(static_cast<WDFOBJECT>(handle),             \
                                                                 WDF_GET_CONTEXT_TYPE_INFO(type)));          \
    }
#define WDF_DECLARE_CONTEXT_TYPE(type) WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(type, WdfObjectGet_##type)
#define WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attributes, type)                                             \
    (attributes)->ContextTypeInfo = WDF_GET_CONTEXT_TYPE_INFO(type)
// The do-while wrapper makes the two steps a single statement, usable in an unbraced if. The
// context type goes second because the init clears it.
#define WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(attributes, type)                                            \
    do {                                                                                                     \
        WDF_OBJECT_ATTRIBUTES_INIT(attributes);                                                              \
        WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(attributes, type);                                            \
    } while (0)

// Null when the object has no context of that type.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT object, const WDF_OBJECT_CONTEXT_TYPE_INFO* typeInfo);
NTSTATUS WdfObjectAllocateContext(WDFOBJECT object, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context);
// Deletes the object and its children (children first), each after its cleanup callback.
void WdfObjectDelete(WDFOBJECT object);
