// A new user's work on presets and snapshots through the window: a preset of another setlist
// loaded by a double click, a slider moved and the unit's own knob turned, the preset saved, the
// snapshots chosen, renamed, copied and pasted in the editor's header, and a preset exported and
// imported again onto another row.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringListProperty.h"
#include "app/root/tests/newuser/NewUserWindow.h"
#include "testsupport/app/TestImpulseFile.h"

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QQuickItem>

#include <cmath>

namespace {

// The Editor service's channel and its preset load.
constexpr int kEditorChannel = 6;
constexpr int kLoadPreset = 20;
// The chorus's depth and the impulse block's slot among their parameters.
constexpr std::uint32_t kDepth = 2;
constexpr std::uint32_t kImpulse = 0;

class LibrarySteps : public NewUserWindow {
protected:
    SimUnitState unitState() { return unit().services().state(); }
    float unitParam(int blockId, std::uint32_t index) {
        for (const SimUnitServices::Param& param : unit().services().block(blockId).params) {
            if (param.byModel && param.index == index) {
                return param.value.isInteger() ? float(param.value.integer()) : param.value.f;
            }
        }
        return -1000.0f;
    }
    // A block of that model placed at position 2 of the first DSP's path A, the unit's block
    // kPlacedBlock, chosen by a click; its control of that name once the inspector shows it.
    static constexpr int kPlacedBlock = 12 + 2;
    QQuickItem* placeAndChoose(const QString& model, const QString& controlName, int& slot) {
        slot = place(0, 0, 2, model);
        if (slot < 0) {
            return nullptr;
        }
        click(blockItem(slot)->property("pressArea").value<QQuickItem*>());
        QQuickItem* control = nullptr;
        const bool shown = until([&] {
            control =
                value("/SignalFlow/SelectedBlockIndex") == slot ? named(editorPage(), controlName) : nullptr;
            return control != nullptr && control->isVisible() && control->width() > 0;
        });
        return shown ? control : nullptr;
    }
};

TEST_F(LibrarySteps, ADoubleClickOnAPresetOfAnotherSetlistLoadsItOnceAndTheHeaderFollows) {
    plugAndWait();
    ASSERT_TRUE(unit().services().renamePreset(1, 5, "Other Song"));
    QQuickItem* list = named(patchList(), "presetList");
    choose(named(patchList(), "setlistBox"), 1);
    ASSERT_TRUE(until([this] { return value("/Library/SelectedSetlistIndex") == 1; }));
    auto* names = qobject_cast<QStringListProperty*>(property("/Library/SelectedSetlist"));
    ASSERT_TRUE(until([names] { return names->stringAt(5) == "Other Song"; }));
    ASSERT_TRUE(until([&] { return text(named(row(list, 5), "name")) == "Other Song"; }));

    const std::size_t before = requests();
    doubleClick(row(list, 5));
    QQuickItem* page = editorPage();
    ASSERT_TRUE(until([&] { return text(named(page, "presetName")) == "Other Song"; }));
    EXPECT_EQ(text(named(page, "presetNumber")), "02B");
    EXPECT_EQ(value("/Library/CurrentSetlistIndex"), 1);
    EXPECT_EQ(value("/Library/CurrentPresetIndex"), 5);
    ASSERT_TRUE(until([this] {
        const SimUnitState unit = unitState();
        return unit.setlist == 1 && unit.preset == 5;
    }));
    settle();
    EXPECT_EQ(requestsSince(before, kEditorChannel, kLoadPreset), 1);
    // The list stays on the setlist the user chose, the row not renamed by the second click.
    EXPECT_EQ(value("/Library/SelectedSetlistIndex"), 1);
    EXPECT_FALSE(named(patchList(), "presetRenameField")->isVisible());
}

TEST_F(LibrarySteps, ASliderEditsTheUnitTheUnitsKnobMovesItAndSaveStoresThePreset) {
    plugAndWait();
    int slot = -1;
    QQuickItem* control = placeAndChoose("QS2_Chorus", "Depth", slot);
    ASSERT_NE(control, nullptr);
    const int blockId = kPlacedBlock;
    QQuickItem* groove = named(control, "slider");
    auto* depth = qobject_cast<QRealProperty*>(property(blockPath(slot) + "/Depth"));
    ASSERT_NE(depth, nullptr);
    QQuickItem* name = named(editorPage(), "presetName");
    const QString presetName = string("/Library/CurrentPresetName");
    ASSERT_FALSE(presetName.isEmpty());

    // The handle from where it is to three quarters of the way.
    const double start = depth->normalizedValue();
    drag(at(groove, QPointF(start * groove->width(), groove->height() / 2)),
         at(groove, QPointF(0.75 * groove->width(), groove->height() / 2)));
    ASSERT_TRUE(until([&] {
        return std::fabs(depth->normalizedValue() - start) > 0.2 &&
               std::fabs(unitParam(blockId, kDepth) - float(depth->value())) < 1e-3;
    })) << depth->value()
        << " " << unitParam(blockId, kDepth);
    const double moved = depth->value();
    const std::size_t afterMove = requests();
    settle();
    // Nothing came back to move it, nothing more went out.
    EXPECT_DOUBLE_EQ(depth->value(), moved);
    EXPECT_EQ(requests(), afterMove);
    EXPECT_EQ(text(name), presetName + "*");
    EXPECT_TRUE(name->property("font").value<QFont>().italic());

    // The unit's own knob: the slider follows.
    ASSERT_TRUE(unit().services().turnKnob(blockId, 0, true, kDepth, 20.0f));
    ASSERT_TRUE(until([&] { return std::fabs(depth->value() - 20.0) < 1e-3; }));
    ASSERT_TRUE(until(
        [&] { return std::fabs(groove->property("value").toDouble() - depth->normalizedValue()) < 1e-6; }));

    click(named(editorPage(), "saveButton"));
    ASSERT_TRUE(until([&] { return text(name) == presetName; }));
    EXPECT_FALSE(name->property("font").value<QFont>().italic());
    const SimUnitState unit = unitState();
    const SimUnitState::Preset& stored = unit.setlists[unit.setlist].presets[unit.preset];
    EXPECT_TRUE(stored.filled);
    EXPECT_EQ(stored.blob, unit.editBlob);
    EXPECT_FLOAT_EQ(unitParam(blockId, kDepth), 20.0f);
}

TEST_F(LibrarySteps, SnapshotsChosenRenamedCopiedAndPastedInTheHeaderAreTheUnits) {
    plugAndWait();
    QQuickItem* combo = named(editorPage(), "snapshotCombo");
    ASSERT_NE(combo, nullptr);
    choose(combo, 2);
    ASSERT_TRUE(until([this] { return unitState().snapshot == 2; }));

    doubleClick(named(combo, "boxArea"));
    QQuickItem* field = named(combo, "renameField");
    ASSERT_TRUE(until([field] { return field->isVisible() && field->hasActiveFocus(); }));
    type("Verse");
    key(Qt::Key_Return);
    ASSERT_TRUE(until([this] { return unitState().snapshotNames[2] == "Verse"; }));
    ASSERT_TRUE(until([combo] { return combo->property("currentText").toString() == "Verse"; }))
        << combo->property("currentText").toString().toStdString();

    key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([this] {
        return state("/SignalFlow/Snapshots/PasteSnapshot") ||
               property("/SignalFlow/Snapshots/PasteSnapshot")->enabled();
    }));
    choose(combo, 5);
    ASSERT_TRUE(until([this] { return unitState().snapshot == 5; }));
    key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(until([this] { return unitState().snapshotNames[5] == "Verse"; }));
    ASSERT_TRUE(until([combo] { return combo->property("currentText").toString() == "Verse"; }));
    const SimUnitState unit = unitState();
    EXPECT_EQ(unit.snapshot, 5u);
    EXPECT_EQ(unit.snapshotNames[2], "Verse");
    EXPECT_NE(unit.snapshotNames[4], "Verse");
}

