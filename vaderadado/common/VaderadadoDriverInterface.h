#pragma once
// What the kernel driver offers user mode: its device interface class, the reference string
// under which it registers the interface, the name that opens a process's callback handle, and
// its buffered control codes: four for user mode, the internal ones of the stream driver, and the
// two of its USB library.

#include "platform/win32/WinGuid.h"

#include <cstdint>

// {5C2E8A41-7B3D-4F19-A6E2-0D9B31C47F58}
constexpr GUID kVaderadadoDriverInterfaceClass = {
    0x5C2E8A41, 0x7B3D, 0x4F19, {0xA6, 0xE2, 0x0D, 0x9B, 0x31, 0xC4, 0x7F, 0x58}};
constexpr char16_t kVaderadadoDriverReference[] = u"VaderadadoDevice";
// Appended to the interface path, with a backslash before it, to open the callback handle.
constexpr char16_t kVaderadadoCallbackDeviceName[] = u"VaderadadoCallbackDevice";
// The stream filter driver above the USB driver passes down every request whose file name begins
// with this (compared without regard to case); both names above do, no kernel-streaming name does.
constexpr char16_t kVaderadadoPassThroughPrefix[] = u"\\Vaderadado";
constexpr unsigned kVaderadadoPassThroughPrefixLength = 11;

enum : std::uint32_t {
    KX_IOCTL_MESSAGE = 0x80002000,
    KX_IOCTL_DEV_CAPS = 0x80002004,
    KX_IOCTL_CALLBACK = 0x80002008,
    KX_IOCTL_GET_APP_CONTEXT = 0x8000200C,
    KX_INTERNAL_IOCTL_MIDI_ACTIVATE = 0x80002400,
    KX_INTERNAL_IOCTL_MIDI_DEACTIVATE = 0x80002404,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD = 0x80002410,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER = 0x80002418,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS = 0x8000241C,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS = 0x80002420,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS = 0x80002424,
    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS = 0x80002428,
    // Accepted with success and no work.
    KX_INTERNAL_IOCTL_NOP = 0x8000242C,
    KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER = 0x80002430,
    KX_INTERNAL_IOCTL_MIDI_RETRIEVE = 0x80002436,
    KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR = 0x80002800,
    KX_USBLIB_IOCTL_GET_DEVICE_STATUS = 0x80002804,
};
