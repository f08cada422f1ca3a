#pragma once
// One sound held for the librarian: its format, name and sample bytes, read from and written to
// a WAV or AIFF file through any IKxFile. Sample bytes are interleaved frames in host byte order;
// 8-bit WAV samples are unsigned, 8-bit AIFF samples signed.
//
// A read normally remembers where the samples lie in the file instead of loading them; data()
// loads them on first use, opening, reading and closing that file once, so the file must stay
// alive until then.

#include "foundation/IKxFile.h"
#include "foundation/KxErr.h"
#include "foundation/KxString.h"

#include <cstdint>

enum KxAudioSampleFormat : int {
    KxAudioSampleUnknown = 0,
    KxAudioSampleSigned = 1,   // signed integer PCM
    KxAudioSampleUnsigned = 2, // unsigned 8-bit PCM
    KxAudioSampleFloat = 3,    // IEEE float
};

class KxAudioFile {
public:
    virtual ~KxAudioFile() = default;

    virtual const KxString& name() const = 0;
    virtual std::uint16_t channelCount() const = 0;
    virtual std::uint32_t sampleRate() const = 0;
    virtual std::uint16_t bitsPerSample() const = 0;
    virtual int sampleFormat() const = 0;
    // The loaded length, else the length remembered in the file, else 0.
    virtual std::uint32_t dataSize() const = 0;
    // The sample bytes, loaded on first use; null when there are none or they cannot be read.
    virtual const std::uint8_t* data() = 0;

    virtual void setName(const KxString& name) = 0;
    virtual void setChannelCount(std::uint16_t channels) = 0;
    virtual void setSampleRate(std::uint32_t rate) = 0;
    virtual void setBitsPerSample(std::uint16_t bits) = 0;
    // Forgets the remembered samples and holds a copy of the bytes (none for null or 0).
    virtual void setData(const void* bytes, std::uint32_t length) = 0;

    // Writes the whole sound into the open file; -2 without samples.
    virtual KxErr write(IKxFile* file) = 0;
    // Reads the open file; the name is defaultName unless the file names the sound. A failed
    // read leaves the object unchanged.
    virtual KxErr read(IKxFile* file, bool loadNow, const KxString& defaultName) = 0;
};
