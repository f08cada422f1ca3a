#pragma once
// Result codes of the audio files and the impulse-response conversion.

#include "foundation/KxErr.h"

// Not a WAV or AIFF file the reader can walk: wrong container, a chunk larger than the file, a
// missing format or sample chunk.
constexpr KxErr KxERR_AUDIO_FILE_FORMAT = -8402;
// A sample format that is not read or converted.
constexpr KxErr KxERR_AUDIO_SAMPLE_FORMAT = -8403;
// Memory exhausted, or no samples to write or convert.
constexpr KxErr KxERR_AUDIO_NO_MEMORY = -2;
// An impulse-response record that cannot be exported.
constexpr KxErr KxERR_AUDIO_BAD_RECORD = -4;
