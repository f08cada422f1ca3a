/*
 * Reads and changes a device's audio settings by exchanging small fixed-size records with it
 * through the function pointers of a loaded library. The constructor copies the device's
 * descriptor and opens a pipe; if that fails the object still answers from the descriptor, but the
 * settings methods return VADERADADO_ERR_NOT_SUPPORTED. Each settings method builds a Request,
 * passes it to exchange, which lets the reply overwrite the request, and getters then pick their
 * values out of the same bytes. No setting is cached here, so each get asks the device again.
 */
#include "controlpanel/Conduit2Device.h"

#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

// Byte offsets into the descriptor record. The name field covers bytes 20 to 275, so the record
// must hold at least 276 bytes.
constexpr std::size_t kIndexOffset = 4;
constexpr std::size_t kProductIdOffset = 12;
constexpr std::size_t kNameOffset = 20;
constexpr std::size_t kNameField = 256;

// A request record: the header {size, code, flags 0} and then the payload words.
template <std::size_t Words> struct Request {
    // Words counts the header too: Request<5> is 20 bytes, a 12-byte header and two payload words
    // at offsets 12 and 16. The payload length is not checked against Words, so a longer list
    // would write past the end.
    std::uint8_t bytes[Words * 4] = {};
    Request(std::uint32_t code, std::initializer_list<std::uint32_t> payload) {
        VaderadadoMessageHeader header;
        header.size = Words * 4;
        header.code = code;
        header.write(bytes, sizeof bytes);
        std::size_t at = VaderadadoMessageHeader::kSize;
        for (std::uint32_t word : payload) {
            vaderadadoStoreU32(bytes + at, word);
            at += 4;
        }
    }
    std::uint32_t word(std::size_t offset) const { return vaderadadoLoadU32(bytes + offset); }
};

} // namespace

Conduit2Device::Conduit2Device(const Conduit2DeviceBag& bag, const std::uint8_t* descriptor)
    : m_library(bag.library()) {
    // Copies the full size of m_descriptor, so the caller must pass at least that many bytes.
    std::memcpy(m_descriptor, descriptor, sizeof m_descriptor);
    // The name field always ends within the record.
    m_descriptor[kNameOffset + kNameField - 1] = 0;
    std::snprintf(m_indexText, sizeof m_indexText, "%d", static_cast<int>(deviceIndex()));
    // The pointer is tested first, as a library without openPipe cannot be called. After a failed
    // open the pipe is reset to null, whatever the call left in it, because null is what the other
    // methods and the destructor test.
    if (m_library.openPipe == nullptr || vaderadadoFailed(m_library.openPipe(deviceIndex(), &m_pipe))) {
        m_pipe = nullptr;
    }
}

Conduit2Device::~Conduit2Device() {
    if (m_pipe != nullptr) {
        m_library.closePipe(m_pipe);
    }
}

std::uint32_t Conduit2Device::deviceIndex() const {
    return vaderadadoLoadU32(m_descriptor + kIndexOffset);
}

std::uint32_t Conduit2Device::productId() const {
    return vaderadadoLoadU32(m_descriptor + kProductIdOffset);
}

// Points into this object's copy of the descriptor, so it is valid only as long as the object.
const char* Conduit2Device::name() const {
    return reinterpret_cast<const char*>(m_descriptor + kNameOffset);
}

// Sends the record and takes the reply in the same buffer. True needs a result that did not fail
// and a reply header repeating the request's size and code. It can thus be false while result
// holds a success code, which is why callers return VADERADADO_ERR_DEVICE_IO instead of result.
bool Conduit2Device::exchange(std::uint8_t* record, VaderadadoResult& result) {
    VaderadadoMessageHeader request;
    // Kept aside before the call, since the reply overwrites the header it is compared with.
    VaderadadoMessageHeader::read(record, VaderadadoMessageHeader::kSize, request);
    result = m_library.message(m_pipe, record, record, request.size, nullptr);
    VaderadadoMessageHeader reply;
    VaderadadoMessageHeader::read(record, VaderadadoMessageHeader::kSize, reply);
    return !vaderadadoFailed(result) && reply.size == request.size && reply.code == request.code;
}

// Makes two requests, and only the second decides the outcome. If the format request fails, bits
// keeps the caller's value and the call can still succeed, so callers should initialise it.
VaderadadoResult Conduit2Device::getAsioSettings(std::uint32_t& bits, std::uint32_t& frames) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<5> format(IM_ASIO_GET_FORMAT, {0, 0});
    if (exchange(format.bytes, result)) {
        bits = format.word(12);
    }
    Request<6> bounds(IM_ASIO_GET_BUFFER_BOUNDS, {0, 0, 0});
    if (!exchange(bounds.bytes, result)) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    // The third payload word: 12 bytes of header and two words come before it. setAsioSettings
    // sends frames in the same position.
    frames = bounds.word(20);
    return result;
}

VaderadadoResult Conduit2Device::setAsioSettings(std::uint32_t bits, std::uint32_t frames) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<5> format(IM_ASIO_SET_FORMAT, {bits, 0});
    exchange(format.bytes, result); // its result is not used
    Request<6> size(IM_ASIO_SET_PREFERRED_BUFFER_SIZE, {0, 0, frames});
    // This exchange overwrites result, so the returned value speaks for the buffer size alone.
    return exchange(size.bytes, result) ? result : VADERADADO_ERR_DEVICE_IO;
}

VaderadadoResult Conduit2Device::getPacketsPerQuantum(std::uint32_t& value) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<4> request(IM_AUDIO_GET_PPQ, {0});
    if (!exchange(request.bytes, result)) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    value = request.word(12);
    return result;
}

// Unlike the other setters it ignores what exchange returns, so a reply whose header does not
// match still counts as success if the result code did not fail.
VaderadadoResult Conduit2Device::setPacketsPerQuantum(std::uint32_t value) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<4> request(IM_AUDIO_SET_PPQ, {value});
    exchange(request.bytes, result); // only the result counts here
    return vaderadadoFailed(result) ? VADERADADO_ERR_DEVICE_IO : result;
}

// The bit depth comes first in the payload, at offset 12, and the sample rate second, at 16. On
// failure format is left untouched.
VaderadadoResult Conduit2Device::getDefaultFormat(Conduit2Format& format) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<5> request(IM_AUDIO_GET_DEFAULT_FORMAT, {0, 0});
    if (!exchange(request.bytes, result)) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    format.sampleRate = static_cast<float>(request.word(16));
    format.bitDepth = request.word(12);
    return result;
}

VaderadadoResult Conduit2Device::setDefaultFormat(const Conduit2Format& format) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    // The rate travels as a whole number, so the cast drops any fraction: 44100.5 is sent as
    // 44100. It must not be negative or exceed 32 bits, as the conversion is undefined then.
    Request<5> request(IM_AUDIO_SET_DEFAULT_FORMAT,
                       {format.bitDepth, static_cast<std::uint32_t>(format.sampleRate)});
    return exchange(request.bytes, result) ? result : VADERADADO_ERR_DEVICE_IO;
}

// Same record layout and failure handling as getDefaultFormat; only the request code differs.
VaderadadoResult Conduit2Device::getFormat(Conduit2Format& format) {
    if (m_pipe == nullptr) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = 0;
    Request<5> request(IM_AUDIO_GET_FORMAT, {0, 0});
    if (!exchange(request.bytes, result)) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    format.sampleRate = static_cast<float>(request.word(16));
    format.bitDepth = request.word(12);
    return result;
}
