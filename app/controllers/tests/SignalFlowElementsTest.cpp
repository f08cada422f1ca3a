// The inputs, outputs, split and join of the real signal flow on the connected simulated unit:
// what each offers, what reaches the unit and what comes back from it.

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/FlowMarkerController.h"
#include "app/controllers/InputController.h"
#include "app/controllers/JoinController.h"
#include "app/controllers/OutputController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/SplitController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <iterator>
#include <ostream>

namespace {

// Tests work in two directions. A property under /SignalFlow/ is set, and its effect is looked up
// in the edit buffer and among the unit's requests; or notify plays a change coming in, and the
// properties are checked along with the absence of new edits. The helpers here turn DSP and side
// numbers into property paths and wait until the traffic has settled.
class FlowOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    DSPController* dsp(int index) const { return m_layer->signalFlowController()->dspController(index); }
    // Gives null both when the path has no property and when the property is of another type, so a
    // wrong T looks like a missing property.
    template <typename T> T* flowProperty(const QString& path) const {
        return qobject_cast<T*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + path));
    }
    // Side 0 is the edit buffer's "inputA" and side 1 its "inputB".
    QIntProperty* source(int d, int side) const {
        return flowProperty<QIntProperty>(QStringLiteral("Dsp%1/Input%2/@input").arg(d).arg(side));
    }
    // The entries of an input's or output's list whose text holds the word, with their availability.
    QList<bool> offered(QIntProperty* selector, BitsetProperty* available, const QString& word) const {
        QList<bool> found;
        const QStringList texts = selector->displayStrings();
        for (int i = 0; i < texts.size(); ++i) {
            if (texts.at(i).contains(word)) {
                // value(i) gives false past the end of the bits, so an entry without a bit counts
                // as not offered.
                found.append(available->bitset().value(i));
            }
        }
        return found;
    }
    // The edits among the requests the unit got since then (reads are the library's own business).
    std::size_t editsSince(std::size_t from) {
        // The unit has to fall quiet before the requests are read, or an edit still on its way
        // would be missed and a test for zero edits would pass too early.
        waitForQuietUnit(2000);
        // The opcodes that count as edits; requests with other opcodes are passed over.
        static const int kEdits[] = {28, 30, 39, 40, 41, 42, 43, 46, 47};
        const auto requests = m_unit->frames().requests();
        std::size_t edits = 0;
        for (std::size_t i = from; i < requests.size(); ++i) {
            // Each opcode is in the table once, so a request adds either 1 or 0.
            edits += std::count(std::begin(kEdits), std::end(kEdits), int(requests[i].opcode));
        }
        return edits;
    }
    // The block may end up in another slot than the one asked for. The search therefore covers the
    // whole DSP, and callers go on with the returned block's blockIndex, not with the slot they
    // passed. The model should not be on the DSP already, because the first block that shows it
    // ends the wait.
    BlockController* addInSlot(int d, int slot, const QString& model) {
        auto* editable =
            flowProperty<QStringProperty>(QStringLiteral("Dsp%1/Block%2/ModelEditable").arg(d).arg(slot));
        editable->setString(model);
        // Used if the wait runs out: the failure is recorded, but the caller still gets the block
        // of the slot it asked for.
        BlockController* block = dsp(d)->blockAt(slot);
        EXPECT_TRUE(processEventsUntil([&] {
            for (int n = 0; n < DSPController::kBlocks; ++n) {
                if (dsp(d)->blockAt(n)->modelProperty()->string() == model) {
                    block = dsp(d)->blockAt(n);
                    return true;
                }
            }
            return false;
        })) << model.toStdString();
        return block;
    }
};

// Reads text from the edit buffer: dsp is -1 for the "global" group, or a DSP's index for a group
// such as "split".
QString unitText(IKxEditorLibrarian* librarian, int dsp, const char* group, const char* name) {
    KxVariant value;
    librarian->getEditBufferValue(dsp, KxVariant(group), KxVariant(name), value);
    return QString::fromUtf8(value.stringValue().c_str());
}

