/*
 * Opens one winmm input device and turns its driver messages into calls on an
 * IKxMidiInputCallback. Opening registers a static callback with the object as its instance value,
 * then prepares and queues the buffers, and start lets input flow. From then on MIDIInProc runs on
 * the driver's side: it unpacks short messages, hands over long ones and queues their buffers
 * again. The atomic m_stopped is the link between the two sides, since closing and stopping set it
 * so that returned buffers stay out of the queue.
 */
#include "updater/engines/KxMIDIInPortMME.h"

#include "platform/win32/WinPath.h"
#include "updater/engines/IKxMidiInputCallback.h"
#include "updater/engines/KxMidiErr.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <new>

KxMIDIInPortMME::KxMIDIInPortMME(UINT deviceId) : m_deviceId(deviceId) {
    if (midiInGetDevCapsW(deviceId, &m_caps, sizeof m_caps) == MMSYSERR_NOERROR) {
        m_name = WinUtf16ToUtf8(m_caps.szPname).c_str();
    }
}

KxMIDIInPortMME::~KxMIDIInPortMME() {
    close();
    releaseBuffers();
}

// Folds the winmm results into the port's own codes, several to one: a bad id, a bad handle and a
// missing driver all read as no device. A result without a case becomes KxERR_MIDI_ERROR.
KxErr KxMIDIInPortMME::mapResult(MMRESULT result) const {
    switch (result) {
    case MMSYSERR_NOERROR:
        return KxERRSUCCESS;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_INVALHANDLE:
    case MMSYSERR_NODRIVER:
    case MIDIERR_NODEVICE:
        return KxERR_MIDI_NO_DEVICE;
    case MMSYSERR_ALLOCATED:
    case MIDIERR_NOTREADY:
    case MIDIERR_STILLPLAYING:
        return KxERR_MIDI_BUSY;
    case MMSYSERR_INVALPARAM:
    case MIDIERR_UNPREPARED:
    case MMSYSERR_INVALFLAG:
        return KxERR_MIDI_INVALID_ARGUMENT;
    case MMSYSERR_NOMEM:
        return KxERR_MIDI_NO_MEMORY;
    default:
        return KxERR_MIDI_ERROR;
    }
}

void KxMIDIInPortMME::callback(HANDLE handle, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                               DWORD_PTR parameter2) {
    // The instance value is the object that open gave to midiInOpen, so the object must outlive
    // the handle.
    reinterpret_cast<KxMIDIInPortMME*>(instance)->MIDIInProc(handle, message, parameter1, parameter2);
}

KxErr KxMIDIInPortMME::open(IKxMidiInputCallback* callbackObject) {
    if (m_handle != nullptr) {
        const KxErr closed = close();
        if (closed < 0) {
            return closed;
        }
    }
    m_stopped = false;
    KxErr result = mapResult(midiInOpen(&m_handle, m_deviceId, reinterpret_cast<DWORD_PTR>(&callback),
                                        reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION));
    if (result >= 0) {
        // Input does not flow before start, so the callback is in place by the time data can
        // arrive.
        m_callback = callbackObject;
        result = prepareBuffers();
    } else {
        m_handle = nullptr;
    }
    return result;
}

KxErr KxMIDIInPortMME::close() {
    // Set before the reset below, which hands the queued buffers back through MIM_LONGDATA.
    // Without it MIDIInProc would queue them again and the device would stay busy.
    m_stopped = true;
    if (m_handle == nullptr) {
        return KxERRSUCCESS;
    }
    MMRESULT closed = midiInClose(m_handle);
    // Buffers still queued make the first close answer MIDIERR_STILLPLAYING. The reset returns
    // them, and the close is then tried once more.
    if (closed == MIDIERR_STILLPLAYING) {
        if (midiInReset(m_handle) != MMSYSERR_NOERROR) {
            return KxERR_MIDI_BUSY;
        }
        closed = midiInClose(m_handle);
    }
    if (closed != MMSYSERR_NOERROR) {
        return KxERR_MIDI_CLOSE_FAILED;
    }
    m_callback = nullptr;
    // The headers were prepared on the handle just closed: they are let go without it.
    m_handle = nullptr;
    releaseBuffers();
    return KxERRSUCCESS;
}

KxErr KxMIDIInPortMME::start() {
    if (m_handle == nullptr) {
        return KxERR_MIDI_NOT_OPEN;
    }
    m_stopped = false;
    return mapResult(midiInStart(m_handle));
}

