// A block's parameter properties on the connected simulated unit: built from the real model
// definitions and control types, written to the unit's edit buffer, moved by the unit's front
// panel, and never echoed either way.

#include "app/controllers/DynamicBlockController.h"
#include "app/controllayer/ControlLayer.h"
#include "app/controllayer/NormalizationAlgorithm.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QUndoStack>

#include <cmath>

namespace {

// Checks block parameters by comparing places that have to agree: the property in the control
// layer, the edit buffer and the value the simulated unit holds. A change enters through the
// property, the unit's panel, a direct write to the edit buffer or a hand-made notice, and the
// test then looks at the far side. Tests that guard against echoes take requestCount() before the
// step and read the difference once traffic has settled, so a value sent back shows as an extra
// request. The block a test makes is deleted before the objects it was built on go away.
class DynamicBlockControllerTest : public BlockParamsOnUnit {
protected:
    // Gives null when the block has no property of that name, which the tests use to prove that a
    // parameter was not made.
    QObjProperty* param(const QString& name, int dsp = 0) const { return blockProperty(name, dsp); }
    // The cast gives null both for a missing property and for one of another kind, so callers
    // assert on the result before using it.
    QRealProperty* real(const QString& name) const { return qobject_cast<QRealProperty*>(param(name)); }
    // Builds the map that an "EditBuffer_ParamChanged" notice carries, filled in so that it fits
    // the given block. A test then overwrites single entries to make a notice that misses in just
    // one respect.
    QMap<QVariant, QVariant> paramChange(const DynamicBlockController* block, const QString& paramId,
                                         const QVariant& value, bool onDevice = true) const {
        return {{QStringLiteral("groupID"), block->groupName()},
                {QStringLiteral("paramID"), paramId},
                {QStringLiteral("onDevice"), onDevice},
                {QStringLiteral("dsp"), block->dspIndex()},
                {QStringLiteral("value"), value}};
    }
};

// The chorus's parameters in the unit's order without "@": Speed, SyncSelect1, Depth, Mix.
constexpr std::uint32_t kDepth = 2;

TEST_F(DynamicBlockControllerTest, EachKindOfParameterBecomesItsPropertyAndTheNamesWithAtDoNot) {
    struct Case {
        const char* model;
        const char* param;
        const char* kind;
        // Compared for the integer and two-state kinds only; the real parameter leaves it empty.
        QStringList texts;
    };
    const Case cases[] = {
        {"QS2_Chorus", "Depth", "QRealProperty", {}},
        {"QS2_AmpBrassling", "Bright", "TwoStateProperty", {"Off", "On"}},
        {"QS2_Chorus",
         "SyncSelect1",
         "QIntProperty",
         {"Off", "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T", "1/8.", "1/4", "1/2T", "1/4.",
          "1/2"}},
    };
    // Two cases use the same model and param() finds a property by name, so each round has to
    // clear its block away before the next one starts.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        DynamicBlockController* block = blockOf(QString::fromUtf8(c.model));
        QObjProperty* found = param(QString::fromUtf8(c.param));
        ASSERT_NE(found, nullptr);
        // Comparing class names demands the exact class, where a qobject_cast would also accept a
        // subclass.
        EXPECT_STREQ(found->metaObject()->className(), c.kind);
        if (auto* integer = qobject_cast<QIntProperty*>(found)) {
            EXPECT_EQ(integer->displayStrings(), c.texts);
            // Thirteen texts numbered from 0 end at 12, so the highest value still has a text of
            // its own.
            EXPECT_EQ(integer->maximum(), 12);
        } else if (auto* twoState = qobject_cast<TwoStateProperty*>(found)) {
            EXPECT_EQ(twoState->displayStrings(), c.texts);
        }
        // Names with "@" are settings of the block itself and must not turn up among its
        // parameters.
        for (const char* skipped : {"@enabled", "@stereo", "@model", "@bypassvolume"}) {
            EXPECT_EQ(param(QString::fromUtf8(skipped)), nullptr) << skipped;
        }
        // The block leaves the edit buffer first and its controller is deleted after; the wait
        // below lets the notices of the removal run out before the next block is added.
        EXPECT_EQ(librarian()->removeBlock(0, kxTextVariant(block->groupName())), 0);
        delete block;
        processEventsFor(500);
    }
    // Looked at once after the loop, so a complaint logged by the controller during any of the
    // cases fails the test.
    EXPECT_EQ(m_debug->lines().filter(QStringLiteral("[DynamicBlockController]")), QStringList());
}

