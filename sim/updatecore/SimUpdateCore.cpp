/*
 * Plays the device end of a framed update protocol. write() takes bytes in pieces of any size, and
 * takeCommand() runs each command as soon as it is whole; its reply is queued for read(). A Parser
 * reads fields across kept and new bytes without consuming them, so a command cut short is parsed
 * again from its start once more has come. An image goes through negotiate, start, chunks and end,
 * tracked by m_negotiated and m_started, and a completed one is stored as a Commit. The
 * configuration sets the field widths and scripts failures.
 */
#include "sim/updatecore/SimUpdateCore.h"

#include "platform/win32/WinDebug.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr std::uint8_t kFrameStart = 0xAA;
constexpr std::size_t kFrameBytes = 4;

// Width 4 and above is a case of its own because shifting a 32-bit value by 32 is undefined. Width
// 1 gives 0xFF and width 2 gives 0xFFFF.
std::uint32_t widthMask(std::uint8_t width) {
    return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
}

// The sums the host puts beside each chunk: first adds every word, second adds first after
// every word, both wrapping at 32 bits. Over blocks of 16 words each column (four vectors of
// four) keeps its own word total and the total of those totals, so the loop needs additions
// only; then second = 16 * (sum of column totals of totals) - sum(column * column total).
using Columns = std::uint32_t __attribute__((vector_size(16)));

// Four words of each size, as a vector to widen to 32-bit lanes.
template <typename W> struct FourWords;
template <> struct FourWords<std::uint8_t> { using Type = std::uint8_t __attribute__((vector_size(4))); };
template <> struct FourWords<std::uint16_t> { using Type = std::uint16_t __attribute__((vector_size(8))); };
template <> struct FourWords<std::uint32_t> { using Type = std::uint32_t __attribute__((vector_size(16))); };

// For the words 1, 2, 3 first is 6 and second is 1 + 3 + 6 = 10. Words are read in the machine's
// own byte order.
template <typename Word>
void sumsOf(const std::uint8_t* words, std::uint32_t count, std::uint32_t* first, std::uint32_t* second) {
    using Row = typename FourWords<Word>::Type;
    constexpr std::uint32_t kRows = 4;
    constexpr std::uint32_t kColumns = 4 * kRows;
    Columns columnTotal[kRows] = {};
    Columns columnTotals[kRows] = {};
    const std::uint32_t blocks = count / kColumns;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        const std::uint8_t* start = words + std::size_t(block) * kColumns * sizeof(Word);
        for (std::uint32_t row = 0; row < kRows; ++row) {
            Row part;
            // Copied because the words lie at any offset in the input and may not be aligned for a
            // vector load.
            std::memcpy(&part, start + row * sizeof(Row), sizeof(Row));
            // The total is updated before it is added to the totals, so a word counts once for its
            // own block and once for each later one.
            columnTotal[row] += __builtin_convertvector(part, Columns);
            columnTotals[row] += columnTotal[row];
        }
    }
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    for (std::uint32_t column = 0; column < kColumns; ++column) {
        const std::uint32_t total = columnTotal[column / 4][column % 4];
        a += total;
        // In one block of 16 the word in column 0 is part of all 16 running sums and that in
        // column 15 of one, hence 16 minus the column. Each later block adds 16 more through
        // columnTotals. Unsigned wrap-around keeps the subtraction right modulo 2^32.
        b += kColumns * columnTotals[column / 4][column % 4] - column * total;
    }
    // Up to 15 words remain. The plain definition carries on from a and b, which are by now
    // exactly the sums after the last whole block.
    for (std::uint32_t i = blocks * kColumns; i < count; ++i) {
        Word word;
        std::memcpy(&word, words + std::size_t(i) * sizeof(Word), sizeof(Word));
        a += word;
        b += a;
    }
    *first = a;
    *second = b;
}

void chunkSums(const std::uint8_t* words, std::uint32_t wordSize, std::uint32_t count, std::uint32_t* first,
               std::uint32_t* second) {
    *first = 0;
    *second = 0;
    // Other word sizes, 0 included, leave both sums at 0.
    if (wordSize == 1) {
        sumsOf<std::uint8_t>(words, count, first, second);
    } else if (wordSize == 2) {
        sumsOf<std::uint16_t>(words, count, first, second);
    } else if (wordSize == 4) {
        sumsOf<std::uint32_t>(words, count, first, second);
    }
}

} // namespace

