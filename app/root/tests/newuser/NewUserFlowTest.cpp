// A new user building a signal flow through the window: a block from the model chooser, moved by
// a drag and removed with Backspace and with its hover button, an amp over the limit, a pedal and
// a full footswitch on the controller page, pastes past the DSP's limits, and a worker's error.

#include "app/controllayer/QStringProperty.h"
#include "app/root/tests/newuser/NewUserWindow.h"
#include "sim/floorunit/SimBlockAddress.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#include <vector>

namespace {

constexpr int kEditorChannel = 6;
constexpr int kAssignController = 37;
constexpr int kPaste = 84;
constexpr int kLibrarianChannel = 2;
constexpr int kReadPreset = 4;

// The unit answers every such request with a refusal.
SimFrameLayer::Reply refuseAll(const SimFrameLayer::Request&) {
    SimFrameLayer::Reply reply;
    reply.kind = SimFrameLayer::Reply::Kind::Refuse;
    return reply;
}

class FlowSteps : public NewUserWindow {
protected:
    QQuickItem* pressArea(int slot) const {
        QQuickItem* block = blockItem(slot);
        return block != nullptr ? block->property("pressArea").value<QQuickItem*>() : nullptr;
    }
    void select(int slot) {
        // Nothing lies over the flow while it is read again.
        QObject* cover = member("contentOverlay");
        ASSERT_TRUE(until([cover] { return !cover->property("visible").toBool(); }));
        click(pressArea(slot));
        ASSERT_TRUE(until([&] { return value("/SignalFlow/SelectedBlockIndex") == slot; }));
    }
    // The chooser the home view shows for the selected slot.
    QQuickItem* chooser() {
        QQuickItem* home = tab(editorPage()->property("tabView").value<QObject*>(), 0);
        QQuickItem* shown = nullptr;
        EXPECT_TRUE(until([&] {
            QObject* loader = home != nullptr ? home->property("loader").value<QObject*>() : nullptr;
            shown = loader != nullptr ? loader->property("item").value<QQuickItem*>() : nullptr;
            return shown != nullptr && shown->property("categoryList").value<QObject*>() != nullptr;
        }));
        return shown;
    }
    // The row of a chooser column whose name reads `name`.
    QQuickItem* rowNamed(QQuickItem* column, const QString& name) {
        QObject* list = column->property("list").value<QObject*>();
        const int count = list->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* found = row(list, i);
            if (found != nullptr && text(named(found, "name")) == name) {
                return found;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return nullptr;
    }
    // Eight choruses on path A, then at the unit the last seven onto footswitch 1 and the speed of
    // the one at `speedOf` as its eighth assignment. The slots of the choruses.
    std::vector<int> fillFootswitchOneOnTheUnit(int speedOf) {
        std::vector<int> slots;
        for (int position = 0; position < 8; ++position) {
            slots.push_back(place(0, 0, position, "QS2_Chorus"));
            if (slots.back() < 0) {
                return {};
            }
        }
        // Within a second of the editor's own model change the unit's reports read as its echoes
        // and are dropped: the user turns to the unit after that.
        settle();
        SimUnitServices& panel = unit().services();
        int taken = 0;
        for (int position = 1; position < 8; ++position) {
            taken +=
                panel.assignFootswitch(0, SimBlockAddress::blockId(0, 0, std::uint32_t(position))) ? 1 : 0;
        }
        taken +=
            panel.assignController(SimBlockAddress::blockId(0, 0, std::uint32_t(speedOf)), 0, true, 0, 6, 0)
                ? 1
                : 0;
        EXPECT_EQ(taken, 8);
        // The Bypass Assign page of each of the seven shows its footswitch.
        for (std::size_t i = 1; i < slots.size(); ++i) {
            EXPECT_TRUE(until([&] {
                return value(blockPath(slots[i]) + "/FootswitchAssign/Footswitch") > 0;
            })) << i;
        }
        return slots;
    }
    // The unit plugged in, footswitch 1 filled at the unit as above, and the first chorus open on
    // the Controller Assign page (by its key, as a user would).
    void openControllerAssignOnAFilledFootswitch(int speedOf, int& chorus, QQuickItem*& combo) {
        plugAndWait();
        const std::vector<int> slots = fillFootswitchOneOnTheUnit(speedOf);
        ASSERT_EQ(slots.size(), 8u);
        ASSERT_FALSE(HasFailure());
        chorus = slots.front();
        select(chorus);
        key(Qt::Key_C);
        ASSERT_EQ(value("/View/EditorViewIndex"), 2);
        combo = controllerCombo();
        ASSERT_NE(combo, nullptr);
    }
    // The source combo box of the Controller Assign page, once it is laid out.
    QQuickItem* controllerCombo() {
        QQuickItem* combo = nullptr;
        EXPECT_TRUE(until([&] {
            combo = named(editorPage(), "controllerCombo");
            return combo != nullptr && combo->isVisible() && combo->width() > 0;
        }));
        return combo;
    }
    QQuickItem* column(QQuickItem* view, const char* name) {
        return view->property(name).value<QQuickItem*>();
    }
    // Clicks down the chooser's first two columns to its models.
    QQuickItem* browse(const QString& category, const QString& processor) {
        QQuickItem* view = chooser();
        if (view == nullptr) {
            return nullptr;
        }
        click(rowNamed(column(view, "categoryList"), category));
        EXPECT_TRUE(until([&] { return string("/SignalFlow/CurrentCategory") == category; }));
        click(rowNamed(column(view, "processorList"), processor));
        EXPECT_TRUE(until([&] { return string("/SignalFlow/CurrentProcessor") == processor; }));
        QQuickItem* models = column(view, "modelList");
        EXPECT_TRUE(until([&] {
            return models->isVisible() &&
                   models->property("list").value<QObject*>()->property("count").toInt() > 0;
        }));
        return models;
    }
};

TEST_F(FlowSteps, ABlockFromTheChooserIsMovedByADragAndRemovedByBackspaceAndItsButton) {
    plugAndWait();
    const int empty = slotAt(0, 0, 2);
    select(empty);
    QQuickItem* models = browse("Modulation", "Mono");
    ASSERT_NE(models, nullptr);
    doubleClick(rowNamed(models, "Chorus"));
    // The unit decides which slot number the block at that place gets.
    int added = -1;
    ASSERT_TRUE(until([&] {
        added = slotAt(0, 0, 2);
        return added >= 0 && modelAt(added) == "QS2_Chorus";
    }));
    EXPECT_FALSE(state("/SignalFlow/ShowModelList"));

    // To the empty position 6 of path A.
    QQuickItem* grid = this->grid();
    const qreal cellWidth = grid->property("blockWidth").toReal();
    const qreal cellHeight = grid->property("blockHeight").toReal();
    drag(at(pressArea(added)), grid->mapToScene(QPointF(cellWidth * 7.5, cellHeight * 0.5)));
    ASSERT_TRUE(until([&] { return slotAt(0, 0, 6) >= 0 && modelAt(slotAt(0, 0, 6)) == "QS2_Chorus"; }));
    const int moved = slotAt(0, 0, 6);
    EXPECT_EQ(modelAt(slotAt(0, 0, 2)), "");

    select(moved);
    key(Qt::Key_Backspace);
    ASSERT_TRUE(until([&] { return modelAt(moved) == ""; }));

    // The hover button of another block.
    const int other = place(0, 0, 4, "QS2_DistGrindle");
    ASSERT_GE(other, 0);
    QQuickItem* block = blockItem(other);
    hover(pressArea(other), QPointF(19, 19));
    QQuickItem* controls = block->property("controls").value<QQuickItem*>();
    ASSERT_TRUE(until([&] { return controls->isVisible(); }));
    QQuickItem* remove = controls->property("removeButton").value<QQuickItem*>();
    hover(remove);
    ASSERT_TRUE(controls->isVisible());
    click(remove);
    ASSERT_TRUE(until([&] { return modelAt(other) == ""; }));
}

TEST_F(FlowSteps, AnAmpOverTheLimitShowsRedAndCannotBeChosen) {
    plugAndWait();
    ASSERT_GE(place(0, 0, 0, "QS2_AmpBrassling"), 0);
    ASSERT_GE(place(0, 0, 1, "QS2_AmpMarrowTop"), 0);
    const int target = slotAt(0, 0, 3);
    select(target);
    QQuickItem* models = browse("Amp", "Guitar");
    ASSERT_NE(models, nullptr);
    QQuickItem* refused = rowNamed(models, "Glasshouse");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->property("unavailable").toBool());
    EXPECT_EQ(named(refused, "name")->property("color").value<QColor>(), QColor("#aa0000"));
    const std::size_t before = requests();
    doubleClick(refused);
    key(Qt::Key_Return);
    settle();
    EXPECT_EQ(modelAt(target), "");
    EXPECT_EQ(requestsSince(before, 6, 39) + requestsSince(before, 6, 40), 0);
}

TEST_F(FlowSteps, APedalChosenOnControllerAssignStaysOnTheUnit) {
    const std::string folder = m_machine->root() + "/unit";
    m_unit = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
    ASSERT_NE(m_unit, 0);
    ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected") && !state("/View/DisableUI"); }));
    int chorus = place(0, 0, 2, "QS2_Chorus");
    ASSERT_GE(chorus, 0);
    select(chorus);
    key(Qt::Key_C);
    ASSERT_EQ(value("/View/EditorViewIndex"), 2);
    QQuickItem* combo = nullptr;
    ASSERT_TRUE(until([&] {
        combo = named(editorPage(), "controllerCombo");
        return combo != nullptr && combo->isVisible() && combo->width() > 0;
    }));
    // The first parameter, the speed, to the first pedal.
    ASSERT_EQ(value(blockPath(chorus) + "/ControllerAssign/Parameter"), 0);
    choose(combo, 1);
    ASSERT_TRUE(until([&] { return value(blockPath(chorus) + "/ControllerAssign/Controller") == 1; }));
    EXPECT_EQ(combo->property("currentText").toString(), "EXP Pedal 1");
    const auto marked = [&](const char* control) {
        QQuickItem* found = named(editorPage(), control);
        QQuickItem* marker = found != nullptr ? named(found, "assignedMarker") : nullptr;
        return marker != nullptr && marker->isVisible();
    };
    key(Qt::Key_H);
    ASSERT_TRUE(until([&] { return marked("Speed"); }));
    EXPECT_FALSE(marked("Depth"));

    // The unit holds it: out and in again, the marker comes back from the unit's edit buffer.
    ASSERT_TRUE(m_machine->unplugUnit(m_unit));
    // Plugged again once the window tells it went.
    ASSERT_TRUE(
        until([this] { return text(named(member("navigationPanel"), "statusText")) == "No Device"; }));
    m_unit = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
    ASSERT_NE(m_unit, 0);
    ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected") && !state("/View/DisableUI"); }));
    ASSERT_TRUE(until([&] { return slotAt(0, 0, 2) >= 0 && modelAt(slotAt(0, 0, 2)) == "QS2_Chorus"; }));
    chorus = slotAt(0, 0, 2);
    select(chorus);
    ASSERT_TRUE(until([&] { return marked("Speed"); }));
}

// The user fills footswitch 1 at the unit: the unit's reports reach the editor, whose page then
// offers the footswitch no more, while the next one is still taken.
TEST_F(FlowSteps, AFootswitchFilledOnTheUnitIsNoLongerOfferedOnThePage) {
    int chorus = -1;
    QQuickItem* combo = nullptr;
    ASSERT_NO_FATAL_FAILURE(openControllerAssignOnAFilledFootswitch(1, chorus, combo));
    const std::size_t before = requests();
    click(named(combo, "boxArea"));
    QQuickItem* popup = named(combo, "popup");
    ASSERT_TRUE(until([popup] { return popup->isVisible(); }));
    // Rows 6 and 7 of the sources are "Footswitch 1" and "Footswitch 2".
    QQuickItem* full = nullptr;
    ASSERT_TRUE(until([&] {
        full = named(popup, "entry6");
        return full != nullptr && full->width() > 0;
    }));
    EXPECT_EQ(full->property("text").toString(), "Footswitch 1");
    EXPECT_FALSE(full->property("available").toBool());
    shoot("controller-assign-full-footswitch.png");
    if (full->height() > 0) {
        click(full);
    }
    settle();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(value(blockPath(chorus) + "/ControllerAssign/Controller"), 0);
    EXPECT_EQ(requestsSince(before, kEditorChannel, kAssignController), 0);
    QQuickItem* next = named(popup, "entry7");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->property("text").toString(), "Footswitch 2");
    ASSERT_TRUE(next->property("available").toBool());
    click(next);
    EXPECT_TRUE(until([&] { return value(blockPath(chorus) + "/ControllerAssign/Controller") == 7; }));
    EXPECT_EQ(combo->property("currentText").toString(), "Footswitch 2");
}

