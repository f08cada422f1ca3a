/*
 * Simulates a MIDI unit that reports its versions and takes new firmware as a system-exclusive
 * file dump. longMessage() checks the envelope and dispatches on the opcode: header() opens a
 * dump, data() unpacks and stores packets in m_file, and endOfFile() accepts the file and reads
 * the new version from it. Replies leave through answer(), handshake() and reply(), with m_answers
 * choosing the handshake for each message. An empty m_application means the unit is in its
 * bootloader, from an accepted header until a complete dump. Public methods that touch changing
 * state take m_mutex; private helpers expect it held.
 */
#include "sim/products/SimMidiUnit.h"

#include "platform/win32/WinDebug.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint8_t kManufacturer[3] = {0x00, 0x02, 0x7A};
constexpr std::uint8_t kModelByte = 0x03;
// F0, three maker bytes, product, model and opcode: the body of a message starts at index 7.
constexpr std::size_t kEnvelope = 7;
constexpr std::uint32_t kLongestTexts = 64;

} // namespace

// The status code starts equal to productCode(), but setStatusProductCode() changes it alone, so
// the status reply can name another product than the handshakes do.
SimMidiUnit::SimMidiUnit(Line line)
    : m_line(line), m_statusCode(line == Line::FootController ? 0x11 : 0x21) {}

std::uint16_t SimMidiUnit::usbProductId() const {
    return m_line == Line::FootController ? 0x5067 : 0x4243;
}

std::string SimMidiUnit::portName() const {
    return m_line == Line::FootController ? "Kelto 5" : "ORVEX CONTROL";
}

std::string SimMidiUnit::fileName() const {
    return m_line == Line::FootController ? "Kelto5.bin" : "OrvexControl.bin";
}

std::uint8_t SimMidiUnit::productCode() const {
    return m_line == Line::FootController ? 0x11 : 0x21;
}

// The layout is what endOfFile() parses: the name text, a NUL, the version text, a NUL, then
// filler up to the size.
std::vector<std::uint8_t> SimMidiUnit::firmwareFile(const std::string& applicationVersion,
                                                    std::uint32_t size) {
    std::vector<std::uint8_t> file;
    const std::string name = std::string(kNamePrefix) + "application";
    const std::string version = std::string(kVersionPrefix) + applicationVersion;
    file.insert(file.end(), name.begin(), name.end());
    file.push_back(0);
    file.insert(file.end(), version.begin(), version.end());
    file.push_back(0);
    // Every byte value, the high bit's included, so the 7-bit packing is exercised throughout.
    for (std::uint32_t i = 0; file.size() < size; ++i) {
        file.push_back(static_cast<std::uint8_t>((i * 151u + 7u) & 0xFF));
    }
    // The loop cannot shorten a file whose texts alone exceed the size; this does.
    file.resize(size);
    return file;
}

// The key is the message's number within a dump: 0 for the header, then 1, 2 and on for data
// packets, resends included. With {1: Nak} the first packet is refused and its resend, now message
// 2, gets the default Ack.
void SimMidiUnit::setAnswers(std::map<int, Answer> answers) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers = std::move(answers);
}

// This mutes the handshakes sent by answer(). Packets are still checked and stored, and
// identityRequest() does not consult it.
void SimMidiUnit::setSilent(bool silent) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silent = silent;
}

void SimMidiUnit::setHoldCompletions(bool hold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = hold;
}

void SimMidiUnit::setIdentityReply(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_identityReply = on;
}

void SimMidiUnit::setStatusReply(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusReply = on;
}

void SimMidiUnit::setStatusProductCode(std::uint8_t code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusCode = code;
}

void SimMidiUnit::setStatusDelay(std::uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_statusDelayMs = delayMs;
}

void SimMidiUnit::setBootloaderFirst(bool first) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bootloaderFirst = first;
}

// An empty version puts the unit in its bootloader, as inBootloader() tests for nothing else.
void SimMidiUnit::setApplicationVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_application = version;
}

std::string SimMidiUnit::applicationVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_application;
}

std::string SimMidiUnit::bootloaderVersion() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bootloader;
}

bool SimMidiUnit::inBootloader() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_application.empty();
}

