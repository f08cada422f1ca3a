// The selection of the real signal flow against the simulated unit's edit cursor, and the
// editing actions of the signal flow: copy and paste with their limits, the insertion queries,
// clearing the controllers and saving.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "foundation/KxString.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QFileInfo>

#include <algorithm>
#include <string>

namespace {

// Shared helpers for tests that compare three things: the properties of the signal flow, the
// values the unit holds, and the requests that passed between them. The property helpers give null
// for a wrong type and the tests use the result unchecked.
class SelectionOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    SignalFlowController* flow() const { return m_layer->signalFlowController(); }
    DSPController* dsp(int index) const { return flow()->dspController(index); }
    template <typename T> T* flowProperty(const QString& path) const {
        return qobject_cast<T*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + path));
    }
    // Side 0 is input A and 1 is input B, so source(0, 1) is the property behind "inputB" of DSP
    // 0, slot 33.
    QIntProperty* source(int d, int side) const {
        return flowProperty<QIntProperty>(QStringLiteral("Dsp%1/Input%2/@input").arg(d).arg(side));
    }
    QIntProperty* selected() const {
        return flowProperty<QIntProperty>(QStringLiteral("SelectedBlockIndex"));
    }
    // Group and name are looked up with -1 in place of a DSP, as the tests do for the "global" and
    // "controller" groups; groups inside a DSP, such as "inputB", need its number.
    QString text(const char* group, const char* name) {
        return QString::fromUtf8(
            editValue(-1, QString::fromLatin1(group), QString::fromLatin1(name)).stringValue().c_str());
    }
    // Counts requests with opcode 78 from the given request on. Call requestCount() before the
    // action and pass its result.
    std::size_t cursorWritesSince(std::size_t from) {
        // Events run first, so that a write still under way, or an unwanted second one, is counted
        // too.
        processEventsFor(1000);
        // The list is taken once so that both iterators belong to the same one; the start is
        // capped at its size, which keeps the range valid if it is shorter than the given index.
        const auto requests = m_unit->frames().requests();
        return std::size_t(std::count_if(requests.begin() + std::ptrdiff_t(std::min(from, requests.size())),
                                         requests.end(), [](const auto& r) { return r.opcode == 78; }));
    }
    // The slot (0-31) of the model once the unit holds it in that DSP.
    int addInSlot(int d, int slot, const QString& model) {
        // The slot asked for and the slot returned may differ: the search below goes by model over
        // all blocks of the DSP, so callers must go on with the returned number.
        flowProperty<QStringProperty>(QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(d).arg(slot))
            ->setString(model);
        // Stays -1 on a timeout. The expectation does not end the test, so callers check the
        // result with ASSERT_GE before using it as an index.
        int found = -1;
        EXPECT_TRUE(processEventsUntil([&] {
            for (int n = 0; n < DSPController::kBlocks; ++n) {
                // Takes the first block with this model, so if the DSP already has one, the call
                // can return at once with the older block. Tests that need two of a model wait on
                // the slot instead.
                if (dsp(d)->blockAt(n)->modelProperty()->string() == model) {
                    // Back to the common numbering: block 4 of DSP 1 is slot 20.
                    found = 16 * d + n;
                    return true;
                }
            }
            return false;
        })) << model.toStdString();
        return found;
    }
};

