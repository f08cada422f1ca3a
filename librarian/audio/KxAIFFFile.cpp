/*
 * Reads and writes AIFF files, whose numbers are big-endian and are therefore taken apart and put
 * together byte by byte. Reading walks the chunks in whatever order they come and collects the
 * results in locals; the members change only after the whole walk has succeeded, so a failed read
 * leaves the object as it was. The samples are either loaded and swapped at once, or just their
 * place in the file is remembered. Writing swaps a copy of the samples and hands the finished
 * chunks to the writer.
 */
#include "librarian/audio/KxAIFFFile.h"

#include "edlib/KxEdLibIFFReader.h"
#include "edlib/KxEdLibIFFWriter.h"
#include "librarian/audio/KxAudioErr.h"
#include "librarian/audio/KxByteSwap.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kForm = KxEdLibChunkId("FORM");
constexpr std::uint32_t kAiff = KxEdLibChunkId("AIFF");
constexpr std::uint32_t kComm = KxEdLibChunkId("COMM");
constexpr std::uint32_t kSsnd = KxEdLibChunkId("SSND");
constexpr std::uint32_t kName = KxEdLibChunkId("NAME");

// Channels 2, frames 4, bits 2 and rate 10 bytes.
constexpr std::uint32_t kCommSize = 18;
constexpr std::uint32_t kSsndHeaderSize = 8; // offset and block size

struct Common {
    std::uint16_t channels;
    std::uint32_t frames;
    std::uint16_t bits;
    // The 80-bit extended float as the file holds it; sampleRate() decodes it on demand.
    std::uint8_t rate[10];
};

std::uint16_t get16(const std::uint8_t* at) {
    return std::uint16_t(at[0] << 8 | at[1]);
}

std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 |
           std::uint32_t(at[3]);
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value >> 8);
    at[1] = std::uint8_t(value);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, std::uint16_t(value >> 16));
    put16(at + 2, std::uint16_t(value));
}

KxErr readCommon(KxEdLibIFFReader& reader, std::uint32_t size, Common& common) {
    // Checked before reading, because the buffer below has exactly this size.
    if (size != kCommSize) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    std::uint8_t bytes[kCommSize];
    const KxErr result = reader.readChunk(nullptr, nullptr, bytes, sizeof bytes);
    if (result < 0) {
        return result;
    }
    common.channels = get16(bytes);
    common.frames = get32(bytes + 2);
    common.bits = get16(bytes + 6);
    std::memcpy(common.rate, bytes + 8, sizeof common.rate);
    // Whole-byte sizes that the swapping can handle as words; 24 bits are refused.
    if (common.bits != 8 && common.bits != 16 && common.bits != 32) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    return KxERRSUCCESS;
}

// The place of the samples inside the "SSND" chunk here; with loadNow also the bytes, as the file
// holds them. The position ends after the chunk.
KxErr readSound(KxEdLibIFFReader& reader, IKxFile* file, std::uint32_t size, bool loadNow,
                KxAudioSamples& samples) {
    // The position of the chunk's own header. Each way out returns here first, since skipChunk has
    // to start from a header.
    const std::int64_t header = file->tell();
    std::uint8_t words[kSsndHeaderSize];
    if (size < kSsndHeaderSize || reader.readHeader(nullptr, nullptr) < 0 ||
        reader.readBytes(words, sizeof words) < 0) {
        file->seek(header, IKxFile::SeekBegin);
        return KxERR_FILE_READ_FAULT;
    }
    const std::uint32_t offset = get32(words);
    // An offset beyond the chunk would put the samples outside it, with a length that wraps.
    if (offset > size - kSsndHeaderSize) {
        file->seek(header, IKxFile::SeekBegin);
        return KxERR_AUDIO_FILE_FORMAT;
    }
    // Past the id and size, the two header words and the offset. A chunk at 100 with size 408 and
    // offset 4 has its samples at 120, with a length of 396.
    const std::int64_t start = header + 8 + kSsndHeaderSize + offset;
    const std::uint32_t length = size - kSsndHeaderSize - offset;
    KxErr result = KxERRSUCCESS;
    if (loadNow) {
        std::unique_ptr<KxBuffer> bytes(new KxBuffer);
        if (length > 0 && !bytes->setLength(length)) {
            result = KxERR_AUDIO_NO_MEMORY;
        } else {
            file->seek(start, IKxFile::SeekBegin);
            result = file->lastError() < 0 ? file->lastError() : reader.readBytes(bytes->data(), length);
        }
        samples.take(bytes);
    } else {
        samples.remember(file, start, length);
    }
    file->seek(header, IKxFile::SeekBegin);
    if (result >= 0) {
        result = file->lastError() < 0 ? file->lastError() : reader.skipChunk();
    }
    return result;
}

} // namespace

bool KxIsAIFFFile(IKxFile* file) {
    return KxEdLibIFFReader::isFileOfType(file, kForm, kAiff);
}

KxAIFFFile::KxAIFFFile() {
    setSampleRate(44100);
}

