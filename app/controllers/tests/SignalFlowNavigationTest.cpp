// The arrow keys over the drawn signal flow: every rule as a row of data over a flow whose
// blocks sit at their own locations, and the keys on the real tree over the simulated unit.

#include "app/controllayer/QIntProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"

#include <string>

namespace {

using Grid = SignalFlowController::FlowGrid;

// Slots 0-31 are blocks, numbered by DSP, path and position: B(1, 1, 5) is 16 + 8 + 5 = 29. The
// rows use 32-43 for what is not a block: two inputs for each DSP from 32, two outputs for each
// from 36, one split for each from 40 and one join for each from 42.
constexpr int B(int d, int p, int q) {
    return 16 * d + 8 * p + q;
}
// Doubles as the expected result when a key leads nowhere and as the answer of slotAt when a
// location holds no block.
constexpr int kNone = -1;
// Short names with int as the underlying type, so that a direction converts to the int field of a
// Row without a cast and the table stays readable.
enum : int {
    L = SignalFlowController::Left,
    R = SignalFlowController::Right,
    U = SignalFlowController::Up,
    D = SignalFlowController::Down
};

// One key press and the slot it must lead to. The rows pin down geometry as well: a split or join
// at position n lies between blocks n - 1 and n, so with the split of DSP 0 at 4, Left from 40
// gives block 3, with it at 0 the input 32, and Right with it at 8 the output 36.
struct Row {
    int direction;
    int from;
    // Topology of DSP 0. S puts a split in place of the second input and J a join in place of the
    // second output, which is why Down from 32 gives 33 for "AB" but Down from 36 skips 37 and
    // gives 38 for "ABJ".
    const char* t0;
    // Topology of DSP 1, read with s1 and j1. It matters also for keys pressed in DSP 0 and the
    // other way round, since Up and Down cross between the two.
    const char* t1;
    // Positions 0-8 of the splits and joins of both DSPs. The value 8 is past the last block, so a
    // vertical move from there lands on position 7: Down from 40 with "SAB" and 8 gives B(0, 1,
    // 7). A row whose topology lacks S or J still fills in 3, and 40 or 42 then stands at the
    // start or end of path B.
    int s0, s1, j0, j1;
    // The expected slot. At the inner ends of a split or joined path B the answer is the starting
    // slot itself and not kNone, as for Left from B(0, 1, 0) with "SAB".
    int to;
};

// clang-format off
const Row kRows[] = {
    // Down
    {D, 32, "AB", "A", 3, 3, 3, 3, 33}, {D, 32, "ABJ", "A", 3, 3, 3, 3, 33}, {D, 32, "A", "A", 3, 3, 3, 3, 34},
    {D, 32, "X", "A", 3, 3, 3, 3, 34},  {D, 33, "AB", "A", 3, 3, 3, 3, 34},
    {D, 34, "A", "AB", 3, 3, 3, 3, 35}, {D, 34, "A", "ABJ", 3, 3, 3, 3, 35}, {D, 34, "A", "SAB", 3, 3, 3, 3, kNone},
    {D, 35, "A", "AB", 3, 3, 3, 3, kNone},
    {D, 36, "AB", "A", 3, 3, 3, 3, 37}, {D, 36, "SAB", "A", 3, 3, 3, 3, 37}, {D, 36, "ABJ", "A", 3, 3, 3, 3, 38},
    {D, 37, "AB", "A", 3, 3, 3, 3, 38},
    {D, 38, "A", "AB", 3, 3, 3, 3, 39}, {D, 38, "A", "SAB", 3, 3, 3, 3, 39}, {D, 38, "A", "SABJ", 3, 3, 3, 3, kNone},
    {D, 39, "A", "AB", 3, 3, 3, 3, kNone},
    {D, 40, "AB", "A", 3, 3, 3, 3, B(1, 0, 0)}, {D, 40, "ABJ", "A", 3, 3, 3, 3, B(1, 0, 0)},
    {D, 40, "SAB", "A", 8, 3, 3, 3, B(0, 1, 7)}, {D, 40, "SABJ", "A", 2, 3, 5, 3, B(0, 1, 2)},
    {D, 41, "A", "AB", 3, 3, 3, 3, kNone}, {D, 41, "A", "SABJ", 3, 5, 3, 6, B(1, 1, 5)},
    {D, 42, "AB", "A", 3, 3, 3, 3, B(1, 0, 7)}, {D, 42, "SAB", "A", 3, 3, 3, 3, B(1, 0, 7)},
    {D, 42, "SABJ", "A", 3, 3, 8, 3, B(0, 1, 7)}, {D, 42, "ABJ", "A", 3, 3, 4, 3, B(0, 1, 4)},
    {D, 43, "A", "SAB", 3, 3, 3, 3, kNone}, {D, 43, "A", "ABJ", 3, 3, 3, 8, B(1, 1, 7)},
    {D, B(0, 1, 3), "AB", "A", 3, 3, 3, 3, B(1, 0, 3)}, {D, B(0, 0, 3), "A", "A", 3, 3, 3, 3, B(1, 0, 3)},
    {D, B(1, 1, 3), "A", "AB", 3, 3, 3, 3, kNone}, {D, B(1, 0, 3), "A", "A", 3, 3, 3, 3, kNone},
    {D, B(0, 0, 3), "AB", "A", 3, 3, 3, 3, B(0, 1, 3)}, {D, B(1, 0, 2), "A", "SAB", 3, 3, 3, 3, B(1, 1, 2)},
    {D, B(0, 0, 1), "", "A", 3, 3, 3, 3, B(0, 1, 1)},
    // Up
    {U, 32, "AB", "AB", 3, 3, 3, 3, kNone}, {U, 33, "AB", "A", 3, 3, 3, 3, 32},
    {U, 34, "AB", "A", 3, 3, 3, 3, 33}, {U, 34, "ABJ", "A", 3, 3, 3, 3, 33}, {U, 34, "SAB", "A", 3, 3, 3, 3, 32},
    {U, 35, "A", "AB", 3, 3, 3, 3, 34}, {U, 36, "AB", "A", 3, 3, 3, 3, kNone}, {U, 37, "AB", "A", 3, 3, 3, 3, 36},
    {U, 38, "AB", "A", 3, 3, 3, 3, 37}, {U, 38, "SAB", "A", 3, 3, 3, 3, 37}, {U, 38, "A", "A", 3, 3, 3, 3, 36},
    {U, 39, "A", "AB", 3, 3, 3, 3, 38},
    {U, 40, "AB", "A", 3, 3, 3, 3, B(0, 0, 0)}, {U, 40, "ABJ", "A", 3, 3, 3, 3, B(0, 0, 0)},
    {U, 40, "SABJ", "A", 3, 3, 3, 3, kNone},
    {U, 41, "A", "AB", 3, 3, 3, 3, B(1, 0, 0)}, {U, 41, "A", "SAB", 3, 8, 3, 3, B(0, 0, 7)},
    {U, 41, "AB", "SAB", 3, 2, 3, 3, B(0, 1, 2)},
    {U, 42, "AB", "A", 3, 3, 3, 3, B(0, 0, 7)}, {U, 42, "SAB", "A", 3, 3, 3, 3, B(0, 0, 7)},
    {U, 42, "ABJ", "A", 3, 3, 3, 3, kNone},
    {U, 43, "A", "AB", 3, 3, 3, 3, B(1, 0, 7)}, {U, 43, "A", "SAB", 3, 3, 3, 3, B(1, 0, 7)},
    {U, 43, "A", "ABJ", 3, 3, 3, 8, B(0, 0, 7)}, {U, 43, "SAB", "SABJ", 3, 3, 3, 4, B(0, 1, 4)},
    {U, B(0, 1, 5), "AB", "A", 3, 3, 3, 3, B(0, 0, 5)}, {U, B(1, 1, 2), "A", "AB", 3, 3, 3, 3, B(1, 0, 2)},
    {U, B(0, 0, 5), "AB", "A", 3, 3, 3, 3, kNone}, {U, B(1, 0, 5), "A", "A", 3, 3, 3, 3, B(0, 0, 5)},
    {U, B(1, 0, 5), "AB", "A", 3, 3, 3, 3, B(0, 1, 5)},
    // Left
    {L, 32, "A", "A", 3, 3, 3, 3, 36},
    {L, 33, "A", "A", 3, 3, 3, 3, 37}, {L, 33, "AB", "A", 3, 3, 3, 3, 37}, {L, 33, "SAB", "A", 3, 3, 3, 3, 37},
    {L, 33, "ABJ", "A", 3, 3, 3, 3, 36}, {L, 33, "SABJ", "A", 3, 3, 3, 3, 36}, {L, 33, "X", "A", 3, 3, 3, 3, 36},
    {L, 34, "A", "A", 3, 3, 3, 3, 38}, {L, 35, "A", "AB", 3, 3, 3, 3, 39}, {L, 35, "A", "ABJ", 3, 3, 3, 3, 38},
    {L, 36, "ABJ", "A", 3, 3, 8, 3, 42}, {L, 36, "SABJ", "A", 3, 3, 8, 3, 42}, {L, 36, "SAB", "A", 8, 3, 3, 3, 40},
    {L, 36, "ABJ", "A", 3, 3, 3, 3, B(0, 0, 7)}, {L, 36, "A", "A", 3, 3, 3, 3, B(0, 0, 7)},
    {L, 37, "AB", "A", 3, 3, 3, 3, 42},
    {L, 38, "A", "SABJ", 3, 3, 3, 8, 43}, {L, 38, "A", "SAB", 3, 8, 3, 3, 41}, {L, 38, "A", "AB", 3, 3, 3, 3, B(1, 0, 7)},
    {L, 39, "A", "AB", 3, 3, 3, 3, 43},
    {L, 40, "AB", "A", 3, 3, 3, 3, 33}, {L, 40, "ABJ", "A", 3, 3, 3, 3, 33}, {L, 40, "SAB", "A", 0, 3, 3, 3, 32},
    {L, 40, "SAB", "A", 4, 3, 3, 3, B(0, 0, 3)},
    {L, 41, "A", "ABJ", 3, 3, 3, 3, 35}, {L, 41, "A", "SABJ", 3, 0, 3, 3, 34}, {L, 41, "A", "SAB", 3, 6, 3, 3, B(1, 0, 5)},
    {L, 42, "AB", "A", 3, 3, 3, 3, B(0, 1, 7)}, {L, 42, "SAB", "A", 3, 3, 3, 3, B(0, 1, 7)},
    {L, 42, "SABJ", "A", 3, 3, 3, 3, 40}, {L, 42, "ABJ", "A", 3, 3, 0, 3, 32},
    {L, 42, "SABJ", "A", 2, 3, 5, 3, B(0, 0, 4)},
    {L, 43, "A", "SAB", 3, 3, 3, 3, B(1, 1, 7)}, {L, 43, "A", "SABJ", 3, 4, 3, 4, 41}, {L, 43, "A", "ABJ", 3, 3, 3, 0, 34},
    {L, 43, "A", "ABJ", 3, 3, 3, 6, B(1, 0, 5)},
    {L, B(0, 0, 3), "SABJ", "A", 1, 3, 3, 3, 42}, {L, B(0, 0, 3), "ABJ", "A", 3, 3, 3, 3, 42},
    {L, B(1, 0, 2), "A", "SAB", 3, 2, 3, 3, 41}, {L, B(0, 0, 2), "SABJ", "A", 2, 3, 5, 3, 40},
    {L, B(0, 1, 0), "AB", "A", 3, 3, 3, 3, 40}, {L, B(1, 1, 0), "A", "ABJ", 3, 3, 3, 3, 41},
    {L, B(0, 0, 0), "A", "A", 3, 3, 3, 3, 32}, {L, B(1, 0, 0), "A", "AB", 3, 3, 3, 3, 34},
    {L, B(0, 1, 0), "SAB", "A", 3, 3, 3, 3, B(0, 1, 0)}, {L, B(0, 0, 5), "A", "A", 3, 3, 3, 3, B(0, 0, 4)},
    // Right
    {R, 32, "SAB", "A", 0, 3, 3, 3, 40}, {R, 32, "SABJ", "A", 0, 3, 3, 3, 40}, {R, 32, "ABJ", "A", 3, 3, 0, 3, 42},
    {R, 32, "SAB", "A", 3, 3, 3, 3, B(0, 0, 0)}, {R, 32, "A", "A", 3, 3, 3, 3, B(0, 0, 0)},
    {R, 33, "AB", "A", 3, 3, 3, 3, 40},
    {R, 34, "A", "SABJ", 3, 0, 3, 3, 41}, {R, 34, "A", "ABJ", 3, 3, 3, 0, 43}, {R, 34, "A", "AB", 3, 3, 3, 3, B(1, 0, 0)},
    {R, 35, "A", "AB", 3, 3, 3, 3, 41},
    {R, 36, "A", "A", 3, 3, 3, 3, 32},
    {R, 37, "A", "A", 3, 3, 3, 3, 33}, {R, 37, "AB", "A", 3, 3, 3, 3, 33}, {R, 37, "ABJ", "A", 3, 3, 3, 3, 33},
    {R, 37, "SAB", "A", 3, 3, 3, 3, 32}, {R, 37, "SABJ", "A", 3, 3, 3, 3, 32},
    {R, 38, "A", "A", 3, 3, 3, 3, 34}, {R, 39, "A", "ABJ", 3, 3, 3, 3, 35}, {R, 39, "A", "SAB", 3, 3, 3, 3, 34},
    {R, 40, "AB", "A", 3, 3, 3, 3, B(0, 1, 0)}, {R, 40, "ABJ", "A", 3, 3, 3, 3, B(0, 1, 0)},
    {R, 40, "SABJ", "A", 3, 3, 3, 3, 42}, {R, 40, "SAB", "A", 8, 3, 3, 3, 36}, {R, 40, "SAB", "A", 3, 3, 3, 3, B(0, 0, 3)},
    {R, 41, "A", "AB", 3, 3, 3, 3, B(1, 1, 0)}, {R, 41, "A", "SABJ", 3, 5, 3, 5, 43}, {R, 41, "A", "SAB", 3, 8, 3, 3, 38},
    {R, 41, "A", "SABJ", 3, 2, 3, 5, B(1, 0, 2)},
    {R, 42, "AB", "A", 3, 3, 3, 3, 37}, {R, 42, "SAB", "A", 3, 3, 3, 3, 37}, {R, 42, "SABJ", "A", 3, 3, 8, 3, 36},
    {R, 42, "ABJ", "A", 3, 3, 3, 3, B(0, 0, 3)},
    {R, 43, "A", "SAB", 3, 3, 3, 3, 39}, {R, 43, "A", "ABJ", 3, 3, 3, 8, 38}, {R, 43, "A", "SABJ", 3, 3, 3, 6, B(1, 0, 6)},
    {R, B(0, 0, 2), "SABJ", "A", 3, 3, 3, 3, 40}, {R, B(0, 0, 4), "ABJ", "A", 3, 3, 5, 3, 42},
    {R, B(1, 0, 1), "A", "SAB", 3, 2, 3, 3, 41}, {R, B(0, 1, 7), "AB", "A", 3, 3, 3, 3, 42},
    {R, B(1, 1, 7), "A", "SAB", 3, 3, 3, 3, 43}, {R, B(0, 0, 7), "A", "A", 3, 3, 3, 3, 36},
    {R, B(1, 0, 7), "A", "AB", 3, 3, 3, 3, 38}, {R, B(0, 1, 7), "ABJ", "A", 3, 3, 3, 3, B(0, 1, 7)},
    {R, B(0, 0, 3), "A", "A", 3, 3, 3, 3, B(0, 0, 4)},
};
// clang-format on

Grid gridOf(const Row& row) {
    Grid grid;
    grid.topology[0] = QString::fromLatin1(row.t0);
    grid.topology[1] = QString::fromLatin1(row.t1);
    grid.split[0] = row.s0;
    grid.split[1] = row.s1;
    grid.join[0] = row.j0;
    grid.join[1] = row.j1;
    // Every location in range has a block whose slot follows from the location, so the expected
    // values can be written with B. The range check matters because a step past either end must
    // find nothing and not the slot of a neighbouring path.
    grid.slotAt = [](int d, int p, int q) {
        return d >= 0 && d < 2 && p >= 0 && p < 2 && q >= 0 && q < 8 ? B(d, p, q) : kNone;
    };
    // The inverse of B without the DSP: slot 29 leaves 13 after % 16, which is path 1 and position
    // 5.
    grid.locationOf = [](int slot) { return std::make_pair((slot % 16) / 8, slot % 8); };
    return grid;
}

TEST(SignalFlowArrows, EveryRuleOfEveryDirection) {
    for (const Row& row : kRows) {
        // A failed comparison alone shows two slot numbers, so the trace adds the whole input of
        // the row, by which it can be found in the table.
        SCOPED_TRACE("direction " + std::to_string(row.direction) + " from " + std::to_string(row.from) +
                     " " + row.t0 + "/" + row.t1 + " S" + std::to_string(row.s0) + "," +
                     std::to_string(row.s1) + " J" + std::to_string(row.j0) + "," + std::to_string(row.j1));
        EXPECT_EQ(SignalFlowController::neighbour(gridOf(row), row.from, row.direction), row.to);
    }
}

TEST(SignalFlowArrows, SplitAndJoinTogetherInTheMiddleAndNoSelection) {
    // Only the topologies and positions of this row reach the grid; its direction, start and
    // target are fillers.
    const Grid grid = gridOf({R, 0, "SABJ", "A", 3, 3, 3, 3, 0});
    // Block, split, join, block.
    EXPECT_EQ(SignalFlowController::neighbour(grid, B(0, 0, 2), R), 40);
    // Split and join are both at 3, so no block lies between them and the key goes straight from
    // one to the other.
    EXPECT_EQ(SignalFlowController::neighbour(grid, 40, R), 42);
    EXPECT_EQ(SignalFlowController::neighbour(grid, 42, R), B(0, 0, 3));
    // The casts give the list one element type, without which the loop over a braced list does not
    // compile.
    for (int direction : {int(L), int(R), int(U), int(D), int(SignalFlowController::NoSelectDirection)}) {
        EXPECT_EQ(SignalFlowController::neighbour(grid, -1, direction), kNone);
    }
    // No block at a location: no move.
    Grid holes = grid;
    // The copy is changed because the grid itself is const. The step tried next is the one that
    // reached B(0, 0, 3) above, so only the missing block can account for the new answer.
    holes.slotAt = [](int, int, int) { return kNone; };
    EXPECT_EQ(SignalFlowController::neighbour(holes, 42, R), kNone);
}

class ArrowsOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    // The cast gives null when the property has another type, and the callers use the result
    // unchecked, so a wrong name or type crashes the test.
    QIntProperty* intProperty(const char* name) const {
        return qobject_cast<QIntProperty*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + name));
    }
    // The direction acts as a command and reads -1 again afterwards, so pressing the same key
    // twice in a row is a change of value both times.
    void press(int direction) { intProperty("BlockSelectDirection")->setValue(direction); }
};