// Footswitch 1 filled at the unit, the last of its eight assignments the first chorus's speed:
// the page shows the speed on it, and for another parameter of the chorus the footswitch chosen
// is refused with the reason.
TEST_F(FlowSteps, AFootswitchFilledOnTheUnitRefusesTheChoiceAndSaysWhy) {
    int chorus = -1;
    QQuickItem* combo = nullptr;
    ASSERT_NO_FATAL_FAILURE(openControllerAssignOnAFilledFootswitch(0, chorus, combo));
    const QString assign = blockPath(chorus) + "/ControllerAssign/";
    ASSERT_TRUE(until([&] { return value(assign + "Controller") == 6; }));
    EXPECT_EQ(combo->property("currentText").toString(), "Footswitch 1");
    // The next parameter, by a click on the slider's start and the right arrow.
    QQuickItem* slider = named(named(editorPage(), "parameterSlider"), "slider");
    ASSERT_NE(slider, nullptr);
    click(slider, Qt::LeftButton, Qt::NoModifier, QPointF(2, slider->height() / 2));
    key(Qt::Key_Right);
    ASSERT_TRUE(until([&] { return value(assign + "Parameter") == 1; }));
    ASSERT_TRUE(until([&] { return value(assign + "Controller") == 0; }));
    const std::size_t before = requests();
    choose(combo, 6);
    EXPECT_TRUE(until([this] {
        return text(member("warningBar")) == "No more assignments allowed to this footswitch.";
    })) << text(member("warningBar")).toStdString();
    EXPECT_TRUE(until([&] { return combo->property("currentIndex").toInt() == 0; }));
    EXPECT_EQ(value(assign + "Controller"), 0);
    EXPECT_EQ(requestsSince(before, kEditorChannel, kAssignController), 0);
    shoot("controller-assign-refused.png");
}

