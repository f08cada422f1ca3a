#pragma once
// The updater's device center as the application runs it: a machine root of its own with the
// stand-in interface library installed, virtual time, the debugger output caught, the real
// factory and the simulated units of sim/machine.

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Note {
    DEVHANDLE handle;
    std::string name;
    // "DeviceState" of a dictionary, the integer of an end notice.
    std::int32_t value;
    float progress;
};

class NoteRecorder : public IKxDeviceLibNotificationDelegate {
public:
    void handleKxDeviceLibNotification(DEVHANDLE handle, const KxString& name, const KxVariant& info,
                                       void* context) override;
    std::vector<Note> take();
    std::vector<Note> peek();

private:
    std::mutex m_mutex;
    std::vector<Note> m_notes;
};

class UpdaterCenterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    KxErr start(EnvironmentCallback callback);
    void stop();
    int attachUnit(const std::string& serial, std::uint16_t productId = 0x4241,
                   std::uint32_t firmware = SimFloorUnit::kDefaultFirmware);
    // Lets the device-change thread run, on virtual time, until check holds (false after a
    // virtual minute).
    static bool waitUntil(const std::function<bool()>& check, int limitMs = 60000);
    std::vector<std::string> lines(const std::string& containing);
    std::vector<DEVHANDLE> connected();
    KxOrvexDevice* orvex(DEVHANDLE handle);
    std::string interlockPath() const { return m_root + "/ProgramData/Tarsel/OrvexInterlock"; }
    // Whether another handle can take the interlock now (it is let go at once).
    bool interlockFree() const;

    // The stand-in library, or the real one with its back-end and the driver over the simulated
    // USB bus (set before SetUp).
    SimMachine::Transport m_transport = SimMachine::Transport::StandIn;
    HMODULE m_driver = nullptr;
    std::unique_ptr<KxTestFolder> m_folder;
    std::string m_root;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    KxDeviceCenter_Win* m_center = nullptr;
    NoteRecorder m_notes;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

bool acceptEveryDevice(const KxVariant& info);
// The floor unit only: the rack is refused.
bool acceptFloorUnitOnly(const KxVariant& info);
