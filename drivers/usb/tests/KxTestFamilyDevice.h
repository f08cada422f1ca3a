#pragma once
// A device object for the driver's tests, standing in for a family: it starts with a status the
// test sets, configures every interface at setting 0 with the vendor interface's pipes, runs an
// engine thread that lingers after its stop as long as the test asks, enables a set of messages
// and answers IM_AUDIO_GET_FORMAT through a forwarder,
// counts the application contexts opened and closed, and answers one control code of its own
// with what the calling handle's file context holds.

#include "drivers/usb/KxUsbAudioDevice.h"

#include <atomic>
#include <cstdint>

constexpr ULONG kTestQueryFile = 0x80002FF0;
// The reply of IM_AUDIO_GET_FORMAT: a header {16, 577, 0} and this word.
constexpr std::uint32_t kTestFormatWord = 0x0000BB80;
constexpr UCHAR kVendorInterface = 3;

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
    std::atomic<int> powerPolicies{0};
    std::atomic<int> engineThreadsStarted{0};
    std::atomic<int> engineThreadsEnded{0};
    std::atomic<ULONG> engineLingerMs{0};
    // The device object made last, until it goes.
    std::atomic<KxUsbAudioDevice*> last{nullptr};
};
KxTestFamilyCounts& kxTestFamilyCounts();

KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device);
