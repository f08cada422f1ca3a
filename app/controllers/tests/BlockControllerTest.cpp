// The block slots of the real signal flow on the connected simulated unit: models added, loaded,
// refused and removed through ModelEditable, bypass and its echoes, moves, the DSP's and the
// signal flow's counters, the looper and the tempo-sync switch.

#include "app/controllers/BlockController.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/SecondaryBlockController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Reaches the layer's own block controllers on the simulated unit. Tests write to properties and
// then wait on events, since a model added or removed shows up in a slot only after the unit has
// answered.
class BlockOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    DSPController* dsp(int index = 0) const { return m_layer->signalFlowController()->dspController(index); }
    // The slot that holds the group now, or null.
    BlockController* slotOf(const QString& model, int dspIndex = 0) const {
        // Matches the model name, not the group. With one model in two slots the lower index wins,
        // and an empty name finds the first slot whose model text is empty.
        for (int n = 0; n < DSPController::kBlocks; ++n) {
            if (dsp(dspIndex)->blockAt(n)->modelProperty()->string() == model) {
                return dsp(dspIndex)->blockAt(n);
            }
        }
        return nullptr;
    }
    QStringProperty* editable(BlockController* block) const {
        return qobject_cast<QStringProperty*>(
            block->findChild<QObjProperty*>(QStringLiteral("ModelEditable"), Qt::FindDirectChildrenOnly));
    }
    template <typename T> T* flowProperty(const QString& name) const {
        return qobject_cast<T*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + name));
    }
    // Looks the property up by its path in the layer, so it also shows that the property is
    // registered there: DSP 0, block 3 and Depth give /SignalFlow/Dsp0/Block3/Depth.
    QObjProperty* slotProperty(BlockController* block, const char* name) const {
        return m_layer->getProperty(QStringLiteral("/SignalFlow/Dsp%1/Block%2/%3")
                                        .arg(block->dspIndex())
                                        .arg(block->blockIndex())
                                        .arg(name));
    }
    // Looks at DSP 0 only and gives null when it is full; the tests use the result unchecked, so
    // they need a free slot there.
    BlockController* firstEmpty() const {
        for (int n = 0; n < DSPController::kBlocks; ++n) {
            if (dsp()->blockAt(n)->isEmpty()) {
                return dsp()->blockAt(n);
            }
        }
        return nullptr;
    }
    QString status() const { return flowString("/Status/Text"); }
    QString flowString(const char* path) const {
        // The fallback text tells a missing property from an empty one.
        auto* found = qobject_cast<QStringProperty*>(m_layer->getProperty(QLatin1String(path)));
        return found != nullptr ? found->string() : QStringLiteral("<none>");
    }
    // A load takes the category and processor shown in the browser into account, so tests that
    // need a certain arrangement set them before the model.
    void browse(const QString& category, const QString& processor) {
        flowProperty<QStringProperty>(QStringLiteral("CurrentCategory"))->setString(category);
        flowProperty<QStringProperty>(QStringLiteral("CurrentProcessor"))->setString(processor);
    }
    // The model asked for in an empty slot; the slot that shows it once the unit took it.
    BlockController* add(int slot, const QString& model) {
        // Finds the result by model, not by the slot asked for. A model already present ends the
        // wait at once with its old slot, so a test should add a model only once. On a timeout it
        // returns null, which callers assert against.
        editable(dsp()->blockAt(slot))->setString(model);
        EXPECT_TRUE(processEventsUntil([&] { return slotOf(model) != nullptr; })) << model.toStdString();
        return slotOf(model);
    }
};

// Traits are two bits: 1 for a load with a second model, 2 for stereo, so a stereo Amp+Cab gives 1
// + 2 = 3.
TEST(BlockControllerRules, SelectionTraitsAndMoveFlags) {
    EXPECT_EQ(BlockController::selectionTraits("Amp+Cab", "Single"), 1);
    EXPECT_EQ(BlockController::selectionTraits("Cab", "Dual"), 1);
    EXPECT_EQ(BlockController::selectionTraits("Cab", "Single"), 0);
    EXPECT_EQ(BlockController::selectionTraits("Delay", "Stereo"), 2);
    EXPECT_EQ(BlockController::selectionTraits("Amp+Cab", "Stereo"), 3);
    // The arguments are path and position before, then after. From position 2 to 5 on path 0 gives
    // 4; going back to 1, or over to path 1, gives 0.
    EXPECT_EQ(BlockController::moveFlags(0, 2, 0, 5), 4);
    EXPECT_EQ(BlockController::moveFlags(0, 2, 0, 1), 0);
    EXPECT_EQ(BlockController::moveFlags(0, 2, 1, 5), 0);
}

