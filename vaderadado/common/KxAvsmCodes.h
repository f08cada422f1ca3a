#pragma once
// The AVSM stream messages the AVStream driver sends the USB driver (KX_IOCTL_MESSAGE, internal),
// and the pin kinds they name.

#include <cstdint>

enum KxAvsmCode : std::uint32_t {
    AVSM_SET_FORMAT = 0x90000000,
    AVSM_GET_SHARED_BUFFER = 0x90000001,
    AVSM_SHARED_BUFFER_READY = 0x90000002,
    AVSM_START = 0x90000003,
    AVSM_STOP = 0x90000004,
    AVSM_GET_PID = 0x90000005,
};

enum KxAvsmPinKind : std::uint32_t {
    AVSM_AUDIO_CAPTURE_PIN = 1,
    AVSM_AUDIO_RENDER_PIN = 2,
    AVSM_MIDI_CAPTURE_PIN = 4,
    AVSM_MIDI_RENDER_PIN = 8,
};