TEST_F(FlowOnUnit, AReturnInUseIsOfferedOnNoInputUntilItsBlockIsGone) {
    // The first DSP's inputs never take the first source.
    for (int d = 0; d < 2; ++d) {
        for (int side = 0; side < 2; ++side) {
            EXPECT_EQ(dsp(d)->inputController(side)->availableSelectProperty()->bitset().value(0), d == 1);
        }
    }
    // What each input should offer in a phase: "three" for the entries with "Return 3", "one" for
    // those with "Return 1".
    struct Phase {
        bool returnBlock;
        QList<bool> three;
        QList<bool> one;
    };
    BlockController* block = nullptr;
    // The order matters: the second phase removes the block that the first one added and left in
    // "block".
    for (const Phase& phase :
         {Phase{true, {false, false}, {true, true}}, Phase{false, {true, true}, {true, true}}}) {
        SCOPED_TRACE(phase.returnBlock);
        if (phase.returnBlock) {
            block = addInSlot(1, 4, QStringLiteral("QS2_ReturnMono3"));
            ASSERT_NE(block, nullptr);
        } else {
            // An empty model name removes the block. The path uses the block's own index, since it
            // may not be in slot 4.
            flowProperty<QStringProperty>(
                QStringLiteral("Dsp1/Block%1/ModelEditable").arg(block->blockIndex()))
                ->setString(QString());
            ASSERT_TRUE(processEventsUntil([&] { return block->isEmpty(); }));
        }
        // The count belongs to the whole signal flow, not to a DSP, which is why a block on the
        // second DSP limits the first one's inputs too.
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Return3BlocksCount"))->value(),
                  phase.returnBlock ? 1 : 0);
        for (int d = 0; d < 2; ++d) {
            for (int side = 0; side < 2; ++side) {
                SCOPED_TRACE(d * 2 + side);
                BitsetProperty* available = dsp(d)->inputController(side)->availableSelectProperty();
                // "Return 3" and "Return 3/4".
                EXPECT_EQ(offered(source(d, side), available, QStringLiteral("Return 3")), phase.three);
                // "Return 1" and "Return 1/2".
                EXPECT_EQ(offered(source(d, side), available, QStringLiteral("Return 1")), phase.one);
            }
        }
    }
}

TEST_F(FlowOnUnit, ASourceChosenReachesTheUnitAndRulesTheOtherInputsAndItsOwnParameters) {
    struct Case {
        int value;       // Dsp0/Input0's source
        bool spdif;      // "S/PDIF" offered on the other three
        bool pellane;    // "Pellane" offered on the other three
        bool returns[4]; // usesReturn1-4 of Dsp0
    };
    // The values are rows of the source list. For 11, "Return 1/2", the first two return flags are
    // set and the other inputs keep both S/PDIF and "Pellane"; for 4, both "Pellane" entries go
    // from the other three.
    const Case cases[] = {
        {4, false, true, {false, false, false, false}},  // "Pellane"
        {13, true, false, {false, false, false, false}}, // "S/PDIF"
        {11, true, true, {true, true, false, false}},    // "Return 1/2"
        {9, true, true, {false, false, true, false}},    // "Return 3"
        {12, true, true, {false, false, true, true}},    // "Return 3/4"
        {1, true, true, {false, false, false, false}},   // "Guitar"
    };
    InputController* input = dsp(0)->inputController(0);
    // The cases run on the same input without a reset, so each also checks that the limits of the
    // one before are lifted: going from 4 to 13 frees "Pellane" and takes S/PDIF.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        source(0, 0)->setValue(c.value);
        // The property takes the value at once, while the edit buffer is given time to follow.
        EXPECT_EQ(input->inputProperty()->value(), c.value);
        ASSERT_TRUE(
            processEventsUntil([&] { return editValue(0, "inputA", "@input").toInt32() == c.value; }));
        // 1, 2 and 3 stand for the second input of the first DSP and then both inputs of the
        // second.
        for (int other = 1; other < 4; ++other) {
            SCOPED_TRACE(other);
            const int d = other / 2;
            const int side = other % 2;
            BitsetProperty* available = dsp(d)->inputController(side)->availableSelectProperty();
            EXPECT_EQ(offered(source(d, side), available, QStringLiteral("S/PDIF")), QList<bool>{c.spdif});
            EXPECT_EQ(offered(source(d, side), available, QStringLiteral("Pellane")),
                      (QList<bool>{c.pellane, c.pellane}));
        }
        // Its own list rules out nothing for its own choice.
        EXPECT_EQ(offered(source(0, 0), input->availableSelectProperty(), QStringLiteral("S/PDIF")),
                  QList<bool>{true});
        const bool uses[4] = {dsp(0)->usesReturn1(), dsp(0)->usesReturn2(), dsp(0)->usesReturn3(),
                              dsp(0)->usesReturn4()};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(uses[k], c.returns[k]) << "return " << k + 1;
        }
        // The flags are kept per DSP: a return used by the first must not show on the second.
        EXPECT_FALSE(dsp(1)->usesReturn1() || dsp(1)->usesReturn3());
    }
    // An input without a source has its other parameters off.
    for (int value : {0, 2}) {
        source(0, 1)->setValue(value);
        for (QObjProperty* param : dsp(0)->inputController(1)->paramProperties()) {
            // "@input" stays enabled even at 0, otherwise no source could be chosen again.
            EXPECT_EQ(param->enabled(), param->objectName() == QLatin1String("@input") || value != 0)
                << param->objectName().toStdString() << " " << value;
        }
    }
}

