/*
 * Answers vendor control requests and I2C calls as a USB bridge would, and keeps counts and copies
 * of what the host sent. The methods that touch state take m_mutex, and the private helpers rely
 * on it being held. Requests and transfers first pass usable(), which calls settle() so that a
 * mode change whose time is up takes effect before the call is judged. In the bootloader a commit
 * needs configuration enable and a configuration block before it, and a reset then leads back to
 * normal mode. In normal mode an I2C write without a stop is held until its read, and only then
 * reaches the logic chip or the radio module.
 */
#include "sim/products/SimUsbSerialBridge.h"

#include "platform/win32/KxClock.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr std::uint64_t kNsPerMs = 1000000;
constexpr std::uint8_t kLogicVersion[4] = {0, 1, 0, 2};
constexpr int kVendorType = 2;
constexpr int kDeviceToHost = 1;
constexpr int kRecipientDevice = 0;
constexpr std::uint16_t kKeyValue = 0xA6BC;
// Compared with byte 5 of the user flash: a match makes soft-processor answers plain and lets
// forRadio pick out radio commands.
constexpr std::uint8_t kN4Family = 0x06;
constexpr std::uint8_t kTransmitterLogicVersion[4] = {0, 1, 0, 1};
} // namespace

SimUsbSerialBridge::SimUsbSerialBridge(bool bootloader)
    : m_logic(kConfigAddress, kSoftProcessorAddress, kLogicVersion), m_radio(kTransmitterLogicVersion),
      m_bootloader(bootloader) {}

void SimUsbSerialBridge::setSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = switches;
}

void SimUsbSerialBridge::setUserFlash(const std::array<std::uint8_t, kUserFlashBytes>& flash) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userFlash = flash;
}

void SimUsbSerialBridge::setFirmwareWord(std::uint32_t word) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_firmwareWord = word;
}

void SimUsbSerialBridge::setLeaveHandler(LeaveHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_leaveHandler = std::move(handler);
}

// Only a change from absent to present counts as a new arrival, so repeating the same value does
// not look like a replug. A write half still waiting for its read is dropped in either direction.
void SimUsbSerialBridge::setPresent(bool present) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (present && !m_present) {
        ++m_arrival;
    }
    m_present = present;
    m_writePending = false;
}

std::vector<SimUsbSerialBridge::Request> SimUsbSerialBridge::requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::map<std::uint32_t, std::uint8_t> SimUsbSerialBridge::flash() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_flash;
}

std::vector<std::vector<std::uint8_t>> SimUsbSerialBridge::configBlocks() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configBlocks;
}

std::vector<SimUsbSerialBridge::I2cTransfer> SimUsbSerialBridge::transfers() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_transfers;
}

int SimUsbSerialBridge::commits() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commits;
}

int SimUsbSerialBridge::modeChanges() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_modeChanges;
}

int SimUsbSerialBridge::i2cWrites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_i2cWrites;
}

int SimUsbSerialBridge::i2cReads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_i2cReads;
}

int SimUsbSerialBridge::configWrites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_configWrites;
}

// Adds the errors the logic chip and the radio module counted themselves, so a frame the bridge
// passed on but its target objected to shows up here too.
int SimUsbSerialBridge::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors + m_logic.protocolErrors() + m_radio.protocolErrors();
}

void SimUsbSerialBridge::error() {
    ++m_protocolErrors;
}

// No timer ends the absence: the first call after m_returnAt notices it. The mode flips and the
// arrival count goes up here, not in leaveFor, so both change together at the return.
void SimUsbSerialBridge::settle() {
    if (m_away && KxClock::now() >= m_returnAt) {
        m_away = false;
        m_bootloader = m_returnToBootloader;
        ++m_arrival;
    }
}

// Settles first, because otherwise a bridge whose absence is over would still refuse the call that
// finds it.
bool SimUsbSerialBridge::usable() {
    settle();
    return m_present && !m_away;
}

