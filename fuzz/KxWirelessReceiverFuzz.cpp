// The receiver's outside input on the host side: the first byte picks the application
// information (56 bytes, as the microcontroller reports them), a bootloader data file run through
// the microcontroller driver against the simulated receiver, or a logic payload run through the
// logic driver against the simulated logic chip. Nothing may crash, and the simulated peers must
// see no malformed traffic.

#include "fuzz/KxFuzzVirtualTime.h"
#include "platform/cypress/CyBtldr.h"
#include "sim/products/SimLogicChip.h"
#include "sim/products/SimReceiver.h"
#include "sim/products/SimReceiverPort.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/PSOC5.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class Chip : public KxI2cTransport {
public:
    explicit Chip(SimLogicChip& chip) : m_chip(chip) {}
    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override {
        return m_chip.transaction(frame, writeLength, reply, replyLength);
    }

private:
    SimLogicChip& m_chip;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kxFuzzUseVirtualTime();
    if (size < 1 || size > 0x20000) {
        return 0;
    }
    const std::uint8_t* body = data + 1;
    const std::uint32_t length = static_cast<std::uint32_t>(size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::uint8_t bytes[56] = {};
        std::memcpy(bytes, body, length < 56 ? length : 56);
        PsocAppInfo info;
        PSOC5::parseAppInfo(bytes, &info);
        check(info.mode >= 0 && info.mode <= 2);
        check(info.appVersion.major < 4 && info.appVersion.minor < 32 && info.appVersion.build < 4);
        break;
    }
    case 1: {
        SimReceiver::Identity identity;
        identity.bootloader = true;
        SimReceiver receiver(identity);
        SimReceiverPort port(receiver);
        CyBtldr host(std::make_unique<KxCyBtldrPortComm>(&port));
        PSOC5 psoc;
        psoc.init(&host, &port);
        PsocAppInfo record;
        check(psoc.getInfo(&record));
        psoc.PSOC5_Update(nullptr, nullptr, 0xFFFFFFFF, &record, nullptr, body, length);
        check(receiver.protocolErrors() == 0);
        break;
    }
    default: {
        const std::uint8_t version[4] = {0, 1, 0, 2};
        SimLogicChip chip(0x80, 0x84, version);
        Chip bus(chip);
        MACHXO2_I2C logic;
        logic.setTransport(4, &bus, 0x80, 0x84);
        std::uint8_t header[16] = {};
        PsocAppInfo record;
        logic.MACHXO2_I2C_Update(nullptr, nullptr, 0x479E | MACHXO2_I2C::kVerifyNotFatal, &record, header,
                                 body, length);
        check(chip.protocolErrors() == 0);
        break;
    }
    }
    return 0;
}
