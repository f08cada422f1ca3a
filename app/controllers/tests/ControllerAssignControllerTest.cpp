// A block's controller assignments on the connected simulated unit: the parameter list, the
// sources written to the edit buffer's "controller" group and read back from it, the footswitch
// and MIDI CC attributes, and the notifications that move the selection.

#include "app/controllers/ControllerAssignController.h"
#include "app/controllayer/BitsetProperty.h"
#include "app/controllayer/OrvexPropertyFlagsHolder.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

namespace {

using Assign = ControllerAssignController;

// The ids run level with the sources up to 10 and then skip two footswitches: source 10 is id 10,
// source 11 is id 12 and source 16 is id 18. Both directions are checked against the same table,
// so an edit to one mapping alone fails here.
TEST(ControllerAssignTables, SourcesAndDeviceIds) {
    const int ids[Assign::kSources] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 18, 19};
    for (int source = 0; source < Assign::kSources; ++source) {
        EXPECT_EQ(Assign::deviceIdOfSource(source), ids[source]) << source;
        EXPECT_EQ(Assign::sourceOfDeviceId(ids[source]), source) << source;
    }
    // Footswitches 6 and 12 are no source.
    EXPECT_EQ(Assign::sourceOfDeviceId(11), -1);
    EXPECT_EQ(Assign::sourceOfDeviceId(17), -1);
}

// The offered numbers form three runs joined into one index: CC 4 to 31 are 0 to 27, 33 to 48 are
// 28 to 43, and 77 to 127 are 44 to 94, which makes 28 + 16 + 51 = 95. The cases sit on the edges
// of the runs and in the gaps, where a wrong offset shows first.
TEST(ControllerAssignTables, TheNinetyFiveCcNumbers) {
    const std::pair<int, int> cases[] = {{4, 0},    {31, 27}, {33, 28},  {48, 43}, {77, 44},
                                         {127, 94}, {0, -1},  {3, -1},   {32, -1}, {49, -1},
                                         {60, -1},  {76, -1}, {128, -1}, {-1, -1}};
    for (const auto& [cc, index] : cases) {
        EXPECT_EQ(Assign::indexOfCc(cc), index) << cc;
        if (index >= 0) {
            EXPECT_EQ(Assign::ccOfIndex(index), cc) << cc;
        }
    }
    // The index after the last, 94, is refused with -1 rather than read past the end.
    EXPECT_EQ(Assign::ccOfIndex(95), -1);
}

class ControllerAssignTest : public BlockParamsOnUnit {
protected:
    // A chorus block with its assignment editor, as a block controller makes it.
    void makeBlock(const QString& model = QStringLiteral("QS2_Chorus")) {
        m_block = blockOf(model);
        m_assign = m_block->createChildController<ControllerAssignController>(
            QStringLiteral("ControllerAssign"), 0, m_block->groupName());
        // The block's model announced again, as a model load does.
        m_block->updateModel();
        // Emptying the model name empties the parameter list as well; the updateModel that follows
        // brings the name back, so the list is built anew with the assignment editor already in
        // place to hear it.
        m_block->modelProperty()->setString(QString());
        m_block->updateModel();
    }
    // Looks below the child controller's name, so "Parameter" becomes
    // "ControllerAssign/Parameter". A property of another type gives null from the cast.
    QIntProperty* intProperty(const char* name) const {
        return qobject_cast<QIntProperty*>(blockProperty(QStringLiteral("ControllerAssign/") + name));
    }
    QIntProperty* parameter() const { return intProperty("Parameter"); }
    QIntProperty* controller() const { return intProperty("Controller"); }
    // Reads the edit buffer itself, not the editor's properties, so a test can tell what was
    // stored from what is shown. The key has the form dsp0.<group>.Depth.@controller, with the
    // block on the first DSP.
    KxVariant assignment(const QString& symbol, const char* attribute) {
        return editValue(-1, QStringLiteral("controller"),
                         QStringLiteral("dsp0.%1.%2.%3").arg(m_block->groupName(), symbol, attribute));
    }
    // Writes through the librarian and past the assignment editor, which then learns of the change
    // from the notification alone. The result is the librarian's code: 0 when taken, -2 when the
    // limit of assignments refuses it.
    std::int32_t assign(const QString& symbol, const char* attribute, const KxVariant& value) {
        return librarian()->setEditBufferParam(
            -1, KxVariant("controller"),
            kxTextVariant(QStringLiteral("dsp0.%1.%2.%3").arg(m_block->groupName(), symbol, attribute)),
            value);
    }
    // Takes the displayed name, while assignment() and assign() take the parameter's symbol. A
    // name that is not in the list gives index -1, so the text must match the list exactly.
    void selectParameter(const QString& text) {
        parameter()->setValue(parameter()->displayStrings().indexOf(text));
    }