// Reads one command's fields from the bytes that have come so far: those kept from earlier
// writes, then those of the write being taken, which are read where they lie. A field that has
// not come yet reads as 0 and marks the parse short.
class SimUpdateCore::Parser {
public:
    Parser(const SimUpdateCore& core, std::size_t start) : m_core(core), m_position(start) {}

    // Fields read as 0 after a short parse, so callers must check this before they act on values
    // or change state.
    bool complete() const { return !m_short; }
    std::size_t position() const { return m_position; }
    // After a short parse: how many bytes of input the first missing field needed.
    std::size_t needed() const { return m_needed; }

    // A field of width bytes on the wire kept in held bytes: low-order bytes first.
    std::uint32_t field(std::uint8_t width, std::uint8_t held) {
        // On a short parse the position stays where it was and the caller gets 0.
        if (!have(width)) {
            return 0;
        }
        std::uint32_t value = 0;
        // Bytes beyond held, or beyond the fourth, are not read, but the position still moves by
        // the whole width. A field of width 8 yields its low 4 bytes and skips the rest.
        for (std::uint8_t i = 0; i < width && i < held && i < 4; ++i) {
            value |= std::uint32_t(m_core.inputAt(m_position + i)) << (8 * i);
        }
        m_position += width;
        return value;
    }

    // The pointer may lead into the kept input, the caller's buffer or m_scratch, so it lasts only
    // until the input is consumed or another call reuses the scratch. It is null on a short parse.
    const std::uint8_t* bytes(std::size_t length) {
        if (!have(length)) {
            return nullptr;
        }
        const std::uint8_t* start = m_core.inputRange(m_position, length, m_scratch);
        m_position += length;
        return start;
    }

private:
    bool have(std::size_t length) {
        // Once short, it stays short: a smaller later field must not be read in place of the
        // missing one, and m_needed keeps the first shortfall.
        if (m_short) {
            return false;
        }
        // The position never passes the end of the input, so the subtraction cannot wrap.
        if (m_core.inputSize() - m_position < length) {
            m_short = true;
            // Counted from the frame's first byte, as takeCommand compares it with inputSize(). A
            // 4-byte field at position 4 needs 8, however many of its bytes have come.
            m_needed = m_position + length;
            return false;
        }
        return true;
    }

    const SimUpdateCore& m_core;
    std::size_t m_position;
    std::size_t m_needed = 0;
    bool m_short = false;
    std::vector<std::uint8_t> m_scratch;
};

std::size_t SimUpdateCore::inputSize() const {
    return m_input.size() + (m_pendingSize - m_pendingUsed);
}

std::uint8_t SimUpdateCore::inputAt(std::size_t index) const {
    // Index 0 is the oldest byte not yet consumed; kept bytes come before those of the current
    // write.
    return index < m_input.size() ? m_input[index] : m_pending[m_pendingUsed + index - m_input.size()];
}

const std::uint8_t* SimUpdateCore::inputRange(std::size_t index, std::size_t length,
                                              std::vector<std::uint8_t>& scratch) const {
    if (index + length <= m_input.size()) {
        return m_input.data() + index;
    }
    if (index >= m_input.size()) {
        return m_pending + m_pendingUsed + (index - m_input.size());
    }
    // The range starts in the kept bytes and runs on into the write being taken.
    const std::size_t kept = m_input.size() - index;
    scratch.resize(length);
    std::memcpy(scratch.data(), m_input.data() + index, kept);
    std::memcpy(scratch.data() + kept, m_pending + m_pendingUsed, length - kept);
    return scratch.data();
}

void SimUpdateCore::consumeInput(std::size_t count) {
    // The kept bytes are older, so they go first; only the rest advances within the current write.
    const std::size_t kept = std::min(count, m_input.size());
    m_input.erase(m_input.begin(), m_input.begin() + std::ptrdiff_t(kept));
    m_pendingUsed += count - kept;
}

SimUpdateCore::SimUpdateCore(Config config) : m_config(std::move(config)) {}

void SimUpdateCore::protocolError(const char* method, const char* text) {
    ++m_protocolErrors;
    OutputDebugStringA((std::string("SimUpdateCore::") + method + "() - " + text + "\n").c_str());
}

