// The patch list's controller on the simulated unit: names, selection, the loaded preset,
// renames, the clipboard, moves, clears, and presets, setlists and bundles through real files.

#include "app/controllers/LibraryController.h"
#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "app/shell/EditorConversions.h"
#include "librarian/IKxEditorLibrarian.h"
#include "librarian/KxOrvexFileTasks.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFrameLayer.h"
#include "sim/floorunit/SimUnitServices.h"

#include <QFile>
#include <QSignalSpy>

#include <fstream>

namespace {

constexpr std::uint32_t kFloorUnit = 0x210001;
const QString kUnknown = QStringLiteral("<UNKNOWN>");

QList<bool> bits(std::initializer_list<int> set) {
    QList<bool> list;
    for (int i = 0; i < 128; ++i) {
        list.append(std::find(set.begin(), set.end(), i) != set.end());
    }
    return list;
}

// Drives the patch list through its properties and compares the list with the setlists stored in
// the simulated unit. Presets are put in place through the librarian, so the controller learns of
// them from the editor. An action's indexes or selection are set first; the action property comes
// last and starts the work.
class Library : public ControllersOnMachine {
protected:
    void SetUp() override {
        ControllersOnMachine::SetUp();
        // The hook is static and outlives this fixture, while the lambda captures this; TearDown
        // therefore clears it before the fixture goes.
        LibraryController::setMessageBox(
            [this](const QString& title, const QString& text) { m_boxes.append(title + " | " + text); });
        makeLayer();
        m_unitId = m_machine->plugUnit("QS1001");
        ASSERT_NE(m_unitId, 0);
        ASSERT_TRUE(waitConnected());
        ASSERT_TRUE(waitIdle());
    }
    void TearDown() override {
        LibraryController::setMessageBox(nullptr);
        ControllersOnMachine::TearDown();
    }
    SimUnitServices& unit() { return m_machine->unitOf(m_unitId)->services(); }
    SimUnitState stored() { return unit().state(); }
    std::size_t requestCount() { return m_machine->unitOf(m_unitId)->frames().requests().size(); }
    // The (channel, opcode) of the unit's requests from the first `from`.
    std::vector<std::pair<int, int>> opsSince(std::size_t from) {
        const auto requests = m_machine->unitOf(m_unitId)->frames().requests();
        std::vector<std::pair<int, int>> ops;
        for (std::size_t i = from; i < requests.size(); ++i) {
            ops.emplace_back(requests[i].channel, requests[i].opcode);
        }
        return ops;
    }
    std::string storedName(int setlist, int preset) {
        return stored().setlists[std::size_t(setlist)].presets[std::size_t(preset)].name;
    }
    KxString locator(int setlist, int preset) const {
        return makePresetLocator(kFloorUnit, KxString(m_editor->udid().toUtf8().constData()), setlist,
                                 preset);
    }
    // Gives a file URL, the form the import and export properties are given here; path() names the
    // same place as a plain path for reading or writing the file directly.
    QString url(const QString& name) const {
        return QString::fromStdString("file://" + m_machine->root() + "/") + name;
    }
    QString path(const QString& name) const { return QString::fromStdString(m_machine->root() + "/") + name; }
    // A stored preset of that name, made from the default preset file.
    void putPreset(int setlist, int preset, const char* name) {
        const KxString source(("file://" + m_machine->resources() + "default_preset.vxp").c_str());
        // The copied preset brings the default file's name, so a second step renames it. Both
        // steps go to the librarian and not through the list's controller.
        ASSERT_EQ(m_editor->librarian()->copyObject(source, locator(setlist, preset)), 0);
        ASSERT_EQ(m_editor->librarian()->renameObject(locator(setlist, preset), KxString(name)), 0);
    }
    bool waitIdle() {
        return processEventsUntil([this] { return !m_editor->busy() && m_editor->queuedRequests() == 0; });
    }
    bool settle() {
        // Events run first because a change made just now may not have queued its request yet;
        // waitIdle alone could then return at once.
        processEventsFor(200);
        return waitIdle();
    }
    BitsetProperty* bitset(const QString& p) const { return qobject_cast<BitsetProperty*>(property(p)); }
    void setList(const QString& p, const QStringList& list) {
        qobject_cast<QStringListProperty*>(property(p))->setStringList(list);
    }
    // Reads the setlist selected in the list, so the same row means another preset after
    // SelectedSetlistIndex changes. A row outside the list gives an empty string.
    QString name(int row) const { return stringList("/Library/SelectedSetlist").value(row); }
    // Loads the preset on the unit through the list, as a double click does.
    void loadPreset(int setlist, int preset) {
        // The preset index goes to -1 first: the setlist can then change without being paired with
        // the old row, and setting the wanted row is a change even when it was already the current
        // one. For the same reason the setlist is set before the preset.
        setValue("/Library/CurrentPresetIndex", -1);
        setValue("/Library/CurrentSetlistIndex", setlist);
        setValue("/Library/CurrentPresetIndex", preset);
        // Waits for the unit's own state and not for the property, which is set here before the
        // unit has loaded anything.
        ASSERT_TRUE(processEventsUntil([this, setlist, preset] {
            return stored().setlist == std::uint32_t(setlist) && stored().preset == std::uint32_t(preset);
        }));
        ASSERT_TRUE(settle());
    }

