// A new user's first minutes with the unit: starting without it, plugging it in, pulling it out
// and plugging it in again, a unit too old for the program, and a preset file opened from the
// desktop while the editor runs.

#include "app/common/SingleApplicationInstance.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QStringProperty.h"
#include "app/root/tests/newuser/NewUserWindow.h"

#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>

namespace {

// Takes a simulated unit in and out of the machine and checks that the overlay, the status text
// and the control layer's properties agree at every stage. The helpers look the window's members
// up afresh on each call, so a wait can poll them while the window changes. Clicks on the tabs
// serve as the probe: the two view indexes stay 0 while the overlay stops them and become 1 once
// they get through. Since the window follows the unit with a delay, the tests wait for a state
// before they act on it or compare the rest.
class DeviceSteps : public NewUserWindow {
protected:
    QObject* overlay() const { return member("disableOverlay"); }
    bool overlayShown() const { return overlay()->property("visible").toBool(); }
    QString deviceText() const { return text(named(member("navigationPanel"), "statusText")); }
    // A click on the IMPULSES tab and on the GLOBAL EQ tab, and their keys.
    void tryTheTabs() {
        QQuickItem* navigation = qobject_cast<QQuickItem*>(member("navigationPanel"));
        QQuickItem* main = qobject_cast<QQuickItem*>(member("mainPanel"));
        // The points are in each panel's own coordinates: this one is x 195, y 104 of the
        // navigation panel, the next x 200, y 18 of the main panel.
        click(navigation, Qt::LeftButton, Qt::NoModifier, QPointF(195, 86 + 18));
        click(main, Qt::LeftButton, Qt::NoModifier, QPointF(200, 18));
    }
    // Sets the indexes through the properties, as clicks would not pass the overlay. From 0, a
    // click that does get through shows as a 1.
    void backToTheFirstTabs() {
        qobject_cast<QIntProperty*>(property("/View/NavigationViewIndex"))->setValue(0);
        qobject_cast<QIntProperty*>(property("/View/MainViewIndex"))->setValue(0);
    }
};

TEST_F(DeviceSteps, WithoutAUnitNothingPassesTheOverlayAndAPluggedUnitLiftsIt) {
    ASSERT_TRUE(until([this] { return overlayShown(); }));
    EXPECT_EQ(overlay()->property("reasonText").toString(), "Orvex Device \nnot connected.");
    EXPECT_EQ(deviceText(), "No Device");
    tryTheTabs();
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0) << "a click";
    EXPECT_EQ(value("/View/MainViewIndex"), 0) << "a click";
    // The Window menu is off under the layer, its keys with it.
    key(Qt::Key_I);
    key(Qt::Key_G);
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0) << "a key";
    EXPECT_EQ(value("/View/MainViewIndex"), 0) << "a key";

    plugAndWait();
    // The overlay has to be gone before the tabs are tried again, or it would still take the
    // clicks.
    ASSERT_TRUE(until([this] { return !overlayShown(); }));
    const QString version = string("/Device/FirmwareVersionString");
    EXPECT_EQ(version, "2.80");
    EXPECT_EQ(deviceText(), "Orvex Firmware " + version);
    // The same clicks now change both indexes, which shows that the zeros above came from the
    // overlay and not from clicks that missed the tabs.
    tryTheTabs();
    EXPECT_EQ(value("/View/NavigationViewIndex"), 1);
    EXPECT_EQ(value("/View/MainViewIndex"), 1);
}

TEST_F(DeviceSteps, AnUnpluggedUnitComesBackWithItsOwnEditBuffer) {
    // Both plugs pass this folder, so the name and the selection made below are there for the
    // second connection to read.
    const std::string folder = m_machine->root() + "/unit";
    const int unit = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
    ASSERT_NE(unit, 0);
    ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected") && !overlayShown(); }));
    // The unit's own knob on its panel: a preset of its own, chosen there.
    ASSERT_TRUE(m_machine->unitOf(unit)->services().renamePreset(2, 9, "Back Again"));
    ASSERT_TRUE(m_machine->unitOf(unit)->services().selectPreset(2, 9));
    // The editor must have followed the unit's choice before the cable comes out; only then does
    // the test start from a known preset.
    ASSERT_TRUE(until([this] { return string("/Library/CurrentPresetName") == "Back Again"; }));

    ASSERT_TRUE(m_machine->unplugUnit(unit));
    ASSERT_TRUE(until([this] { return overlayShown(); }));
    EXPECT_EQ(overlay()->property("reasonText").toString(), "Orvex Device \nnot connected.");
    // The status text has its own wait because it need not change in the same moment as the
    // overlay.
    ASSERT_TRUE(until([this] { return deviceText() == "No Device"; })) << deviceText().toStdString();
    backToTheFirstTabs();
    tryTheTabs();
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0);

    const int again = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
    ASSERT_NE(again, 0);
    ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected") && !overlayShown(); }));
    ASSERT_TRUE(until([this] { return string("/Library/CurrentPresetName") == "Back Again"; }));
    EXPECT_EQ(value("/Library/CurrentSetlistIndex"), 2);
    EXPECT_EQ(value("/Library/CurrentPresetIndex"), 9);
    EXPECT_EQ(text(named(editorPage(), "presetName")), "Back Again");
    // Indexes count from 0 and four presets share a number: 9 is 2 * 4 + 1, so the third number
    // and the second letter, 03B.
    EXPECT_EQ(text(named(editorPage(), "presetNumber")), "03B");
    EXPECT_EQ(deviceText(), "Orvex Firmware 2.80");
}

