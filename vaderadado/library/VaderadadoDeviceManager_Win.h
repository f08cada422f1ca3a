#pragma once
// The device manager on the platform's device services: it lists the supported USB devices and
// pairs each with the kernel driver's interface below it, loads back-ends, and follows arrival
// and removal through a hidden window on a monitor thread of its own.

#include "platform/win32/WinDeviceNotify.h"
#include "vaderadado/foundation/Event.h"
#include "vaderadado/foundation/KxThread.h"
#include "vaderadado/library/VaderadadoDeviceManager.h"

#include <memory>

class VaderadadoDeviceManager_Win : public VaderadadoDeviceManager {
public:
    // The private message that stops the monitor: the application range's base plus 999.
    static constexpr UINT kStopMonitorMessage = WM_APP + 999;

    VaderadadoDeviceManager_Win() = default;
    ~VaderadadoDeviceManager_Win() override;

    // Configuration, enumeration, pruning, then the monitor, waited for until it is ready.
    VaderadadoResult initialize() override;
    // The library's own module version, packed.
    VaderadadoResult readVersion(std::uint32_t* version) override;
    void shutdown() override;
    VaderadadoResult openPipe(std::uint32_t index, VaderadadoPipe* pipe) override;
    VaderadadoResult deviceArrived(const char16_t* interfacePath) override;

    // With a filter, only the interface with that path (without regard to case); `listed` tells
    // whether a new record was listed and `index` its descriptor index.
    VaderadadoResult enumerateDevices(const char16_t* filter, bool* listed, std::uint32_t* index);
    VaderadadoResult pruneDevices();

    // The library's own module file name.
    static const char16_t* moduleFileName();

private:
    static std::uint32_t monitorThreadProc(void* manager);
    static LRESULT monitorWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void stopMonitor();
    // With the lock held: loads the new pipe's back-end and starts it with the pipe's record.
    VaderadadoResult startBackend(VaderadadoPipeContext& context);

    std::unique_ptr<kxdrv::KxThread> m_monitorThread;
    std::unique_ptr<kxdrv::Event> m_readyEvent;
    HWND m_monitorWindow = nullptr;
    HDEVNOTIFY m_notification = nullptr;
};
