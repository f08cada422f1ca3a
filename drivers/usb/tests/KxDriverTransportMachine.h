#pragma once
// A machine root with the real interface library and back-end installed, the driver registered
// in-process with the test family (or the real family G) for family G, and one unit attached on
// the driver transport.
// The library's exports are bound by name as an application binds them. Used by the tests and
// the benchmarks of the callback path; it checks nothing itself.

#include "drivers/usb/KxDeviceFamily.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "platform/win32/WinModule.h"
#include "sim/usb/SimUsbDescriptors.h"
#include "testsupport/KxTestFolder.h"
#include "vaderadado/library/Vaderadado.h"

#include <functional>
#include <memory>
#include <string>

class SimFloorUnitUsb;
class SimUsbModel;

class KxDriverTransportMachine {
public:
    struct Library {
        decltype(&VaderadadoInit) init = nullptr;
        decltype(&VaderadadoCleanup) cleanup = nullptr;
        decltype(&VaderadadoGetDescriptorCount) count = nullptr;
        decltype(&VaderadadoGetDescriptors) get = nullptr;
        decltype(&VaderadadoOpenPipe) openPipe = nullptr;
        decltype(&VaderadadoGetApplicationId) applicationId = nullptr;
        decltype(&VaderadadoRegisterCallback) registerCallback = nullptr;
        decltype(&VaderadadoMessage) message = nullptr;
        decltype(&VaderadadoClosePipe) closePipe = nullptr;
    };

    // Every debug output line goes to `log`, or without one to the sink as KX_LOG says. With `clients` the
    // test family streams, serves the messages with the message device's handlers and runs its transfers
    // through the audio clients; the unit's bus keeps the bytes. With `floorUnit` the real family G drives
    // the unit's own USB face instead.
    explicit KxDriverTransportMachine(std::function<void(const std::string&)> log = {}, bool clients = false,
                                      bool floorUnit = false);
    // Another product's USB face with its descriptors, served by the driver's own family for the
    // product id.
    KxDriverTransportMachine(std::uint16_t productId, const SimUsbDescriptors& descriptors,
                             std::shared_ptr<SimUsbModel> model);
    ~KxDriverTransportMachine();
    KxDriverTransportMachine(const KxDriverTransportMachine&) = delete;
    KxDriverTransportMachine& operator=(const KxDriverTransportMachine&) = delete;

    // The machine's id of the unit, 0 when it did not attach or has gone.
    int id() const { return m_id; }
    // The library cleaned up and the unit detached; the destructor does it too.
    void stop();
    bool detach();
    bool surpriseRemove();

    // Loads the library, binds its exports and initialises it; false when any step fails.
    bool start();
    const Library& api() const { return m_api; }
    // Opens the unit's pipe (its reader started) and registers `callback` for IM_ASIO_CALLBACK.
    VaderadadoResult openPipe(VaderadadoCallbackFunc callback, void* user);
    VaderadadoPipe pipe() const { return m_pipe; }
    // The driver's device object of the unit, null until it exists.
    KxUsbAudioDevice* device() const;
    // The unit's USB face; null without `floorUnit`.
    std::shared_ptr<SimFloorUnitUsb> face() const;

    // The product ids the machine root's interface-library configuration maps to the back-end:
    // every id of the driver's table.
    static const std::uint16_t kProductIds[16];

private:
    void prepareRoot(std::function<void(const std::string&)> log);

    KxTestFolder m_folder;
    HMODULE m_driver = nullptr;
    HMODULE m_library = nullptr;
    Library m_api;
    bool m_started = false;
    bool m_floorUnit = false;
    bool m_product = false;
    KxDeviceFamily m_family = KxDeviceFamily::G;
    int m_id = 0;
    VaderadadoPipe m_pipe = nullptr;
};
