/*
 * Turns the converter's varying output into a fixed number of frames per call. New frames are
 * written behind a gap left for the carried ones, the carry is copied into that gap, and the total
 * is then padded at the front or cut at the end.
 */
#include "drivers/usb/lib/KxSrcOutput.h"

#include <cstring>

void KxSrcOutput::Reset() {
    KxSampleRateConverter::Reset();
    m_carryCount = 0;
}

int KxSrcOutput::ConvertPairExact(const void* input1, const void* input2, ULONG n, void* output1,
                                  void* output2, ULONG wanted) {
    const ULONG bytes = OutputBytesPerSample();
    auto* out1 = static_cast<UCHAR*>(output1);
    auto* out2 = static_cast<UCHAR*>(output2);
    const ULONG carried = m_carryCount;
    ULONG produced = 0;
    const int status =
        ConvertPair(input1, input2, n, out1 + carried * bytes, out2 + carried * bytes, &produced);
    // A refused call returns before the carry is touched, so the next call can still deliver it.
    if (status != 0) {
        return status;
    }
    std::memcpy(out1, m_carry1, carried * bytes);
    std::memcpy(out2, m_carry2, carried * bytes);
    const ULONG total = carried + produced;
    m_carryCount = 0;
    if (total < wanted) {
        const ULONG gap = (wanted - total) * bytes;
        std::memmove(out1 + gap, out1, total * bytes);
        std::memmove(out2 + gap, out2, total * bytes);
        std::memset(out1, 0, gap);
        std::memset(out2, 0, gap);
    } else if (total > wanted) {
        // The limit is 12 frames at 2 bytes per sample, 8 at 3 and 6 at 4; frames beyond it are
        // dropped.
        const ULONG limit = kCarryBytes / bytes;
        const ULONG extra = total - wanted < limit ? total - wanted : limit;
        std::memcpy(m_carry1, out1 + wanted * bytes, extra * bytes);
        std::memcpy(m_carry2, out2 + wanted * bytes, extra * bytes);
        m_carryCount = extra;
    }
    return 0;
}
