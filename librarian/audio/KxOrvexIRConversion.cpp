/*
 * Turns an audio file into a fixed-length mono impulse-response record, and a record back into a
 * WAV file. Towards the record, the samples are converted to float, mixed down in place, resampled
 * into a new buffer when the rate differs, then copied into a fixed array that is faded and packed
 * behind the name and two counts. The order matters: the resampler takes one channel only, and the
 * fade must act on the final length. The way back checks the record's counts against its size
 * before it uses the samples.
 */
#include "librarian/audio/KxOrvexIRConversion.h"

#include "librarian/audio/KxAudioErr.h"
#include "librarian/audio/KxAudioWindows.h"
#include "librarian/audio/RateConvert.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// Buffers come from std::malloc, so std::free must release them; KxOrvexResample can then hand its
// buffer to a caller that uses std::free.
struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};
using FloatArray = std::unique_ptr<float[], FreeDeleter>;

// A count of 0 still asks for one byte, so null means failure and not an empty buffer. The values
// are not initialised.
float* allocateFloats(std::uint64_t count) {
    if (count > SIZE_MAX / sizeof(float)) {
        return nullptr;
    }
    return static_cast<float*>(std::malloc(count > 0 ? std::size_t(count) * sizeof(float) : 1));
}

// Integer samples of bytesPerSample little-endian bytes as floats from -1 to +1.
void convertIntegers(const std::uint8_t* bytes, std::uint32_t count, unsigned bytesPerSample, bool isSigned,
                     float* out) {
    // Maps the whole integer range onto -1 to +1. In signed 16 bits, -32768 gives 0 / 65535 * 2 -
    // 1 = -1, 32767 gives +1, and 0 gives 32768 / 65535 * 2 - 1, about 0.000015. bytesPerSample
    // must be 1 to 4, as raw has 32 bits.
    const unsigned bits = 8 * bytesPerSample;
    const double top = std::ldexp(1.0, int(bits)) - 1.0;
    const double half = std::ldexp(1.0, int(bits) - 1);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* at = bytes + std::size_t(i) * bytesPerSample;
        std::uint32_t raw = 0;
        for (unsigned b = 0; b < bytesPerSample; ++b) {
            raw |= std::uint32_t(at[b]) << (8 * b);
        }
        double value;
        // For example, 24-bit 0xFFFFFF is 16777215 and becomes 16777215 - 16777216 = -1. The
        // 64-bit type leaves room for the 2^32 of a 32-bit sample.
        if (isSigned) {
            // Sign-extended from the sample's own width.
            const std::int64_t extended =
                std::int64_t(raw) - (raw >> (bits - 1) != 0 ? std::int64_t(1) << bits : 0);
            value = (double(extended) + half) / top * 2.0 - 1.0;
        } else {
            value = double(raw) / top * 2.0 - 1.0;
        }
        out[i] = float(value);
    }
}

// The caller sizes out for count floats and makes sure that bits is at least 8, or a sample would
// have no bytes. Floats are copied unscaled, so values beyond -1 to +1 stay.
KxErr convertSamples(const std::uint8_t* bytes, std::uint32_t count, int format, unsigned bits, float* out) {
    const unsigned bytesPerSample = bits / 8;
    if (format == KxAudioSampleFloat) {
        // Only 32-bit floats; 64-bit ones are refused rather than read as pairs.
        if (bits != 32) {
            return KxERR_AUDIO_SAMPLE_FORMAT;
        }
        // bytes may be null when count is 0, and memcpy must not be given a null pointer.
        if (count > 0) {
            std::memcpy(out, bytes, std::size_t(count) * sizeof(float));
        }
        return KxERRSUCCESS;
    }
    if ((format != KxAudioSampleSigned && format != KxAudioSampleUnsigned) || bytesPerSample > 4) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    convertIntegers(bytes, count, bytesPerSample, format == KxAudioSampleSigned, out);
    return KxERRSUCCESS;
}

void putInt32(std::uint8_t* at, std::int32_t value) {
    std::memcpy(at, &value, sizeof value);
}

