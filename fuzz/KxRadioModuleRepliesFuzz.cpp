// The radio module's replies as the host reads them: every reply byte, and whether each
// transaction is acknowledged, comes from the input. The module's driver reads its status,
// selects targets and forwards transactions, and the logic driver reads the paired transmitter's
// done bit and version through it. Nothing may crash or read past a reply, a forwarded reply is
// taken only with its check byte, and a status read succeeds only with a linked transmitter.

#include "fuzz/KxFuzzVirtualTime.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/Z9TX.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The bridge as the module's driver sees it: each transaction takes one byte for its
// acknowledgement (odd: refused) and then its reply from the input.
class InputBus : public KxI2cTransport {
public:
    InputBus(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override {
        check(frame != nullptr && writeLength >= 2 && writeLength <= 256 && frame[0] == 0x82);
        check(replyLength == 0 || reply != nullptr);
        if (m_at >= m_size || (m_data[m_at++] & 1) != 0) {
            return false;
        }
        lastReply.assign(replyLength, 0);
        for (std::uint32_t i = 0; i < replyLength; ++i) {
            lastReply[i] = m_at < m_size ? m_data[m_at++] : 0;
        }
        if (replyLength > 0) {
            std::memcpy(reply, lastReply.data(), replyLength);
        }
        return true;
    }
    std::vector<std::uint8_t> lastReply;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxFuzzUseVirtualTime();
    if (size < 2 || size > 0x4000) {
        return 0;
    }
    InputBus bus(data + 1, size - 1);
    Z9TX module;
    module.init(&bus, 0x80, 0x82);
    PsocAppInfo record;
    if (module.readStatus(&record)) {
        check(record.forwardAnswer != 0);
    }
    // A forwarded read of the logic's status word: taken only with the check byte 5 + 4 - 1.
    const std::uint8_t status[] = {0x80, 0x3C, 0x00, 0x00, 0x00};
    std::uint8_t reply[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0x77};
    const std::uint32_t replyLength = 1 + data[0] % 4;
    if (module.i2cTransaction(status, sizeof status, reply, replyLength)) {
        check(bus.lastReply.size() == replyLength + 1);
        check(bus.lastReply[replyLength] == Z9TX::checkByte(sizeof status, replyLength));
        check(std::memcmp(reply, bus.lastReply.data(), replyLength) == 0);
        check(module.selectedTarget() == 0x80);
    }
    check(reply[4] == 0x77);
    MACHXO2_I2C logic;
    logic.setTransport(0x06, &module, 0x80, 0x82);
    bool done = false;
    logic.waitForDone(&done);
    std::uint8_t version[4] = {};
    logic.readSoftProcessorVersion(version);
    return 0;
}