TEST_F(SelectionOnUnit, TheUserSelectionGoesToTheUnitsCursorOnce) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    // Block 4 of DSP 1 is slot 20, the last case below. It must be empty, since that case checks
    // how the cursor names a location without a block.
    BlockController* emptyBlock = dsp(1)->blockAt(4);
    ASSERT_TRUE(emptyBlock->isEmpty());
    struct Case {
        int slot;
        int dsp;
        QString group; // empty: the cursor names a path and position
    };
    // The chorus is in DSP 0, so its slot number is also its index within the DSP; for DSP 1 it
    // would need % 16. No slot is listed twice in a row, so each case really changes the
    // selection.
    const Case cases[] = {{34, 1, "inputA"},
                          {41, 1, "split"},
                          {37, 0, "outputB"},
                          {42, 0, "join"},
                          {chorus, 0, dsp(0)->blockAt(chorus)->groupName()},
                          {20, 1, QString()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const std::size_t before = requestCount();
        selected()->setValue(c.slot);
        // Exactly one: none would leave the unit behind, and a second would mean that the unit's
        // answer was sent back to it.
        EXPECT_EQ(cursorWritesSince(before), 1u);
        EXPECT_EQ(editValue(-1, "global", "@cursor_dsp").toInt32(), c.dsp);
        EXPECT_EQ(text("global", "@cursor_group"), c.group);
        // An empty block has no group name to point at, so the unit is given path and position,
        // and these must be the ones the block itself reports.
        if (c.group.isEmpty()) {
            EXPECT_EQ(editValue(-1, "global", "@cursor_path").toInt32(), emptyBlock->pathProperty()->value());
            EXPECT_EQ(editValue(-1, "global", "@cursor_position").toInt32(),
                      emptyBlock->positionProperty()->value());
        }
        // The way back: reading the cursor from the unit must give the slot that was selected, for
        // each kind of slot.
        EXPECT_EQ(flow()->readDeviceCursor(), c.slot);
    }
}

// The reverse of the test before: the cursor moves on the unit's panel, the selection must follow,
// and no cursor write may result from it.
TEST_F(SelectionOnUnit, TheUnitsCursorSelectsTheMatchingSlotAndNothingGoesBack) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    // Path and position are read once here, because the panel names a block by these and not by
    // the editor's slot.
    BlockController* block = dsp(0)->blockAt(chorus);
    const int path = block->pathProperty()->value();
    const int position = block->positionProperty()->value();
    // Past the window in which the unit's cursor notices count as the echo of the editor's own.
    processEventsFor(2000);
    struct Case {
        int blockId;
        // Goes with the sort of slot: 1 for the block, 2 for the split, 3 for the join, 4 for the
        // input and 5 for the output in the cases below. For the block the two values after the
        // DSP are its path and position.
        std::uint32_t kind;
        int dsp;
        std::uint32_t a;
        std::uint32_t b;
        int slot;
    };
    // The last case repeats the one before, so the cursor arrives at a slot that is already
    // selected. That must still be announced.
    const Case cases[] = {
        {2, 4, 1, 0, 0, 34},
        {5, 5, 0, 0, 1, 37},
        {9, 2, 1, 0, 0, 41},
        {10, 3, 0, 0, 0, 42},
        {unitBlockId(0, path, position), 1, 0, std::uint32_t(path), std::uint32_t(position), chorus},
        {unitBlockId(0, path, position), 1, 0, std::uint32_t(path), std::uint32_t(position), chorus}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        const std::size_t before = requestCount();
        int changes = 0;
        // The lambda holds a reference to a counter that lives for one round of the loop, so the
        // connection is cut before the round ends.
        const auto counter = QObject::connect(selected(), &QObjProperty::changed, [&] { ++changes; });
        ASSERT_TRUE(panel().moveCursor(c.blockId, c.kind, c.dsp, c.a, c.b));
        // Waits for two changes and not for the value, which in the repeated case is right from
        // the start. The selection changes at least twice for each notice, even when it ends where
        // it began.
        ASSERT_TRUE(processEventsUntil([&] { return changes >= 2; }));
        QObject::disconnect(counter);
        EXPECT_EQ(selected()->value(), c.slot);
        EXPECT_EQ(cursorWritesSince(before), 0u);
    }
    // The browser shows the block the cursor is on.
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("CurrentModel"))->string(),
              QStringLiteral("QS2_Chorus"));
    EXPECT_FALSE(flowProperty<QStringProperty>(QStringLiteral("CurrentCategory"))->string().isEmpty());
    EXPECT_FALSE(flowProperty<QStringProperty>(QStringLiteral("CurrentProcessor"))->string().isEmpty());
}