TEST_F(FlowOnUnit, TheUnitsSourceChangeComesBackWithoutARequest) {
    // Makes sure the input starts at 0, so that the 11 below is a real change.
    ASSERT_TRUE(
        processEventsUntil([&] { return dsp(1)->inputController(1)->inputProperty()->value() == 0; }));
    const std::size_t before = requestCount();
    // Plays the notice of a change made on the unit. The checks that follow do not wait for
    // events, so the controllers must have handled it by the time notify returns.
    notify(QStringLiteral("EditBuffer_ParamChanged"), {{QStringLiteral("groupID"), QStringLiteral("inputB")},
                                                       {QStringLiteral("paramID"), QStringLiteral("@input")},
                                                       {QStringLiteral("dsp"), 1},
                                                       {QStringLiteral("onDevice"), true},
                                                       {QStringLiteral("value"), 11}});
    EXPECT_EQ(dsp(1)->inputController(1)->inputProperty()->value(), 11);
    EXPECT_TRUE(dsp(1)->usesReturn1() && dsp(1)->usesReturn2());
    // Unlike S/PDIF, a return taken by one input stays on offer to the others.
    EXPECT_EQ(offered(source(0, 0), dsp(0)->inputController(0)->availableSelectProperty(),
                      QStringLiteral("Return 1")),
              (QList<bool>{true, true}));
    // Following the unit must not send the value back to it.
    EXPECT_EQ(settledRequestsSince(before), 0u);
}

TEST_F(FlowOnUnit, TheGuitarImpedanceIsWrittenOnceAndEveryInputFollowsIt) {
    auto impedance = [&](int d, int side) {
        return flowProperty<QIntProperty>(QStringLiteral("Dsp%1/Input%2/@guitarinputZ").arg(d).arg(side));
    };
    ASSERT_NE(impedance(0, 0), nullptr);
    const int from = impedance(0, 0)->value();
    // A neighbouring value that is different and still in range: one up, or one down if the
    // property is already at its maximum.
    const int to = from == impedance(0, 0)->maximum() ? from - 1 : from + 1;
    const std::size_t before = requestCount();
    impedance(0, 0)->setValue(to);
    // The impedance is a single value in the "global" group, though each of the four inputs has a
    // property for it.
    ASSERT_TRUE(processEventsUntil([&] { return editValue(-1, "global", "@guitarinputZ").toInt32() == to; }));
    ASSERT_TRUE(processEventsUntil([&] { return impedance(1, 1)->value() == to; }));
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(impedance(n / 2, n % 2)->value(), to) << n;
    }
    // Only the editor's requests: the library's own reads may fall into the case on a loaded run.
    waitForQuietUnit(2000);
    constexpr std::uint16_t kEditorChannel = 6;
    const auto requests = m_unit->frames().requests();
    int edits = 0;
    for (std::size_t i = before; i < requests.size(); ++i) {
        edits += requests[i].channel == kEditorChannel ? 1 : 0;
    }
    // If the three inputs that follow wrote the value too, more than one request would be counted
    // here.
    EXPECT_EQ(edits, 1) << requestsSince(before);
}

