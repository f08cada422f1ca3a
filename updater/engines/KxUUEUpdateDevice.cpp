/*
 * Turns each device command into one exchange over the stream: a Codec collects the request
 * fields, sends them behind the frame and reads the reply in the device's order. A failed transfer
 * marks the Codec for good, so a method can read a whole reply and check once at the end. The
 * return value tells how the exchange went, while the device's own verdict comes back through
 * deviceResult. The field widths learned by query are kept in the object and used by later
 * commands, so query comes first.
 */
#include "updater/engines/KxUUEUpdateDevice.h"

#include "updater/engines/KxUUEResult.h"

#include <algorithm>
#include <cstring>

namespace KxUUE {

namespace {

enum CommandCode : std::uint8_t {
    kQuery = 1,
    kOpenSession = 2,
    kGetSummary = 3,
    kGetImageInfo = 4,
    kNegotiate = 5,
    kStart = 6,
    kSendChunk = 7,
    kEndImage = 9,
    kCloseSession = 10,
};

// Bounds the entries read for one list, however large a count the device announces.
constexpr std::uint32_t kListCountCap = 0xFFFF;
constexpr std::size_t kWord = 4; // a 32-bit field as held
constexpr std::size_t kByte = 1; // a byte field as held

constexpr std::uint8_t kNegotiationDeclined = 0;
constexpr std::uint8_t kNegotiationAccepted = 1;

// The upper limit matters to the Codec, which reads a field into a 4-byte buffer.
bool validWidth(std::uint8_t width) {
    return width >= 1 && width <= 4;
}

} // namespace

// One command's exchange: the request built in memory and written after the frame, the reply
// read field by field. Any transfer that fails or moves fewer bytes marks the exchange failed.
class UpdateDevice::Codec {
public:
    // The stream is borrowed and the widths are copied, so each command works with the widths
    // known when it began.
    Codec(const IoStream* stream, std::uint8_t sizeWidth, std::uint8_t valueWidth)
        : m_stream(stream), m_sizeWidth(sizeWidth), m_valueWidth(valueWidth) {}

    // Must be checked before any send or get, since those use the function table without looking.
    bool hasStream() const { return m_stream != nullptr && m_stream->functions != nullptr; }
    bool failed() const { return m_failed; }

    // In a size width of 2, 0x1234 goes out as 34 12; in a width of 4, as 34 12 00 00.
    void putSize(std::uint32_t value) { put(value, kWord, m_sizeWidth); }
    void putValue(std::uint32_t value) { put(value, kWord, m_valueWidth); }
    void putByteField(std::uint8_t value) { put(value, kByte, m_valueWidth); }
    void putRaw(const void* bytes, std::size_t length) {
        if (length != 0) {
            const auto* begin = static_cast<const std::uint8_t*>(bytes);
            m_request.insert(m_request.end(), begin, begin + length);
        }
    }

    // Frame, request and flush.
    void send(std::uint8_t code) { send(code, nullptr, 0, 0); }

    // As send, with the request's fields followed by tail; when they fit the headroom before
    // tail they are put there and the whole request goes without a copy of tail.
    void send(std::uint8_t code, std::uint8_t* tail, std::size_t length, std::size_t headroom) {
        const std::uint8_t frame[4] = {0xAA, 0x00, 0x00, code};
        writeAll(frame, sizeof frame);
        // Four size fields of width 4 take 16 bytes, so a headroom of 16 is just enough and fields
        // and tail leave in a single write. The bytes before tail are overwritten, so they must
        // belong to the caller's buffer.
        if (length != 0 && m_request.size() <= headroom) {
            std::uint8_t* start = tail - m_request.size();
            std::memcpy(start, m_request.data(), m_request.size());
            writeAll(start, m_request.size() + length);
        } else {
            putRaw(tail, length);
            if (!m_request.empty()) {
                writeAll(m_request.data(), m_request.size());
            }
        }
        // A table without flush is accepted; only a negative answer counts as failure.
        if (!m_failed && m_stream->functions->flush != nullptr &&
            m_stream->functions->flush(m_stream->context, 0) < 0) {
            m_failed = true;
        }
    }

    std::uint32_t getSize() { return get(kWord, m_sizeWidth); }
    std::uint32_t getValue() { return get(kWord, m_valueWidth); }
    std::uint8_t getByteField() { return std::uint8_t(get(kByte, m_valueWidth)); }
    // Takes 4 bytes whatever widths the device announced; device results and image versions travel
    // this way.
    std::uint32_t getWord() { return get(kWord, 4); }
    std::uint32_t getCount() { return std::min(getSize(), kListCountCap); }
    void getRaw(void* bytes, std::size_t length) { readAll(bytes, length); }