TEST_F(SelectionOnUnit, AfterAPresetChangeTheSelectionFollowsTheCursor) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    // Preset 1 now holds the chorus, so that loading it later brings the block back at the same
    // slot.
    ASSERT_TRUE(panel().savePreset(0, 1));
    // Moves the cursor off the chorus, so that the selection at the end can't be left over from
    // adding it. The cursor write this causes comes before the count is taken.
    selected()->setValue(34);
    processEventsFor(500);
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 0));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(500);
    // Taken after the first preset change, so the check for no cursor writes at the end covers
    // loading preset 1 and the panel's cursor move together.
    const std::size_t before = requestCount();
    // The unit's cursor onto the chorus of the stored preset, then the preset again.
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 1));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(500);
    // Which slot the preset brings is left open; what counts is that the editor and the unit agree
    // on it.
    EXPECT_EQ(selected()->value(), flow()->readDeviceCursor());
    BlockController* block = dsp(0)->blockAt(chorus);
    // The same pause as in the test before: a cursor notice too soon after the editor's own
    // traffic could be taken for an echo and ignored.
    processEventsFor(2000);
    ASSERT_TRUE(panel().moveCursor(
        unitBlockId(0, block->pathProperty()->value(), block->positionProperty()->value()), 1, 0,
        std::uint32_t(block->pathProperty()->value()), std::uint32_t(block->positionProperty()->value())));
    ASSERT_TRUE(processEventsUntil([&] { return selected()->value() == chorus; }));
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("CurrentModel"))->string(),
              QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(cursorWritesSince(before), 0u);
}

// Setting SaveCurrentModelSelection keeps the present rows, and clearing it by hand brings them
// back. Hiding the list also clears it but leaves the rows where they are.
TEST_F(SelectionOnUnit, TheModelListKeepsOrGivesBackTheBrowsersRows) {
    auto* category = flowProperty<QIntProperty>(QStringLiteral("CurrentCategoryIndex"));
    auto* processor = flowProperty<QIntProperty>(QStringLiteral("CurrentProcessorIndex"));
    auto* save = flowProperty<TwoStateProperty>(QStringLiteral("SaveCurrentModelSelection"));
    auto* show = flowProperty<TwoStateProperty>(QStringLiteral("ShowModelList"));
    category->setValue(2);
    processor->setValue(0);
    show->setState(true);
    save->setState(true);
    // A new category drops the processor row to -1, since the old row belonged to the list of
    // category 2.
    category->setValue(3);
    EXPECT_EQ(processor->value(), -1);
    // Hidden without a choice: the rows stay as they are.
    show->setState(false);
    // Hiding ended the keeping without restoring: category stays 3 and does not return to the 2
    // that was current when it began.
    EXPECT_FALSE(save->state());
    EXPECT_EQ(category->value(), 3);
    // Given back explicitly.
    save->setState(true);
    // Changed only after the save state is set, so the rows kept are 3 and -1, and these are what
    // clearing it must give back.
    category->setValue(1);
    save->setState(false);
    EXPECT_EQ(category->value(), 3);
    EXPECT_EQ(processor->value(), -1);
    // Row 0 is a valid row without a category name, unlike -1, which stands for no row.
    category->setValue(0);
    EXPECT_TRUE(flowProperty<QStringProperty>(QStringLiteral("CurrentCategory"))->string().isEmpty());
}

// Adds the action properties, which work like buttons: setting one to true runs it on the current
// selection, and it reads false again straight after.
class EditingRulesOnUnit : public SelectionOnUnit {
protected:
    TwoStateProperty* action(const char* name) const {
        return flowProperty<TwoStateProperty>(QLatin1String(name));
    }
    // The slot is selected first because the action has no argument and copies whatever is
    // selected. Both the selection and the copied content stay changed after the call.
    void copySlot(int slot) {
        selected()->setValue(slot);
        action("CopyBlock")->setState(true);
        EXPECT_FALSE(action("CopyBlock")->state());
    }
    // The paste check runs on a selection change.
    bool pasteOffered(int slot) {
        // Going through -1 makes this a change even when the slot is already selected, as when the
        // same slot is asked about twice in a row. The slot stays selected afterwards.
        selected()->setValue(-1);
        selected()->setValue(slot);
        return action("PasteBlock")->enabled();
    }
    // The first empty block slot of the DSP.
    int emptySlot(int d) const {
        for (int n = 0; n < DSPController::kBlocks; ++n) {
            if (dsp(d)->blockAt(n)->isEmpty()) {
                return 16 * d + n;
            }
        }
        return -1;
    }
};

