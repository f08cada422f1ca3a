#pragma once
// The USB MIDI product lines, the foot controller (0x5067) and the control surface (0x4243), as
// the updater sees them through the system's MIDI devices: the identity reply, the status reply
// with the texts of both images, and a file-dump receiver that checks every packet's number
// (mod 128), groups and checksum and answers by a script. After the end-of-file handshake the
// application's texts come from the file's first bytes (two NUL-terminated texts, which
// firmwareFile writes); a dump that starts and does not end leaves the unit in its bootloader
// (an empty application version) until the next dump. Malformed traffic is logged and counted.

#include "platform/mme/MmeMidiSystem.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SimMidiUnit : public MmeMidiSystem::Endpoint {
public:
    enum class Line { FootController, ControlSurface };
    // A reply to one header or data packet.
    enum class Answer { Ack, Nak, Wait, WaitForever, Cancel, Silent, NakOther, AckOther };

    static constexpr char kNamePrefix[] = "image name: ";
    static constexpr char kVersionPrefix[] = "version : ";

    explicit SimMidiUnit(Line line);

    Line line() const { return m_line; }
    std::uint16_t usbProductId() const;
    // The system MIDI devices' name.
    std::string portName() const;
    std::string fileName() const;
    std::uint8_t productCode() const;

    // A file the unit takes: the application's two texts, then filler up to size bytes.
    static std::vector<std::uint8_t> firmwareFile(const std::string& applicationVersion, std::uint32_t size);

    // Switches of the unit's behaviour.
    void setAnswers(std::map<int, Answer> answers); // by message: 0 the header, n the n-th data packet
    void setSilent(bool silent);
    void setHoldCompletions(bool hold);
    void setIdentityReply(bool on);
    void setStatusReply(bool on);
    void setStatusProductCode(std::uint8_t code);
    // The status reply comes that much after the identity reply.
    void setStatusDelay(std::uint32_t delayMs);
    void setBootloaderFirst(bool first);
    void setApplicationVersion(const std::string& version);

    // What it holds and saw.
    std::string applicationVersion() const;
    std::string bootloaderVersion() const;
    bool inBootloader() const;
    std::vector<std::uint8_t> lastFile() const;
    int dumpsCompleted() const;
    int cancelsReceived() const;
    int dataPackets() const;
    int protocolErrors() const;

    // From the machine: the unit's key while its MIDI devices are listed (0 when unplugged).
    void plugged(std::uint64_t key);

    void longMessage(const std::uint8_t* bytes, std::size_t length) override;
    void shortMessage(std::uint32_t packed) override;
    bool holdsCompletions() override;

private:
    void protocolError(const char* what);
    void reply(const std::vector<std::uint8_t>& bytes, std::uint32_t delayMs = 0);
    void handshake(std::uint8_t code, int packet, std::uint32_t delayMs = 0);
    void answer(Answer answer, int packet);
    void identityRequest();
    void header(const std::uint8_t* bytes, std::size_t length);
    void data(const std::uint8_t* bytes, std::size_t length);
    void endOfFile();

    const Line m_line;
    mutable std::mutex m_mutex;
    std::uint64_t m_key = 0;
    std::map<int, Answer> m_answers;
    bool m_silent = false;
    bool m_hold = false;
    bool m_identityReply = true;
    bool m_statusReply = true;
    std::uint8_t m_statusCode;
    std::uint32_t m_statusDelayMs = 0;
    bool m_bootloaderFirst = true;
    std::string m_application = "1.2.3.4.0";
    std::string m_bootloader = "1.0.5.0.0";
    // The dump in progress.
    bool m_receiving = false;
    std::uint32_t m_size = 0;
    int m_expected = 0;
    int m_lastStored = -1;
    std::vector<std::uint8_t> m_file;
    int m_messages = 0;
    std::vector<std::uint8_t> m_lastFile;
    int m_dumps = 0;
    int m_cancels = 0;
    int m_dataPackets = 0;
    int m_errors = 0;
};