// Commands run inside this call, so their replies wait in m_output when it returns. The caller's
// buffer is only borrowed for the call, which is why leftovers are copied and the pointer cleared.
// The whole length is reported as taken even if a command is incomplete.
std::int32_t SimUpdateCore::write(const void* bytes, std::uint32_t length) {
    m_pending = static_cast<const std::uint8_t*>(bytes);
    m_pendingSize = length;
    m_pendingUsed = 0;
    while (takeCommand()) {
    }
    // What no whole command took waits for the next write.
    m_input.insert(m_input.end(), m_pending + m_pendingUsed, m_pending + m_pendingSize);
    m_pending = nullptr;
    m_pendingSize = 0;
    m_pendingUsed = 0;
    return std::int32_t(length);
}

std::int32_t SimUpdateCore::read(void* bytes, std::uint32_t length) {
    // Returns -1 when bytes were asked for and none wait, 0 when none were asked for, and
    // otherwise as many as there are up to length.
    const std::size_t waiting = m_output.size() - m_outputStart;
    if (waiting == 0 || length == 0) {
        return waiting == 0 && length != 0 ? -1 : 0;
    }
    const std::size_t n = std::min<std::size_t>(waiting, length);
    std::memcpy(bytes, m_output.data() + m_outputStart, n);
    m_outputStart += n;
    // Reading moves an offset instead of erasing from the front; the buffer is emptied once all of
    // it has been read.
    if (m_outputStart == m_output.size()) {
        m_output.clear();
        m_outputStart = 0;
    }
    return std::int32_t(n);
}

std::int32_t SimUpdateCore::flush() {
    return 0;
}

// Returns true when input was consumed and another try makes sense, false when more bytes are
// needed. That ends the loop in write().
bool SimUpdateCore::takeCommand() {
    if (inputSize() < kFrameBytes || inputSize() < m_awaited) {
        return false;
    }
    // Finds the next frame by dropping one byte at a time: 00 AA 00 00 01 costs one error and then
    // reads as a query.
    if (inputAt(0) != kFrameStart || inputAt(1) != 0 || inputAt(2) != 0) {
        protocolError("takeCommand", "bad frame byte dropped");
        consumeInput(1);
        return true;
    }
    const std::uint8_t code = inputAt(3);
    Parser in(*this, kFrameBytes);
    // A try that ran short may have left something here, so each try starts empty.
    m_reply.clear();
    // False means fields are missing. Handlers must then leave the session state alone, because
    // the same command comes through again from its start.
    if (!handle(code, in)) {
        // The same bytes parse the same way: nothing is tried again before the missing ones come.
        // A command before the query is tried each time, as each try counts its error.
        m_awaited = code == 1 || m_queried ? in.needed() : 0;
        return false;
    }
    m_awaited = 0;
    if (m_dropInput) {
        consumeInput(inputSize());
        m_dropInput = false;
    } else {
        consumeInput(in.position());
    }
    m_commands.push_back(code);
    // The silent command is still carried out and logged; only its reply is held back.
    if (code != m_config.silentCommand) {
        emit();
    }
    return true;
}

void SimUpdateCore::emit() {
    std::size_t n = m_reply.size();
    if (m_config.cutAfterBytes >= 0) {
        // The limit covers all replies together, and a negative one means none. With a limit of 10
        // and 8 bytes sent, a 4-byte reply is cut to 2 and later ones to nothing, though their
        // commands still take effect.
        n = std::size_t(std::clamp<std::int64_t>(m_config.cutAfterBytes - m_sent, 0, std::int64_t(n)));
    }
    m_output.insert(m_output.end(), m_reply.begin(), m_reply.begin() + std::ptrdiff_t(n));
    m_sent += std::int64_t(n);
}

void SimUpdateCore::replyField(std::uint32_t value, std::uint8_t width) {
    for (std::uint8_t i = 0; i < width; ++i) {
        // Low byte first: 0x1234 in width 2 goes out as 34 12 and in width 1 as 34. Widths above 4
        // are padded with zeros.
        m_reply.push_back(i < 4 ? std::uint8_t(value >> (8 * i)) : 0);
    }
}

void SimUpdateCore::replyWord(std::uint32_t value) {
    // Result codes and versions take 4 bytes whatever widths are configured.
    replyField(value, 4);
}

