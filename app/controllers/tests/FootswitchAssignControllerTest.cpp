// A block's footswitch assignment on the connected simulated unit: the switch, its type, label
// and colour written to the edit buffer's "footswitch" group, the unit's limit of eight
// assignments per switch, and the inert placeholder of blocks that take none.

#include "app/controllers/FootswitchAssignController.h"
#include "app/controllayer/BitsetProperty.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

namespace {

// Follows a footswitch choice from the block's property into the edit buffer, and notices from
// there back to the properties. Assignments sit in one group under DSP -1, with each parameter
// named by the block's DSP, its group and the attribute, so blocks of both DSPs can share a
// switch. The property counts positions in a list while the buffer holds the unit's numbers, and
// the two part ways from position 6, which is device 7. Tests on a real block call makeBlock()
// first and delete the block at their end.
class FootswitchAssignTest : public BlockParamsOnUnit {
protected:
    void makeBlock(const QString& model = QStringLiteral("QS2_Chorus")) {
        m_block = blockOf(model);
        m_assign = m_block->createChildController<FootswitchAssignController>(
            QStringLiteral("FootswitchAssign"), 0, m_block->groupName());
        const QString current = m_block->modelProperty()->string();
        // The assignment controller is created after the block already has its model, so the name
        // is cleared and set again to give the new child a model change to react to.
        m_block->modelProperty()->setString(QString());
        m_block->modelProperty()->setString(current);
    }
    // The assignment's properties live one level below the block's own, hence the prefix in the
    // path.
    QObjProperty* assignProperty(const char* name) const {
        return blockProperty(QStringLiteral("FootswitchAssign/") + QLatin1String(name));
    }
    QIntProperty* footswitch() const { return qobject_cast<QIntProperty*>(assignProperty("Footswitch")); }
    // Reads what the edit buffer holds for a block's assignment. The "dsp0." in the name is fixed,
    // so it suits blocks on DSP 0 only.
    KxVariant stored(const QString& group, const char* attribute) {
        return editValue(-1, QStringLiteral("footswitch"),
                         QStringLiteral("dsp0.%1.%2").arg(group, attribute));
    }
    // Imitates the notice that follows a write to this block's assignment, using the same DSP and
    // naming as stored().
    QMap<QVariant, QVariant> footswitchChange(const char* attribute, const QVariant& value) const {
        return {
            {QStringLiteral("dsp"), -1},
            {QStringLiteral("groupID"), QStringLiteral("footswitch")},
            {QStringLiteral("paramID"), QStringLiteral("dsp0.%1.%2").arg(m_block->groupName(), attribute)},
            {QStringLiteral("value"), value}};
    }

