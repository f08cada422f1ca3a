/*
 * Checks reading and writing of WAV and AIFF files against sox, against stored files and against
 * byte sequences built in memory. expectRead carries most of the reading checks: it reads one file
 * twice, deferred and at once, and compares format, name and samples. The writing tests go the
 * other way, letting sox decode the result before our own reader does, so that an error shared by
 * our reader and writer still shows. Small builders make damaged or unusual files for the refusal
 * tests, and a counting memory file shows when samples are really loaded.
 */
#include "librarian/audio/KxAIFFFile.h"
#include "librarian/audio/KxAudioErr.h"
#include "librarian/audio/KxByteSwap.h"
#include "librarian/audio/KxWAVFile.h"
#include "librarian/audio/tests/KxSoxFolder.h"

#include "foundation/KxFile.h"
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends by resize and copy: g++ 12 at -O2 warns (-Warray-bounds) on insert at the end of a
// vector made from a short initialiser list.
void appendBytes(Bytes& to, const Bytes& from) {
    const std::size_t at = to.size();
    to.resize(at + from.size());
    std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
}

// data() has to run before dataSize(), because data() may load remembered samples and a failed
// load changes the size to 0. Null becomes an empty vector, so callers can compare without a
// special case.
Bytes samplesOf(KxAudioFile& file) {
    const std::uint8_t* data = file.data();
    return data == nullptr ? Bytes() : Bytes(data, data + file.dataSize());
}

Bytes contents(KxMemoryFile& file) {
    return Bytes(file.KxBuffer::data(), file.KxBuffer::data() + file.KxBuffer::length());
}

std::unique_ptr<KxAudioFile> makeAudioFile(const std::string& path) {
    // The size test keeps the start position of compare within the string. Everything that does
    // not end in ".wav" is handled as AIFF, including the ".aifc" case, which the AIFF reader has
    // to refuse.
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".wav") == 0) {
        return std::make_unique<KxWAVFile>();
    }
    return std::make_unique<KxAIFFFile>();
}

std::uint32_t le32(const Bytes& bytes, std::size_t at) {
    // Each byte is widened to 32 unsigned bits before the shift; as a plain int, a byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
           std::uint32_t(bytes[at + 3]) << 24;
}

// Little-endian sample bytes that sox carries over unchanged: any integers, and floats on a grid
// that its 32-bit integer path keeps exact.
Bytes rawSamples(const std::string& encoding, unsigned bits, std::uint32_t count) {
    Bytes raw;
    std::uint32_t seed = 12345;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The values are multiples of 1/256 from -127/256 to 127/256: i = 0 gives -127/256 and i =
        // 1 gives (37 - 127) / 256 = -90/256. So few fractional bits fit a float, a double and a
        // 32-bit integer exactly.
        const double value = double(int((i * 37) % 255) - 127) / 256.0;
        if (encoding == "floating-point" && bits == 32) {
            const float f = float(value);
            // The bytes are copied in host order, so the little-endian result relies on a
            // little-endian host.
            raw.insert(raw.end(), reinterpret_cast<const std::uint8_t*>(&f),
                       reinterpret_cast<const std::uint8_t*>(&f) + 4);
        } else if (encoding == "floating-point") {
            raw.insert(raw.end(), reinterpret_cast<const std::uint8_t*>(&value),
                       reinterpret_cast<const std::uint8_t*>(&value) + 8);
        } else {
            for (unsigned b = 0; b < bits / 8; ++b) {
                // The fixed seed gives the same bytes on every run. Bits 16 to 23 are taken
                // because the low bits of such a generator repeat after a short period.
                seed = seed * 1103515245u + 12345u;
                raw.push_back(std::uint8_t(seed >> 16));
            }
        }
    }
    return raw;
}

// Puts a padded "NAME" chunk first into an AIFF that sox made; sox writes names as comments.
void insertAiffName(const std::string& path, const std::string& name) {
    Bytes bytes = KxSoxFolder::readBytes(path);
    // Only the last byte of the big-endian chunk size is filled, so names must stay under 256
    // bytes. The size counts the name without its pad byte: "Eight" is stored with size 5 but
    // takes 6 bytes.
    Bytes chunk{'N', 'A', 'M', 'E', 0, 0, 0, std::uint8_t(name.size())};
    chunk.insert(chunk.end(), name.begin(), name.end());
    if (name.size() % 2 != 0) {
        chunk.push_back(0);
    }
    // Offset 12 is just behind "FORM", its size and "AIFF", where the first chunk begins.
    bytes.insert(bytes.begin() + 12, chunk.begin(), chunk.end());
    // The "FORM" size leaves out its own 8 header bytes and has to grow with the inserted chunk,
    // or the last chunk would reach past the declared end. It is stored with the high byte first.
    const std::uint32_t size = std::uint32_t(bytes.size() - 8);
    for (int i = 0; i < 4; ++i) {
        bytes[4 + i] = std::uint8_t(size >> (24 - 8 * i));
    }
    KxSoxFolder::writeBytes(path, bytes);
}