bool SimUpdateCore::handle(std::uint8_t code, Parser& in) {
    const std::uint8_t sw = m_config.sizeWidth;
    const std::uint8_t vw = m_config.valueWidth;
    const bool failing = code == m_config.failCommand;
    // Counted but not refused: the command is still carried out.
    if (code != 1 && !m_queried) {
        protocolError("handle", "command before the query");
    }
    switch (code) {
    case 1: // query
        // Sent as single bytes, since the host learns the field widths only from this reply.
        m_reply = {m_config.interfaceVersion, m_config.reservedWidth, m_config.sizeWidth,
                   m_config.valueWidth};
        m_queried = true;
        return true;
    case 2: // open session
        if (m_sessionOpen) {
            protocolError("handle", "session opened twice");
        }
        // A scripted failure leaves the session closed, so commands that need one then count
        // errors.
        m_sessionOpen = !failing;
        m_failedReplies += failing ? 1 : 0;
        replyWord(failing ? std::uint32_t(m_config.failResult) : 0);
        return true;
    case 3: // summary
        replyField(std::uint32_t(m_config.images.size()), vw);
        replyField(std::uint32_t(m_config.summaryByteMap.size()), sw);
        for (const auto& [key, value] : m_config.summaryByteMap) {
            replyField(key, vw);
            replyField(value, vw);
        }
        replyField(std::uint32_t(m_config.summaryMap.size()), sw);
        for (const auto& [key, value] : m_config.summaryMap) {
            replyField(key, vw);
            replyField(value.first, vw);
            replyField(value.second, sw);
        }
        return true;
    case 4:
        return answerImageInfo(in);
    case 5:
        return answerNegotiate(in);
    case 6: // start
        if (!m_negotiated) {
            protocolError("handle", "start without negotiation");
        }
        // A scripted failure keeps the negotiation, so start can be sent again without a new one.
        // Index and received bytes are reset either way.
        m_started = m_negotiated && !failing;
        m_nextIndex = 0;
        m_received.clear();
        // The word count came from the host, so the reservation stops at 64 MiB; a larger image
        // still grows the vector as chunks arrive. The image index is valid here because m_started
        // implies m_negotiated.
        if (m_started) {
            // Room for the whole image up front, within reason.
            m_received.reserve(std::min<std::size_t>(
                std::size_t(m_wordCount) * m_config.images[m_imageId].wordSize, std::size_t(64) << 20));
        }
        m_startedImages += m_started ? 1 : 0;
        m_failedReplies += m_started ? 0 : 1;
        replyWord(failing     ? std::uint32_t(m_config.failResult)
                  : m_started ? 0
                              : std::uint32_t(kResultOutOfOrder));
        return true;
    case 7:
        return answerChunk(in);
    case 8: // abandon the image
        // Drops the image but not the session; another negotiation can follow at once. Bytes
        // already received are cleared by the next start.
        m_started = false;
        m_negotiated = false;
        replyWord(failing ? std::uint32_t(m_config.failResult) : 0);
        return true;
    case 9:
        answerEndImage();
        return true;
    case 10:
        return answerCloseSession(in);
    case 11: {
        // Read only to step over it; the value has no effect on the reply.
        in.field(vw, 4);
        if (!in.complete()) {
            return false;
        }
        replyWord(failing ? std::uint32_t(m_config.failResult) : 0);
        return true;
    }
    case 12:
        in.field(vw, 4);
        in.field(vw, 4);
        if (!in.complete()) {
            return false;
        }
        for (int i = 0; i < 4; ++i) {
            replyField(0, sw);
        }
        return true;
    default:
        // The length of an unknown command cannot be known, so only its 4 frame bytes are
        // consumed, and no reply is sent. Operand bytes after it are then examined as frame
        // starts.
        protocolError("handle", "unknown command code");
        return true;
    }
}

bool SimUpdateCore::answerImageInfo(Parser& in) {
    const std::uint8_t vw = m_config.valueWidth;
    const std::uint32_t index = in.field(vw, 4);
    if (!in.complete()) {
        return false;
    }
    if (!m_sessionOpen) {
        protocolError("answerImageInfo", "no open session");
    }
    // The command counts as taken but its reply stays empty, so the host finds nothing to read for
    // it.
    if (index >= m_config.images.size()) {
        protocolError("answerImageInfo", "no image of that index");
        return true;
    }
    const Image& image = m_config.images[index];
    replyField(image.state, vw);
    replyWord(image.version);
    replyField(image.kind, vw);
    replyField(image.wordSize, vw);
    replyField(image.flagA, vw);
    replyField(image.gated, vw);
    replyField(std::uint32_t(image.map.size()), m_config.sizeWidth);
    for (const auto& [key, value] : image.map) {
        replyField(key, vw);
        replyField(value.first, vw);
        replyField(value.second, m_config.sizeWidth);
    }
    return true;
}