    // Owned by the test, which deletes it as its last step, while the layer and the unit are still
    // there.
    DynamicBlockController* m_block = nullptr;
    // Made as a child of m_block and not deleted by the tests; it must not be used once m_block is
    // gone.
    ControllerAssignController* m_assign = nullptr;
};

TEST_F(ControllerAssignTest, TheParameterListHoldsTheNamesOfTheAssignableParameters) {
    makeBlock();
    ASSERT_NE(parameter(), nullptr);
    EXPECT_EQ(parameter()->displayStrings(), (QStringList{"Speed", "Note sync 1", "Depth", "Mix"}));
    EXPECT_TRUE(parameter()->enabled());
    // The value is an index into the list, so four names give a maximum of 3.
    EXPECT_EQ(parameter()->maximum(), 3);
    // Source 11 is Footswitch 7, although its device id is 12: the list is indexed by source, not
    // by id.
    EXPECT_EQ(controller()->displayStrings().value(11), QStringLiteral("Footswitch 7"));
    // A parameter the block disabled leaves the list when the list is rebuilt.
    blockProperty(QStringLiteral("Speed"))->setEnabled(false);
    m_block->modelProperty()->setString(QString());
    m_block->updateModel();
    blockProperty(QStringLiteral("Speed"))->setEnabled(false);
    m_block->modelProperty()->setString(QString());
    // Setting the name on the property is enough to rebuild the list, with no updateModel. Speed
    // was disabled just before, so it is left out and the other three move up one index.
    m_block->modelProperty()->setString(QStringLiteral("QS2_Chorus"));
    EXPECT_EQ(parameter()->displayStrings(), (QStringList{"Note sync 1", "Depth", "Mix"}));
    // An empty block offers nothing.
    m_block->modelProperty()->setString(QString());
    // The list is never left without an entry here: a single "None" stands in it, and both choices
    // are disabled so that it can't be assigned.
    EXPECT_EQ(parameter()->displayStrings(), QStringList{"None"});
    EXPECT_FALSE(parameter()->enabled());
    EXPECT_FALSE(controller()->enabled());
    delete m_block;
}