std::vector<std::uint8_t> SimMidiUnit::lastFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastFile;
}

int SimMidiUnit::dumpsCompleted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dumps;
}

// Cancels sent by the host, whether or not a dump was open; those the unit sends through
// Answer::Cancel are not included.
int SimMidiUnit::cancelsReceived() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancels;
}

// Every data message that reaches data() counts, also those then refused or found malformed.
int SimMidiUnit::dataPackets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataPackets;
}

int SimMidiUnit::protocolErrors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errors;
}

// The application text is not restored: a unit unplugged in mid-dump comes back in its bootloader.
void SimMidiUnit::plugged(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = key;
    // A power cycle ends a dump in progress: what was received is lost.
    m_receiving = false;
    m_file.clear();
}

bool SimMidiUnit::holdsCompletions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hold;
}

// Only counts and traces; no handshake goes out, so the host meets a faulty message with silence.
// Callers hold m_mutex.
void SimMidiUnit::protocolError(const char* what) {
    ++m_errors;
    char text[160];
    std::snprintf(text, sizeof text, "SimMidiUnit - protocol error: %s", what);
    OutputDebugStringA(text);
}

// Key 0 stands for a unit that is not plugged, and the bytes are dropped.
void SimMidiUnit::reply(const std::vector<std::uint8_t>& bytes, std::uint32_t delayMs) {
    if (m_key != 0) {
        MmeMidiSystem::send(m_key, bytes.data(), bytes.size(), delayMs);
    }
}

// Nine bytes in all. The mask keeps the packet number a legal data byte and wraps it: packet 127
// answered as its successor, 128, goes out as 0.
void SimMidiUnit::handshake(std::uint8_t code, int packet, std::uint32_t delayMs) {
    reply({0xF0, kManufacturer[0], kManufacturer[1], kManufacturer[2], productCode(), kModelByte, code,
           static_cast<std::uint8_t>(packet & 0x7F), 0xF7},
          delayMs);
}

void SimMidiUnit::answer(Answer answer, int packet) {
    if (m_silent) {
        return;
    }
    switch (answer) {
    case Answer::Ack:
        handshake(0x7F, packet);
        break;
    case Answer::Nak:
        handshake(0x7E, packet);
        break;
    // The wait goes out at once and the acknowledgement 300 ms later, so a host must extend its
    // timeout on 0x7C to see the second.
    case Answer::Wait:
        handshake(0x7C, packet);
        handshake(0x7F, packet, 300);
        break;
    case Answer::WaitForever:
        handshake(0x7C, packet);
        break;
    case Answer::Cancel:
        handshake(0x7D, packet);
        break;
    case Answer::Silent:
        break;
    // These two name the following packet, which tests whether the host compares the number in a
    // handshake with the one it sent.
    case Answer::NakOther:
        handshake(0x7E, packet + 1);
        break;
    case Answer::AckOther:
        handshake(0x7F, packet + 1);
        break;
    }
}

void SimMidiUnit::shortMessage(std::uint32_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    protocolError("a short message the unit does not take");
}

