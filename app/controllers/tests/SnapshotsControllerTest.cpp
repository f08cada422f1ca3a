// The snapshots controller over the real librarian and the simulated unit: names, selection both
// ways, renaming, copy and paste, and the unit's snapshot mode.

#include "app/controllers/SnapshotsController.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "sim/floorunit/SimFloorUnit.h"

namespace {

// The opcode counted to show that a selection made on the unit is not sent back to it.
constexpr std::uint8_t kSelectSnapshot = 88;
constexpr std::uint16_t kSnapshotModeSetting = 73;

// Fixture that drives the snapshot properties as a user would and checks the unit's state.
// select() and rename() leave time for the notices to settle, so steps can follow one another
// directly.
class SnapshotsOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    QIntProperty* current() const {
        return qobject_cast<QIntProperty*>(
            property(QStringLiteral("/SignalFlow/Snapshots/CurrentSnapshotIndex")));
    }
    QStringList names() const { return current()->displayStrings(); }
    // `from` is a request count taken earlier and serves as an index into the request log. Events
    // run first, so a request sent late is still counted.
    int opsSince(std::size_t from, std::uint8_t opcode) {
        processEventsFor(1000);
        int count = 0;
        const std::vector<SimFrameLayer::Request> requests = m_unit->frames().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            count += requests[i].opcode == opcode ? 1 : 0;
        }
        return count;
    }
    void select(int index) {
        // The index is set in the editor and the wait is for the unit's own state, so a later
        // rename or paste meets the right snapshot on both sides.
        current()->setValue(index);
        ASSERT_TRUE(
            processEventsUntil([this, index] { return panel().state().snapshot == std::uint32_t(index); }));
        processEventsFor(500);
    }
    void rename(const QString& text) {
        setString("/SignalFlow/Snapshots/RenameSnapshot", text);
        processEventsFor(500);
    }
};

TEST_F(SnapshotsOnUnit, AControllerShowsPlaceholdersUntilTheFirstPresetReadsTheNames) {
    // A second controller beside the fixture's own, which has not seen a preset load and so still
    // shows its first names. The checks after the rename use the fixture's controller, not this
    // one.
    SnapshotsController fresh(QStringLiteral("Fresh"), m_layer.get(), m_editor.get(), m_layer->factory(),
                              nullptr, nullptr);
    const QStringList placeholders =
        fresh.findChild<QIntProperty*>(QStringLiteral("CurrentSnapshotIndex"))->displayStrings();
    ASSERT_EQ(placeholders.size(), 8);
    EXPECT_EQ(placeholders.first(), QStringLiteral("SNAPSHOT 1"));
    EXPECT_EQ(placeholders.last(), QStringLiteral("SNAPSHOT 8"));
    // A name given on the unit reaches its entry.
    ASSERT_TRUE(panel().renameSnapshot(5, "VERSE"));
    ASSERT_TRUE(processEventsUntil([this] { return names().value(5) == QLatin1String("VERSE"); }));
    // Index 4 carries the number 5; the neighbour's name stays, so only the renamed entry was
    // replaced.
    EXPECT_EQ(names().value(4), QStringLiteral("SNAPSHOT 5"));
}

TEST_F(SnapshotsOnUnit, TwoSnapshotsRenamedToTheSameTextInTurnBothCarryIt) {
    select(3);
    rename(QStringLiteral("LEAD"));
    EXPECT_EQ(panel().state().snapshotNames[3], "LEAD");
    // The field is emptied after each rename. That makes the second "LEAD" a change of the
    // property again, where an unchanged text could pass without a signal.
    EXPECT_TRUE(string("/SignalFlow/Snapshots/RenameSnapshot").isEmpty());
    select(5);
    rename(QStringLiteral("LEAD"));
    EXPECT_EQ(panel().state().snapshotNames[5], "LEAD");
    EXPECT_EQ(names().value(3), QStringLiteral("LEAD"));
    EXPECT_EQ(names().value(5), QStringLiteral("LEAD"));
    EXPECT_EQ(m_debug->count(QStringLiteral("RENAME SNAPSHOT: result = 0")), 2);
}

TEST_F(SnapshotsOnUnit, TheUnitsSelectionMovesTheIndexWithoutAWriteBackAndTheModeIsMirrored) {
    const std::size_t before = requestCount();
    ASSERT_TRUE(panel().selectSnapshot(6));
    ASSERT_TRUE(processEventsUntil([this] { return current()->value() == 6; }));
    // The index followed the unit, yet no select request may go out; otherwise each selection on
    // the unit would be echoed to it.
    EXPECT_EQ(opsSince(before, kSelectSnapshot), 0);
    EXPECT_FALSE(state("/SignalFlow/Snapshots/SnapshotMode"));
    // The mode is shown as on when the unit's setting is 2.
    ASSERT_TRUE(panel().changeSetting(kSnapshotModeSetting, SimUnitState::number(std::uint64_t(2))));
    ASSERT_TRUE(processEventsUntil([this] { return state("/SignalFlow/Snapshots/SnapshotMode"); }));
}

TEST_F(SnapshotsOnUnit, ACopyEnablesPasteIntoFurtherSnapshotsUntilAnotherPresetLoads) {
    auto* paste = qobject_cast<TwoStateProperty*>(property("/SignalFlow/Snapshots/PasteSnapshot"));
    EXPECT_FALSE(paste->enabled());
    select(2);
    rename(QStringLiteral("SOLO"));
    setState("/SignalFlow/Snapshots/CopySnapshot", true);
    // Copy and paste act as triggers: they fall back to false at once, so the next true is a
    // change again.
    EXPECT_FALSE(state("/SignalFlow/Snapshots/CopySnapshot"));
    EXPECT_TRUE(paste->enabled());
    // Two targets from one copy show that a paste does not use the copy up; only the preset load
    // below disables pasting.
    for (int target : {4, 7}) {
        select(target);
        paste->setState(true);
        EXPECT_FALSE(paste->state());
        EXPECT_TRUE(paste->enabled());
    }
    EXPECT_EQ(m_debug->count(QStringLiteral("PASTE SNAPSHOT: result = 0")), 2);
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 1));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(500);
    EXPECT_FALSE(paste->enabled());
}

} // namespace