TEST_F(EditingRulesOnUnit, ACopiedBlockPastesOntoBlocksOnlyAndReachesTheUnit) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    // Two reasons at once for disabled actions: an empty block gives nothing to copy, and nothing
    // has been copied yet to paste.
    selected()->setValue(emptySlot(0));
    EXPECT_FALSE(action("CopyBlock")->enabled());
    EXPECT_FALSE(action("PasteBlock")->enabled());
    copySlot(chorus);
    EXPECT_TRUE(action("CopyBlock")->enabled());
    const int target = emptySlot(1);
    struct Row {
        int slot;
        bool offered;
    };
    // The copied block's own slot is a valid target too. Input 32, output 39 and split 40 stand
    // for the kinds that must refuse a block.
    for (const Row& row :
         {Row{target, true}, Row{chorus, true}, Row{32, false}, Row{39, false}, Row{40, false}}) {
        EXPECT_EQ(pasteOffered(row.slot), row.offered) << row.slot;
    }
    // The loop left split 40 selected, so the target has to be chosen again before pasting.
    selected()->setValue(target);
    action("PasteBlock")->setState(true);
    EXPECT_FALSE(action("PasteBlock")->state());
    BlockController* pasted = dsp(1)->blockAt(target % 16);
    ASSERT_TRUE(
        processEventsUntil([&] { return pasted->modelProperty()->string() == QLatin1String("QS2_Chorus"); }));
    // The wait above looked at the editor's block; this reads the value of the edit buffer under
    // the group of the target, in DSP 1.
    EXPECT_STREQ(editValue(1, pasted->groupName(), "@model").stringValue().c_str(), "QS2_Chorus");
}

TEST_F(EditingRulesOnUnit, InputsOutputsSplitsAndJoinsPasteOntoTheirOwnKind) {
    struct Row {
        int copied;
        int target;
        bool offered;
    };
    // Pairs from the four groups 32-35, 36-39, 40-41 and 42-43. A paste may cross to the other
    // DSP, as from 33 to 34, but not to another kind, as from 40 to 42, nor from an input to block
    // 3.
    const Row rows[] = {{33, 34, true}, {33, 36, false}, {33, 3, false}, {38, 37, true}, {38, 35, false},
                        {40, 41, true}, {40, 42, false}, {43, 42, true}, {43, 41, false}};
    for (const Row& row : rows) {
        // Puts both slots into one number: copying 33 and pasting onto 34 shows as 3334.
        SCOPED_TRACE(row.copied * 100 + row.target);
        copySlot(row.copied);
        EXPECT_EQ(pasteOffered(row.target), row.offered);
    }
    // Gives input B of DSP 0 a known source, and the wait makes sure the edit buffer has it before
    // the slot is copied.
    source(0, 1)->setValue(2);
    ASSERT_TRUE(processEventsUntil([&] { return editValue(0, "inputB", "@input").toInt32() == 2; }));
    copySlot(33);
    EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("CopyInputIndex"))->value(), 2);
    // Slot 37 is the second output of DSP 0, so the copied index is compared with the property
    // under Dsp0/Output1.
    copySlot(37);
    EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("CopyOutputIndex"))->value(),
              flowProperty<QIntProperty>(QStringLiteral("Dsp0/Output1/Output"))->value());
}