TEST_F(ControllerAssignTest, ASourceChosenReachesTheUnitAndMarksTheParameter) {
    makeBlock();
    selectParameter(QStringLiteral("Depth"));
    // Counted before the write, so that requests found afterwards show the choice went on to the
    // unit and did not stop in the edit buffer.
    const std::size_t before = requestCount();
    controller()->setValue(2);
    EXPECT_EQ(assignment(QStringLiteral("Depth"), "@controller").toInt32(), 2);
    EXPECT_GT(settledRequestsSince(before), 0u);
    EXPECT_EQ(controller()->value(), 2);
    // The flags are a bit mask, so one bit is tested and others may be set. Mix is checked next to
    // it to show that the mark goes to the selected parameter alone.
    EXPECT_TRUE(blockProperty(QStringLiteral("Depth"))->flags() &
                OrvexPropertyFlagsHolder::AssignedToController);
    EXPECT_FALSE(blockProperty(QStringLiteral("Mix"))->flags() &
                 OrvexPropertyFlagsHolder::AssignedToController);
    // The range shows the parameter's own: Depth 0..100 with its bounds as the edit buffer holds them.
    auto* minimum = qobject_cast<QRealProperty*>(blockProperty(QStringLiteral("ControllerAssign/Minimum")));
    auto* maximum = qobject_cast<QRealProperty*>(blockProperty(QStringLiteral("ControllerAssign/Maximum")));
    ASSERT_NE(minimum, nullptr);
    EXPECT_TRUE(minimum->enabled());
    EXPECT_DOUBLE_EQ(maximum->maximum(), 100.0);
    // A bound written lands in the parameter's units and reads back at the same position.
    maximum->setValue(80.0);
    // The stored bound is 80, in the 0 to 100 range of Depth, and not the position 0.8.
    EXPECT_FLOAT_EQ(assignment(QStringLiteral("Depth"), "@max").toFloat(), 80.0f);
    // Reads the bounds back from the edit buffer into the two properties. The tolerance below
    // leaves room for the rounding of a bound that is stored as a float.
    m_assign->refreshMinMax(QStringLiteral("Depth"));
    EXPECT_NEAR(maximum->value(), 80.0, 1e-4);
    // Another parameter's assignment changed elsewhere moves the selection to it.
    ASSERT_GE(assign(QStringLiteral("Mix"), "@controller", KxVariant(std::int32_t(3))), 0);
    // The notice arrives through the event loop, so the test has to wait for it. Mix is the fourth
    // name in the list, index 3.
    ASSERT_TRUE(processEventsUntil([&] { return parameter()->value() == 3; }));
    EXPECT_EQ(controller()->value(), 3);
    // The rest of that assignment's notices (its range, its CC) before the selection moves on.
    processEventsFor(2000);
    // Back to none: the range is disabled, the mark goes.
    selectParameter(QStringLiteral("Depth"));
    // Source 0 means no controller. The attribute stays in the edit buffer with the value 0,
    // unlike a custom label or colour, which is removed when it goes back to its default.
    controller()->setValue(0);
    EXPECT_EQ(assignment(QStringLiteral("Depth"), "@controller").toInt32(), 0);
    EXPECT_FALSE(minimum->enabled());
    EXPECT_FALSE(blockProperty(QStringLiteral("Depth"))->flags() &
                 OrvexPropertyFlagsHolder::AssignedToController);
    delete m_block;
}

// The CC property holds an index into the list of offered numbers, while the edit buffer and its
// notices hold the CC number itself. The test follows a value through both directions.
TEST_F(ControllerAssignTest, MidiCcTakesTheListIndexAndANumberNotOfferedShowsTheFirst) {
    makeBlock();
    selectParameter(QStringLiteral("Mix"));
    controller()->setValue(Assign::kMidiCc);
    QIntProperty* cc = intProperty("CCNumber");
    EXPECT_TRUE(cc->enabled());
    // Compares the text shown with the stored number, so the test does not depend on which CC the
    // unit gives a new assignment.
    EXPECT_EQ(cc->displayStrings().value(cc->value()),
              QStringLiteral("CC%1").arg(assignment(QStringLiteral("Mix"), "@cc").toInt32()));
    // Index 43 is the last of the second run: 33 + (43 - 28) = 48.
    cc->setValue(43);
    EXPECT_EQ(assignment(QStringLiteral("Mix"), "@cc").toInt32(), 48);
    // Only the notice is sent, the edit buffer is left as it was. CC 60 lies in the gap from 49 to
    // 76, so it has no index and the display falls back to index 0.
    notify(QStringLiteral("EditBuffer_ParamChanged"),
           {{QStringLiteral("dsp"), -1},
            {QStringLiteral("groupID"), QStringLiteral("controller")},
            {QStringLiteral("paramID"), QStringLiteral("dsp0.%1.Mix.@cc").arg(m_block->groupName())},
            {QStringLiteral("value"), 60}});
    EXPECT_EQ(cc->value(), 0);
    EXPECT_EQ(cc->displayStrings().value(0), QStringLiteral("CC4"));
    delete m_block;
}

