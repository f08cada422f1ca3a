#pragma once
// The librarian over the whole stack: the real device center with the floor unit's device over
// the stand-in interface library installed in a machine root, the librarian's resources and the
// unit's numbering from the catalogue in data/ (or, for a test that needs its exact contents,
// the small device test table written into a folder of its own), and an application delegate
// that records what reaches the application.

#include "devlib/channel/IDevicePort.h"
#include "devlib/channel/KxPortMode.h"
#include "devlib/devices/tests/DeviceCenterFixture.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "platform/win32/WinModule.h"
#include "testsupport/presets/KxOrvexModelScope.h"
#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include "edlib/IEdLibNotificationDelegate.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AppNote {
    std::string name;
    KxVariant payload;
    // The platform clock's tick count when the note reached the application.
    std::uint64_t tick = 0;
    // The thread that posted it, and whether that was the thread the recorder's queue test names.
    std::uint32_t thread = 0;
    bool onQueue = false;
};

class AppRecorder : public IEdLibNotificationDelegate {
public:
    void handleEdLibNotification(const KxString& name, const KxVariant* payload, void* context) override;
    std::vector<AppNote> take();
    // The names of the notes taken so far, in order, without taking them.
    std::vector<std::string> names();
    void* expectedContext = nullptr;
    bool wrongContext = false;
    // Set by a test that tells a context's queue thread apart: true on that thread.
    std::function<bool()> queueThread;

private:
    std::mutex m_mutex;
    std::vector<AppNote> m_notes;
};

class LibrarianFixture : public DeviceCenterFixture {
public:
    // The transport of the units the fixture attaches; on the driver transport the real
    // interface library, back-end and driver serve the unit's own USB face.
    explicit LibrarianFixture(SimMachine::Transport transport = SimMachine::Transport::StandIn)
        : m_transport(transport) {}
    void SetUp() override;
    void TearDown() override;

    // Attaches a unit and makes the center know it; its machine id.
    int attachUnit(const std::string& serial);
    // The center's handle of the only (or the given) connected device, made active.
    DEVHANDLE activate(int index = 0);
    // connect with the device's identity and its three ports.
    std::int32_t connectDevice(DEVHANDLE handle, int portCount = 3);
    SimFloorUnit& unit(int id = 0);
    // The device test table's models, symbols and new preset as the resources folder's files.
    void writeTestTable();
    // The Editor and Librarian requests the unit received after the first `from`, as
    // "op <n> <body>".
    std::vector<std::string> requestsSince(std::size_t from, int id = 0);
    std::size_t requestCount(int id = 0);
    // Lets the librarian's and the contexts' threads run until all wait again.
    static void settleThreads();

    // Set by a test's constructor: the device test table instead of the catalogue.
    bool m_testTable = false;
    // Set by a test's constructor: the unit's setlists and presets per setlist.
    int m_unitSetlists = 8;
    int m_unitPresets = 128;
    const SimMachine::Transport m_transport;
    HMODULE m_driver = nullptr;
    std::string m_resources;
    std::unique_ptr<KxOrvexModelScope> m_models;
    std::unique_ptr<KxOrvexTestSymbolTable> m_symbols;
    OrvexEditorLibrarian* m_librarian = nullptr;
    AppRecorder m_app;
    int m_unitId = 0;
};

// The table as the resources folder's "orvex.sym".
std::string symbolFile(const OrvexSymbolTable& table);

// A note's payload as an int32 (bare integers) or -1000000 when it is not one.
std::int32_t bareInt(const AppNote& note);
