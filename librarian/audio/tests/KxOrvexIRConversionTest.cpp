/*
 * Checks the conversion of WAV and AIFF files into fixed-size IR records and back. The tests build
 * a sound file in memory or with sox, pass it to KxOrvexAudioFileToIR and inspect the returned
 * bytes through Record. The expected record is a 32-byte name, a length, a channel count, 2048
 * floats at 48000 Hz and a closing zero, 8236 bytes in all. Sample scaling, channel choice, rate
 * conversion and the final fade are covered first, then refused input, and the last test exports a
 * record to WAV and converts it again.
 */
#include "librarian/audio/KxOrvexIRConversion.h"
#include "librarian/audio/KxAIFFFile.h"
#include "librarian/audio/KxAudioErr.h"
#include "librarian/audio/KxWAVFile.h"
#include "librarian/audio/RateConvert.h"
#include "librarian/audio/tests/KxSoxFolder.h"

#include "foundation/KxFile.h"
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A converted record, released when it goes.
struct Record {
    // The conversion hands over a buffer that is released with free, not delete. After a refusal
    // the pointer is still null, which free accepts.
    ~Record() { std::free(bytes); }
    std::uint8_t* bytes = nullptr;

    // Reads up to the first zero byte, so it relies on the name being terminated inside its 32
    // bytes.
    std::string name() const { return std::string(reinterpret_cast<const char*>(bytes)); }
    // Takes a byte offset, not an index: 32 is the length, 36 the channel count and 8232 the word
    // behind the samples. The copy through memcpy avoids reading an integer through a byte
    // pointer.
    std::int32_t field(std::size_t at) const {
        std::int32_t value;
        std::memcpy(&value, bytes + at, 4);
        return value;
    }
    float sample(std::size_t i) const {
        float value;
        // The samples start behind the 32-byte name and two 4-byte fields. Sample 2047 lies at 40
        // + 4 * 2047 = 8228 and ends at 8232.
        std::memcpy(&value, bytes + 40 + 4 * i, 4);
        return value;
    }
    std::vector<float> samples() const {
        std::vector<float> values(2048);
        std::memcpy(values.data(), bytes + 40, sizeof(float) * 2048);
        return values;
    }
};

template <typename T> Bytes bytesOf(const std::vector<T>& values) {
    Bytes bytes(values.size() * sizeof(T));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!values.empty()) {
        std::memcpy(bytes.data(), values.data(), bytes.size());
    }
    return bytes;
}

// A WAV of float or PCM samples as given (host order).
KxWAVFile wavOf(const Bytes& samples, std::uint16_t bits, std::uint16_t channels, std::uint32_t rate,
                std::uint16_t tag = KxWAVFile::kFormatPCM) {
    KxWAVFile file;
    file.setFormatTag(tag);
    file.setBitsPerSample(bits);
    file.setChannelCount(channels);
    file.setSampleRate(rate);
    file.setName("Sound");
    file.setData(samples.data(), std::uint32_t(samples.size()));
    return file;
}

KxWAVFile floatWav(const std::vector<float>& samples, std::uint16_t channels = 1,
                   std::uint32_t rate = 48000) {
    return wavOf(bytesOf(samples), 32, channels, rate, KxWAVFile::kFormatFloat);
}