TEST_F(FlowOnUnit, ABlockOnAnEmptyPathBOpensItAndItsRemovalClosesIt) {
    auto* topology = flowProperty<QStringProperty>(QStringLiteral("Dsp1/Topology"));
    ASSERT_NE(topology, nullptr);
    // The test depends on path B being empty at the start; with "AB" already there, the wait below
    // would prove nothing.
    ASSERT_EQ(topology->string(), QStringLiteral("A"));
    // Path 1 is B. Looking the block up by path and position gives the flat index that the
    // property path needs.
    BlockController* block = dsp(1)->blockAt(1, 2);
    ASSERT_NE(block, nullptr);
    block = addInSlot(1, block->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->pathProperty()->value(), 1);
    EXPECT_TRUE(processEventsUntil([&] { return topology->string() == QLatin1String("AB"); }))
        << topology->string().toStdString();
    // Opening path B on the second DSP leaves the first one's topology alone.
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("Dsp0/Topology"))->string(), QStringLiteral("A"));
    flowProperty<QStringProperty>(QStringLiteral("Dsp1/Block%1/ModelEditable").arg(block->blockIndex()))
        ->setString(QString());
    EXPECT_TRUE(processEventsUntil([&] { return topology->string() == QLatin1String("A"); }))
        << topology->string().toStdString();
}

