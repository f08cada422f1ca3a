// The editor's bridge against the floor unit, once through the stand-in interface library and once
// through the real chain (interface library, back-end, kernel stand-in, the USB driver, the
// simulated bus and the unit's own USB face), each on a machine root of its own with the same unit
// contents: the connect, preset 1 exported through the bridge, renamed and exported again, the
// preset names, an edit buffer loaded from another slot, a front-panel preset change and the
// disconnect. Both runs must agree on every notification the bridge hands on and its payload, the
// bridge's signals, the exported presets, the unit's state and the records the unit received; the
// unit counts no protocol error on either.

#include "app/shell/tests/EditorOnUnit.h"

#include "edlib/KxEdLibDataFile.h"
#include "foundation/KxJson.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFrameLayer.h"
#include "testsupport/KxBothTransports.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct EditorOutcome {
    // The identity the bridge is given: udid, device id, firmware.
    std::string identity;
    std::vector<std::string> notes;
    std::vector<std::string> signalLines;
    std::string preset1;
    std::string writtenPreset1;
    std::vector<std::string> requests;
    std::uint32_t setlist = 0;
    std::uint32_t preset = 0;
    std::string editName;
    std::vector<std::uint8_t> editBlob;
    std::string storedPreset1Name;
    std::vector<std::uint8_t> storedPreset1Blob;
    int protocolErrors = -1;
};

std::string valueText(const QVariant& value) {
    return std::string(value.typeName() != nullptr ? value.typeName() : "invalid") + ":" +
           value.toString().toStdString();
}

std::string noteName(const std::string& text) {
    return text.substr(0, text.find(' '));
}

std::string noteText(const ReceivedNote& note) {
    std::string text =
        note.name.toStdString() + (note.isMap ? " map" : " value") + " " + valueText(note.info);
    for (auto it = note.map.constBegin(); it != note.map.constEnd(); ++it) {
        text += " " + it.key().toString().toStdString() + "=" + valueText(it.value());
    }
    return text + (note.onGuiThread ? "" : " off the GUI thread");
}

// A preset file's data without the time of the export.
std::string presetData(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    KxString schema;
    std::uint32_t version = 0;
    KxVariant data;
    KxVariant meta;
    if (bytes.empty() ||
        KxEdLibReadDataFile(bytes.data(), std::uint32_t(bytes.size()), schema, version, data, meta) < 0) {
        return "unreadable";
    }
    Json::Value json;
    KxVariantToJson(data, json);
    json["meta"].removeMember("modifieddate");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, json);
}

class EditorScenario : public EditorOnUnit {
public:
    explicit EditorScenario(SimMachine::Transport transport) : m_transport(transport) {}
    void TestBody() override {}
    using EditorOnUnit::SetUp;
    using EditorOnUnit::TearDown;

    EditorOutcome run() {
        EditorOutcome outcome;
        outcome.identity = m_machine->udid() + " " + std::to_string(m_machine->deviceId()) + " " +
                           std::to_string(m_machine->firmwareVersion());
        // Preset 1 read through the bridge, renamed, and read again.
        m_editor->exportPresets(0, {true}, {QString::fromStdString(url("preset1.vxp"))});
        EXPECT_TRUE(waitIdle());
        outcome.preset1 = presetData(m_machine->root() + "/preset1.vxp");
        m_editor->renamePreset(0, 0, "Written Back");
        m_editor->requestPresetNames(0, 0, 2);
        m_editor->exportPresets(0, {true}, {QString::fromStdString(url("back.vxp"))});
        EXPECT_TRUE(waitIdle());
        outcome.writtenPreset1 = presetData(m_machine->root() + "/back.vxp");
        // The connect's edit buffer load has told of one change already.
        m_editor->loadEditBufferFrom(1, 2);
        EXPECT_TRUE(waitIdle());
        EXPECT_TRUE(waitForNotes("EditBuffer_PresetContentsDidChange", 2));
        // A front-panel change: the unit tells the librarian, which reloads the edit buffer.
        EXPECT_TRUE(m_machine->unit().services().renamePreset(3, 7, "Front Panel"));
        EXPECT_TRUE(m_machine->unit().services().selectPreset(3, 7));
        EXPECT_TRUE(waitForNotes("EditBuffer_PresetContentsDidChange", 3));
        m_editor->librarian()->disconnect();
        EXPECT_TRUE(waitForNote("EdLib_Disconnect"));
        processEventsFor(500);
        for (const ReceivedNote& note : m_notes) {
            outcome.notes.push_back(noteText(note));
        }
        outcome.signalLines = m_log.take();
        for (const SimFrameLayer::Request& request : m_machine->unit().frames().requests()) {
            outcome.requests.push_back(std::to_string(request.channel) + " " +
                                       std::to_string(request.opcode) + " " +
                                       (request.nilRequest ? std::string("nil") : request.body.text()));
        }
        const SimUnitState state = m_machine->unit().services().state();
        outcome.setlist = state.setlist;
        outcome.preset = state.preset;
        outcome.editName = state.editName;
        outcome.editBlob = state.editBlob;
        if (!state.setlists.empty() && !state.setlists[0].presets.empty()) {
            outcome.storedPreset1Name = state.setlists[0].presets[0].name;
            outcome.storedPreset1Blob = state.setlists[0].presets[0].blob;
        }
        outcome.protocolErrors = m_machine->protocolErrors();
        return outcome;
    }

protected:
    EditorTestMachine::Options options() const override {
        EditorTestMachine::Options chosen;
        chosen.transport = m_transport;
        return chosen;
    }
    void prepareUnit() override { EXPECT_TRUE(m_machine->unit().services().selectPreset(2, 5)); }

private:
    bool waitForNotes(const char* name, std::size_t count) {
        return processEventsUntil([this, name, count] {
            return std::size_t(
                       std::count_if(m_notes.begin(), m_notes.end(), [name](const ReceivedNote& note) {
                           return note.name == name;
                       })) >= count;
        });
    }

