/*
 * Carries I2C frames inside fixed-size reports, unpacks the device's information block, and runs a
 * reprogramming whose steps are picked by flags. The port and the host handed to init are shared
 * by the later calls: I2C transfers use the port alone, the information query the host alone, and
 * the update both. Within an update, one line reader passes from the header step to the row step,
 * so the rows start where the header ended. A failed step skips the ones after it, but the
 * bootload is still ended. At the end, a small adapter lets the host reach the same kind of port.
 */
#include "updater/engines/chips/PSOC5.h"

#include "updater/engines/chips/KxChipSteps.h"

#include "platform/win32/WinSync.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Each byte above the first is widened before its shift, because a byte of 0x80 or more shifted by
// 24 as a plain int would reach the sign bit. Bytes 00 10 00 00 give 0x1000.
std::uint32_t littleEndian(const std::uint8_t* bytes) {
    return bytes[0] | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

// Lines of the data file: each ends with its line feed.
class LineReader {
public:
    // Null text gets length 0, so next() and remainingLines() stop before they touch the pointer.
    // The text is not copied and must outlive the reader.
    LineReader(const std::uint8_t* text, std::uint32_t length)
        : m_text(reinterpret_cast<const char*>(text)), m_length(text == nullptr ? 0 : length) {}

    // False when no whole line is left (a last line without its line feed counts when `lastMayEnd`).
    bool next(std::string* line, bool lastMayEnd) {
        if (m_at >= m_length) {
            return false;
        }
        const void* found = std::memchr(m_text + m_at, '\n', m_length - m_at);
        if (found == nullptr && !lastMayEnd) {
            return false;
        }
        const std::uint32_t end = found == nullptr
                                      ? m_length
                                      : static_cast<std::uint32_t>(static_cast<const char*>(found) - m_text);
        // The line feed is dropped but a carriage return before it stays in the line. An empty
        // line still counts as a line and returns true.
        line->assign(m_text + m_at, end - m_at);
        m_at = found == nullptr ? m_length : end + 1;
        return true;
    }
    bool more() const { return m_at < m_length; }
    int remainingLines() const {
        int count = 0;
        // Counts as next() does with lastMayEnd set: a line feed ends a line, and so does the last
        // byte. "a\nb" gives 2, and "a\n" gives 1 because its last byte is the line feed itself.
        for (std::uint32_t i = m_at; i < m_length; ++i) {
            count += m_text[i] == '\n' || (i + 1 == m_length) ? 1 : 0;
        }
        return count;
    }

private:
    const char* m_text;
    std::uint32_t m_length;
    std::uint32_t m_at = 0;
};

} // namespace

// Both pointers are borrowed, so the host and the port must outlive this object.
int PSOC5::init(CyBtldr* host, IDevicePort* port) {
    m_host = host;
    m_port = port;
    return 0;
}

// The 16 bits hold, from the top, 2 bits of major, 5 of minor, 2 of build and 7 of suffix
// character. 0x4AA0 gives major 1, minor 5, build 1 and a space as suffix.
PsocVersion PSOC5::unpackVersion(std::uint16_t v) {
    PsocVersion version;
    version.major = static_cast<std::uint8_t>(v >> 14);
    version.minor = static_cast<std::uint8_t>(v >> 9 & 0x1F);
    version.build = static_cast<std::uint8_t>(v >> 7 & 3);
    version.suffix = static_cast<char>(v & 0x7F);
    return version;
}

// Reads up to byte 31, so the caller must supply at least 32 bytes. Fields the block does not
// carry, logicVersion and forwardAnswer, keep their values.
void PSOC5::parseAppInfo(const std::uint8_t* bytes, PsocAppInfo* info) {
    info->checksum = bytes[0];
    info->appAddress = littleEndian(bytes + 1);
    info->appLength = littleEndian(bytes + 9);
    info->otherVersion = unpackVersion(static_cast<std::uint16_t>(bytes[18] | bytes[19] << 8));
    const std::uint16_t revision = static_cast<std::uint16_t>(bytes[20] | bytes[21] << 8);
    // The revision splits into 4, 8 and 4 bits: 0x1234 gives the digit '1', the number 0x23 and
    // the small part 4.
    info->revisionDigit = static_cast<char>('0' + (revision >> 12));
    info->revisionNumber = static_cast<std::uint8_t>(revision >> 4 & 0xFF);
    info->revisionSmall = static_cast<std::uint8_t>(revision & 0xF);
    info->appVersion = unpackVersion(static_cast<std::uint16_t>(bytes[22] | bytes[23] << 8));
    // "USB" is matched on three bytes only, which leaves byte 27 free to carry the value that
    // byte27Set reports. With "PROG" that byte is the 'G', so the flag is then true.
    info->mode = std::memcmp(bytes + 24, "PROG", 4) == 0 ? 1 : std::memcmp(bytes + 24, "USB", 3) == 0 ? 2 : 0;
    // Unlike the address and length above, this value is stored high byte first.
    info->usbValue = info->mode == 2 ? std::uint32_t(bytes[28]) << 24 | std::uint32_t(bytes[29]) << 16 |
                                           std::uint32_t(bytes[30]) << 8 | bytes[31]
                                     : 0;
    info->byte27Set = bytes[27] != 0;
}