TEST(IRConversion, IntegerSamplesToFloat) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint16_t bits;
        bool aiff;
        std::vector<float> expected;
    };
    // The expected values follow (2v + 1) / (2^bits - 1), which maps both ends of the range
    // exactly to -1 and 1. For 16 bits, 0 gives 1/65535, -32768 gives -65535/65535 and 32767 gives
    // 65535/65535. Zero input therefore becomes a small positive value. Eight-bit WAV samples are
    // offset by 128 first, while AIFF samples are already signed.
    const Case cases[] = {
        {"16-bit", {0, 0, 0x00, 0x80, 0xFF, 0x7F}, 16, false, {1.0f / 65535, -1.0f, 1.0f}},
        {"8-bit WAV, unsigned", {128, 0, 255}, 8, false, {1.0f / 255, -1.0f, 1.0f}},
        {"8-bit AIFF, signed", {0, 0x80, 0x7F}, 8, true, {1.0f / 255, -1.0f, 1.0f}},
        {"24-bit, sign-extended",
         {0, 0, 0, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
         24,
         false,
         {1.0f / 16777215, -1.0f, 1.0f, float(-1.0 / 16777215)}},
        {"32-bit",
         {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xFF, 0xFF, 0x7F},
         32,
         false,
         {float(1 / 4294967295.0), -1.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KxAudioFile> file;
        if (c.aiff) {
            file = std::make_unique<KxAIFFFile>();
        } else {
            file = std::make_unique<KxWAVFile>();
        }
        file->setBitsPerSample(c.bits);
        file->setSampleRate(48000);
        file->setData(c.bytes.data(), std::uint32_t(c.bytes.size()));
        Record record;
        ASSERT_EQ(KxOrvexAudioFileToIR(*file, record.bytes, 0), KxERRSUCCESS);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(record.sample(i), c.expected[i]) << i;
        }
        // The inputs hold at most four samples, so the end of the record must be padding. That
        // padding is exactly 0, unlike a converted integer zero.
        EXPECT_EQ(record.sample(2047), 0.0f);
    }
}

TEST(IRConversion, RecordLayoutAndFade) {
    // 2048 samples ending in 0 are stored as they are.
    std::vector<float> samples(2048);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = float(std::sin(double(i) * 0.01)) * 0.5f + 0.25f;
    }
    // A last sample of exactly 0 turns the fade off, which allows the exact comparison of all
    // samples below.
    samples[2047] = 0.0f;
    KxWAVFile file = floatWav(samples);
    file.setName("A name longer than thirty-one bytes, cut");
    Record record;
    ASSERT_EQ(KxOrvexAudioFileToIR(file, record.bytes, 0), KxERRSUCCESS);
    // The name is cut to 31 characters so that the terminating zero still fits into 32 bytes.
    EXPECT_EQ(record.name(), "A name longer than thirty-one b");
    EXPECT_EQ(record.field(32), 2048);
    EXPECT_EQ(record.field(36), 1);
    EXPECT_EQ(record.samples(), samples);
    // The four bytes at 40 + 8192 = 8232 follow the last sample and must be zero.
    EXPECT_EQ(record.field(40 + 4 * 2048), 0);

    // Ending elsewhere: the last 120 samples fade along the first half of a 240-point Hann window.
    samples[2047] = 0.75f;
    KxWAVFile fading = floatWav(samples);
    Record faded;
    ASSERT_EQ(KxOrvexAudioFileToIR(fading, faded.bytes, 0), KxERRSUCCESS);
    for (std::size_t i = 0; i < 1928; ++i) {
        ASSERT_EQ(faded.sample(i), samples[i]) << i;
    }
    // Here i counts back from the end: i = 0 multiplies sample 2047 by 0, and i = 119 multiplies
    // sample 1928 by almost 1. The fade therefore joins the untouched part without a step. The
    // divisor is 239 because a 240-point window has its zeros at both end points.
    for (std::size_t i = 0; i < 120; ++i) {
        const float window = float(0.5 - 0.5 * std::cos(2 * M_PI * double(i) / 239));
        ASSERT_FLOAT_EQ(faded.sample(2047 - i), samples[2047 - i] * window) << i;
    }
    EXPECT_EQ(faded.sample(2047), 0.0f);
    EXPECT_LT(std::fabs(faded.sample(1930)), std::fabs(samples[1930]));

    // 100 samples: 1948 zeros, nothing faded.
    KxWAVFile shortFile = floatWav(std::vector<float>(samples.begin(), samples.begin() + 100));
    Record padded;
    ASSERT_EQ(KxOrvexAudioFileToIR(shortFile, padded.bytes, 0), KxERRSUCCESS);
    for (std::size_t i = 0; i < 2048; ++i) {
        ASSERT_EQ(padded.sample(i), i < 100 ? samples[i] : 0.0f) << i;
    }
}

