/*
 * Sends an update image to a device as a MIDI file dump: a header, numbered packets of 7-bit data
 * and an end message. Two pool threads share the work: the job runs transferImage and sends, while
 * handleReceive polls the port for the device's handshakes. They meet in m_status, m_statusPacket
 * and m_event; the sender clears the status and event before each new message, and the receiver
 * stores the answer and then sets the event. initialize must come before startUpdate, as it
 * allocates the packet buffer, and endTransfer joins the receiver before the end state goes out.
 */
#include "updater/engines/KxMidiFileDumpUpdateEngine.h"

#include "foundation/KxThreadPool.h"
#include "platform/win32/WinSync.h"
#include "updater/engines/KxSystemMidiMsgPort.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstring>
#include <new>

namespace {

constexpr KxErr kBadArguments = -4;
constexpr KxErr kDeviceRefused = -5;
constexpr KxErr kOtherPacket = -9206;
constexpr KxErr kNoHandshake = -9207;
constexpr KxErr kNoMemory = -2;
constexpr std::uint8_t kManufacturer[3] = {0x00, 0x02, 0x7A};
constexpr int kMinimumFileSize = 64;
constexpr std::uint32_t kMaximumFileSize = 65535;
constexpr int kReplyBufferSize = 128;

// Writes the seven bytes that open every message here. System-exclusive data bytes must stay below
// 0x80, so the product id is cut to two 7-bit parts: 0x00010023 gives 01 and 23.
void envelope(std::uint8_t* out, std::uint32_t productId, std::uint8_t code) {
    out[0] = 0xF0;
    std::memcpy(out + 1, kManufacturer, 3);
    out[4] = static_cast<std::uint8_t>((productId >> 16) & 0x7F);
    out[5] = static_cast<std::uint8_t>(productId & 0x7F);
    out[6] = code;
}

std::int32_t receiveEntry(void* engine) {
    return static_cast<KxMidiFileDumpUpdateEngine*>(engine)->handleReceive();
}

} // namespace

KxMidiFileDumpUpdateEngine::KxMidiFileDumpUpdateEngine(std::uint32_t productId, int packetDataSize,
                                                       const char* fileName)
    : KxGenericUpdateEngine(productId), m_fileName(fileName != nullptr ? fileName : ""),
      m_packetDataSize(packetDataSize) {
    // The cut does not replace the check in buildHeader, which still refuses a name that is not
    // shorter than the packet data size.
    if (m_fileName.size() > 255) {
        m_fileName.resize(255);
    }
}

KxMidiFileDumpUpdateEngine::~KxMidiFileDumpUpdateEngine() {
    // Without the receiver no handshake comes: a job still running ends at its next wait, and
    // lets the receiver go itself; only a receiver whose job never started is joined here.
    m_run = false;
    // The job is joined before the packet buffer goes, since it builds its messages there, and
    // before stopReceiver, which the job also calls through endTransfer.
    if (m_jobId != 0) {
        KxThreadPool::instance()->join(m_jobId, -1);
    }
    stopReceiver();
    delete[] m_packet;
}

KxErr KxMidiFileDumpUpdateEngine::initialize() {
    // A repeated call replaces the buffer, so it must not happen while a job is running.
    delete[] m_packet;
    m_packet = new (std::nothrow) std::uint8_t[kPacketBufferSize];
    return m_packet == nullptr ? kNoMemory : KxERRSUCCESS;
}

// Lays out the envelope, the type "BIN ", four size bytes, the name and the end byte: 7 + 4 + 4 +
// 1 = 16 bytes around the name. Returns the length, or a negative code for a size outside 64 to
// 65535 or a name that is too long.
int KxMidiFileDumpUpdateEngine::buildHeader(std::uint8_t* out, std::uint32_t productId, int packetDataSize,
                                            const std::string& name, std::uint32_t fileSize) {
    if (out == nullptr || name.size() >= static_cast<std::size_t>(packetDataSize) ||
        fileSize < kMinimumFileSize || fileSize > kMaximumFileSize) {
        return kBadArguments;
    }
    envelope(out, productId, kMKSysexOpcode_FileDumpHeader);
    std::memcpy(out + 7, "BIN ", 4);
    for (int group = 0; group < 4; ++group) {
        // The size goes out in 7-bit groups, lowest first: 40000 becomes 40 38 02 00 in hex.
        out[11 + group] = static_cast<std::uint8_t>((fileSize >> (7 * group)) & 0x7F);
    }
    std::memcpy(out + 15, name.data(), name.size());
    out[15 + name.size()] = 0xF7;
    return static_cast<int>(name.size()) + 16;
}

