/*
 * Sends MIDI to one winmm output device, packing short messages into a single word and passing
 * long ones as a prepared header over a private copy. A long send blocks on the m_done event until
 * the driver reports MOM_DONE, where MIDIOutProc unprepares the header and signals. The flags in
 * m_header therefore tell whether the copy is still with the driver, and sendLong consults them
 * before touching it. The port must be opened before either kind of send, and opening again closes
 * the former handle first.
 */
#include "updater/engines/KxMIDIOutPortMME.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "updater/engines/KxMidiErr.h"
#include "updater/engines/KxMidiMessageLength.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr KxErr kNoMemory = -2;

} // namespace

KxMIDIOutPortMME::KxMIDIOutPortMME(UINT deviceId) : m_deviceId(deviceId) {
    if (midiOutGetDevCapsW(deviceId, &m_caps, sizeof m_caps) == MMSYSERR_NOERROR) {
        m_name = WinUtf16ToUtf8(m_caps.szPname).c_str();
        // MOD_MIDIPORT marks a real hardware port, as opposed to a software synthesizer or a
        // mapper.
        if (m_caps.wTechnology == MOD_MIDIPORT) {
            m_flags |= kHardwarePort;
        }
    }
}

KxMIDIOutPortMME::~KxMIDIOutPortMME() {
    MIDICloseOutputDevice();
    std::free(m_copy);
}

// Groups winmm results under the port's codes. MIDIERR_STILLPLAYING has no case here and becomes
// KxERR_MIDI_ERROR, because MIDICloseOutputDevice deals with it itself.
KxErr KxMIDIOutPortMME::mapResult(MMRESULT result) const {
    switch (result) {
    case MMSYSERR_NOERROR:
        return KxERRSUCCESS;
    case MMSYSERR_BADDEVICEID:
    case MMSYSERR_INVALHANDLE:
    case MIDIERR_NODEVICE:
        return KxERR_MIDI_NO_DEVICE;
    case MMSYSERR_ALLOCATED:
    case MIDIERR_NOTREADY:
        return KxERR_MIDI_BUSY;
    case MMSYSERR_INVALPARAM:
    case MIDIERR_UNPREPARED:
        return KxERR_MIDI_INVALID_ARGUMENT;
    case MMSYSERR_NOMEM:
        return KxERR_MIDI_NO_MEMORY;
    default:
        return KxERR_MIDI_ERROR;
    }
}

void KxMIDIOutPortMME::MIDIOutProc(HANDLE handle, UINT message, DWORD_PTR, DWORD_PTR parameter1, DWORD_PTR) {
    switch (message) {
    case MOM_OPEN:
    case MOM_CLOSE:
        return;
    case MOM_DONE: {
        auto* header = reinterpret_cast<MIDIHDR*>(parameter1);
        if (header != nullptr) {
            // Unpreparing clears MHDR_PREPARED, which is what lets the next sendLong through. It
            // comes before the event so that the woken sender finds the header free.
            midiOutUnprepareHeader(handle, header, sizeof *header);
            SetEvent(reinterpret_cast<HANDLE>(header->dwUser));
        }
        return;
    }
    default:
        KxUpdateLog("KxMIDIOutPortMME::MIDIOutProc() unrecognized wMsg 0x%x \n", message);
        return;
    }
}

