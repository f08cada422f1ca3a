#pragma once
// The message port of the products reached through the system's MIDI devices: it finds the input
// and output device whose names equal the expected ones, opens both, sends system-exclusive and
// short messages, and reassembles the system-exclusive messages that come in, which readSysEx
// hands out one at a time.

#include "devlib/channel/KxMsgPort.h"
#include "devlib/devices/KxDeviceDescriptor.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "updater/engines/IKxMidiInputCallback.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class KxMIDIInPortMME;
class KxMIDIOutPortMME;
class KxSysExRing;

class KxSystemMidiMsgPort : public KxMsgPort, public IKxMidiInputCallback {
public:
    static constexpr std::int32_t kRingCapacity = 0x10000;
    static constexpr std::int32_t kShortFifoSize = 1024;

    KxSystemMidiMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode, const KxString& inputName,
                        const KxString& outputName);
    ~KxSystemMidiMsgPort() override;

    std::int32_t open() override;
    std::int32_t close() override;

    virtual KxErr initializeBuffers();
    // Finds both devices; earlier ports and buffers are let go first. -9403 unless both match.
    virtual KxErr initializeForPlatform();
    virtual KxErr sendSysEx(const std::uint8_t* bytes, std::uint32_t length);
    virtual KxErr sendShortMessage(const std::uint8_t* bytes);
    // The length of the next complete message (0 when none), of which at most length bytes are
    // copied.
    virtual std::int32_t readSysEx(std::uint8_t* buffer, std::int32_t length);
    virtual KxErr openHelper();
    virtual KxErr closeHelper();

    KxErr midiLongDataReceived(KxMIDIInPortMME* port, const std::uint8_t* bytes,
                               std::int32_t length) override;
    KxErr midiShortMessageReceived(KxMIDIInPortMME* port, const std::uint8_t* bytes) override;

    // Messages dropped for want of room in the ring.
    int droppedMessages() const { return m_dropped.load(); }

private:
    void releasePorts();

    std::unique_ptr<KxMIDIInPortMME> m_input;
    std::int32_t m_inputDeviceId = -1;
    KxMutex m_inputMutex;
    std::unique_ptr<KxSysExRing> m_ring;
    std::vector<std::uint8_t> m_shortFifo;
    std::unique_ptr<KxMIDIOutPortMME> m_output;
    std::int32_t m_outputDeviceId = -1;
    KxString m_inputName;
    KxString m_outputName;
    std::atomic<int> m_dropped{0};
};
