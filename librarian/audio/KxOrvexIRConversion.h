#pragma once
// Conversion between audio files and the floor unit's impulse-response records.
//
// A record is a block in host byte order: the name (32 bytes, at most 31 and a NUL), the sample
// count (i32), the channel count (i32), the float samples and 4 zero bytes. It is allocated with
// std::malloc and released by its receiver with std::free. A record made from a file holds 2048
// mono samples at 48000 Hz.

#include "librarian/audio/KxAudioFile.h"
#include "librarian/audio/KxWAVFile.h"

#include <cstdint>

constexpr std::uint32_t kKxOrvexIRNameSize = 32;
constexpr std::uint32_t kKxOrvexIRHeaderSize = 40;
constexpr std::int32_t kKxOrvexIRLength = 2048;
constexpr std::uint32_t kKxOrvexIRRate = 48000;

// The byte size of a record of length samples.
constexpr std::uint32_t KxOrvexIRRecordSize(std::uint32_t length) {
    return kKxOrvexIRHeaderSize + 4 * length + 4;
}

// Downmix modes for two channels (the librarian's option 1).
enum KxOrvexDownmixMode : int {
    KxOrvexDownmixLeft = 0, // any value other than 1 and 2
    KxOrvexDownmixRight = 1,
    KxOrvexDownmixAverage = 2,
};

// Converts the file's samples to float, takes one channel, resamples to 48000 Hz, pads or cuts
// to 2048 samples and fades out the end. 0 with a new record; -8403 for a sample format that is
// not converted, -2 when memory runs out, the samples cannot be read, or resampling gives none.
KxErr KxOrvexAudioFileToIR(KxAudioFile& file, std::uint8_t*& record, int downmixMode);

// Fills the WAV file with the record's samples as 32-bit float at 48000 Hz and its name; -4 for
// a record of no or more than two channels, or whose samples do not fit its recordSize bytes.
KxErr KxOrvexIRToAudioFile(const std::uint8_t* record, std::uint32_t recordSize, KxWAVFile& file);

// Resamples mono samples with a quality-4 converter; output is allocated with std::malloc and
// handed to the caller (null when nothing is returned). The number of output samples; 0 for
// other than one channel or a set-up the converter refuses.
std::uint32_t KxOrvexResample(std::uint32_t inputRate, const float* samples, std::uint32_t frameCount,
                              std::uint32_t channelCount, std::uint32_t outputRate, float*& output);

// In place: frame i becomes its right sample (mode 1), the average of both (mode 2) or its left
// sample; an incomplete last frame is dropped.
void KxOrvexDownmixStereo(float* samples, std::uint32_t sampleCount, int mode);

// With mode 1 and a last sample that is not 0: the last rate x 5 ms / 2 samples fade out along a
// Hann window, the very last to 0. The window is made on the first call and kept.
void KxOrvexFadeIRTail(float* samples, std::uint32_t count, int mode, std::uint32_t rate);