bool SimUpdateCore::answerNegotiate(Parser& in) {
    const std::uint8_t sw = m_config.sizeWidth;
    const std::uint8_t vw = m_config.valueWidth;
    const std::uint32_t id = in.field(vw, 4);
    const std::uint32_t flags = in.field(sw, 4);
    const std::uint32_t wordCount = in.field(sw, 4);
    const std::uint32_t param0 = in.field(sw, 4);
    const std::uint32_t param1 = in.field(sw, 4);
    const std::uint32_t blobWords = in.field(sw, 4);
    // The blob's length is counted in words of the image named by id, so its size has to be looked
    // up in the middle of the parse. An unknown id gives 0 and thus no blob bytes.
    const std::uint32_t wordSize = id < m_config.images.size() ? m_config.images[id].wordSize : 0;
    in.bytes(std::size_t(blobWords) * wordSize);
    const std::uint32_t mapCount = in.field(sw, 4);
    // Stopping at the first missing field keeps a large count from looping over input that has not
    // come.
    for (std::uint32_t i = 0; i < mapCount && in.complete(); ++i) {
        in.field(vw, 4);
        in.field(vw, 4);
        in.field(sw, 4);
    }
    if (!in.complete()) {
        return false;
    }
    if (!m_sessionOpen) {
        protocolError("answerNegotiate", "no open session");
    }
    if (id >= m_config.images.size()) {
        protocolError("answerNegotiate", "no image of that id");
    }
    // Declining leaves an earlier negotiation and its values as they were.
    if (m_config.declineNegotiation) {
        ++m_failedReplies;
        replyField(0, vw);
        replyWord(0);
        return true;
    }
    // While this is true m_imageId is a valid index into the images, which start, chunk and end
    // rely on without checking again.
    m_negotiated = m_sessionOpen && id < m_config.images.size();
    // A new negotiation ends an image in progress; its chunks are refused until the next start.
    m_started = false;
    m_imageId = id;
    m_flags = flags;
    m_wordCount = wordCount;
    m_param0 = param0;
    m_param1 = param1;
    replyField(1, vw);
    replyField(m_config.maxChunkSize, sw);
    replyField(0, sw);
    return true;
}

bool SimUpdateCore::answerChunk(Parser& in) {
    const std::uint8_t sw = m_config.sizeWidth;
    const std::uint32_t index = in.field(sw, 4);
    const std::uint32_t first = in.field(sw, 4);
    const std::uint32_t second = in.field(sw, 4);
    const std::uint32_t count = in.field(sw, 4);
    if (!in.complete()) {
        return false;
    }
    if (!m_negotiated) {
        // Without a negotiated image the word size is unknown, so the words cannot be skipped.
        protocolError("answerChunk", "chunk without a negotiated image; input dropped");
        // takeCommand then discards all input at hand, including commands that followed the chunk
        // in the same write.
        m_dropInput = true;
        replyWord(std::uint32_t(kResultOutOfOrder));
        replyField(0, m_config.valueWidth);
        return true;
    }
    const std::uint32_t wordSize = m_config.images[m_imageId].wordSize;
    const std::uint8_t* words = in.bytes(std::size_t(count) * wordSize);
    if (!in.complete()) {
        return false;
    }
    const std::size_t length = std::size_t(count) * wordSize;
    std::vector<std::uint8_t> corrupted;
    // Flips bits in a copy, as words may point into the caller's buffer. The changed byte makes
    // the sums differ from the host's, as if the chunk had been damaged on the way, and does so
    // each time this index is sent.
    if (std::int64_t(index) == m_config.corruptChunk && length != 0) {
        corrupted.assign(words, words + length);
        corrupted[0] ^= 0x5A;
        words = corrupted.data();
    }
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    chunkSums(words, wordSize, count, &a, &b);
    // The host's sums arrive in a size field, so only that many low bits can match: with width 2 a
    // sum of 0x12345 is compared as 0x2345.
    const std::uint32_t mask = widthMask(sw);
    std::int32_t result = 0;
    // The first check that fails decides the result code. Sequence comes before checksum, so a
    // chunk out of order is reported as such even if it is damaged too.
    if (!m_started) {
        protocolError("answerChunk", "chunk before start");
        result = kResultOutOfOrder;
    } else if (index != m_nextIndex) {
        protocolError("answerChunk", "chunk index out of sequence");
        result = kResultBadIndex;
    } else if ((a & mask) != first || (b & mask) != second) {
        // The mismatch made above for the corrupt chunk is not the host's mistake, so it fails
        // without counting as a protocol error.
        if (std::int64_t(index) != m_config.corruptChunk) {
            protocolError("answerChunk", "chunk checksums do not match");
        }
        result = kResultBadChecksum;
    } else if (count > m_config.maxChunkSize ||
               (wordSize == 0 ? 0 : m_received.size() / wordSize) + std::uint64_t(count) > m_wordCount) {
        // Either the chunk exceeds the announced maximum or it would overrun the negotiated image:
        // with 90 of 100 words received, 16 more make 106. The sum is taken in 64 bits so that a
        // huge count cannot wrap past the test.
        protocolError("answerChunk", "chunk larger than allowed");
        result = kResultBadWordCount;
    } else if (m_config.failCommand == 7) {
        result = m_config.failResult;
    }
    // Only an accepted chunk moves the sequence on, so after a refusal the host can send the same
    // index again.
    if (result == 0) {
        m_received.insert(m_received.end(), words, words + length);
        m_chunkWords.push_back(count);
        ++m_nextIndex;
    }
    m_failedReplies += result != 0 ? 1 : 0;
    const std::size_t scripted = m_chunkWords.size();
    // The script is indexed by accepted chunks, and start does not reset that count, so it runs on
    // across images. The third accepted chunk gets nextChunkWords[2]. Testing result first ensures
    // there is at least one entry before 1 is subtracted.
    const std::uint32_t next = result == 0 && scripted - 1 < m_config.nextChunkWords.size()
                                   ? m_config.nextChunkWords[scripted - 1]
                                   : 0;
    replyWord(std::uint32_t(result));
    replyField(next, m_config.valueWidth);
    return true;
}