    // Replaces the map's content. After a failure the loop stops and complete entries stay, so the
    // map is meaningful only if the exchange succeeded. A repeated key keeps its last value.
    void getMap(DeviceMap* map) {
        map->clear();
        const std::uint32_t count = getCount();
        for (std::uint32_t i = 0; i < count && !m_failed; ++i) {
            const std::uint32_t key = getValue();
            MapValue value{};
            value.first = getValue();
            value.second = getSize();
            // Failed reads yield 0, so without this check an invented entry would be stored.
            if (!m_failed) {
                (*map)[key] = value;
            }
        }
    }

    void getByteMap(DeviceByteMap* map) {
        map->clear();
        const std::uint32_t count = getCount();
        for (std::uint32_t i = 0; i < count && !m_failed; ++i) {
            const std::uint32_t key = getValue();
            const std::uint8_t value = getByteField();
            if (!m_failed) {
                (*map)[key] = value;
            }
        }
    }

    // Covers the transfers only; what the device answered is for the caller to judge.
    std::uint32_t result() const { return m_failed ? kResultTransferFailed : kResultSuccess; }

private:
    // Held bytes little-endian; a wider wire field is padded with zeros, a narrower one cut.
    void put(std::uint32_t value, std::size_t held, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            m_request.push_back(i < held ? std::uint8_t(value >> (8 * i)) : 0);
        }
    }

    // Takes width bytes off the stream even when fewer are held, which keeps the next field
    // aligned: a byte field in width 4 uses up 4 bytes and keeps the first. A failure gives 0,
    // which looks like a real 0 until failed() is asked.
    std::uint32_t get(std::size_t held, std::size_t width) {
        std::uint8_t bytes[4] = {};
        if (!readAll(bytes, width)) {
            return 0;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < std::min(held, width); ++i) {
            value |= std::uint32_t(bytes[i]) << (8 * i);
        }
        return value;
    }

    // Nothing more is written once the exchange has failed. A short count is a failure too; the
    // rest is not retried.
    void writeAll(const void* bytes, std::size_t length) {
        if (m_failed || m_stream->functions->write == nullptr ||
            m_stream->functions->write(m_stream->context, bytes, std::uint32_t(length)) !=
                std::int32_t(length)) {
            m_failed = true;
        }
    }

    bool readAll(void* bytes, std::size_t length) {
        if (m_failed || m_stream->functions->read == nullptr ||
            m_stream->functions->read(m_stream->context, bytes, std::uint32_t(length)) !=
                std::int32_t(length)) {
            m_failed = true;
        }
        return !m_failed;
    }

    const IoStream* m_stream;
    std::uint8_t m_sizeWidth;
    std::uint8_t m_valueWidth;
    std::vector<std::uint8_t> m_request;
    // Never cleared; the next command starts with a new Codec.
    bool m_failed = false;
};

UpdateDevice::UpdateDevice(const IoStream* stream) : m_stream(stream) {}

// The reply is four raw bytes, so it can be read before any width is known. The caller's reply is
// filled even when its widths are refused, but the stored widths then stay as they were and the
// query can be repeated.
std::uint32_t UpdateDevice::query(QueryReply* reply) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.send(kQuery);
    std::uint8_t bytes[4] = {};
    codec.getRaw(bytes, sizeof bytes);
    if (codec.failed()) {
        return kResultTransferFailed;
    }
    *reply = QueryReply{bytes[0], bytes[1], bytes[2], bytes[3]};
    if (!validWidth(reply->reservedWidth) || !validWidth(reply->sizeWidth) ||
        !validWidth(reply->valueWidth)) {
        return kResultInvalidQueryReply;
    }
    m_reservedWidth = reply->reservedWidth;
    m_sizeWidth = reply->sizeWidth;
    m_valueWidth = reply->valueWidth;
    return kResultSuccess;
}

// The interface is this same object, so it must not be deleted separately and ends with the
// device.
IDevUpdateInterface_V1* UpdateDevice::getUpdateInterface(std::uint32_t /*interfaceVersion*/) {
    return this;
}

std::uint32_t UpdateDevice::resultText(std::uint32_t /*deviceResult*/, std::string* text) {
    *text = "unknown DeviceResult";
    return kResultSuccess;
}

