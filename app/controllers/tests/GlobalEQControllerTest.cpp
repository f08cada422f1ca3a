// The global EQ page's controller against the simulated unit's EQ: the connect read, the unit's
// own changes, the writes with their clamps, the reset and the on/off state across a reconnect.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimUnitServices.h"

#include <string>
#include <vector>

namespace {

// The unit's EQ writes: the on/off switch and one entry.
constexpr std::uint8_t kSwitchEq = 72;
constexpr std::uint8_t kSetEq = 74;
constexpr std::uint16_t kEditorChannel = 6;

SimMsgValue flag(bool value) {
    SimMsgValue out;
    out.type = SimMsgValue::Type::Bool;
    out.boolean = value;
    return out;
}

// The twelve bands by the unit's EQ entry, with the factory values.
struct Band {
    const char* property;
    std::uint16_t entry;
    double factory;
};
// Row order follows the entry index, 0 to 11, which is also the index into eqValues. Entries 12
// (output) and 13 (switch) are not bands and are checked separately. LowCut at 19.9 and HighCut at
// 20100.0 lie just outside 20 Hz to 20 kHz and are shown as "Off".
const Band kBands[] = {{"LowFrequency", 0, 110.0},   {"LowQ", 1, 0.7},         {"LowGain", 2, 0.0},
                       {"MidFrequency", 3, 2000.0},  {"MidQ", 4, 0.7},         {"MidGain", 5, 0.0},
                       {"HighFrequency", 6, 8000.0}, {"HighQ", 7, 0.7},        {"HighGain", 8, 0.0},
                       {"LowCut", 9, 19.9},          {"HighCut", 10, 20100.0}, {"Level", 11, 0.0}};

// Each test starts with the layer built, the unit connected and its EQ read. The page's values
// come from the properties and the unit's from a snapshot of the simulator, so a test can compare
// both ends of one edit.
class EqOnUnit : public ControllersOnMachine {
protected:
    void SetUp() override {
        ControllersOnMachine::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so the result is
        // checked before the machine it prepares is used.
        if (HasFatalFailure()) {
            return;
        }
        makeLayer();
        processEventsFor(500);
        plug();
    }

    void plug() {
        // The arguments are the same on each call, so a second plug() after unplug() brings back
        // the same unit; the reconnect test relies on its EQ having survived.
        m_unitId = m_machine->plugUnit("QS1050", 0x4241, SimFloorUnit::kDefaultFirmware,
                                       m_machine->root() + "/unit");
        ASSERT_NE(m_unitId, 0);
        m_unit = m_machine->unitOf(m_unitId);
        ASSERT_NE(m_unit, nullptr);
        ASSERT_TRUE(processEventsUntil([this] { return state("/Device/IsDeviceConnected"); }, 600000));
        // The connected property and the librarian's own connection are separate conditions. The
        // event time after them lets the connect read reach the properties before a test compares
        // them.
        ASSERT_TRUE(processEventsUntil([this] { return m_editor->librarian()->isConnected(); }));
        processEventsFor(1000);
    }

    void unplug() {
        ASSERT_TRUE(m_machine->unplugUnit(m_unitId));
        // The pointer belongs to the plugged unit, so it is dropped here and fetched again by
        // plug(). unitState, eqWritesSince and requestCount dereference it and must not be called
        // in between.
        m_unit = nullptr;
        ASSERT_TRUE(processEventsUntil([this] { return !state("/Device/IsDeviceConnected"); }));
        processEventsFor(500);
    }

    // Takes the last part of the path, such as "LowQ". The cast gives null for a property of
    // another class, so ApplyTo and Bypass are read through value() and state() instead.
    QRealProperty* real(const char* name) const {
        return qobject_cast<QRealProperty*>(property(QStringLiteral("/GlobalEQ/") + QLatin1String(name)));
    }
    SimUnitState unitState() { return m_unit->services().state(); }
    float unitBand(std::uint16_t entry) { return unitState().eqValues[entry].f; }
    // The unit's EQ writes since the request count `from`.
    std::vector<SimMsgValue> eqWritesSince(std::size_t from) {
        // A write needs event time to travel to the unit. Without this wait a write could be
        // missed, and an empty result would prove nothing.
        processEventsFor(500);
        std::vector<SimMsgValue> writes;
        const std::vector<SimFrameLayer::Request> requests = m_unit->frames().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].channel == kEditorChannel &&
                (requests[i].opcode == kSetEq || requests[i].opcode == kSwitchEq)) {
                writes.push_back(requests[i].body);
            }
        }
        return writes;
    }
    std::size_t requestCount() { return m_unit->frames().requests().size(); }
    void notifySetting(const char* setting, float value, bool onDevice) {
        QMap<QVariant, QVariant> info;
        info.insert(QStringLiteral("setting"), QString::fromLatin1(setting));
        info.insert(QStringLiteral("value"), value);
        info.insert(QStringLiteral("onDevice"), onDevice);
        Q_EMIT m_editor->edLibNotification(QStringLiteral("Device_SettingChanged"), true, QVariant(), info);
        processEventsFor(200);
    }
    void expectFactoryEq() {
        for (const Band& band : kBands) {
            EXPECT_NEAR(real(band.property)->value(), band.factory, 1e-4) << band.property;
            EXPECT_NEAR(unitBand(band.entry), band.factory, 1e-4) << band.property;
        }
        EXPECT_EQ(value("/GlobalEQ/ApplyTo"), 2);
        // The state reads the other way round from the property's name: true goes with eqEnabled
        // true, that is, the EQ is working.
        EXPECT_TRUE(state("/GlobalEQ/Bypass"));
        EXPECT_TRUE(unitState().eqEnabled);
    }

    int m_unitId = 0;
    SimFloorUnit* m_unit = nullptr;
};