TEST(IRConversion, Downmix) {
    const std::vector<float> stereo{0.5f, -0.25f, 0.125f, 1.0f, 0.3f};
    const std::vector<float> left{0.5f, 0.125f}, right{-0.25f, 1.0f}, average{0.125f, 0.5625f};
    // Indexed by the mode argument: 0 takes the left channel, 1 the right, 2 the average, and 3
    // gives the left again. For the average, (0.5 - 0.25) / 2 = 0.125 and (0.125 + 1) / 2 =
    // 0.5625. These values are exact in binary, so they can be compared without a tolerance.
    const std::vector<float>* expected[] = {&left, &right, &average, &left};
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        KxWAVFile file = floatWav(stereo, 2);
        Record record;
        ASSERT_EQ(KxOrvexAudioFileToIR(file, record.bytes, mode), KxERRSUCCESS);
        EXPECT_EQ(record.sample(0), (*expected[mode])[0]);
        EXPECT_EQ(record.sample(1), (*expected[mode])[1]);
        EXPECT_EQ(record.sample(2), 0.0f); // the incomplete last frame is dropped
    }
}

TEST(IRConversion, Resampling) {
    // 96 kHz: 4096 frames fill the record.
    KxWAVFile high = floatWav(std::vector<float>(4096, 0.5f), 1, 96000);
    Record filled;
    ASSERT_EQ(KxOrvexAudioFileToIR(high, filled.bytes, 0), KxERRSUCCESS);
    // The range leaves out the start, where the filter still reaches before the first input, and
    // stops ahead of the fade that begins at 1928.
    for (std::size_t i = 600; i < 1900; ++i) {
        ASSERT_NEAR(filled.sample(i), 0.5f, 1e-3f) << i;
    }
    // Sample 2000 is 47 from the end, where the window is about 0.34, so about 0.17 is expected.
    // Padding would give 0.
    EXPECT_GT(filled.sample(2000), 0.1f); // faded, not padded

    // 44.1 kHz stereo longer than one call: converted completely, the record from its start.
    const std::uint32_t frames = 50000;
    std::vector<float> stereo(2 * frames);
    std::vector<float> mono(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        mono[i] = float(std::sin(double(i) * 0.05)) * 0.5f;
        stereo[2 * i] = mono[i];
        // A constant right channel would shift the result visibly if any of it reached the record,
        // which is made with mode 0, the left channel.
        stereo[2 * i + 1] = -1.0f;
    }
    float* resampled = nullptr;
    const std::uint32_t count = KxOrvexResample(44100, mono.data(), frames, 1, 48000, resampled);
    // Keeps its own copy of the pointer, so the buffer is still freed after the refused calls
    // below have overwritten resampled.
    std::unique_ptr<float, decltype(&std::free)> owned(resampled, &std::free);
    auto converter = std::make_unique<RateConvert>();
    ASSERT_TRUE(converter->init(44100, 32, 48000, 32, 4));
    EXPECT_EQ(count, std::uint32_t(converter->outputLength(int(frames))));
    // The end of the input reaches the output: the sine keeps its level up to the last outputs.
    double power = 0;
    // These 1000 outputs end 300 before the last one. Without flushing the converter's delay, the
    // final part of the sine would be missing here. A sine of amplitude 0.5 has a root mean square
    // of 0.5 / sqrt(2), about 0.354.
    for (std::uint32_t i = count - 1300; i < count - 300; ++i) {
        power += double(resampled[i]) * resampled[i];
    }
    EXPECT_NEAR(std::sqrt(power / 1000), 0.5 / std::sqrt(2.0), 0.01);

    KxWAVFile file = floatWav(stereo, 2, 44100);
    Record record;
    ASSERT_EQ(KxOrvexAudioFileToIR(file, record.bytes, 0), KxERRSUCCESS);
    // The comparison stops at 1928 because the record fades from there on, while the direct output
    // of KxOrvexResample does not.
    for (std::size_t i = 0; i < 1928; ++i) {
        ASSERT_EQ(record.sample(i), resampled[i]) << i;
    }

    // Two channels are refused with a count of 0 and a null output pointer, so a caller has
    // nothing to free. An input rate of 50 Hz is refused with the same count.
    EXPECT_EQ(KxOrvexResample(44100, mono.data(), 10, 2, 48000, resampled), 0u);
    EXPECT_EQ(resampled, nullptr);
    EXPECT_EQ(KxOrvexResample(50, mono.data(), 10, 1, 48000, resampled), 0u);
}

