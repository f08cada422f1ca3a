// The DSP controllers of the real signal flow over presets built on the simulated unit, and the
// assignment editors of its inputs and split.

#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/OrvexPropertyFlagsHolder.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/BlockController.h"
#include "app/controllers/ControllerAssignController.h"
#include "app/controllers/DSPController.h"
#include "app/controllers/FlowMarkerController.h"
#include "app/controllers/InputController.h"
#include "app/controllers/JoinController.h"
#include "app/controllers/OutputController.h"
#include "app/controllers/SignalFlowController.h"
#include "app/controllers/SplitController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimMsgValue.h"

#include <QPointer>

#include <cmath>

namespace {

// Fixture that puts the real signal flow controllers over the unit. dsp() and flowProperty() reach
// the editor's side of a value and unitTopology() reads the edit buffer's, so a test changes one
// side and then processes events until the other has followed.
class TreeOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    DSPController* dsp(int index) const { return m_layer->signalFlowController()->dspController(index); }
    // The path is relative to /SignalFlow/. A property of another type gives null, just as a null
    // property does, because qobject_cast returns null for both; tests assert on the result where
    // a plain failure message is wanted.
    template <typename T> T* flowProperty(const QString& path) const {
        return qobject_cast<T*>(m_layer->getProperty(QStringLiteral("/SignalFlow/") + path));
    }
    // Both topologies are read from the group "global" with DSP -1, not from the DSP they
    // describe; d only chooses the key, and every value other than 0 reads the second one.
    QString unitTopology(int d) {
        return QString::fromUtf8(
            editValue(-1, QStringLiteral("global"),
                      d == 0 ? QStringLiteral("@topology0") : QStringLiteral("@topology1"))
                .stringValue()
                .c_str());
    }
    // The edit buffer stored into preset 1 and loaded again from the unit.
    void storeAndReload() {
        // Preset 0 is selected between the save and the load so that selecting preset 1 is a real
        // change of preset. What is shown afterwards then comes from the stored data and not from
        // an edit buffer that was never replaced.
        ASSERT_TRUE(panel().savePreset(0, 1));
        ASSERT_TRUE(panel().selectPreset(0, 0));
        processEventsFor(1000);
        // Set only after the load of preset 0 has settled, because that load brings a contents
        // notice too and the wait below is for the one that belongs to preset 1.
        mark();
        ASSERT_TRUE(panel().selectPreset(0, 1));
        ASSERT_TRUE(waitNotification(QStringLiteral("EditBuffer_PresetContentsDidChange")));
        processEventsFor(1000);
    }
};

TEST_F(TreeOnUnit, ADspShowsTheTopologyAndLoadOfThePresetTheUnitLoads) {
    // The arguments are DSP, path and position, as the later blockAt(1, 0) on DSP 1 shows. A block
    // on the second path turns the topology into "AB"; the split then adds the "S" in front and
    // the join the "J" behind.
    ASSERT_FALSE(addBlock(1, 1, 0, QStringLiteral("QS2_Chorus")).isEmpty());
    ASSERT_TRUE(processEventsUntil([&] { return unitTopology(1) == "AB"; }));
    processEventsFor(500);
    // Each switch is followed by a wait for its own topology, so the edit buffer holds the split
    // before the join is written and the preset is not stored half changed.
    dsp(1)->splitController()->activeProperty()->setState(true);
    ASSERT_TRUE(processEventsUntil([&] { return unitTopology(1) == "SAB"; }));
    dsp(1)->joinController()->activeProperty()->setState(true);
    ASSERT_TRUE(processEventsUntil([&] { return unitTopology(1) == "SABJ"; }));
    storeAndReload();
    // A failed ASSERT in storeAndReload() leaves only that function, so the test has to stop
    // itself here or it would go on with a preset that was not loaded.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("Dsp1/Topology"))->string(),
              QStringLiteral("SABJ"));
    // Nothing was placed on the first DSP, so its "A" and its inactive split show that the values
    // of the second DSP are not shown on both.
    EXPECT_EQ(flowProperty<QStringProperty>(QStringLiteral("Dsp0/Topology"))->string(), QStringLiteral("A"));
    EXPECT_TRUE(dsp(1)->splitController()->activeProperty()->state());
    EXPECT_TRUE(dsp(1)->joinController()->activeProperty()->state());
    EXPECT_FALSE(dsp(0)->splitController()->activeProperty()->state());
    EXPECT_GT(flowProperty<QRealProperty>(QStringLiteral("Dsp1/Load"))->value(), 0.0);
    // A model change on the second DSP reads its load again.
    BlockController* chorus = dsp(1)->blockAt(1, 0);
    ASSERT_NE(chorus, nullptr);
    // The property path carries the block's number, not its path and position, so the number is
    // taken from the controller found at the location.
    flowProperty<QStringProperty>(QStringLiteral("Dsp1/Block%1/ModelEditable").arg(chorus->blockIndex()))
        ->setString(QStringLiteral("QS2_AmpBrassling"));
    ASSERT_TRUE(processEventsUntil([&] { return chorus->modelProperty()->string() == "QS2_AmpBrassling"; }));
    processEventsFor(500);
    // The edit buffer's load is read as a float, so the property's double is narrowed before the
    // two are compared.
    EXPECT_FLOAT_EQ(float(flowProperty<QRealProperty>(QStringLiteral("Dsp1/Load"))->value()),
                    editValue(-1, "global", "dspLoad1").toFloat());
    // The counters keep their range.
    auto* amps = flowProperty<QIntProperty>(QStringLiteral("Dsp0/AmpsCount"));
    amps->setValue(5);
    // The value above the range is not refused but limited: 5 is written and 4, the upper end, is
    // held.
    EXPECT_EQ(amps->value(), 4);
}