TEST_F(EqOnUnit, TheConnectReadShowsTheUnitsEqAndItsOwnChangesFollowWithoutAWriteBack) {
    expectFactoryEq();
    EXPECT_EQ(real("LowCut")->displayValue(), QStringLiteral("Off"));
    EXPECT_EQ(real("HighCut")->displayValue(), QStringLiteral("Off"));
    EXPECT_EQ(real("MidFrequency")->displayValue(), QStringLiteral("2.0 kHz"));
    EXPECT_EQ(real("Level")->displayValue(), QStringLiteral("0.0 dB"));
    EXPECT_EQ(real("LowFrequency")->displayValue(), QStringLiteral("110 Hz"));
    EXPECT_EQ(real("LowQ")->displayValue(), QStringLiteral("0.7"));

    const std::size_t before = requestCount();
    // 12.5 is above the level's limit, so the page shows 12.0. It must not send that clamped value
    // back, which the empty write list at the end checks.
    ASSERT_TRUE(m_unit->services().changeEq(11, SimUnitState::number(12.5f)));
    ASSERT_TRUE(m_unit->services().changeEq(5, SimUnitState::number(3.0f)));
    // The unit counts outputs from one, so its 1 becomes index 0 on the page.
    ASSERT_TRUE(m_unit->services().changeEq(12, SimUnitState::number(std::uint64_t(1))));
    // Entry 13 has the opposite sense to the page: true here turns Bypass false. It is changed
    // last, so waiting for Bypass also gives the three changes before it time to arrive.
    ASSERT_TRUE(m_unit->services().changeEq(13, flag(true)));
    ASSERT_TRUE(processEventsUntil([this] { return !state("/GlobalEQ/Bypass"); }));
    EXPECT_DOUBLE_EQ(real("Level")->value(), 12.0);
    EXPECT_EQ(real("MidGain")->displayValue(), QStringLiteral("+3.0 dB"));
    EXPECT_EQ(value("/GlobalEQ/ApplyTo"), 0);
    EXPECT_EQ(qobject_cast<QIntProperty*>(property("/GlobalEQ/ApplyTo"))->displayStrings().value(0),
              QStringLiteral("1/4\""));
    EXPECT_TRUE(eqWritesSince(before).empty());
}

