// Reads arbitrary bytes as an AIFF file, deferred and at once; a file that reads must load its
// samples, write itself, read back the same, and convert without harm.
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"
#include "librarian/audio/KxAIFFFile.h"
#include "librarian/audio/KxOrvexIRConversion.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void roundTrip(KxAIFFFile& sound) {
    const std::uint8_t* samples = sound.data();
    check((samples == nullptr) == (sound.dataSize() == 0));
    // Without "COMM" the sample size is 0, which no reader takes back.
    if (samples == nullptr || sound.bitsPerSample() == 0) {
        return;
    }
    KxMemoryFile out;
    check(sound.write(&out) == 0);
    out.seek(0, IKxFile::SeekBegin);
    KxAIFFFile again;
    check(again.read(&out, true, "") == 0);
    check(again.channelCount() == sound.channelCount() && again.frameCount() == sound.frameCount() &&
          again.bitsPerSample() == sound.bitsPerSample() &&
          std::memcmp(again.sampleRateBytes(), sound.sampleRateBytes(), 10) == 0);
    check(again.name() == sound.name());
    check(again.dataSize() == sound.dataSize() && std::memcmp(again.data(), samples, sound.dataSize()) == 0);

    if (sound.sampleRate() == 48000 && sound.dataSize() <= 65536) {
        std::uint8_t* record = nullptr;
        if (KxOrvexAudioFileToIR(sound, record, 1) == 0) {
            std::free(record);
        } else {
            check(record == nullptr);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    for (bool loadNow : {false, true}) {
        KxMemoryFileStatic file(data, std::uint32_t(size));
        KxAIFFFile sound;
        if (sound.read(&file, loadNow, "") < 0) {
            check(sound.dataSize() == 0 && sound.bitsPerSample() == 16 && sound.sampleRate() == 44100);
            continue;
        }
        roundTrip(sound);
    }
    return 0;
}