TEST_F(LibrarySteps, AnExportedPresetReadsBackOntoRowTenOnceTheQuestionIsAnswered) {
    plugAndWait();
    ASSERT_TRUE(unit().services().renamePreset(0, 3, "Take Away"));
    QQuickItem* list = named(patchList(), "presetList");
    ASSERT_TRUE(until([&] { return text(named(row(list, 3), "name")) == "Take Away"; }));
    click(row(list, 3));
    ASSERT_TRUE(until([this] { return value("/Library/LastSelectedPresetIndex") == 3; }));
    const QString file = QString::fromStdString(m_machine->root() + "/Take Away.vxp");
    m_dialogAnswers = {{file}};
    click(named(patchList(), "exportButton"));
    ASSERT_TRUE(until([&] { return QFileInfo(file).size() > 0; }));
    ASSERT_EQ(m_dialogRequests.size(), 1);
    EXPECT_EQ(m_dialogRequests[0].mode, FileDialogRequest::SaveFile);
    EXPECT_EQ(m_dialogRequests[0].selectedName, "Take Away");

    // Onto row 10 by its Import button, then by the file dropped on the row, as from the desktop.
    QObject* confirmation = member("confirmation");
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "imported");
        if (dropped) {
            ASSERT_TRUE(unit().services().renamePreset(0, 10, "Row Ten"));
            ASSERT_TRUE(until([&] { return text(named(row(list, 10), "name")) == "Row Ten"; }));
        }
        const std::string before = unitState().setlists[0].presets[10].name;
        ASSERT_NE(before, "Take Away");
        // The file is whole before the export lets go of the list's buttons.
        QQuickItem* importButton = named(patchList(), "importButton");
        ASSERT_TRUE(until([importButton] { return importButton->isEnabled(); }));
        if (dropped) {
            // The row under the drop is the one replaced, not the one selected.
            click(row(list, 2));
            ASSERT_TRUE(until([this] { return value("/Library/LastSelectedPresetIndex") == 2; }));
            ASSERT_TRUE(dropOn(row(list, 10), {file}));
        } else {
            click(row(list, 10));
            ASSERT_TRUE(until([this] { return value("/Library/LastSelectedPresetIndex") == 10; }));
            m_dialogAnswers = {{file}};
            click(importButton);
        }
        ASSERT_TRUE(until([confirmation] { return confirmation->property("open").toBool(); }));
        EXPECT_EQ(confirmation->property("text").toString(),
                  "The content of selected preset would\nbe replaced. Are you sure?");
        // Nothing is written before the answer.
        EXPECT_EQ(unitState().setlists[0].presets[10].name, before);
        click(named(qobject_cast<QQuickItem*>(confirmation), "yes"));
        ASSERT_TRUE(until([&] { return text(named(row(list, 10), "name")) == "Take Away"; }));
        ASSERT_TRUE(until([this] {
            const SimUnitState unit = unitState();
            return unit.setlists[0].presets[10].filled && unit.setlists[0].presets[10].name == "Take Away";
        }));
        // Only the chosen row took it.
        EXPECT_NE(unitState().setlists[0].presets[9].name, "Take Away");
        EXPECT_NE(unitState().setlists[0].presets[11].name, "Take Away");
        EXPECT_NE(unitState().setlists[0].presets[2].name, "Take Away");
    }
    shoot("preset-dropped-on-row-ten.png");
}