TEST_F(FlowOnUnit, OutputsOfferNoneNeverAndThePathsIntoTheSecondDspByItsTopology) {
    // Only the first five rows are compared, the ones whose names are checked below.
    auto offers = [&](int d, int side) {
        return dsp(d)->outputController(side)->availableSelectProperty()->bitset().mid(0, 5);
    };
    auto* destination = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Output0/@output"));
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination->displayStrings().mid(0, 5),
              (QStringList{"None", "Multi", "Path 2A", "Path 2B", "Path 2A+B"}));
    // "A" means the second DSP has no path B yet, which the first set of expectations relies on.
    ASSERT_EQ(unitText(librarian(), -1, "global", "@topology1"), QStringLiteral("A"));
    for (int side = 0; side < 2; ++side) {
        // "Multi" and "Path 2A" only: "Path 2B" and "Path 2A+B" need an input B on the second DSP.
        EXPECT_EQ(offers(0, side), (QList<bool>{false, true, true, false, false}));
        // The second DSP's outputs are not offered the paths into that same DSP.
        EXPECT_EQ(offers(1, side), (QList<bool>{false, true, false, false, false}));
    }
    // A block on path B of the second DSP gives it an input B.
    ASSERT_FALSE(addBlock(1, 1, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    ASSERT_TRUE(
        processEventsUntil([&] { return unitText(librarian(), -1, "global", "@topology1") == "AB"; }));
    mark();
    // The outputs work out their choices again on this notice, now from the topology "AB".
    notify(QStringLiteral("EditBuffer_OrvexSignalFlowDidChange"), {});
    for (int side = 0; side < 2; ++side) {
        // With "AB" the two rows that need input B are on offer as well, while "None" stays out.
        EXPECT_EQ(offers(0, side), (QList<bool>{false, true, true, true, true}));
        EXPECT_EQ(offers(1, side), (QList<bool>{false, true, false, false, false}));
    }
    // The destination chosen reaches the unit (the reload made its property again).
    destination = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Output0/@output"));
    ASSERT_NE(destination, nullptr);
    // Row 3 is "Path 2B", which could not be chosen before the block opened that path.
    destination->setValue(3);
    EXPECT_EQ(dsp(0)->outputController(0)->outputProperty()->value(), 3);
    ASSERT_TRUE(processEventsUntil([&] { return editValue(0, "outputA", "@output").toInt32() == 3; }));
}

// The split and the join: each inserted by Active at its Position, by its own word for the
// topology it adds.
struct MarkerCase {
    const char* name;
    bool split;
    // The whole topology text expected once the marker is in, not just its own letter: a split
    // turns "AB" into "SAB", a join into "ABJ".
    const char* topology;
};

// Test names and messages name the case, not its bytes.
void PrintTo(const MarkerCase& c, std::ostream* os) {
    *os << c.name;
}

// Runs the same tests for the split and the join. The parameter picks the controller, the edit
// buffer group and the expected topology, so a new check written here covers both.
class MarkerOnUnit : public FlowOnUnit, public ::testing::WithParamInterface<MarkerCase> {
protected:
    // The casts are needed because the two arms of the conditional are pointers to different
    // classes.
    FlowMarkerController* marker(int d) const {
        return GetParam().split ? static_cast<FlowMarkerController*>(dsp(d)->splitController())
                                : static_cast<FlowMarkerController*>(dsp(d)->joinController());
    }
    const char* group() const { return GetParam().split ? "split" : "join"; }
    // A block on path B gives the DSP its second path, where a split or a join can go.
    void openPathB(int d) {
        // A failed ASSERT leaves only this helper, not the test, so callers have to check
        // HasFatalFailure after it.
        ASSERT_FALSE(addBlock(d, 1, 0, QStringLiteral("QS2_Chorus")).isEmpty());
        ASSERT_TRUE(
            processEventsUntil([&] { return unitText(librarian(), -1, "global", topology(d)) == "AB"; }));
        processEventsFor(500);
    }
    // Both DSPs' topologies are in the "global" group and differ only by name, so they are read
    // with -1 and not with the DSP's index.
    static const char* topology(int d) { return d == 0 ? "@topology0" : "@topology1"; }
};

TEST_P(MarkerOnUnit, ActiveInsertsAndRemovesAndAReloadOnlyShowsWhatTheUnitHas) {
    const int d = 1;
    FlowMarkerController* m = marker(d);
    openPathB(d);
    ASSERT_FALSE(HasFatalFailure());
    // An open path B alone does not make a marker active.
    EXPECT_FALSE(m->activeProperty()->state());
    m->activeProperty()->setState(true);
    ASSERT_TRUE(processEventsUntil([&] {
        return unitText(librarian(), -1, "global", "@topology1") == QLatin1String(GetParam().topology);
    }));
    EXPECT_TRUE(m->activeProperty()->state());
    // The position shown after inserting must be the one in the edit buffer, not one left from
    // before.
    EXPECT_EQ(m->positionProperty()->value(), editValue(d, group(), "@position").toInt32());
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("Dsp1/Topology"))->string(),
              QLatin1String(GetParam().topology));
    // The other DSP's and the other marker's stay as they were.
    EXPECT_FALSE(marker(0)->activeProperty()->state());
    FlowMarkerController* other = GetParam().split
                                      ? static_cast<FlowMarkerController*>(dsp(d)->joinController())
                                      : static_cast<FlowMarkerController*>(dsp(d)->splitController());
    EXPECT_FALSE(other->activeProperty()->state());
    // A reload of what the unit has sends nothing.
    std::size_t before = requestCount();
    // The reload sets the properties again, and that must not pass for a user's change and go out
    // as an edit.
    notify(QStringLiteral("EditBuffer_PresetContentsDidChange"), {});
    EXPECT_TRUE(m->activeProperty()->state());
    EXPECT_EQ(editsSince(before), 0u);
    m->activeProperty()->setState(false);
    // Back to "AB" and not to "A", because the block on path B is still there.
    ASSERT_TRUE(
        processEventsUntil([&] { return unitText(librarian(), -1, "global", "@topology1") == "AB"; }));
    EXPECT_FALSE(m->activeProperty()->state());
    // Counted anew so that the edits that removed the marker are left out.
    before = requestCount();
    notify(QStringLiteral("EditBuffer_OrvexSignalFlowDidChange"), {});
    EXPECT_EQ(editsSince(before), 0u);
}

