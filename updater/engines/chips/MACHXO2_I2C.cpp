/*
 * Programs a logic chip over I2C from a payload holding a CFG and a UFM array. setTransport must
 * be called first, as a frame without a transport fails. The update unpacks the payload before it
 * sends anything, then runs the steps its flags select in one fixed order. Commands to the chip go
 * through command and frame, and wait polls the status word after those that take time. The soft
 * processor has its own address and is reached through frame directly, with marked transactions in
 * transmitter mode.
 */
#include "updater/engines/chips/MACHXO2_I2C.h"

#include "platform/win32/WinSync.h"
#include "tools/fwarchive/KxLogicScramble.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

std::uint32_t bigEndian(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// The steps in their order, with their names and how many they count.
struct StepKind {
    std::uint32_t flag;
    const char* name;
    int steps;
};

// Each count must equal the number of finished() calls the update makes for that flag, or the
// reported "n of m" would not end at m. Steps with two parts, such as setting an address and then
// programming, count two.
constexpr StepKind kSteps[] = {
    {MACHXO2_I2C::MACHXO2_DISABLE_MICO_FLAG, "MACHXO2_DISABLE_MICO_FLAG", 1},
    {MACHXO2_I2C::MACHXO2_CONNECT_CPLD_FLAG, "MACHXO2_CONNECT_CPLD_FLAG", 1},
    {MACHXO2_I2C::MACHXO2_ERASE_FLAG, "MACHXO2_ERASE_FLAG", 1},
    {MACHXO2_I2C::MACHXO2_PROGRAM_CFG_FLAG, "MACHXO2_PROGRAM_CFG_FLAG", 2},
    {MACHXO2_I2C::MACHXO2_PROGRAM_UFM_FLAG, "MACHXO2_PROGRAM_UFM_FLAG", 2},
    {MACHXO2_I2C::MACHXO2_PROGRAM_FEATURE_ROW_FLAG, "MACHXO2_PROGRAM_FEATURE_ROW_FLAG", 2},
    {MACHXO2_I2C::MACHXO2_PROGRAM_FEA_FLAG, "MACHXO2_PROGRAM_FEA_FLAG", 2},
    {MACHXO2_I2C::MACHXO2_SET_DONE_FLAG, "MACHXO2_SET_DONE_FLAG", 2},
    {MACHXO2_I2C::MACHXO2_DISCONNECT_CPLD_FLAG, "MACHXO2_DISCONNECT_CPLD_FLAG", 1},
    {MACHXO2_I2C::MACHXO2_RESTART_FLAG, "MACHXO2_RESTART_FLAG", 1},
    {MACHXO2_I2C::MACHXO2_VERIFY_FLAG, "MACHXO2_VERIFY_FLAG", 1},
};

// Counts finished steps and reports each.
class StepTracker {
public:
    StepTracker(int count, KxChipProgress progress, void* context)
        : m_count(count), m_progress(progress), m_context(context) {}

    // Counts from 1 and names the step now running, not the last one finished.
    int current() const { return m_step; }
    void begin(const char* name, const char* part) {
        std::fprintf(stderr, "---------- %s%s, step %d of %d\n", name, part, m_step, m_count);
    }
    // Reports the number of the step just ended and only then moves on, so the last step of four
    // is reported as 4 of 4.
    void finished() {
        std::printf("u %d of %d\n", m_step, m_count);
        std::fflush(stdout);
        if (m_progress != nullptr) {
            m_progress(m_context, static_cast<std::uint8_t>(m_step), static_cast<std::uint8_t>(m_count), 0,
                       0);
        }
        ++m_step;
    }

private:
    int m_step = 1;
    int m_count;
    KxChipProgress m_progress;
    void* m_context;
};

} // namespace

// Only the pointer is kept, so the transport must stay valid for as long as frames are sent. The
// mode has two uses: it selects marked transactions, and it is written into the feature row.
void MACHXO2_I2C::setTransport(std::uint8_t mode, KxI2cTransport* transport, std::uint8_t configAddress,
                               std::uint8_t softProcessorAddress) {
    m_mode = mode;
    m_transport = transport;
    m_configAddress = configAddress;
    m_softProcessorAddress = softProcessorAddress;
}