    QStringList m_boxes;
    int m_unitId = 0;
};

TEST_F(Library, NamesComeWithTheUnitAnotherSetlistBringsItsOwnAndTheyGoWithIt) {
    const SimUnitState state = stored();
    EXPECT_EQ(stringList("/Library/SetlistNames").value(0), QString::fromStdString(state.setlists[0].name));
    EXPECT_EQ(stringList("/Library/SetlistNames").size(), 8);
    EXPECT_NE(name(0), kUnknown);
    // Renamed on the unit itself while another setlist is shown, so the new name has to come from
    // reading setlist 2 when it is selected.
    ASSERT_TRUE(unit().renamePreset(2, 9, "Crunch Rhythm"));
    setValue("/Library/LastSelectedPresetIndex", 9);
    // Changing the setlist reduces the selection to the last selected row: {1, 2, 3} becomes {9}.
    bitset("/Library/SelectedPresets")->setBitset(bits({1, 2, 3}));
    setValue("/Library/SelectedSetlistIndex", 2);
    EXPECT_EQ(bitset("/Library/SelectedPresets")->bitset(), bits({9}));
    ASSERT_TRUE(processEventsUntil([this] { return name(9) == "Crunch Rhythm"; }));
    EXPECT_EQ(stringList("/Library/SelectedSetlist").size(), 128);
}

TEST_F(Library, AfterTheUnitGoesEveryNameIsUnknown) {
    ASSERT_TRUE(m_machine->unplugUnit(m_unitId));
    ASSERT_TRUE(waitConnected(false));
    ASSERT_TRUE(processEventsUntil([this] { return name(0) == kUnknown; }));
    // The lists keep their lengths of 8 and 128 without a unit; only the texts change.
    EXPECT_EQ(stringList("/Library/SetlistNames"), QStringList(QVector<QString>(8, kUnknown).toList()));
    EXPECT_EQ(stringList("/Library/SelectedSetlist"), QStringList(QVector<QString>(128, kUnknown).toList()));
}

TEST_F(Library, MovesAskForTheNamesAroundThemAndTheUnitKeepsTheNewOrder) {
    putPreset(0, 0, "First");
    putPreset(0, 127, "Last");
    struct Case {
        int source, target;
        const char* request;
        int movedTo;
        const char* name;
    };
    // The request covers the moved range and one row more on each side, kept within 0 to 127.
    // Moving 0 to 5 would give -1 to 6 and becomes 0->6; moving 127 to 126 would give 125 to 128
    // and becomes 125->127.
    const Case cases[] = {{0, 5, "request preset names: 0->6", 5, "First"},
                          {127, 126, "request preset names: 125->127", 126, "Last"}};
    for (const Case& c : cases) {
        setValue("/Library/DragSourceSetlistIndex", 0);
        setValue("/Library/DragSourcePresetIndex", c.source);
        setValue("/Library/DragDestinationPresetIndex", c.target);
        // The move property falls back to false at once and the drag source becomes -1, so each
        // pass has to set the source again.
        setState("/Library/MovePreset", true);
        EXPECT_FALSE(state("/Library/MovePreset"));
        EXPECT_EQ(value("/Library/DragSourcePresetIndex"), -1);
        ASSERT_TRUE(processEventsUntil([&] { return m_debug->count(c.request) == 1; })) << c.request;
        ASSERT_TRUE(settle());
        EXPECT_EQ(storedName(0, c.movedTo), c.name);
        EXPECT_EQ(name(c.movedTo), c.name);
    }
}

TEST_F(Library, APasteOverItsOwnSourceAndAClearOfItDropTheClipboard) {
    struct Case {
        const char* what;
        int pasteAt; // -1: clear the selection {4, 7} instead
        bool kept;
    };
    // The clipboard holds rows 3 and 4 of setlist 2. Pasted at 4 they cover 4 and 5, so source 4
    // is overwritten and the clipboard is dropped; pasted at 10 they cover 10 and 11, and it
    // stays. Clearing {4, 7} touches only one of the source rows, which is enough to drop it.
    const Case cases[] = {{"paste at 4 over source 4", 4, false},
                          {"paste at 10 past the source", 10, true},
                          {"clear of a selection holding source 4", -1, false}};
    for (const Case& c : cases) {
        setValue("/Library/SelectedSetlistIndex", 2);
        setValue("/Library/CopySourceSetlistIndex", 2);
        bitset("/Library/CopySourcePresetIndex")->setBitset(bits({3, 4}));
        if (c.pasteAt >= 0) {
            setValue("/Library/LastSelectedPresetIndex", c.pasteAt);
            setState("/Library/CopyPreset", true);
            EXPECT_FALSE(state("/Library/CopyPreset")) << c.what;
        } else {
            bitset("/Library/SelectedPresets")->setBitset(bits({4, 7}));
            setState("/Library/ClearPreset", true);
            EXPECT_EQ(name(7), "*Clearing...") << c.what;
        }
        EXPECT_EQ(value("/Library/CopySourceSetlistIndex"), c.kept ? 2 : -1) << c.what;
        EXPECT_EQ(bitset("/Library/CopySourcePresetIndex")->trueBitsCount(), c.kept ? 2 : 0) << c.what;
        ASSERT_TRUE(settle());
    }
}

TEST_F(Library, APasteAndAClearReachTheUnit) {
    putPreset(1, 3, "Solo");
    putPreset(1, 4, "Verse");
    setValue("/Library/SelectedSetlistIndex", 1);
    setValue("/Library/CopySourceSetlistIndex", 1);
    bitset("/Library/CopySourcePresetIndex")->setBitset(bits({3, 4}));
    // The source setlist is held apart from the selected one, so this changes only the target:
    // rows 3 and 4 of setlist 1 go to rows 20 and 21 of setlist 3.
    setValue("/Library/SelectedSetlistIndex", 3);
    setValue("/Library/LastSelectedPresetIndex", 20);
    setState("/Library/CopyPreset", true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(3, 20), "Solo");
    EXPECT_EQ(storedName(3, 21), "Verse");
    ASSERT_TRUE(processEventsUntil([this] { return name(21) == "Verse"; }));

    const std::vector<std::uint8_t> defaultBlob = stored().setlists[7].presets[0].blob;
    bitset("/Library/SelectedPresets")->setBitset(bits({20, 21}));
    setState("/Library/ClearPreset", true);
    ASSERT_TRUE(settle());
    const SimUnitState after = stored();
    for (int slot : {20, 21}) {
        EXPECT_NE(after.setlists[3].presets[std::size_t(slot)].name, slot == 20 ? "Solo" : "Verse");
        // A cleared preset does not end up without a name: it takes the name of an untouched
        // preset, here the first of setlist 7.
        EXPECT_EQ(after.setlists[3].presets[std::size_t(slot)].name, after.setlists[7].presets[0].name);
    }
    EXPECT_EQ(after.setlists[3].presets[20].blob, after.setlists[3].presets[21].blob);
    EXPECT_FALSE(defaultBlob.empty() && after.setlists[3].presets[20].blob.empty());
    EXPECT_EQ(after.setlists[1].presets[3].name, "Solo");
}

TEST_F(Library, RenamesAreCutTo16AndTheSameNameSendsNothing) {
    setValue("/Library/SelectedSetlistIndex", 1);
    setValue("/Library/LastSelectedPresetIndex", 6);
    // The text has 20 characters, and the first 16 are "Twenty Character". The property is empty
    // again right after the call, before the unit has the new name.
    setString("/Library/RenamePreset", "Twenty Characters!!!");
    EXPECT_EQ(string("/Library/RenamePreset"), "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(1, 6), "Twenty Character");
    // The second part sends the same name again, so the list must have caught up with the unit
    // first.
    ASSERT_TRUE(processEventsUntil([this] { return name(6) == "Twenty Character"; }));

    setString("/Library/RenameSetlist", "A Setlist Name Of Twenty");
    ASSERT_TRUE(settle());
    EXPECT_EQ(stored().setlists[1].name, "A Setlist Name O");

    const std::size_t before = requestCount();
    setString("/Library/RenamePreset", "Twenty Character");
    EXPECT_EQ(string("/Library/RenamePreset"), "");
    setString("/Library/RenameSetlist", "A Setlist Name O");
    EXPECT_EQ(string("/Library/RenameSetlist"), "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestCount(), before);
}

TEST_F(Library, ImportsPastTheLastRowKeepOnlyTheFilesThatFit) {
    putPreset(0, 10, "Clean");
    putPreset(0, 11, "Lead");
    putPreset(0, 12, "Ambient");
    setValue("/Library/SelectedSetlistIndex", 0);
    bitset("/Library/SelectedPresets")->setBitset(bits({10, 11, 12}));
    // The files are paired with the selected rows in ascending order: row 10 goes to Clean.vxp, 11
    // to Lead.vxp and 12 to Ambient.vxp.
    setList("/Library/ExportPresets", {url("Clean.vxp"), url("Lead.vxp"), url("Ambient.vxp")});
    EXPECT_TRUE(stringList("/Library/ExportPresets").isEmpty());
    ASSERT_TRUE(settle());
    for (const char* file : {"Clean.vxp", "Lead.vxp", "Ambient.vxp"}) {
        EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(path(file).toUtf8().constData())), 0) << file;
    }

    // The view moves three files dropped on row 126 to 125.
    setValue("/Library/SelectedSetlistIndex", 4);
    setValue("/Library/LastSelectedPresetIndex", 125);
    setList("/Library/ImportPresets", {url("Clean.vxp"), url("Lead.vxp"), url("Ambient.vxp")});
    setState("/Library/ImportPresetsConfirmation", true);
    EXPECT_EQ(name(127), "*Importing...");
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(4, 125), "Clean");
    EXPECT_EQ(storedName(4, 126), "Lead");
    EXPECT_EQ(storedName(4, 127), "Ambient");
    ASSERT_TRUE(processEventsUntil([this] { return name(127) == "Ambient"; }));

