/*
 * Reads and writes RIFF/WAVE sounds chunk by chunk. read() gathers format, name and samples in
 * locals, in whatever order the file has them, and moves them into the members once both the
 * format and the sample chunk were found. parseFormat reduces the extensible form to the plain PCM
 * or float tag, so that a sound just read has one of these two. write() derives the byte rate and
 * block size from the members and skips the remaining steps after a failure.
 */
#include "librarian/audio/KxWAVFile.h"

#include "edlib/KxEdLibIFFReader.h"
#include "edlib/KxEdLibIFFWriter.h"
#include "librarian/audio/KxAudioErr.h"

#include <cstring>
#include <memory>

namespace {

constexpr std::uint32_t kRiff = KxEdLibChunkId("RIFF");
constexpr std::uint32_t kWave = KxEdLibChunkId("WAVE");
constexpr std::uint32_t kFmt = KxEdLibChunkId("fmt ");
constexpr std::uint32_t kData = KxEdLibChunkId("data");
constexpr std::uint32_t kList = KxEdLibChunkId("LIST");
constexpr std::uint32_t kInfo = KxEdLibChunkId("INFO");
constexpr std::uint32_t kInam = KxEdLibChunkId("INAM");

constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
constexpr std::uint16_t kExtensionSize = 22;
// The common tail of the standard sub-format GUIDs (PCM, IEEE float, ...).
constexpr std::uint8_t kSubFormatTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                             0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The first 16 bytes of "fmt " in file order; parseFormat fills the fields by position, so their
// order must stay.
struct WavFormat {
    std::uint16_t tag;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint32_t bytesPerSecond;
    std::uint16_t blockAlign;
    std::uint16_t bits;
};

std::uint16_t get16(const std::uint8_t* at) {
    return std::uint16_t(at[0] | at[1] << 8);
}

// Each byte is widened first, because a byte of 0x80 or more shifted by 24 would overflow an int.
std::uint32_t get32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    put16(at, std::uint16_t(value));
    put16(at + 2, std::uint16_t(value >> 16));
}

KxErr parseFormat(const std::uint8_t* bytes, std::uint32_t size, WavFormat& format) {
    if (size < 16) {
        return KxERR_AUDIO_FILE_FORMAT;
    }
    format = WavFormat{get16(bytes),     get16(bytes + 2),  get32(bytes + 4),
                       get32(bytes + 8), get16(bytes + 12), get16(bytes + 14)};
    // A float format keeps its declared sample size, so that 64-bit samples are refused by the
    // conversion instead of being read as pairs of 32-bit ones.
    if (format.tag == KxWAVFile::kFormatPCM || format.tag == KxWAVFile::kFormatFloat) {
        return KxERRSUCCESS;
    }
    if (format.tag != kFormatExtensible || size <= 18) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    // size is above 18 here, so size - 18 cannot wrap. With an extension of 22 bytes the chunk
    // must have at least 40, which covers the reads up to byte 39 below.
    const std::uint16_t extensionSize = get16(bytes + 16);
    if (extensionSize != kExtensionSize || extensionSize > size - 18) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    // The GUID starts at 24 with 4 bytes that carry the tag, and its fixed tail follows at 28. The
    // field at 18 counts the valid bits: 24 valid bits in a 32-bit sample are refused.
    const std::uint32_t subFormat = get32(bytes + 24);
    if (std::memcmp(bytes + 28, kSubFormatTail, sizeof kSubFormatTail) != 0 ||
        (subFormat != KxWAVFile::kFormatPCM && subFormat != KxWAVFile::kFormatFloat) ||
        get16(bytes + 18) != format.bits) {
        return KxERR_AUDIO_SAMPLE_FORMAT;
    }
    format.tag = std::uint16_t(subFormat);
    return KxERRSUCCESS;
}

// The chunk here, whole, into a new buffer of its size.
KxErr readWhole(KxEdLibIFFReader& reader, std::uint32_t size, std::unique_ptr<KxBuffer>& bytes) {
    // Callers hold size against the file length first, so a damaged size does not lead to a huge
    // allocation.
    bytes.reset(new KxBuffer);
    if (size > 0 && !bytes->setLength(size)) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    return reader.readChunk(nullptr, nullptr, bytes->data(), size);
}

KxErr readName(KxEdLibIFFReader& reader, std::uint32_t size, KxString& name) {
    std::unique_ptr<KxBuffer> bytes;
    const KxErr result = readWhole(reader, size, bytes);
    if (result >= 0 && !name.assignBytes(reinterpret_cast<const char*>(bytes->data()), size)) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    return result;
}

// Inside a "LIST"/"INFO": the "INAM" text becomes the name.
KxErr readInfo(KxEdLibIFFReader& reader, std::int64_t fileLength, KxString& name) {
    // The descend is matched by the ascend at the end, except after an error, where read() gives
    // up as a whole. If several "INAM" chunks occur, the last one gives the name.
    KxErr result = reader.descend();
    if (result < 0) {
        return result;
    }
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    while (reader.peekChunk(&id, &size, nullptr) >= 0) {
        if (id == kInam) {
            result = size > fileLength ? KxERR_AUDIO_FILE_FORMAT : readName(reader, size, name);
        } else {
            result = reader.skipChunk();
        }
        if (result < 0) {
            return result;
        }
    }
    return reader.ascend(true);
}

} // namespace

