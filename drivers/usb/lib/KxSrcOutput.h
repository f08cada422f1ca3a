#pragma once
// The playback-side converter, which must deliver exactly the frames asked for: a shortfall
// becomes leading silence, and an excess of at most 24 bytes per channel is carried over.

#include "drivers/usb/lib/KxSampleRateConverter.h"

class KxSrcOutput : public KxSampleRateConverter {
public:
    static constexpr ULONG kCarryBytes = 24;

    void Reset() override;
    // The outputs hold room for the carried frames and what the call produces. The result is
    // ConvertPair's.
    int ConvertPairExact(const void* input1, const void* input2, ULONG n, void* output1, void* output2,
                         ULONG wanted);
    ULONG CarryCount() const { return m_carryCount; }

private:
    UCHAR m_carry1[96]{};
    UCHAR m_carry2[96]{};
    ULONG m_carryCount = 0;
};
