#pragma once
// A machine root of its own with the stand-in interface library installed in its common
// application data, virtual time, the debugger output caught, and the real Windows center whose
// factory makes scripted devices. The scripted device stands in for the floor unit's class: it
// keeps the descriptor, names itself by product and does what its script says.

#include "devlib/devices/KxDevice.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "sim/machine/SimMachine.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct DeviceScript {
    KxErr initResult = 0;
    KxErr openResult = 0;
    std::int32_t stateAfterInit = 0;
    bool environmentValid = true;
    bool needsRescan = false;
};

class ScriptedDevice : public KxDevice {
public:
    ScriptedDevice(KxDeviceCenterBase* center, const DeviceScript& script)
        : KxDevice(center), m_script(script) {}

    KxErr initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) override;
    KxErr connectWithObj(const KxDeviceDescriptor*) override { return 0; }
    KxErr disconnect() override;
    void surpriseRemoval() override { ++removals; }
    KxErr open() override;
    KxErr close() override;
    IDevicePort* getPort(KxPortMode) override { return nullptr; }
    KxErr refreshDeviceInfo(const KxDeviceDescriptor*) override { return 0; }
    bool needsRescanAfterRemoval() override { return m_script.needsRescan; }
    KxErr prepareForUpdating() override { return -3; }
    KxErr prepareForDeviceInfo() override { return 0; }

    void setEnvironmentValid(bool valid) { m_environmentValid = valid ? 1 : 0; }

    int opens = 0;
    int closes = 0;
    int disconnects = 0;
    int removals = 0;

private:
    DeviceScript m_script;
};

struct Note {
    DEVHANDLE handle;
    std::string name;
    std::int32_t state;
};

class NoteRecorder : public IKxDeviceLibNotificationDelegate {
public:
    void handleKxDeviceLibNotification(DEVHANDLE handle, const KxString& name, const KxVariant& info,
                                       void* context) override;
    std::vector<Note> take();
    // Runs on the posting thread after the note is recorded.
    std::function<void(const Note&)> onNote;
    void* expectedContext = nullptr;
    bool wrongContext = false;

private:
    std::mutex m_mutex;
    std::vector<Note> m_notes;
};

class DeviceCenterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Installs the stand-in into the machine root's common application data.
    void installLibrary();
    // Starts the center with the scripted maker; its result.
    KxErr start();
    void stop();

    static int attach(const std::string& serial, std::uint16_t productId = 0x4241,
                      const std::string& driverVersion = "1.0.0.0");
    // Lets every other thread run until all wait again: virtual time moves only then.
    static void settle();
    std::vector<std::string> lines(const std::string& containing);
    std::vector<DEVHANDLE> connected();
    // The scripted device of a handle, null when none is filed under it.
    ScriptedDevice* device(DEVHANDLE handle);
    void postNotice(WPARAM event, const GUID& interfaceClass);

    std::unique_ptr<KxTestFolder> m_folder;
    std::string m_root;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    KxDeviceCenter_Win* m_center = nullptr;
    NoteRecorder m_notes;
    std::mutex m_linesMutex;
    std::vector<std::string> m_lines;
};

bool acceptEveryDevice(const KxVariant& info);

// What the next scripted devices do, and how many the factory has made.
extern DeviceScript gScript;
extern int gMade;
