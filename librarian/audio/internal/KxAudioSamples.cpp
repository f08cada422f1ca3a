/*
 * Keeps sample bytes in one of two states: held in m_bytes, or remembered as file, offset and size
 * until bytes() loads them. Each way of filling the object drops what it held before, and bytes()
 * ends by forgetting the source, so a load is tried once. The source is a plain pointer that is
 * not owned and must stay valid until then.
 */
#include "librarian/audio/internal/KxAudioSamples.h"

#include "librarian/audio/KxByteSwap.h"

#include <cstring>
#include <utility>

void KxSwapSampleWords(void* bytes, std::uint32_t length, unsigned wordSize) {
    if (wordSize == 2) {
        KxSwapBytes16Array(bytes, length);
    } else if (wordSize == 4) {
        KxSwapBytes32Array(bytes, length);
    }
}

KxAudioSamples::KxAudioSamples() : m_bytes(new KxBuffer) {}

void KxAudioSamples::forget() {
    m_source = nullptr;
    m_offset = 0;
    m_size = 0;
}

bool KxAudioSamples::assign(const void* bytes, std::uint32_t length) {
    forget();
    m_bytes->reset();
    if (bytes == nullptr || length == 0) {
        return true;
    }
    if (!m_bytes->setLength(length)) {
        m_bytes->reset();
        return false;
    }
    std::memcpy(m_bytes->data(), bytes, length);
    return true;
}

// The caller must pass a real buffer, since m_bytes is used everywhere without a null check. It
// gets the previous buffer back, emptied.
void KxAudioSamples::take(std::unique_ptr<KxBuffer>& loaded) {
    forget();
    std::swap(m_bytes, loaded);
    loaded->reset();
}

void KxAudioSamples::remember(IKxFile* source, std::int64_t offset, std::uint32_t size) {
    m_bytes->reset();
    m_source = source;
    m_offset = offset;
    m_size = size;
}

void KxAudioSamples::swap(KxAudioSamples& other) {
    std::swap(m_source, other.m_source);
    std::swap(m_offset, other.m_offset);
    std::swap(m_size, other.m_size);
    std::swap(m_bytes, other.m_bytes);
}

void KxAudioSamples::swapWords(unsigned wordSize) {
    KxSwapSampleWords(m_bytes->data(), m_bytes->length(), wordSize);
}

std::uint32_t KxAudioSamples::size() const {
    if (m_bytes->length() > 0) {
        return m_bytes->length();
    }
    return m_source != nullptr ? m_size : 0;
}

const std::uint8_t* KxAudioSamples::bytes(unsigned wordSize) {
    if (m_bytes->length() == 0 && m_source != nullptr && m_size > 0) {
        // Memory is reserved before the file is opened, so running out of it leaves no file open.
        if (!m_bytes->setLength(m_size) || m_source->open(true, false, false) < 0) {
            m_bytes->reset();
            forget();
            return nullptr;
        }
        m_source->seek(m_offset, IKxFile::SeekBegin);
        // A short read counts as a failure, so a truncated file gives null and not partial
        // samples.
        const bool loaded = m_source->lastError() >= 0 && m_source->read(m_bytes->data(), m_size) == m_size;
        m_source->close();
        if (loaded) {
            KxSwapSampleWords(m_bytes->data(), m_size, wordSize);
        } else {
            m_bytes->reset();
        }
    }
    forget();
    return m_bytes->length() == 0 ? nullptr : m_bytes->data();
}
