/*
 * Plays the receiver's microcontroller towards the host: outputReport takes a report under m_mutex
 * and forwards it to the logic chip, switches to the bootloader, or passes it to bootloaderPacket,
 * and answers leave through reply and the sink. A bootload runs enter, row data gathered in
 * m_pending, program, verify and exit; m_started gates the middle steps, and m_appValid decides
 * whether exit leads to the application. Private helpers expect m_mutex to be held. The sink also
 * runs while it is held, so a sink must not call the receiver's locking methods.
 */
#include "sim/products/SimReceiver.h"

#include "platform/win32/WinDebug.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kStart = 0x01;
constexpr std::uint8_t kEnd = 0x17;
constexpr std::size_t kData = 64;
// The 64 data bytes less the 4-byte header, 2 checksum bytes and the end byte: 64 - 4 - 2 - 1 =
// 57.
constexpr std::size_t kMostPayload = 57;

// Statuses of the bootloader's replies.
constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kBadLength = 1;
constexpr std::uint8_t kBadCommand = 3;
constexpr std::uint8_t kNoAppInfo = 4;
constexpr std::uint8_t kBadChecksum = 5;
constexpr std::uint8_t kBadArray = 6;
constexpr std::uint8_t kBadRow = 7;
constexpr std::uint8_t kNotStarted = 8;

// The packet checksum, written again from the protocol's description: the two's complement of
// the byte sum, or CRC-16 with polynomial 0x1021 from 0xFFFF.
std::uint16_t checksum(std::uint8_t type, const std::uint8_t* bytes, std::size_t length) {
    std::uint16_t value = type == 1 ? 0xFFFF : 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (type == 1) {
            value ^= static_cast<std::uint16_t>(bytes[i]) << 8;
            for (int bit = 0; bit < 8; ++bit) {
                value = static_cast<std::uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
            }
        } else {
            value = static_cast<std::uint16_t>(value + bytes[i]);
        }
    }
    // For 01 38 00 00 the sum is 0x39 and the result 0xFFC7, sent as C7 FF. A sum of 0 gives
    // 0x10000, which the cast cuts back to 0.
    return type == 1 ? value : static_cast<std::uint16_t>(0x10000 - value);
}

std::uint32_t rowKey(std::uint8_t arrayId, std::uint16_t row) {
    return std::uint32_t(arrayId) << 16 | row;
}

} // namespace

// Version 1.2.0 with a space packs to 0x4000 | 0x0400 | 0x20 = 0x4420. Parts too large for their
// field are masked, so minor 32 becomes 0.
std::uint16_t SimReceiver::packVersion(int major, int minor, int build, char suffix) {
    return static_cast<std::uint16_t>((major & 3) << 14 | (minor & 0x1F) << 9 | (build & 3) << 7 |
                                      (suffix & 0x7F));
}

// A receiver that starts in its bootloader has no valid application, so an exit stays there until
// rows have been programmed.
SimReceiver::SimReceiver(const Identity& identity)
    : m_identity(identity),
      m_logic(identity.configAddress, identity.softProcessorAddress, identity.logicVersion),
      m_appValid(!identity.bootloader) {}

void SimReceiver::setSink(Sink sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

void SimReceiver::setReenumerate(std::function<void(bool)> reenumerate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_reenumerate = std::move(reenumerate);
}

void SimReceiver::setUnplug(std::function<void()> unplug) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unplug = std::move(unplug);
}

// Replaces the whole set, which also arms unplugAfterRows again. That number is compared with the
// rows programmed since construction, not since this call.
void SimReceiver::setSwitches(const Switches& switches) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_switches = switches;
}

void SimReceiver::powerOn() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_powered = true;
}

// m_appValid is left alone: a loss of power halfway through programming still leaves no
// application to exit to, and a new bootload has to begin with enter.
void SimReceiver::powerOff() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_powered = false;
    m_started = false;
    m_rowsSinceStart = false;
    m_leaving = false;
    m_pending.clear();
}

void SimReceiver::error(const char* what) {
    ++m_protocolErrors;
    OutputDebugStringA(what);
}

