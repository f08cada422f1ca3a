/*
 * Ties a pair of Windows multimedia MIDI devices to one port. initializeForPlatform creates the
 * buffers and both port objects, and open refuses to run until that has succeeded. After that the
 * input port delivers through the two callback methods into the ring and the short-message buffer,
 * and readSysEx takes messages out of the ring. m_portMutex serializes open and close,
 * m_inputMutex guards the two buffers, and the atomic m_open decides whether sends are let
 * through.
 */
#include "updater/engines/KxSystemMidiMsgPort.h"

#include "platform/mme/WinMme.h"
#include "platform/win32/WinPath.h"
#include "updater/engines/KxMIDIInPortMME.h"
#include "updater/engines/KxMIDIOutPortMME.h"
#include "updater/engines/KxMidiErr.h"
#include "updater/engines/KxSysExRing.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstring>
#include <new>

namespace {

constexpr KxErr kNoMemory = -2;
// Positive, so a caller testing for a result below zero does not take a second open for a failure.
constexpr std::int32_t kAlreadyOpen = 2;

// Holds the mutex for a scope, so the early returns of the input methods release it too.
class InputLock {
public:
    explicit InputLock(KxMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~InputLock() { m_mutex.unlock(); }
    InputLock(const InputLock&) = delete;
    InputLock& operator=(const InputLock&) = delete;

private:
    KxMutex& m_mutex;
};

} // namespace

// The port finds its devices by name; the descriptor is the factory's and not needed here.
KxSystemMidiMsgPort::KxSystemMidiMsgPort(const KxDeviceDescriptor* /*descriptor*/, KxPortMode mode,
                                         const KxString& inputName, const KxString& outputName)
    : KxMsgPort(mode, 0, 0, 0), m_inputName(inputName), m_outputName(outputName) {}

// Closing comes first because it still needs the port objects that releasePorts destroys. Being
// called from a destructor, it reaches this class's closeHelper, not an override in a derived
// class.
KxSystemMidiMsgPort::~KxSystemMidiMsgPort() {
    close();
    releasePorts();
}

// Destroys the port objects without stopping them first, so it may run only while the port is
// closed; both callers see to that.
void KxSystemMidiMsgPort::releasePorts() {
    m_input.reset();
    m_output.reset();
    m_inputDeviceId = -1;
    m_outputDeviceId = -1;
}

KxErr KxSystemMidiMsgPort::initializeBuffers() {
    InputLock lock(m_inputMutex);
    m_ring.reset(new (std::nothrow) KxSysExRing(kRingCapacity));
    if (m_ring == nullptr) {
        return kNoMemory;
    }
    try {
        m_shortFifo.clear();
        // Reserving the full size up front means the inserts in midiShortMessageReceived, which
        // stay within kShortFifoSize, never reallocate.
        m_shortFifo.reserve(kShortFifoSize);
    } catch (...) {
        return kNoMemory;
    }
    return KxERRSUCCESS;
}

// Does nothing on an open port, whose devices are in use. Otherwise it starts over, and unread
// messages are lost with the old ring.
KxErr KxSystemMidiMsgPort::initializeForPlatform() {
    if (m_open.load()) {
        return KxERRSUCCESS;
    }
    const KxErr buffers = initializeBuffers();
    if (buffers < 0) {
        return buffers;
    }
    releasePorts();
    const UINT inputs = midiInGetNumDevs();
    KxUpdateLog("KxSystemMidiMsgPort::initializeForPlatform() system reporting %d midi in \n", int(inputs));
    for (UINT id = 0; id < inputs; ++id) {
        MIDIINCAPSW caps{};
        if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            continue;
        }
        const std::string name = WinUtf16ToUtf8(caps.szPname);
        // The whole name must match, including case. The search ends at the first match, so of two
        // devices with the same name the one with the lower id is taken.
        if (std::strcmp(name.c_str(), m_inputName.c_str()) != 0) {
            KxUpdateLog(
                "KxSystemMidiMsgPort::initializeForPlatform() no match for system midi in %s, looking "
                "for %s\n",
                name.c_str(), m_inputName.c_str());
            continue;
        }
        m_input.reset(new (std::nothrow) KxMIDIInPortMME(id));
        m_inputDeviceId = static_cast<std::int32_t>(id);
        KxUpdateLog("KxSystemMidiMsgPort::initializeForPlatform() : midi input matches, midiInDeviceId %d\n",
                    int(id));
        break;
    }
    const UINT outputs = midiOutGetNumDevs();
    KxUpdateLog("KxSystemMidiMsgPort::initializeForPlatform() system reporting %d midi out \n", int(outputs));
    for (UINT id = 0; id < outputs; ++id) {
        MIDIOUTCAPSW caps{};
        if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            continue;
        }
        const std::string name = WinUtf16ToUtf8(caps.szPname);
        if (std::strcmp(name.c_str(), m_outputName.c_str()) != 0) {
            KxUpdateLog("KxSystemMidiMsgPort::initializeForPlatform() no match for system midi out %s, "
                        "looking for %s\n",
                        name.c_str(), m_outputName.c_str());
            continue;
        }
        m_output.reset(new (std::nothrow) KxMIDIOutPortMME(id));
        m_outputDeviceId = static_cast<std::int32_t>(id);
        KxUpdateLog("KxSystemMidiMsgPort::initializeForPlatform() : midi out matches, midiOutDeviceId %d\n",
                    int(id));
        break;
    }
    // A port object that could not be allocated is null and reported like a missing device. If
    // just one side was found it stays set, but open still refuses.
    return m_input != nullptr && m_output != nullptr ? KxERRSUCCESS : KxERR_MIDI_NO_DEVICE;
}