TEST_F(BlockOnUnit, ANewSlotStartsAtItsOwnLocation) {
    // Built beside the layer's own slots and never given a model. Index 11 lands on path 1,
    // position 3, and the location packs both into one number: 1 * 65536 + 3 = 65539.
    BlockController slot(QStringLiteral("Block11"), 0, 11, QStringLiteral("block11"),
                         m_layer->controlDefinitions(), m_layer.get(), m_editor.get(), m_layer->factory(),
                         nullptr, nullptr);
    EXPECT_EQ(slot.pathProperty()->value(), 1);
    EXPECT_EQ(slot.positionProperty()->value(), 3);
    EXPECT_EQ(slot.locationValue(), 65539);
    EXPECT_EQ(slot.findChild<QIntProperty*>(QStringLiteral("LocationEditable"))->value(), 65539);
    EXPECT_TRUE(slot.isEmpty());
}

TEST_F(BlockOnUnit, AModelAskedForInAnEmptySlotIsAddedThereAndSelected) {
    BlockController* empty = nullptr;
    for (int n = 0; n < DSPController::kBlocks && empty == nullptr; ++n) {
        if (dsp()->blockAt(n)->isEmpty()) {
            empty = dsp()->blockAt(n);
        }
    }
    ASSERT_NE(empty, nullptr);
    const int location = empty->locationValue();
    BlockController* added = add(empty->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->locationValue(), location);
    EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("SelectedBlockIndex"))->value(), added->blockIndex());
    EXPECT_EQ(editable(added)->string(), QStringLiteral("QS2_Chorus"));
    // Depth belongs to the model's parameters, so finding it shows that the slot built its
    // properties and did not only take the name.
    EXPECT_NE(slotProperty(added, "Depth"), nullptr);
    // The empty string removes it.
    editable(added)->setString(QString());
    ASSERT_TRUE(processEventsUntil([&] { return added->isEmpty(); }));
}