// What a reader should report for one file. For a refused file the result alone is enough, since
// expectRead stops after comparing it. In the tables below, sampleFormat is 1 for signed integers,
// 2 for unsigned 8-bit samples and 3 for floats.
struct Expected {
    KxErr result = 0;
    int sampleFormat = 0;
    std::uint16_t bits = 0;
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::string name = "";
};

// A failed ASSERT here leaves only this helper, so the caller's loop goes on with its next file.
// The file objects are declared before the readers that use them and so outlive them, which the
// deferred reader needs for its later load.
void expectRead(const std::string& path, const Expected& expected, const Bytes& samples) {
    // Deferred from a file on disk, and at once from memory.
    KxFile disk(path.c_str());
    ASSERT_EQ(disk.open(true, false, false), KxERRSUCCESS);
    std::unique_ptr<KxAudioFile> deferred = makeAudioFile(path);
    ASSERT_EQ(deferred->read(&disk, false, "Default"), expected.result);
    const Bytes bytes = KxSoxFolder::readBytes(path);
    KxMemoryFileStatic memory(bytes.data(), std::uint32_t(bytes.size()));
    std::unique_ptr<KxAudioFile> loaded = makeAudioFile(path);
    ASSERT_EQ(loaded->read(&memory, true, "Default"), expected.result);
    // For a refused file the matching error from both ways of reading is the whole check.
    if (expected.result < 0) {
        return;
    }
    for (KxAudioFile* file : {deferred.get(), loaded.get()}) {
        EXPECT_EQ(file->sampleFormat(), expected.sampleFormat);
        EXPECT_EQ(file->bitsPerSample(), expected.bits);
        EXPECT_EQ(file->channelCount(), expected.channels);
        EXPECT_EQ(file->sampleRate(), expected.rate);
        EXPECT_STREQ(file->name().c_str(), expected.name.c_str());
        // The size is compared before the samples are asked for, so the deferred reader must know
        // it from the chunk header alone.
        EXPECT_EQ(file->dataSize(), samples.size());
        EXPECT_EQ(samplesOf(*file), samples);
    }
}

// g++ 12 at -O2 takes the clean-up of the local table below for a read of uninitialised strings
// (-Wmaybe-uninitialized).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(AudioFileRead, FilesOfSoxAndOfOthers) {
    KxSoxFolder sox;
    struct SoxCase {
        const char* file;
        const char* encoding;
        unsigned bits;
        unsigned channels;
        unsigned rate;
        const char* output;
        const char* name; // inserted into AIFF files
        Expected expected;
    };
    // The two 24-bit WAV cases differ in their header: "-t wav" makes sox write the extensible
    // format, while "-t wavpcm" keeps the plain PCM tag. WAV cases carry no name and so report the
    // "Default" passed to read. The AIFF reader refuses 24-bit samples, and AIFF-C as a whole.
    const SoxCase cases[] = {
        {"u8.wav", "unsigned-integer", 8, 1, 44100, "-t wav", "", {0, 2, 8, 1, 44100, "Default"}},
        {"s16.wav", "signed-integer", 16, 2, 48000, "-t wav", "", {0, 1, 16, 2, 48000, "Default"}},
        {"s24ext.wav", "signed-integer", 24, 1, 96000, "-t wav", "", {0, 1, 24, 1, 96000, "Default"}},
        {"s24.wav", "signed-integer", 24, 2, 44100, "-t wavpcm", "", {0, 1, 24, 2, 44100, "Default"}},
        {"s32.wav", "signed-integer", 32, 1, 48000, "-t wav", "", {0, 1, 32, 1, 48000, "Default"}},
        {"f32.wav", "floating-point", 32, 1, 44100, "-t wav", "", {0, 3, 32, 1, 44100, "Default"}},
        {"f64.wav", "floating-point", 64, 2, 96000, "-t wav", "", {0, 3, 64, 2, 96000, "Default"}},
        {"s8.aiff", "signed-integer", 8, 1, 44100, "-t aiff", "Eight", {0, 1, 8, 1, 44100, "Eight"}},
        {"s16.aiff", "signed-integer", 16, 2, 48000, "-t aiff", "Sixteen!", {0, 1, 16, 2, 48000, "Sixteen!"}},
        {"s24.aiff", "signed-integer", 24, 1, 44100, "-t aiff", "Refused", {KxERR_AUDIO_SAMPLE_FORMAT}},
        {"s32.aiff",
         "signed-integer",
         32,
         1,
         96000,
         "-t aiff",
         "Thirty-two",
         {0, 1, 32, 1, 96000, "Thirty-two"}},
        {"s16.aifc", "signed-integer", 16, 1, 48000, "-t aifc", "", {KxERR_AUDIO_FILE_FORMAT}},
    };
    for (const SoxCase& c : cases) {
        SCOPED_TRACE(c.file);
        const Bytes raw = rawSamples(c.encoding, c.bits, 101 * c.channels); // odd: 8-bit data is padded
        // These options describe the headerless input to sox; c.output chooses the container it
        // writes.
        const std::string options = std::string("-e ") + c.encoding + " -b " + std::to_string(c.bits) +
                                    " -c " + std::to_string(c.channels) + " -r " + std::to_string(c.rate);
        const std::string path = sox.make(c.file, raw, options, c.output);
        if (*c.name != 0) {
            insertAiffName(path, c.name);
        }
        // raw is little-endian for the AIFF cases too, so equality also shows that the reader
        // reversed the big-endian words of the file.
        expectRead(path, c.expected, raw);
    }

    struct StoredCase {
        const char* file;
        Expected expected;
        Bytes samples;
    };
    // Expected samples are little-endian bytes: 1, 0, 0xFE, 0xFF are the 16-bit samples 1 and -2.
    // The refused file has none, as they would not be compared.
    const StoredCase stored[] = {
        {"list-pad-before-data.wav", {0, 1, 16, 1, 48000, "Pad"}, {1, 0, 0xFE, 0xFF, 3, 0, 0xFC, 0xFF}},
        {"extensible-20-valid-bits.wav", {KxERR_AUDIO_SAMPLE_FORMAT}, {}},
        {"data-before-fmt.wav", {0, 1, 16, 1, 44100, "Default"}, {100, 0, 0x9C, 0xFF}},
        {"unpadded-odd-chunks.wav", {0, 2, 8, 1, 48000, "IR01"}, {128, 255, 0, 129, 127}},
        {"unpadded-odd-name.aiff", {0, 1, 16, 1, 44100, "Old"}, {1, 0, 0xFF, 0xFF, 0, 1}},
    };
    for (const StoredCase& c : stored) {
        SCOPED_TRACE(c.file);
        expectRead(std::string(KX_TEST_DATA) + "/" + c.file, c.expected, c.samples);
    }
}
#pragma GCC diagnostic pop