KxErr KxMIDIOutPortMME::open() {
    if (m_handle != nullptr) {
        const KxErr closed = MIDICloseOutputDevice();
        if (closed < 0) {
            return closed;
        }
    }
    const MMRESULT result =
        midiOutOpen(&m_handle, m_deviceId, reinterpret_cast<DWORD_PTR>(&MIDIOutProc), 0, CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR) {
        m_handle = nullptr;
    }
    // Closing drops the event along with the handle, so a reopened port needs a new one. It is
    // auto-reset and starts unsignalled.
    if (m_done == nullptr) {
        m_done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    return mapResult(result);
}

KxErr KxMIDIOutPortMME::MIDICloseOutputDevice() {
    KxErr result = KxERRSUCCESS;
    if (m_handle != nullptr) {
        MMRESULT closed = midiOutClose(m_handle);
        if (closed != MMSYSERR_NOERROR) {
            KxUpdateLog("KxMIDIOutPortMME::MIDICloseOutputDevice Failed to Close Output Device\n");
            // A message still playing blocks the close; the reset ends it and the close is tried
            // once more.
            if (closed == MIDIERR_STILLPLAYING) {
                if (midiOutReset(m_handle) != MMSYSERR_NOERROR) {
                    result = KxERR_MIDI_BUSY;
                } else {
                    closed = midiOutClose(m_handle);
                    result = closed == MMSYSERR_NOERROR ? KxERRSUCCESS : KxERR_MIDI_CLOSE_FAILED;
                }
            } else {
                result = KxERR_MIDI_CLOSE_FAILED;
            }
        }
        if (closed == MMSYSERR_NOERROR) {
            m_handle = nullptr;
            // Cleared flags keep a message from the old handle from blocking sends on the next
            // one.
            m_header = MIDIHDR{};
        }
    }
    if (m_done != nullptr) {
        CloseHandle(m_done);
        m_done = nullptr;
    }
    return result;
}

KxErr KxMIDIOutPortMME::sendLong(const std::uint8_t* bytes, std::uint32_t length) {
    if (m_handle == nullptr) {
        return KxERR_MIDI_NOT_OPEN;
    }
    if (bytes == nullptr || length == 0) {
        return KxERR_MIDI_INVALID_ARGUMENT;
    }
    // The driver reads m_copy until the message is done, so it must be neither overwritten nor
    // moved by realloc before then.
    if ((m_header.dwFlags & (MHDR_PREPARED | MHDR_INQUEUE)) != 0) {
        return KxERR_MIDI_SYSEX_IN_FLIGHT;
    }
    if (m_copyCapacity < length) {
        // The copy only grows and is kept between sends. When realloc fails the old block is still
        // valid, so m_copy and its capacity stay as they were.
        char* grown = static_cast<char*>(std::realloc(m_copy, length));
        if (grown == nullptr) {
            return kNoMemory;
        }
        m_copy = grown;
        m_copyCapacity = length;
    }
    std::memcpy(m_copy, bytes, length);
    m_header = MIDIHDR{};
    m_header.lpData = m_copy;
    m_header.dwBufferLength = length;
    m_header.dwUser = reinterpret_cast<DWORD_PTR>(m_done);
    MMRESULT result = midiOutPrepareHeader(m_handle, &m_header, sizeof m_header);
    if (result != MMSYSERR_NOERROR) {
        midiOutUnprepareHeader(m_handle, &m_header, sizeof m_header);
        return mapResult(result);
    }
    // Clears a signal left by an earlier message whose wait had already run out, which would
    // otherwise end this wait at once.
    ResetEvent(m_done);
    result = midiOutLongMsg(m_handle, &m_header, sizeof m_header);
    if (result != MMSYSERR_NOERROR) {
        midiOutUnprepareHeader(m_handle, &m_header, sizeof m_header);
        KxUpdateLog("midiOutLongMsg failed.\n");
    } else if (WaitForSingleObject(m_done, (length + 2) / 3 * 2) != WAIT_OBJECT_0) {
        // MIDI carries about three bytes per millisecond, so 300 bytes are given 200 ms. After a
        // timeout the header can still be marked, and then the next sendLong returns
        // KxERR_MIDI_SYSEX_IN_FLIGHT.
        KxUpdateLog("Timed out sending midi sysex!\n");
    }
    return mapResult(result);
}

KxErr KxMIDIOutPortMME::sendShort(const std::uint8_t* bytes) {
    if (m_handle == nullptr) {
        return KxERR_MIDI_NOT_OPEN;
    }
    if (bytes == nullptr) {
        return KxERR_MIDI_INVALID_ARGUMENT;
    }
    // The status byte alone decides how many bytes are read from the caller; a length of zero
    // means it cannot be sent as a short message.
    const int length = KxMidiMessageLength(bytes[0]);
    if (length == 0) {
        return KxERR_MIDI_INVALID_ARGUMENT;
    }
    DWORD packed = 0;
    for (int i = 0; i < length; ++i) {
        // The first byte goes lowest, as winmm expects: 90 3C 7F becomes 0x7F3C90.
        packed |= DWORD(bytes[i]) << (8 * i);
    }
    return mapResult(midiOutShortMsg(m_handle, packed));
}
