#pragma once
// The host's end of the update protocol: each command is the frame AA 00 00 code, its request
// fields and a flush, then the reply read field by field. Fields travel in the widths the device
// announces in its query reply.

#include "updater/engines/KxUUEIoStream.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KxUUE {

struct QueryReply {
    std::uint8_t interfaceVersion;
    std::uint8_t reservedWidth;
    std::uint8_t sizeWidth;
    std::uint8_t valueWidth;
};

// A map entry: key and first value in the value width, second value in the size width.
struct MapValue {
    std::uint32_t first;
    std::uint32_t second;
};
using DeviceMap = std::map<std::uint32_t, MapValue>;
using DeviceByteMap = std::map<std::uint32_t, std::uint8_t>;

struct Summary {
    std::uint32_t imageCount = 0;
    DeviceByteMap byteMap;
    DeviceMap map;
};

struct ImageInfo {
    std::uint32_t state = 0;
    std::uint32_t version = 0;
    std::uint32_t kind = 0;
    std::uint32_t wordSize = 0;
    std::uint8_t flagA = 0;
    std::uint8_t gated = 0;
    DeviceMap map;
};

struct NegotiationRequest {
    std::uint32_t id = 0;
    std::uint32_t flags = 0;
    std::uint32_t wordCount = 0;
    std::uint32_t param0 = 0;
    std::uint32_t param1 = 0;
};

struct Constraints {
    std::uint32_t maxChunkSize = 0; // words
    DeviceMap map;
};

struct ChunkRecord {
    std::uint32_t index = 0;
    std::uint32_t checksumA = 0;
    std::uint32_t checksumB = 0;
    std::uint32_t wordSize = 0;
    std::uint32_t wordCount = 0;
    void* words = nullptr;
    // Bytes before words that the codec may overwrite with the record's fields, so that the
    // request goes out in one write without copying the words.
    std::uint32_t headroom = 0;
};

struct OptionalValue {
    std::uint8_t present = 0;
    std::uint32_t value = 0;
};

class IDevUpdateInterface_V1 {
public:
    virtual ~IDevUpdateInterface_V1() = default;
    virtual std::uint32_t resultText(std::uint32_t deviceResult, std::string* text) = 0;
    virtual std::uint32_t openSession(std::uint32_t* deviceResult) = 0;
    virtual std::uint32_t getSummary(Summary* summary) = 0;
    virtual std::uint32_t getImageInfo(std::uint32_t index, ImageInfo* info) = 0;
    virtual std::uint32_t negotiate(const NegotiationRequest& request, Constraints* constraints) = 0;
    virtual std::uint32_t start(std::uint32_t* deviceResult) = 0;
    virtual std::uint32_t sendChunk(const ChunkRecord& chunk, std::uint32_t* deviceResult,
                                    std::uint32_t* nextChunkWords) = 0;
    virtual std::uint32_t endImage(std::uint32_t* deviceResult) = 0;
    virtual std::uint32_t closeSession(const OptionalValue& request, std::uint32_t* deviceResult,
                                       OptionalValue* reply) = 0;
};

class IDevQueryInterface {
public:
    virtual ~IDevQueryInterface() = default;
    virtual std::uint32_t query(QueryReply* reply) = 0;
    // The same device whatever the version.
    virtual IDevUpdateInterface_V1* getUpdateInterface(std::uint32_t interfaceVersion) = 0;
};

class UpdateDevice : public IDevQueryInterface, public IDevUpdateInterface_V1 {
public:
    // The stream is not owned. Widths start at reserved 1, size 4, value 1.
    explicit UpdateDevice(const IoStream* stream);

    std::uint32_t query(QueryReply* reply) override;
    IDevUpdateInterface_V1* getUpdateInterface(std::uint32_t interfaceVersion) override;

    std::uint32_t resultText(std::uint32_t deviceResult, std::string* text) override;
    std::uint32_t openSession(std::uint32_t* deviceResult) override;
    std::uint32_t getSummary(Summary* summary) override;
    std::uint32_t getImageInfo(std::uint32_t index, ImageInfo* info) override;
    // 0x80000009 when the device declines, 0x80000000 for a status it does not define.
    std::uint32_t negotiate(const NegotiationRequest& request, Constraints* constraints) override;
    std::uint32_t start(std::uint32_t* deviceResult) override;
    std::uint32_t sendChunk(const ChunkRecord& chunk, std::uint32_t* deviceResult,
                            std::uint32_t* nextChunkWords) override;
    std::uint32_t endImage(std::uint32_t* deviceResult) override;
    std::uint32_t closeSession(const OptionalValue& request, std::uint32_t* deviceResult,
                               OptionalValue* reply) override;

    std::uint8_t reservedWidth() const { return m_reservedWidth; }
    std::uint8_t sizeWidth() const { return m_sizeWidth; }
    std::uint8_t valueWidth() const { return m_valueWidth; }

private:
    class Codec;

    std::uint32_t simpleCommand(std::uint8_t code, std::uint32_t* deviceResult);

    const IoStream* m_stream;
    std::uint8_t m_reservedWidth = 1;
    std::uint8_t m_sizeWidth = 4;
    std::uint8_t m_valueWidth = 1;
};

} // namespace KxUUE