bool PSOC5::i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                           std::uint32_t replyLength) {
    // writeLength counts the address byte, so it may reach 57. The payload starts at byte 7 and 56
    // bytes end at byte 62, inside the 64-byte report; a reply starts at byte 4, which leaves room
    // for 60.
    if (m_port == nullptr || frame == nullptr || writeLength == 0 || writeLength - 1 > kMostI2cPayload ||
        replyLength > kReportBytes - 4 || (reply == nullptr && replyLength != 0)) {
        return false;
    }
    std::uint8_t report[kReportBytes] = {};
    report[0] = 0x01;
    report[1] = 0x46;
    // The address travels in its own byte and is not counted: a frame of address plus one register
    // byte has writeLength 2 and sends 1 here.
    report[4] = static_cast<std::uint8_t>(writeLength - 1);
    report[5] = static_cast<std::uint8_t>(replyLength);
    report[6] = frame[0];
    std::memcpy(report + 7, frame + 1, writeLength - 1);
    if (m_port->write(report, kReportBytes) != 0) {
        return false;
    }
    std::uint8_t answer[kReportBytes] = {};
    // The answer is read even when no reply is wanted, so it does not stay queued for the next
    // transaction, and a failed read fails a pure write too.
    const std::int32_t read = m_port->read(answer, kReportBytes);
    if (read < 0 || std::uint32_t(read) < replyLength) {
        return false;
    }
    if (replyLength != 0) {
        std::memcpy(reply, answer + 4, replyLength);
    }
    return true;
}

bool PSOC5::getInfo(PsocAppInfo* info) {
    if (m_host == nullptr) {
        return false;
    }
    std::uint8_t bytes[CyBtldr::kAppInfoBytes] = {};
    int result = m_host->GetApplicationInfo(bytes);
    // Only this result leads to a second try: a bootload is started without the id check values,
    // and the query is repeated once. A kDevice result from that start is tolerated. On failure
    // info is left untouched.
    if (result == CyBtldrResult::kNoAppInfo) {
        m_host->setChecksumType(0);
        const int started = m_host->StartBootloadOperation(false, 0, 0);
        if (started != CyBtldrResult::kSuccess && started != CyBtldrResult::kDevice) {
            return false;
        }
        result = m_host->GetApplicationInfo(bytes);
    }
    if (result != CyBtldrResult::kSuccess) {
        return false;
    }
    parseAppInfo(bytes, info);
    return true;
}