TEST_F(TreeOnUnit, ABlockIsFoundAtItsLocationWhateverItsNumber) {
    ASSERT_FALSE(addBlock(0, 1, 3, QStringLiteral("QS2_Chorus")).isEmpty());
    // A controller at the location is not enough, as it may still be empty; the wait ends when it
    // also has a block in it.
    ASSERT_TRUE(processEventsUntil([&] {
        BlockController* block = dsp(0)->blockAt(1, 3);
        return block != nullptr && !block->isEmpty();
    }));
    BlockController* block = dsp(0)->blockAt(1, 3);
    // The two lookups must end at the same object: blockAt() goes by path and position,
    // blockByGroup() by the group name. Both answer null when nothing matches, which the last two
    // checks cover with an unknown group and a path index of 2.
    EXPECT_EQ(dsp(0)->blockByGroup(block->groupName()), block);
    EXPECT_EQ(block->pathProperty()->value(), 1);
    EXPECT_EQ(block->positionProperty()->value(), 3);
    EXPECT_EQ(dsp(0)->blockByGroup(QStringLiteral("nothing")), nullptr);
    EXPECT_EQ(dsp(0)->blockAt(2, 0), nullptr);
}

TEST_F(TreeOnUnit, AnInputsAssignableParametersFollowItsSourceAndTheGuitarSetting) {
    auto* assign = dsp(0)->inputController(0)->findChild<ControllerAssignController*>(
        QStringLiteral("ControllerAssign"));
    ASSERT_NE(assign, nullptr);
    auto* parameter = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Input0/ControllerAssign/Parameter"));
    ASSERT_NE(parameter, nullptr);
    auto* source = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Input0/@input"));
    // The expected length of the list's tail is taken from the controller's own symbols, so the
    // test holds when their number changes.
    const int pellane = ControllerAssignController::pellaneSymbols().size();
    struct Case {
        int source;
        bool guitarInZ;
        bool pellaneParameters;
    };
    // Source 2 offers the guitar impedance but none of the pellane parameters, source 1 offers
    // both, and source 4 only the pellane parameters. Between them the cases add and remove each
    // group.
    for (const Case& c : {Case{2, true, false}, Case{1, true, true}, Case{4, false, true}}) {
        SCOPED_TRACE(c.source);
        source->setValue(c.source);
        // The list is looked at only after the edit buffer holds the new source, so that it is not
        // the list of the case before.
        ASSERT_TRUE(
            processEventsUntil([&] { return editValue(0, "inputA", "@input").toInt32() == c.source; }));
        const QStringList names = parameter->displayStrings();
        const int tail = c.pellaneParameters ? pellane : 0;
        // Strictly greater, because the next check reads the entry just in front of the tail. With
        // 6 names and a tail of 4 that is index 1; with a tail as long as the list the index would
        // be -1.
        ASSERT_GT(names.size(), tail);
        EXPECT_EQ(names.at(names.size() - tail - 1) == QLatin1String("Guitar In-Z"), c.guitarInZ)
            << names.join(QLatin1Char('|')).toStdString();
        if (c.guitarInZ) {
            EXPECT_EQ(assign->parameterSymbol(QStringLiteral("QS2_AppDSPFlow1Input"),
                                              QStringLiteral("Guitar In-Z")),
                      QStringLiteral("@guitarinputZ"));
        }
        // With a tail of 0 this loop checks nothing, so the sources without pellane parameters
        // have their whole list checked below instead.
        for (int i = names.size() - tail; i < names.size(); ++i) {
            EXPECT_TRUE(assign->isPellaneParameterName(names.at(i))) << names.at(i).toStdString();
        }
        if (!c.pellaneParameters) {
            for (const QString& name : names) {
                EXPECT_FALSE(assign->isPellaneParameterName(name)) << name.toStdString();
            }
        }
    }
    const QString symbol = ControllerAssignController::pellaneSymbols().first();
    // The loop has left the input on source 4, which offers the pellane parameters. Their key
    // starts with "global." while setting 33 is off and with "global_device." once it is on, so
    // the same symbol leads to two different assignments.
    EXPECT_TRUE(assign->assignmentKey(0, "inputA", symbol, "@controller").startsWith("global."));
    SimMsgValue on;
    on.type = SimMsgValue::Type::Bool;
    on.boolean = true;
    ASSERT_TRUE(panel().changeSetting(33, on));
    // The setting is changed on the unit's side, so events have to run before the controller
    // answers with the other prefix.
    ASSERT_TRUE(processEventsUntil([&] {
        return assign->assignmentKey(0, "inputA", symbol, "@controller").startsWith("global_device.");
    }));
}