// While the bridge is away this still gives the product of the mode it left, since m_bootloader
// changes only in settle().
std::uint16_t SimUsbSerialBridge::productId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    settle();
    return m_bootloader ? kBootloaderProduct : kNormalProduct;
}

std::uint32_t SimUsbSerialBridge::arrival() {
    std::lock_guard<std::mutex> lock(m_mutex);
    settle();
    return m_arrival;
}

bool SimUsbSerialBridge::present() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return usable();
}

// Starts the absence and drops what must not outlive a mode change: the configuration enable and a
// held I2C write. Programmed flash, configuration blocks and the commit count stay. The handler
// runs with m_mutex held, which is not recursive, so a call from it into a locking method would
// deadlock.
void SimUsbSerialBridge::leaveFor(bool bootloader) {
    ++m_modeChanges;
    m_away = true;
    m_returnToBootloader = m_switches.returnWrongMode ? m_bootloader : bootloader;
    // Clock values are nanoseconds: the default 500 ms adds 500,000,000. The widening comes before
    // the product, which would pass 32 bits from 4295 ms on.
    m_returnAt = KxClock::now() + std::uint64_t(m_switches.returnMs) * kNsPerMs;
    m_configEnabled = false;
    m_writePending = false;
    if (m_leaveHandler) {
        m_leaveHandler(m_switches.returnMs);
    }
}

// length is the size of the data stage on entry. Requests without data set it to 0 on success;
// those with data leave it, as they take or fill exactly that many bytes. False stands for a
// stalled request.
bool SimUsbSerialBridge::controlRequest(int type, int direction, int recipient, std::uint8_t request,
                                        std::uint16_t value, std::uint16_t index, std::uint8_t* data,
                                        std::int32_t& length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!usable()) {
        return false;
    }
    const std::uint32_t count = length < 0 ? 0 : static_cast<std::uint32_t>(length);
    // Recorded before any check, so refused requests appear in requests() too. Those sent while
    // the bridge is off the bus do not.
    m_requests.push_back({request, value, index, count});
    const bool in = direction == kDeviceToHost;
    if (type != kVendorType || recipient != kRecipientDevice) {
        error();
        return false;
    }
    // Requests without a data stage, with their key operands.
    auto plain = [&](std::uint16_t wantValue, std::uint16_t wantIndex) {
        // Counts the error itself, so callers that fail on this check need not count the operand
        // mismatch again.
        if (in || count != 0 || value != wantValue || index != wantIndex) {
            error();
            return false;
        }
        return true;
    };
    switch (request) {
    case 0xBE:
        if (!plain(kKeyValue, 0xB9B2) || m_bootloader) {
            if (m_bootloader) {
                error();
            }
            return false;
        }
        // A scripted refusal comes after the operand checks and counts no protocol error, since
        // the host did nothing wrong.
        if (m_switches.refuseModeSwitch) {
            return false;
        }
        leaveFor(true);
        length = 0;
        return true;
    case 0xE3:
        if (!plain(kKeyValue, 0xADBA)) {
            return false;
        }
        if (m_switches.refuseModeSwitch) {
            return false;
        }
        // The map is ordered by address, so these are the four lowest programmed bytes: 01 02 00
        // 00 gives 0x00000201. Without a commit, or with fewer than four bytes, the old word
        // stays. It is taken before leaveFor, while m_bootloader still tells the mode being left.
        if (m_bootloader && m_commits > 0 && m_flash.size() >= 4) {
            auto at = m_flash.begin();
            std::uint32_t word = 0;
            for (int i = 0; i < 4; ++i, ++at) {
                word |= std::uint32_t(at->second) << (8 * i);
            }
            m_firmwareWord = word;
        }
        leaveFor(false);
        length = 0;
        return true;
    case 0xE2:
        if (!plain(kKeyValue, 0xB1B0) || !m_bootloader) {
            if (!m_bootloader) {
                error();
            }
            return false;
        }
        // Holds until the next mode change; the configuration block and the commit both depend on
        // it, programming does not.
        m_configEnabled = true;
        length = 0;
        return true;
    case 0xB3: {
        if (in || !m_bootloader || count == 0 || count > kLargestPiece || data == nullptr) {
            error();
            return false;
        }
        // value carries the upper half of the address and index the lower: 0x0001 and 0x2000 give
        // 0x00012000. A byte programmed twice keeps the later value.
        const std::uint32_t address = std::uint32_t(value) << 16 | index;
        for (std::uint32_t i = 0; i < count; ++i) {
            m_flash[address + i] = data[i];
        }
        return true;
    }
    case 0xB6:
        if (in || !m_bootloader || !m_configEnabled || count != kConfigBlockBytes || value != 0 ||
            index != 0 || data == nullptr) {
            error();
            return false;
        }
        // Tested after the operands, so a malformed block still counts as an error even when the
        // failure is scripted.
        if (m_switches.configBlockFails) {
            return false;
        }
        m_configBlocks.emplace_back(data, data + count);
        return true;
    case 0xBA:
        if (!plain(0, 0) || !m_bootloader || !m_configEnabled || m_configBlocks.empty()) {
            if (m_bootloader && (!m_configEnabled || m_configBlocks.empty())) {
                error();
            }
            return false;
        }
        // Only the count changes here; the programmed word becomes the firmware word at the next
        // reset (0xE3).
        ++m_commits;
        length = 0;
        return true;
    case kFirmwareCommand:
        if (!in || count != 4 || value != 0 || index != 0 || data == nullptr || m_bootloader) {
            error();
            return false;
        }
        for (std::uint32_t i = 0; i < 4; ++i) {
            data[i] = static_cast<std::uint8_t>(m_firmwareWord >> (8 * i));
        }
        return true;
    case 0xE1:
        if (!in || count != kUserFlashBytes || value != 0 || index != 0 || data == nullptr || m_bootloader) {
            error();
            return false;
        }
        std::memcpy(data, m_userFlash.data(), kUserFlashBytes);
        return true;
    default:
        error();
        return false;
    }
}