TEST_F(EqOnUnit, EachEditReachesTheUnitOnceWithTheCutsOffAtTheirEndsAndTheOutputsCountedFromOne) {
    struct Case {
        const char* what;
        const char* property;
        double value;
        std::uint16_t entry;
        double sent;
    };
    // The rows share one unit and run in order. The first sets 19.95 over the factory 19.9 and is
    // sent as 19.9: one write is expected though the unit's value does not move. The rows also
    // leave the state checked further down: Level 0.001, HighCut 20000.0 and MidGain -4.5.
    const Case cases[] = {
        {"a low cut just under 20 Hz is off", "LowCut", 19.95, 9, 19.9},
        {"a low cut at 20 Hz is on", "LowCut", 20.0, 9, 20.0},
        {"a high cut above 20 kHz is off", "HighCut", 20050.0, 10, 20100.0},
        {"a high cut at 20 kHz is on", "HighCut", 20000.0, 10, 20000.0},
        {"the mid band's frequency", "MidFrequency", 1000.0, 3, 1000.0},
        {"the mid band's gain", "MidGain", -4.5, 5, -4.5},
        {"the level clamps", "Level", 20.0, 11, 12.0},
        {"the smallest rise of the level", "Level", 0.001, 11, 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = requestCount();
        real(c.property)->setValue(c.value);
        const std::vector<SimMsgValue> writes = eqWritesSince(before);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_NEAR(unitBand(c.entry), c.sent, 1e-3);
    }
    struct Outputs {
        int index;
        std::int64_t unit;
    };
    for (const Outputs& o : {Outputs{0, 1}, Outputs{1, 2}, Outputs{2, 3}}) {
        setValue("/GlobalEQ/ApplyTo", o.index);
        processEventsFor(300);
        EXPECT_EQ(unitState().eqValues[12].integer(), o.unit);
    }
    // Level is 0.001 here, so it rounds to 0.0 but keeps its plus sign, unlike the plain "0.0 dB"
    // of an exact zero.
    EXPECT_EQ(real("Level")->displayValue(), QStringLiteral("+0.0 dB"));
    EXPECT_EQ(real("HighCut")->displayValue(), QStringLiteral("20.0 kHz"));
    // The editor's own change comes back with onDevice false and changes nothing.
    notifySetting("EQMidGain", 9.0f, false);
    EXPECT_DOUBLE_EQ(real("MidGain")->value(), -4.5);
}

TEST_F(EqOnUnit, ResetPutsTheUnitAndThePageBackToTheFactoryEq) {
    real("MidGain")->setValue(6.0);
    real("LowCut")->setValue(100.0);
    setValue("/GlobalEQ/ApplyTo", 0);
    setState("/GlobalEQ/Bypass", false);
    processEventsFor(500);
    ASSERT_NEAR(unitBand(5), 6.0, 1e-4);
    ASSERT_FALSE(unitState().eqEnabled);

    setState("/GlobalEQ/Reset", true);
    setState("/GlobalEQ/Reset", false);
    processEventsFor(500);
    expectFactoryEq();
    // The next move writes only itself: the unit keeps the reset gain.
    const std::size_t before = requestCount();
    // If the controller still held the old gain of 6.0, this edit could carry it along; one write
    // and a gain of 0.0 rule that out.
    real("MidQ")->setValue(2.0);
    EXPECT_EQ(eqWritesSince(before).size(), 1u);
    EXPECT_NEAR(unitBand(4), 2.0, 1e-4);
    EXPECT_NEAR(unitBand(5), 0.0, 1e-4);
}

TEST_F(EqOnUnit, TheOnOffStateWrittenIsTheStateReadBackAlsoAfterAReconnect) {
    // The EQ starts on, so false, true, false changes the state at each step and leaves it off for
    // the reconnect.
    for (bool on : {false, true, false}) {
        SCOPED_TRACE(on);
        const std::size_t before = requestCount();
        setState("/GlobalEQ/Bypass", on);
        const std::vector<SimMsgValue> writes = eqWritesSince(before);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(unitState().eqEnabled, on);
    }
    real("HighFrequency")->setValue(5000.0);
    processEventsFor(500);
    EXPECT_NEAR(unitBand(6), 5000.0, 1e-3);
    unplug();
    plug();
    EXPECT_FALSE(state("/GlobalEQ/Bypass"));
    EXPECT_FALSE(unitState().eqEnabled);
    EXPECT_NEAR(unitBand(6), 5000.0, 1e-3);
    EXPECT_NEAR(real("HighFrequency")->value(), 5000.0, 1e-3);
    setState("/GlobalEQ/Bypass", true);
    processEventsFor(500);
    EXPECT_TRUE(unitState().eqEnabled);
}

using EqOffline = ControllersOnMachine;

TEST_F(EqOffline, AConnectWithoutTheUnitShowsEveryMinimumAndTheEqOn) {
    makeLayer();
    // Both are moved away from 0.0 and 0 first, so the checks below see that the connect
    // notification put them back.
    qobject_cast<QRealProperty*>(property("/GlobalEQ/LowGain"))->setValue(5.0);
    qobject_cast<QIntProperty*>(property("/GlobalEQ/ApplyTo"))->setValue(1);
    Q_EMIT m_editor->edLibNotification(QStringLiteral("EdLib_Connect"), true, QVariant(), {});
    processEventsFor(200);
    // Frequencies, Qs and cuts fall to the values listed, for example LowFrequency to 20.0 and not
    // the factory 110.0, while the gains and the level go to 0.0.
    const std::pair<const char*, double> expected[] = {
        {"LowFrequency", 20.0},  {"LowQ", 0.1},     {"LowGain", 0.0},
        {"MidFrequency", 125.0}, {"MidQ", 0.1},     {"HighFrequency", 500.0},
        {"HighQ", 0.1},          {"HighGain", 0.0}, {"LowCut", 19.9},
        {"HighCut", 1000.0},     {"Level", 0.0}};
    for (const auto& e : expected) {
        EXPECT_NEAR(qobject_cast<QRealProperty*>(property(QStringLiteral("/GlobalEQ/") + e.first))->value(),
                    e.second, 1e-6)
            << e.first;
    }
    EXPECT_EQ(value("/GlobalEQ/ApplyTo"), 0);
    EXPECT_TRUE(state("/GlobalEQ/Bypass"));
}

} // namespace