    // More files than rows left: only those from row 126 to 127, nothing written past the end.
    setValue("/Library/LastSelectedPresetIndex", 126);
    // From row 126 only two of the three fit: Ambient goes to 126, Clean to 127, and Lead is
    // dropped. The order differs from the import before, so both rows have to change.
    setList("/Library/ImportPresets", {url("Ambient.vxp"), url("Clean.vxp"), url("Lead.vxp")});
    setState("/Library/ImportPresetsConfirmation", true);
    EXPECT_EQ(stringList("/Library/SelectedSetlist").size(), 128);
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(4, 126), "Ambient");
    EXPECT_EQ(storedName(4, 127), "Clean");
    // An import that ran past the end could land in the next setlist, so its first preset must
    // still have the same name as that of setlist 6, which this test does not touch.
    EXPECT_EQ(stored().setlists[5].presets[0].name, stored().setlists[6].presets[0].name);
    EXPECT_EQ(string("/Status/Text"), "");
}

TEST_F(Library, AMalformedPresetFileShowsItsErrorAndLeavesTheSlot) {
    putPreset(2, 3, "Keep Me");
    const SimUnitState before = stored();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // import opens it.
    std::ofstream(path("broken.vxp").toStdString(), std::ios::binary) << "not a preset at all";
    setValue("/Library/SelectedSetlistIndex", 2);
    setValue("/Library/LastSelectedPresetIndex", 3);
    setList("/Library/ImportPresets", {url("broken.vxp")});
    setState("/Library/ImportPresetsConfirmation", true);
    ASSERT_TRUE(processEventsUntil([this] { return !string("/Status/Text").isEmpty(); }));
    ASSERT_TRUE(settle());
    // The text must not contain this phrase; other non-empty texts pass, and the text itself is
    // printed on failure.
    EXPECT_FALSE(string("/Status/Text").contains("Can not import preset"))
        << string("/Status/Text").toStdString();
    EXPECT_EQ(storedName(2, 3), "Keep Me");
    EXPECT_EQ(stored().setlists[2].presets[3].blob, before.setlists[2].presets[3].blob);
}