// Each model is brought up to its limit in the preset. One more on an empty slot must then be
// refused, while pasting over one of the same model is allowed because the count stays the same.
TEST_F(EditingRulesOnUnit, APasteThatWouldBreakALimitIsNotOffered) {
    struct Row {
        const char* model;
        int dsp;
        bool twice; // a second one is in the preset already
    };
    const Row rows[] = {
        {"QS2_Looper", 0, false}, {"QS2_AmpBrassling", 0, true}, {"QS2_ReturnMono2", 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        const int first = addInSlot(row.dsp, 2, QString::fromLatin1(row.model));
        ASSERT_GE(first, 0);
        int second = -1;
        // The second one is awaited by its own slot, because addInSlot looks for the model and
        // would find the first.
        if (row.twice) {
            const int slot = emptySlot(row.dsp);
            flowProperty<QStringProperty>(
                QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(row.dsp).arg(slot % 16))
                ->setString(QString::fromLatin1(row.model));
            ASSERT_TRUE(processEventsUntil([&] { return !dsp(row.dsp)->blockAt(slot % 16)->isEmpty(); }));
            second = slot;
        }
        copySlot(first);
        // The empty slot is looked up anew, since the one found earlier may hold the second block
        // by now.
        EXPECT_FALSE(pasteOffered(emptySlot(row.dsp)));
        EXPECT_TRUE(pasteOffered(first));
        if (second >= 0) {
            EXPECT_TRUE(pasteOffered(second));
        }
        // The preset is emptied of the model again, so that the next row starts from its own
        // count; the wait keeps a late removal from mixing with the next addition.
        flowProperty<QStringProperty>(
            QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(row.dsp).arg(first % 16))
            ->setString(QString());
        ASSERT_TRUE(processEventsUntil([&] { return dsp(row.dsp)->blockAt(first % 16)->isEmpty(); }));
        if (second >= 0) {
            flowProperty<QStringProperty>(
                QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(row.dsp).arg(second % 16))
                ->setString(QString());
            ASSERT_TRUE(processEventsUntil([&] { return dsp(row.dsp)->blockAt(second % 16)->isEmpty(); }));
        }
    }
    // A return an input uses counts as one in use.
    const int ret = addInSlot(1, 2, QStringLiteral("QS2_ReturnMono2"));
    copySlot(ret);
    EXPECT_TRUE(pasteOffered(ret));
    // From here even the copied block's own slot refuses the paste, though the same question was
    // answered with yes just before; only the source of the input has changed.
    source(0, 0)->setValue(11);
    EXPECT_FALSE(pasteOffered(ret));
}

TEST_F(EditingRulesOnUnit, InsertionQueriesLookForRoomTowardTheEndOrTheStart) {
    // Positions 0 and 1 of path 0 are taken and the rest is free, which lets the rows tell the two
    // search directions apart.
    ASSERT_FALSE(addBlock(0, 0, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    ASSERT_FALSE(addBlock(0, 0, 1, QStringLiteral("QS2_FlangerBrightFlanger")).isEmpty());
    ASSERT_TRUE(processEventsUntil(
        [&] { return dsp(0)->blockAt(0, 1) != nullptr && !dsp(0)->blockAt(0, 1)->isEmpty(); }));
    const int atZero = dsp(0)->blockAt(0, 0)->blockIndex();
    // Slot 20 is in DSP 1, so dragging it frees no place on the path that is asked about.
    const int stranger = 20;
    struct Row {
        char query; // 'b' before, 'a' after, 'e' empty
        int dragged;
        int d;
        int path;
        int position;
        bool answer;
    };
    // Before looks toward the end: at 0 the blocks can move on into 2. After looks toward the
    // start: at 1 both 1 and 0 are taken, so the stranger is refused, but the block from 0 is
    // accepted because its own place becomes free. Locations outside the flow, such as position -1
    // or DSP 5, give false and not an error.
    const Row rows[] = {
        {'e', 0, 0, 0, 0, false},        {'e', 0, 0, 0, 2, true},        {'e', 0, -1, 0, 2, false},
        {'e', 0, 0, 0, -1, false},       {'b', stranger, 0, 0, 0, true}, {'b', stranger, 0, 0, -1, false},
        {'a', stranger, 0, 0, 1, false}, {'a', atZero, 0, 0, 1, true},   {'a', stranger, 0, 0, 2, true},
        {'a', stranger, 0, 0, 0, false}, {'a', atZero, 0, 0, 0, true},   {'a', stranger, 0, -1, 2, false},
        {'b', stranger, 0, 1, 7, true},  {'b', stranger, 5, 0, 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(1, r.query) + " " + std::to_string(r.dragged) + " " +
                     std::to_string(r.position));
        // The query for an empty location takes no dragged block, so that column is a filler in
        // the 'e' rows.
        const bool answer = r.query == 'e'   ? flow()->isEmptyLocation(r.d, r.path, r.position)
                            : r.query == 'b' ? flow()->canInsertBefore(r.dragged, r.d, r.path, r.position)
                                             : flow()->canInsertAfter(r.dragged, r.d, r.path, r.position);
        EXPECT_EQ(answer, r.answer);
    }
}

TEST_F(EditingRulesOnUnit, ClearingTheControllersLeavesTheUnitWithoutAssignments) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    BlockController* block = dsp(0)->blockAt(chorus);
    // The assignment is stored under one text key made of the DSP, the group of the block and the
    // parameter name, so it depends on where the chorus ended up.
    const QString key = QStringLiteral("dsp0.%1.Depth.@controller").arg(block->groupName());
    ASSERT_GE(librarian()->setEditBufferParam(-1, KxVariant("controller"), kxTextVariant(key),
                                              KxVariant(std::int32_t(2))),
              0);
    // The assignment must be there first, or its absence at the end would prove nothing.
    ASSERT_TRUE(processEventsUntil([&] { return editValue(-1, "controller", key).toInt32() == 2; }));
    // Writing false must not run the action, so the assignment has to survive it.
    action("ClearAllControllers")->setState(false);
    processEventsFor(500);
    EXPECT_EQ(editValue(-1, "controller", key).toInt32(), 2);
    action("ClearAllControllers")->setState(true);
    EXPECT_FALSE(action("ClearAllControllers")->state());
    // The unit's own list read again holds nothing.
    processEventsFor(1000);
    ASSERT_TRUE(panel().reloadAssignments());
    processEventsFor(2000);
    // Only the loss of the assignment is checked; which value stands for none is left open.
    EXPECT_NE(editValue(-1, "controller", key).toInt32(), 2);
}

TEST_F(EditingRulesOnUnit, SavingStoresIntoTheUnitsPresetAndAFileThatLoadsBack) {
    const int chorus = addInSlot(0, 3, QStringLiteral("QS2_Chorus"));
    ASSERT_GE(chorus, 0);
    // Taken after the chorus is in, so that only requests made by saving are searched below.
    const std::size_t before = requestCount();
    action("SaveEditBuffer")->setState(true);
    EXPECT_FALSE(action("SaveEditBuffer")->state());
    ASSERT_TRUE(processEventsUntil([&] {
        const auto requests = m_unit->frames().requests();
        return std::any_of(requests.begin() + std::ptrdiff_t(before), requests.end(),
                           [](const auto& r) { return r.opcode == 71; });
    }));
    processEventsFor(1000);
    // Adding the chorus had changed the edit buffer; storing it must clear the mark of unsaved
    // changes.
    EXPECT_FALSE(flowProperty<TwoStateProperty>(QStringLiteral("IsEditBufferModified"))->state());
    const QString file = QString::fromStdString(m_machine->root() + "/saved.vxp");
    auto* saveTo = flowProperty<QStringProperty>(QStringLiteral("SaveEditBufferTo"));
    // Setting the path starts the save and the property empties itself at once, so the same path
    // can be given again as a new value.
    saveTo->setString(QStringLiteral("file://") + file);
    EXPECT_TRUE(saveTo->string().isEmpty());
    // The file is written after the call returns. A fresh QFileInfo is made for each poll because
    // one object caches what it read, and a file that does not exist yet has size 0.
    ASSERT_TRUE(processEventsUntil([&] { return QFileInfo(file).size() > 0; }));
    processEventsFor(1000);
    // Emptied and loaded back from the file.
    flowProperty<QStringProperty>(QStringLiteral("Dsp0/Block%1/ModelEditable").arg(chorus))
        ->setString(QString());
    // Without this wait the last check could be met by the block that had not been removed yet,
    // and loading would go untested.
    ASSERT_TRUE(processEventsUntil([&] { return dsp(0)->blockAt(chorus)->isEmpty(); }));
    ASSERT_GE(librarian()->loadEditBuffer(KxString(("file://" + file).toUtf8().constData())), 0);
    ASSERT_TRUE(processEventsUntil(
        [&] { return dsp(0)->blockAt(chorus)->modelProperty()->string() == "QS2_Chorus"; }));
}

} // namespace