// A choice the unit itself refuses returns to what the unit holds; only a full footswitch or the
// assignment limit has a text of its own.
TEST_F(FlowSteps, AChoiceTheUnitRefusesReturnsToWhatTheUnitHolds) {
    plugAndWait();
    const int chorus = place(0, 0, 2, "QS2_Chorus");
    ASSERT_GE(chorus, 0);
    select(chorus);
    key(Qt::Key_C);
    QQuickItem* combo = controllerCombo();
    ASSERT_NE(combo, nullptr);
    unit().frames().setScript(kEditorChannel, kAssignController, refuseAll);
    const std::size_t before = requests();
    choose(combo, 1);
    ASSERT_TRUE(until([&] { return requestsSince(before, kEditorChannel, kAssignController) == 1; }));
    EXPECT_TRUE(until([&] { return combo->property("currentIndex").toInt() == 0; }));
    EXPECT_EQ(value(blockPath(chorus) + "/ControllerAssign/Controller"), 0);
    settle();
    EXPECT_EQ(text(member("warningBar")), "");
    unit().frames().clearScripts();
    // The unit took nothing: the same choice goes through now.
    choose(combo, 1);
    EXPECT_TRUE(until([&] { return value(blockPath(chorus) + "/ControllerAssign/Controller") == 1; }));
}