TEST_F(Library, ExportsLeaveTheStoredCurrentPresetAndTheFileHoldsTheEditBuffer) {
    putPreset(0, 5, "Stored");
    loadPreset(0, 5);
    setValue("/Library/SelectedSetlistIndex", 0);
    ASSERT_EQ(value("/Library/CurrentPresetIndex"), 5);
    // A modified edit buffer is what an export might save to the unit first. The checks below
    // require that no such save is sent and that the modified mark is still set afterwards.
    m_editor->librarian()->setEditBufferModified(true);
    KxBuffer editBuffer;
    // The reference bytes are taken before the request count, so reading them does not count among
    // the requests of the exports.
    ASSERT_GE(m_editor->librarian()->saveEditBufferToBuffer(editBuffer), 0);
    const SimUnitState before = stored();
    const std::size_t requests = requestCount();

    // Row 5 is the current preset, and its file is expected to hold the edit buffer; row 4 is
    // another stored preset that is not loaded.
    bitset("/Library/SelectedPresets")->setBitset(bits({4, 5}));
    // The three exports are started one after the other without a wait between them; the settle()
    // that follows covers them together.
    setList("/Library/ExportPresets", {url("four.vxp"), url("five.vxp")});
    setString("/Library/ExportSetlist", url("set.vxs"));
    setString("/Library/ExportBundle", url("all.vxb"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(string("/Status/Text"), "");

    // Nothing was stored into the unit: no save of the edit buffer among the requests.
    const SimUnitState after = stored();
    EXPECT_EQ(after.setlists[0].presets[5].blob, before.setlists[0].presets[5].blob);
    EXPECT_TRUE(m_editor->librarian()->isEditBufferModified());
    for (const auto& op : opsSince(requests)) {
        EXPECT_NE(op.second, 21) << "op " << op.first << " " << op.second;
    }
    QFile five(path("five.vxp"));
    ASSERT_TRUE(five.open(QIODevice::ReadOnly));
    const QByteArray fiveBytes = five.readAll();
    EXPECT_EQ(fiveBytes,
              QByteArray(reinterpret_cast<const char*>(editBuffer.data()), int(editBuffer.length())));
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(path("four.vxp").toUtf8().constData())), 0);
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(path("set.vxs").toUtf8().constData())), 1);
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(path("all.vxb").toUtf8().constData())), 2);

    // The setlist file reads back into another setlist with the stored names.
    QSignalSpy progressNames(qobject_cast<QRealProperty*>(property("/Library/OperationProgress")),
                             &QRealProperty::displayNameChanged);
    setValue("/Library/SelectedSetlistIndex", 6);
    setString("/Library/ImportSetlist", url("set.vxs"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(qobject_cast<QRealProperty*>(property("/Library/OperationProgress"))->displayName(),
              "Importing setlist: ");
    EXPECT_FALSE(progressNames.isEmpty());
    EXPECT_EQ(storedName(6, 5), "Stored");
    ASSERT_TRUE(processEventsUntil([this] { return name(5) == "Stored"; }));
}

TEST_F(Library, ARunningTaskLocksTheUnitAndTheTenActionsUntilItEnds) {
    const QStringList actions{"ExportPresets", "ImportPresets", "ExportSetlist", "ImportSetlist",
                              "ExportBundle",  "ImportBundle",  "RenameSetlist", "RenamePreset",
                              "ClearPreset",   "CopyPreset"};
    QList<bool> lockedWhenDisabled;
    QList<bool> enabledStates;
    auto* first = property("/Library/ExportPresets");
    // Each change of the first action's enabled state is recorded with the unit's lock at the same
    // moment. The first entry must be disabled and locked, so the front panel has to be locked
    // before the actions are disabled.
    QObject::connect(first, &QObjProperty::enabledChanged, [&] {
        enabledStates.append(first->enabled());
        lockedWhenDisabled.append(unit().frontPanelLocked());
    });
    QList<bool> runningStates;
    auto* running = qobject_cast<TwoStateProperty*>(property("/Library/OperationRunning"));
    // When the running state turns true, the ten actions must already be disabled, so a listener
    // to this property does not find one of them still enabled.
    QObject::connect(running, &TwoStateProperty::stateChanged, [&] {
        runningStates.append(running->state());
        if (running->state()) {
            for (const QString& action : actions) {
                EXPECT_FALSE(property("/Library/" + action)->enabled()) << action.toStdString();
            }
        }
    });
    setString("/Library/ExportSetlist", url("locked.vxs"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(runningStates, (QList<bool>{true, false}));
    ASSERT_GE(enabledStates.size(), 2);
    EXPECT_FALSE(enabledStates.first());
    EXPECT_TRUE(lockedWhenDisabled.first());
    EXPECT_TRUE(enabledStates.last());
    for (const QString& action : actions) {
        EXPECT_TRUE(property("/Library/" + action)->enabled()) << action.toStdString();
    }
    EXPECT_FALSE(unit().frontPanelLocked());
}

TEST_F(Library, TheUnitChangingPresetWhileTheUserBrowsesItsSetlistLoadsNothing) {
    putPreset(0, 2, "Old");
    putPreset(1, 7, "New");
    // Row 2 of setlist 1 is the trap: the old preset index is 2, so pairing the unit's new setlist
    // with the old row would load "Wrong" in place of "New".
    putPreset(1, 2, "Wrong");
    loadPreset(0, 2);
    setValue("/Library/SelectedSetlistIndex", 1);
    ASSERT_TRUE(unit().selectPreset(1, 7));
    ASSERT_TRUE(processEventsUntil([this] { return value("/Library/CurrentPresetIndex") == 7; }));
    ASSERT_TRUE(settle());
    // The extra time lets a late, unwanted load reach the unit before the checks.
    processEventsFor(500);
    EXPECT_EQ(value("/Library/CurrentSetlistIndex"), 1);
    EXPECT_EQ(stored().setlist, 1u);
    EXPECT_EQ(stored().preset, 7u);
    EXPECT_EQ(string("/Library/CurrentPresetName"), "New");
}

TEST_F(Library, AMoveAcrossTheCurrentPresetKeepsTheHeaderOnIt) {
    putPreset(0, 3, "Current");
    loadPreset(0, 3);
    setValue("/Library/SelectedSetlistIndex", 0);
    setValue("/Library/DragSourceSetlistIndex", 0);
    setValue("/Library/DragSourcePresetIndex", 0);
    // Moving row 0 to 5 brings rows 1 to 5 up the list by one, so the current preset goes from
    // index 3 to 2. The index property and the librarian's locator have to follow it, while the
    // name in the header stays "Current".
    setValue("/Library/DragDestinationPresetIndex", 5);
    setState("/Library/MovePreset", true);
    ASSERT_TRUE(processEventsUntil([this] { return value("/Library/CurrentPresetIndex") == 2; }));
    ASSERT_TRUE(settle());
    EXPECT_EQ(storedName(0, 2), "Current");
    KxString current;
    ASSERT_GE(m_editor->librarian()->currentPresetLocator(current), 0);
    EXPECT_EQ(current, locator(0, 2));
    ASSERT_TRUE(processEventsUntil([this] { return string("/Library/CurrentPresetName") == "Current"; }));
}

TEST_F(Library, OpenedFilesTellHowToImportThemAndNothingIsImported) {
    // A single character is no real setlist or preset, yet the messages are still expected, so
    // they must not depend on the content being valid.
    std::ofstream(path("a.vxs").toStdString()) << "x";
    std::ofstream(path("a.vxp").toStdString()) << "x";
    std::ofstream(path("a.wav").toStdString()) << "x";
    const std::size_t requests = requestCount();
    auto* library = m_layer->libraryController();
    library->handleOpenFileRequest(path("a.vxs"));
    library->handleOpenFileRequest(path("a.vxp"));
    library->handleOpenFileRequest(path("a.wav"));
    // An empty name gives the folder itself, and the next path does not exist; both, like the .wav
    // file, must bring no message.
    library->handleOpenFileRequest(path(""));
    library->handleOpenFileRequest(path("missing.vxb"));
    EXPECT_EQ(m_boxes,
              (QStringList{"Import setlist | Use Import setlist option to load setlist(s) to the device",
                           "Import preset | Use Import preset option to load preset(s) to the device"}));
    ASSERT_TRUE(settle());
    EXPECT_EQ(requestCount(), requests);
}

} // namespace