TEST_F(BlockOnUnit, TheSameModelAgainReloadsOnlyForAnotherArrangement) {
    BlockController* chorus = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(chorus, nullptr);
    ASSERT_FALSE(chorus->isStereoProperty()->state());
    // Lets requests still under way from the load finish, so the count taken next starts from a
    // quiet unit.
    processEventsFor(1000);
    browse(QStringLiteral("Modulation"), QStringLiteral("Mono"));
    std::size_t before = requestCount();
    editable(chorus)->setString(QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(settledRequestsSince(before), 0u);
    // The stereo processor for a mono block: reloaded with flags 2.
    browse(QStringLiteral("Modulation"), QStringLiteral("Stereo"));
    before = requestCount();
    editable(chorus)->setString(QStringLiteral("QS2_Chorus"));
    EXPECT_GT(settledRequestsSince(before), 0u);
    EXPECT_TRUE(editValue(0, chorus->groupName(), QStringLiteral("@stereo")).toBool());
    EXPECT_TRUE(chorus->isStereoProperty()->state());
}

TEST_F(BlockOnUnit, AnAmpWithItsCabAndADualCabLoadWithTheSecondModel) {
    struct Case {
        const char* category;
        const char* processor;
        const char* model;
        int amps;
        int cabs;
    };
    // An amp with its cab counts one of each; a dual cab counts two cabs and no amp, the second
    // model sitting in the secondary block.
    const Case cases[] = {{"Amp+Cab", "Single", "QS2_AmpBrassling", 1, 1},
                          {"Cab", "Dual", "QS2_Cab4x12Marrow", 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        browse(QString::fromUtf8(c.category), QString::fromUtf8(c.processor));
        BlockController* block = add(firstEmpty()->blockIndex(), QString::fromUtf8(c.model));
        ASSERT_NE(block, nullptr);
        EXPECT_FALSE(block->secondaryBlockController()->modelProperty()->string().isEmpty());
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Dsp0/AmpsCount"))->value(), c.amps);
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Dsp0/CabsCount"))->value(), c.cabs);
        editable(block)->setString(QString());
        ASSERT_TRUE(processEventsUntil([&] { return block->isEmpty(); }));
        // Both counters must be back at 0, or the next case would start from a wrong count.
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Dsp0/AmpsCount"))->value(), 0);
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Dsp0/CabsCount"))->value(), 0);
    }
}

TEST_F(BlockOnUnit, ARefusedLoadShowsWhyAndTheBrowserFollowsTheBlockAgain) {
    BlockController* chorus = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(chorus, nullptr);
    flowProperty<QIntProperty>(QStringLiteral("SelectedBlockIndex"))->setValue(chorus->blockIndex());
    EXPECT_EQ(flowString("/SignalFlow/CurrentModel"), QStringLiteral("QS2_Chorus"));
    // The browser moved on to another model of the list.
    auto* modelIndex = flowProperty<QIntProperty>(QStringLiteral("CurrentModelIndex"));
    modelIndex->setValue(modelIndex->value() == 0 ? 1 : 0);
    // Without this the later check on CurrentModel could pass with the browser never having moved.
    ASSERT_NE(flowString("/SignalFlow/CurrentModel"), QStringLiteral("QS2_Chorus"));
    editable(chorus)->setString(QStringLiteral("QS2_NoSuchModel"));
    // No wait is needed: the refusal is reported before setString returns.
    EXPECT_EQ(status(), QStringLiteral("Can't load selected model"));
    EXPECT_EQ(flowString("/SignalFlow/CurrentModel"), QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(chorus->modelProperty()->string(), QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(
        m_debug->lines().filter(QStringLiteral("[BlockController]: setEditBufferParam returned")).size(), 1);
}

TEST_F(BlockOnUnit, AMoveGoesThroughTheUnitAndARefusedOneTakesTheLocationBack) {
    BlockController* chorus = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(chorus, nullptr);
    auto* location = qobject_cast<QIntProperty*>(slotProperty(chorus, "LocationEditable"));
    const int from = chorus->locationValue();
    BlockController* flanger = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_FlangerBrightFlanger"));
    ASSERT_NE(flanger, nullptr);
    // These hold only if the second model landed on the same path behind the first; otherwise the
    // move below would not be a forward one.
    ASSERT_EQ(flanger->pathProperty()->value(), chorus->pathProperty()->value());
    ASSERT_GT(flanger->positionProperty()->value(), chorus->positionProperty()->value());
    // Forward on its own path (flags 4: after the block in its place): the two trade places.
    const int target = flanger->locationValue();
    location->setValue(target);
    ASSERT_TRUE(processEventsUntil([&] { return chorus->locationValue() == target; }));
    // This parameter holds the position alone, so the path in the upper 16 bits is masked off:
    // 65539 would give 3.
    EXPECT_EQ(editValue(0, chorus->groupName(), QStringLiteral("@position")).toInt32(), target & 0xFFFF);
    EXPECT_EQ(flanger->locationValue(), from);
    EXPECT_EQ(location->value(), target);
    // And back (flags 0).
    location->setValue(from);
    ASSERT_TRUE(processEventsUntil([&] { return chorus->locationValue() == from; }));
    EXPECT_EQ(flanger->locationValue(), target);
    // Out of the flow: refused, the location comes back.
    location->setValue(5 * 65536 + 1);
    // The location asked for was path 5, position 1, or 327681. The property is back at the old
    // value as soon as setValue returns, without waiting for events.
    EXPECT_EQ(location->value(), from);
    EXPECT_EQ(chorus->locationValue(), from);
}

TEST_F(BlockOnUnit, CountersFollowModelsInAndOut) {
    struct Step {
        const char* model;
        int ir;
        int return1;
        int return2;
    };
    BlockController* block = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_ImpulseResponse2048"));
    ASSERT_NE(block, nullptr);
    // The models replace each other in one slot, so old counts must come off: from 2 to 1, not to
    // 3. A 2048 response counts as two of 1024, and the stereo loop counts on both returns. The
    // first step asks for the model already there.
    const Step steps[] = {{"QS2_ImpulseResponse2048", 2, 0, 0},
                          {"QS2_ImpulseResponse1024", 1, 0, 0},
                          {"QS2_FXLoopStereo1_2", 0, 1, 1},
                          {"", 0, 0, 0}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.model);
        editable(block)->setString(QString::fromUtf8(step.model));
        ASSERT_TRUE(processEventsUntil(
            [&] { return block->modelProperty()->string() == QLatin1String(step.model); }));
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Dsp0/IR1024BlocksCount"))->value(), step.ir);
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Return1BlocksCount"))->value(), step.return1);
        EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("Return2BlocksCount"))->value(), step.return2);
    }
}

TEST_F(BlockOnUnit, BypassGoesToTheUnitAndOnlyTheUnitsOwnEnabledComesBack) {
    BlockController* chorus = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(chorus, nullptr);
    auto* bypass = qobject_cast<TwoStateProperty*>(slotProperty(chorus, "Bypass"));
    ASSERT_TRUE(bypass->state());
    // The state has the sense of enabled despite the name: false here writes false to @enabled.
    bypass->setState(false);
    EXPECT_FALSE(editValue(0, chorus->groupName(), QStringLiteral("@enabled")).toBool());
    processEventsFor(1000);
    // False comes first because the property is still off then: the value true must be ignored
    // once and taken the second time. Neither notification may send a request, or the echo would
    // go round.
    for (const bool onDevice : {false, true}) {
        SCOPED_TRACE(onDevice);
        const std::size_t before = requestCount();
        notify(QStringLiteral("EditBuffer_ParamChanged"),
               {{QStringLiteral("groupID"), chorus->groupName()},
                {QStringLiteral("paramID"), QStringLiteral("@enabled")},
                {QStringLiteral("onDevice"), onDevice},
                {QStringLiteral("dsp"), 0},
                {QStringLiteral("value"), true}});
        EXPECT_EQ(bypass->state(), onDevice);
        EXPECT_EQ(settledRequestsSince(before), 0u);
    }
    // "@model" rebuilds whatever onDevice says: the model changed behind the controller.
    ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(chorus->groupName()), KxVariant("@model"),
                                              KxVariant("QS2_FlangerBrightFlanger"), 0),
              0);
    notify(QStringLiteral("EditBuffer_ParamChanged"), {{QStringLiteral("groupID"), chorus->groupName()},
                                                       {QStringLiteral("paramID"), QStringLiteral("@model")},
                                                       {QStringLiteral("onDevice"), false},
                                                       {QStringLiteral("dsp"), 0}});
    // Checked without waiting, so the rebuild has to happen inside the notification; Rate comes
    // from the flanger's parameters.
    EXPECT_EQ(chorus->modelProperty()->string(), QStringLiteral("QS2_FlangerBrightFlanger"));
    EXPECT_NE(slotProperty(chorus, "Rate"), nullptr);
}

