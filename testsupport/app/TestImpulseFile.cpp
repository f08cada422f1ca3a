/*
 * Builds the sound in memory and opens the path only after the WAV conversion has succeeded, so a
 * failed conversion leaves an existing file untouched.
 */
#include "testsupport/app/TestImpulseFile.h"

#include "foundation/KxMemoryFile.h"
#include "librarian/audio/KxWAVFile.h"

#include <cstdint>
#include <fstream>
#include <vector>

bool writeTestImpulseFile(const std::string& path, const std::string& name, int channels, int mark) {
    KxWAVFile sound;
    sound.setName(name.c_str());
    sound.setChannelCount(std::uint16_t(channels));
    sound.setSampleRate(48000);
    sound.setBitsPerSample(16);
    std::vector<std::int16_t> samples(std::size_t(2048 * channels));
    // Frames from 64 on stay zero. With mark 1000 the left channel falls from 1000 to 370 and the
    // right rises from -3000 to -2559.
    for (int frame = 0; frame < 64; ++frame) {
        samples[std::size_t(frame * channels)] = std::int16_t(mark - 10 * frame);
        if (channels == 2) {
            samples[std::size_t(frame * 2 + 1)] = std::int16_t(-3 * mark + 7 * frame);
        }
    }
    // The length is in bytes, two per sample: 8192 for stereo.
    sound.setData(samples.data(), std::uint32_t(samples.size() * 2));
    KxMemoryFile file;
    if (file.open(false, true, true) < 0 || sound.write(&file) < 0) {
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.KxBuffer::length()));
    return bool(out);
}
