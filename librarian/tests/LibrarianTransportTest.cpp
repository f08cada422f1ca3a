// One scenario of the device library and the librarian against the floor unit, run once through
// the stand-in interface library and once through the real chain (interface library, back-end,
// kernel stand-in, the driver's family G, the simulated USB bus and the unit's face), each on a
// machine root of its own with the same unit contents: discovery and the firmware, the
// librarian's connect sequence, the edit buffer, preset 1 read, written and read back, a
// front-panel preset change arriving as a notification, the disconnect. The two runs must agree on the
// notifications and their payloads, the edit buffer's and the preset's contents, the unit's state and the
// records the unit received; the unit counts no protocol error on either. A surprise removal in the middle of
// a preset reload: the device library and the librarian see it alike on both.

#include "devlib/devices/KxOrvexDevice.h"
#include "edlib/KxEdLibDataFile.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxJson.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"
#include "testsupport/KxBothTransports.h"

#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Outcome {
    std::vector<std::string> centerNotes;
    std::vector<std::uint32_t> deviceInfo;
    std::uint32_t firmware = 0;
    std::string firmwareText;
    std::vector<std::string> appNotes;
    std::vector<std::string> handshakes;
    std::string editBuffer;
    std::string preset1;
    std::string writtenPreset1;
    std::string storedPreset1Name;
    std::vector<std::uint8_t> storedPreset1Blob;
    std::string reloadedEditBuffer;
    std::string locator;
    std::vector<std::string> requests;
    std::uint32_t setlist = 0;
    std::uint32_t preset = 0;
    std::string editName;
    std::vector<std::uint8_t> editBlob;
    int protocolErrors = -1;
};

std::string noteWithState(const Note& note) {
    return note.name == "DeviceState" ? note.name + " " + std::to_string(note.state) : note.name;
}

std::string noteText(const AppNote& note) {
    Json::Value json;
    KxVariantToJson(note.payload, json);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return note.name + " " + Json::writeString(writer, json);
}

// A preset file's data without the time of the export.
std::string presetData(const KxBuffer& file) {
    KxString schema;
    std::uint32_t version = 0;
    KxVariant data;
    KxVariant meta;
    if (KxEdLibReadDataFile(file.data(), file.length(), schema, version, data, meta) < 0) {
        return "unreadable";
    }
    Json::Value json;
    KxVariantToJson(data, json);
    json["meta"].removeMember("modifieddate");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, json);
}

constexpr const char* kPreset1 = "kxdevice://0x00210001:2162689/preset/0/0";

class ScenarioRun : public LibrarianFixture {
public:
    explicit ScenarioRun(SimMachine::Transport transport) : LibrarianFixture(transport) {}
    void TestBody() override {}

    bool waitForNote(const char* name, std::size_t count = 1) {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> names = m_app.names();
            if (std::size_t(std::count(names.begin(), names.end(), name)) >= count) {
                return true;
            }
            KxSleep(10);
        }
        return false;
    }
    std::string editBufferBytes() {
        KxBuffer bytes;
        KxOrvexPreset& preset = m_librarian->currentContext()->lockEditBuffer();
        preset.saveToBuffer(bytes);
        m_librarian->currentContext()->unlockEditBuffer();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }
    void takeAppNotes(Outcome& outcome) {
        for (const AppNote& note : m_app.take()) {
            outcome.appNotes.push_back(noteText(note));
        }
    }

    Outcome run() {
        Outcome outcome;
        const DEVHANDLE handle = activate();
        for (const Note& note : m_notes.take()) {
            outcome.centerNotes.push_back(note.name);
        }
        auto* device = static_cast<KxOrvexDevice*>(m_center->deviceForHandle(handle));
        EXPECT_NE(device, nullptr);
        if (device == nullptr) {
            return outcome;
        }
        outcome.deviceInfo.assign(device->deviceInfo(), device->deviceInfo() + 6);
        outcome.firmware = device->firmwareVersion();
        outcome.firmwareText =
            KxOrvexDevice::firmwareVersionText(device->firmwareVersion(), unit().identity().buildHash)
                .c_str();
        EXPECT_TRUE(unit().services().selectPreset(2, 5));
        EXPECT_EQ(connectDevice(handle), 0);
        takeAppNotes(outcome);
        for (const SimFloorUnit::Handshake& handshake : unit().handshakes()) {
            outcome.handshakes.push_back(std::to_string(handshake.endpoint) + " " +
                                         std::string(handshake.bytes.begin(), handshake.bytes.end()));
        }
        outcome.editBuffer = editBufferBytes();
        // Preset 1 read, the edit buffer written over it and renamed, and read back.
        KxBuffer read;
        EXPECT_EQ(m_librarian->exportObject(kPreset1, read), 0);
        outcome.preset1 = presetData(read);
        KxBuffer edit;
        EXPECT_EQ(m_librarian->saveEditBufferToBuffer(edit), 0);
        EXPECT_EQ(m_librarian->importObjectFromBuffer(kPreset1, edit, ""), 0);
        EXPECT_EQ(m_librarian->renameObject(kPreset1, "Written Back"), 0);
        KxBuffer back;
        EXPECT_EQ(m_librarian->exportObject(kPreset1, back), 0);
        outcome.writtenPreset1 = presetData(back);
        settleThreads();
        takeAppNotes(outcome);
        // A front-panel change: the unit tells the librarian, which reloads the edit buffer.
        EXPECT_TRUE(unit().services().renamePreset(3, 7, "Front Panel"));
        EXPECT_TRUE(unit().services().selectPreset(3, 7));
        EXPECT_TRUE(waitForNote("EditBuffer_PresetContentsDidChange"));
        settleThreads();
        takeAppNotes(outcome);
        outcome.reloadedEditBuffer = editBufferBytes();
        outcome.locator = m_librarian->editBufferLocator().c_str();
        EXPECT_EQ(m_librarian->disconnect(), 1);
        EXPECT_TRUE(waitForNote("EdLib_Disconnect"));
        settleThreads();
        takeAppNotes(outcome);
        outcome.requests = requestsSince(0);
        const SimUnitState state = unit().services().state();
        outcome.setlist = state.setlist;
        outcome.preset = state.preset;
        outcome.editName = state.editName;
        outcome.editBlob = state.editBlob;
        if (!state.setlists.empty() && !state.setlists[0].presets.empty()) {
            outcome.storedPreset1Name = state.setlists[0].presets[0].name;
            outcome.storedPreset1Blob = state.setlists[0].presets[0].blob;
        }
        outcome.protocolErrors = unit().protocolErrors();
        return outcome;
    }

    // Connected, a preset change on the unit starts a reload, and the unit goes at once.
    std::vector<std::string> removedDuringAReload() {
        const DEVHANDLE handle = activate();
        m_notes.take();
        EXPECT_EQ(connectDevice(handle), 0);
        m_app.take();
        EXPECT_TRUE(unit().services().selectPreset(4, 9));
        EXPECT_TRUE(SimMachine::instance().surpriseRemove(m_unitId));
        EXPECT_TRUE(waitForNote("EdLib_Disconnect"));
        // On the driver transport the device leaves after the driver's power-down, which waits
        // for the applications' handles to close.
        std::vector<std::string> seen;
        for (int i = 0; i < 3000 && std::find(seen.begin(), seen.end(), "DeviceDisconnect") == seen.end();
             ++i) {
            for (const Note& note : m_notes.take()) {
                seen.push_back(noteWithState(note));
            }
            KxSleep(10);
        }
        settle();
        for (const Note& note : m_notes.take()) {
            seen.push_back(noteWithState(note));
        }
        seen.push_back("connected " + std::to_string(connected().size()));
        seen.push_back(m_librarian->isConnected() ? "librarian connected" : "librarian offline");
        return seen;
    }
};

