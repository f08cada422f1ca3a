#pragma once
// The sample bytes of an audio file: loaded, or remembered as a place in a file and loaded from
// there on first use.

#include "foundation/IKxFile.h"
#include "foundation/KxBuffer.h"

#include <cstdint>
#include <memory>

class KxAudioSamples {
public:
    KxAudioSamples();

    // Forgets any source; holds a copy of the bytes (none for null or 0). False when memory ran
    // out, leaving no samples.
    bool assign(const void* bytes, std::uint32_t length);
    // Takes the bytes of a loaded buffer, which is left empty, and forgets any source.
    void take(std::unique_ptr<KxBuffer>& loaded);
    void remember(IKxFile* source, std::int64_t offset, std::uint32_t size);
    void swap(KxAudioSamples& other);

    // Reverses each word of wordSize bytes of the loaded bytes.
    void swapWords(unsigned wordSize);

    std::uint32_t size() const;
    // Loads the remembered bytes once, reversing each word of wordSize bytes (2 or 4; others
    // none); the source is forgotten afterwards, whether the load succeeded or not.
    const std::uint8_t* bytes(unsigned wordSize);

private:
    void forget();

    IKxFile* m_source = nullptr;
    std::int64_t m_offset = 0;
    std::uint32_t m_size = 0;
    std::unique_ptr<KxBuffer> m_bytes;
};

// Reverses the words of a loaded sample range to or from big-endian order.
void KxSwapSampleWords(void* bytes, std::uint32_t length, unsigned wordSize);
