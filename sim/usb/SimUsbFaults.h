#pragma once
// The fault switches of a simulated USB device; each applies to the traffic after it is set.

#include "platform/kernel/Usb.h"

#include <cstdint>

struct SimUsbFaults {
    // Isochronous completions: up to this many microseconds later, varying per URB.
    std::uint32_t completionJitterUs = 0;
    // The next `lateCompletions` isochronous URBs complete `lateByUs` late.
    std::uint32_t lateCompletions = 0;
    std::uint32_t lateByUs = 0;
    // The next `usbdErrors` transfers on any pipe but the default one fail with `usbdError`.
    std::uint32_t usbdErrors = 0;
    USBD_STATUS usbdError = USBD_STATUS_CRC;
    // Control reads: answered with no data, or never answered (until cancelled).
    bool zeroByteControlReads = false;
    bool silentControl = false;
    // Pipe resets are never answered (until cancelled).
    bool silentPipeReset = false;
    // Isochronous URBs are taken and never completed (until cancelled, aborted or the device
    // goes): a device that has stopped answering.
    bool silentIso = false;
    // Isochronous IN packets of an even length lose their last byte.
    bool oddInLengths = false;
    // The next `failingReads` bulk or interrupt IN reads fail (a failing continuous reader).
    std::uint32_t failingReads = 0;
};