// Encodes the rate as an extended float. 44100 gives the exponent byte 14 and the mantissa
// 0xAC440000, so the bytes start 40 0E AC 44. The first byte is fixed at 0x40, which cannot
// express a rate below 2; such rates are stored as all zeros and read back as 0.
void KxAIFFFile::setSampleRate(std::uint32_t rate) {
    std::memset(m_sampleRate, 0, sizeof m_sampleRate);
    if (rate < 2) {
        return;
    }
    std::uint32_t exponent = 0;
    for (std::uint32_t half = rate / 2; half > 1 && exponent < 32; half /= 2) {
        ++exponent;
    }
    // The format stores the leading one bit explicitly, so the rate is shifted until its top bit
    // is set.
    std::uint32_t mantissa = rate;
    for (int shifts = 0; (mantissa & 0x80000000u) == 0 && shifts < 32; ++shifts) {
        mantissa <<= 1;
    }
    m_sampleRate[0] = 0x40;
    m_sampleRate[1] = std::uint8_t(exponent);
    put32(m_sampleRate + 2, mantissa);
}

std::uint32_t KxAIFFFile::sampleRate() const {
    const std::uint32_t mantissa = get32(m_sampleRate + 2);
    const int exponent = m_sampleRate[1];
    // Only rates from 1 to 2^32 - 1 have a shift within the word; the others cannot be read.
    if (exponent > 30) {
        return 0;
    }
    // For 44100 the exponent byte 14 gives a shift of 16, and 0xAC440000 >> 16 is 44100 again.
    const int shift = 30 - exponent;
    std::uint32_t rate = mantissa >> shift;
    // Adds the highest bit shifted out, which rounds to nearest: 22050.5 becomes 22051. With a
    // shift of 0 nothing was dropped, and shifting by -1 would be undefined.
    if (shift > 0) {
        rate += mantissa >> (shift - 1) & 1;
    }
    return rate;
}

KxErr KxAIFFFile::read(IKxFile* file, bool loadNow, const KxString& defaultName) {
    const std::int64_t fileLength = file->length();
    KxEdLibIFFReader reader(file, true, true);
    if (reader.descendInto(kForm, kAiff) < 0) {
        return KxERR_AUDIO_FILE_FORMAT;
    }
    KxString name = defaultName;
    Common common{};
    bool haveSound = false;
    KxAudioSamples samples;
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    // A failing peek ends the walk and is not itself an error.
    while (reader.peekChunk(&id, &size, nullptr) >= 0) {
        KxErr result;
        if (id == kComm) {
            // A chunk cannot be longer than the file, so a damaged size is turned away before a
            // buffer of that size is requested.
            result = readCommon(reader, size, common);
        } else if ((id == kSsnd || id == kName) && size > fileLength) {
            result = KxERR_AUDIO_FILE_FORMAT;
        } else if (id == kSsnd) {
            result = readSound(reader, file, size, loadNow, samples);
            haveSound = true;
        } else if (id == kName) {
            std::unique_ptr<KxBuffer> bytes(new KxBuffer);
            if (size > 0 && !bytes->setLength(size)) {
                result = KxERR_AUDIO_NO_MEMORY;
            } else {
                result = reader.readChunk(nullptr, nullptr, bytes->data(), size);
            }
            // The chunk's text replaces the default name; if there are several, the last one
            // stays.
            if (result >= 0 && !name.assignBytes(reinterpret_cast<const char*>(bytes->data()), size)) {
                result = KxERR_AUDIO_NO_MEMORY;
            }
        } else {
            result = reader.skipChunk();
        }
        if (result < 0) {
            return result;
        }
    }
    // Sound is demanded only when it is to be loaded; otherwise a file can be read for its format
    // alone.
    if (loadNow && !haveSound) {
        return KxERR_AUDIO_FILE_FORMAT;
    }
    if (loadNow) {
        // Swapped only now: "COMM" may follow "SSND".
        samples.swapWords(common.bits / 8u);
    }
    m_channels = common.channels;
    m_frameCount = common.frames;
    m_bitsPerSample = common.bits;
    std::memcpy(m_sampleRate, common.rate, sizeof m_sampleRate);
    m_name = name;
    m_samples.swap(samples);
    return KxERRSUCCESS;
}

KxErr KxAIFFFile::write(IKxFile* file) {
    const std::uint8_t* samples = data();
    const std::uint32_t length = dataSize();
    // The second test keeps the sum with the header size below from wrapping in 32 bits.
    if (samples == nullptr || length > UINT32_MAX - kSsndHeaderSize) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    KxBuffer sound;
    if (!sound.setLength(length + kSsndHeaderSize)) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    std::uint32_t word = 0;
    swapBytes32(&word);
    std::memcpy(sound.data(), &word, 4);     // offset
    std::memcpy(sound.data() + 4, &word, 4); // block size
    std::memcpy(sound.data() + kSsndHeaderSize, samples, length);
    // Swaps the copy, so the object's own samples keep their byte order and can be used or written
    // again.
    KxSwapSampleWords(sound.data() + kSsndHeaderSize, length, m_bitsPerSample / 8u);

    std::uint8_t common[kCommSize];
    put16(common, m_channels);
    put32(common + 2, m_frameCount);
    put16(common + 6, m_bitsPerSample);
    std::memcpy(common + 8, m_sampleRate, sizeof m_sampleRate);

    KxEdLibIFFWriter writer(file, true, true);
    KxErr result = writer.beginContainer(kForm, kAiff);
    if (result >= 0) {
        result = writer.writeChunk(kComm, common, sizeof common);
    }
    // An empty name writes no chunk, so reading the file back gives the caller's default name.
    if (result >= 0 && !m_name.isEmpty()) {
        result = writer.writeChunk(kName, m_name.c_str(), m_name.byteLength());
    }
    if (result >= 0) {
        result = writer.writeChunk(kSsnd, sound.data(), sound.length());
    }
    if (result >= 0) {
        result = writer.endContainer();
    }
    return result < 0 ? result : KxERRSUCCESS;
}
