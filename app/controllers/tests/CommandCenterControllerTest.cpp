// The command center over the connected simulated unit: the slots in page order, commands chosen
// and read back through the librarian, copy, paste and clear with the librarian's clipboard, a
// full footswitch's refusal, and the paste check of the context menu.

#include "app/controllers/CommandCenterController.h"
#include "app/controllayer/BitsetProperty.h"
#include "app/controllers/CommanderController.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"

#include <QRegularExpression>

namespace {

// Looks at a slot's command from two sides: command() gives the menu index the controller shows,
// storedType() the number in the edit buffer. The two differ for some commands: menu index 1 is
// stored as 2, and 2 as 1.
class CommandCenterTest : public BlockParamsOnUnit {
protected:
    static QString path(const QString& slot, const char* name) {
        // For example, "commandFS1" with "@cc" gives "/CommandCenter/commandFS1/@cc".
        return QStringLiteral("/CommandCenter/%1/%2").arg(slot, QLatin1String(name));
    }
    int command(const QString& slot) const { return value(path(slot, "@command")); }
    int storedType(const QString& slot) {
        // Asks the librarian and not the controller, so a case can tell a stored command from one
        // that is merely displayed. The slots' groups are read with -1 as the dsp.
        return int(editValue(-1, slot, QStringLiteral("@command")).toInt32());
    }
    // The command chosen in the slot's menu, until the slot shows what the edit buffer holds. The
    // librarian takes the unit's assignment notices for echoes for a second after its own
    // writes, so the unit's own changes and pastes come after that.
    bool choose(const QString& slot, int index, int expected) {
        setValue(path(slot, "CommandEditable"), index);
        const bool shown = processEventsUntil([&] { return command(slot) == expected; }, 20000);
        // Outlasts the second of echo handling. Without it, a change the unit makes right after
        // choose() could be taken for an echo and never show in the slot.
        processEventsFor(1500);
        return shown;
    }
    bool choose(const QString& slot, int index) { return choose(slot, index, index); }
    void act(const char* action) {
        // The actions are two-state properties that fall back to false once done, as the cases
        // check for CopyCommand and ClearAllCommands, so setting true fires them again.
        setState(QStringLiteral("/CommandCenter/%1").arg(QLatin1String(action)), true);
    }
    void rightClick(const QString& slot) {
        // Names the slot that the copy, paste and clear of a single command work on, so it has to
        // come before act(). It also makes the paste check run for that slot.
        setString(QStringLiteral("/CommandCenter/ContextCommanderName"), slot);
    }
    bool enabled(const char* action) const {
        return property(QStringLiteral("/CommandCenter/%1").arg(QLatin1String(action)))->enabled();
    }
    QStringList paramNames(const QString& slot) const {
        QStringList names;
        // Keeps the controller's order, so the comparisons in the cases check the order of the
        // parameters as well as their names.
        for (QIntProperty* param : commander(slot)->commandParamProperties()) {
            names.append(param->objectName());
        }
        return names;
    }
    CommanderController* commander(const QString& slot) const {
        // Matched by object name. An unknown slot fails the case and gives null, which
        // paramNames() would dereference, so pass only names of existing slots.
        for (CommanderController* found : m_layer->commandCenterController()->commanders()) {
            if (found->objectName() == slot) {
                return found;
            }
        }
        ADD_FAILURE() << slot.toStdString();
        return nullptr;
    }
    // Blocks assigned to one footswitch until it holds eight.
    void fillFootswitch(int footswitch) {
        // The eight positions on path 0 of dsp 0 already bring the count to eight and end both
        // loops. Blocks on dsp 1, such as the looper in the full footswitch case, therefore stay
        // in place. A failed assertion leaves only this function, not the calling case.
        int onSwitch = 0;
        for (int dsp = 0; dsp < 2 && onSwitch < 8; ++dsp) {
            for (int position = 0; position < 8 && onSwitch < 8; ++position) {
                const QString group = addBlock(dsp, 0, position, QStringLiteral("QS2_Chorus"));
                ASSERT_FALSE(group.isEmpty());
                const QString key = QStringLiteral("dsp%1.%2.@fs_index").arg(dsp).arg(group);
                // The assignment is a parameter of the "footswitch" group whose name is built from
                // the block's dsp and group, and whose value is the footswitch number.
                ASSERT_EQ(librarian()->setEditBufferParam(-1, KxVariant("footswitch"), kxTextVariant(key),
                                                          KxVariant(std::int32_t(footswitch))),
                          0);
                ++onSwitch;
            }
        }
        // Gives the assignments time to reach the controllers before the caller reads a slot's
        // availability.
        processEventsFor(1000);
    }
};

TEST_F(CommandCenterTest, StartsOnTheFirstInstantWithTheCommandsByIndexAndTheSlotsInPageOrder) {
    EXPECT_EQ(string("/CommandCenter/CurrentCommanderName"), QStringLiteral("commandInst1"));
    EXPECT_EQ(value("/CommandCenter/CurrentCommanderIndex"), 0);
    EXPECT_FALSE(enabled("PasteAllCommands"));
    // Enabled at the start because no right click or copy has run the paste check yet; the last
    // case shows the first right click turning it off.
    EXPECT_TRUE(enabled("PasteCommand"));
    const QStringList commands = stringList("/CommandCenter/CommandsList");
    // Some entries differ only by a trailing space: "MIDI CC" is 1 and "MIDI CC " is 3, "CV Out "
    // is 8 and "CV Out" is 9. The spaces must stay, and code should go by the index.
    EXPECT_EQ(commands, (QStringList{"None", "MIDI CC", "CC Toggle", "MIDI CC ", "Bank/Prog", "Note On",
                                     "MMC", "Ext Amp", "CV Out ", "CV Out", "CV Toggle"}));

    struct Case {
        int index;
        const char* name;
        QList<int> allowed;
    };
    // The numbers are indexes into CommandsList. A continuous slot, for example, takes 0, 3 and 9:
    // "None", "MIDI CC " and "CV Out".
    const QList<int> instant{0, 1, 4, 6, 7, 8};
    const QList<int> onSwitch{0, 1, 2, 4, 5, 6, 7, 8, 10};
    const QList<int> continuous{0, 3, 9};
    // Takes the first and last slot of each longer run, to pin the page order. The footswitches
    // are split by the pedals: commandFS6 is 14, the pedals follow from 15 to 17, and commandFS7
    // is 18.
    for (const Case& c : {Case{0, "commandInst1", instant}, Case{5, "commandInst6", instant},
                          Case{6, "commandExpSwitch", onSwitch}, Case{7, "commandPellaneVol", continuous},
                          Case{8, "commandPellaneTone", continuous}, Case{9, "commandFS1", onSwitch},
                          Case{14, "commandFS6", onSwitch}, Case{15, "commandExpPedal1", continuous},
                          Case{17, "commandExpPedal3", continuous}, Case{18, "commandFS7", onSwitch},
                          Case{23, "commandFS12", onSwitch}}) {
        SCOPED_TRACE(c.name);
        setValue("/CommandCenter/CurrentCommanderIndex", c.index);
        EXPECT_EQ(string("/CommandCenter/CurrentCommanderName"), QLatin1String(c.name));
        // Back to the first slot, so that it is the write of the name that moves the index and not
        // the write before it.
        setValue("/CommandCenter/CurrentCommanderIndex", 0);
        setString("/CommandCenter/CurrentCommanderName", QLatin1String(c.name));
        EXPECT_EQ(value("/CommandCenter/CurrentCommanderIndex"), c.index);
        auto* bits =
            qobject_cast<BitsetProperty*>(property(path(QLatin1String(c.name), "AvailableCommands")));
        ASSERT_NE(bits, nullptr);
        QList<int> allowed;
        // Bit n stands for menu index n, so collecting the set bits from the lowest up gives a
        // list in the order of the expected one.
        for (int bit = 0; bit < bits->bitset().size(); ++bit) {
            if (bits->bitset()[bit]) {
                allowed.append(bit);
            }
        }
        EXPECT_EQ(allowed, c.allowed);
        // One bit for each of the eleven entries of CommandsList.
        EXPECT_EQ(bits->bitset().size(), 11);
    }
    setString("/CommandCenter/CurrentCommanderName", QStringLiteral("commandFS99"));
    // An unknown name leaves the index where the loop's last round put it, on commandFS12.
    EXPECT_EQ(value("/CommandCenter/CurrentCommanderIndex"), 23);

    // A footswitch gives its own number and the toe switch 13, the same numbers the footswitch
    // assignments use. Everything else gives 0, including a number with a leading zero or beyond
    // 12.
    EXPECT_EQ(commandSwitchIndex(QStringLiteral("commandFS1")), 1);
    EXPECT_EQ(commandSwitchIndex(QStringLiteral("commandFS12")), 12);
    EXPECT_EQ(commandSwitchIndex(QStringLiteral("commandExpSwitch")), 13);
    for (const char* other :
         {"", "commandInst1", "commandExpPedal1", "commandPellaneVol", "commandFS01", "commandFS13"}) {
        EXPECT_EQ(commandSwitchIndex(QLatin1String(other)), 0) << other;
    }
}

TEST_F(CommandCenterTest, AChosenCommandIsStoredAsItsTypeAndBringsItsParametersFromTheUnit) {
    const QString slot = QStringLiteral("commandFS1");
    ASSERT_TRUE(choose(slot, 1));
    // Menu index 1 is stored as type 2, and index 2 below as type 1, so an index written
    // unconverted would fail here.
    EXPECT_EQ(storedType(slot), 2);
    EXPECT_EQ(paramNames(slot), (QStringList{"@channel", "@cc", "@value"}));
    EXPECT_EQ(value("/CommandCenter/CommanderAssignCount"), 1);

    // Choosing again replaces the first command and its parameters: "@value" goes, "@initial" and
    // "@toggle" come.
    ASSERT_TRUE(choose(slot, 2));
    EXPECT_EQ(storedType(slot), 1);
    EXPECT_EQ(value(path(slot, "CommandEditable")), 2);
    EXPECT_EQ(paramNames(slot), (QStringList{"@channel", "@cc", "@initial", "@toggle"}));
    auto* channel = qobject_cast<QIntProperty*>(property(path(slot, "@channel")));
    ASSERT_NE(channel, nullptr);
    // Seventeen values: 0 is shown as "Base" and 16 as "16", so from 1 on the display strings must
    // not be shifted by one.
    EXPECT_EQ(channel->minimum(), 0);
    EXPECT_EQ(channel->maximum(), 16);
    EXPECT_EQ(channel->displayStrings().value(0), QStringLiteral("Base"));
    EXPECT_EQ(channel->displayStrings().value(16), QStringLiteral("16"));
    EXPECT_EQ(channel->displayName(), QStringLiteral("MIDI Channel"));
    for (const char* name : {"@channel", "@cc", "@initial", "@toggle"}) {
        EXPECT_EQ(value(path(slot, name)), int(editValue(-1, slot, QLatin1String(name)).toInt32())) << name;
    }

    // The unit's own change comes in; a parameter written reaches the unit.
    ASSERT_TRUE(panel().setCommandValue(6, 1, 33));
    // The unit numbers slots in its own way: its 6 is commandFS1, which has page index 9.
    // Parameter 1 is "@cc", the second in the list. The change is seen only because choose() has
    // waited out the echo time.
    EXPECT_TRUE(processEventsUntil([&] { return value(path(slot, "@cc")) == 33; }, 20000));
    setValue(path(slot, "@cc"), 12);
    // Read without running events: the setter has written the edit buffer by the time it returns.
    EXPECT_EQ(editValue(-1, slot, QStringLiteral("@cc")).toInt32(), 12);

    // A change in another slot's group leaves this one alone.
    auto* before = commander(slot)->commandParamProperties().value(0);
    // The notification names "@command", but of another group. Comparing the pointer of the first
    // parameter shows a rebuild of the list, which equal values would hide.
    notify(QStringLiteral("EditBuffer_ParamChanged"),
           {{QStringLiteral("dsp"), -1},
            {QStringLiteral("groupID"), QStringLiteral("commandFS2")},
            {QStringLiteral("paramID"), QStringLiteral("@command")}});
    EXPECT_EQ(commander(slot)->commandParamProperties().value(0), before);
    EXPECT_EQ(command(slot), 2);
}

TEST_F(CommandCenterTest, ASwitchSlotsLabelAndColourReachTheEditBuffer) {
    const QString slot = QStringLiteral("commandFS2");
    ASSERT_TRUE(choose(slot, 1));
    setString(path(slot, "Label"), QStringLiteral("Boost"));
    EXPECT_EQ(QString::fromUtf8(editValue(-1, slot, QStringLiteral("@fs_customlabel")).stringValue().c_str()),
              QStringLiteral("Boost"));
    EXPECT_TRUE(processEventsUntil([&] { return property(path(slot, "Remove"))->enabled(); }, 20000));
    setString(path(slot, "Label"), string(path(slot, "DefaultLabel")));
    // Writing the default label removes the custom one, so the edit buffer holds null and not a
    // copy of the default text.
    EXPECT_TRUE(editValue(-1, slot, QStringLiteral("@fs_customlabel")).isNull());
    setValue(path(slot, "Color"), 11);
    EXPECT_EQ(editValue(-1, slot, QStringLiteral("@fs_customcolor")).toInt32(), 11);
    setValue(path(slot, "Color"), 0);
    // Colour 0 works the same way: it clears the stored value, where 11 above is stored as it is.
    EXPECT_TRUE(editValue(-1, slot, QStringLiteral("@fs_customcolor")).isNull());
}

TEST_F(CommandCenterTest, CopyPasteAndClearGoThroughTheLibrariansClipboard) {
    // One command on a switch and one on a pedal, which makes the assign count 2; the paste below
    // raises it to 3 and the clear brings it back to 2.
    ASSERT_TRUE(choose(QStringLiteral("commandFS1"), 5));
    ASSERT_TRUE(choose(QStringLiteral("commandExpPedal1"), 9));
    rightClick(QStringLiteral("commandFS1"));
    act("CopyAllCommands");
    EXPECT_TRUE(enabled("PasteAllCommands"));
    act("CopyCommand");
    // Copying one command replaces the whole set on the clipboard, so pasting all is no longer
    // offered.
    EXPECT_FALSE(enabled("PasteAllCommands"));
    EXPECT_FALSE(state("/CommandCenter/CopyCommand"));
    EXPECT_EQ(m_debug->count(QStringLiteral("COPY COMMAND: commandFS1")), 1);

    rightClick(QStringLiteral("commandFS4"));
    // The copied command is 5, "Note On", which is among those a footswitch allows.
    EXPECT_TRUE(enabled("PasteCommand"));
    act("PasteCommand");
    EXPECT_TRUE(processEventsUntil([&] { return command(QStringLiteral("commandFS4")) == 5; }, 20000));
    EXPECT_EQ(storedType(QStringLiteral("commandFS4")), 5);
    EXPECT_EQ(value("/CommandCenter/CommanderAssignCount"), 3);
    // A footswitch command does not fit a pedal.
    rightClick(QStringLiteral("commandExpPedal2"));
    // The pedal allows only 0, 3 and 9, and the clipboard still holds 5.
    EXPECT_FALSE(enabled("PasteCommand"));

    rightClick(QStringLiteral("commandFS4"));
    act("ClearCommand");
    EXPECT_TRUE(processEventsUntil([&] { return command(QStringLiteral("commandFS4")) == 0; }, 20000));
    EXPECT_EQ(value("/CommandCenter/CommanderAssignCount"), 2);
    EXPECT_EQ(m_debug->count(QStringLiteral("CLEAR COMMAND: commandFS4")), 1);
}

TEST_F(CommandCenterTest, ClearingAllSendsARequestOnlyForSlotsThatHoldACommand) {
    std::size_t from = requestCount();
    act("ClearAllCommands");
    // With every slot still empty, clearing must not reach the unit at all.
    EXPECT_EQ(settledRequestsSince(from), 0u);
    EXPECT_FALSE(state("/CommandCenter/ClearAllCommands"));

    ASSERT_TRUE(choose(QStringLiteral("commandInst2"), 4));
    ASSERT_TRUE(choose(QStringLiteral("commandFS12"), 10));
    EXPECT_EQ(value("/CommandCenter/CommanderAssignCount"), 2);
    // Called only for its wait. The start is taken after it, so that late requests from the two
    // choices are not counted as part of the clearing.
    settledRequestsSince(requestCount());
    from = requestCount();
    act("ClearAllCommands");
    // One request for each of the two filled slots, and none for the others.
    EXPECT_EQ(settledRequestsSince(from), 2u);
    EXPECT_TRUE(processEventsUntil([&] { return value("/CommandCenter/CommanderAssignCount") == 0; }, 20000));
    EXPECT_EQ(storedType(QStringLiteral("commandInst2")), 0);
    EXPECT_EQ(storedType(QStringLiteral("commandFS12")), 0);
}

TEST_F(CommandCenterTest, AFullFootswitchRefusesACommandAndTheMenuShowsTheStoredOne) {
    auto* status = qobject_cast<QStringProperty*>(property(QStringLiteral("/Status/Text")));
    ASSERT_NE(status, nullptr);

    // The looper's footswitch takes nothing more, so the command the unit put there stays alone.
    const QString looper = addBlock(1, 0, 0, QStringLiteral("QS2_Looper"));
    ASSERT_FALSE(looper.isEmpty());
    ASSERT_EQ(librarian()->setEditBufferParam(-1, KxVariant("footswitch"),
                                              kxTextVariant(QStringLiteral("dsp1.%1.@fs_index").arg(looper)),
                                              KxVariant(std::int32_t(3))),
              0);
    const QString held = QStringLiteral("commandFS3");
    // Lets the echo time after the librarian's own write pass, or the unit's assignment below
    // could be ignored.
    processEventsFor(1500);
    ASSERT_TRUE(panel().assignCommand(8, 2));
    // The unit's slot 8 is commandFS3, and its type 2 shows as menu index 1.
    ASSERT_TRUE(processEventsUntil([&] { return command(held) == 1; }, 20000));
    std::size_t from = requestCount();
    setValue(path(held, "CommandEditable"), 2);
    // The refusal happens inside the setter: text and menu are checked without running events, and
    // the menu is back on 1 while the stored type stays 2.
    EXPECT_EQ(status->string(), QStringLiteral("No more assignments allowed to this footswitch"));
    EXPECT_EQ(value(path(held, "CommandEditable")), 1);
    EXPECT_EQ(storedType(held), 2);
    EXPECT_EQ(settledRequestsSince(from), 0u);

    // The toe switch full of blocks: an empty slot stays "None" and is not available.
    fillFootswitch(13);
    const QString toe = QStringLiteral("commandExpSwitch");
    EXPECT_FALSE(state(path(toe, "Available")));
    // Emptied so that the first refusal's text cannot pass for the second's. An empty slot gets
    // the shorter message, without "to this footswitch".
    status->setString(QString());
    from = requestCount();
    setValue(path(toe, "CommandEditable"), 1);
    EXPECT_EQ(status->string(), QStringLiteral("No more assignments allowed"));
    EXPECT_EQ(value(path(toe, "CommandEditable")), 0);
    EXPECT_EQ(storedType(toe), 0);
    EXPECT_EQ(settledRequestsSince(from), 0u);
    // Another switch has room.
    EXPECT_TRUE(state(path(QStringLiteral("commandFS5"), "Available")));
}

TEST_F(CommandCenterTest, ThePasteCheckRunsOnEveryRightClickAndAfterEachCopy) {
    ASSERT_TRUE(choose(QStringLiteral("commandFS1"), 1));
    // Nothing copied yet: nothing to paste.
    rightClick(QStringLiteral("commandFS1"));
    EXPECT_FALSE(enabled("PasteCommand"));
    act("CopyCommand");
    EXPECT_TRUE(enabled("PasteCommand"));
    // The whole set on the clipboard fits no single slot.
    act("CopyAllCommands");
    EXPECT_TRUE(enabled("PasteAllCommands"));
    EXPECT_FALSE(enabled("PasteCommand"));

    // The clipboard changed behind the tile's back: a second right click on it checks again.
    ASSERT_EQ(librarian()->copy(-1, KxVariant("commandFS1")), 0);
    // The copy went straight to the librarian, so the flag is still the one from the whole set.
    // The slot's name is the same as before, so the check has to run even when the property's
    // value does not change.
    rightClick(QStringLiteral("commandFS1"));
    EXPECT_TRUE(enabled("PasteCommand"));
}

} // namespace