std::int32_t getInt32(const std::uint8_t* at) {
    std::int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

void KxOrvexDownmixStereo(float* samples, std::uint32_t sampleCount, int mode) {
    const std::uint32_t frames = sampleCount / 2;
    // Works in place because frame i is stored at i only after 2i and 2i + 1 were read, and later
    // frames lie further on. The caller has to halve its own count.
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float left = samples[2 * i];
        const float right = samples[2 * i + 1];
        if (mode == KxOrvexDownmixRight) {
            samples[i] = right;
        } else if (mode == KxOrvexDownmixAverage) {
            samples[i] = 0.5f * right + 0.5f * left;
        } else {
            samples[i] = left;
        }
    }
}

void KxOrvexFadeIRTail(float* samples, std::uint32_t count, int mode, std::uint32_t rate) {
    if (mode != 1 || count == 0 || samples[count - 1] == 0.0f) {
        return;
    }
    // Only the first call's rate sets the size. At 48000 Hz the window has 240 values, so half is
    // 120 samples or 2.5 ms; window[0] is 0 and falls on the last sample, window[119] is almost 1.
    static const std::vector<float> window = [rate] {
        std::vector<float> values(std::size_t(float(rate) * 0.005f));
        if (!values.empty()) {
            KxMakeHannWindow(values.data(), int(values.size()));
        }
        return values;
    }();
    const std::size_t half = window.size() / 2;
    for (std::size_t i = 0; i < half && i < count; ++i) {
        samples[count - 1 - i] *= window[i];
    }
}

std::uint32_t KxOrvexResample(std::uint32_t inputRate, const float* samples, std::uint32_t frameCount,
                              std::uint32_t channelCount, std::uint32_t outputRate, float*& output) {
    output = nullptr;
    if (channelCount != 1 || frameCount > std::uint32_t(INT_MAX)) {
        return 0;
    }
    // init refuses rates outside 100 to 300000, so the divisions by inputRate below never meet 0.
    std::unique_ptr<RateConvert> converter(new (std::nothrow) RateConvert);
    if (converter == nullptr || !converter->init(float(inputRate), 32, float(outputRate), 32, 4)) {
        return 0;
    }
    // Room as the converter asks for it, and never less than the stream can give: the float
    // estimate loses precision for long inputs.
    const std::uint64_t asked = std::uint64_t(converter->outputLength(int(frameCount)));
    // For 44100 frames from 44100 to 48000 Hz this gives 48000 + 2.
    const std::uint64_t bound = std::uint64_t(std::ceil(double(frameCount) * outputRate / inputRate)) + 2;
    const std::uint64_t capacity = asked > bound ? asked : bound;
    FloatArray out(allocateFloats(capacity));
    // Each call's output goes through a scratch area first, so that the stream can never write
    // past the output however the rounding falls.
    FloatArray scratch(allocateFloats(RateConvert::kMaxCallSamples + 64));
    if (out == nullptr || scratch == nullptr) {
        return 0;
    }
    std::uint32_t piece = RateConvert::kMaxCallSamples;
    // When the rate rises, a call gives more samples than it takes, so the input piece shrinks to
    // keep the output within kMaxCallSamples.
    if (outputRate > inputRate) {
        piece = std::uint32_t(std::uint64_t(RateConvert::kMaxCallSamples) * inputRate / outputRate);
        // The converter checks the call in float; a piece it refused would be lost.
        while (piece > 1 &&
               float(piece) * float(outputRate) / float(inputRate) > float(RateConvert::kMaxCallSamples)) {
            --piece;
        }
    }
    std::uint64_t produced = 0;
    auto append = [&](const float* input, std::uint32_t count) {
        // process leaves made alone when it refuses a call, so it has to start at 0.
        int made = 0;
        converter->process(input, int(count), scratch.get(), made);
        const std::uint64_t take =
            produced + std::uint64_t(made) > capacity ? capacity - produced : std::uint64_t(made);
        std::memcpy(out.get() + produced, scratch.get(), std::size_t(take) * sizeof(float));
        produced += take;
    };
    for (std::uint32_t done = 0; done < frameCount;) {
        const std::uint32_t count = frameCount - done < piece ? frameCount - done : piece;
        append(samples + done, count);
        done += count;
    }
    // The filter still holds back the end of the sound; zeros push it out.
    const std::vector<float> zeros(std::size_t(converter->latency()), 0.0f);
    append(zeros.data(), std::uint32_t(zeros.size()));
    if (produced == 0) {
        return 0;
    }
    // From here the caller owns the buffer; the earlier returns leave output null.
    output = out.release();
    return std::uint32_t(produced);
}

