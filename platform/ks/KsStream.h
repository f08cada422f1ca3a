#pragma once
// Frames and stream pointers of a pin using the standard transport. A frame arrives as a stream
// request on the pin's file object (IOCTL_KS_WRITE_STREAM for a pin data flows into,
// IOCTL_KS_READ_STREAM for one it flows out of; the request's UserBuffer is one KSSTREAM_HEADER)
// and stays pending until it goes back: when the leading edge has passed it and no clone holds
// it. The pin's Process routine runs under the pin's processing mutex (raised to DISPATCH_LEVEL
// for a dispatch-level pin), only in the run state for a pin that asks so, when a frame waits at
// the leading edge: on every arrival for a pin that asks so, and on KsPinAttemptProcessing.

#include "platform/ks/KsFilter.h"

constexpr ULONG IOCTL_KS_WRITE_STREAM = 0x002F8013;
constexpr ULONG IOCTL_KS_READ_STREAM = 0x002F4017;

struct KSSTREAM_HEADER {
    ULONG Size;
    ULONG TypeSpecificFlags;
    LONGLONG PresentationTime;
    LONGLONG Duration;
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
};

struct KSSTREAM_POINTER_OFFSET {
    UCHAR* Data;
    ULONG Count;
    ULONG Remaining;
};

struct KSSTREAM_POINTER {
    PVOID Context;
    PKSPIN Pin;
    KSSTREAM_HEADER* StreamHeader;
    KSSTREAM_POINTER_OFFSET* Offset; // OffsetIn for a pin data flows into, else OffsetOut
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};

enum KSSTREAM_POINTER_STATE { KSSTREAM_POINTER_STATE_UNLOCKED = 0, KSSTREAM_POINTER_STATE_LOCKED = 1 };

using PFNKSSTREAMPOINTER = void (*)(PKSSTREAM_POINTER streamPointer);

// Null when no frame waits at the leading edge.
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN pin, KSSTREAM_POINTER_STATE state);
// Moves the pointer on by bytes consumed (in) and produced (out); at the end of its frame, or with
// `eject`, the pointer leaves the frame for the next one: STATUS_DEVICE_NOT_READY when there is
// none.
NTSTATUS KsStreamPointerAdvanceOffsets(PKSSTREAM_POINTER streamPointer, ULONG inUsed, ULONG outUsed,
                                       BOOLEAN eject);
void KsStreamPointerUnlock(PKSSTREAM_POINTER streamPointer, BOOLEAN eject);
// A clone holds its frame until it is deleted or leaves it.
NTSTATUS KsStreamPointerClone(PKSSTREAM_POINTER streamPointer, PFNKSSTREAMPOINTER cancelCallback,
                              ULONG contextSize, PKSSTREAM_POINTER* clone);
void KsStreamPointerDelete(PKSSTREAM_POINTER streamPointer);
// The pin's clones, oldest first; null after the last.
PKSSTREAM_POINTER KsPinGetFirstCloneStreamPointer(PKSPIN pin);
PKSSTREAM_POINTER KsStreamPointerGetNextClone(PKSSTREAM_POINTER streamPointer);
