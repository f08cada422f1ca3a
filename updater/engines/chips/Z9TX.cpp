/*
 * Talks to a module behind another I2C transport and offers the same transport interface itself,
 * so a caller can address a remote target as if it were local. Every command goes through the
 * bridge with the module's address in front. A forwarded transaction first selects its target if
 * another one is current, sends the frame, polls until the module is idle, and then fetches the
 * reply. The selected target is kept between calls, and readStatus changes it too.
 */
#include "updater/engines/chips/Z9TX.h"

#include "platform/win32/WinSync.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

// Clearing the selection makes the first transaction to a nonzero target select it anew. The
// bridge is borrowed and must outlive this object.
int Z9TX::init(KxI2cTransport* bridge, std::uint8_t deviceByte, std::uint8_t moduleAddress) {
    m_bridge = bridge;
    m_deviceByte = deviceByte;
    m_address = moduleAddress;
    m_selected = 0;
    return 0;
}

bool Z9TX::command(const std::uint8_t* bytes, std::uint32_t length, std::uint8_t* reply,
                   std::uint32_t replyLength) {
    if (m_bridge == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> frame(std::size_t(length) + 1);
    frame[0] = m_address;
    std::copy(bytes, bytes + length, frame.begin() + 1);
    return m_bridge->i2cTransaction(frame.data(), static_cast<std::uint32_t>(frame.size()), reply,
                                    replyLength);
}

bool Z9TX::command(std::initializer_list<std::uint8_t> bytes, std::uint8_t* reply,
                   std::uint32_t replyLength) {
    return command(bytes.begin(), static_cast<std::uint32_t>(bytes.size()), reply, replyLength);
}

// At most 100 reads with 1 ms between them and none before the first. The caller gets the last
// status byte and must check the error bits itself, since true means only that the busy bit is
// clear.
bool Z9TX::waitWhileBusy(std::uint8_t* status) {
    for (int read = 0; read < kBusyReads; ++read) {
        if (read > 0) {
            Sleep(kBusyPauseMs);
        }
        if (!command({0x64}, status, 1)) {
            return false;
        }
        if ((*status & kStatusBusy) == 0) {
            return true;
        }
    }
    return false;
}

bool Z9TX::readStatus(PsocAppInfo* record) {
    if (record == nullptr) {
        return false;
    }
    bool ready = false;
    // Up to ten reads without a pause; a failed transfer ends the check at once, while another
    // byte than 0xFE just leads to the next read.
    for (int read = 0; read < kReadyReads && !ready; ++read) {
        std::uint8_t byte = 0;
        if (!command({0x60}, &byte, 1)) {
            return false;
        }
        ready = byte == kReady;
    }
    std::uint8_t status = 0;
    if (!ready || !waitWhileBusy(&status) || !command({0x67, 0x00})) {
        return false;
    }
    // On success the status target stays selected, so the next transaction to a different target
    // selects again.
    record->forwardAnswer = selectForwardTarget(kStatusTarget);
    return record->forwardAnswer != 0;
}

std::uint8_t Z9TX::selectForwardTarget(std::uint8_t target) {
    std::uint8_t echo[2] = {};
    // The second byte counts the three bytes after it, and the module must echo the first two
    // before the selection goes on.
    if (!command({0x62, 0x03, 0x00, 0x02, target}, echo, 2) || echo[0] != 0x62 || echo[1] != 0x03) {
        return 0;
    }
    if (!command({0x65, 0x03}) || !command({0x66, 0x02}) || !command({0x69, 0x01}) || !command({0x6B})) {
        return 0;
    }
    std::uint8_t status = 0;
    if (!waitWhileBusy(&status) || (status & kStatusError) != 0 || !command({0x67, 0x00})) {
        return 0;
    }
    std::uint8_t answer[2] = {};
    // The answer's first byte must repeat the target; only then is it remembered, and the second
    // byte is returned.
    if (!command({0x63}, answer, 2) || answer[0] != target) {
        return 0;
    }
    m_selected = target;
    return answer[1];
}

bool Z9TX::i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                          std::uint32_t replyLength) {
    // The length bytes of the command carry a + 1 and r: longer frames would not fit them or the
    // bridge's transfers.
    if (frame == nullptr || writeLength == 0 || writeLength > kLargestFrame || replyLength > kLargestReply ||
        (replyLength > 0 && reply == nullptr)) {
        return false;
    }
    if (frame[0] != m_selected && selectForwardTarget(frame[0]) == 0) {
        return false;
    }
    std::vector<std::uint8_t> out;
    out.reserve(writeLength + 4);
    out.push_back(0x62);
    // Counts what follows up to the closing 0x6B: two length bytes and the payload. Frame 40 21
    // with a 2-byte reply becomes 62 03 01 02 21 6B; the target byte 40 is left out because the
    // selection already covers it.
    out.push_back(static_cast<std::uint8_t>(writeLength + 1));
    out.push_back(static_cast<std::uint8_t>(writeLength - 1));
    out.push_back(static_cast<std::uint8_t>(replyLength));
    out.insert(out.end(), frame + 1, frame + writeLength);
    out.push_back(0x6B);
    if (!command(out.data(), static_cast<std::uint32_t>(out.size()))) {
        return false;
    }
    Sleep(kForwardPauseMs);
    std::uint8_t status = 0;
    if (!waitWhileBusy(&status) || (status & (kStatusBusy | kStatusError)) != 0) {
        return false;
    }
    // Without a reply there is no check byte, so the no-acknowledge bit decides.
    if (replyLength == 0) {
        return (status & kStatusNoAck) == 0;
    }
    const std::uint8_t expected = checkByte(writeLength, replyLength);
    std::vector<std::uint8_t> in(std::size_t(replyLength) + 1);
    // A wrong check byte gets one more read, while a failed transfer does not. For writeLength 2
    // and replyLength 2 the byte must be 3. The caller's buffer is written only after a match.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!command({0x63}, in.data(), replyLength + 1)) {
            return false;
        }
        if (in[replyLength] == expected) {
            std::copy(in.begin(), in.begin() + replyLength, reply);
            return true;
        }
    }
    return false;
}
