#pragma once
// A simulated computer for the editor program's tests: a machine root of its own with the
// stand-in interface library, one floor unit attached, the real device center, the editor
// library's resources generated from the catalogue in data/, and HOME, the XDG folders and
// TMPDIR inside the root for as long as the machine lives. The platform clock runs on virtual
// time for the library's and the unit's threads. A Qt thread (the GUI thread, the bridge's
// worker) holds time still only while it runs: it leaves the clock whenever its event loop
// blocks, so time moves while it waits for events (see EditorEventLoop.h).
// On the driver transport the real interface library, its back-end and the USB driver are
// installed in the root instead of the stand-in library, and the unit's own USB face serves them.

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxString.h"
#include "platform/win32/WinTypes.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class IKxEditorLibrarian;
class QThread;

class EditorTestMachine {
public:
    struct Options {
        int setlists = 8;
        int presets = 128;
        int irs = 128;
        // False: no unit at start and no device center of the machine's own (a program's
        // device controller makes it); units come with plugUnit.
        bool unit = true;
        // The transport of the machine's units, the one at start and those plugged in.
        SimMachine::Transport transport = SimMachine::Transport::StandIn;
    };

    EditorTestMachine();
    explicit EditorTestMachine(const Options& options);
    ~EditorTestMachine();
    EditorTestMachine(const EditorTestMachine&) = delete;
    EditorTestMachine& operator=(const EditorTestMachine&) = delete;

    // True once the unit is attached and the center has opened it.
    bool ready() const { return m_handle != 0; }
    const std::string& root() const { return m_folder->host(); }
    // The editor library's resources folder, ending with a slash.
    std::string resources() const;
    SimFloorUnit& unit();
    KxDeviceCenter_Win& center() { return *m_center; }

    // A unit plugged in while the machine runs (product 0x4241 the floor unit, 0x4242 the rack
    // unit); its id, 0 when the machine refuses it. With a state folder the unit keeps its state
    // there, so a unit plugged again with the same folder comes back as it left.
    int plugUnit(const std::string& serial, std::uint16_t productId = 0x4241,
                 std::uint32_t firmware = SimFloorUnit::kDefaultFirmware,
                 const std::string& stateFolder = "");
    bool unplugUnit(int id);
    SimFloorUnit* unitOf(int id);

    // The identity the device controller hands the bridge before it connects.
    std::string udid() const;
    std::uint32_t deviceId() const;
    std::uint32_t firmwareVersion() const;
    // connect with the unit's identity and its three ports; the librarian's result.
    std::int32_t connect(IKxEditorLibrarian* librarian);

    // The thread leaves the clock each time its event loop blocks and joins it again when the loop
    // wakes; the thread must have an event loop.
    static void followEventLoop(QThread* thread);
    // True when the calling thread's event dispatcher delivers posted events only after it woke
    // (signalled awake), as the Unix one does; the glib one delivers them before, unseen by the
    // clock (set QT_NO_GLIB before the application is made).
    static bool canFollowEventLoop();
    // The calling thread leaves the clock, or joins it again: around a wait outside the platform
    // (joining a thread) while time must move.
    static void leaveClock();
    static void joinClock();

    // The unit's requests since the first `from`, as "op <channel> <opcode>".
    std::size_t requestCount();
    std::vector<std::pair<int, int>> opsSince(std::size_t from);
    int protocolErrors();

private:
    void setEnvironment(const char* name, const std::string& value);

    std::unique_ptr<KxTestFolder> m_folder;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    std::vector<std::pair<std::string, std::unique_ptr<std::string>>> m_savedEnvironment;
    KxDeviceCenter_Win* m_center = nullptr;
    HMODULE m_driver = nullptr;
    Options m_options;
    int m_unitId = 0;
    unsigned m_handle = 0;
};