void SimMidiUnit::longMessage(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    static const std::uint8_t identity[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // Must come before the maker check, which this universal message would fail: its second byte
    // is 0x7E, not the first maker byte.
    if (length == sizeof identity && std::memcmp(bytes, identity, length) == 0) {
        identityRequest();
        return;
    }
    // The minimum of 9 is the envelope, one body byte and F7. It makes bytes[4] to bytes[8]
    // readable for the checks below and in data().
    if (length < kEnvelope + 2 || bytes[0] != 0xF0 || bytes[length - 1] != 0xF7 ||
        std::memcmp(bytes + 1, kManufacturer, 3) != 0) {
        protocolError("not a system-exclusive message of the maker");
        return;
    }
    // Between F0 and F7 only 7-bit bytes may stand. header() and data() rely on this when they
    // shift size groups and read counts without masking.
    for (std::size_t i = 1; i + 1 < length; ++i) {
        if (bytes[i] >= 0x80) {
            protocolError("a status byte inside a message");
            return;
        }
    }
    if (bytes[4] != productCode() || bytes[5] != kModelByte) {
        protocolError("a message for another product");
        return;
    }
    switch (bytes[6]) {
    case 0x01:
        header(bytes, length);
        return;
    case 0x02:
        data(bytes, length);
        return;
    case 0x7B:
        if (length != 9 || bytes[7] != 0) {
            protocolError("a malformed end-of-file handshake");
            return;
        }
        endOfFile();
        return;
    case 0x7D:
        if (length != 9 || bytes[7] != 0) {
            protocolError("a malformed cancel handshake");
            return;
        }
        // Only the receiving state ends. The application text was cleared by the header, so the
        // unit stays in its bootloader until a complete dump succeeds.
        ++m_cancels;
        m_receiving = false;
        return;
    default:
        protocolError("an unknown opcode");
        return;
    }
}

// One request can draw two separate messages, the standard identity reply and then the maker's
// status; each has its own switch, and only the status is delayed.
void SimMidiUnit::identityRequest() {
    if (m_identityReply) {
        reply({0xF0, 0x7E, 0x7F, 0x06, 0x02, kManufacturer[0], kManufacturer[1], kManufacturer[2],
               productCode(), 0x00, kModelByte, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7});
    }
    if (!m_statusReply) {
        return;
    }
    std::vector<std::uint8_t> status = {0xF0,
                                        kManufacturer[0],
                                        kManufacturer[1],
                                        kManufacturer[2],
                                        m_statusCode,
                                        kModelByte,
                                        0x10,
                                        0x00,
                                        0x06,
                                        0x02};
    const std::string boot[2] = {std::string(kNamePrefix) + "bootloader",
                                 std::string(kVersionPrefix) + m_bootloader};
    const std::string app[2] = {std::string(kNamePrefix) + "application",
                                std::string(kVersionPrefix) + m_application};
    const std::string* order[2] = {m_bootloaderFirst ? boot : app, m_bootloaderFirst ? app : boot};
    // Four NUL-terminated texts follow: name and version of one image, then of the other, the
    // application first unless m_bootloaderFirst is set.
    for (const std::string* image : order) {
        for (int i = 0; i < 2; ++i) {
            status.insert(status.end(), image[i].begin(), image[i].end());
            status.push_back(0);
        }
    }
    status.push_back(0xF7);
    reply(status, m_statusDelayMs);
}

void SimMidiUnit::header(const std::uint8_t* bytes, std::size_t length) {
    const std::string name = fileName();
    // The 16 bytes besides the name are the envelope's 7, 4 of type, 4 of size and the closing F7.
    if (length != name.size() + 16 || std::memcmp(bytes + 7, "BIN ", 4) != 0 ||
        std::memcmp(bytes + 15, name.data(), name.size()) != 0) {
        protocolError("a malformed file-dump header");
        return;
    }
    // Four groups of 7 bits, lowest first: 104, 7, 0, 0 gives 104 + 7 * 128 = 1000.
    std::uint32_t size = 0;
    for (int group = 0; group < 4; ++group) {
        size |= std::uint32_t(bytes[11 + group]) << (7 * group);
    }
    if (size < 64 || size > 65535) {
        protocolError("a file-dump size outside 64..65535");
        return;
    }
    const auto found = m_answers.find(0);
    const Answer reply = found == m_answers.end() ? Answer::Ack : found->second;
    // The header was message 0, so the first data packet looks up key 1.
    m_messages = 1;
    // Refused before anything is cleared, so the old application survives.
    if (reply == Answer::Cancel) {
        answer(reply, 0);
        return;
    }
    // From here the application is being replaced: only a completed dump brings one back.
    m_receiving = true;
    m_size = size;
    m_expected = 0;
    // -1 equals no packet number, so the first packet cannot pass for a resend.
    m_lastStored = -1;
    m_file.clear();
    m_application.clear();
    answer(reply, 0);
}

void SimMidiUnit::data(const std::uint8_t* bytes, std::size_t length) {
    ++m_dataPackets;
    if (!m_receiving) {
        protocolError("a data packet outside a dump");
        return;
    }
    const int packet = bytes[7];
    // The count byte holds one less than the payload length, so 0 to 127 means 1 to 128 bytes. The
    // other 11 are the envelope, packet number, count, checksum and F7.
    const std::size_t n = std::size_t(bytes[8]) + 1;
    if (length != n + 11) {
        protocolError("a data packet whose length disagrees with its count");
        return;
    }
    const std::uint8_t* payload = bytes + 9;
    // The XOR covers the packed payload only, not the packet number or the count.
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum = static_cast<std::uint8_t>(sum ^ payload[i]);
    }
    if (sum != payload[n]) {
        protocolError("a data packet with a wrong checksum");
        return;
    }
    std::vector<std::uint8_t> decoded;
    // Each group is one byte of high bits and up to seven data bytes, so a full payload of 128
    // bytes unpacks to 112.
    for (std::size_t at = 0; at < n; at += 8) {
        const std::uint8_t high = payload[at];
        const std::size_t count = std::min<std::size_t>(7, n - at - 1);
        // Only the last group may be short, and it needs at least one data byte. Its unused high
        // bits must be zero: with 3 data bytes the mask is 0x0F.
        if (count == 0 || (at + 8 < n && count != 7) || (high & ((1u << (7 - count)) - 1)) != 0 ||
            (high & 0x80) != 0) {
            protocolError("a data packet with a malformed group");
            return;
        }
        // Bit 6 of the high byte belongs to the first data byte and bit 0 to the seventh, so 0x41
        // sets the top bit of those two.
        for (std::size_t k = 1; k <= count; ++k) {
            decoded.push_back(static_cast<std::uint8_t>(payload[at + k] | (((high >> (7 - k)) & 1) << 7)));
        }
    }
    // A host that missed the acknowledgement sends the same packet again. With 5 stored and 6
    // expected, another 5 is answered but not stored twice, while a 7 is out of order.
    const bool resend = packet == m_lastStored && packet != m_expected;
    if (packet != m_expected && !resend) {
        protocolError("a data packet out of order");
        return;
    }
    // Looked up only after the packet has passed its checks, so a malformed or misplaced packet
    // uses up no answer number.
    const auto found = m_answers.find(m_messages);
    const Answer reply = found == m_answers.end() ? Answer::Ack : found->second;
    ++m_messages;
    // A refused packet is neither stored nor does it move m_expected, so the host must send the
    // same number again.
    if (reply == Answer::Nak || reply == Answer::NakOther) {
        answer(reply, packet);
        return;
    }
    if (!resend) {
        if (m_file.size() + decoded.size() > m_size) {
            protocolError("more data than the header announced");
            return;
        }
        m_file.insert(m_file.end(), decoded.begin(), decoded.end());
        m_lastStored = packet;
        // Packet numbers are 7 bits wide: 127 is followed by 0.
        m_expected = (packet + 1) % 128;
    }
    // The packet just stored remains in m_file, but further packets are errors until a new header.
    if (reply == Answer::Cancel) {
        m_receiving = false;
    }
    answer(reply, packet);
}

