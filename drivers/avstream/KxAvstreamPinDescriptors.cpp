/*
 * Constant descriptor data with static storage, which the filters' descriptor tables point to
 * rather than copy.
 */
#include "drivers/avstream/KxAvstreamPinDescriptors.h"

const KSDATARANGE KxAvstreamPinDescriptors::analogRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_ANALOG,
    KSDATAFORMAT_SPECIFIER_NONE};
const KSDATARANGE* const KxAvstreamPinDescriptors::analogRanges[1] = {&analogRange};

// Starting values only: the render pin's ApplyFormat edits a copy private to the pin.
const KSALLOCATOR_FRAMING_EX KxAvstreamPinDescriptors::audioFraming = {
    1,
    0,
    {1, 1, 0},
    0,
    {{KSMEMORY_TYPE_KERNEL_NONPAGED,
      KSDATAFORMAT_WILDCARD,
      0,
      0,
      0x80000002, // system memory, preferences only
      2,
      0,
      0,
      {0, 0xFFFFFFFF, 1},
      {{8192, 8192, 1}, 0, 0}}}};