bool PSOC5::PSOC5_Update(KxChipProgress progress, void* context, std::uint32_t flags,
                         const PsocAppInfo* record, const std::uint8_t* /*header*/, const std::uint8_t* data,
                         std::uint32_t length) {
    std::fprintf(stderr, "---------- PSOC5_Update()\n");
    if (m_host == nullptr || m_port == nullptr || record == nullptr) {
        return false;
    }
    // The get-info flag counts three steps: first line read, second line read, header parsed. Each
    // counted step needs its own finished() call below, or the progress would not reach the count.
    const int count =
        ((flags & PSOC5_ENTER_BOOT_FLAG) != 0 ? 1 : 0) + ((flags & PSOC5_GET_INFO_FLAG) != 0 ? 3 : 0) +
        ((flags & PSOC5_START_BOOT_FLAG) != 0 ? 1 : 0) + ((flags & PSOC5_PROGRAM_FLAG) != 0 ? 1 : 0);
    KxChipSteps steps(count, progress, context);
    const bool inBootloader = record->mode == 1;
    bool ok = true;

    if ((flags & PSOC5_ENTER_BOOT_FLAG) != 0) {
        steps.begin("PSOC5_ENTER_BOOT_FLAG");
        // A device already in its bootloader, according to the caller's record, skips the work
        // here and in the start step, yet both steps still finish so that the count holds.
        if (!inBootloader) {
            std::uint8_t report[kReportBytes] = {0x01, 0x62};
            m_port->write(report, kReportBytes);
            std::uint8_t answer[kReportBytes];
            // The receiver leaves for its bootloader: the answer may never come.
            m_port->read(answer, kReportBytes);
            Sleep(1000);
            KxUpdateLog("PSOC5::Update() Sendrix-- moving on\n");
        }
        steps.finished();
    }

    LineReader lines(data, length);
    std::uint32_t siliconId = 0;
    std::uint8_t siliconRevision = 0;
    std::uint8_t checksumType = 0;
    if ((flags & PSOC5_GET_INFO_FLAG) != 0) {
        steps.begin("PSOC5_GET_INFO_FLAG");
        std::string line;
        ok = lines.next(&line, false);
        if (ok) {
            steps.finished();
            // The header is taken from the second line; a file with a single line has that line
            // parsed instead. Both must end in a line feed.
            if (lines.more()) {
                ok = lines.next(&line, false);
            }
        }
        if (ok) {
            steps.finished();
            ok = CyBtldr_ParseHeader(line, &siliconId, &siliconRevision, &checksumType) ==
                 CyBtldrResult::kSuccess;
        }
        if (ok) {
            steps.finished();
        }
    }

    if (ok && (flags & PSOC5_START_BOOT_FLAG) != 0) {
        steps.begin("PSOC5_START_BOOT_FLAG");
        if (!inBootloader) {
            Sleep(100);
            bool started = false;
            for (int attempt = 1; attempt <= kStartAttempts && !started; ++attempt) {
                // The checksum type from the file header must be set before the start command, as
                // the host uses it from then on.
                m_host->setChecksumType(checksumType);
                started = m_host->StartBootloadOperation(true, siliconId, siliconRevision) ==
                          CyBtldrResult::kSuccess;
                if (!started) {
                    KxUpdateLog("StartBootloadOperation() FAILED, iteration %d\n", attempt);
                    Sleep(200);
                }
            }
            // Without a started bootload nothing can be programmed: the update fails here rather
            // than skip the rows and report success.
            ok = started;
        }
        if (ok) {
            steps.finished();
        }
    }

    if (ok && (flags & PSOC5_PROGRAM_FLAG) != 0) {
        steps.begin("PSOC5_PROGRAM_FLAG");
        // Counted before the loop consumes lines, so it is the full number of rows. This step
        // relies on the get-info step having moved past the header; without it the first line
        // would be parsed as a row.
        const std::uint32_t total = static_cast<std::uint32_t>(lines.remainingLines());
        // The bootloader's last row must exist; a check that fails programs nothing and fails
        // the step.
        ok = m_host->ValidateRow(3, 255) == CyBtldrResult::kSuccess;
        std::map<std::uint8_t, std::pair<std::uint16_t, std::uint16_t>> sizes;
        std::uint32_t done = 0;
        std::string line;
        while (ok && lines.next(&line, true)) {
            std::uint8_t arrayId = 0;
            std::uint16_t row = 0;
            std::uint8_t bytes[CyBtldr::kMostRowBytes];
            std::uint16_t size = 0;
            std::uint8_t rowChecksum = 0;
            ok = CyBtldr_ParseRowData(line, &arrayId, &row, bytes, &size, &rowChecksum) ==
                 CyBtldrResult::kSuccess;
            // The flash range is asked once for each array and kept, so later rows of that array
            // cost no extra query. Both ends of the range are valid rows.
            if (ok && sizes.count(arrayId) == 0) {
                std::uint16_t first = 0;
                std::uint16_t last = 0;
                ok = m_host->GetFlashSize(arrayId, &first, &last) == CyBtldrResult::kSuccess;
                sizes[arrayId] = {first, last};
            }
            ok = ok && row >= sizes[arrayId].first && row <= sizes[arrayId].second;
            ok = ok && m_host->ProgramRow(arrayId, row, bytes, size) == CyBtldrResult::kSuccess;
            std::uint8_t answered = 0;
            ok = ok && m_host->VerifyRow(arrayId, row, &answered) == CyBtldrResult::kSuccess;
            // The file's row checksum is extended by the array, row and size bytes, and only the
            // low byte is kept. Checksum 0xF0, array 1, row 0x0102 and size 0x0120 add up to
            // 0x115, so 0x15 is expected.
            const std::uint8_t expected = static_cast<std::uint8_t>(rowChecksum + arrayId + (row & 0xFF) +
                                                                    (row >> 8) + (size & 0xFF) + (size >> 8));
            ok = ok && answered == expected;
            // The counter grows only for verified rows; with 120 rows progress is reported at 50
            // and 100.
            if (ok && ++done % kProgressRows == 0) {
                steps.rows(done, total);
            }
        }
        if (ok) {
            steps.finished();
        }
    }

    std::fprintf(stderr,
                 "--------------- PSOC5_Update(), calling CyBtldr_EndBootloadOperation(), step %d of %d\n",
                 steps.current(), steps.count());
    // Runs after a failed step as well. Its result decides only whether the "d" line is printed,
    // not the return value.
    const bool ended = m_host->EndBootloadOperation() == CyBtldrResult::kSuccess;
    if (ok && ended) {
        std::printf("d\n");
        // Standard output may be buffered when it is not a console, so the flush lets a reading
        // process see the line at once.
        std::fflush(stdout);
    }
    std::fprintf(stderr, "--------------- PSOC5_Update(), Done\n");
    return ok;
}

// A null port gives -1 here and in the three methods below.
int KxCyBtldrPortComm::open() {
    const std::int32_t result = m_port == nullptr ? -1 : m_port->open();
    // The link is always closed first: 2 then means the port has no HID interface.
    return result == 2 ? -1 : result;
}

int KxCyBtldrPortComm::close() {
    return m_port == nullptr ? -1 : m_port->close();
}

int KxCyBtldrPortComm::write(const std::uint8_t* report, std::uint32_t length) {
    return m_port == nullptr ? -1 : m_port->write(report, static_cast<std::int32_t>(length));
}

int KxCyBtldrPortComm::read(std::uint8_t* report, std::uint32_t length) {
    return m_port == nullptr ? -1 : m_port->read(report, static_cast<std::int32_t>(length));
}