// Packs image bytes for a 7-bit wire and returns the message length, with the number of image
// bytes taken in consumed. Each group of up to seven bytes is led by one byte holding their top
// bits, so a packetDataSize of 16 carries 14 image bytes.
int KxMidiFileDumpUpdateEngine::buildDataPacket(std::uint8_t* out, std::uint32_t productId, int packetNumber,
                                                int packetDataSize, const std::uint8_t* data,
                                                std::uint32_t remaining, std::uint32_t* consumed) {
    *consumed = 0;
    // The packet must fit the packet buffer: 11 bytes of envelope and trailer around the payload.
    if (out == nullptr || data == nullptr || packetNumber < 0 || packetNumber > 127 || remaining == 0 ||
        packetDataSize < 2 || packetDataSize > kPacketBufferSize - 11) {
        return kBadArguments;
    }
    envelope(out, productId, kMKSysexOpcode_FileDumpData);
    out[7] = static_cast<std::uint8_t>(packetNumber);
    int n = 0;
    std::uint32_t used = 0;
    // A group needs room for its leading byte and at least one data byte, so none is opened for
    // the last single place.
    while (used < remaining && n + 2 <= packetDataSize) {
        std::uint8_t& high = out[9 + n];
        high = 0;
        ++n;
        for (int k = 1; k <= 7 && used < remaining && n < packetDataSize; ++k) {
            const std::uint8_t b = data[used++];
            // The first byte's top bit lands in bit 6, the next in bit 5 and so on: 81 02 FF is
            // sent as 50 01 02 7F.
            high = static_cast<std::uint8_t>(high | ((b >> 7) << (7 - k)));
            out[9 + n++] = static_cast<std::uint8_t>(b & 0x7F);
        }
    }
    std::uint8_t sum = 0;
    for (int i = 0; i < n; ++i) {
        // The checksum covers only the payload, not the packet number or count. Payload bytes are
        // all below 0x80, so their XOR is too; 50 01 02 7F gives 2C.
        sum = static_cast<std::uint8_t>(sum ^ out[9 + i]);
    }
    // The count is sent less one, so that a payload of 128 bytes still fits in seven bits as 127.
    out[8] = static_cast<std::uint8_t>(n - 1);
    out[9 + n] = sum;
    out[10 + n] = 0xF7;
    *consumed = used;
    return n + 11;
}

// Writes exactly nine bytes, with packet number 0, so the caller's buffer must hold at least that
// many.
int KxMidiFileDumpUpdateEngine::buildHandshake(std::uint8_t* out, std::uint32_t productId,
                                               std::uint8_t code) {
    envelope(out, productId, code);
    out[7] = 0;
    out[8] = 0xF7;
    return 9;
}

// Returns false for a message too short or from another manufacturer, which the receiver then
// skips. True with forUs unset means the right manufacturer but another product; status and packet
// count only when forUs is set.
bool KxMidiFileDumpUpdateEngine::parseHandshake(const std::uint8_t* message, std::int32_t length,
                                                std::uint32_t productId, bool* forUs, Status* status,
                                                int* packet) {
    *forUs = false;
    *status = kMKSysExCallbackStatus_ERROR;
    *packet = 0;
    if (message == nullptr || length < 4 || std::memcmp(message + 1, kManufacturer, 3) != 0) {
        return false;
    }
    // The code and its packet number are read only from a message that holds them.
    *forUs = length >= 7 && message[4] == ((productId >> 16) & 0x7F) && message[5] == (productId & 0x7F);
    if (!*forUs) {
        return true;
    }
    // An ACK or NAK is of use only with its packet number, so one too short to be complete is
    // reported as ERROR, which the sender takes as a refusal.
    const bool numbered = length >= 9;
    switch (message[6]) {
    case 0x7C:
        *status = kMKSysExCallbackStatus_WAIT;
        break;
    case 0x7D:
        *status = kMKSysExCallbackStatus_CANCEL;
        break;
    case 0x7E:
        *status = numbered ? kMKSysExCallbackStatus_NAK : kMKSysExCallbackStatus_ERROR;
        break;
    case 0x7F:
        *status = numbered ? kMKSysExCallbackStatus_ACK : kMKSysExCallbackStatus_ERROR;
        break;
    default:
        *status = kMKSysExCallbackStatus_ERROR;
        break;
    }
    if (*status == kMKSysExCallbackStatus_NAK || *status == kMKSysExCallbackStatus_ACK) {
        *packet = message[7];
    }
    return true;
}