// Pads with zeros to 64 bytes behind report id 0 and cuts anything longer, so the sink gets 65
// bytes each time. Without a sink the answer is dropped.
void SimReceiver::reply(const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> report(1 + kData, 0);
    std::memcpy(report.data() + 1, data.data(), data.size() < kData ? data.size() : kData);
    if (m_sink) {
        m_sink(report);
    }
}

void SimReceiver::packetReply(std::uint8_t status, const std::vector<std::uint8_t>& payload) {
    // Sized once and filled in place: growing a vector by insert trips GCC's bounds analysis
    // at -O3.
    std::vector<std::uint8_t> packet(4 + payload.size());
    packet[0] = kStart;
    packet[1] = status;
    packet[2] = std::uint8_t(payload.size());
    packet[3] = std::uint8_t(payload.size() >> 8);
    std::copy(payload.begin(), payload.end(), packet.begin() + 4);
    // The checksum covers header and payload, so it is taken before the trailer is added. With
    // checksum type 0 an empty kOk reply is 01 00 00 00 FF FF 17.
    const std::uint16_t sum = checksum(m_identity.checksumType, packet.data(), packet.size());
    packet.push_back(static_cast<std::uint8_t>(sum));
    packet.push_back(static_cast<std::uint8_t>(sum >> 8));
    packet.push_back(kEnd);
    reply(packet);
}

// Takes no lock because bootloaderPacket calls it with m_mutex, which is not recursive, already
// held; appInfo is the locking way in.
std::vector<std::uint8_t> SimReceiver::appInfoLocked() const {
    std::vector<std::uint8_t> info(56, 0);
    info[0] = 0x5C;
    const std::uint32_t address = 0x3000;
    const std::uint32_t length = 0x1C000;
    for (int i = 0; i < 4; ++i) {
        info[1 + i] = static_cast<std::uint8_t>(address >> (8 * i));
        info[9 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    info[18] = static_cast<std::uint8_t>(m_identity.otherVersion);
    info[19] = static_cast<std::uint8_t>(m_identity.otherVersion >> 8);
    const std::uint16_t revision = 1 << 12 | 0x23 << 4 | 4;
    info[20] = static_cast<std::uint8_t>(revision);
    info[21] = static_cast<std::uint8_t>(revision >> 8);
    info[22] = static_cast<std::uint8_t>(m_identity.appVersion);
    info[23] = static_cast<std::uint8_t>(m_identity.appVersion >> 8);
    if (m_identity.bootloader) {
        std::memcpy(info.data() + 24, "PROG", 4);
    } else {
        std::memcpy(info.data() + 24, "USB", 3);
        // Unlike the other numbers here this one goes high byte first: product 0x5749 gives 3A 9D
        // 57 49.
        const std::uint32_t usb = 0x3A9D0000u | m_identity.productId;
        for (int i = 0; i < 4; ++i) {
            info[28 + i] = static_cast<std::uint8_t>(usb >> (24 - 8 * i));
        }
    }
    return info;
}

std::vector<std::uint8_t> SimReceiver::appInfo() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return appInfoLocked();
}

// False means the report was not taken: no power, or a wrong size or id. A report malformed beyond
// that still returns true, with the mistake counted.
bool SimReceiver::outputReport(const std::vector<std::uint8_t>& report) {
    // Handlers are copied out under the lock and called after it is released, so they may call
    // powerOff or powerOn without deadlock.
    std::function<void()> after;
    std::function<void(bool)> reenumerate;
    bool toApplication = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_powered) {
            return false;
        }
        if (report.size() != 1 + kData || report[0] != 0) {
            error("SimReceiver: a report of the wrong size or id");
            return false;
        }
        const std::uint8_t* data = report.data() + 1;
        if (data[0] != kStart) {
            error("SimReceiver: a report without its start byte");
            return true;
        }
        if (data[1] == 0x46 && data[2] == 0 && data[3] == 0) {
            const std::size_t n = data[4];
            const std::size_t replyLength = data[5];
            // n counts the bytes after the address, so the frame is n + 1 bytes from data[6]; n =
            // 56 ends at data[62]. The reply follows a 4-byte header, which leaves 60 bytes for
            // it.
            if (n > 56 || replyLength > kData - 4) {
                error("SimReceiver: an I2C report with impossible lengths");
                return true;
            }
            std::vector<std::uint8_t> frame(data + 6, data + 7 + n);
            std::vector<std::uint8_t> answer(4 + replyLength, 0);
            answer[0] = kStart;
            answer[1] = 0x46;
            // Not acknowledged: no answer comes.
            if (m_logic.transaction(frame.data(), frame.size(), answer.data() + 4, replyLength)) {
                reply(answer);
            }
            return true;
        }
        if (data[1] == 0x62 && data[2] == 0 && data[3] == 0) {
            if (m_identity.bootloader) {
                error("SimReceiver: enter-bootloader report in the bootloader");
                return true;
            }
            reply({kStart, 0x62});
            m_identity.bootloader = true;
            m_started = false;
            reenumerate = m_reenumerate;
            ++m_reenumerations;
        } else {
            bootloaderPacket(data);
            // bootloaderPacket sets m_leaving when an exit has an application to start; it is used
            // up here, so one exit re-enumerates once.
            if (m_leaving) {
                m_leaving = false;
                reenumerate = m_reenumerate;
                toApplication = true;
                ++m_reenumerations;
            } else if (m_switches.unplugAfterRows >= 0 && m_rowsProgrammed == m_switches.unplugAfterRows &&
                       m_rowsSinceStart) {
                // Disarmed so that it happens once. With unplugAfterRows = 3 the third row has
                // already been stored and answered by now.
                m_switches.unplugAfterRows = -1;
                // Dark at once, whenever the machine gets to take it away.
                m_powered = false;
                m_started = false;
                m_pending.clear();
                after = m_unplug;
            }
        }
    }
    if (reenumerate) {
        reenumerate(toApplication);
    }
    if (after) {
        after();
    }
    return true;
}