// Control types of this program's own, over the real models: a knob range of its own carries the
// model's default by its position, a list of texts makes equal bands, an empty list none.
TEST_F(DynamicBlockControllerTest, TheControlsRangeWinsTheDefaultMovesAlongAndTextsMakeBands) {
    // Starts from a copy of the layer's own control types and replaces two of them, so the
    // chorus's other parameters still find theirs.
    QJsonObject controls = m_layer->controlDefinitions()->controls();
    controls.insert(QStringLiteral("percent"), QJsonObject{{"propertyType", 0},
                                                           {"displayValue", "%.2f"},
                                                           {"minimumValue", 0},
                                                           {"maximumValue", 10}});
    // No minimum or maximum is given here, so the range has to come from the model.
    controls.insert(QStringLiteral("frequency"),
                    QJsonObject{{"propertyType", 0}, {"displayValue", QJsonArray{"Slow", "Mid", "Fast"}}});
    QFile file(QString::fromStdString(m_machine->root() + "/controls.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(controls).toJson());
    // Closing flushes the text to disk, so that the definitions built from the file's name find
    // all of it.
    file.close();
    ControlDefinitions definitions(file.fileName(), QStringLiteral(":/data/TempoSyncParameters.json"));
    // The block is handed the address of a local object, which is why it is deleted before this
    // function returns.
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"), 0, &definitions);
    ASSERT_NE(real(QStringLiteral("Depth")), nullptr);
    // Depth: model 0..100 with default 50 and the unit's 50.
    EXPECT_DOUBLE_EQ(real(QStringLiteral("Depth"))->minimum(), 0.0);
    EXPECT_DOUBLE_EQ(real(QStringLiteral("Depth"))->maximum(), 10.0);
    // The default keeps its position, not its number: 50 in 0..100 lies at 0.5, and 0.5 of 0..10
    // is 5.
    EXPECT_DOUBLE_EQ(real(QStringLiteral("Depth"))->defaultValue(), 5.0);
    EXPECT_DOUBLE_EQ(real(QStringLiteral("Depth"))->value(), 5.0);
    // Speed: the model's range 0.1..10, three bands over 0..1, the last one ending at 1.1.
    QRealProperty* speed = real(QStringLiteral("Speed"));
    ASSERT_NE(speed, nullptr);
    // Compared as floats because 0.1 has no exact binary form: a float 0.1 widened to double
    // differs from the double 0.1 by about 1.5e-9, too much for EXPECT_DOUBLE_EQ.
    EXPECT_FLOAT_EQ(float(speed->minimum()), 0.1f);
    EXPECT_FLOAT_EQ(float(speed->maximum()), 10.0f);
    const QList<DisplayRange> bands = speed->displayRanges();
    ASSERT_EQ(bands.size(), 3);
    EXPECT_EQ(bands[0], (DisplayRange{0.0, 1.0 / 3, 1.0, QStringLiteral("Slow")}));
    EXPECT_DOUBLE_EQ(bands[2].from, 2.0 / 3);
    // Equal thirds would end the last band at 1.0. Reaching on to 1.1 keeps a knob at its very
    // top, position 1.0, inside the band even if the upper end does not count as part of it.
    EXPECT_DOUBLE_EQ(bands[2].to, 1.1);
    EXPECT_EQ(bands[2].format, QStringLiteral("Fast"));

    // A value written in control units reaches the unit in the model's.
    const std::size_t before = requestCount();
    // 7.5 of 0..10 is position 0.75, which in the model's 0..100 is 75.
    real(QStringLiteral("Depth"))->setValue(7.5);
    EXPECT_FLOAT_EQ(unitParam(unitBlockId(0, 0, 2), kDepth), 75.0f);
    EXPECT_EQ(settledRequestsSince(before), 1u);
    delete block;
}

TEST_F(DynamicBlockControllerTest, AChangeReachesTheUnitOnceAndEqualFloatsSendNothing) {
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"));
    QRealProperty* depth = real(QStringLiteral("Depth"));
    ASSERT_NE(depth, nullptr);
    EXPECT_DOUBLE_EQ(depth->value(), 50.0);
    // One write to Depth, the number of requests it may cost, and what the unit holds afterwards.
    struct Step {
        double value;
        std::size_t requests;
        float onUnit;
    };
    // 25 + 1e-6 lies within the float tolerance of 25 (|v - c| x 100000 <= min(|v|, |c|)); 25.01
    // does not.
    const Step steps[] = {{25.0, 1, 25.0f}, {25.000001, 0, 25.0f}, {25.01, 1, 25.01f}, {0.0, 1, 0.0f}};
    // The steps build on each other, as each value is judged against the one before. From 25 to
    // 25.000001 the difference times 100000 is 0.1, below 25, so nothing is sent; to 25.01 it is
    // about 1000, so it is. For 0 the smaller magnitude is 0, so any difference counts as a
    // change.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.value);
        const std::size_t before = requestCount();
        depth->setValue(step.value);
        EXPECT_FLOAT_EQ(unitParam(unitBlockId(0, 0, 2), kDepth), step.onUnit);
        // The unit's echo moves nothing (or, as onDevice true, to the float the unit holds) and
        // sends nothing back.
        EXPECT_EQ(settledRequestsSince(before), step.requests);
        // EXPECT_FLOAT_EQ allows four units in the last place, about 8e-6 near 25, so the second
        // step passes whether the property kept 25 or took 25.000001.
        EXPECT_FLOAT_EQ(float(depth->value()), float(step.value));
    }
    // A two-state and an integer parameter: once each, and not again for the same value.
    auto* sync = qobject_cast<QIntProperty*>(param(QStringLiteral("SyncSelect1")));
    ASSERT_NE(sync, nullptr);
    std::size_t before = requestCount();
    // Integer parameters are stored as the position in their list of texts, so 4 stands for
    // "1/8T".
    sync->setValue(4);
    EXPECT_EQ(editValue(0, block->groupName(), QStringLiteral("SyncSelect1")).toInt32(), 4);
    EXPECT_EQ(settledRequestsSince(before), 1u);
    EXPECT_EQ(sync->value(), 4);
    delete block;
}

TEST_F(DynamicBlockControllerTest, AKnobTurnedOnTheUnitMovesThePropertyAndNothingGoesBack) {
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"));
    QRealProperty* depth = real(QStringLiteral("Depth"));
    ASSERT_NE(depth, nullptr);
    // Past the time in which the library takes the unit's notices for the echo of the addition.
    processEventsFor(3000);
    // Counted from after the wait, so that requests belonging to the addition of the block are
    // left out.
    const std::size_t before = requestCount();
    ASSERT_TRUE(panel().turnKnob(unitBlockId(0, 0, 2), 0, true, kDepth, 80.0f));
    // The turn comes back as a notice through the event loop, so the test polls for it. The small
    // tolerance leaves room for rounding on the way from the unit's float to the property's
    // double.
    ASSERT_TRUE(processEventsUntil([&] { return std::fabs(depth->value() - 80.0) < 1e-4; }));
    EXPECT_EQ(settledRequestsSince(before), 0u);
    EXPECT_FLOAT_EQ(unitParam(unitBlockId(0, 0, 2), kDepth), 80.0f);
    delete block;
}

// The first three cases each spoil one condition, the origin, the group or the DSP, and the last
// one meets them all. This shows that each condition is needed by itself.
TEST_F(DynamicBlockControllerTest, OnlyTheUnitsOwnChangeOfThisGroupOnThisDspMovesAProperty) {
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"));
    QRealProperty* depth = real(QStringLiteral("Depth"));
    ASSERT_NE(depth, nullptr);
    struct Case {
        const char* what;
        QString group;
        int dsp;
        bool onDevice;
        bool moves;
    };
    const Case cases[] = {
        {"from the editor", block->groupName(), 0, false, false},
        {"another group", QStringLiteral("block9"), 0, true, false},
        {"the other DSP", block->groupName(), 1, true, false},
        {"the unit's own", block->groupName(), 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the property back to 50 in case the case before moved it, and does so ahead of the
        // count so that this write is not taken for an answer to the notice.
        depth->setValue(50.0);
        const std::size_t before = requestCount();
        QMap<QVariant, QVariant> info =
            paramChange(block, QStringLiteral("Depth"), QVariant(float(10.0f)), c.onDevice);
        // Group and DSP are overwritten after the map is built, because paramChange() fills in the
        // block's own.
        info[QStringLiteral("groupID")] = c.group;
        info[QStringLiteral("dsp")] = c.dsp;
        notify(QStringLiteral("EditBuffer_ParamChanged"), info);
        // 10 and 50 are both exact as floats, so the doubles can be compared directly.
        EXPECT_DOUBLE_EQ(depth->value(), c.moves ? 10.0 : 50.0);
        // Holds for the case that moves the property too: a value taken over from the unit must
        // not be written to it again.
        EXPECT_EQ(settledRequestsSince(before), 0u);
    }
    delete block;
}

TEST_F(DynamicBlockControllerTest, AModelChangeTakesTheOldParametersAway) {
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"));
    // A QPointer becomes null when its object is destroyed. Looking "Depth" up again could not
    // show this, since the new model has a parameter of the same name.
    QPointer<QObjProperty> depth = param(QStringLiteral("Depth"));
    ASSERT_FALSE(depth.isNull());
    ASSERT_NE(param(QStringLiteral("Speed")), nullptr);
    // The model is changed in the edit buffer behind the controller's back; updateModel() below
    // then reads it from there.
    ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(block->groupName()), KxVariant("@model"),
                                              KxVariant("QS2_FlangerBrightFlanger"), 0),
              0);
    block->updateModel();
    // The flanger has a Depth of its own, not the chorus's; Speed is gone.
    EXPECT_TRUE(depth.isNull());
    EXPECT_EQ(param(QStringLiteral("Speed")), nullptr);
    EXPECT_EQ(block->modelProperty()->string(), QStringLiteral("QS2_FlangerBrightFlanger"));
    EXPECT_NE(param(QStringLiteral("Rate")), nullptr);
    // Being a child of the block, the new property is destroyed along with it.
    EXPECT_EQ(param(QStringLiteral("Rate"))->parent(), block);
    delete block;
}