// Connect, erase and program CFG together give 1 + 1 + 2 = 4. Flags that are not in the table add
// nothing.
int MACHXO2_I2C::stepCount(std::uint32_t flags) {
    int count = 0;
    for (const StepKind& kind : kSteps) {
        if ((flags & kind.flag) != 0) {
            count += kind.steps;
        }
    }
    return count;
}

// The widest erase wins when several flags are set: all, then CFG with UFM, then UFM alone. With
// none of them set the operand is 0x04.
std::uint8_t MACHXO2_I2C::eraseOperand(std::uint32_t flags) {
    if ((flags & kEraseAll) != 0) {
        return 0x0E;
    }
    if ((flags & kEraseCfgUfm) != 0) {
        return 0x0C;
    }
    return (flags & kEraseUfm) != 0 ? 0x02 : 0x04;
}

// The layout is 16 bytes of addresses and lengths, the CFG array, a 4-byte word, the UFM array and
// another 4-byte word; the words are skipped. With 32 CFG and 16 UFM bytes the payload must hold
// 24 + 32 + 16 = 72 bytes, with CFG at 16 and UFM at 52. The sum is made in 64 bits so that it
// cannot wrap.
bool MACHXO2_I2C::parsePayload(const std::uint8_t* payload, std::uint32_t length, Arrays* arrays) {
    if (payload == nullptr || length < 16) {
        return false;
    }
    arrays->cfgAddress = bigEndian(payload);
    arrays->ufmAddress = bigEndian(payload + 4);
    const std::uint32_t cfgLength = bigEndian(payload + 8);
    const std::uint32_t ufmLength = bigEndian(payload + 12);
    // Both arrays and their words must lie inside the payload, and fit the work buffers.
    if (cfgLength > kArrayLimit || ufmLength > kArrayLimit ||
        std::uint64_t(24) + cfgLength + ufmLength > length) {
        return false;
    }
    arrays->cfg.assign(payload + 16, payload + 16 + cfgLength);
    arrays->ufm.assign(payload + 20 + cfgLength, payload + 20 + cfgLength + ufmLength);
    // Each array goes through KxLogicScramble on its own and in place, so what is programmed later
    // differs from the payload's bytes.
    KxLogicScramble(arrays->cfg.data(), arrays->cfg.size());
    KxLogicScramble(arrays->ufm.data(), arrays->ufm.size());
    return true;
}

// The first byte is the target address and decides the route: only the soft processor in
// transmitter mode gets a marked transaction, while the chip's configuration address is always
// served plainly.
bool MACHXO2_I2C::frame(const std::vector<std::uint8_t>& bytes, std::uint8_t* reply,
                        std::uint32_t replyLength) {
    if (m_transport == nullptr || bytes.empty()) {
        return false;
    }
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (m_mode == kTransmitterMode && bytes[0] == m_softProcessorAddress) {
        return m_transport->markedTransaction(bytes.data(), length, reply, replyLength);
    }
    return m_transport->i2cTransaction(bytes.data(), length, reply, replyLength);
}

bool MACHXO2_I2C::command(std::initializer_list<std::uint8_t> bytes, std::uint8_t* reply,
                          std::uint32_t replyLength) {
    // Sized once and filled in place: growing a vector by insert trips GCC's bounds analysis
    // at -O3.
    std::vector<std::uint8_t> out(1 + bytes.size());
    // Callers give just the opcode and operands; the configuration address is put in front here.
    out[0] = m_configAddress;
    std::copy(bytes.begin(), bytes.end(), out.begin() + 1);
    return frame(out, reply, replyLength);
}