TEST(IRConversion, Refusals) {
    struct Case {
        const char* what;
        KxWAVFile file;
        KxErr result;
    };
    // Eight zero bytes, enough for whole samples in the cases that use them, so it is the declared
    // format that gets refused and not a lack of data.
    const Bytes two(8);
    // Empty input depends on the rate: at 48000 Hz it succeeds as 2048 zeros, while at 44100 Hz,
    // where it would have to be resampled, it is an error.
    Case cases[] = {
        {"no samples at 48000 Hz: silence", wavOf({}, 16, 1, 48000), 0},
        {"no samples at 44100 Hz", wavOf({}, 16, 1, 44100), KxERR_AUDIO_NO_MEMORY},
        {"float of 64 bits", wavOf(two, 64, 1, 48000, KxWAVFile::kFormatFloat), KxERR_AUDIO_SAMPLE_FORMAT},
        {"float declaring 16 bits", wavOf(two, 16, 1, 48000, KxWAVFile::kFormatFloat),
         KxERR_AUDIO_SAMPLE_FORMAT},
        {"40 bits", wavOf(Bytes(10), 40, 1, 48000), KxERR_AUDIO_SAMPLE_FORMAT},
        {"4 bits", wavOf(two, 4, 1, 48000), KxERR_AUDIO_SAMPLE_FORMAT},
        {"three channels", wavOf(two, 16, 3, 48000), KxERR_AUDIO_SAMPLE_FORMAT},
        {"no channels", wavOf(two, 16, 0, 48000), KxERR_AUDIO_SAMPLE_FORMAT},
        {"unknown format tag", wavOf(two, 16, 1, 48000, 2), KxERR_AUDIO_SAMPLE_FORMAT},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        ASSERT_EQ(KxOrvexAudioFileToIR(c.file, record.bytes, 0), c.result);
        if (c.result == 0) {
            EXPECT_EQ(record.samples(), std::vector<float>(2048, 0.0f));
        } else {
            EXPECT_EQ(record.bytes, nullptr);
        }
    }

    // Samples that cannot be loaded any more.
    KxWAVFile source = floatWav({0.5f, 0.25f});
    source.setName(""); // the samples last in the file
    KxMemoryFile memory;
    ASSERT_EQ(source.write(&memory), KxERRSUCCESS);
    KxWAVFile deferred;
    memory.seek(0, IKxFile::SeekBegin);
    // With false, the samples stay in the memory file until the conversion asks for them. The
    // memory file must therefore outlive this object, and shortening it afterwards makes the load
    // fail.
    ASSERT_EQ(deferred.read(&memory, false, "x"), KxERRSUCCESS);
    // Cuts two bytes off the last 4-byte sample, so the header still promises more data than there
    // is.
    memory.setLength(memory.KxBuffer::length() - 2);
    Record record;
    EXPECT_EQ(KxOrvexAudioFileToIR(deferred, record.bytes, 0), KxERR_AUDIO_NO_MEMORY);
}

TEST(IRConversion, FilesOfSoxBecomeRecords) {
    KxSoxFolder sox;
    // 16-bit stereo at 44100 Hz, a 1 kHz sine on the left: the record holds it at 48000 Hz.
    const std::string path = sox.path("sine.wav");
    // The remix keeps the sine on the left and silences the right, and -D turns dithering off. An
    // assertion that fails inside run ends run alone, not this test.
    KxSoxFolder::run("sox -D -n -r 44100 -c 2 -b 16 '" + path + "' synth 0.1 sine 1000 remix 1 0");
    KxFile file(path.c_str());
    ASSERT_EQ(file.open(true, false, false), KxERRSUCCESS);
    KxWAVFile wav;
    ASSERT_EQ(wav.read(&file, false, "sine"), KxERRSUCCESS);
    Record record;
    ASSERT_EQ(KxOrvexAudioFileToIR(wav, record.bytes, 0), KxERRSUCCESS);
    EXPECT_EQ(record.name(), "sine");
    double peak = 0;
    // The last comparison reads sample 1879 + 48 = 1927, the final one before the fade. The 0.1
    // seconds give about 4800 samples at 48000 Hz, so no padding is involved.
    for (std::size_t i = 600; i < 1880; ++i) {
        peak = std::max(peak, double(std::fabs(record.sample(i))));
        // A period of 48 samples at 48000 Hz.
        ASSERT_NEAR(record.sample(i), record.sample(i + 48), 2e-3) << i;
    }
    // Samples of this sine lie 7.5 degrees apart, so the one nearest the crest is at most 3.75
    // degrees off and reaches at least 0.997.
    EXPECT_NEAR(peak, 1.0, 0.01);

    // The float64 WAV of sox is refused, not read as pairs of floats.
    const std::string wide = sox.path("wide.wav");
    KxSoxFolder::run("sox -D -n -r 48000 -c 1 -b 64 -e floating-point '" + wide + "' synth 0.01 sine 1000");
    KxFile wideFile(wide.c_str());
    ASSERT_EQ(wideFile.open(true, false, false), KxERRSUCCESS);
    KxWAVFile wideWav;
    ASSERT_EQ(wideWav.read(&wideFile, false, "x"), KxERRSUCCESS);
    EXPECT_EQ(wideWav.bitsPerSample(), 64);
    Record refused;
    EXPECT_EQ(KxOrvexAudioFileToIR(wideWav, refused.bytes, 0), KxERR_AUDIO_SAMPLE_FORMAT);
}

