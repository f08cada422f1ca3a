/*
 * Builds a fresh ASIO area in one pass: it checks the request, splits the host's entries by
 * direction, clears the area, writes the header, then places each channel. Placing a channel
 * advances three running positions, for halves, input rings and host records, so the order of the
 * calls decides the addresses. The results go both into the area and back into the host's entries.
 */
#include "vaderadado/common/AsioSharedLayoutWriter.h"

#include "vaderadado/common/AsioHostBufferRecord.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"

#include <cstring>

namespace {

constexpr std::uint32_t kGap = 1024;

} // namespace

std::uint32_t AsioSharedLayoutWriter::channelCapacity(std::uint32_t maxBufferFrames) {
    // For 2048 frames this is 6291456 / (2112 x 16) = 186 after rounding down. The caller's check
    // refuses a count equal to it, so 185 is the most accepted, and a hidden input added to those
    // still does not exceed 186.
    return 0x600000u / ((maxBufferFrames + 64) * 16);
}

bool AsioSharedLayoutWriter::write(std::uint8_t* area, std::size_t size, std::uint64_t address,
                                   std::vector<HostBuffer>& buffers, const Format& format,
                                   HostBuffer* hidden) {
    // All refusals happen here, before the area or the host's entries are touched.
    if (area == nullptr || size < AsioSharedBufferHeader::kAreaSize || buffers.empty() ||
        format.bufferFrames == 0 || buffers.size() >= channelCapacity(format.maxBufferFrames)) {
        return false;
    }
    // These hold pointers into the caller's vector, so that vector must not be resized while they
    // are in use.
    std::vector<HostBuffer*> inputs;
    std::vector<HostBuffer*> outputs;
    for (HostBuffer& buffer : buffers) {
        (buffer.isInput ? inputs : outputs).push_back(&buffer);
    }
    HostBuffer hiddenInput;
    hiddenInput.isInput = true;
    if (inputs.empty()) {
        inputs.push_back(&hiddenInput);
    }
    // Has to come before the header and the channels, which it would otherwise wipe. The channel
    // states are not written here and so start as zeros.
    std::memset(area, 0, AsioSharedBufferHeader::kAreaSize);

    AsioSharedBufferHeader header;
    header.version = AsioSharedBufferHeader::kVersion;
    header.magic = AsioSharedBufferHeader::kMagic;
    // Counts the host's own entries only, while inputCount includes a hidden input: two outputs
    // alone give 2 requested, 1 input and 2 outputs.
    header.channelsRequested = static_cast<std::uint32_t>(buffers.size());
    header.inputCount = static_cast<std::uint32_t>(inputs.size());
    header.outputCount = static_cast<std::uint32_t>(outputs.size());
    header.bufferFrames = format.bufferFrames;
    header.bytesPerHalf = format.bufferFrames * (format.bitsPerSample / 8);
    // The cast keeps the fraction: 512 frames at 48000 Hz give about 10.67 ms, where integer
    // division would give 0.
    header.bufferDurationMs = static_cast<double>(format.bufferFrames) / format.sampleRate * 1000.0;
    // The tables are packed behind the header. With two inputs and two outputs, the output
    // descriptors start at 124 + 96 = 220 and the host records at 316.
    header.inputDescriptorsOffset = AsioSharedBufferHeader::kSize;
    header.outputDescriptorsOffset =
        header.inputDescriptorsOffset + header.inputCount * AsioSharedChannelDescriptor::kSize;
    header.hostRecordsOffset =
        header.outputDescriptorsOffset + header.outputCount * AsioSharedChannelDescriptor::kSize;
    header.channelStatesOffset = header.hostRecordsOffset + AsioSharedBufferHeader::kHostRecordsSpan;
    header.halvesOffset = AsioSharedBufferHeader::kHalvesOffset;
    header.inputRingsOffset = AsioSharedBufferHeader::kInputRingsOffset;
    header.write(area, size);

    const std::uint32_t half = header.bytesPerHalf;
    // Bytes in one second of one channel: 48000 x 24 / 8 = 144000.
    const std::uint32_t inputRing = format.sampleRate * format.bitsPerSample / 8;
    std::uint32_t cursor = header.halvesOffset;
    std::uint32_t ringCursor = header.inputRingsOffset;
    std::uint32_t recordAt = header.hostRecordsOffset;
    auto place = [&](HostBuffer* buffer, bool input, std::uint32_t index) {
        AsioSharedChannelDescriptor descriptor;
        descriptor.hostChannel = buffer->channelNum;
        descriptor.framesPerHalf = format.bufferFrames;
        descriptor.bytesPerHalf = half;
        descriptor.half0Offset = cursor;
        descriptor.half1Offset = cursor + half;
        // With 512 frames of 24 bits a half is 1536 bytes, so an input moves the cursor by 3072 +
        // 1024 = 4096. An output then adds its ring of 6144 bytes and a second gap.
        cursor += 2 * half + kGap;
        if (input) {
            descriptor.sampleRate = format.sampleRate;
            descriptor.ringSize = inputRing;
            descriptor.ringOffset = ringCursor;
            ringCursor += inputRing;
        } else {
            descriptor.ringFrames = format.bufferFrames * 4;
            descriptor.ringSize = 4 * half;
            descriptor.ringOffset = cursor;
            cursor += 4 * half + kGap;
        }
        const std::uint32_t first = input ? header.inputDescriptorsOffset : header.outputDescriptorsOffset;
        descriptor.write(area + first + index * AsioSharedChannelDescriptor::kSize,
                         AsioSharedChannelDescriptor::kSize, input);
        // The host gets process addresses, while the descriptor keeps offsets from the start of
        // the area.
        buffer->buffers[0] = address + descriptor.half0Offset;
        buffer->buffers[1] = address + descriptor.half1Offset;
        AsioHostBufferRecord record;
        record.isInput = input ? 1 : 0;
        record.channelNum = buffer->channelNum;
        record.buffers[0] = buffer->buffers[0];
        record.buffers[1] = buffer->buffers[1];
        record.framesPerHalf = format.bufferFrames;
        record.bytesPerHalf = half;
        record.bytesPerDoubleBuffer = 2 * half;
        record.fillOffset = input ? half : 0;
        record.write(area + recordAt, AsioHostBufferRecord::kSize);
        recordAt += AsioHostBufferRecord::kSize;
    };
    // Inputs go first because the host records share one running position across both loops,
    // whereas the descriptor index restarts at 0 for each direction.
    for (std::uint32_t i = 0; i < inputs.size(); ++i) {
        place(inputs[i], true, i);
    }
    for (std::uint32_t i = 0; i < outputs.size(); ++i) {
        place(outputs[i], false, i);
    }
    // The hidden entry is a local, so its addresses are lost unless copied out; when the host has
    // inputs of its own, the caller's object stays untouched.
    if (hidden != nullptr && inputs.front() == &hiddenInput) {
        *hidden = hiddenInput;
    }
    return true;
}