// On failure *status keeps its old value, so callers must look at the result first.
bool MACHXO2_I2C::readStatus(std::uint32_t* status) {
    std::uint8_t reply[4] = {};
    if (!command({0x3C, 0x00, 0x00, 0x00}, reply, sizeof reply)) {
        return false;
    }
    *status = bigEndian(reply);
    return true;
}

// Polls until the chip is neither busy nor failed. The first read is made at once and later ones
// after a pause, up to kWaitRereads of them. A failure bit ends the polling early.
bool MACHXO2_I2C::wait(std::uint32_t* statusOut) {
    std::uint32_t status = 0;
    bool read = readStatus(&status);
    // A read that fails counts as busy and is tried again, so a short loss of contact does not end
    // the wait.
    const auto busy = [&] { return !read || (status & kStatusBusy) != 0; };
    int rereads = 0;
    while (busy() && (status & kStatusFail) == 0 && rereads < kWaitRereads) {
        Sleep(kWaitPauseMs);
        read = readStatus(&status);
        ++rereads;
    }
    // Zero is handed out when the last read failed, so a caller's test for a status bit cannot
    // pass on an old value.
    if (statusOut != nullptr) {
        *statusOut = read ? status : 0;
    }
    return !busy() && (status & kStatusFail) == 0 && rereads < kWaitRereads;
}

// No address goes with a page. The caller sets it once beforehand, and the pages must then be sent
// in order and without gaps.
bool MACHXO2_I2C::programPages(std::uint8_t opcode, const std::vector<std::uint8_t>& array, int step,
                               int count, KxChipProgress progress, void* context) {
    // Rounded up, so an array one byte longer than a page takes two pages; the rest of the last
    // page is filled with zeros below.
    const std::uint32_t pages = static_cast<std::uint32_t>((array.size() + kPageBytes - 1) / kPageBytes);
    for (std::uint32_t page = 0; page < pages; ++page) {
        std::vector<std::uint8_t> out{m_configAddress, opcode, 0x00, 0x00, 0x01};
        const std::size_t at = std::size_t(page) * kPageBytes;
        for (std::uint32_t i = 0; i < kPageBytes; ++i) {
            out.push_back(at + i < array.size() ? array[at + i] : 0);
        }
        bool written = false;
        // The same page is sent again after a transport failure. Once kPageAttempts are used up
        // the whole array is given up, since the pages after it depend on it.
        for (int attempt = 0; attempt < kPageAttempts && !written; ++attempt) {
            written = frame(out, nullptr, 0);
        }
        if (!written) {
            return false;
        }
        const std::uint32_t done = page + 1;
        // Reports within a step carry the index before the running step's number: during step 4
        // they say 3, and finished() then says 4.
        if (done % kProgressPages == 0 && progress != nullptr) {
            progress(context, static_cast<std::uint8_t>(step - 1), static_cast<std::uint8_t>(count), done,
                     static_cast<std::uint32_t>(array.size() / kPageBytes));
        }
    }
    return true;
}