// Starts the receiver before the job, so that it is already listening when the header goes out.
// The port arrives untyped and must be a KxSystemMidiMsgPort that stays valid until endTransfer
// has run.
KxErr KxMidiFileDumpUpdateEngine::startUpdate(void* port, const void* archive, std::uint32_t size) {
    if (port == nullptr || archive == nullptr || size == 0 || m_packet == nullptr) {
        return kBadArguments;
    }
    m_port = static_cast<KxSystemMidiMsgPort*>(port);
    m_run = false;
    if (!KxThreadPool::instance()->startThread(receiveEntry, this, &m_receiveId)) {
        return KxERRFAIL;
    }
    // handleReceive sets m_run once it runs. The wait lasts at most about a second, and the job is
    // started even if the receiver has not shown up by then.
    for (int i = 0; i < 10 && !m_run.load(); ++i) {
        Sleep(100);
    }
    return startJob(true, archive, size);
}

// Stops the receiver first and gives it up to about 100 ms to leave, so that a late reply does not
// overwrite the cancel. Only then is the status stored and the sender woken. It joins neither
// thread; the job ends by itself.
KxErr KxMidiFileDumpUpdateEngine::CancelUpdate() {
    KxUpdateLog("KxMidiFileDumpUpdateEngine::CancelUpdate() \n");
    m_run = false;
    for (int i = 0; i < 5 && m_alive.load(); ++i) {
        Sleep(20);
    }
    m_status = kMKSysExCallbackStatus_USER_CANCEL;
    m_event.set();
    return KxERRSUCCESS;
}

// The receiver's thread body: polls the port about every 10 ms and publishes the handshakes meant
// for this product until m_run is cleared.
KxErr KxMidiFileDumpUpdateEngine::handleReceive() {
    m_alive = true;
    m_run = true;
    auto* buffer = new (std::nothrow) std::uint8_t[kReplyBufferSize];
    if (buffer == nullptr) {
        m_alive = false;
        return kNoMemory;
    }
    while (m_run.load()) {
        Sleep(10);
        if (m_port == nullptr) {
            continue;
        }
        try {
            std::memset(buffer, 0, kReplyBufferSize);
            const std::int32_t length = m_port->readSysEx(buffer, kReplyBufferSize);
            bool forUs = false;
            Status status = kMKSysExCallbackStatus_ERROR;
            int packet = 0;
            // The length is capped at the buffer size, so the parser never looks past what the
            // buffer holds.
            if (length < 1 || !parseHandshake(buffer, length < kReplyBufferSize ? length : kReplyBufferSize,
                                              m_productId, &forUs, &status, &packet)) {
                continue;
            }
            // Once stopped the receiver reports nothing: a user cancel stands, and the sender is
            // not woken by what it no longer waits for.
            if (!m_run.load()) {
                break;
            }
            if (forUs) {
                // Indexed by the status value, so the names must keep the order of the
                // enumeration.
                static const char* const names[] = {"ERROR", "WAIT", "CANCEL", "NAK", "ACK"};
                KxUpdateLog(
                    "KxMidiFileDumpUpdateEngine::handleReceive() receive-- kMKSysExCallbackStatus_%s \n",
                    names[status]);
                // Stored before the status, because the sender reads the status first and then
                // trusts the packet number that goes with it.
                m_statusPacket = packet;
                m_status = status;
            }
            m_event.set();
        } catch (...) {
            // Reported as a device cancel, so that the sender gives up instead of waiting for a
            // receiver that has gone.
            m_status = kMKSysExCallbackStatus_CANCEL;
            m_event.set();
            m_run = false;
            KxUpdateLog("KxMidiFileDumpUpdateEngine::handleReceive() - exception caught, receive thread "
                        "terminating.\n");
        }
    }
    delete[] buffer;
    m_alive = false;
    return KxERRSUCCESS;
}

