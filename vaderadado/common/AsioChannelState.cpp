/*
 * Converts one channel's state between its struct and 28 bytes, as seven consecutive 32-bit words.
 * Both directions go through a table of fields in the same order, so a word's place in the table
 * is its place in the bytes: startOffset, fourth in both, lies at 12.
 */
#include "vaderadado/common/AsioChannelState.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"

bool AsioChannelState::read(const std::uint8_t* bytes, std::size_t length, AsioChannelState& out) {
    if (bytes == nullptr || length < kSize) {
        return false;
    }
    AsioChannelState state;
    std::uint32_t* const fields[] = {&state.framesPerHalf, &state.bytesPerHalf, &state.bytesPerDoubleBuffer,
                                     &state.startOffset,   &state.sampleRate,   &state.ringSize,
                                     &state.writeOffset};
    for (std::size_t i = 0; i < 7; ++i) {
        *fields[i] = vaderadadoLoadU32(bytes + 4 * i);
    }
    // Assigned only after all seven words are loaded, so a refused call leaves the caller's state
    // as it was.
    out = state;
    return true;
}

bool AsioChannelState::write(std::uint8_t* bytes, std::size_t capacity) const {
    if (bytes == nullptr || capacity < kSize) {
        return false;
    }
    const std::uint32_t fields[] = {framesPerHalf, bytesPerHalf, bytesPerDoubleBuffer, startOffset,
                                    sampleRate,    ringSize,     writeOffset};
    for (std::size_t i = 0; i < 7; ++i) {
        vaderadadoStoreU32(bytes + 4 * i, fields[i]);
    }
    return true;
}
