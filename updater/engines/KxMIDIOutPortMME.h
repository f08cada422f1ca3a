#pragma once
// One system MIDI output device through winmm: short messages, and one system-exclusive message
// at a time from a copy, waited for about twice as long as the wire takes.

#include "foundation/KxErr.h"
#include "foundation/KxString.h"
#include "platform/mme/WinMme.h"

#include <cstdint>

class KxMIDIOutPortMME {
public:
    static constexpr std::uint32_t kHardwarePort = 0x1;

    explicit KxMIDIOutPortMME(UINT deviceId);
    virtual ~KxMIDIOutPortMME();
    KxMIDIOutPortMME(const KxMIDIOutPortMME&) = delete;
    KxMIDIOutPortMME& operator=(const KxMIDIOutPortMME&) = delete;

    virtual const KxString& name() const { return m_name; }
    virtual bool isOpen() const { return m_handle != nullptr; }
    virtual KxErr open();
    virtual KxErr MIDICloseOutputDevice();
    virtual KxErr sendLong(const std::uint8_t* bytes, std::uint32_t length);
    virtual KxErr sendShort(const std::uint8_t* bytes);
    virtual std::uint32_t flags() const { return m_flags; }
    virtual KxErr mapResult(MMRESULT result) const;

private:
    static void MIDIOutProc(HANDLE handle, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                            DWORD_PTR parameter2);

    KxString m_name;
    MIDIOUTCAPSW m_caps{};
    HMIDIOUT m_handle = nullptr;
    MIDIHDR m_header{};
    UINT m_deviceId;
    char* m_copy = nullptr;
    std::uint32_t m_copyCapacity = 0;
    std::uint32_t m_flags = 0;
    HANDLE m_done = nullptr;
};