CY_RETURN_STATUS SimUsbSerialBridge::i2cConfig(CY_I2C_CONFIG& config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!usable() || m_bootloader) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    config = m_i2c;
    return CY_SUCCESS;
}

// Any configuration is accepted and stored as given; i2cWrite judges it. The initial one, 400 kHz
// and not a master, fails there, so a host has to set its own before the first write.
CY_RETURN_STATUS SimUsbSerialBridge::setI2cConfig(const CY_I2C_CONFIG& config) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!usable() || m_bootloader) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    ++m_configWrites;
    m_i2c = config;
    return CY_SUCCESS;
}

// Completes a write and read at the soft processor's address. Radio commands and the N4's answers
// go through unframed; for the others two bytes of the reply are framing and the logic chip fills
// the rest.
bool SimUsbSerialBridge::softProcessor(const std::vector<std::uint8_t>& write, std::uint8_t* reply,
                                       std::uint32_t length) {
    // The marker and one filler byte come with every answer: the marker first and the filler
    // last, or the filler first and then the marker.
    if (forRadio(write)) {
        return m_radio.transaction(write.data(), write.size(), reply, length);
    }
    if (m_userFlash[5] == kN4Family) {
        return m_logic.transaction(write.data(), write.size(), reply, length);
    }
    // Offset of the payload in the reply. For length 6 the payload is 4 bytes: at 1 to 4 with the
    // marker first, at 2 to 5 in the other two forms.
    const std::uint32_t lead = m_switches.markerSecond || m_switches.noMarker ? 2 : 1;
    // Needed before the subtraction below, which would wrap for a length of 0 or 1.
    if (length < 2) {
        error();
        return false;
    }
    std::vector<std::uint8_t> payload(length - 2);
    const bool taken = m_logic.transaction(write.data(), write.size(), payload.data(), payload.size());
    if (!taken) {
        return false;
    }
    // Takes precedence over markerSecond when both switches are set.
    if (m_switches.noMarker) {
        reply[0] = 0x11;
        reply[1] = 0x22;
    } else if (m_switches.markerSecond) {
        reply[0] = 'x';
        reply[1] = kMarker;
    } else {
        reply[0] = kMarker;
        reply[length - 1] = 0xA5;
    }
    std::memcpy(reply + lead, payload.data(), payload.size());
    return true;
}