void SimUpdateCore::answerEndImage() {
    // A scripted failure comes before any state change, so the image stays started and can be
    // ended again.
    if (m_config.failCommand == 9) {
        ++m_failedReplies;
        replyWord(std::uint32_t(m_config.failResult));
        return;
    }
    if (!m_started) {
        protocolError("answerEndImage", "end without a started image");
        ++m_failedReplies;
        replyWord(std::uint32_t(kResultOutOfOrder));
        return;
    }
    const std::uint32_t wordSize = m_config.images[m_imageId].wordSize;
    const std::uint64_t words = wordSize == 0 ? 0 : m_received.size() / wordSize;
    // Cleared before the count is checked: an image that ends short is over too and has to be
    // negotiated anew.
    m_started = false;
    m_negotiated = false;
    if (words != m_wordCount) {
        protocolError("answerEndImage", "image ended before all its words came");
        ++m_failedReplies;
        replyWord(std::uint32_t(kResultBadWordCount));
        return;
    }
    Commit commit;
    commit.id = m_imageId;
    commit.flags = m_flags;
    commit.wordCount = m_wordCount;
    commit.param0 = m_param0;
    commit.param1 = m_param1;
    commit.words = std::move(m_received);
    // A moved-from vector has no specified contents; clearing it makes it definitely empty.
    m_received.clear();
    m_commits.push_back(std::move(commit));
    replyWord(0);
}

bool SimUpdateCore::answerCloseSession(Parser& in) {
    const std::uint8_t vw = m_config.valueWidth;
    // Only the lowest byte of the field counts, though its whole width is consumed. It tells
    // whether a result field follows, so the command's length depends on it.
    const std::uint8_t present = std::uint8_t(in.field(vw, 1));
    const std::uint32_t result = present != 0 ? in.field(vw, 4) : 0;
    if (!in.complete()) {
        return false;
    }
    // One entry when no result was sent, two when there was, so a result of 0 can be told from
    // none.
    m_closeArguments =
        present != 0 ? std::vector<std::uint32_t>{present, result} : std::vector<std::uint32_t>{present};
    if (!m_sessionOpen) {
        protocolError("answerCloseSession", "no open session");
    }
    // The session closes even when a failure is scripted for this command; only the reply differs.
    m_sessionOpen = false;
    m_sessionClosed = true;
    replyWord(m_config.failCommand == 10 ? std::uint32_t(m_config.failResult) : 0);
    replyField(0, vw);
    return true;
}

std::uint32_t SimUpdateCore::Commit::crc32() const {
    // The inner call with a null buffer yields zlib's starting value. The leading colons are
    // needed because the method's own name hides the library function.
    return std::uint32_t(::crc32(::crc32(0, nullptr, 0), words.data(), uInt(words.size())));
}
