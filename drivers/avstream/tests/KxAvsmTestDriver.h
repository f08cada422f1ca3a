#pragma once
// A small WDM driver that stands below the stream filter driver in tests where the USB driver
// does not serve the product: it answers AVSM_GET_PID and AVSM_GET_SHARED_BUFFER from its knobs
// and AVSM_SHARED_BUFFER_READY by setting the ready mark, and counts what it was sent. Each
// device it adds owns a zeroed AVStream block, freed when the device goes.

#include "platform/kernel/IoWdm.h"
#include "platform/kernel/KxKernelHost.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <cstdint>
#include <string>
#include <vector>

struct KxAvsmTestDriver {
    static constexpr const char16_t* kName = u"KxAvsmTestDriver.sys";

    struct Knobs {
        std::uint32_t productId = 0x4241;
        bool failPid = false;
        bool failBuffer = false;
        // The first message with this code is kept pending until completeHeld (0: none).
        std::uint32_t holdMessage = 0;
        // The bytes a MIDI retrieve is answered with at once (cut to its buffer).
        std::vector<std::uint8_t> midiIn;
    };
    static Knobs& knobs();
    // The codes of every message received, in order.
    static std::vector<std::uint32_t>& messages();
    // Every internal control request other than a message: its code and input.
    struct Control {
        std::uint32_t code;
        std::vector<std::uint8_t> input;
        std::uint32_t outputLength = 0;
    };
    static std::vector<Control>& controls();
    // The answer to the next control requests other than messages (success by default).
    static NTSTATUS& controlStatus();
    // Threshold requests are kept pending until completed here (or failed when capture stops or
    // the device goes); the number completed.
    static ULONG completeThresholds(NTSTATUS status = STATUS_SUCCESS);
    // Answers the held message as usual (success) or fails it with `status`; false when none is
    // held. Removal of the device fails it with STATUS_DEVICE_REMOVED.
    static bool completeHeld(NTSTATUS status = STATUS_SUCCESS);
    static bool holdsMessage();
    // A pin may send its threshold from its processing thread: waits until `count` are pending
    // (at most 10 s) and gives the number pending.
    static ULONG waitForThresholds(ULONG count);
    // Puts the filter's static data ranges back to the values its image is loaded with.
    static void restoreLoadTimeRanges();

    // Registers this driver and the stream filter driver as in-process modules, on virtual time;
    // both are unregistered by the destructor.
    KxAvsmTestDriver();
    ~KxAvsmTestDriver();
    KxAvsmTestDriver(const KxAvsmTestDriver&) = delete;
    KxAvsmTestDriver& operator=(const KxAvsmTestDriver&) = delete;

    // A device with this driver below the stream filter driver; 0 when it did not start.
    static KxKernelHost::DeviceId addDevice(NTSTATUS* status = nullptr);

    // The stream filter driver's device of a device added here.
    static PDEVICE_OBJECT top(KxKernelHost::DeviceId id);
    // A create sent to `top` with `name` as its file name, then closed when it opened; the
    // create's status.
    static NTSTATUS openAndClose(PDEVICE_OBJECT top, const std::u16string& name);

private:
    KxVirtualTimeScope m_time;
    KxTestFolder m_folder;
    void* m_module = nullptr;
    void* m_filter = nullptr;
};