// The frame still starts with its address byte, so the command is at index 1. The command decides
// because the radio module and the soft processor answer at one address.
bool SimUsbSerialBridge::forRadio(const std::vector<std::uint8_t>& frame) const {
    return m_userFlash[5] == kN4Family && frame.size() >= 2 && frame[0] == kSoftProcessorAddress &&
           SimRadioModule::isCommand(frame[1]);
}

CY_RETURN_STATUS SimUsbSerialBridge::i2cWrite(std::uint8_t address7, bool stop, const std::uint8_t* data,
                                              std::uint32_t length, std::uint32_t& written) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!usable() || m_bootloader) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    ++m_i2cWrites;
    // Logged before the checks, so a refused write is still in transfers().
    m_transfers.push_back({false, address7, length, stop});
    // The bus must be set up as a 100 kHz master without clock stretching, and a write held for
    // its read must not be followed by another write. The held frame is discarded, so a later read
    // cannot complete it.
    if (m_writePending || m_i2c.frequency != 100000 || !m_i2c.isMaster || m_i2c.isClockStretch) {
        error();
        m_writePending = false;
        return CY_ERROR_REQUEST_FAILED;
    }
    std::vector<std::uint8_t> frame(std::size_t(length) + 1);
    // The chips expect the address in 8-bit form with the read bit clear: 0x40 becomes 0x80 and
    // 0x41 becomes 0x82.
    frame[0] = static_cast<std::uint8_t>(address7 << 1);
    if (length > 0) {
        std::memcpy(frame.data() + 1, data, length);
    }
    // An address nobody answers is a plain NAK, not a protocol error.
    if (frame[0] != kConfigAddress && frame[0] != kSoftProcessorAddress) {
        return CY_ERROR_I2C_NAK_ERROR;
    }
    // Without a stop the transaction is unfinished: the frame waits for i2cRead, so the target
    // sees the write and its reply as one transaction. Success here says nothing yet about whether
    // the target will take it.
    if (!stop) {
        m_pendingWrite = std::move(frame);
        m_writePending = true;
        written = length;
        return CY_SUCCESS;
    }
    const bool taken = forRadio(frame) ? m_radio.transaction(frame.data(), frame.size(), nullptr, 0)
                                       : m_logic.transaction(frame.data(), frame.size(), nullptr, 0);
    if (!taken) {
        return CY_ERROR_I2C_NAK_ERROR;
    }
    written = length;
    return CY_SUCCESS;
}

CY_RETURN_STATUS SimUsbSerialBridge::i2cRead(std::uint8_t address7, std::uint8_t* data, std::uint32_t length,
                                             std::uint32_t& read) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!usable() || m_bootloader) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    ++m_i2cReads;
    m_transfers.push_back({true, address7, length, true});
    const std::uint8_t address = static_cast<std::uint8_t>(address7 << 1);
    // A read is valid only as the second half of a held write to the same address; index 0 exists
    // because a held frame has at least its address byte.
    if (!m_writePending || m_pendingWrite[0] != address || length == 0) {
        error();
        m_writePending = false;
        return CY_ERROR_REQUEST_FAILED;
    }
    // Cleared before the transaction, so a frame the target refuses cannot be read a second time.
    m_writePending = false;
    // The configuration port's answers carry no marker and go straight to the logic chip;
    // softProcessor sorts out framing and radio commands.
    const bool taken = address == kSoftProcessorAddress
                           ? softProcessor(m_pendingWrite, data, length)
                           : m_logic.transaction(m_pendingWrite.data(), m_pendingWrite.size(), data, length);
    if (!taken) {
        return CY_ERROR_I2C_NAK_ERROR;
    }
    read = length;
    return CY_SUCCESS;
}
