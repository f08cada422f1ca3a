#pragma once
// The microcontroller bootloader's host: the data file's lines (a header line "SSSSSSSSRRCC", hex
// silicon id, revision and checksum type; row lines ":AARRRRSSSS<data>CC", hex array, row, size,
// the row's bytes and their checksum) and the bootload operations, one packet per 64-byte report:
// 0x01, command (status in a reply), length (2, little-endian), payload, checksum (2) and 0x17.

#include <cstdint>
#include <memory>
#include <string>

// The link to the bootloader: 64-byte reports; 0 or more for success.
class CyBtldrComm {
public:
    static constexpr std::uint32_t kReportBytes = 64;
    virtual ~CyBtldrComm() = default;
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int write(const std::uint8_t* report, std::uint32_t length) = 0;
    virtual int read(std::uint8_t* report, std::uint32_t length) = 0;
};

namespace CyBtldrResult {
constexpr int kSuccess = 0;
constexpr int kFile = 1;
// The data file has no more lines.
constexpr int kEndOfData = 2;
constexpr int kLength = 3;
constexpr int kData = 4;
constexpr int kCommand = 5;
// The silicon id or revision is not the expected one.
constexpr int kDevice = 6;
constexpr int kChecksum = 8;
constexpr int kArray = 9;
constexpr int kRow = 10;
constexpr int kComm = 15;
// A status the bootloader answered: 0x4000 + status.
constexpr int kStatusBase = 0x4000;
// The application information is not there (yet).
constexpr int kNoAppInfo = 0x4004;
} // namespace CyBtldrResult

namespace CyBtldrCommand {
constexpr std::uint8_t kFlashSize = 0x32;
constexpr std::uint8_t kSendData = 0x37;
constexpr std::uint8_t kEnter = 0x38;
constexpr std::uint8_t kProgramRow = 0x39;
constexpr std::uint8_t kVerifyRow = 0x3A;
constexpr std::uint8_t kExit = 0x3B;
constexpr std::uint8_t kAppInfo = 0x3C;
constexpr std::uint8_t kStart = 0x01;
constexpr std::uint8_t kEnd = 0x17;
// Payload bytes one report carries.
constexpr std::uint32_t kMostPayload = 57;
} // namespace CyBtldrCommand

// The packet checksum: type 0 the two's complement of the byte sum, type 1 CRC-16 (0x1021, from
// 0xFFFF), both 16 bits.
std::uint16_t CyBtldr_Checksum(std::uint8_t type, const std::uint8_t* bytes, std::uint32_t length);

int CyBtldr_ParseHeader(const std::string& line, std::uint32_t* siliconId, std::uint8_t* siliconRevision,
                        std::uint8_t* checksumType);
// `data` has room for 512 bytes; a longer row is refused.
int CyBtldr_ParseRowData(const std::string& line, std::uint8_t* arrayId, std::uint16_t* rowNumber,
                         std::uint8_t* data, std::uint16_t* size, std::uint8_t* checksum);

class CyBtldr {
public:
    static constexpr std::uint32_t kAppInfoBytes = 56;
    static constexpr std::uint16_t kMostRowBytes = 512;

    explicit CyBtldr(std::unique_ptr<CyBtldrComm> comm);

    void setChecksumType(std::uint8_t type) { m_checksumType = type; }
    // Reopens the link, then enters the bootloader; with `expect`, a silicon other than the one
    // given answers kDevice.
    int StartBootloadOperation(bool expect, std::uint32_t siliconId, std::uint8_t siliconRevision);
    int GetApplicationInfo(std::uint8_t info[kAppInfoBytes]);
    int GetFlashSize(std::uint8_t arrayId, std::uint16_t* firstRow, std::uint16_t* lastRow);
    // kArray or kRow when the array has no such row.
    int ValidateRow(std::uint8_t arrayId, std::uint16_t rowNumber);
    int ProgramRow(std::uint8_t arrayId, std::uint16_t rowNumber, const std::uint8_t* data,
                   std::uint16_t size);
    int VerifyRow(std::uint8_t arrayId, std::uint16_t rowNumber, std::uint8_t* checksum);
    int EndBootloadOperation();

private:
    // Sends one command and, unless `noReply`, reads and checks the reply's payload.
    int transfer(std::uint8_t command, const std::uint8_t* payload, std::uint32_t length, std::uint8_t* reply,
                 std::uint32_t replyLength, bool noReply = false);

    std::unique_ptr<CyBtldrComm> m_comm;
    std::uint8_t m_checksumType = 0;
};
