#pragma once
// One of the streaming engine's transfer slots: a pair of isochronous URBs, one OUT and one IN,
// built by hand in their own memory and sent together. The slot is processed and sent again when
// both halves are back.

#include "platform/kernel/Usb.h"
#include "platform/kernel/WdfRequest.h"

class KxUsbAudioDevice;

struct KxTransferSlot {
    ULONG index = 0;
    // Processed completions, modulo 65536.
    ULONG completionCount = 0;
    KxUsbAudioDevice* device = nullptr;
    // URBs of this slot in flight: 2 while a pair is out.
    volatile LONG outstanding = 0;

    WDFREQUEST inRequest = nullptr;
    PURB inUrb = nullptr;
    ULONG inUrbSize = 0;
    WDFMEMORY inUrbMemory = nullptr;
    UCHAR* inBuffer = nullptr;
    PMDL inMdl = nullptr;
    ULONG inBufferSize = 0;
    ULONG inMaxPacket = 0;

    WDFREQUEST outRequest = nullptr;
    PURB outUrb = nullptr;
    ULONG outUrbSize = 0;
    WDFMEMORY outUrbMemory = nullptr;
    UCHAR* outBuffer = nullptr;
    // When a family supplies one, the OUT URB carries the MDL and no buffer pointer.
    PMDL outMdl = nullptr;
    ULONG outBufferSize = 0;
    ULONG outMaxPacket = 0;
};