// Walks round the flow from input A: 32, 33, 40, the first block of path B, the one above it, 32
// again and then output 36. Each press starts from the selection the last one left, so the steps
// can't be reordered.
TEST_F(ArrowsOnUnit, TheKeysFollowTheUnitsFlowAndTheDirectionReturnsToNone) {
    ASSERT_FALSE(addBlock(0, 1, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    DSPController* dsp = m_layer->signalFlowController()->dspController(0);
    // Adding the block takes effect only as events are processed, and the lookup can give null
    // until then, so both are polled.
    ASSERT_TRUE(processEventsUntil([&] {
        BlockController* block = dsp->blockAt(1, 0);
        return block != nullptr && !block->isEmpty();
    }));
    // The flow with its path B stored and loaded again, as the unit's preset.
    ASSERT_TRUE(panel().savePreset(0, 1));
    ASSERT_TRUE(panel().selectPreset(0, 0));
    processEventsFor(1000);
    // Marked after the events of the first preset change have run and before the second, so that
    // the wait below is for the notification of the second.
    mark();
    ASSERT_TRUE(panel().selectPreset(0, 1));
    ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
    processEventsFor(1000);
    // Checked again after the reload, since the expectations further down take the index of this
    // block through the pointer.
    ASSERT_TRUE(dsp->blockAt(1, 0) != nullptr && !dsp->blockAt(1, 0)->isEmpty());
    QIntProperty* selected = intProperty("SelectedBlockIndex");
    QIntProperty* direction = intProperty("BlockSelectDirection");
    // With nothing selected the key must leave the selection alone and still be used up, with the
    // direction back at -1.
    selected->setValue(-1);
    press(R);
    EXPECT_EQ(selected->value(), -1);
    EXPECT_EQ(direction->value(), -1);
    selected->setValue(32);
    press(D);
    EXPECT_EQ(selected->value(), 33);
    EXPECT_EQ(direction->value(), -1);
    press(R);
    EXPECT_EQ(selected->value(), 40);
    press(R);
    // The expected index is asked of the block and not worked out with B, because on the unit the
    // index of a block need not follow from its location.
    EXPECT_EQ(selected->value(), dsp->blockAt(1, 0)->blockIndex());
    // The selection made by a key goes to the unit's cursor as any other.
    processEventsFor(1000);
    EXPECT_EQ(m_layer->signalFlowController()->readDeviceCursor(), selected->value());
    press(U);
    EXPECT_EQ(selected->value(), dsp->blockAt(0, 0)->blockIndex());
    press(L);
    EXPECT_EQ(selected->value(), 32);
    press(L);
    // Left from an input goes round to the output of the same path, as in the table row from 32 to
    // 36.
    EXPECT_EQ(selected->value(), 36);
}

} // namespace