// Each case is written to disk, described and decoded by sox, then read back by expectRead. Three
// of the files are afterwards compared as bytes or by size, because a tolerant reader could accept
// wrong padding or chunk sizes.
TEST(AudioFileWrite, SoxReadsOurFilesAndWeReadThemBack) {
    KxSoxFolder sox;
    struct Case {
        const char* file;
        std::uint16_t bits;
        std::uint16_t channels;
        std::uint32_t rate;
        const char* name;
        Bytes samples;
    };
    // The odd sample counts of the 8-bit cases force a pad byte after the samples. Names are
    // chosen for their stored length: "IR02" takes 5 bytes in a WAV with its closing zero, while
    // "Odd" takes 3 in an AIFF, which stores no zero.
    const Case cases[] = {
        {"u8-odd.wav", 8, 1, 48000, "IR02", {128, 0, 255, 1, 200}},
        {"s24.wav", 24, 2, 44100, "Odd", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x80}},
        {"s16-unnamed.wav", 16, 1, 96000, "", {0x00, 0x80, 0xFF, 0x7F}},
        {"s16-odd-name.aiff", 16, 1, 48000, "Odd", {0x01, 0x02, 0x03, 0x04}},
        {"s8-odd.aiff", 8, 1, 44100, "Even", {0x80, 0x7F, 0x00}},
        {"s32.aiff", 32, 2, 22050, "", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = sox.path(c.file);
        std::unique_ptr<KxAudioFile> out = makeAudioFile(path);
        out->setBitsPerSample(c.bits);
        out->setChannelCount(c.channels);
        out->setSampleRate(c.rate);
        out->setName(c.name);
        out->setData(c.samples.data(), std::uint32_t(c.samples.size()));
        if (auto* aiff = dynamic_cast<KxAIFFFile*>(out.get())) {
            // Only the AIFF class is given a frame count, worked out from bytes, sample size and
            // channels: the 8 bytes of s32.aiff make 8 / 4 / 2 = 1 frame.
            aiff->setFrameCount(std::uint32_t(c.samples.size() / (c.bits / 8u) / c.channels));
        }
        {
            KxFile file(path.c_str());
            ASSERT_EQ(file.open(false, true, true), KxERRSUCCESS);
            ASSERT_EQ(out->write(&file), KxERRSUCCESS);
            // Closed before sox runs, so that sox finds the complete file on disk.
            file.close();
        }
        EXPECT_EQ(sox.soxi("-r", path), std::to_string(c.rate));
        EXPECT_EQ(sox.soxi("-c", path), std::to_string(c.channels));
        EXPECT_EQ(sox.soxi("-b", path), std::to_string(c.bits));
        EXPECT_EQ(sox.samplesBySox(path), c.samples);
        // An empty name writes no name chunk, so reading it back gives the "Default" that
        // expectRead passes in.
        expectRead(path, {0, out->sampleFormat(), c.bits, c.channels, c.rate, *c.name ? c.name : "Default"},
                   c.samples);
    }

    // The layouts: pad bytes after the odd "data" and the odd "INAM" of an even-length name.
    const Bytes wav = KxSoxFolder::readBytes(sox.path("u8-odd.wav"));
    // The RIFF size 70 is the whole 78 bytes less 8: 12 of header, 26 of "fmt ", 14 of "data" with
    // its pad and 26 of "LIST". The "LIST" size 18 is 4 for "INFO", 8 for the "INAM" header, 5 for
    // the name with its zero and 1 pad byte.
    const Bytes wavExpected{
        'R', 'I', 'F', 'F', 70,   0,    0,   0,   'W',  'A',  'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0,   0,
        1,   0,   1,   0,   0x80, 0xBB, 0,   0,   0x80, 0xBB, 0,   0,   1,   0,   8,   0,   0,  0, 'd', 'a',
        't', 'a', 5,   0,   0,    0,    128, 0,   255,  1,    200, 0,   'L', 'I', 'S', 'T', 18, 0, 0,   0,
        'I', 'N', 'F', 'O', 'I',  'N',  'A', 'M', 5,    0,    0,   0,   'I', 'R', '0', '2', 0,  0};
    EXPECT_EQ(wav, wavExpected);
    // "NAME" of odd length, padded; 48000 Hz as 40 0E BB 80 00 00 00 00 00 00.
    const Bytes aiff = KxSoxFolder::readBytes(sox.path("s16-odd-name.aiff"));
    // The "FORM" size 62 is 70 less 8: 12 of header, 26 of "COMM", 12 of "NAME" and 20 of "SSND".
    // The "SSND" size 12 is 8 for the offset and block size plus 4 sample bytes, which stand
    // swapped in pairs: 1, 2, 3, 4 became 2, 1, 4, 3.
    const Bytes aiffExpected{'F',  'O',  'R',  'M',  0,   0,   0,   62, 'A', 'I', 'F',  'F',  'C',  'O',
                             'M',  'M',  0,    0,    0,   18,  0,   1,  0,   0,   0,    2,    0,    16,
                             0x40, 0x0E, 0xBB, 0x80, 0,   0,   0,   0,  0,   0,   'N',  'A',  'M',  'E',
                             0,    0,    0,    3,    'O', 'd', 'd', 0,  'S', 'S', 'N',  'D',  0,    0,
                             0,    12,   0,    0,    0,   0,   0,   0,  0,   0,   0x02, 0x01, 0x04, 0x03};
    EXPECT_EQ(aiff, aiffExpected);
    // No name, no "LIST".
    const Bytes unnamed = KxSoxFolder::readBytes(sox.path("s16-unnamed.wav"));
    // Header, "fmt " with its 18 bytes, and "data" with 4 bytes of samples make 50 bytes, so the
    // RIFF size is 42.
    EXPECT_EQ(unnamed.size(), 12u + 26u + 12u);
    EXPECT_EQ(le32(unnamed, 4), unnamed.size() - 8);
}

