// A new user's keys and the texts the window gives for what the unit or the flow refuses: the
// panels, the views and the blocks by key, none of them while a name is typed, and the warning
// bar's texts for a model that cannot load and a request the unit refuses.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/root/tests/newuser/NewUserWindow.h"

#include <QQuickItem>

namespace {

constexpr int kLibrarianChannel = 2;
constexpr int kRenameSetlist = 3;

// Each request handed to this script is answered with a Refuse reply whatever it holds, so the
// channel and opcode given to setScript alone decide what gets refused.
SimFrameLayer::Script refusal() {
    return [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    };
}

class KeySteps : public NewUserWindow {
protected:
    // A real click on the block's press area, then a wait for the model's selected index to
    // follow. Keys act on the selected block, so callers may send them as soon as this returns. A
    // failed ASSERT ends this helper only, not the calling test.
    void select(int slot) {
        QQuickItem* block = blockItem(slot);
        ASSERT_NE(block, nullptr);
        click(block->property("pressArea").value<QQuickItem*>());
        ASSERT_TRUE(until([&] { return value("/SignalFlow/SelectedBlockIndex") == slot; }));
    }
    QString warning() const { return text(member("warningBar")); }
    // Polls for an exact match. On false the caller prints warning() to show what the bar held
    // instead.
    bool shows(const QString& text) {
        return until([&] { return warning() == text; });
    }
};

TEST_F(KeySteps, TheWindowKeysPickPanelsAndViews) {
    plugAndWait();
    QQuickItem* navigation = qobject_cast<QQuickItem*>(member("navigationPanel"));
    QQuickItem* main = qobject_cast<QQuickItem*>(member("mainPanel"));
    // Gives the first Tab a known start: main to navigation, and the second one back.
    main->forceActiveFocus();
    key(Qt::Key_Tab);
    EXPECT_TRUE(navigation->hasActiveFocus());
    key(Qt::Key_Tab);
    EXPECT_TRUE(main->hasActiveFocus());
    struct Case {
        int key;
        int navigation;
        int mainView;
    };
    const Case cases[] = {{Qt::Key_I, 1, 0}, {Qt::Key_G, 1, 1}, {Qt::Key_P, 0, 1}, {Qt::Key_H, 0, 0}};
    // Starts away from 0, so the check after the loop shows that the keys brought it back.
    qobject_cast<QIntProperty*>(property("/View/EditorViewIndex"))->setValue(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        key(c.key);
        EXPECT_EQ(value("/View/NavigationViewIndex"), c.navigation);
        EXPECT_EQ(value("/View/MainViewIndex"), c.mainView);
    }
    EXPECT_EQ(value("/View/EditorViewIndex"), 0);
}

TEST_F(KeySteps, ArrowsSpaceAAndTheClipboardKeysWorkOnBlocks) {
    plugAndWait();
    const int chorus = place(0, 0, 2, "QS2_Chorus");
    const int amp = place(0, 0, 5, "QS2_AmpBrassling");
    ASSERT_GE(chorus, 0);
    ASSERT_GE(amp, 0);
    select(chorus);
    key(Qt::Key_Right);
    // The selection holds a slot number, not a position, so position 3 is looked up through
    // slotAt.
    EXPECT_EQ(value("/SignalFlow/SelectedBlockIndex"), slotAt(0, 0, 3));
    key(Qt::Key_Left);
    EXPECT_EQ(value("/SignalFlow/SelectedBlockIndex"), chorus);

    auto* bypass = qobject_cast<TwoStateProperty*>(property(blockPath(chorus) + "/Bypass"));
    ASSERT_NE(bypass, nullptr);
    // Taken before the key, so the wait looks for a flip from whichever state the block started
    // in.
    const bool on = bypass->state();
    key(Qt::Key_Space);
    ASSERT_TRUE(until([&] { return bypass->state() != on; }));

    key(Qt::Key_A);
    // The chorus was selected until now, so finding the amp's model here means the key moved the
    // selection.
    EXPECT_EQ(modelAt(value("/SignalFlow/SelectedBlockIndex")), "QS2_AmpBrassling");

    select(chorus);
    key(Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(until([this] { return !state("/SignalFlow/CopyBlock"); }));
    // This test placed nothing at position 7, so a chorus there comes from the paste.
    select(slotAt(0, 0, 7));
    key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(until([this] { return modelAt(slotAt(0, 0, 7)) == "QS2_Chorus"; }));
}

TEST_F(KeySteps, NoSingleKeyActsWhileANameIsTyped) {
    plugAndWait();
    const int chorus = place(0, 0, 2, "QS2_Chorus");
    ASSERT_GE(chorus, 0);
    select(chorus);
    auto* bypass = qobject_cast<TwoStateProperty*>(property(blockPath(chorus) + "/Bypass"));
    const bool on = bypass->state();
    QQuickItem* combo = named(editorPage(), "snapshotCombo");
    doubleClick(named(combo, "boxArea"));
    QQuickItem* field = named(combo, "renameField");
    // Keys go to the item with focus, so typing has to wait until the field has it.
    ASSERT_TRUE(until([field] { return field->isVisible() && field->hasActiveFocus(); }));
    type("pighabcm t");
    EXPECT_EQ(field->property("text").toString(), "pighabcm t");
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0);
    EXPECT_EQ(value("/View/MainViewIndex"), 0);
    EXPECT_EQ(value("/View/EditorViewIndex"), 0);
    EXPECT_EQ(value("/SignalFlow/SelectedBlockIndex"), chorus);
    // An unwanted change gives nothing to poll for, so events run for a while first and a late
    // bypass flip would show.
    settle();
    EXPECT_EQ(bypass->state(), on);
    key(Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
}

TEST_F(KeySteps, RefusalsShowTheirTextsInTheWarningBar) {
    plugAndWait();
    // A third amp in a DSP that holds two, written as the chooser writes a model.
    ASSERT_GE(place(0, 0, 0, "QS2_AmpBrassling"), 0);
    ASSERT_GE(place(0, 0, 1, "QS2_AmpMarrowTop"), 0);
    const int chorus = place(0, 0, 3, "QS2_Chorus");
    ASSERT_GE(chorus, 0);
    select(chorus);
    auto* editable = qobject_cast<QStringProperty*>(property(blockPath(chorus) + "/ModelEditable"));
    ASSERT_NE(editable, nullptr);
    // Written directly, not through place(), which waits for the new model to appear and records a
    // failure when it doesn't.
    editable->setString("QS2_AmpGlasshouse");
    EXPECT_TRUE(shows("Can't load selected model")) << warning().toStdString();
    EXPECT_EQ(modelAt(slotAt(0, 0, 3)), "QS2_Chorus");
    click(qobject_cast<QQuickItem*>(member("warningBar")));

    // A request the unit refuses: the error's own text with a period.
    unit().frames().setScript(kLibrarianChannel, kRenameSetlist, refusal());
    QQuickItem* setlists = named(patchList(), "setlistBox");
    doubleClick(named(setlists, "boxArea"));
    QQuickItem* field = named(setlists, "renameField");
    ASSERT_TRUE(until([field] { return field->isVisible() && field->hasActiveFocus(); }));
    type("gigs");
    key(Qt::Key_Return);
    // The model text above has no period at its end, so it cannot end this wait early. The exact
    // wording is checked afterwards.
    EXPECT_TRUE(until([this] { return warning().endsWith('.') && warning().size() > 1; }))
        << warning().toStdString();
    EXPECT_EQ(warning(), "Request for device operation failed; returned NACK.");
}

} // namespace