TEST_P(MarkerOnUnit, AMoveReachesTheUnitAndARefusedOneComesBackWithoutASecondRequest) {
    const int d = 0;
    FlowMarkerController* m = marker(d);
    // The two blocks on path A give the marker more than one place to go. They have to be there
    // before it is inserted and moved.
    ASSERT_FALSE(addBlock(d, 0, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    ASSERT_FALSE(addBlock(d, 0, 1, QStringLiteral("QS2_FlangerBrightFlanger")).isEmpty());
    openPathB(d);
    ASSERT_FALSE(HasFatalFailure());
    m->activeProperty()->setState(true);
    ASSERT_TRUE(processEventsUntil([&] {
        return unitText(librarian(), -1, "global", "@topology0") == QLatin1String(GetParam().topology);
    }));
    const int from = m->positionProperty()->value();
    ASSERT_EQ(editValue(d, group(), "@position").toInt32(), from);
    // The same position: nothing to send.
    std::size_t before = requestCount();
    m->positionProperty()->setValue(from);
    EXPECT_EQ(editsSince(before), 0u);
    // Picks a place other than the current one: from 0 it goes to 1, from 1 to 2.
    const int to = from == 1 ? 2 : 1;
    m->positionProperty()->setValue(to);
    ASSERT_TRUE(processEventsUntil([&] { return editValue(d, group(), "@position").toInt32() == to; }));
    EXPECT_EQ(m->positionProperty()->value(), to);
    // Past the last place the path has: refused, and the position read back.
    before = requestCount();
    m->positionProperty()->setValue(16);
    // Checked without waiting: the property has already dropped the 16 and shows the last accepted
    // position.
    EXPECT_EQ(m->positionProperty()->value(), to);
    // The refused move sends no edit at all, and neither does putting the position back.
    EXPECT_EQ(editsSince(before), 0u);
    EXPECT_EQ(editValue(d, group(), "@position").toInt32(), to);
}

// The case's name becomes the test's suffix. GoogleTest needs these suffixes to be unique and free
// of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Markers, MarkerOnUnit,
                         ::testing::Values(MarkerCase{"Split", true, "SAB"},
                                           MarkerCase{"Join", false, "ABJ"}),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

TEST_F(FlowOnUnit, TheSplitsKindComesFromItsListAndARowWithoutOneWritesNothing) {
    SplitController* split = dsp(0)->splitController();
    ASSERT_FALSE(addBlock(0, 1, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    // A split can go in only once path B is open, so the topology must read "AB" before Active is
    // set.
    ASSERT_TRUE(
        processEventsUntil([&] { return unitText(librarian(), -1, "global", "@topology0") == "AB"; }));
    split->activeProperty()->setState(true);
    ASSERT_TRUE(
        processEventsUntil([&] { return unitText(librarian(), -1, "global", "@topology0") == "SAB"; }));
    EXPECT_EQ(split->modelIndexProperty()->displayStrings(),
              (QStringList{"Split Y", "Split A/B", "Split Crossover"}));
    ASSERT_EQ(split->modelProperty()->string(), QStringLiteral("QS2_AppDSPFlowSplitY"));
    // The row comes from the model: "QS2_AppDSPFlowSplitY" is row 0 and "QS2_AppDSPFlowSplitXOver"
    // is row 2.
    EXPECT_EQ(split->modelIndexProperty()->value(), 0);
    split->modelIndexProperty()->setValue(2);
    ASSERT_TRUE(processEventsUntil([&] {
        return unitText(librarian(), 0, "split", "@model") == QLatin1String("QS2_AppDSPFlowSplitXOver");
    }));
    // A second wait, because the controller's own model property may change later than the edit
    // buffer.
    ASSERT_TRUE(processEventsUntil(
        [&] { return split->modelProperty()->string() == QLatin1String("QS2_AppDSPFlowSplitXOver"); }));
    EXPECT_EQ(split->modelIndexProperty()->value(), 2);
    const std::size_t before = requestCount();
    // The list has rows 0 to 2, so 5 has no model. The index returns to 2 and nothing is sent.
    split->modelIndexProperty()->setValue(5);
    EXPECT_EQ(split->modelIndexProperty()->value(), 2);
    EXPECT_EQ(editsSince(before), 0u);
    // The enable switch goes to the unit; the other DSP's split keeps its own.
    auto* enabled = flowProperty<TwoStateProperty>(QStringLiteral("Dsp0/Split/Bypass"));
    const bool was = enabled->state();
    auto* otherEnabled = flowProperty<TwoStateProperty>(QStringLiteral("Dsp1/Split/Bypass"));
    const bool otherWas = otherEnabled->state();
    enabled->setState(!was);
    // The property's path says "Bypass", but its state equals "@enabled" without inversion: true
    // means the split is on.
    ASSERT_TRUE(processEventsUntil([&] { return editValue(0, "split", "@enabled").toBool() == !was; }));
    ASSERT_TRUE(processEventsUntil([&] { return enabled->state() == !was; }));
    // Both DSPs have a "split" group, so a change on one must not show on the other.
    EXPECT_EQ(otherEnabled->state(), otherWas);
    // The join's label is its own.
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("Dsp0/Join/ModelDisplayName"))->string(),
              QStringLiteral("Merge Mixer"));
}

} // namespace