TEST_F(TreeOnUnit, ThePlainSplitTakesNoFootswitch) {
    // The rest of the test holds for this split model only, so a different default has to stop it
    // here.
    ASSERT_EQ(dsp(0)->splitController()->modelProperty()->string(), QStringLiteral("QS2_AppDSPFlowSplitY"));
    auto* footswitch = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Split/FootswitchAssign/Footswitch"));
    ASSERT_NE(footswitch, nullptr);
    EXPECT_FALSE(footswitch->enabled());
    // value() with an index outside the list gives an empty string, so a wrong selection fails the
    // comparison and does not run past the list's end.
    EXPECT_EQ(footswitch->displayStrings().value(footswitch->value()), QStringLiteral("None"));
    EXPECT_FALSE(
        m_layer->getProperty(QStringLiteral("/SignalFlow/Dsp0/Split/FootswitchAssign/Type"))->enabled());
    EXPECT_FALSE(
        m_layer->getProperty(QStringLiteral("/SignalFlow/Dsp0/Split/FootswitchAssign/Color"))->enabled());
    // Inputs, outputs and the join have the placeholder.
    for (const char* path : {"Dsp0/Input0", "Dsp1/Output1", "Dsp0/Join"}) {
        auto* placeholder =
            flowProperty<QIntProperty>(QString::fromLatin1(path) + "/FootswitchAssign/Footswitch");
        ASSERT_NE(placeholder, nullptr) << path;
        // The whole list is compared: "None" must be the only entry, not just the first one.
        EXPECT_EQ(placeholder->displayStrings(), QStringList{"None"}) << path;
    }
}

