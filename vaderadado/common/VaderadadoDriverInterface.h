#pragma once
// What the kernel driver offers user mode: its device interface class, the reference string
// under which it registers the interface, the name that opens a process's callback handle, and
// its four buffered control codes.

#include "platform/win32/WinGuid.h"

#include <cstdint>

// {5C2E8A41-7B3D-4F19-A6E2-0D9B31C47F58}
constexpr GUID kVaderadadoDriverInterfaceClass = {
    0x5C2E8A41, 0x7B3D, 0x4F19, {0xA6, 0xE2, 0x0D, 0x9B, 0x31, 0xC4, 0x7F, 0x58}};
constexpr char16_t kVaderadadoDriverReference[] = u"VaderadadoDevice";
// Appended to the interface path, with a backslash before it, to open the callback handle.
constexpr char16_t kVaderadadoCallbackDeviceName[] = u"VaderadadoCallbackDevice";

enum : std::uint32_t {
    KX_IOCTL_MESSAGE = 0x80002000,
    KX_IOCTL_DEV_CAPS = 0x80002004,
    KX_IOCTL_CALLBACK = 0x80002008,
    KX_IOCTL_GET_APP_CONTEXT = 0x8000200C,
};