// Sends a command without fields and reads one result word. When the exchange fails, deviceResult
// is 0 and looks like success, so the return value has to be checked first. Without a stream
// deviceResult is left untouched.
std::uint32_t UpdateDevice::simpleCommand(std::uint8_t code, std::uint32_t* deviceResult) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.send(code);
    *deviceResult = codec.getWord();
    return codec.result();
}

std::uint32_t UpdateDevice::openSession(std::uint32_t* deviceResult) {
    return simpleCommand(kOpenSession, deviceResult);
}

std::uint32_t UpdateDevice::start(std::uint32_t* deviceResult) {
    return simpleCommand(kStart, deviceResult);
}

std::uint32_t UpdateDevice::endImage(std::uint32_t* deviceResult) {
    return simpleCommand(kEndImage, deviceResult);
}

std::uint32_t UpdateDevice::getSummary(Summary* summary) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.send(kGetSummary);
    summary->imageCount = codec.getValue();
    codec.getByteMap(&summary->byteMap);
    codec.getMap(&summary->map);
    return codec.result();
}

// Fields are stored as they arrive, so after a failure info holds a mix of real values and zeros.
std::uint32_t UpdateDevice::getImageInfo(std::uint32_t index, ImageInfo* info) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.putValue(index);
    codec.send(kGetImageInfo);
    info->state = codec.getValue();
    info->version = codec.getWord();
    info->kind = codec.getValue();
    info->wordSize = codec.getValue();
    info->flagA = codec.getByteField();
    info->gated = codec.getByteField();
    codec.getMap(&info->map);
    return codec.result();
}

// The status decides what follows in the reply: a word after a refusal, the constraints after an
// acceptance. For another status the rest is unknown and is not read.
std::uint32_t UpdateDevice::negotiate(const NegotiationRequest& request, Constraints* constraints) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.putValue(request.id);
    codec.putSize(request.flags);
    codec.putSize(request.wordCount);
    codec.putSize(request.param0);
    codec.putSize(request.param1);
    codec.putSize(0); // blob of no words
    codec.putSize(0); // empty map
    codec.send(kNegotiate);
    const std::uint32_t status = codec.getValue();
    // Must come before the status is compared: a failed read gives 0, the same value as a refusal,
    // and a broken stream would be reported as cancelled.
    if (codec.failed()) {
        return kResultTransferFailed;
    }
    if (status == kNegotiationDeclined) {
        // The word is dropped, but it has to be read so that the next command's reply starts at
        // the right byte.
        codec.getWord();
        return codec.failed() ? kResultTransferFailed : kResultCancelled;
    }
    if (status != kNegotiationAccepted) {
        return kResultFailure;
    }
    constraints->maxChunkSize = codec.getSize();
    codec.getMap(&constraints->map);
    return codec.result();
}

// The chunk's words go out as they lie in memory, behind four fields in the size width. The bytes
// in front of them are overwritten when the fields fit the headroom. The word size itself is not
// sent; it only gives the length.
std::uint32_t UpdateDevice::sendChunk(const ChunkRecord& chunk, std::uint32_t* deviceResult,
                                      std::uint32_t* nextChunkWords) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    codec.putSize(chunk.index);
    codec.putSize(chunk.checksumA);
    codec.putSize(chunk.checksumB);
    codec.putSize(chunk.wordCount);
    codec.send(kSendChunk, static_cast<std::uint8_t*>(chunk.words),
               std::size_t(chunk.wordCount) * chunk.wordSize, chunk.headroom);
    *deviceResult = codec.getWord();
    *nextChunkWords = codec.getValue();
    return codec.result();
}

std::uint32_t UpdateDevice::closeSession(const OptionalValue& request, std::uint32_t* deviceResult,
                                         OptionalValue* reply) {
    Codec codec(m_stream, m_sizeWidth, m_valueWidth);
    if (!codec.hasStream()) {
        return kResultNoStream;
    }
    // The flag tells the device whether a value follows, so the value is sent only when it is set;
    // the reply works the same way.
    codec.putByteField(request.present);
    if (request.present != 0) {
        codec.putValue(request.value);
    }
    codec.send(kCloseSession);
    *deviceResult = codec.getWord();
    reply->present = codec.getByteField();
    // Reading a value that was not announced would wait for bytes the device did not promise.
    reply->value = reply->present != 0 ? codec.getValue() : 0;
    return codec.result();
}

} // namespace KxUUE