// Returns at the first failure that counts, leaving the later steps undone. "s" is printed once
// the payload has been accepted, and "d" only when everything has passed.
bool MACHXO2_I2C::MACHXO2_I2C_Update(KxChipProgress progress, void* context, std::uint32_t flags,
                                     PsocAppInfo* info, const std::uint8_t* header,
                                     const std::uint8_t* payload, std::uint32_t length) {
    std::fprintf(stderr, "---------- MACHXO2_I2C_Update()\n");
    Arrays arrays;
    // Tested before the first frame, so an image that cannot be unpacked leaves the chip
    // untouched.
    if (header == nullptr || !parsePayload(payload, length, &arrays)) {
        return false;
    }
    const int count = stepCount(flags);
    StepTracker steps(count, progress, context);
    std::printf("s\n");
    std::uint32_t status = 0;

    if ((flags & MACHXO2_DISABLE_MICO_FLAG) != 0) {
        steps.begin("MACHXO2_DISABLE_MICO_FLAG", "");
        bool read = false;
        // Pauses before each read and stops early once the chip is not busy. Running out of
        // rereads is not an error here.
        for (int i = 0; i < kWaitRereads; ++i) {
            Sleep(kWaitPauseMs);
            read = readStatus(&status);
            if (read && (status & kStatusBusy) == 0) {
                break;
            }
        }
        // The soft processor is addressed only when the status shows the done bit. The result of
        // the frame is ignored, so this step cannot fail the update.
        if (read && (status & kStatusDone) != 0) {
            frame({m_softProcessorAddress, 0x1F}, nullptr, 0);
        }
        steps.finished();
    }
    if ((flags & MACHXO2_CONNECT_CPLD_FLAG) != 0) {
        steps.begin("MACHXO2_CONNECT_CPLD_FLAG", "");
        // The command being carried is not enough: the status that ends the wait must also show
        // the enabled bit before anything is erased.
        if (!command({0x74, 0x08, 0x00, 0x00}) || !wait(&status) || (status & kStatusEnabled) == 0) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_ERASE_FLAG) != 0) {
        steps.begin("MACHXO2_ERASE_FLAG", "");
        // The erase must be complete before pages are written, hence the wait. The flags choose
        // what is erased and should cover what is programmed afterwards.
        if (!command({0x0E, eraseOperand(flags), 0x00, 0x00}) || !wait()) {
            return false;
        }
        steps.finished();
    }
    // Sends the address high byte first, 0x00010203 as 00 01 02 03, and waits for the chip before
    // any page follows.
    const auto setAddress = [&](std::uint32_t address) {
        return command({0xB4, 0x00, 0x00, 0x00, std::uint8_t(address >> 24), std::uint8_t(address >> 16),
                        std::uint8_t(address >> 8), std::uint8_t(address)}) &&
               wait();
    };
    if ((flags & MACHXO2_PROGRAM_CFG_FLAG) != 0) {
        steps.begin("MACHXO2_PROGRAM_CFG_FLAG", ", set CFG address");
        if (!setAddress(arrays.cfgAddress)) {
            return false;
        }
        steps.finished();
        steps.begin("MACHXO2_PROGRAM_CFG_FLAG", ", program CFG");
        if (!programPages(0x70, arrays.cfg, steps.current(), count, progress, context)) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_PROGRAM_UFM_FLAG) != 0) {
        steps.begin("MACHXO2_PROGRAM_UFM_FLAG", ", set UFM address");
        // An empty UFM array sends nothing, yet both parts still report as finished, because
        // stepCount has already counted two for the flag.
        if (!arrays.ufm.empty() && !setAddress(arrays.ufmAddress)) {
            return false;
        }
        steps.finished();
        steps.begin("MACHXO2_PROGRAM_UFM_FLAG", ", program UFM");
        if (!arrays.ufm.empty() &&
            !programPages(0xC9, arrays.ufm, steps.current(), count, progress, context)) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_PROGRAM_FEATURE_ROW_FLAG) != 0) {
        steps.begin("MACHXO2_PROGRAM_FEATURE_ROW_FLAG", ", read");
        // The row is read first because its bytes 0 to 2 are written back as they were. A failed
        // read must stop here, or zeros would take their place.
        std::uint8_t row[8] = {};
        if (!command({0xE7, 0x00, 0x00, 0x00}, row, sizeof row)) {
            return false;
        }
        steps.finished();
        steps.begin("MACHXO2_PROGRAM_FEATURE_ROW_FLAG", ", write");
        // The low word cleared, the high word's lowest byte the mode byte.
        row[3] = m_mode;
        std::memset(row + 4, 0, 4);
        // Thirteen bytes: the address, the opcode, three operands left at zero by the vector, and
        // the eight of the row from index 5.
        std::vector<std::uint8_t> out(5 + 8);
        out[0] = m_configAddress;
        out[1] = 0xE4;
        std::copy(row, row + 8, out.begin() + 5);
        if (!frame(out, nullptr, 0)) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_PROGRAM_FEA_FLAG) != 0) {
        steps.begin("MACHXO2_PROGRAM_FEA_FLAG", ", read");
        std::uint8_t bits[2] = {};
        if (!command({0xFB, 0x00, 0x00, 0x00}, bits, sizeof bits)) {
            return false;
        }
        steps.finished();
        steps.begin("MACHXO2_PROGRAM_FEA_FLAG", ", write");
        // Two zero bytes are written whatever was read before; the read only has to succeed.
        if (!command({0xF8, 0x00, 0x00, 0x00, 0x00, 0x00})) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_SET_DONE_FLAG) != 0) {
        steps.begin("MACHXO2_SET_DONE_FLAG", ", set done bit");
        // The done bit is checked in the status read after the command, so a command that was
        // carried but did not set it fails the update.
        if (!command({0x5E, 0x08, 0x00, 0x00}) || !wait(&status) || (status & kStatusDone) == 0) {
            return false;
        }
        steps.finished();
        steps.begin("MACHXO2_SET_DONE_FLAG", ", verify CFG");
        // The outcome shows only in the status, so wait decides it through the failure bit.
        if (!command({0x7D, 0x08, 0x00}) || !wait()) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_DISCONNECT_CPLD_FLAG) != 0) {
        steps.begin("MACHXO2_DISCONNECT_CPLD_FLAG", "");
        // Both frames must be carried, in this order; no status is polled after them.
        if (!command({0x26, 0x00, 0x00}) || !command({0xFF})) {
            return false;
        }
        steps.finished();
    }
    if ((flags & MACHXO2_RESTART_FLAG) != 0) {
        steps.begin("MACHXO2_RESTART_FLAG", "");
        if (!command({0x79, 0x00, 0x00})) {
            return false;
        }
        steps.finished();
    }
    // This pause runs whatever the flags are. It gives restarted logic time before the soft
    // processor is asked for its version.
    Sleep(1000);
    if ((flags & MACHXO2_VERIFY_FLAG) != 0) {
        steps.begin("MACHXO2_VERIFY_FLAG", "");
        std::uint8_t version[4] = {};
        const bool read = readSoftProcessorVersion(version);
        // The record is updated even when the read failed, and then receives zeros, because the
        // version is cleared before it is read.
        if (info != nullptr) {
            std::memcpy(info->logicVersion, version, 4);
        }
        // The expected version is bytes 4 to 7 of the image header. kVerifyNotFatal lets both a
        // failed read and a different version pass, so success with that flag does not prove a
        // match.
        if ((!read || std::memcmp(version, header + 4, 4) != 0) && (flags & kVerifyNotFatal) == 0) {
            return false;
        }
        steps.finished();
    }
    std::printf("d\n");
    std::fflush(stdout);
    return true;
}