// A reload asks the library once per key; what the edit buffer holds afterwards is asked again.
TEST_F(TreeOnUnit, TheSourcesOfferedFollowTheEditBufferAfterAReload) {
    const QString group = addBlock(0, 0, 0, QStringLiteral("QS2_Chorus"));
    ASSERT_FALSE(group.isEmpty());
    QStringList others;
    for (int position : {3, 4}) {
        others.append(addBlock(0, 0, position, QStringLiteral("QS2_Chorus")));
        ASSERT_FALSE(others.last().isEmpty());
    }
    ASSERT_TRUE(processEventsUntil([&] { return dsp(0)->blockAt(0, 0) != nullptr; }));
    processEventsFor(1000);
    BlockController* block = dsp(0)->blockAt(0, 0);
    // Only direct children are searched, so a controller of the same name deeper in the tree
    // cannot be taken for the block's own.
    auto* assign = block->findChild<ControllerAssignController*>(QStringLiteral("ControllerAssign"),
                                                                 Qt::FindDirectChildrenOnly);
    ASSERT_NE(assign, nullptr);
    auto* available = assign->findChild<BitsetProperty*>(QStringLiteral("Available"));
    auto* parameter = assign->findChild<QIntProperty*>(QStringLiteral("Parameter"));
    ASSERT_TRUE(available != nullptr && parameter != nullptr);
    // Writes the assignment into the edit buffer through the librarian, past the assignment
    // editor, so the editor can learn of it only from notices or a reload. The callers expect 0 as
    // the result.
    const auto assignTo = [&](const QString& blockGroup, const char* param, std::int32_t id) {
        const QString key = QStringLiteral("dsp0.%1.%2.@controller").arg(blockGroup, QLatin1String(param));
        return librarian()->setEditBufferParam(-1, KxVariant("controller"), kxTextVariant(key),
                                               KxVariant(id));
    };
    // What the library answers now for the selected parameter, source by source.
    const auto asked = [&] {
        // The question is built from the parameter selected at the moment of the call, so the
        // answer moves with the selection and must be compared with the bitset of that same
        // moment.
        const QString symbol = assign->parameterSymbol(block->modelProperty()->string(),
                                                       parameter->displayStrings().value(parameter->value()));
        const QString key = assign->assignmentKey(0, group, symbol, QStringLiteral("@controller"));
        QList<bool> bits;
        for (int source = 0; source < ControllerAssignController::kSources; ++source) {
            // The bit's index is the source, while the library is asked with the device id that
            // belongs to it. Every answer of 0 or more counts as possible, a negative one as
            // refused.
            bits.append(librarian()->canSetEditBufferParam(
                            -1, KxVariant("controller"), kxTextVariant(key),
                            KxVariant(std::int32_t(ControllerAssignController::deviceIdOfSource(source))),
                            0) >= 0);
        }
        return bits;
    };
    // Delivers the notice directly. The checks after it run without processing events first, so
    // they see what the reload itself did and not what queued notices add later.
    const auto reload = [&] { notify(QStringLiteral("EditBuffer_PresetContentsDidChange"), {}); };
    // Footswitch 1 full: seven parameters of the other blocks and the block's own Speed.
    for (const char* param : {"Speed", "SyncSelect1", "Depth", "Mix"}) {
        ASSERT_EQ(assignTo(others[0], param, 6), 0);
    }
    for (const char* param : {"Speed", "SyncSelect1", "Depth"}) {
        ASSERT_EQ(assignTo(others[1], param, 6), 0);
    }
    // The eighth assignment: 4 on the first other block, 3 on the second and this one make
    // footswitch 1, id 6, full. A further parameter is refused, while Speed, being one of the
    // eight, may stay.
    ASSERT_EQ(assignTo(group, "Speed", 6), 0);
    processEventsFor(1000);
    // The reload's own check asks about Depth, which footswitch 1 refuses; the list rebuilt
    // selects Speed, which holds it.
    parameter->setValue(parameter->displayStrings().indexOf(QStringLiteral("Depth")));
    reload();
    EXPECT_EQ(parameter->displayStrings().value(parameter->value()), QStringLiteral("Speed"));
    EXPECT_TRUE(available->bitset().value(6));
    // Comparing all sources, not just bit 6, also catches an answer that was kept from the
    // question about Depth.
    EXPECT_EQ(available->bitset(), asked());
    // Speed moved to footswitch 2 after the reload: footswitch 1 has room again, 2 stays offered.
    ASSERT_EQ(assignTo(group, "Speed", 7), 0);
    // Here the list follows from the notices of the write alone; the reload afterwards has to
    // reach the same answer by itself. With Speed gone, footswitch 1 holds 7 of its 8.
    processEventsFor(500);
    EXPECT_EQ(available->bitset(), asked());
    reload();
    EXPECT_TRUE(available->bitset().value(6));
    EXPECT_EQ(available->bitset(), asked());
    // A model changed under the reload is asked about with its own first parameter.
    ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(group), KxVariant("@model"),
                                              KxVariant("QS2_FlangerBrightFlanger")),
              0);
    reload();
    EXPECT_EQ(block->modelProperty()->string(), QStringLiteral("QS2_FlangerBrightFlanger"));
    EXPECT_EQ(available->bitset(), asked());
    processEventsFor(1000);
}

