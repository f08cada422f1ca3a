#pragma once
// One dispatched message, in a block of the router's pool. A handler that accepts it (answers a
// status that is not negative) owns it until it calls `release` with it.

#include "drivers/usb/lib/KxGatherReader.h"
#include "drivers/usb/lib/KxLink.h"

struct KxMessageBlock;
struct KxMessageContainer;

using KxBlockRelease = void (*)(KxMessageBlock* block);

struct KxMessageBlock {
    KxLink link;
    KxBlockRelease release;
    KxMessageContainer* container;
    ULONG size; // header + payload
    KxGatherDescriptor* descriptor;
    KxGatherDescriptor message; // the message, its header first
};