KxErr KxOrvexAudioFileToIR(KxAudioFile& file, std::uint8_t*& record, int downmixMode) {
    record = nullptr;
    const unsigned bits = file.bitsPerSample();
    // Below 8 bits the division that follows would be by 0.
    if (bits < 8) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    std::uint32_t count = file.dataSize() / (bits / 8);
    const unsigned channels = file.channelCount();
    if (channels == 0 || channels > 2) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    FloatArray samples(allocateFloats(count));
    if (samples == nullptr) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    const std::uint8_t* bytes = count > 0 ? file.data() : nullptr;
    if (count > 0 && bytes == nullptr) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    const KxErr result = convertSamples(bytes, count, file.sampleFormat(), bits, samples.get());
    if (result < 0) {
        return result;
    }
    if (channels == 2) {
        KxOrvexDownmixStereo(samples.get(), count, downmixMode);
        count /= 2;
    }
    if (file.sampleRate() != kKxOrvexIRRate) {
        float* resampled = nullptr;
        count = KxOrvexResample(file.sampleRate(), samples.get(), count, 1, kKxOrvexIRRate, resampled);
        if (count == 0) {
            return KxERR_AUDIO_NO_MEMORY;
        }
        samples.reset(resampled);
    }
    // Zero-filled, so a shorter response is padded; it then ends in 0 and KxOrvexFadeIRTail leaves
    // it alone, while one cut off at a sample other than 0 is faded. An empty file already at
    // 48000 Hz yields a record of zeros.
    float ir[kKxOrvexIRLength] = {};
    std::memcpy(ir, samples.get(),
                std::size_t(count < std::uint32_t(kKxOrvexIRLength) ? count : kKxOrvexIRLength) * 4);
    KxOrvexFadeIRTail(ir, kKxOrvexIRLength, 1, kKxOrvexIRRate);

    // The zeros of calloc supply the NUL after the name and the 4 closing bytes; the block has 40
    // + 4 * 2048 + 4 = 8236 bytes.
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, KxOrvexIRRecordSize(kKxOrvexIRLength)));
    if (block == nullptr) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    const KxString& name = file.name();
    const std::uint32_t nameLength =
        name.byteLength() < kKxOrvexIRNameSize - 1 ? name.byteLength() : kKxOrvexIRNameSize - 1;
    std::memcpy(block, name.c_str(), nameLength);
    putInt32(block + kKxOrvexIRNameSize, kKxOrvexIRLength);
    putInt32(block + kKxOrvexIRNameSize + 4, 1);
    std::memcpy(block + kKxOrvexIRHeaderSize, ir, sizeof ir);
    record = block;
    return KxERRSUCCESS;
}

KxErr KxOrvexIRToAudioFile(const std::uint8_t* record, std::uint32_t recordSize, KxWAVFile& file) {
    // At least 44 bytes are needed before the counts can be read, and the subtraction below relies
    // on it to stay above or at 0.
    if (record == nullptr || recordSize < KxOrvexIRRecordSize(0)) {
        return KxERR_AUDIO_BAD_RECORD;
    }
    const std::int32_t length = getInt32(record + kKxOrvexIRNameSize);
    const std::int32_t channels = getInt32(record + kKxOrvexIRNameSize + 4);
    // The length comes with the record from the device: its samples must lie inside the block.
    if (channels < 1 || channels > 2 || length < 0 ||
        std::uint64_t(length) > (recordSize - KxOrvexIRRecordSize(0)) / 4) {
        return KxERR_AUDIO_BAD_RECORD;
    }
    // A name may fill all 32 bytes without a NUL, so the scan is bounded and the length is passed
    // on.
    std::uint32_t nameLength = 0;
    while (nameLength < kKxOrvexIRNameSize && record[nameLength] != 0) {
        ++nameLength;
    }
    KxString name;
    name.assignBytes(reinterpret_cast<const char*>(record), nameLength);
    file.setFormatTag(KxWAVFile::kFormatFloat);
    file.setBitsPerSample(32);
    file.setChannelCount(std::uint16_t(channels));
    file.setSampleRate(kKxOrvexIRRate);
    file.setName(name);
    file.setData(record + kKxOrvexIRHeaderSize, std::uint32_t(length) * 4);
    return KxERRSUCCESS;
}
