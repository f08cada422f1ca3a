/*
 * Carries I2C frames over the serial port and vendor requests over the control port, and reflashes
 * the bridge through those requests. init comes first, because it stores both ports and makes the
 * buffers that the transactions copy through. update checks the image's sizes, then runs the steps
 * its flags select in a fixed order and stops at the first that fails. Entering the bootloader
 * drops the device off the control port, so that step closes the port, asks the caller's callback
 * and reopens it before anything is flashed.
 */
#include "updater/engines/chips/CYPRESS_BRIDGE.h"

#include "platform/win32/WinSync.h"
#include "updater/engines/KxControlEndpointPort.h"
#include "updater/engines/KxUsbControlEndpointItf.h"
#include "updater/engines/chips/KxChipSteps.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstring>
#include <new>

namespace {

constexpr std::uint16_t kKeyValue = 0xA6BC;
// Counts as success for the two mode requests only; the other vendor requests treat it as a
// failure like any negative result.
constexpr KxErr kDeviceLeft = -9118;

std::uint32_t bigEndian(const std::uint8_t* at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

} // namespace

CYPRESS_BRIDGE::~CYPRESS_BRIDGE() {
    delete[] m_write;
    delete[] m_read;
}

// May be called again: the ports and bytes are replaced while buffers already made are kept. After
// -2, a buffer that was made stays for the next call or the destructor.
int CYPRESS_BRIDGE::init(KxCySerialMsgPort* serial, IDevicePort* control, std::uint8_t first,
                         std::uint8_t second) {
    m_serial = serial;
    m_control = control;
    m_bytes[0] = first;
    m_bytes[1] = second;
    if (m_write == nullptr) {
        m_write = new (std::nothrow) std::uint8_t[kBufferBytes];
    }
    if (m_read == nullptr) {
        m_read = new (std::nothrow) std::uint8_t[kBufferBytes];
    }
    return m_write == nullptr || m_read == nullptr ? -2 : 0;
}

// A null port and a port of another kind both give null here, so callers have one test for "no
// control endpoint".
KxUsbControlEndpointItf* CYPRESS_BRIDGE::endpoint() const {
    auto* port = dynamic_cast<KxControlEndpointPort*>(m_control);
    return port != nullptr ? port->controlEndpointInterface() : nullptr;
}

// The first byte of the frame only selects the target; the remaining writeLength - 1 bytes are
// what is written. The reply is filled only on success.
bool CYPRESS_BRIDGE::i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                                    std::uint32_t replyLength, bool markerMode) {
    if (m_serial == nullptr || m_write == nullptr || frame == nullptr || writeLength == 0 ||
        writeLength > 256 || replyLength > 255 || (replyLength > 0 && reply == nullptr)) {
        return false;
    }
    // Marker mode reads two bytes more than asked: the marker itself and one to spare, since the
    // marker may come first or second. For a 2-byte reply four bytes are read, and both 5A 11 22
    // xx and xx 5A 11 22 yield 11 22.
    const std::uint32_t readLength = markerMode && replyLength > 0 ? replyLength + 2 : replyLength;
    if (m_serial->selectTarget(frame[0]) != 0) {
        return false;
    }
    std::memcpy(m_write, frame + 1, writeLength - 1);
    // Cleared so that a marker left from the previous reply cannot be taken for one in this reply.
    std::memset(m_read, 0, kBufferBytes);
    const std::int32_t read = m_serial->transfer(m_write, m_read, writeLength - 1, readLength);
    // A short read fails the whole transaction, so a caller never gets part of a reply.
    if (read != static_cast<std::int32_t>(readLength)) {
        return false;
    }
    if (replyLength == 0) {
        return true;
    }
    if (!markerMode) {
        std::memcpy(reply, m_read, replyLength);
        return true;
    }
    if (m_read[0] == kMarker) {
        std::memcpy(reply, m_read + 1, replyLength);
        return true;
    }
    if (m_read[1] == kMarker) {
        std::memcpy(reply, m_read + 2, replyLength);
        return true;
    }
    return false;
}

