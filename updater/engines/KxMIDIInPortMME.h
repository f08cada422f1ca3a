#pragma once
// One system MIDI input device through winmm: sixteen 1024-byte buffers stay queued while it is
// open, and each one that comes back is handed to the callback and queued again at once.

#include "foundation/KxErr.h"
#include "foundation/KxString.h"
#include "platform/mme/WinMme.h"

#include <atomic>
#include <cstdint>

class IKxMidiInputCallback;

class KxMIDIInPortMME {
public:
    static constexpr int kBufferCount = 16;
    static constexpr DWORD kBufferSize = 1024;

    explicit KxMIDIInPortMME(UINT deviceId);
    virtual ~KxMIDIInPortMME();
    KxMIDIInPortMME(const KxMIDIInPortMME&) = delete;
    KxMIDIInPortMME& operator=(const KxMIDIInPortMME&) = delete;

    virtual const KxString& name() const { return m_name; }
    virtual bool isOpen() const { return m_handle != nullptr; }
    virtual KxErr open(IKxMidiInputCallback* callback);
    virtual KxErr close();
    virtual KxErr start();
    virtual KxErr stop();
    virtual bool available() const { return m_available; }
    virtual void MIDIInProc(HMIDIIN handle, UINT message, DWORD_PTR parameter1, DWORD_PTR parameter2);
    virtual KxErr prepareBuffers();
    virtual void releaseBuffers();
    virtual KxErr mapResult(MMRESULT result) const;

    int queuedBuffers() const { return m_queued; }

private:
    static void callback(HANDLE handle, UINT message, DWORD_PTR instance, DWORD_PTR parameter1,
                         DWORD_PTR parameter2);

    IKxMidiInputCallback* m_callback = nullptr;
    UINT m_deviceId;
    HMIDIIN m_handle = nullptr;
    MIDIINCAPSW m_caps{};
    KxString m_name;
    MIDIHDR m_headers[kBufferCount]{};
    char* m_buffers[kBufferCount]{};
    int m_queued = 0;
    std::atomic<bool> m_stopped{false};
    bool m_available = true;
};