    DynamicBlockController* m_block = nullptr;
    FootswitchAssignController* m_assign = nullptr;
};

TEST_F(FootswitchAssignTest, TheListAndTheUnitsNumbersConvertByTheirTables) {
    makeBlock();
    // Position in the list to device number, leaving out 6 and 12. The loop reads kFootswitches
    // entries, so the table must have at least that many.
    const int devices[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 13};
    for (int index = 0; index < FootswitchAssignController::kFootswitches; ++index) {
        EXPECT_EQ(m_assign->footswitchIndexToDeviceIndex(index), devices[index]);
        EXPECT_EQ(m_assign->deviceIndexToFootswitchIndex(devices[index]), index);
    }
    // The two numbers left out have no position in the list, which is reported as -1.
    EXPECT_EQ(m_assign->deviceIndexToFootswitchIndex(6), -1);
    EXPECT_EQ(m_assign->deviceIndexToFootswitchIndex(12), -1);
    EXPECT_EQ(footswitch()->displayStrings().value(11), QStringLiteral("EXP Toe"));
    // Footswitches 6 and 12 read from the edit buffer show "None".
    for (int device : {6, 12}) {
        notify(QStringLiteral("EditBuffer_ParamChanged"), footswitchChange("@fs_index", device));
        EXPECT_EQ(footswitch()->value(), 0) << device;
    }
    delete m_block;
}

TEST_F(FootswitchAssignTest, ASwitchChosenReachesTheUnitWithItsTypeLabelAndColour) {
    makeBlock();
    EXPECT_TRUE(footswitch()->enabled());
    // A type has a meaning only once a switch is chosen, so it starts disabled and is enabled by
    // the choice below.
    EXPECT_FALSE(assignProperty("Type")->enabled());
    footswitch()->setValue(2);
    EXPECT_EQ(stored(m_block->groupName(), "@fs_index").toInt32(), 2);
    EXPECT_TRUE(assignProperty("Type")->enabled());
    EXPECT_TRUE(assignProperty("Color")->enabled());
    qobject_cast<TwoStateProperty*>(assignProperty("Type"))->setState(true);
    EXPECT_TRUE(stored(m_block->groupName(), "@fs_momentary").toBool());
    qobject_cast<QStringProperty*>(assignProperty("Label"))->setString(QStringLiteral("Chorus"));
    EXPECT_EQ(QString::fromUtf8(stored(m_block->groupName(), "@fs_customlabel").stringValue().c_str()),
              QStringLiteral("Chorus"));
    qobject_cast<QIntProperty*>(assignProperty("Color"))->setValue(8);
    EXPECT_EQ(stored(m_block->groupName(), "@fs_customcolor").toInt32(), 8);
    qobject_cast<QIntProperty*>(assignProperty("Color"))->setValue(0);
    // Colour 0 is not stored as a number: choosing it takes the attribute away, so the read gives
    // null.
    EXPECT_TRUE(stored(m_block->groupName(), "@fs_customcolor").isNull());
    // The toe switch: device index 13, no type and no LED.
    footswitch()->setValue(FootswitchAssignController::kToeSwitch);
    EXPECT_EQ(stored(m_block->groupName(), "@fs_index").toInt32(), 13);
    EXPECT_FALSE(assignProperty("Type")->enabled());
    EXPECT_FALSE(assignProperty("Color")->enabled());
    delete m_block;
}

TEST_F(FootswitchAssignTest, BlocksThatTakeNoSwitchOrNoTypeDisableThem) {
    struct Case {
        const char* model;
        bool footswitch;
        bool type;
    };
    makeBlock();
    // A switch is chosen beforehand, so a disabled type below is due to the model, and the fall
    // back to 0 is a real change.
    footswitch()->setValue(1);
    for (const Case& c : {Case{"QS2_Looper", true, false}, Case{"QS2_AppDSPFlowSplitY", false, false},
                          Case{"", false, false}, Case{"QS2_Chorus", true, true}}) {
        SCOPED_TRACE(c.model);
        m_block->modelProperty()->setString(QString::fromUtf8(c.model));
        EXPECT_EQ(footswitch()->enabled(), c.footswitch);
        EXPECT_EQ(assignProperty("Type")->enabled(), c.type);
        // A model that takes no switch must also show the first entry of the list, not merely grey
        // out the earlier choice.
        if (!c.footswitch) {
            EXPECT_EQ(footswitch()->value(), 0);
            EXPECT_EQ(footswitch()->displayStrings().value(footswitch()->value()), QStringLiteral("None"));
        }
    }
    delete m_block;
}

TEST_F(FootswitchAssignTest, ANinthBlockOnOneSwitchIsRefusedAndTheChoiceGoesBack) {
    makeBlock();
    int onSwitch = 0;
    for (int dsp = 0; dsp < 2 && onSwitch < 8; ++dsp) {
        for (int position = 0; position < 8 && onSwitch < 8; ++position) {
            // Left free for the block under test, which already stands there. DSP 0 thus gives
            // seven blocks and the eighth comes from DSP 1, showing that the limit counts across
            // both.
            if (dsp == 0 && position == 2) {
                continue;
            }
            const QString group = addBlock(dsp, 0, position, QStringLiteral("QS2_Chorus"));
            ASSERT_FALSE(group.isEmpty());
            const QString key = QStringLiteral("dsp%1.%2.@fs_index").arg(dsp).arg(group);
            // Writes the assignment straight to the edit buffer, past the controller. Position 3
            // and device 3 are the same, so no conversion is needed.
            ASSERT_EQ(librarian()->setEditBufferParam(-1, KxVariant("footswitch"), kxTextVariant(key),
                                                      KxVariant(std::int32_t(3))),
                      0);
            ++onSwitch;
        }
    }
    // Lets the notices of these writes arrive, since "Available" is read next.
    processEventsFor(1000);
    auto* available = qobject_cast<BitsetProperty*>(assignProperty("Available"));
    // One bit per entry of the list, cleared when the switch is full; the neighbouring switch
    // stays open.
    EXPECT_FALSE(available->bitset().value(3));
    EXPECT_TRUE(available->bitset().value(4));
    auto* status = qobject_cast<QStringProperty*>(m_layer->getProperty(QStringLiteral("/Status/Text")));
    footswitch()->setValue(3);
    EXPECT_EQ(status->string(), QStringLiteral("No more assignments allowed to this footswitch."));
    EXPECT_EQ(footswitch()->value(), 0);
    EXPECT_FALSE(stored(m_block->groupName(), "@fs_index").toInt32() == 3);
    // Exactly one logged refusal: putting the property back to 0 must not cause a second failing
    // write.
    EXPECT_EQ(m_debug->count(QStringLiteral("[FootswitchAssignController]:  -2")), 1);
    delete m_block;
}

// Position 6 is device 7, and the command group is named by the device number. A controller that
// compared the list position would wrongly answer to "commandFS6".
TEST_F(FootswitchAssignTest, ACommandChangeRefreshesTheBlockOnItsSwitchOnly) {
    makeBlock();
    footswitch()->setValue(6); // Footswitch 7, device index 7
    auto* defaultLabel = qobject_cast<QStringProperty*>(assignProperty("DefaultLabel"));
    for (const auto& [slot, refreshed] :
         {std::pair<const char*, bool>{"commandFS6", false}, {"commandFS7", true}}) {
        SCOPED_TRACE(slot);
        // A marker text that the controller would not produce itself. If it is gone after the
        // notice, the label was worked out anew, whatever it now says.
        defaultLabel->setString(QStringLiteral("stale"));
        notify(QStringLiteral("EditBuffer_ParamChanged"),
               {{QStringLiteral("dsp"), -1},
                {QStringLiteral("groupID"), QString::fromUtf8(slot)},
                {QStringLiteral("paramID"), QStringLiteral("@command")}});
        EXPECT_EQ(defaultLabel->string() != QStringLiteral("stale"), refreshed);
    }
    delete m_block;
}

TEST_F(FootswitchAssignTest, ThePlaceholderOffersNothing) {
    // Created directly under the DSP's controller and not under a block, so its properties are
    // found without a block name in the path.
    auto* empty = m_dsp[0]->createChildController<EmptyFootswitchAssignController>(
        QStringLiteral("FootswitchAssign"), 0, QStringLiteral("inputA"));
    const QString base = QStringLiteral("/SignalFlow/Dsp0/FootswitchAssign/");
    for (const char* name : {"Footswitch", "Type", "Label", "Remove", "Color"}) {
        QObjProperty* found = m_layer->getProperty(base + QLatin1String(name));
        // The properties must exist though they do nothing, so that whatever looks them up finds a
        // disabled one instead of null.
        ASSERT_NE(found, nullptr) << name;
        EXPECT_FALSE(found->enabled()) << name;
    }
    EXPECT_EQ(m_layer->getProperty(base + QStringLiteral("DefaultLabel")), nullptr);
    // A single false entry: not even the first position of the list is on offer.
    EXPECT_EQ(
        qobject_cast<BitsetProperty*>(m_layer->getProperty(base + QStringLiteral("Available")))->bitset(),
        QList<bool>{false});
    delete empty;
}

} // namespace
