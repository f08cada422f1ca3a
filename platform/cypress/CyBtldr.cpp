/*
 * Reads the lines of a firmware data file and carries out the bootloader's operations over a
 * report link. The parsers stand alone and hand their values to the caller; each CyBtldr operation
 * builds a payload and passes it to transfer, which frames it, sends it and checks the reply.
 * StartBootloadOperation must come before the other operations, because nothing else here opens
 * the link. The checksum type has to be set before that, since the enter packet is already summed
 * with it. Text fields are read high byte first, while packet fields go low byte first.
 */
#include "platform/cypress/CyBtldr.h"

#include <cstring>
#include <vector>

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Negative, because 0 is a valid digit value.
    return -1;
}

// `count` hex digit pairs from `at`; false on anything else.
bool hexBytes(const std::string& text, std::size_t at, std::size_t count, std::uint8_t* out) {
    // Checked up front, so the loop can index without further tests. When a later digit is bad,
    // the bytes before it have already been written to `out`.
    if (at + 2 * count > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int high = hexValue(text[at + 2 * i]);
        const int low = hexValue(text[at + 2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        out[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}

// The line without its CR LF.
std::string trimmed(const std::string& line) {
    std::size_t end = line.size();
    // The parsers compare exact lengths: a CR left on a 12-character header would make it 13 and
    // have it refused.
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n')) {
        --end;
    }
    return line.substr(0, end);
}

} // namespace

std::uint16_t CyBtldr_Checksum(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length) {
    if (type == 1) {
        std::uint16_t crc = 0xFFFF;
        for (std::uint32_t i = 0; i < length; ++i) {
            // Each byte enters at the top of the register and is shifted out high bit first; the
            // casts drop what moves past bit 15.
            crc ^= static_cast<std::uint16_t>(bytes[i] << 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>(crc << 1 ^ 0x1021)
                                          : static_cast<std::uint16_t>(crc << 1);
            }
        }
        return crc;
    }
    std::uint16_t sum = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        sum = static_cast<std::uint16_t>(sum + bytes[i]);
    }
    // Example: the enter packet 01 38 00 00 sums to 0x0039, which gives 0xFFC7 and is sent as C7
    // FF.
    return static_cast<std::uint16_t>(~sum + 1);
}

int CyBtldr_ParseHeader(const std::string& text, std::uint32_t* siliconId, std::uint8_t* siliconRevision,
                        std::uint8_t* checksumType) {
    const std::string line = trimmed(text);
    std::uint8_t bytes[6] = {};
    // A wrong digit is reported as kLength too. "010203040501" gives id 0x01020304, revision 5 and
    // checksum type 1.
    if (line.size() != 12 || !hexBytes(line, 0, 6, bytes)) {
        return CyBtldrResult::kLength;
    }
    *siliconId = std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 |
                 std::uint32_t(bytes[2]) << 8 | bytes[3];
    *siliconRevision = bytes[4];
    *checksumType = bytes[5];
    // Only types 0 and 1 exist. With another type the three outputs are already filled although
    // the result is kData.
    return bytes[5] <= 1 ? CyBtldrResult::kSuccess : CyBtldrResult::kData;
}

int CyBtldr_ParseRowData(const std::string& text, std::uint8_t* arrayId, std::uint16_t* rowNumber,
                         std::uint8_t* data, std::uint16_t* size, std::uint8_t* checksum) {
    const std::string line = trimmed(text);
    std::uint8_t head[5] = {};
    // 13 is the shortest row: the colon, ten head digits and two checksum digits, with no data.
    if (line.size() < 13 || line[0] != ':' || !hexBytes(line, 1, 5, head)) {
        return CyBtldrResult::kLength;
    }
    const std::uint16_t length = static_cast<std::uint16_t>(head[3] << 8 | head[4]);
    // The limit protects the caller's 512-byte buffer and is tested before any data is decoded. A
    // size field of 0080 means 128 bytes, so the line must have 13 + 256 = 269 characters.
    if (length > CyBtldr::kMostRowBytes || line.size() != 13 + 2 * std::size_t(length)) {
        return CyBtldrResult::kLength;
    }
    // Data starts at 11, after the colon and the head. On a bad digit `data` may be partly
    // overwritten, while array, row and size stay untouched. The checksum is decoded but not
    // compared; that is left to the caller.
    if (!hexBytes(line, 11, length, data) || !hexBytes(line, 11 + 2 * std::size_t(length), 1, checksum)) {
        return CyBtldrResult::kData;
    }
    *arrayId = head[0];
    *rowNumber = static_cast<std::uint16_t>(head[1] << 8 | head[2]);
    *size = length;
    return CyBtldrResult::kSuccess;
}

CyBtldr::CyBtldr(std::unique_ptr<CyBtldrComm> comm) : m_comm(std::move(comm)) {}

int CyBtldr::transfer(std::uint8_t command, const std::uint8_t* payload, std::uint32_t length,
                      std::uint8_t* reply, std::uint32_t replyLength, bool noReply) {
    using namespace CyBtldrCommand;
    // Seven bytes of framing and at most 57 of payload fill the 64-byte report exactly, so this
    // limit keeps the writes below inside `packet`.
    if (m_comm == nullptr || length > kMostPayload || replyLength > kMostPayload) {
        return CyBtldrResult::kLength;
    }
    std::uint8_t packet[CyBtldrComm::kReportBytes];
    std::memset(packet, 0, sizeof packet);
    packet[0] = kStart;
    packet[1] = command;
    packet[2] = static_cast<std::uint8_t>(length);
    packet[3] = static_cast<std::uint8_t>(length >> 8);
    if (length != 0) {
        std::memcpy(packet + 4, payload, length);
    }
    // The sum covers start, command, length and payload, but neither itself nor the end byte.
    const std::uint16_t sum = CyBtldr_Checksum(m_checksumType, packet, 4 + length);
    packet[4 + length] = static_cast<std::uint8_t>(sum);
    packet[5 + length] = static_cast<std::uint8_t>(sum >> 8);
    packet[6 + length] = kEnd;
    if (m_comm->write(packet, 7 + length) < 0) {
        return CyBtldrResult::kComm;
    }
    // Returns before the read, so success here says only that the packet was written.
    if (noReply) {
        return CyBtldrResult::kSuccess;
    }
    std::uint8_t answer[CyBtldrComm::kReportBytes];
    if (m_comm->read(answer, sizeof answer) < 0) {
        return CyBtldrResult::kComm;
    }
    const std::uint32_t answered = answer[2] | std::uint32_t(answer[3]) << 8;
    // The answered length comes from the device and is bounded before it serves as an index: at
    // most 57 puts the end byte at 63, the last of the buffer.
    if (answer[0] != kStart || answered > kMostPayload) {
        return CyBtldrResult::kData;
    }
    const std::uint16_t check = CyBtldr_Checksum(m_checksumType, answer, 4 + answered);
    if (answer[4 + answered] != static_cast<std::uint8_t>(check) ||
        answer[5 + answered] != static_cast<std::uint8_t>(check >> 8) || answer[6 + answered] != kEnd) {
        return CyBtldrResult::kChecksum;
    }
    // The status is looked at before the length, so an error reply may carry a payload of another
    // size. Status 4 becomes 0x4004, which is kNoAppInfo.
    if (answer[1] != 0) {
        return CyBtldrResult::kStatusBase + answer[1];
    }
    if (answered != replyLength) {
        return CyBtldrResult::kLength;
    }
    // `reply` is written only when everything has passed, so callers' buffers keep their content
    // on failure.
    if (replyLength != 0) {
        std::memcpy(reply, answer + 4, replyLength);
    }
    return CyBtldrResult::kSuccess;
}

int CyBtldr::StartBootloadOperation(bool expect, std::uint32_t siliconId, std::uint8_t siliconRevision) {
    if (m_comm == nullptr) {
        return CyBtldrResult::kComm;
    }
    // The bootloader may just have re-enumerated: the link is opened afresh.
    m_comm->close();
    if (m_comm->open() < 0) {
        return CyBtldrResult::kComm;
    }
    std::uint8_t reply[8] = {};
    const int result = transfer(CyBtldrCommand::kEnter, nullptr, 0, reply, sizeof reply);
    if (result != CyBtldrResult::kSuccess) {
        return result;
    }
    // The reply holds the id low byte first, then the revision; the last three bytes are not
    // looked at.
    const std::uint32_t id = reply[0] | std::uint32_t(reply[1]) << 8 | std::uint32_t(reply[2]) << 16 |
                             std::uint32_t(reply[3]) << 24;
    // On a mismatch the link stays open and the bootloader stays entered; only the result tells
    // the caller.
    if (expect && (id != siliconId || reply[4] != siliconRevision)) {
        return CyBtldrResult::kDevice;
    }
    return CyBtldrResult::kSuccess;
}

int CyBtldr::GetApplicationInfo(std::uint8_t info[kAppInfoBytes]) {
    return transfer(CyBtldrCommand::kAppInfo, nullptr, 0, info, kAppInfoBytes);
}

int CyBtldr::GetFlashSize(std::uint8_t arrayId, std::uint16_t* firstRow, std::uint16_t* lastRow) {
    std::uint8_t reply[4] = {};
    const int result = transfer(CyBtldrCommand::kFlashSize, &arrayId, 1, reply, sizeof reply);
    // The outputs are left alone on failure.
    if (result == CyBtldrResult::kSuccess) {
        *firstRow = static_cast<std::uint16_t>(reply[0] | reply[1] << 8);
        *lastRow = static_cast<std::uint16_t>(reply[2] | reply[3] << 8);
    }
    return result;
}

int CyBtldr::ValidateRow(std::uint8_t arrayId, std::uint16_t rowNumber) {
    std::uint16_t first = 0;
    std::uint16_t last = 0;
    const int result = GetFlashSize(arrayId, &first, &last);
    if (result != CyBtldrResult::kSuccess) {
        // A link failure is passed on as it is; any other failure of the query is taken to mean
        // that there is no such array.
        return result == CyBtldrResult::kComm ? result : CyBtldrResult::kArray;
    }
    // Both ends count: with rows 0 to 255, row 255 passes and 256 gives kRow.
    return rowNumber >= first && rowNumber <= last ? CyBtldrResult::kSuccess : CyBtldrResult::kRow;
}

int CyBtldr::ProgramRow(std::uint8_t arrayId, std::uint16_t rowNumber, const std::uint8_t* data,
                        std::uint16_t size) {
    using namespace CyBtldrCommand;
    if (size > kMostRowBytes) {
        return CyBtldrResult::kLength;
    }
    // All but the last piece go ahead as data; the last comes with the row command.
    constexpr std::uint32_t kPiece = kMostPayload - 3;
    std::uint32_t at = 0;
    // A 128-byte row goes as 54 and 54 bytes of data, then 20 with the row command. A row of 54
    // bytes or fewer skips the loop. The first failure ends the row, with the earlier pieces
    // already sent.
    while (size - at > kPiece) {
        const int result = transfer(kSendData, data + at, kPiece, nullptr, 0);
        if (result != CyBtldrResult::kSuccess) {
            return result;
        }
        at += kPiece;
    }
    std::uint8_t last[kMostPayload];
    last[0] = arrayId;
    last[1] = static_cast<std::uint8_t>(rowNumber);
    last[2] = static_cast<std::uint8_t>(rowNumber >> 8);
    std::memcpy(last + 3, data + at, size - at);
    return transfer(kProgramRow, last, 3 + (size - at), nullptr, 0);
}

int CyBtldr::VerifyRow(std::uint8_t arrayId, std::uint16_t rowNumber, std::uint8_t* checksum) {
    const std::uint8_t request[3] = {arrayId, static_cast<std::uint8_t>(rowNumber),
                                     static_cast<std::uint8_t>(rowNumber >> 8)};
    // The bootloader answers with a single checksum byte, which is returned without being compared
    // to anything.
    return transfer(CyBtldrCommand::kVerifyRow, request, sizeof request, checksum, 1);
}

int CyBtldr::EndBootloadOperation() {
    // Asks for no reply, and leaves the link open; the next StartBootloadOperation closes and
    // reopens it.
    return transfer(CyBtldrCommand::kExit, nullptr, 0, nullptr, 0, true);
}
