/*
 * Defines both range tables from one constexpr builder, so capture and render begin identical: PCM
 * of 16 to 24 bits at 44100 to 96000 Hz.
 */
#include "drivers/avstream/KxAvstreamDataRanges.h"

namespace {

// The record is 84 bytes; its FormatSize says 88 as the pins have always announced it.
constexpr ULONG kAudioRangeFormatSize = 88;

constexpr KSDATARANGE_AUDIO range(const GUID& specifier) {
    // The first 0 after the inner braces is the channel maximum; the tables are non-const so that
    // it can be filled in later.
    return KSDATARANGE_AUDIO{
        {kAudioRangeFormatSize, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, specifier},
        0,
        16,
        24,
        44100,
        96000};
}

} // namespace

KSDATARANGE_AUDIO KxAvstreamDataRanges::capture[kCount] = {
    range(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), range(KSDATAFORMAT_SPECIFIER_DSOUND),
    range(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), range(KSDATAFORMAT_SPECIFIER_DSOUND)};
KSDATARANGE_AUDIO KxAvstreamDataRanges::render[kCount] = {
    range(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), range(KSDATAFORMAT_SPECIFIER_DSOUND),
    range(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX), range(KSDATAFORMAT_SPECIFIER_DSOUND)};