// A rename reads a file, changes its name and writes it in its own format: the samples and their
// format stay as they were, 64-bit floats included.
TEST(AudioFileWrite, RenameKeepsTheSound) {
    KxSoxFolder sox;
    struct Case {
        const char* file;
        const char* options;
        const char* bits;
    };
    const Case cases[] = {
        {"f64.wav", "-r 96000 -c 2 -b 64 -e floating-point", "64"},
        {"s24.wav", "-r 44100 -c 1 -b 24", "24"},
        {"u8.wav", "-r 48000 -c 1 -b 8", "8"},
        {"s16.aiff", "-r 48000 -c 2 -b 16", "16"},
        {"s32.aiff", "-r 44100 -c 1 -b 32", "32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string original = sox.path(c.file);
        // With -n sox takes no input file and with -D it adds no dither, so the file holds just
        // the synthesised 1 kHz tone.
        KxSoxFolder::run(std::string("sox -D -n ") + c.options + " '" + original +
                         "' synth 0.0103 sine 1000");
        const std::string renamed = sox.path(std::string("renamed-") + c.file);
        std::unique_ptr<KxAudioFile> sound = makeAudioFile(original);
        KxFile in(original.c_str());
        ASSERT_EQ(in.open(true, false, false), KxERRSUCCESS);
        // This read is deferred, so the samples are still only a place in the original when write
        // needs them. The input file object must therefore live on past the write.
        ASSERT_EQ(sound->read(&in, false, "x"), KxERRSUCCESS);
        sound->setName("Renamed");
        KxFile out(renamed.c_str());
        ASSERT_EQ(out.open(false, true, true), KxERRSUCCESS);
        ASSERT_EQ(sound->write(&out), KxERRSUCCESS);
        out.close();
        EXPECT_EQ(sox.soxi("-b", renamed), c.bits);
        // sox decodes both files, which makes this comparison independent of our own reader.
        EXPECT_EQ(sox.samplesBySox(renamed), sox.samplesBySox(original));
        std::unique_ptr<KxAudioFile> again = makeAudioFile(renamed);
        KxFile back(renamed.c_str());
        ASSERT_EQ(back.open(true, false, false), KxERRSUCCESS);
        ASSERT_EQ(again->read(&back, true, "x"), KxERRSUCCESS);
        EXPECT_STREQ(again->name().c_str(), "Renamed");
        EXPECT_EQ(samplesOf(*again), samplesOf(*sound));
    }
}

// A memory file that counts how often it is opened and read.
class CountingFile : public KxMemoryFile {
public:
    KxErr open(bool readOnly, bool create, bool truncate) override {
        // Counted before the base class is called, so a failed attempt counts as well.
        ++m_opens;
        return KxMemoryFile::open(readOnly, create, truncate);
    }
    std::uint32_t read(void* destination, std::uint32_t count) override {
        ++m_reads;
        return KxMemoryFile::read(destination, count);
    }
    int m_opens = 0;
    int m_reads = 0;
};

Bytes writeToMemory(KxAudioFile& file) {
    KxMemoryFile memory;
    // EXPECT and not ASSERT, because ASSERT can only leave a function that returns void.
    EXPECT_EQ(file.write(&memory), KxERRSUCCESS);
    return contents(memory);
}

// A deferred read may walk the chunks but must leave the samples in the file. The first data()
// call loads them with one open and one read, and later calls use the loaded bytes. The second
// half checks that a failed load is not tried again.
TEST(AudioFileRead, SamplesLoadOnceWhenFirstAskedFor) {
    for (bool aiff : {false, true}) {
        SCOPED_TRACE(aiff ? "AIFF" : "WAV");
        std::unique_ptr<KxAudioFile> source =
            aiff ? std::unique_ptr<KxAudioFile>(new KxAIFFFile) : std::unique_ptr<KxAudioFile>(new KxWAVFile);
        const Bytes samples{1, 2, 3, 4, 5, 6};
        source->setData(samples.data(), std::uint32_t(samples.size()));
        const Bytes bytes = writeToMemory(*source);

        CountingFile file;
        // The bytes go straight into the buffer, so both counters are still 0 when the reader
        // starts.
        file.append(bytes.data(), std::uint32_t(bytes.size()));
        std::unique_ptr<KxAudioFile> sound =
            aiff ? std::unique_ptr<KxAudioFile>(new KxAIFFFile) : std::unique_ptr<KxAudioFile>(new KxWAVFile);
        ASSERT_EQ(sound->read(&file, false, "x"), KxERRSUCCESS);
        EXPECT_EQ(sound->dataSize(), 6u);
        // Taken after the chunk walk, so the test does not depend on how many reads the headers
        // need.
        const int readsAfterWalk = file.m_reads;
        EXPECT_EQ(samplesOf(*sound), samples);
        EXPECT_EQ(samplesOf(*sound), samples);
        EXPECT_EQ(file.m_opens, 1);
        EXPECT_EQ(file.m_reads, readsAfterWalk + 1);

        // A source that lost its samples: nothing loaded, and nothing remembered afterwards.
        CountingFile cut;
        cut.append(bytes.data(), std::uint32_t(bytes.size()));
        // Reusing the same object also shows that a new deferred read replaces the samples loaded
        // before.
        ASSERT_EQ(sound->read(&cut, false, "x"), KxERRSUCCESS);
        // Without a name the samples come last in both formats, so one byte less leaves 5 of the 6
        // sample bytes and the load comes up short.
        cut.setLength(std::uint32_t(bytes.size() - 1));
        EXPECT_EQ(sound->data(), nullptr);
        EXPECT_EQ(sound->dataSize(), 0u);
        EXPECT_EQ(sound->data(), nullptr);
        // The second data() call found no source any more; had it tried again, this count would be
        // 2.
        EXPECT_EQ(cut.m_opens, 1);
    }
}

// Wraps a format chunk and further chunks in a RIFF header, by default with a "data" chunk of 2
// bytes. Only the low byte of the size is filled, so the body must stay under 256 bytes; the
// largest one here has 4 + 48 + 10 = 62.
Bytes wavWith(const Bytes& formatChunk, const Bytes& rest = {'d', 'a', 't', 'a', 2, 0, 0, 0, 1, 2}) {
    Bytes body{'W', 'A', 'V', 'E'};
    body.insert(body.end(), formatChunk.begin(), formatChunk.end());
    body.insert(body.end(), rest.begin(), rest.end());
    Bytes file{'R', 'I', 'F', 'F', std::uint8_t(body.size()), 0, 0, 0};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Builds a mono "fmt " chunk at 48000 Hz. The byte rate stays 0 and the block size 2 whatever the
// bits, so the accepted 32 and 64-bit cases also show that the reader does not insist on these
// fields matching.
Bytes formatChunk(std::uint16_t tag, std::uint16_t bits, const Bytes& extension = {}) {
    Bytes chunk{'f',
                'm',
                't',
                ' ',
                std::uint8_t(16 + extension.size()),
                0,
                0,
                0,
                std::uint8_t(tag),
                std::uint8_t(tag >> 8),
                1,
                0,
                0x80,
                0xBB,
                0,
                0,
                0,
                0,
                0,
                0,
                2,
                0,
                std::uint8_t(bits),
                0};
    appendBytes(chunk, extension);
    return chunk;
}

// The 24 bytes that follow the basic format fields in an extensible chunk: the extension size, the
// valid bits, a channel mask and a 16-byte GUID that starts with the sub-format. A correct cbSize
// is 22, since it leaves out its own 2 bytes. Changing tailByte gives a GUID that differs only in
// its last byte.
Bytes extensible(std::uint16_t cbSize, std::uint16_t validBits, std::uint8_t subFormat,
                 std::uint8_t tailByte = 0x71) {
    return Bytes{std::uint8_t(cbSize),
                 0,
                 std::uint8_t(validBits),
                 0,
                 4,
                 0,
                 0,
                 0,
                 subFormat,
                 0,
                 0,
                 0,
                 0x00,
                 0x00,
                 0x10,
                 0x00,
                 0x80,
                 0x00,
                 0x00,
                 0xAA,
                 0x00,
                 0x38,
                 0x9B,
                 tailByte};
}

TEST(AudioFileRead, WavRefusals) {
    struct Case {
        const char* what;
        Bytes file;
        KxErr result;
        std::uint16_t tag = 0;
        std::uint16_t bits = 0;
    };
    // The size bytes 0, 0, 0, 1 are little-endian for 16777216, far more than the file holds.
    const Bytes hugeData{'d', 'a', 't', 'a', 0, 0, 0, 1};
    const Bytes hugeList{'L', 'I', 'S', 'T', 0, 0, 0, 1, 'I', 'N', 'F', 'O'};
    // Only accepted cases fill in tag and bits. The extensible float expects tag 3 and not 0xFFFE,
    // as the reader reports the sub-format in place of the extensible tag.
    const Case cases[] = {
        {"float declaring 16 bits keeps them", wavWith(formatChunk(3, 16)), 0, 3, 16},
        {"float of 64 bits", wavWith(formatChunk(3, 64)), 0, 3, 64},
        {"extensible float", wavWith(formatChunk(0xFFFE, 32, extensible(22, 32, 3))), 0, 3, 32},
        {"extensible of another size", wavWith(formatChunk(0xFFFE, 16, extensible(20, 16, 1))),
         KxERR_AUDIO_SAMPLE_FORMAT},
        {"extensible of another GUID", wavWith(formatChunk(0xFFFE, 16, extensible(22, 16, 1, 0x72))),
         KxERR_AUDIO_SAMPLE_FORMAT},
        {"extensible sub-format 2", wavWith(formatChunk(0xFFFE, 16, extensible(22, 16, 2))),
         KxERR_AUDIO_SAMPLE_FORMAT},
        {"extensible without its extension", wavWith(formatChunk(0xFFFE, 16, {22, 0})),
         KxERR_AUDIO_SAMPLE_FORMAT},
        {"format tag 2", wavWith(formatChunk(2, 4)), KxERR_AUDIO_SAMPLE_FORMAT},
        {"\"fmt \" under 16 bytes", wavWith({'f', 'm', 't', ' ', 2, 0, 0, 0, 1, 0}), KxERR_AUDIO_FILE_FORMAT},
        {"\"fmt \" larger than the file", wavWith({'f', 'm', 't', ' ', 0, 1, 0, 0}), KxERR_AUDIO_FILE_FORMAT},
        {"\"data\" larger than the file", wavWith(formatChunk(1, 16), hugeData), KxERR_AUDIO_FILE_FORMAT},
        {"\"LIST\" larger than the file", wavWith(formatChunk(1, 16), hugeList), KxERR_AUDIO_FILE_FORMAT},
        {"no \"data\"", wavWith(formatChunk(1, 16), {}), KxERR_AUDIO_FILE_FORMAT},
        {"no \"fmt \"", wavWith({}), KxERR_AUDIO_FILE_FORMAT},
        {"not a RIFF/WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '},
         KxERR_AUDIO_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KxWAVFile sound;
        sound.setName("kept");
        KxMemoryFileStatic file(c.file.data(), std::uint32_t(c.file.size()));
        ASSERT_EQ(sound.read(&file, true, "new"), c.result);
        if (c.result == 0) {
            EXPECT_EQ(sound.formatTag(), c.tag);
            EXPECT_EQ(sound.bitsPerSample(), c.bits);
            // Each accepted case in the table is a float format.
            EXPECT_EQ(sound.sampleFormat(), 3);
        } else {
            // A failed read changes nothing.
            EXPECT_STREQ(sound.name().c_str(), "kept");
            // Nothing set these before the read, so 16 bits, 44100 Hz and no samples are the
            // values of a new KxWAVFile.
            EXPECT_EQ(sound.bitsPerSample(), 16);
            EXPECT_EQ(sound.sampleRate(), 44100u);
            EXPECT_EQ(sound.dataSize(), 0u);
        }
    }
}

// Puts chunks into a "FORM" of type "AIFF". The size counts the 4 type bytes and fills only the
// low byte, which limits the chunks to 251 bytes.
Bytes aiffWith(const Bytes& chunks) {
    Bytes file{'F', 'O', 'R', 'M', 0, 0, 0, std::uint8_t(chunks.size() + 4), 'A', 'I', 'F', 'F'};
    appendBytes(file, chunks);
    return file;
}

// One channel, one frame, 16 bits and 44100 Hz. The rate takes bytes 16 to 25 of the chunk, and
// the rate test below overwrites bytes 17 to 21, so this layout must not shift.
const Bytes kComm16{'C', 'O', 'M', 'M',  0,    0,    0,    18, 0, 1, 0, 0, 0,
                    1,   0,   16,  0x40, 0x0E, 0xAC, 0x44, 0,  0, 0, 0, 0, 0};

TEST(AudioFileRead, AiffRefusals) {
    struct Case {
        const char* what;
        Bytes file;
        bool loadNow;
        KxErr result;
    };
    const Bytes ssnd{'S', 'S', 'N', 'D', 0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
    // The first argument is taken by value, so appending to it leaves kComm16 and ssnd unchanged.
    auto with = [](Bytes a, const Bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A missing "SSND" is an error only when samples are wanted at once. An "SSND" of 4 bytes ends
    // before its two 4-byte words, which shows as a read fault. In the offset case, size 10 leaves
    // 2 sample bytes behind those words, so an offset of 3 points past them.
    const Case cases[] = {
        {"\"COMM\" of 20 bytes", aiffWith({'C', 'O', 'M',  'M',  0,    0,    0, 20, 0, 1, 0, 0, 0, 1,
                                           0,   16,  0x40, 0x0E, 0xAC, 0x44, 0, 0,  0, 0, 0, 0, 0, 0}),
         false, KxERR_AUDIO_SAMPLE_FORMAT},
        {"no \"SSND\", loaded now", aiffWith(kComm16), true, KxERR_AUDIO_FILE_FORMAT},
        {"no \"SSND\", deferred", aiffWith(kComm16), false, 0},
        {"\"SSND\" too short for its words",
         aiffWith(with(kComm16, {'S', 'S', 'N', 'D', 0, 0, 0, 4, 0, 0, 0, 0})), false, KxERR_FILE_READ_FAULT},
        {"\"SSND\" offset beyond the chunk",
         aiffWith(with(kComm16, {'S', 'S', 'N', 'D', 0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 0, 0, 1, 2})), false,
         KxERR_AUDIO_FILE_FORMAT},
        {"\"SSND\" larger than the file",
         aiffWith(with(kComm16, {'S', 'S', 'N', 'D', 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), false,
         KxERR_AUDIO_FILE_FORMAT},
        {"\"NAME\" larger than the file", aiffWith(with(kComm16, {'N', 'A', 'M', 'E', 0x10, 0, 0, 0, 'a'})),
         false, KxERR_AUDIO_FILE_FORMAT},
        {"\"SSND\" before \"COMM\", loaded now", aiffWith(with(ssnd, kComm16)), true, 0},
        {"AIFF-C", Bytes{'F', 'O', 'R', 'M', 0, 0, 0, 4, 'A', 'I', 'F', 'C'}, false, KxERR_AUDIO_FILE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KxAIFFFile sound;
        KxMemoryFileStatic file(c.file.data(), std::uint32_t(c.file.size()));
        ASSERT_EQ(sound.read(&file, c.loadNow, "x"), c.result);
        if (c.result == 0) {
            EXPECT_EQ(sound.bitsPerSample(), 16);
            EXPECT_EQ(sound.sampleRate(), 44100u);
        }
    }
    // Swapped by the sample size of "COMM", which came after the samples.
    const Bytes late = aiffWith(with(ssnd, kComm16));
    KxMemoryFileStatic file(late.data(), std::uint32_t(late.size()));
    KxAIFFFile sound;
    ASSERT_EQ(sound.read(&file, true, "x"), KxERRSUCCESS);
    // The extra parentheses keep the commas of the braced list from splitting the macro's
    // arguments.
    EXPECT_EQ(samplesOf(sound), (Bytes{0x34, 0x12}));
    EXPECT_EQ(sound.sampleFormat(), 1);
}

TEST(AudioFileRate, EightyBitRates) {
    struct Case {
        std::uint32_t rate;
        Bytes bytes;
    };
    // The exponent field is 0x3FFF plus the position of the highest set bit, and the mantissa is
    // the rate shifted up until that bit is on top. For 8000 = 0x1F40 the highest bit is 12, which
    // gives 0x400B and 0x1F40 << 3 = 0xFA00.
    const Case cases[] = {
        {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
        {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
        {8000, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
        {2, {0x40, 0x00, 0x80, 0x00, 0, 0, 0, 0, 0, 0}},
        {3, {0x40, 0x00, 0xC0, 0x00, 0, 0, 0, 0, 0, 0}},
        {0xFFFFFFFFu, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        KxAIFFFile sound;
        sound.setSampleRate(c.rate);
        EXPECT_EQ(Bytes(sound.sampleRateBytes(), sound.sampleRateBytes() + 10), c.bytes);
        EXPECT_EQ(sound.sampleRate(), c.rate);
    }
    for (std::uint32_t rate : {11025u, 22050u, 88200u, 96000u, 192000u, 300000u}) {
        KxAIFFFile sound;
        sound.setSampleRate(rate);
        EXPECT_EQ(sound.sampleRate(), rate);
    }
    // Read from a file: rounded half up; exponents beyond 32 bits read as 0.
    auto rateOf = [](std::uint8_t exponent, std::uint32_t mantissa) {
        Bytes comm = kComm16;
        comm[17] = exponent;
        for (int i = 0; i < 4; ++i) {
            comm[18 + i] = std::uint8_t(mantissa >> (24 - 8 * i));
        }
        const Bytes bytes = aiffWith(comm);
        KxMemoryFileStatic file(bytes.data(), std::uint32_t(bytes.size()));
        KxAIFFFile sound;
        EXPECT_EQ(sound.read(&file, false, "x"), KxERRSUCCESS);
        return sound.sampleRate();
    };
    // Exponent 0x400E puts the binary point after the top 16 mantissa bits: 0xAC44.8 is 44100.5
    // and rounds up, while the next lower mantissa falls just short of the half.
    EXPECT_EQ(rateOf(0x0E, 0xAC448000u), 44101u);
    EXPECT_EQ(rateOf(0x0E, 0xAC447FFFu), 44100u);
    // 0x401F stands for 2 to the power 32, the first value that no longer fits the 32-bit rate.
    EXPECT_EQ(rateOf(0x1F, 0x80000000u), 0u);
    EXPECT_EQ(rateOf(0xFE, 0x80000000u), 0u);
}

TEST(AudioFileBytes, Swaps) {
    std::uint32_t word = 0x11223344u;
    swapBytes32(&word);
    EXPECT_EQ(word, 0x44332211u);
    Bytes bytes{1, 2, 3, 4, 5};
    // The length counts bytes, and an incomplete word at the end is left alone: the fifth byte
    // stays here, and the last three of seven stay in the 32-bit case below.
    KxSwapBytes16Array(bytes.data(), 5);
    EXPECT_EQ(bytes, (Bytes{2, 1, 4, 3, 5}));
    bytes = {1, 2, 3, 4, 5, 6, 7};
    KxSwapBytes32Array(bytes.data(), 7);
    EXPECT_EQ(bytes, (Bytes{4, 3, 2, 1, 5, 6, 7}));
}

TEST(AudioFileWrite, FailuresAndTypes) {
    KxWAVFile empty;
    KxMemoryFile memory;
    // Writing a sound without samples reports this error before anything reaches the file.
    EXPECT_EQ(empty.write(&memory), KxERR_AUDIO_NO_MEMORY);
    EXPECT_EQ(memory.KxBuffer::length(), 0u); // nothing written without samples

    const std::uint8_t bytes[16] = {};
    KxMemoryFileStatic readOnly(bytes, sizeof bytes);
    KxAIFFFile sound;
    sound.setData("ab", 2);
    // The target is read-only memory, so the write must fail with the file's own error; the sound
    // is still usable for the write below.
    EXPECT_EQ(sound.write(&readOnly), KxERR_FILE_ACCESS_DENIED);

    // The bytes come from the KxAIFFFile above, so wav holds an AIFF file, which the WAV check and
    // the WAV reader have to refuse.
    const Bytes wav = writeToMemory(sound);
    KxMemoryFileStatic aiffFile(wav.data(), std::uint32_t(wav.size()));
    EXPECT_TRUE(KxIsAIFFFile(&aiffFile));
    EXPECT_FALSE(KxIsWAVFile(&aiffFile));
    KxWAVFile asWav;
    EXPECT_EQ(asWav.read(&aiffFile, false, "x"), KxERR_AUDIO_FILE_FORMAT);
}

} // namespace
