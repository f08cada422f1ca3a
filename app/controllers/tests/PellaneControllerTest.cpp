// The modelling-guitar settings over the real librarian and the simulated unit: stored per preset
// or on the unit as its "GlobalPellane" setting chooses, written only when they differ, and the
// unit's own changes followed without a write back.

#include "app/controllers/PellaneController.h"
#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/ControlDefinitions.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFloorUnit.h"

#include <QFile>
#include <QJsonDocument>

namespace {

// The request opcode that settingWritesSince counts as one write of a setting to the unit.
constexpr std::uint8_t kSetSetting = 25;
constexpr std::uint16_t kGlobalPellaneSetting = 33;
constexpr std::uint16_t kModelSetting = 34;
constexpr std::uint16_t kVolumeSetting = 35;
constexpr std::uint16_t kToneSetting = 36;
constexpr std::uint16_t kString1Setting = 39;
// While the settings are kept per preset, the volume knob follows changes of this id. Once they
// are kept on the unit, it follows kVolumeSetting instead.
constexpr std::uint16_t kVolumeParam = 46;

SimMsgValue flag(bool value) {
    SimMsgValue out;
    out.type = SimMsgValue::Type::Bool;
    out.boolean = value;
    return out;
}

// Each test changes a property under /SignalFlow/Pellane/ and then compares two separate stores:
// unitSetting reads the simulated unit's settings and presetValue reads the edit buffer. Which of
// the two takes the write depends on the "Settings" switch, so a test has to set that first.
class PellaneOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    static QString path(const char* name) {
        return QStringLiteral("/SignalFlow/Pellane/") + QLatin1String(name);
    }
    QRealProperty* real(const char* name) const { return qobject_cast<QRealProperty*>(property(path(name))); }
    // An id the unit does not hold gives a default SimMsgValue and no failure, so a missing
    // setting shows up only through what the caller compares.
    SimMsgValue unitSetting(std::uint16_t id) {
        const SimUnitState state = panel().state();
        const auto found = state.settings.find(id);
        return found != state.settings.end() ? found->second : SimMsgValue();
    }
    // The preset's copy lies in the "global" group, addressed with -1 where other groups take a
    // DSP index.
    KxVariant presetValue(const char* name) {
        return editValue(-1, QStringLiteral("global"), QLatin1String(name));
    }
    // Takes a request count noted before the action as its start index. Events run for a second
    // first, so that a write sent late is still counted. Calls with the same start add up rather
    // than start again.
    int settingWritesSince(std::size_t from) {
        processEventsFor(1000);
        int count = 0;
        const std::vector<SimFrameLayer::Request> requests = m_unit->frames().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            count += requests[i].opcode == kSetSetting ? 1 : 0;
        }
        return count;
    }
    // Waits after switching, because the choice has to reach the unit and the properties have to
    // reload from the other store before a test reads them.
    void setGlobal(bool global) {
        setState(path("Settings"), global);
        processEventsFor(500);
    }
};

TEST_F(PellaneOnUnit, EachSettingIsStoredWhereTheChoiceSaysAndTheChoiceReloadsThem) {
    EXPECT_FALSE(state(path("Settings")));
    EXPECT_EQ(property(path("@pellane_model"))->property("displayStrings").toStringList().value(3),
              QStringLiteral("Les Paul"));
    setValue(path("@pellane_str1tuning"), 3);
    real("@pellane_volumeknob")->setValue(0.25);
    processEventsFor(500);
    EXPECT_EQ(presetValue("@pellane_str1tuning").toInt32(), 3);
    EXPECT_FLOAT_EQ(presetValue("@pellane_volumeknob").toFloat(), 0.25f);
    // With the switch off the tuning of 3 went to the preset alone.
    EXPECT_EQ(unitSetting(kString1Setting).integer(), 0);

    setGlobal(true);
    EXPECT_TRUE(unitSetting(kGlobalPellaneSetting).boolean);
    // The unit's own values: no tuning, its volume of 10 at the top of the guitar's range.
    EXPECT_EQ(value(path("@pellane_str1tuning")), 0);
    EXPECT_DOUBLE_EQ(real("@pellane_volumeknob")->value(), 1.0);
    setValue(path("@pellane_str1tuning"), -2);
    processEventsFor(500);
    EXPECT_EQ(unitSetting(kString1Setting).integer(), -2);
    // The -2 went to the unit and left the preset's 3 in place, so the two stores do not overwrite
    // each other.
    EXPECT_EQ(presetValue("@pellane_str1tuning").toInt32(), 3);

    setGlobal(false);
    EXPECT_FALSE(unitSetting(kGlobalPellaneSetting).boolean);
    // Switching back reloads from the preset: 3 and 0.25 again, not the unit's -2 and 1.0.
    EXPECT_EQ(value(path("@pellane_str1tuning")), 3);
    EXPECT_DOUBLE_EQ(real("@pellane_volumeknob")->value(), 0.25);
}