// Plugged in again while the program still takes the first connection down, at once or as the
// overlay shows: the new connection comes up and stays.
TEST_F(DeviceSteps, AUnitPluggedAgainBeforeTheOldConnectionIsDownConnects) {
    const std::string folder = m_machine->root() + "/unit";
    for (const bool atOnce : {true, false}) {
        SCOPED_TRACE(atOnce ? "at once" : "as the overlay shows");
        const int first = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
        ASSERT_NE(first, 0);
        ASSERT_TRUE(until([this] { return state("/Device/IsDeviceConnected") && !overlayShown(); }));
        // Both rounds rename the same preset in the same folder. With a name of its own, the
        // second round cannot take the name left by the first for its own change.
        const std::string name = atOnce ? "Quick Return" : "Slow Return";
        ASSERT_TRUE(m_machine->unitOf(first)->services().renamePreset(1, 4, name));
        ASSERT_TRUE(m_machine->unitOf(first)->services().selectPreset(1, 4));
        ASSERT_TRUE(
            until([&] { return string("/Library/CurrentPresetName") == QString::fromStdString(name); }));

        ASSERT_TRUE(m_machine->unplugUnit(first));
        // In the first round no wait stands between unplugging and plugging, so the new unit
        // arrives while the old connection may still be up.
        if (!atOnce) {
            ASSERT_TRUE(until([this] { return overlayShown(); }));
        }
        const int again = m_machine->plugUnit("QS0001", 0x4241, SimFloorUnit::kDefaultFirmware, folder);
        ASSERT_NE(again, 0);
        ASSERT_TRUE(until([this] {
            return state("/Device/IsDeviceConnected") && !overlayShown() &&
                   deviceText() == "Orvex Firmware 2.80";
        })) << deviceText().toStdString()
            << " | " << overlay()->property("reasonText").toString().toStdString();
        ASSERT_TRUE(
            until([&] { return string("/Library/CurrentPresetName") == QString::fromStdString(name); }));
        // Index 4 is 1 * 4 + 0: the second number and the first letter.
        EXPECT_EQ(text(named(editorPage(), "presetNumber")), "02A");
        // The connection stays: nothing of the old one's end comes after it.
        settle();
        // In the round without a wait, the state awaited above may still be the first
        // connection's, so it is read again once things have settled.
        EXPECT_TRUE(state("/Device/IsDeviceConnected"));
        EXPECT_FALSE(overlayShown());
        EXPECT_EQ(value("/Device/Status"), 2);
        ASSERT_TRUE(m_machine->unplugUnit(again));
        // The round ends fully disconnected, so that the next one's wait for a connection cannot
        // be met by this one.
        ASSERT_TRUE(until([this] { return overlayShown() && deviceText() == "No Device"; }));
    }
}

TEST_F(DeviceSteps, AUnitBelowTheLibrariansMinimumNamesThatMinimum) {
    ASSERT_NE(m_machine->plugUnit("QS0002", 0x4241, 0x01700000), 0);
    // The wait is for the text, since the overlay is already up before a unit is plugged in and
    // its being visible would prove nothing.
    ASSERT_TRUE(until([this] {
        return overlay()->property("reasonText").toString() ==
               "Firmware version is out-of-date\n\n(1.80 or later is required)";
    }));
    EXPECT_TRUE(overlayShown());
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    tryTheTabs();
    EXPECT_EQ(value("/View/NavigationViewIndex"), 0);
    EXPECT_EQ(value("/View/MainViewIndex"), 0);
}

TEST_F(DeviceSteps, APresetOpenedInASecondStartComesToTheFirstWithHowToImportIt) {
    plugAndWait();
    // This process is the running editor: it holds the machine's guard as the program does.
    SingleApplicationInstance guard("Global\\ORVEXEditMutex");
    // False means that nobody else held the name. The guard then lives to the end of the test, so
    // the second start finds it taken.
    ASSERT_FALSE(guard.isRunning());
    const QString song = QString::fromStdString(m_machine->root() + "/song one.vxp");
    {
        // The inner scope closes the file before the second process is given its path. Its content
        // is no real preset, which is enough because nothing gets imported.
        QFile file(song);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("preset");
    }
    QQuickWindow* shown = window();
    // Hidden first, so that the window being visible at the end can only come from the second
    // start's request.
    shown->hide();
    ASSERT_TRUE(until([shown] { return !shown->isVisible(); }));

    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(KX_EDITOR_PROGRAM, {song});
    // A blocking wait on the process would stop this one's event loop, which has to stay free to
    // receive the file from the second start.
    ASSERT_TRUE(until([&] { return second.state() == QProcess::NotRunning; }, 300000))
        << second.readAll().toStdString();
    // The exit code has a meaning only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();

    ASSERT_TRUE(until([&] { return !m_boxes.isEmpty(); }));
    // The whole list is compared, so a second box would fail the test as well as a wrong text.
    EXPECT_EQ(m_boxes,
              QStringList{"Import preset | Use Import preset option to load preset(s) to the device"});
    ASSERT_TRUE(until([shown] { return shown->isVisible() && shown->isExposed() && shown->isActive(); }));
    // Nothing was imported: the list is as it was.
    EXPECT_EQ(string("/Library/CurrentPresetName"), "New Preset");
}

} // namespace