TEST_F(BlockOnUnit, TheLooperTakesNoBypass) {
    BlockController* looper = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Looper"));
    ASSERT_NE(looper, nullptr);
    EXPECT_FALSE(slotProperty(looper, "Bypass")->enabled());
    // The chorus is the control: it shows that Bypass is switched off for the looper and not for
    // slots in general, and that LoopersCount ignores other models.
    BlockController* chorus = add(firstEmpty()->blockIndex(), QStringLiteral("QS2_Chorus"));
    ASSERT_NE(chorus, nullptr);
    EXPECT_TRUE(slotProperty(chorus, "Bypass")->enabled());
    EXPECT_EQ(flowProperty<QIntProperty>(QStringLiteral("LoopersCount"))->value(), 1);
}

// A tempo-sync pair of this program's own over a real model: Bright switches Drive off and Bass on.
TEST_F(BlockOnUnit, TheTempoSyncSwitchTradesTheRateForTheNoteDivision) {
    const QString group = addBlock(0, 0, 2, QStringLiteral("QS2_AmpBrassling"));
    ASSERT_FALSE(group.isEmpty());
    QFile file(QString::fromStdString(m_machine->root() + "/tempo.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Maps the model to its switch and the switch to a pair: the first parameter works while the
    // switch is off, the second while it is on.
    file.write(
        QJsonDocument(QJsonObject{{"QS2_AmpBrassling", QJsonObject{{"Bright", QJsonArray{"Drive", "Bass"}}}}})
            .toJson());
    // Closed before the definitions read it, because buffered writes may not have reached the disk
    // until then.
    file.close();
    ControlDefinitions definitions(QStringLiteral(":/data/OrvexControls.json"), file.fileName());
    // A controller of the test's own, because it has to work with the definitions from this file
    // and not with the layer's.
    BlockController block(QStringLiteral("Block15"), 0, 15, group, &definitions, m_layer.get(),
                          m_editor.get(), m_layer->factory(), nullptr, nullptr);
    // Brings in the model and with it the parameter properties looked up next.
    block.updateModel();
    auto* bright = block.findChild<TwoStateProperty*>(QStringLiteral("Bright"));
    ASSERT_NE(bright, nullptr);
    QObjProperty* drive = block.findChild<QObjProperty*>(QStringLiteral("Drive"));
    QObjProperty* bass = block.findChild<QObjProperty*>(QStringLiteral("Bass"));
    auto* notifier = block.findChild<TwoStateProperty*>(QStringLiteral("SyncSelectChangedNotifier"));
    EXPECT_TRUE(drive->enabled());
    EXPECT_FALSE(bass->enabled());
    // The notifier only flips, so its old state is kept and compared; true or false by itself
    // tells nothing.
    const bool before = notifier->state();
    bright->setState(true);
    EXPECT_FALSE(drive->enabled());
    EXPECT_TRUE(bass->enabled());
    EXPECT_NE(notifier->state(), before);
    EXPECT_TRUE(editValue(0, group, QStringLiteral("Bright")).toBool());
}

} // namespace