// The parameter properties of a block over reloads: kept while the model and its stereo form stay
// (the values read again), built again for another model or form.
class ReloadOnUnit : public TreeOnUnit {
protected:
    // Returns null when the block cannot be added or its parameters do not appear in time. ASSERT
    // cannot be used in a function that returns a value, so each caller asserts on the result. The
    // group is left in m_group for later writes.
    BlockController* chorusAt00() {
        m_group = addBlock(0, 0, 0, QStringLiteral("QS2_Chorus"));
        if (m_group.isEmpty() || !processEventsUntil([&] {
                BlockController* block = dsp(0)->blockAt(0, 0);
                return block != nullptr && !block->paramProperties().isEmpty();
            })) {
            return nullptr;
        }
        processEventsFor(500);
        return dsp(0)->blockAt(0, 0);
    }
    void reload() { notify(QStringLiteral("EditBuffer_PresetContentsDidChange"), {}); }
    // A QPointer becomes null when its object is deleted. Equal lists therefore mean the same
    // living objects, where plain pointers could also match a new object built at an old address.
    static QList<QPointer<QObjProperty>> guarded(const QList<QObjProperty*>& properties) {
        QList<QPointer<QObjProperty>> list;
        for (QObjProperty* property : properties) {
            list.append(property);
        }
        return list;
    }
    // The symbols a new controller makes properties of: the definition's, less the block-level four.
    QStringList definedSymbols(const char* model) {
        // The symbols keep the order of the model's definition, and the comparison with namesOf()
        // depends on it: the same properties in another order do not match.
        KxVariant definition;
        librarian()->getModelDefinition(KxVariant(model), definition);
        const KxVariant& params = definition.valueForKey("params");
        QStringList symbols;
        for (int i = 0; i < params.count(); ++i) {
            const QString symbol =
                QString::fromUtf8(params.itemAt(i).valueForKey("symbolicID").stringValue().c_str());
            if (!QStringList{"@model", "@stereo", "@enabled", "@bypassvolume"}.contains(symbol)) {
                symbols.append(symbol);
            }
        }
        return symbols;
    }
    static QStringList namesOf(const QList<QObjProperty*>& properties) {
        QStringList names;
        for (QObjProperty* property : properties) {
            names.append(property->objectName());
        }
        return names;
    }
    QString m_group;
};

TEST_F(ReloadOnUnit, TheSameModelKeepsItsPropertiesAndShowsTheValuesTheEditBufferHoldsNow) {
    BlockController* block = chorusAt00();
    ASSERT_NE(block, nullptr);
    QRealProperty* real = nullptr;
    for (QObjProperty* property : block->paramProperties()) {
        // Keeps the first real property it meets; the later ones no longer replace it.
        real = real != nullptr ? real : qobject_cast<QRealProperty*>(property);
    }
    ASSERT_NE(real, nullptr);
    const QString symbol = real->objectName();
    KxVariant info;
    // The range is asked for the block's present form, mono or stereo, because the property holds
    // a normalized value and can be compared with the edit buffer only through that range.
    ASSERT_GE(librarian()->getParamInfo(KxVariant("QS2_Chorus"), kxTextVariant(symbol), info,
                                        block->isStereoProperty()->state()),
              0);
    const float minimum = info.valueForKey("min").toFloat();
    const float maximum = info.valueForKey("max").toFloat();
    // A thousandth of the range, so that rounding in the conversion passes: for a range of 0 to 10
    // this is 0.01.
    const float tolerance = (maximum - minimum) * 1e-3f;
    const auto shown = [&] {
        return real->algorithm()->denormalize(real->normalizedValue(), minimum, maximum);
    };
    auto* output = dsp(0)->outputController(0)->findChild<QIntProperty*>(QStringLiteral("@output"));
    ASSERT_NE(output, nullptr);
    // Taken before the first reload, so entries that a reload adds a second time show up as a
    // difference.
    const QStringList destinations = output->displayStrings();
    const QList<QPointer<QObjProperty>> before = guarded(block->paramProperties());
    // Two targets half a range apart: the second pass must replace a value that a reload has
    // already shown, not just the model's default.
    for (const float fraction : {0.25f, 0.75f}) {
        SCOPED_TRACE(fraction);
        const float wanted = minimum + (maximum - minimum) * fraction;
        // The editor's own write, its notice still queued: only the reload can show it.
        ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(m_group), kxTextVariant(symbol),
                                                  KxVariant(wanted)),
                  0);
        // Makes sure the old value is still shown. Without this check the test would also pass if
        // the write had reached the property before the reload.
        ASSERT_GT(std::fabs(shown() - wanted), tolerance);
        reload();
        // The same objects in the same order, and none of them deleted: anything bound to them
        // stays valid over the reload.
        EXPECT_EQ(guarded(block->paramProperties()), before);
        EXPECT_NEAR(shown(), wanted, tolerance);
        // The output's destination list keeps its one "None" in front.
        EXPECT_EQ(output->displayStrings(), destinations);
        // Lets the queued notice of this pass run out, so it cannot be the one that changes the
        // value in the next.
        processEventsFor(300);
    }
}