TEST_F(PellaneOnUnit, AWriteEqualToTheStoredValueSendsNothing) {
    setGlobal(true);
    // Stored behind the controller's back: the editor's own change is not shown.
    ASSERT_EQ(librarian()->setDeviceSetting(KxVariant("@pellane_model"), KxVariant(std::int32_t(4))), 0);
    ASSERT_EQ(librarian()->setDeviceSetting(KxVariant("@pellane_toneknob"), KxVariant(0.5f)), 0);
    processEventsFor(500);
    // The property must still show 0 while the unit holds 4. Otherwise the next step would not
    // prove that the comparison is with the stored value and not with the shown one.
    ASSERT_EQ(value(path("@pellane_model")), 0);
    const std::size_t before = requestCount();
    setValue(path("@pellane_model"), 4);
    // 0.5000001 is not 0.5f even after rounding to float, so an exact comparison would send a
    // write here.
    real("@pellane_toneknob")->setValue(0.5000001);
    EXPECT_EQ(settingWritesSince(before), 0);
    setValue(path("@pellane_model"), 5);
    // Counted from the same start as above, so the single write is the model's change from 4 to 5.
    EXPECT_EQ(settingWritesSince(before), 1);
    EXPECT_EQ(unitSetting(kModelSetting).integer(), 5);
    EXPECT_FLOAT_EQ(unitSetting(kToneSetting).f, 0.5f);
}

TEST_F(PellaneOnUnit, TheUnitsChangesFollowWithoutAWriteBack) {
    std::size_t before = requestCount();
    ASSERT_TRUE(panel().changeSetting(kVolumeParam, SimUnitState::number(0.75f)));
    // 0.75 is exact in binary, so plain equality works. The 0.4 further down is not, and needs a
    // tolerance.
    ASSERT_TRUE(processEventsUntil([this] { return real("@pellane_volumeknob")->value() == 0.75; }));
    EXPECT_EQ(settingWritesSince(before), 0);

    ASSERT_TRUE(panel().changeSetting(kGlobalPellaneSetting, flag(true)));
    ASSERT_TRUE(processEventsUntil([this] { return state(path("Settings")); }));
    processEventsFor(500);
    // A switch made on the unit reloads the properties as well: the knob leaves the preset's 0.75
    // for the unit's 1.0.
    EXPECT_DOUBLE_EQ(real("@pellane_volumeknob")->value(), 1.0);
    before = requestCount();
    ASSERT_TRUE(panel().changeSetting(kVolumeSetting, SimUnitState::number(0.4f)));
    ASSERT_TRUE(
        processEventsUntil([this] { return std::abs(real("@pellane_volumeknob")->value() - 0.4) < 1e-6; }));
    EXPECT_EQ(settingWritesSince(before), 0);
}

TEST_F(PellaneOnUnit, ASettingWhoseControlIsOfNoKnownKindGetsNoProperty) {
    QJsonObject controls = m_layer->controlDefinitions()->controls();
    // Replaces the definition with a kind the controller has no property for. The key has no "@",
    // while the property's name has one.
    controls.insert(QStringLiteral("pellane_model"), QJsonObject{{"propertyType", 7}});
    QFile file(QString::fromStdString(m_machine->root() + "/controls.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(controls).toJson());
    // Closing flushes the buffered text, which must be on disk before ControlDefinitions opens the
    // file by name.
    file.close();
    ControlDefinitions definitions(file.fileName(), QStringLiteral(":/data/TempoSyncParameters.json"));
    PellaneController guitar(QStringLiteral("Guitar"), &definitions, m_layer.get(), m_editor.get(),
                             m_layer->factory(), nullptr, nullptr);
    EXPECT_EQ(guitar.findChild<QObject*>(QStringLiteral("@pellane_model")), nullptr);
    // One unusable definition costs only its own property; the sixth string's tuning is still
    // made.
    EXPECT_NE(guitar.findChild<QIntProperty*>(QStringLiteral("@pellane_str6tuning")), nullptr);
    EXPECT_EQ(m_debug->count(QStringLiteral(
                  "[PellaneController]: Can not create property @pellane_model, propertyType is unvalid.")),
              1);
}

} // namespace
