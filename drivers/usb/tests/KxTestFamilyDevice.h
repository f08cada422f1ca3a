#pragma once
// A device object for the shell's tests, standing in for a family: it starts with a status the
// test sets, counts the application contexts opened and closed, and answers one control code
// with what the calling handle's file context holds.

#include "drivers/usb/KxUsbAudioDevice.h"

#include <atomic>
#include <cstdint>

constexpr ULONG kTestQueryFile = 0x80002FF0;

// The answer to kTestQueryFile.
struct KxTestFileRecord {
    std::uint64_t userAddress;
    std::uint64_t userAsioArea;
    std::uint32_t mappedBytes;
};

struct KxTestFamilyCounts {
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    std::atomic<int> surpriseRemovals{0};
    std::atomic<int> live{0};
    std::atomic<NTSTATUS> startStatus{STATUS_SUCCESS};
};
KxTestFamilyCounts& kxTestFamilyCounts();

KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device);