// Observers are called with m_portMutex held. After a failed openHelper, "WillOpen" is not
// followed by "DidOpen".
std::int32_t KxSystemMidiMsgPort::open() {
    m_portMutex.lock();
    KxUpdateLog("KxSystemMidiMsgPort::open()\n");
    if (m_open.load()) {
        m_portMutex.unlock();
        return kAlreadyOpen;
    }
    if (m_input == nullptr || m_output == nullptr || m_ring == nullptr) {
        m_portMutex.unlock();
        return KxERR_MIDI_NO_PORTS;
    }
    notifyObservers("WillOpen", KxVariant());
    const KxErr result = openHelper();
    if (result < 0) {
        KxUpdateLog("KxSystemMidiMsgPort::open() openHelper() failed\n");
        // openHelper may have stopped halfway, so this also undoes an input that was started
        // before the output failed to open.
        closeHelper();
        m_portMutex.unlock();
        return result;
    }
    notifyObservers("DidOpen", KxVariant());
    {
        // Whatever came before the open is no reply to what follows: the reader starts afresh.
        InputLock lock(m_inputMutex);
        m_ring->reset();
        m_shortFifo.clear();
    }
    // Set last: sends are refused until here, so the reset above cannot wipe out the reply to a
    // message sent through this port.
    m_open = true;
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

// On a port that is not open this changes nothing and still succeeds, so it can be called
// repeatedly, as the destructor relies on.
std::int32_t KxSystemMidiMsgPort::close() {
    m_portMutex.lock();
    KxUpdateLog("KxSystemMidiMsgPort::close()\n");
    if (m_open.load()) {
        notifyObservers("WillClose", KxVariant());
        closeHelper();
        m_open = false;
        notifyObservers("DidClose", KxVariant());
    }
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

// The input is already running when the output opens, so a reply to the very first message sent
// has somewhere to arrive. The first failure ends the sequence and is returned.
KxErr KxSystemMidiMsgPort::openHelper() {
    KxErr result = m_input->open(this);
    if (result >= 0) {
        result = m_input->start();
    }
    if (result >= 0) {
        result = m_output->open();
    }
    return result;
}

// Takes down the output before the input, the reverse of openHelper, and ignores the results of
// the single steps so that each one is tried.
KxErr KxSystemMidiMsgPort::closeHelper() {
    if (m_output != nullptr) {
        m_output->MIDICloseOutputDevice();
    }
    if (m_input != nullptr) {
        m_input->stop();
        m_input->close();
    }
    return KxERRSUCCESS;
}

KxErr KxSystemMidiMsgPort::sendSysEx(const std::uint8_t* bytes, std::uint32_t length) {
    if (!m_open.load()) {
        return KxERR_MIDI_PORT_NOT_OPEN;
    }
    // m_output needs no null test here, since open sets m_open only after finding both ports.
    return m_output->sendLong(bytes, length);
}

KxErr KxSystemMidiMsgPort::sendShortMessage(const std::uint8_t* bytes) {
    if (!m_open.load()) {
        return KxERR_MIDI_PORT_NOT_OPEN;
    }
    return m_output->sendShort(bytes);
}

std::int32_t KxSystemMidiMsgPort::readSysEx(std::uint8_t* buffer, std::int32_t length) {
    InputLock lock(m_inputMutex);
    if (m_ring == nullptr) {
        return 0;
    }
    const std::int32_t count = m_ring->read(m_ring->readPosition(), buffer, length);
    // Moves past the whole message even if the buffer was too short: a 20-byte message read with
    // length 16 returns 20, and its last 4 bytes cannot be fetched afterwards. With a null buffer
    // count is 0 and the message stays.
    m_ring->advanceRead(count);
    return count;
}

// A message may be spread over several calls, as the ring remembers the open one between them.
KxErr KxSystemMidiMsgPort::midiLongDataReceived(KxMIDIInPortMME*, const std::uint8_t* bytes,
                                                std::int32_t length) {
    InputLock lock(m_inputMutex);
    if (m_ring == nullptr) {
        return KxERRSUCCESS;
    }
    // A message without room is dropped by the ring itself; the unread ones stay for the reader.
    if (!m_ring->add(bytes, length, nullptr)) {
        // Goes up once per call, however many messages of this block found no room.
        ++m_dropped;
        KxUpdateLog("KxSystemMidiMsgPort::midiLongDataReceived() dropped a sysex message without room\n");
        return KxERR_MIDI_SYSEX_OVERFLOW;
    }
    return KxERRSUCCESS;
}

KxErr KxSystemMidiMsgPort::midiShortMessageReceived(KxMIDIInPortMME*, const std::uint8_t* bytes) {
    InputLock lock(m_inputMutex);
    // Each message takes four bytes whatever its real length, so bytes must point to at least
    // four. 256 messages fill the 1024 bytes, and the next is refused.
    if (m_shortFifo.size() + 4 > static_cast<std::size_t>(kShortFifoSize)) {
        return KxERR_MIDI_PORT_NOT_OPEN;
    }
    m_shortFifo.insert(m_shortFifo.end(), bytes, bytes + 4);
    return KxERRSUCCESS;
}