KxErr KxMIDIInPortMME::stop() {
    if (m_handle == nullptr) {
        return KxERR_MIDI_NOT_OPEN;
    }
    m_stopped = true;
    return mapResult(midiInStop(m_handle));
}

KxErr KxMIDIInPortMME::prepareBuffers() {
    if (m_handle == nullptr) {
        return KxERR_MIDI_NOT_OPEN;
    }
    releaseBuffers();
    // All buffers are allocated before the first is queued, so running out of memory leaves
    // nothing with the driver.
    for (int i = 0; i < kBufferCount; ++i) {
        m_buffers[i] = new (std::nothrow) char[kBufferSize];
        if (m_buffers[i] == nullptr) {
            releaseBuffers();
            return KxERR_MIDI_NO_MEMORY;
        }
    }
    for (int i = 0; i < kBufferCount; ++i) {
        MIDIHDR& header = m_headers[i];
        header = MIDIHDR{};
        header.lpData = m_buffers[i];
        header.dwBufferLength = kBufferSize;
        header.dwUser = reinterpret_cast<DWORD_PTR>(this);
        MMRESULT result = midiInPrepareHeader(m_handle, &header, sizeof header);
        if (result == MMSYSERR_NOERROR) {
            result = midiInAddBuffer(m_handle, &header, sizeof header);
        }
        if (result != MMSYSERR_NOERROR) {
            return mapResult(result);
        }
        ++m_queued;
    }
    return KxERRSUCCESS;
}

// Unprepares the headers only while a handle exists, then frees the memory and clears the
// pointers, so a second call finds nothing left to free.
void KxMIDIInPortMME::releaseBuffers() {
    for (int i = 0; i < kBufferCount; ++i) {
        if (m_handle != nullptr) {
            midiInUnprepareHeader(m_handle, &m_headers[i], sizeof m_headers[i]);
        }
        m_headers[i] = MIDIHDR{};
        delete[] m_buffers[i];
        m_buffers[i] = nullptr;
    }
    m_queued = 0;
}

void KxMIDIInPortMME::MIDIInProc(HMIDIIN handle, UINT message, DWORD_PTR parameter1, DWORD_PTR) {
    switch (message) {
    case MIM_OPEN:
    case MIM_CLOSE:
        return;
    case MIM_DATA: {
        // The driver packs a short message with the status byte lowest: 0x7F3C90 becomes 90 3C 7F.
        // The fourth byte is always zero.
        const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(parameter1),
                                       static_cast<std::uint8_t>(parameter1 >> 8),
                                       static_cast<std::uint8_t>(parameter1 >> 16), 0};
        if (m_callback != nullptr) {
            m_callback->midiShortMessageReceived(this, bytes);
        }
        return;
    }
    case MIM_LONGDATA: {
        auto* header = reinterpret_cast<MIDIHDR*>(parameter1);
        if (header == nullptr) {
            return;
        }
        // A reset returns buffers with nothing recorded; these and whatever comes back after a
        // stop are not reported.
        if (!m_stopped && header->dwBytesRecorded > 0 && m_callback != nullptr) {
            m_callback->midiLongDataReceived(this, reinterpret_cast<const std::uint8_t*>(header->lpData),
                                             static_cast<std::int32_t>(header->dwBytesRecorded));
        }
        // The callback has returned by now, and the driver may refill the buffer once it is
        // queued, so a receiver that needs the bytes later must copy them.
        if ((header->dwFlags & MHDR_DONE) != 0 && !m_stopped) {
            header->dwBytesRecorded = 0;
            if (midiInAddBuffer(handle, header, sizeof *header) != MMSYSERR_NOERROR) {
                KxUpdateLog("ERROR RE-QUEUING MIDI INPUT BUFFER!\n");
            }
        }
        return;
    }
    case MIM_ERROR:
        KxUpdateLog("KxMIDIInPortMME::MIDIInProc() MIM_ERROR \n");
        return;
    case MIM_LONGERROR:
        KxUpdateLog("KxMIDIInPortMME::MIDIInProc() MIM_LONGERROR \n");
        return;
    default:
        KxUpdateLog("KxMIDIInPortMME::MIDIInProc() unrecognized wMsg 0x%x \n", message);
        return;
    }
}