    const SimMachine::Transport m_transport;
};

TEST(EditorTransports, TheBridgeSeesTheSameUnitThroughTheStandInAndThroughTheDriver) {
    const auto outcomes =
        kxRunOnBothTransports<EditorScenario>([](EditorScenario& run) { return run.run(); });
    const EditorOutcome& standIn = outcomes[0];
    const EditorOutcome& driver = outcomes[1];
    EXPECT_NE(standIn.identity.find(" " + std::to_string(SimFloorUnit::kDefaultFirmware)), std::string::npos);
    EXPECT_EQ(standIn.identity, driver.identity);
    std::vector<std::string> names;
    std::transform(standIn.notes.begin(), standIn.notes.end(), std::back_inserter(names), noteName);
    EXPECT_EQ(
        (std::vector<std::string>{"EditBuffer_PresetContentsWillChange", "EditBuffer_PresetContentsDidChange",
                                  "EdLib_Connect", "EditBuffer_PresetContentsWillChange",
                                  "EditBuffer_DevicePresetChanged", "Librarian_OrvexPresetRenamed",
                                  "EditBuffer_PresetContentsWillChange", "EditBuffer_DevicePresetChanged",
                                  "EditBuffer_PresetContentsDidChange", "Librarian_OrvexPresetRenamed",
                                  "EditBuffer_PresetContentsWillChange", "EditBuffer_DevicePresetChanged",
                                  "EditBuffer_PresetContentsDidChange", "EdLib_Disconnect"}),
        names);
    EXPECT_EQ(standIn.notes, driver.notes);
    EXPECT_EQ((std::vector<std::string>{"presetOperationStarted", "presetOperationProgressChanged 1",
                                        "presetOperationFinished", "presetName 0 0 Written Back",
                                        "presetName 0 1 New Preset", "presetOperationStarted",
                                        "presetOperationProgressChanged 1", "presetOperationFinished"}),
              standIn.signalLines);
    EXPECT_EQ(standIn.signalLines, driver.signalLines);
    EXPECT_NE("unreadable", standIn.preset1);
    EXPECT_EQ(standIn.preset1, driver.preset1);
    EXPECT_NE(standIn.preset1, standIn.writtenPreset1);
    EXPECT_EQ(standIn.writtenPreset1, driver.writtenPreset1);
    EXPECT_EQ("Written Back", standIn.storedPreset1Name);
    EXPECT_EQ(standIn.storedPreset1Name, driver.storedPreset1Name);
    EXPECT_FALSE(standIn.storedPreset1Blob.empty());
    EXPECT_EQ(standIn.storedPreset1Blob, driver.storedPreset1Blob);
    EXPECT_FALSE(standIn.requests.empty());
    EXPECT_EQ(standIn.requests, driver.requests);
    EXPECT_EQ(3u, driver.setlist);
    EXPECT_EQ(7u, driver.preset);
    EXPECT_EQ(standIn.editName, driver.editName);
    EXPECT_EQ(standIn.editBlob, driver.editBlob);
    EXPECT_EQ(0, standIn.protocolErrors);
    EXPECT_EQ(0, driver.protocolErrors);
}

} // namespace
