#pragma once
// A sound in a RIFF/WAVE file: PCM (format tag 1) or IEEE float (tag 3) samples, also when the
// file declares them through the extensible format; the name in "LIST"/"INFO"/"INAM".

#include "librarian/audio/KxAudioFile.h"
#include "librarian/audio/internal/KxAudioSamples.h"

#include <cstdint>

class KxWAVFile : public KxAudioFile {
public:
    static constexpr std::uint16_t kFormatPCM = 1;
    static constexpr std::uint16_t kFormatFloat = 3;

    // 16-bit PCM mono at 44100 Hz, no samples, no name.
    KxWAVFile();

    const KxString& name() const override { return m_name; }
    std::uint16_t channelCount() const override { return m_channels; }
    std::uint32_t sampleRate() const override { return m_sampleRate; }
    std::uint16_t bitsPerSample() const override { return m_bitsPerSample; }
    // 2 for 8-bit PCM, 1 for other PCM, 3 for float.
    int sampleFormat() const override;
    std::uint32_t dataSize() const override { return m_samples.size(); }
    const std::uint8_t* data() override { return m_samples.bytes(0); }

    void setName(const KxString& name) override { m_name = name; }
    void setChannelCount(std::uint16_t channels) override { m_channels = channels; }
    void setSampleRate(std::uint32_t rate) override { m_sampleRate = rate; }
    void setBitsPerSample(std::uint16_t bits) override { m_bitsPerSample = bits; }
    void setData(const void* bytes, std::uint32_t length) override { m_samples.assign(bytes, length); }

    std::uint16_t formatTag() const { return m_formatTag; }
    void setFormatTag(std::uint16_t tag) { m_formatTag = tag; }

    // "fmt " of 18 bytes, "data", and "LIST"/"INFO" with "INAM" when the sound has a name.
    KxErr write(IKxFile* file) override;
    KxErr read(IKxFile* file, bool loadNow, const KxString& defaultName) override;

private:
    std::uint16_t m_formatTag = kFormatPCM;
    std::uint16_t m_channels = 1;
    std::uint32_t m_sampleRate = 44100;
    std::uint32_t m_bytesPerSecond = 88200;
    std::uint16_t m_blockAlign = 2;
    std::uint16_t m_bitsPerSample = 16;
    KxAudioSamples m_samples;
    KxString m_name;
};

// Whether the file begins with a "RIFF" container of form type "WAVE"; the file is left at 0.
bool KxIsWAVFile(IKxFile* file);