bool KxIsWAVFile(IKxFile* file) {
    return KxEdLibIFFReader::isFileOfType(file, kRiff, kWave);
}

KxWAVFile::KxWAVFile() = default;

int KxWAVFile::sampleFormat() const {
    if (m_formatTag == kFormatFloat) {
        return KxAudioSampleFloat;
    }
    if (m_formatTag == kFormatPCM) {
        return m_bitsPerSample == 8 ? KxAudioSampleUnsigned : KxAudioSampleSigned;
    }
    // Reached when setFormatTag was given another tag; KxOrvexAudioFileToIR refuses this value.
    return KxAudioSampleUnknown;
}

KxErr KxWAVFile::read(IKxFile* file, bool loadNow, const KxString& defaultName) {
    const std::int64_t fileLength = file->length();
    KxEdLibIFFReader reader(file, false, true);
    if (reader.descendInto(kRiff, kWave) < 0) {
        return KxERR_AUDIO_FILE_FORMAT;
    }
    KxString name = defaultName;
    WavFormat format{};
    bool haveFormat = false;
    bool haveData = false;
    KxAudioSamples samples;
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint32_t formType = 0;
    while (reader.peekChunk(&id, &size, &formType) >= 0) {
        KxErr result;
        // Chunks whose contents are used must be no larger than the file; the others are just
        // skipped. The comparison is made in 64 bits.
        if (id == kFmt || id == kData || (id == kList && formType == kInfo)) {
            if (size > fileLength) {
                return KxERR_AUDIO_FILE_FORMAT;
            }
        }
        if (id == kFmt) {
            std::unique_ptr<KxBuffer> bytes;
            result = readWhole(reader, size, bytes);
            if (result >= 0) {
                result = parseFormat(bytes->data(), size, format);
            }
            haveFormat = result >= 0;
        } else if (id == kData) {
            if (loadNow) {
                std::unique_ptr<KxBuffer> bytes;
                result = readWhole(reader, size, bytes);
                // Runs even after a failed read; the error return below then drops samples with
                // the other locals.
                samples.take(bytes);
            } else {
                // The 8 bytes are the chunk's id and size, so the remembered offset is that of the
                // first sample.
                samples.remember(file, file->tell() + 8, size);
                result = reader.skipChunk();
            }
            haveData = true;
        } else if (id == kList && formType == kInfo) {
            result = readInfo(reader, fileLength, name);
        } else {
            result = reader.skipChunk();
        }
        if (result < 0) {
            return result;
        }
    }
    if (!haveFormat || !haveData) {
        return KxERR_AUDIO_FILE_FORMAT;
    }
    m_formatTag = format.tag;
    m_channels = format.channels;
    m_sampleRate = format.rate;
    m_bytesPerSecond = format.bytesPerSecond;
    m_blockAlign = format.blockAlign;
    m_bitsPerSample = format.bits;
    m_name = name;
    m_samples.swap(samples);
    return KxERRSUCCESS;
}

KxErr KxWAVFile::write(IKxFile* file) {
    // The samples first: they may have to be loaded, and without them nothing is written.
    const std::uint8_t* samples = data();
    if (samples == nullptr) {
        return KxERR_AUDIO_NO_MEMORY;
    }
    // 16 bytes of format and an extension size of 0.
    std::uint8_t format[18];
    put16(format, m_formatTag);
    put16(format + 2, m_channels);
    put32(format + 4, m_sampleRate);
    // Computed afresh, as the setters leave m_bytesPerSecond and m_blockAlign alone. Mono, 16
    // bits, 44100 Hz: 1 * 16 * 44100 / 8 = 88200 bytes per second, and 16 / 8 = 2 bytes per frame.
    put32(format + 8, std::uint32_t(m_channels) * m_bitsPerSample * m_sampleRate / 8);
    put16(format + 12, std::uint16_t(std::uint32_t(m_channels) * m_bitsPerSample / 8));
    put16(format + 14, m_bitsPerSample);
    put16(format + 16, 0);

    KxEdLibIFFWriter writer(file, false, true);
    KxErr result = writer.beginContainer(kRiff, kWave);
    if (result >= 0) {
        result = writer.writeChunk(kFmt, format, sizeof format);
    }
    if (result >= 0) {
        result = writer.writeChunk(kData, samples, dataSize());
    }
    if (result >= 0 && !m_name.isEmpty()) {
        // The list lies inside the open "RIFF" container, so it has to be ended before that one.
        result = writer.beginContainer(kList, kInfo);
        if (result >= 0) {
            // The text goes out with its closing NUL, hence the + 1.
            result = writer.writeChunk(kInam, m_name.c_str(), m_name.byteLength() + 1);
        }
        if (result >= 0) {
            result = writer.endContainer();
        }
    }
    if (result >= 0) {
        result = writer.endContainer();
    }
    return result < 0 ? result : KxERRSUCCESS;
}
