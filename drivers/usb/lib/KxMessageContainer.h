#pragma once
// A received buffer handed to the message router, and the record of its owner.

#include "drivers/usb/lib/KxLink.h"
#include "platform/kernel/NtTypes.h"

class KxMessageRouter;
struct KxMessageContainer;
struct KxRouterOwner;

using KxOwnerFunction = void (*)(KxRouterOwner* owner);
using KxContainerCompletion = void (*)(KxRouterOwner* owner, KxMessageContainer* container, int status);

struct KxRouterOwner {
    KxMessageRouter* router;
    ULONG ownerValue;
    KxOwnerFunction ownerFunction;
    KxContainerCompletion completion;
};

constexpr ULONG KX_CONTAINER_PACKED = 2;

struct KxMessageContainer {
    KxLink link;
    ULONG kind;
    KxRouterOwner* owner;
    UCHAR* data;
    ULONG length;
    volatile LONG references;
};