TEST_F(ReloadOnUnit, AnotherModelOrStereoFormOnTheSlotBuildsItsOwnProperties) {
    BlockController* block = chorusAt00();
    ASSERT_NE(block, nullptr);
    // The last case differs from the one before it in its form only, so the block has to start as
    // mono for the list of cases to make sense.
    ASSERT_FALSE(block->isStereoProperty()->state());
    struct Case {
        const char* model;
        int flags;
        bool stereo;
    };
    // The slot's model written with its own notice still queued: the reload finds it first.
    for (const Case& c : {Case{"QS2_FlangerBrightFlanger", 0, false}, Case{"QS2_Chorus", 0, false},
                          Case{"QS2_Chorus", 2, true}}) {
        SCOPED_TRACE(c.model);
        const QList<QPointer<QObjProperty>> before = guarded(block->paramProperties());
        // The flags go with the model write and choose its form: 0 gives mono and 2 stereo, which
        // is checked below. The third case writes the same model name as the second, so a reload
        // that compares names alone would keep the old properties.
        ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(m_group), KxVariant("@model"),
                                                  KxVariant(c.model), c.flags),
                  0);
        reload();
        EXPECT_EQ(block->modelProperty()->string(), QLatin1String(c.model));
        EXPECT_EQ(block->isStereoProperty()->state(), c.stereo);
        // The old properties must be gone by the time reload() returns, with no further events
        // processed in between.
        for (const QPointer<QObjProperty>& old : before) {
            EXPECT_TRUE(old.isNull());
        }
        EXPECT_EQ(namesOf(block->paramProperties()), definedSymbols(c.model));
        processEventsFor(500);
    }
}

TEST_F(ReloadOnUnit, TheMarksFollowTheAssignmentsAndTheGuitarSettingIsAskedAgainAfterTheReload) {
    BlockController* block = chorusAt00();
    ASSERT_NE(block, nullptr);
    auto* depth = block->findChild<QObjProperty*>(QStringLiteral("Depth"), Qt::FindDirectChildrenOnly);
    ASSERT_NE(depth, nullptr);
    const QString key = QStringLiteral("dsp0.%1.Depth.@controller").arg(m_group);
    // Assigned, cleared and assigned to another source: 0 stands for no controller, so the mark
    // has to disappear as well as appear.
    for (const std::int32_t source : {1, 0, 2}) {
        SCOPED_TRACE(source);
        ASSERT_GE(librarian()->setEditBufferParam(-1, KxVariant("controller"), kxTextVariant(key),
                                                  KxVariant(source)),
                  0);
        processEventsFor(300);
        reload();
        EXPECT_EQ(bool(depth->flags() & OrvexPropertyFlagsHolder::AssignedToController), source != 0);
    }
    // The modelling guitar's keys on an input by the unit's setting, read again once the reload is over.
    auto* input = flowProperty<QIntProperty>(QStringLiteral("Dsp0/Input0/@input"));
    ASSERT_NE(input, nullptr);
    // Source 1 is one of those that offer the pellane parameters.
    input->setValue(1);
    ASSERT_TRUE(processEventsUntil([&] { return editValue(0, "inputA", "@input").toInt32() == 1; }));
    auto* assign = dsp(0)->inputController(0)->findChild<ControllerAssignController*>(
        QStringLiteral("ControllerAssign"));
    ASSERT_NE(assign, nullptr);
    const QString symbol = ControllerAssignController::pellaneSymbols().first();
    // The reload comes before the setting changes, so its end is the moment from which the setting
    // has to be read anew.
    reload();
    EXPECT_TRUE(assign->assignmentKey(0, "inputA", symbol, "@controller").startsWith("global."));
    // Changed on the unit, its notice not handled yet.
    SimMsgValue on;
    on.type = SimMsgValue::Type::Bool;
    on.boolean = true;
    ASSERT_TRUE(panel().changeSetting(33, on));
    // No events run between the change and this check, so the new prefix cannot come from the
    // setting's notice; the answer has to come from asking the unit's setting again.
    EXPECT_TRUE(assign->assignmentKey(0, "inputA", symbol, "@controller").startsWith("global_device."));
    processEventsFor(500);
}

} // namespace