// Without a control endpoint nothing is sent and -9107 comes back. Most callers accept zero or
// more as success; modeRequest wants exactly 0 or the device-left code.
KxErr CYPRESS_BRIDGE::request(std::uint8_t code, int direction, std::uint16_t value, std::uint16_t index,
                              void* data, std::uint16_t length) {
    KxUsbControlEndpointItf* itf = endpoint();
    if (itf == nullptr) {
        return -9107;
    }
    return itf->ControlRequest(code, KxUsbControlEndpointItf::kTypeVendor, direction,
                               KxUsbControlEndpointItf::kRecipientDevice, value, index, data, length);
}

// True means the request was taken or the device left, not that the new mode was reached;
// enterStep checks that itself by the product id after reopening.
bool CYPRESS_BRIDGE::modeRequest(const char* name, std::uint8_t code, std::uint16_t index) {
    const KxErr result = request(code, KxUsbControlEndpointItf::kHostToDevice, kKeyValue, index, nullptr, 0);
    // The bridge may leave the bus before the request completes.
    if (result == 0 || result == kDeviceLeft) {
        if (result == 0) {
            KxUpdateLog("CYPRESS_BRIDGE::%s() bootloader-- ControlRequest ok \n", name);
        }
        return true;
    }
    KxUpdateLog("CYPRESS_BRIDGE::%s() bootloader-- ControlRequest() failed, response %d\n", name, result);
    return false;
}

bool CYPRESS_BRIDGE::EnterBootloader() {
    return modeRequest("EnterBootloader", 0xBE, 0xB9B2);
}

bool CYPRESS_BRIDGE::Reset() {
    return modeRequest("Reset", 0xE3, 0xADBA);
}

// The request is made for the full 512 bytes into a scratch block, and the first `length` of them
// are copied out. A failed request therefore leaves the caller's buffer untouched.
bool CYPRESS_BRIDGE::readUserFlash(std::uint8_t* buffer, std::uint32_t length) {
    if (buffer == nullptr || length > kUserFlashBytes) {
        return false;
    }
    std::uint8_t scratch[kUserFlashBytes] = {};
    if (request(0xE1, KxUsbControlEndpointItf::kDeviceToHost, 0, 0, scratch, kUserFlashBytes) < 0) {
        return false;
    }
    std::memcpy(buffer, scratch, length);
    return true;
}

bool CYPRESS_BRIDGE::enterStep(SafeToProceed safe, void* context) {
    KxUsbControlEndpointItf* itf = endpoint();
    if (itf == nullptr || m_control == nullptr) {
        return false;
    }
    // A device with another vendor id, or one already in its bootloader, is left as it is and the
    // step counts as done, without calling the callback.
    if (itf->vendorId() != kVendor || itf->productId() == kBootloaderProduct) {
        return true;
    }
    if (!EnterBootloader()) {
        return false;
    }
    // The port is closed before the wait because the device it was opened on is leaving the bus.
    // The callback is required: a null one fails the step, as does one that returns false.
    m_control->close();
    if (safe == nullptr || !safe(context)) {
        return false;
    }
    Sleep(1000);
    // Up to 50 opens with 200 ms after each failure, so about 10 seconds of pauses. The first open
    // that succeeds decides: if the ids are not the bootloader's, the step fails without another
    // try.
    for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
        if (m_control->open() == 0) {
            return itf->vendorId() == kVendor && itf->productId() == kBootloaderProduct;
        }
        Sleep(200);
    }
    return false;
}

