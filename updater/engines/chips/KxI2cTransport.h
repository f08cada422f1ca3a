#pragma once
// What carries the logic driver's I2C transactions: a frame whose first byte is the target
// address and whose rest is written, then `replyLength` bytes read.

#include <cstdint>

class KxI2cTransport {
public:
    virtual ~KxI2cTransport() = default;
    virtual bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                                std::uint32_t replyLength) = 0;
    // A transaction with the transmitter's soft processor, whose answers carry a marker byte; a
    // transport that does not frame them so carries it as any other.
    virtual bool markedTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                                   std::uint32_t replyLength) {
        return i2cTransaction(frame, writeLength, reply, replyLength);
    }
};

// Progress of a chip driver: (context, step index, step count, done, total).
using KxChipProgress = void (*)(void* context, std::uint8_t step, std::uint8_t count, std::uint32_t done,
                                std::uint32_t total);