// Pasting a copied amp: not offered where the DSP already holds two; refused with its text when
// the unit's panel filled the DSP after the target was chosen, and when the unit refuses it.
TEST_F(FlowSteps, APasteBeyondTheDspsLimitsIsRefusedWithItsText) {
    plugAndWait();
    const int amp = place(0, 0, 0, "QS2_AmpBrassling");
    ASSERT_GE(amp, 0);
    ASSERT_GE(place(0, 0, 1, "QS2_Chorus"), 0);
    select(amp);
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(until([this] { return !state("/SignalFlow/CopyBlock"); }));
    QObjProperty* paste = property("/SignalFlow/PasteBlock");
    const int target = slotAt(0, 0, 3);
    select(target);
    ASSERT_TRUE(paste->enabled());

    // The user turns the chorus beside it into a second amp at the unit while the empty slot stays chosen
    // (after the second in which the unit's reports would read as echoes of the editor's amp).
    settle();
    const auto idAt = [this](std::uint32_t position) {
        std::uint32_t segment = 0;
        std::uint32_t index = 0;
        SimUnitServices& services = unit().services();
        return SimBlockAddress::toAddress(services.flow(0), 0, position, segment, index)
                   ? services.blockIdAt(0, segment, index)
                   : -1;
    };
    const SimUnitServices::Block copied = unit().services().block(idAt(0));
    ASSERT_TRUE(unit().services().changeBlock(idAt(1), copied.blockCode, copied.model, copied.cabModel));
    ASSERT_TRUE(until([this] { return value("/SignalFlow/Dsp0/AmpsCount") == 2; }));
    ASSERT_EQ(value("/SignalFlow/SelectedBlockIndex"), target);
    std::size_t before = requests();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(until([this] { return text(member("warningBar")) == "Can not paste block."; }))
        << text(member("warningBar")).toStdString();
    EXPECT_EQ(requestsSince(before, kEditorChannel, kPaste), 0);
    EXPECT_FALSE(paste->enabled());
    EXPECT_EQ(modelAt(slotAt(0, 0, 3)), "");
    click(qobject_cast<QQuickItem*>(member("warningBar")));

    // Chosen again, the slot is not offered: the key does nothing.
    select(slotAt(0, 0, 4));
    select(slotAt(0, 0, 3));
    EXPECT_FALSE(paste->enabled());
    before = requests();
    key(Qt::Key_V, Qt::ControlModifier);
    settle();
    EXPECT_EQ(requestsSince(before, kEditorChannel, kPaste), 0);
    EXPECT_EQ(text(member("warningBar")), "");

    // Onto one of the two amps it is offered; the unit refusing it is said the same way.
    const int second = slotAt(0, 0, 1);
    select(second);
    ASSERT_TRUE(paste->enabled());
    unit().frames().setScript(kEditorChannel, kPaste, refuseAll);
    before = requests();
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(until([this] { return text(member("warningBar")) == "Can not paste block."; }))
        << text(member("warningBar")).toStdString();
    EXPECT_EQ(requestsSince(before, kEditorChannel, kPaste), 1);
    EXPECT_EQ(value("/SignalFlow/Dsp0/AmpsCount"), 2);
}

// The cable comes out while a setlist is being exported: the worker's next request finds the
// service gone and the warning bar shows that code's own text with a period; no file is left.
TEST_F(FlowSteps, AWorkerErrorShowsItsCodesTextWithAPeriod) {
    plugAndWait();
    const QString file = QString::fromStdString(m_machine->root() + "/Setlist 1.vxs");
    m_dialogAnswers = {{file}};
    const std::size_t before = requests();
    QQuickItem* exportButton = named(patchList(), "exportSetlistButton");
    ASSERT_TRUE(until([exportButton] { return exportButton->isEnabled(); }));
    click(exportButton);
    ASSERT_TRUE(until([&] { return requestsSince(before, kLibrarianChannel, kReadPreset) >= 3; }));
    ASSERT_TRUE(m_machine->unplugUnit(m_unit));
    EXPECT_TRUE(until([this] { return text(member("warningBar")) == "Service is not online."; }))
        << text(member("warningBar")).toStdString();
    EXPECT_TRUE(
        until([this] { return text(named(member("navigationPanel"), "statusText")) == "No Device"; }));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

} // namespace