// Tells the device that the transfer is given up. After a user cancel it sends nothing and reports
// success.
KxErr KxMidiFileDumpUpdateEngine::SendSysExHandshake() {
    if (m_status.load() == kMKSysExCallbackStatus_USER_CANCEL) {
        return KxERRSUCCESS;
    }
    std::uint8_t message[9];
    const int length = buildHandshake(message, m_productId, kMKSysexOpcode_HandshakeCancel);
    return m_port->sendSysEx(message, static_cast<std::uint32_t>(length));
}

// Opens the dump and settles m_strict for the packets that follow. An ACK means each packet must
// be answered, silence for two seconds means the device does not talk back, and a WAIT grants it
// ten more seconds to send an ACK.
KxErr KxMidiFileDumpUpdateEngine::sendHeader(std::uint32_t fileSize) {
    m_status = kMKSysExCallbackStatus_NONE;
    // Status and event are cleared before sending; otherwise an older reply would pass for the
    // answer to this header.
    m_event.reset();
    const int length = buildHeader(m_packet, m_productId, m_packetDataSize, m_fileName, fileSize);
    if (length < 0) {
        return length;
    }
    m_port->sendSysEx(m_packet, static_cast<std::uint32_t>(length));
    // The wait's own result is not needed, since a timeout leaves the status at NONE.
    m_event.wait(2000);
    int status = m_status.load();
    if (status == kMKSysExCallbackStatus_WAIT) {
        m_strict = true;
        m_event.reset();
        if (!m_event.wait(10000)) {
            SendSysExHandshake();
            return KxERRFAIL;
        }
        status = m_status.load();
        // Only an ACK counts after a WAIT; a second WAIT is taken as a refusal.
        if (status != kMKSysExCallbackStatus_ACK) {
            SendSysExHandshake();
            return kDeviceRefused;
        }
    }
    if (status == kMKSysExCallbackStatus_ACK) {
        m_strict = true;
        return KxERRSUCCESS;
    }
    if (status == kMKSysExCallbackStatus_NONE) {
        // A receiver that never answers is fed open loop.
        m_strict = false;
        return KxERRSUCCESS;
    }
    SendSysExHandshake();
    return kDeviceRefused;
}

// Builds and sends one packet, gives the device up to a second to answer and leaves the verdict to
// HandleFileDumpDataPacket. The message stays in m_packet, from where it can be sent again.
KxErr KxMidiFileDumpUpdateEngine::sendDataPacket(int packetNumber, const std::uint8_t* data,
                                                 std::uint32_t remaining, std::uint32_t* consumed) {
    m_status = kMKSysExCallbackStatus_NONE;
    m_event.reset();
    const int length =
        buildDataPacket(m_packet, m_productId, packetNumber, m_packetDataSize, data, remaining, consumed);
    if (length < 0) {
        return length;
    }
    m_port->sendSysEx(m_packet, static_cast<std::uint32_t>(length));
    m_event.wait(1000);
    return HandleFileDumpDataPacket(packetNumber, length);
}

// An ACK counts only for the packet just sent; one for another number cancels the transfer, as the
// two sides no longer agree on the position.
KxErr KxMidiFileDumpUpdateEngine::ackResult(int packetNumber) {
    if (m_statusPacket.load() == packetNumber) {
        return KxERRSUCCESS;
    }
    SendSysExHandshake();
    return kOtherPacket;
}