TEST(IRConversion, RecordToWav) {
    std::vector<float> samples(2048);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Multiples of 1/8 are exact floats. Together with the final zero, which prevents the
        // fade, this lets the round trip be compared bit for bit.
        samples[i] = float(i % 7) / 8.0f;
    }
    samples[2047] = 0.0f;
    KxWAVFile source = floatWav(samples);
    source.setName("Cab 4x12");
    Record record;
    ASSERT_EQ(KxOrvexAudioFileToIR(source, record.bytes, 0), KxERRSUCCESS);

    KxWAVFile exported;
    ASSERT_EQ(KxOrvexIRToAudioFile(record.bytes, KxOrvexIRRecordSize(2048), exported), KxERRSUCCESS);
    KxMemoryFile memory;
    ASSERT_EQ(exported.write(&memory), KxERRSUCCESS);
    const std::uint8_t* bytes = memory.KxBuffer::data();
    // "fmt " of 18 bytes: tag 3, one channel, 48000 Hz, 192000 bytes per second, 4, 32 bits, 0.
    const Bytes format{'f',  'm', 't', ' ',  18,   0,    0, 0, 3, 0,  1, 0, 0x80,
                       0xBB, 0,   0,   0x00, 0xEE, 0x02, 0, 4, 0, 32, 0, 0, 0};
    // The \"fmt \" chunk starts behind the 12 bytes of RIFF header and takes 8 + 18 = 26 bytes.
    EXPECT_EQ(Bytes(bytes + 12, bytes + 12 + format.size()), format);

    KxWAVFile reread;
    memory.seek(0, IKxFile::SeekBegin);
    ASSERT_EQ(reread.read(&memory, false, "x"), KxERRSUCCESS);
    // The name stored in the file wins over the \"x\" passed to read.
    EXPECT_STREQ(reread.name().c_str(), "Cab 4x12");
    Record again;
    ASSERT_EQ(KxOrvexAudioFileToIR(reread, again.bytes, 0), KxERRSUCCESS);
    EXPECT_EQ(again.samples(), samples);

    // Channel counts and lengths that do not fit.
    struct Bad {
        std::int32_t length;
        std::int32_t channels;
        std::uint32_t size;
    };
    // A record of 2048 samples needs 40 + 8192 + 4 = 8236 bytes, so 8235 is one short. The length
    // 0x40000000 times 4 is 2^32, which wraps to 0 in 32 bits and must not pass the size check
    // that way.
    for (const Bad& bad : {Bad{2048, 0, 8236}, Bad{2048, 3, 8236}, Bad{2048, -1, 8236}, Bad{2048, 1, 8235},
                           Bad{-1, 1, 8236}, Bad{0x40000000, 1, 8236}}) {
        SCOPED_TRACE(testing::Message() << bad.length << " " << bad.channels << " " << bad.size);
        std::memcpy(record.bytes + 32, &bad.length, 4);
        std::memcpy(record.bytes + 36, &bad.channels, 4);
        KxWAVFile untouched;
        EXPECT_EQ(KxOrvexIRToAudioFile(record.bytes, bad.size, untouched), KxERR_AUDIO_BAD_RECORD);
        // A successful export sets the float tag, so a tag that is still PCM shows that the
        // refusal came before the file was changed.
        EXPECT_EQ(untouched.formatTag(), KxWAVFile::kFormatPCM);
    }
    KxWAVFile none;
    EXPECT_EQ(KxOrvexIRToAudioFile(nullptr, 0, none), KxERR_AUDIO_BAD_RECORD);
}

} // namespace