TEST_F(ControllerAssignTest, AFootswitchSourceKeepsItsLabelAndColourAsTheUnitStoresThem) {
    makeBlock();
    selectParameter(QStringLiteral("Depth"));
    // The sources from 6 on are footswitches, 6 being Footswitch 1. Choosing one is what enables
    // the Momentary property checked below.
    controller()->setValue(7); // Footswitch 2
    EXPECT_EQ(assignment(QStringLiteral("Depth"), "@controller").toInt32(), 7);
    EXPECT_TRUE(blockProperty(QStringLiteral("ControllerAssign/Momentary"))->enabled());
    auto* label = qobject_cast<QStringProperty*>(blockProperty(QStringLiteral("ControllerAssign/Label")));
    auto* defaultLabel =
        qobject_cast<QStringProperty*>(blockProperty(QStringLiteral("ControllerAssign/DefaultLabel")));
    label->setString(QStringLiteral("Swell"));
    EXPECT_EQ(QString::fromUtf8(assignment(QStringLiteral("Depth"), "@fs_customlabel").stringValue().c_str()),
              QStringLiteral("Swell"));
    // The default label typed in removes the custom one.
    label->setString(defaultLabel->string());
    EXPECT_TRUE(assignment(QStringLiteral("Depth"), "@fs_customlabel").isNull());
    QIntProperty* colour = intProperty("Color");
    colour->setValue(6);
    EXPECT_EQ(assignment(QStringLiteral("Depth"), "@fs_customcolor").toInt32(), 6);
    // Colour 0 stands for no custom colour and removes the attribute, where 6 was stored as it is.
    colour->setValue(0);
    EXPECT_TRUE(assignment(QStringLiteral("Depth"), "@fs_customcolor").isNull());
    delete m_block;
}

// The unit takes eight assignments on one footswitch and 64 controller assignments in all.
TEST_F(ControllerAssignTest, ARefusedSourceShowsWhyAndTheChoiceGoesBack) {
    makeBlock();
    const QStringList params = {QStringLiteral("Speed"), QStringLiteral("SyncSelect1"),
                                QStringLiteral("Depth"), QStringLiteral("Mix")};
    // Gives each of the four parameters of a block the same source, except the one named; an empty
    // name matches none and assigns all four. The ASSERT leaves only this lambda, so after a
    // failure the test itself runs on.
    const auto assignAll = [&](const QString& group, int dsp, std::int32_t id, const QString& except) {
        for (const QString& param : params) {
            if (param == except) {
                continue;
            }
            const QString key = QStringLiteral("dsp%1.%2.%3.@controller").arg(dsp).arg(group, param);
            ASSERT_EQ(librarian()->setEditBufferParam(-1, KxVariant("controller"), kxTextVariant(key),
                                                      KxVariant(id)),
                      0)
                << key.toStdString();
        }
    };
    // Footswitch 1 full with the eight parameters of two more blocks.
    for (int position : {3, 4}) {
        const QString group = addBlock(0, 0, position, QStringLiteral("QS2_Chorus"));
        ASSERT_FALSE(group.isEmpty());
        assignAll(group, 0, 6, QString());
    }
    auto* status = qobject_cast<QStringProperty*>(m_layer->getProperty(QStringLiteral("/Status/Text")));
    ASSERT_NE(status, nullptr);
    selectParameter(QStringLiteral("Depth"));
    // The refusal has to undo the choice as well as report it: the property returns to 0 and the
    // edit buffer keeps its 0, so display and unit agree.
    controller()->setValue(6);
    EXPECT_EQ(status->string(), QStringLiteral("No more assignments allowed to this footswitch."));
    EXPECT_EQ(controller()->value(), 0);
    EXPECT_EQ(assignment(QStringLiteral("Depth"), "@controller").toInt32(), 0);

    // 64 in all: every other parameter of sixteen blocks, and an input's.
    assignAll(m_block->groupName(), 0, 1, QStringLiteral("Depth"));
    for (int dsp = 0; dsp < 2; ++dsp) {
        for (int position = 0; position < 8; ++position) {
            // Positions 3 and 4 already hold the two blocks added above. Leaving out three of the
            // sixteen positions gives the 13 new blocks of the sum.
            if (dsp == 0 && position >= 2 && position <= 4) {
                continue;
            }
            const QString group = addBlock(dsp, 0, position, QStringLiteral("QS2_Chorus"));
            ASSERT_FALSE(group.isEmpty()) << dsp << " " << position;
            assignAll(group, dsp, 1, QString());
        }
    }
    // Then the inputs' and outputs' parameters until the unit's limit refuses one.
    std::int32_t last = 0;
    // The break below leaves only the inner loop, so the outer condition must look at the result
    // too. Trying up to eight keys means the test need not know which one meets the limit.
    for (int dsp = 0; dsp < 2 && last != -2; ++dsp) {
        for (const char* key : {"inputA.Threshold", "inputA.Decay", "outputA.Level", "outputA.Pan"}) {
            last = librarian()->setEditBufferParam(
                -1, KxVariant("controller"),
                kxTextVariant(QStringLiteral("dsp%1.%2.@controller").arg(dsp).arg(QLatin1String(key))),
                KxVariant(std::int32_t(2)));
            if (last == -2) {
                break;
            }
        }
    }
    ASSERT_EQ(last, -2);
    // The block's own assignments moved the selection (the last to Mix): back to the free one.
    processEventsFor(1000);
    EXPECT_EQ(parameter()->value(), 3);
    selectParameter(QStringLiteral("Depth"));
    // The earlier refusal left its text here. Clearing it makes sure that the next text comes from
    // the next refusal.
    status->setString(QString());
    // Source 2 is no footswitch, so only the total of 64 can refuse it, and the message is the
    // general one.
    controller()->setValue(2);
    EXPECT_EQ(status->string(), QStringLiteral("No more controller assignments allowed."));
    EXPECT_EQ(controller()->value(), 0);
    // What the unit refuses is not offered.
    auto* available =
        qobject_cast<BitsetProperty*>(blockProperty(QStringLiteral("ControllerAssign/Available")));
    ASSERT_NE(available, nullptr);
    m_assign->updateAvailable();
    // The bits are numbered by source. None stays on offer even when the unit is full, since an
    // assignment must still be removable.
    EXPECT_TRUE(available->bitset().value(0));
    EXPECT_FALSE(available->bitset().value(2));
    EXPECT_FALSE(available->bitset().value(6));
    delete m_block;
}