void SimMidiUnit::endOfFile() {
    if (!m_receiving) {
        protocolError("an end of file outside a dump");
        return;
    }
    // Closed before the size check, so a short file ends the dump as well and leaves the unit in
    // its bootloader.
    m_receiving = false;
    if (m_file.size() != m_size) {
        protocolError("an end of file before the announced size");
        return;
    }
    // The new texts: two NUL-terminated texts at the file's start.
    const std::size_t limit = std::min<std::size_t>(m_file.size(), kLongestTexts * 2);
    const char* text = reinterpret_cast<const char*>(m_file.data());
    const std::size_t first = strnlen(text, limit);
    const std::size_t second = first < limit ? strnlen(text + first + 1, limit - first - 1) : limit;
    // The sum reaches the limit when the second text has no NUL within it, so an unterminated text
    // is not taken as a version.
    const std::string versionText = first + 1 + second < limit ? std::string(text + first + 1, second) : "";
    const std::string prefix = kVersionPrefix;
    if (versionText.compare(0, prefix.size(), prefix) != 0) {
        protocolError("a file without the application's texts");
        return;
    }
    // Only here does an application come back: a version text of the prefix followed by 1.2 makes
    // it 1.2. m_lastFile is replaced only by files that got this far.
    m_application = versionText.substr(prefix.size());
    m_lastFile = m_file;
    ++m_dumps;
}