bool CYPRESS_BRIDGE::update(SafeToProceed safe, void* safeContext, KxChipProgress progress,
                            void* progressContext, std::uint32_t flags, const std::uint8_t* header,
                            const std::uint8_t* data, std::uint32_t length) {
    if (header == nullptr || data == nullptr) {
        return false;
    }
    // The header gives the number of bytes to program at offset 24 and their flash address at 28,
    // both big-endian. With 600 bytes to program the data must be at least 600 + 512 = 1112 long.
    // Testing count against length first keeps the unsigned subtraction from wrapping.
    const std::uint32_t count = bigEndian(header + 24);
    std::uint32_t address = bigEndian(header + 28);
    // The programmed bytes and the configuration block must both lie in the image: a header
    // claiming more than it carries would have the update read past its end.
    if (count > length || length - count < kConfigBlockBytes) {
        KxUpdateLog("CYPRESS_BRIDGE::update() image of %u bytes is short of %u + %u\n", length, count,
                    kConfigBlockBytes);
        return false;
    }
    auto* buffer = new (std::nothrow) std::uint8_t[kBufferBytes];
    if (buffer == nullptr) {
        return false;
    }
    // The totals must match the steps finished below. The configuration flag counts four: one
    // request before programming and three after it. With all four flags the total is 1 + 4 + 1 +
    // 1 = 7.
    int total = 0;
    total += (flags & CYBRIDGE_ENTER_BOOT_FLAG) != 0 ? 1 : 0;
    total += (flags & CYBRIDGE_FLASH_CONFIG_FLAG) != 0 ? 4 : 0;
    total += (flags & CYBRIDGE_PROGRAM_FLAG) != 0 ? 1 : 0;
    total += (flags & CYBRIDGE_RESET_FLAG) != 0 ? 1 : 0;
    KxChipSteps steps(total, progress, progressContext);
    bool ok = true;
    if (ok && (flags & CYBRIDGE_ENTER_BOOT_FLAG) != 0) {
        steps.begin("CYBRIDGE_ENTER_BOOT_FLAG");
        ok = enterStep(safe, safeContext);
        if (ok) {
            steps.finished();
        }
    }
    // The configuration flag is handled in two places: this request goes ahead of the programming,
    // the block itself after it.
    if (ok && (flags & CYBRIDGE_FLASH_CONFIG_FLAG) != 0) {
        steps.begin("CYBRIDGE_FLASH_CONFIG_FLAG");
        ok = request(0xE2, KxUsbControlEndpointItf::kHostToDevice, kKeyValue, 0xB1B0, nullptr, 0) >= 0;
        if (ok) {
            steps.finished();
        }
    }
    if (ok && (flags & CYBRIDGE_PROGRAM_FLAG) != 0) {
        steps.begin("CYBRIDGE_PROGRAM_FLAG");
        // Sends the data in pieces of at most 4096 bytes, so 10000 bytes go as 4096, 4096 and
        // 1808. The address travels split: 0x00012000 becomes value 0x0001 and index 0x2000. A
        // count of zero sends nothing and still finishes the step.
        for (std::uint32_t done = 0; ok && done < count;) {
            const std::uint32_t piece = count - done < kBufferBytes ? count - done : kBufferBytes;
            std::memcpy(buffer, data + done, piece);
            ok = request(0xB3, KxUsbControlEndpointItf::kHostToDevice,
                         static_cast<std::uint16_t>(address >> 16), static_cast<std::uint16_t>(address),
                         buffer, static_cast<std::uint16_t>(piece)) >= 0;
            address += piece;
            done += piece;
        }
        if (ok) {
            steps.finished();
        }
    }
    if (ok && (flags & CYBRIDGE_FLASH_CONFIG_FLAG) != 0) {
        // The configuration block lies right after the programmed bytes. The buffer can be reused
        // because the last piece has been sent by now.
        std::memcpy(buffer, data + count, kConfigBlockBytes);
        // The same block goes out twice, with a request that carries no data between; the order is
        // kept by this array.
        const std::uint8_t codes[3] = {0xB6, 0xBA, 0xB6};
        for (std::uint8_t code : codes) {
            if (!ok) {
                break;
            }
            steps.begin("CYBRIDGE_FLASH_CONFIG_FLAG");
            const bool block = code == 0xB6;
            ok = request(code, KxUsbControlEndpointItf::kHostToDevice, 0, 0, block ? buffer : nullptr,
                         block ? static_cast<std::uint16_t>(kConfigBlockBytes) : 0) >= 0;
            if (ok) {
                steps.finished();
            }
        }
    }
    if (ok && (flags & CYBRIDGE_RESET_FLAG) != 0) {
        steps.begin("CYBRIDGE_RESET_FLAG");
        ok = Reset();
        if (ok) {
            steps.finished();
        }
    }
    // Every step reports failure through `ok` instead of returning, so the buffer is released on
    // each path that made it.
    delete[] buffer;
    return ok;
}
