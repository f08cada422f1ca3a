// The preferences in a test home: the default folders made on every start, the settings file
// read at start and written at exit, the numbering kept by the unit and the stereo choice kept by
// the librarian.

#include "app/controllers/PreferencesController.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimUnitServices.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>

namespace {

constexpr std::uint16_t kPresetNumberingSetting = 27;

// The machine outlives the layer: makeLayer stands for a program start and destroyLayer for its
// exit, while the home, the settings file and the plugged units stay. Tests put stored values in
// place before makeLayer and read the file after destroyLayer.
class Preferences : public ControllersOnMachine {
protected:
    QString documents() const { return QString::fromStdString(m_machine->root() + "/home/Documents/"); }
    // Ends with a slash, so a folder's name can be appended directly.
    QString base() const { return documents() + "Tarsel/Tones/Orvex/"; }
    QString iniFile() const { return QString::fromStdString(m_machine->root() + "/config/Tarsel/Orvex.ini"); }
    // Opens the file anew on each call with the "Preferences" group already entered, so callers
    // use bare keys. Changes are sure to be on disk once the returned object is destroyed.
    std::unique_ptr<QSettings> settings() const {
        auto stored = std::make_unique<QSettings>(iniFile(), QSettings::IniFormat);
        stored->beginGroup("Preferences");
        return stored;
    }
    // The unit's stored numbering: 1 for "000-127".
    int unitNumbering(int unitId) {
        const auto settings = m_machine->unitOf(unitId)->services().state().settings;
        const auto found = settings.find(kPresetNumberingSetting);
        // -1 tells a unit that has stored no numbering from one that stored 0.
        if (found == settings.end()) {
            return -1;
        }
        // The setting may be held as a Bool or as a number, so the type tag decides which field is
        // read.
        return found->second.type == SimMsgValue::Type::Bool ? int(found->second.boolean)
                                                             : int(found->second.u);
    }
};

TEST_F(Preferences, TheFirstStartMakesTheFoldersAndAWindowOfTheDefaultSize) {
    // Without a settings file, the values below can only be defaults.
    ASSERT_FALSE(QFileInfo::exists(iniFile()));
    makeLayer();
    EXPECT_EQ(PreferencesController::baseFolder(), base());
    for (const char* name : {"Presets", "Setlists", "Bundles", "IRs"}) {
        EXPECT_TRUE(QFileInfo(base() + name).isDir()) << name;
        EXPECT_EQ(string(QStringLiteral("/Preferences/") + name + "Folder"), base() + name) << name;
    }
    EXPECT_EQ(value("/Preferences/MainWindowX"), 0);
    EXPECT_EQ(value("/Preferences/MainWindowY"), 0);
    EXPECT_EQ(value("/Preferences/MainWindowWidth"), 920);
    ASSERT_FALSE(QGuiApplication::screens().isEmpty());
    // The height has no fixed default like the width's 920; it fills what the first screen leaves
    // free.
    EXPECT_EQ(value("/Preferences/MainWindowHeight"),
              QGuiApplication::screens().first()->availableGeometry().height());
    EXPECT_EQ(value("/Preferences/PresetNumbering"), 0);
    auto* numbering = qobject_cast<QIntProperty*>(property("/Preferences/PresetNumbering"));
    ASSERT_NE(numbering, nullptr);
    EXPECT_EQ(numbering->displayStrings(), (QStringList{"01A-32D", "000-127"}));
    auto* stereo = qobject_cast<QIntProperty*>(property("/Preferences/StereWavToMono"));
    ASSERT_NE(stereo, nullptr);
    EXPECT_EQ(stereo->displayStrings(),
              (QStringList{"Take Left Channel", "Take Right Channel", "Mix both Channels"}));
}

TEST_F(Preferences, AnEmptyStoredFolderFallsBackToTheDefaultAndTheFoldersAreMadeAnyway) {
    {
        // The inner scope destroys the QSettings object, which writes the file before makeLayer
        // reads it.
        auto stored = settings();
        stored->setValue("PresetsFolder", "");
        stored->setValue("SetlistsFolder", "/elsewhere/Setlists");
    }
    makeLayer();
    EXPECT_EQ(string("/Preferences/PresetsFolder"), base() + "Presets");
    EXPECT_EQ(string("/Preferences/SetlistsFolder"), "/elsewhere/Setlists");
    // The default folder is made even though the property points to /elsewhere/Setlists.
    EXPECT_TRUE(QFileInfo(base() + "Setlists").isDir());
}

TEST_F(Preferences, TheGeometryAndFoldersGoThroughTheSettingsFileAndBack) {
    makeLayer();
    // A negative position is not taken: -5 leaves X at 0.
    setValue("/Preferences/MainWindowX", -5);
    EXPECT_EQ(value("/Preferences/MainWindowX"), 0);
    setValue("/Preferences/MainWindowX", 40);
    setValue("/Preferences/MainWindowY", 30);
    setValue("/Preferences/MainWindowWidth", 1280);
    setValue("/Preferences/MainWindowHeight", 700);
    setString("/Preferences/IRsFolder", "/my/IRs");
    // Changed here so that its absence from the file below means it is not stored there, rather
    // than that it was never touched.
    setValue("/Preferences/PresetNumbering", 1);
    // Written at exit only.
    EXPECT_FALSE(settings()->contains("MainWindowX"));
    // The exit is what writes the file, so the reads below have to come after it.
    destroyLayer();

    const auto stored = settings();
    EXPECT_EQ(stored->value("MainWindowX").toInt(), 40);
    EXPECT_EQ(stored->value("MainWindowY").toInt(), 30);
    // The width has a key of its own, and the plain "MainWindowWidth" must stay absent. Code that
    // looks for the width under the property's name would find nothing.
    EXPECT_EQ(stored->value("MainWindowWidthEditorEnabled").toInt(), 1280);
    EXPECT_FALSE(stored->contains("MainWindowWidth"));
    EXPECT_EQ(stored->value("MainWindowHeight").toInt(), 700);
    EXPECT_EQ(stored->value("IRsFolder").toString(), "/my/IRs");
    EXPECT_EQ(stored->value("PresetsFolder").toString(), base() + "Presets");
    EXPECT_FALSE(stored->contains("PresetNumbering"));
    EXPECT_FALSE(stored->contains("StereWavToMono"));

    // A second start has to take its values from the file: a width of 1280 here, not the default
    // 920.
    makeLayer();
    EXPECT_EQ(value("/Preferences/MainWindowX"), 40);
    EXPECT_EQ(value("/Preferences/MainWindowY"), 30);
    EXPECT_EQ(value("/Preferences/MainWindowWidth"), 1280);
    EXPECT_EQ(value("/Preferences/MainWindowHeight"), 700);
    EXPECT_EQ(string("/Preferences/IRsFolder"), "/my/IRs");
}

TEST_F(Preferences, TheStereoChoiceIsTheLibrariansAndIsReadBackFromIt) {
    // Option 1 is set before the layer exists, so the property can get its 1 only by reading the
    // librarian at start.
    ASSERT_EQ(m_editor->librarian()->setOption(1, KxVariant(std::int32_t(1))), 0);
    makeLayer();
    EXPECT_EQ(value("/Preferences/StereWavToMono"), 1);
    setValue("/Preferences/StereWavToMono", 2);
    KxVariant option;
    // Reads back the same id 1 that setOption wrote.
    ASSERT_EQ(m_editor->librarian()->getInfo(1, option), 0);
    EXPECT_EQ(option.toInt32(), 2);
    destroyLayer();
    makeLayer();
    // The choice is not in the settings file, so the 2 seen after a restart comes from the
    // librarian.
    EXPECT_EQ(value("/Preferences/StereWavToMono"), 2);
}

TEST_F(Preferences, TheNumberingFollowsTheUnitBothWays) {
    makeLayer();
    const int id = m_machine->plugUnit("QS4001");
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitConnected());
    // Read from the unit on connection.
    EXPECT_EQ(value("/Preferences/PresetNumbering"), std::max(unitNumbering(id), 0));