TEST_F(ControllerAssignTest, AFocusChangeOnTheUnitMovesTheSelectionWithoutARequestBack) {
    makeBlock();
    // Lets the requests caused by making the block run out first, so that they are not counted
    // below.
    processEventsFor(1000);
    const std::size_t before = requestCount();
    notify(QStringLiteral("Device_UIStateChanged"), {{QStringLiteral("attr"), QStringLiteral("Mix")}});
    EXPECT_EQ(parameter()->value(), 3);
    // A selection that came from the unit must not be sent back as a new focus, or the two sides
    // could keep answering each other.
    EXPECT_EQ(settledRequestsSince(before), 0u);
    delete m_block;
}

TEST_F(ControllerAssignTest, ACommandChangeRefreshesTheLabelOfItsFootswitchOnly) {
    makeBlock();
    selectParameter(QStringLiteral("Depth"));
    controller()->setValue(11); // Footswitch 7, device id 12
    auto* defaultLabel =
        qobject_cast<QStringProperty*>(blockProperty(QStringLiteral("ControllerAssign/DefaultLabel")));
    struct Case {
        const char* slot;
        bool refreshed;
    };
    for (const Case& c : {Case{"commandFS6", false}, Case{"commandFS7", true}}) {
        SCOPED_TRACE(c.slot);
        // A marker that the real default label would not equal, so any refresh shows as a changed
        // text even if the label itself is the same as before.
        defaultLabel->setString(QStringLiteral("stale"));
        // The slot is named by footswitch number, so commandFS7 belongs to source 11 with device
        // id 12. The first case, commandFS6, must leave the marker in place.
        notify(QStringLiteral("EditBuffer_ParamChanged"),
               {{QStringLiteral("dsp"), -1},
                {QStringLiteral("groupID"), QString::fromUtf8(c.slot)},
                {QStringLiteral("paramID"), QStringLiteral("@command")}});
        EXPECT_EQ(defaultLabel->string() != QStringLiteral("stale"), c.refreshed);
    }
    delete m_block;
}

} // namespace