void SimReceiver::bootloaderPacket(const std::uint8_t* data) {
    const std::uint8_t command = data[1];
    const std::size_t length = data[2] | std::size_t(data[3]) << 8;
    // Checked before the checksum is read: at 57 the end byte is data[63], the last one of the
    // report.
    if (length > kMostPayload) {
        error("SimReceiver: a packet longer than a report");
        packetReply(kBadLength, {});
        return;
    }
    const std::uint16_t sum = checksum(m_identity.checksumType, data, 4 + length);
    if (data[4 + length] != std::uint8_t(sum) || data[5 + length] != std::uint8_t(sum >> 8) ||
        data[6 + length] != kEnd) {
        error("SimReceiver: a packet with a wrong checksum or end");
        packetReply(kBadChecksum, {});
        return;
    }
    const std::uint8_t* payload = data + 4;
    // The running application answers only for its information.
    if (!m_identity.bootloader) {
        if (command == 0x3C && length == 0) {
            packetReply(kOk, appInfoLocked());
        } else {
            error("SimReceiver: a bootloader packet to the application");
            packetReply(kBadCommand, {});
        }
        return;
    }
    // These three commands do not need a prior enter. One with a wrong length breaks out to the
    // checks below: kNotStarted before enter, kBadCommand after.
    switch (command) {
    case 0x38:
        if (length != 0) {
            break;
        }
        if (m_switches.startRefused) {
            packetReply(kBadCommand, {});
            return;
        }
        m_started = true;
        // Rows from an interrupted attempt no longer count, so exit then needs at least one new
        // row to make the application valid.
        m_rowsSinceStart = false;
        m_pending.clear();
        packetReply(kOk, {std::uint8_t(m_identity.siliconId), std::uint8_t(m_identity.siliconId >> 8),
                          std::uint8_t(m_identity.siliconId >> 16), std::uint8_t(m_identity.siliconId >> 24),
                          m_identity.siliconRevision, 1, 0, 0});
        return;
    case 0x3C:
        if (length != 0) {
            break;
        }
        if (!m_started) {
            packetReply(kNoAppInfo, {});
        } else {
            packetReply(kOk, appInfoLocked());
        }
        return;
    case 0x3B:
        if (length != 0) {
            break;
        }
        // Accepted started or not: it restarts the microcontroller.
        m_started = false;
        // A last row starting 20 44 gives version 0x4420. A row shorter than 2 bytes sets none,
        // and the application stays invalid.
        if (m_rowsSinceStart && m_lastRow.size() >= 2) {
            m_identity.appVersion = static_cast<std::uint16_t>(m_lastRow[0] | m_lastRow[1] << 8);
            m_appValid = true;
        }
        m_rowsSinceStart = false;
        // With no valid application the receiver stays in the bootloader, silent and no longer
        // started, and needs a new enter.
        if (m_appValid) {
            m_identity.bootloader = false;
            m_leaving = true;
        }
        // No reply: the bootloader hands over to the application, if any.
        return;
    default:
        break;
    }
    if (!m_started) {
        error("SimReceiver: a bootloader command before enter");
        packetReply(kNotStarted, {});
        return;
    }
    switch (command) {
    case 0x32:
        if (length != 1) {
            break;
        }
        if (payload[0] >= kArrays || (payload[0] == 3 && m_switches.flashSizeRefused)) {
            packetReply(kBadArray, {});
            return;
        }
        packetReply(kOk, {0, 0, std::uint8_t(kRows - 1), std::uint8_t((kRows - 1) >> 8)});
        return;
    case 0x37:
        // A packet holds 57 bytes, so a row arrives in pieces: 512 bytes take nine of these, since
        // eight and the 54 bytes 0x39 can carry make only 510.
        m_pending.insert(m_pending.end(), payload, payload + length);
        if (m_pending.size() > 512) {
            error("SimReceiver: row data past a row");
            m_pending.clear();
            packetReply(kBadLength, {});
            return;
        }
        packetReply(kOk, {});
        return;
    case 0x39: {
        if (length < 3) {
            break;
        }
        const std::uint16_t row = static_cast<std::uint16_t>(payload[1] | payload[2] << 8);
        if (payload[0] >= kArrays || row >= kRows) {
            error("SimReceiver: a row outside the flash");
            // Left in place, this data would become the start of the next row.
            m_pending.clear();
            packetReply(payload[0] >= kArrays ? kBadArray : kBadRow, {});
            return;
        }
        // The bytes after array and row are the row's last piece; a length of 3 adds none.
        m_pending.insert(m_pending.end(), payload + 3, payload + length);
        // Only the first row after enter does this; the version reads 0x0020 until exit takes a
        // new one from m_lastRow, the last row by arrival, not by number.
        if (!m_rowsSinceStart) {
            // The old application is gone once its first row is overwritten.
            m_identity.appVersion = packVersion(0, 0, 0, ' ');
            m_appValid = false;
        }
        m_rows[rowKey(payload[0], row)] = m_pending;
        m_lastRow = m_pending;
        m_pending.clear();
        m_rowsSinceStart = true;
        ++m_rowsProgrammed;
        packetReply(kOk, {});
        return;
    }
    case 0x3A: {
        if (length != 3) {
            break;
        }
        const std::uint16_t row = static_cast<std::uint16_t>(payload[1] | payload[2] << 8);
        auto found = m_rows.find(rowKey(payload[0], row));
        if (found == m_rows.end()) {
            packetReply(kBadRow, {});
            return;
        }
        std::uint8_t sum = 0;
        for (std::uint8_t byte : found->second) {
            sum = static_cast<std::uint8_t>(sum + byte);
        }
        const std::size_t size = found->second.size();
        // Two's complement of the data sum plus the array, row and size bytes, modulo 256. Array
        // 1, row 5, data 10 00: 0xF0 + 1 + 5 + 0 + 2 + 0 = 0xF8.
        const std::uint8_t answer = static_cast<std::uint8_t>(0x100 - sum + payload[0] + (row & 0xFF) +
                                                              (row >> 8) + (size & 0xFF) + (size >> 8));
        packetReply(kOk, {answer});
        return;
    }
    default:
        break;
    }
    error("SimReceiver: an unknown or malformed bootloader packet");
    packetReply(kBadCommand, {});
}

bool SimReceiver::inBootloader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity.bootloader;
}

std::uint16_t SimReceiver::appVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_identity.appVersion;
}

int SimReceiver::rowsProgrammed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rowsProgrammed;
}

std::vector<std::uint8_t> SimReceiver::row(std::uint8_t arrayId, std::uint16_t row) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_rows.find(rowKey(arrayId, row));
    return found == m_rows.end() ? std::vector<std::uint8_t>{} : found->second;
}

int SimReceiver::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_protocolErrors + m_logic.protocolErrors();
}

int SimReceiver::reenumerations() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reenumerations;
}