TEST_F(DynamicBlockControllerTest, ARereadOfTheSameModelKeepsItsPropertiesAndLeavesNoUndoStep) {
    const QString group = addBlock(0, 0, 2, QStringLiteral("QS2_Chorus"));
    ASSERT_FALSE(group.isEmpty());
    processEventsFor(500);
    // The block is put together by hand here so that it gets this undo stack, whose count the test
    // can read at the end. The stack is declared before the block and outlives it.
    QUndoStack undo;
    auto* block = new ModelledBlock(QStringLiteral("Block3"), 0, group, m_layer->controlDefinitions(),
                                    m_layer.get(), m_editor.get(), m_layer->factory(), &undo, m_dsp[0]);
    block->updateModel();
    // Keeps the pointers themselves, so the comparison after the reread tells whether the same
    // objects are still there, in the same order.
    const QList<QObjProperty*> properties = block->paramProperties();
    ASSERT_FALSE(properties.isEmpty());
    // Every value moved in the edit buffer by the editor's own write, whose notice changes nothing.
    QMap<QObjProperty*, double> wanted;
    for (QObjProperty* property : properties) {
        // Without a stack on the properties, the zero undo count at the end would prove nothing.
        ASSERT_NE(property->undoStack(), nullptr);
        KxVariant info;
        ASSERT_GE(librarian()->getParamInfo(KxVariant("QS2_Chorus"), kxTextVariant(property->objectName()),
                                            info, false),
                  0);
        KxVariant value;
        if (auto* real = qobject_cast<QRealProperty*>(property)) {
            const float minimum = info.valueForKey("min").toFloat();
            const float maximum = info.valueForKey("max").toFloat();
            // Turns the property's position into model units, then picks the end of the range
            // farther away, so the new value is sure to differ. With 50 in 0..100 the test 50 < 50
            // fails and the minimum, 0, is written.
            const double shown = real->algorithm()->denormalize(real->normalizedValue(), minimum, maximum);
            value = KxVariant(float(shown < (minimum + maximum) / 2 ? maximum : minimum));
            // The expectation is kept as a position because the control may show another range
            // than the model's.
            wanted.insert(property, real->algorithm()->normalize(value.toFloat(), minimum, maximum));
        } else if (auto* integer = qobject_cast<QIntProperty*>(property)) {
            // Moves to the maximum from the minimum, and to the minimum from anywhere else, so the
            // number changes as long as the range has more than one value.
            const int other =
                integer->value() == integer->minimum() ? integer->maximum() : integer->minimum();
            value = KxVariant(std::int32_t(other));
            wanted.insert(property, other);
        } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
            value = KxVariant(!twoState->state());
            wanted.insert(property, !twoState->state() ? 1.0 : 0.0);
        }
        ASSERT_GE(librarian()->setEditBufferParam(0, kxTextVariant(group),
                                                  kxTextVariant(property->objectName()), value),
                  0)
            << property->objectName().toStdString();
    }
    processEventsFor(300);
    block->updateModel();
    // Equal lists of pointers mean that no property was replaced, so whatever is bound to them
    // stays valid.
    EXPECT_EQ(block->paramProperties(), properties);
    for (QObjProperty* property : properties) {
        SCOPED_TRACE(property->objectName().toStdString());
        if (auto* real = qobject_cast<QRealProperty*>(property)) {
            // Compared by position, with room for the value having passed through a float.
            EXPECT_NEAR(real->normalizedValue(), wanted.value(property), 1e-4);
        } else if (auto* integer = qobject_cast<QIntProperty*>(property)) {
            EXPECT_EQ(integer->value(), int(wanted.value(property)));
        } else if (auto* twoState = qobject_cast<TwoStateProperty*>(property)) {
            EXPECT_EQ(twoState->state(), wanted.value(property) > 0.5);
        }
    }
    // Reading the edit buffer is no edit of the user's.
    EXPECT_EQ(undo.count(), 0);
    delete block;
}