bool MACHXO2_I2C::readDeviceId(std::uint32_t* id) {
    std::uint8_t reply[4] = {};
    if (!command({0xE0, 0x00, 0x00, 0x00}, reply, sizeof reply)) {
        return false;
    }
    *id = bigEndian(reply);
    return true;
}

// The result tells whether the chip became ready, *done whether it is also configured. A failed
// wait always gives false for both.
bool MACHXO2_I2C::waitForDone(bool* done) {
    std::uint32_t status = 0;
    const bool ready = wait(&status);
    *done = ready && (status & kStatusDone) != 0;
    return ready;
}

// The version comes as two halves, each with its low byte first, and is stored high byte first. If
// 0x21 answers 02 01 and 0x20 answers 04 03, the version is 01 02 03 04. If either read fails it
// stays all zeros.
bool MACHXO2_I2C::readSoftProcessorVersion(std::uint8_t version[4]) {
    std::memset(version, 0, 4);
    std::uint8_t low[2] = {};
    std::uint8_t high[2] = {};
    if (!frame({m_softProcessorAddress, 0x21}, high, 2) || !frame({m_softProcessorAddress, 0x20}, low, 2)) {
        return false;
    }
    version[0] = high[1];
    version[1] = high[0];
    version[2] = low[1];
    version[3] = low[0];
    return true;
}