TEST_F(LibrarySteps, AStereoImpulseMixedOnImportComesBackOutAsAWaveFile) {
    plugAndWait();
    const std::string stereo = m_machine->root() + "/room.wav";
    ASSERT_TRUE(writeTestImpulseFile(stereo, "Room", 2, 900));
    key(Qt::Key_I);
    ASSERT_EQ(value("/View/NavigationViewIndex"), 1);
    QQuickItem* panel = tab(member("navigationPanel.tabView"), 1);
    ASSERT_NE(panel, nullptr);
    QQuickItem* list = named(panel, "irList");
    QObject* confirmation = member("confirmation");
    auto* mode = qobject_cast<QIntProperty*>(property("/Preferences/StereWavToMono"));
    ASSERT_NE(mode, nullptr);
    // The left channel into slot 3, both mixed into slot 4: two different impulses.
    struct Case {
        int option;
        int slot;
    };
    for (const Case& c : {Case{0, 3}, Case{2, 4}}) {
        SCOPED_TRACE(c.option);
        mode->setValue(c.option);
        click(row(list, c.slot));
        ASSERT_TRUE(until([&] { return value("/IR/LastSelectedIRIndex") == c.slot; }));
        m_dialogAnswers = {{QString::fromStdString(stereo)}};
        QQuickItem* importButton = named(panel, "irImportButton");
        ASSERT_TRUE(until([importButton] { return importButton->isEnabled(); }));
        click(importButton);
        ASSERT_TRUE(until([confirmation] { return confirmation->property("open").toBool(); }));
        click(named(qobject_cast<QQuickItem*>(confirmation), "yes"));
        ASSERT_TRUE(until([&] { return unitState().irs[std::size_t(c.slot)].filled; }));
    }
    const SimUnitState unit = unitState();
    EXPECT_EQ(unit.irs[3].channels, 1u);
    EXPECT_EQ(unit.irs[4].channels, 1u);
    EXPECT_NE(unit.irs[3].samples, unit.irs[4].samples);

    // Out again as a wave file.
    click(row(list, 4));
    ASSERT_TRUE(until([&] { return value("/IR/LastSelectedIRIndex") == 4; }));
    const QString out = QString::fromStdString(m_machine->root() + "/out.wav");
    m_dialogAnswers = {{out}};
    // The import's end lands on the unit before the list lets go of its buttons; a user waits too.
    QQuickItem* exportButton = named(panel, "irExportButton");
    ASSERT_TRUE(until([exportButton] { return exportButton->isEnabled(); }));
    click(exportButton);
    ASSERT_TRUE(until([&] { return QFileInfo(out).size() > 44; }));
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    EXPECT_EQ(bytes.mid(8, 4), QByteArray("WAVE"));
    file.close();

    // The file dropped on an empty slot of the list comes in again there, the same impulse.
    ASSERT_TRUE(until([exportButton] { return exportButton->isEnabled(); }));
    ASSERT_FALSE(unitState().irs[7].filled);
    ASSERT_TRUE(dropOn(row(list, 7), {out}));
    ASSERT_TRUE(until([confirmation] { return confirmation->property("open").toBool(); }));
    click(named(qobject_cast<QQuickItem*>(confirmation), "yes"));
    ASSERT_TRUE(until([&] { return unitState().irs[7].filled; }));
    EXPECT_EQ(unitState().irs[7].samples, unitState().irs[4].samples);

    // That slot dragged from the list onto a block's selector is the block's impulse, as the
    // list's drag carries it: the slot and the file it exported.
    int slot = -1;
    QQuickItem* selector = placeAndChoose("QS2_ImpulseResponse1024", "Index", slot);
    ASSERT_NE(selector, nullptr);
    const int blockId = kPlacedBlock;
    ASSERT_NE(unitParam(blockId, kImpulse), 7.0f);
    // A file alone is no slot: the selector leaves it.
    EXPECT_FALSE(dropOn(selector, {out}));
    ASSERT_TRUE(dropOn(selector, {out}, {{"ORVEXIR", "7"}}));
    ASSERT_TRUE(until([&] { return unitParam(blockId, kImpulse) == 7.0f; })) << unitParam(blockId, kImpulse);
    ASSERT_TRUE(until([&] { return text(named(selector, "displayValue")).startsWith("8 : "); }))
        << text(named(selector, "displayValue")).toStdString();
    shoot("impulse-dropped-on-the-selector.png");
}

} // namespace