// Turns the device's answer into success or the end of the transfer. The length is that of the
// message still in m_packet, needed for sending it again after a NAK.
KxErr KxMidiFileDumpUpdateEngine::HandleFileDumpDataPacket(int packetNumber, int length) {
    int status = m_status.load();
    switch (status) {
    case kMKSysExCallbackStatus_ACK:
        return ackResult(packetNumber);
    case kMKSysExCallbackStatus_WAIT:
        m_event.reset();
        if (!m_event.wait(10000)) {
            SendSysExHandshake();
            return kNoHandshake;
        }
        if (m_status.load() == kMKSysExCallbackStatus_ACK) {
            return ackResult(packetNumber);
        }
        SendSysExHandshake();
        return kDeviceRefused;
    case kMKSysExCallbackStatus_NAK: {
        KxUpdateLog("KxMidiFileDumpUpdateEngine::HandleFileDumpDataPacket() device NAK'd packetId %d, "
                    "sysExCallbackPacketId %d \n",
                    packetNumber, m_statusPacket.load());
        if (m_statusPacket.load() != packetNumber) {
            SendSysExHandshake();
            return kOtherPacket;
        }
        // The same bytes go out at most twice more, with 50 ms for each answer. Silence or any
        // status other than NAK ends the loop, and only an ACK then saves the transfer.
        for (int attempt = 0; attempt < 2 && status == kMKSysExCallbackStatus_NAK; ++attempt) {
            m_status = kMKSysExCallbackStatus_NONE;
            m_event.reset();
            m_port->sendSysEx(m_packet, static_cast<std::uint32_t>(length));
            status = m_event.wait(50) ? m_status.load() : int(kMKSysExCallbackStatus_NONE);
        }
        if (status == kMKSysExCallbackStatus_ACK) {
            return ackResult(packetNumber);
        }
        if (status == kMKSysExCallbackStatus_USER_CANCEL) {
            return KxERR_DEVLIB_UPDATER_EXCEPTION;
        }
        SendSysExHandshake();
        return kDeviceRefused;
    }
    case kMKSysExCallbackStatus_NONE:
        // Without handshakes silence is normal, and the full one-second wait in sendDataPacket
        // then sets the pace of the packets.
        if (!m_strict) {
            return KxERRSUCCESS;
        }
        SendSysExHandshake();
        return kNoHandshake;
    case kMKSysExCallbackStatus_USER_CANCEL:
        KxUpdateLog("KxMidiFileDumpUpdateEngine::HandleFileDumpDataPacket() noting "
                    "KxERR_DEVLIB_UPDATER_EXCEPTION \n");
        return KxERR_DEVLIB_UPDATER_EXCEPTION;
    default:
        SendSysExHandshake();
        return kDeviceRefused;
    }
}

KxErr KxMidiFileDumpUpdateEngine::handleUpdateProcess() {
    KxUpdateLog("update-- KxMidiFileDumpUpdateEngine::handleUpdateProcess() - top\n");
    // Handshakes are expected until sendHeader finds out whether the device answers.
    m_strict = true;
    return runArchiveUpdate();
}

// Sends the whole inflated data as a single file, so the descriptors play no part. With 14 image
// bytes to a packet, 1000 bytes take 72 packets, the last holding 6.
KxErr KxMidiFileDumpUpdateEngine::transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                                                const KxArray<DataInfo>&) {
    KxErr result = sendHeader(imageSize);
    if (result < 0) {
        return result;
    }
    int packetNumber = 0;
    std::uint32_t remaining = imageSize;
    while (remaining > 0) {
        std::uint32_t consumed = 0;
        result = sendDataPacket(packetNumber, image + (imageSize - remaining), remaining, &consumed);
        if (result < 0) {
            return result;
        }
        // The packet number has seven bits on the wire, so 127 is followed by 0.
        packetNumber = (packetNumber + 1) % 128;
        // A packet that was built took at least one byte, so the loop comes to an end.
        remaining -= consumed;
        reportProgress(static_cast<float>(imageSize - remaining) / static_cast<float>(imageSize));
    }
    std::uint8_t message[9];
    const int length = buildHandshake(message, m_productId, kMKSysexOpcode_HandshakeEOF);
    // No answer to the end message is awaited; the result of sending it is the result of the
    // transfer.
    return m_port->sendSysEx(message, static_cast<std::uint32_t>(length));
}

void KxMidiFileDumpUpdateEngine::stopReceiver() {
    m_run = false;
    // The cleared id makes a second call harmless, as when the destructor follows endTransfer. The
    // receiver thread must not call this, since it would wait for itself.
    if (m_receiveId != 0) {
        KxThreadPool::instance()->join(m_receiveId, -1);
        m_receiveId = 0;
    }
}

void KxMidiFileDumpUpdateEngine::endTransfer() {
    // The receiver reads from m_port, so it must have ended before the listener may free the port.
    stopReceiver();
}