TEST(LibrarianTransports, TheSameScenarioEndsTheSameThroughTheStandInAndThroughTheDriver) {
    const auto outcomes = kxRunOnBothTransports<ScenarioRun>([](ScenarioRun& run) { return run.run(); });
    const Outcome& standIn = outcomes[0];
    const Outcome& driver = outcomes[1];
    EXPECT_EQ((std::vector<std::string>{"DeviceConnect", "ActiveDevice"}), standIn.centerNotes);
    EXPECT_EQ(standIn.centerNotes, driver.centerNotes);
    EXPECT_EQ(standIn.deviceInfo, driver.deviceInfo);
    EXPECT_EQ(SimFloorUnit::kDefaultFirmware, driver.firmware);
    EXPECT_EQ(standIn.firmwareText, driver.firmwareText);
    EXPECT_FALSE(standIn.appNotes.empty());
    EXPECT_EQ(standIn.appNotes, driver.appNotes);
    EXPECT_EQ(standIn.handshakes, driver.handshakes);
    EXPECT_FALSE(standIn.editBuffer.empty());
    EXPECT_EQ(standIn.editBuffer, driver.editBuffer);
    EXPECT_NE(standIn.editBuffer, standIn.reloadedEditBuffer);
    EXPECT_NE("unreadable", standIn.preset1);
    EXPECT_EQ(standIn.preset1, driver.preset1);
    EXPECT_NE(standIn.preset1, standIn.writtenPreset1);
    EXPECT_EQ(standIn.writtenPreset1, driver.writtenPreset1);
    EXPECT_EQ("Written Back", standIn.storedPreset1Name);
    EXPECT_EQ(standIn.storedPreset1Name, driver.storedPreset1Name);
    EXPECT_FALSE(standIn.storedPreset1Blob.empty());
    EXPECT_EQ(standIn.storedPreset1Blob, driver.storedPreset1Blob);
    EXPECT_EQ(standIn.reloadedEditBuffer, driver.reloadedEditBuffer);
    EXPECT_EQ("kxdevice://0x00210001:2162689/preset/3/7", standIn.locator);
    EXPECT_EQ(standIn.locator, driver.locator);
    EXPECT_EQ(standIn.requests, driver.requests);
    EXPECT_EQ(3u, driver.setlist);
    EXPECT_EQ(7u, driver.preset);
    EXPECT_EQ(standIn.editName, driver.editName);
    EXPECT_EQ(standIn.editBlob, driver.editBlob);
    EXPECT_EQ(0, standIn.protocolErrors);
    EXPECT_EQ(0, driver.protocolErrors);
}

TEST(LibrarianTransports, ASurpriseRemovalDuringAReloadEndsAlikeOnBoth) {
    const auto seen =
        kxRunOnBothTransports<ScenarioRun>([](ScenarioRun& run) { return run.removedDuringAReload(); });
    const std::vector<std::string> expected{"DeviceState 2", "DeviceState 0", "DeviceDisconnect",
                                            "connected 0", "librarian offline"};
    EXPECT_EQ(expected, seen[0]);
    // Through the real chain the interface library hears of the removal first and ends the
    // device's pipe; the bulk channel can then report the failure (state 4) before the center
    // has its notice. Otherwise both end alike, the device off the center's list.
    std::vector<std::string> driver = seen[1];
    if (driver.size() > 1 && driver[1] == "DeviceState 4") {
        driver.erase(driver.begin() + 1);
    }
    EXPECT_EQ(expected, driver);
}

} // namespace