TEST_F(DynamicBlockControllerTest, StereoFollowsTheModelAndOtherwiseTheBlock) {
    // In the first three rows the expected answer is the opposite of the block's own state, so it
    // can only come from the model asked about.
    struct Case {
        const char* model;
        bool blockStereo;
        bool stereo;
    };
    const Case cases[] = {
        {"QS2_SendStereo1_2", false, true},                                  // always stereo
        {"QS2_AmpDeepwell", true, false},                                    // mono only
        {"QS2_AmpGlasshouse", false, true},                                  // stereo only
        {"QS2_Chorus", true, true},                                          // both: the block's "@stereo"
        {"QS2_Chorus", false, false},       {"QS2_AmpTallowJr", true, true}, // neither: the block's too
    };
    // One chorus block serves all the rows. Its "@stereo" is switched between them, while the
    // model in question is merely passed by name.
    DynamicBlockController* block = blockOf(QStringLiteral("QS2_Chorus"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        // The stereo form of the block's model (flags bit 1), or its mono form.
        const std::int32_t r =
            librarian()->setEditBufferParam(0, kxTextVariant(block->groupName()), KxVariant("@model"),
                                            KxVariant("QS2_Chorus"), c.blockStereo ? 2 : 0);
        ASSERT_EQ(r, 0);
        // Makes sure the block really took the wanted form, as the rows that follow the block
        // depend on it.
        ASSERT_EQ(editValue(0, block->groupName(), QStringLiteral("@stereo")).toBool(), c.blockStereo);
        EXPECT_EQ(block->isStereoModel(QString::fromUtf8(c.model)), c.stereo);
    }
    delete block;
}

} // namespace