    setValue("/Preferences/PresetNumbering", 1);
    ASSERT_TRUE(processEventsUntil([&] { return unitNumbering(id) == 1; }));
    // The librarian waits a while for the unit's echo of its own write before it takes the unit's
    // notices of that setting again.
    processEventsFor(5000);
    // Neither the unit's echo nor the wait may turn the switch back.
    EXPECT_EQ(value("/Preferences/PresetNumbering"), 1);

    // Changed on the unit, the switch follows.
    SimMsgValue numbering;
    // The tag must match the field filled in, since unitNumbering reads the number by its type.
    numbering.type = SimMsgValue::Type::Unsigned;
    numbering.u = 0;
    ASSERT_TRUE(m_machine->unitOf(id)->services().changeSetting(kPresetNumberingSetting, numbering));
    ASSERT_TRUE(processEventsUntil([this] { return value("/Preferences/PresetNumbering") == 0; }));
    // The switch followed without writing its old 1 back to the unit.
    EXPECT_EQ(unitNumbering(id), 0);
}

TEST_F(Preferences, AUnitSetToNumbersShowsItOnConnection) {
    makeLayer();
    const int id = m_machine->plugUnit("QS4002");
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitConnected());
    // Set through the editor so that the unit itself keeps the 1 while the layer is destroyed and
    // made again.
    setValue("/Preferences/PresetNumbering", 1);
    ASSERT_TRUE(processEventsUntil([&] { return unitNumbering(id) == 1; }));
    destroyLayer();
    // A new program start finds the unit as it was left.
    makeLayer();
    ASSERT_TRUE(waitConnected());
    // Waits instead of comparing at once, because the unit's setting may be read only after the
    // connection is reported.
    EXPECT_TRUE(processEventsUntil([this] { return value("/Preferences/PresetNumbering") == 1; }));
}

} // namespace
