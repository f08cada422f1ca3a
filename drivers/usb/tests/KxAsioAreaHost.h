#pragma once
// An ASIO host's side of the real chain in tests: messages through the interface library of a
// driver-transport machine, and the ASIO area laid out as the ASIO driver lays it out (output
// ring k filled with fill(k, s)), its input rings read back up to the kernel's write offset.

#include "drivers/usb/tests/KxClientTestSupport.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

// Sample s of an output ring: its index k in the layout x 0x100000 + s + 1.
inline std::uint32_t kxOutputRingSample(std::uint32_t k, std::uint32_t s) {
    return k * 0x100000 + s + 1;
}

inline std::size_t kxFirstNonZero(const std::vector<std::uint32_t>& samples) {
    std::size_t first = 0;
    while (first < samples.size() && samples[first] == 0) {
        ++first;
    }
    return first;
}

class KxAsioAreaHost {
public:
    explicit KxAsioAreaHost(KxDriverTransportMachine& machine) : m_machine(machine) {}

    bool send(std::uint32_t code, std::vector<std::uint8_t>* reply = nullptr, std::uint32_t replySize = 0,
              std::initializer_list<std::uint32_t> words = {}) {
        const std::vector<std::uint8_t> request = kxMessage(code, words);
        std::vector<std::uint8_t> answer(replySize);
        std::uint32_t bytes = 0;
        const VaderadadoResult result = m_machine.api().message(
            m_machine.pipe(), request.data(), answer.empty() ? nullptr : answer.data(), replySize, &bytes);
        answer.resize(bytes);
        if (reply != nullptr) {
            *reply = answer;
        }
        return result == VADERADADO_OK;
    }
    // The area laid out with inputs and outputs on the given device channels and taken up by the
    // kernel.
    bool layOut(const std::vector<std::uint32_t>& inputs, const std::vector<std::uint32_t>& outputs,
                std::uint32_t bufferFrames, std::uint32_t sampleRate = 48000,
                std::uint32_t (*fill)(std::uint32_t, std::uint32_t) = kxOutputRingSample) {
        std::vector<std::uint8_t> reply;
        if (!send(IM_ASIO_GET_SHARED_BUFFER, &reply, 24) || reply.size() != 24) {
            return false;
        }
        const std::uint64_t address = vaderadadoLoadU64(reply.data() + 16);
        m_area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(address));
        std::vector<AsioSharedLayoutWriter::HostBuffer> buffers;
        for (std::uint32_t channel : inputs) {
            buffers.push_back({});
            buffers.back().isInput = true;
            buffers.back().channelNum = channel;
        }
        for (std::uint32_t channel : outputs) {
            buffers.push_back({});
            buffers.back().isInput = false;
            buffers.back().channelNum = channel;
        }
        AsioSharedLayoutWriter::Format format;
        format.bufferFrames = bufferFrames;
        format.sampleRate = sampleRate;
        if (!AsioSharedLayoutWriter::write(m_area, AsioSharedBufferHeader::kAreaSize, address, buffers,
                                           format)) {
            return false;
        }
        AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, m_header);
        for (std::uint32_t k = 0; k < outputs.size(); ++k) {
            const AsioSharedChannelDescriptor ring = descriptor(false, k);
            for (std::uint32_t s = 0; s < ring.ringSize / 3; ++s) {
                kxStore24(m_area + ring.ringOffset + 3 * s, fill(k, s));
            }
        }
        return send(IM_ASIO_SHARED_BUFFER_READY);
    }
    AsioSharedChannelDescriptor descriptor(bool input, std::uint32_t index) const {
        AsioSharedChannelDescriptor channel;
        const std::uint32_t at = input ? m_header.inputDescriptorsOffset : m_header.outputDescriptorsOffset;
        AsioSharedChannelDescriptor::read(m_area + at + 48 * index, 48, input, channel);
        return channel;
    }
    // The samples an input ring holds up to the kernel's write offset.
    std::vector<std::uint32_t> inputRing(std::uint32_t index) const {
        AsioSharedBufferHeader now;
        AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, now);
        const AsioSharedChannelDescriptor ring = descriptor(true, index);
        std::vector<std::uint32_t> samples;
        for (std::uint32_t at = 0; at < now.inputWriteOffset; at += 3) {
            samples.push_back(kxLoad24(m_area + ring.ringOffset + at));
        }
        return samples;
    }
    AsioSharedBufferHeader header() const {
        AsioSharedBufferHeader now;
        AsioSharedBufferHeader::read(m_area, AsioSharedBufferHeader::kSize, now);
        return now;
    }
    // {input, output} of 588, empty when it fails.
    std::vector<std::uint32_t> latencies() {
        std::vector<std::uint8_t> reply;
        if (!send(IM_ASIO_GET_LATENCIES, &reply, 20) || reply.size() != 20) {
            return {};
        }
        return {vaderadadoLoadU32(reply.data() + 12), vaderadadoLoadU32(reply.data() + 16)};
    }
    std::uint8_t* area() const { return m_area; }

private:
    KxDriverTransportMachine& m_machine;
    std::uint8_t* m_area = nullptr;
    AsioSharedBufferHeader m_header;
};
