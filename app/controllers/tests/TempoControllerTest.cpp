// The tempo controller over the real librarian and the simulated unit: the global tempo and its
// selection as the unit's settings, the edit buffer's tempo, and tap tempo on virtual time.

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QRealProperty.h"
#include "app/controllayer/TwoStateProperty.h"
#include "app/controllers/tests/BlockParamsOnUnit.h"
#include "platform/win32/KxClock.h"
#include "sim/floorunit/SimFloorUnit.h"

#include <initializer_list>

namespace {

constexpr std::uint16_t kTempoSetting = 15;
constexpr std::uint16_t kTempoSelectSetting = 14;
// The edit buffer's tempo is written with the same request as the two settings above, so
// settingWritesSince() can count it too.
constexpr std::uint16_t kTempoParam = 16;
constexpr std::uint8_t kSetSetting = 25;

// Fixture with access to both sides of a tempo: the editor's properties and the unit's settings,
// plus taps placed exactly on the virtual clock.
class TempoOnUnit : public BlockParamsOnUnit {
protected:
    bool realSignalFlow() const override { return true; }
    QRealProperty* tempo(const char* name) const {
        return qobject_cast<QRealProperty*>(
            property(QStringLiteral("/SignalFlow/Tempo/") + QLatin1String(name)));
    }
    SimMsgValue unitSetting(std::uint16_t id) {
        // The state is copied, so the iterator found in it stays valid until the value is
        // returned. A setting the unit does not hold gives a default value.
        const SimUnitState state = panel().state();
        const auto found = state.settings.find(id);
        return found != state.settings.end() ? found->second : SimMsgValue();
    }
    // The setting writes (op 25) the unit had since the request count `from`, by setting id.
    int settingWritesSince(std::size_t from, std::uint16_t id) {
        processEventsFor(1000);
        int count = 0;
        const std::vector<SimFrameLayer::Request> requests = m_unit->frames().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            // The body's key 118 holds the setting's id. Requests without it give null and are
            // skipped before the id is read.
            const SimMsgValue* key = requests[i].body.find(118);
            count += requests[i].opcode == kSetSetting && key != nullptr && key->integer() == id ? 1 : 0;
        }
        return count;
    }
    // The property has to go back to false, or the next tap would not be a change to true.
    void pulseTap() {
        setState("/SignalFlow/Tempo/Tap", true);
        setState("/SignalFlow/Tempo/Tap", false);
    }
    // Taps at the given intervals (virtual milliseconds), the first one starting the series. The
    // GUI thread holds the clock while it runs, so each interval is exact.
    void tapAt(std::initializer_list<std::uint64_t> intervals) {
        // One tap more than there are intervals: {400, 600} makes three taps. The clock counts in
        // nanoseconds, hence the factor of 1000000.
        pulseTap();
        for (std::uint64_t ms : intervals) {
            KxClock::advance(ms * 1000000);
            pulseTap();
        }
    }
};

TEST_F(TempoOnUnit, TheConnectReadShowsTheUnitsTempoAndTheUnitsChangesFollowWithoutAWriteBack) {
    EXPECT_DOUBLE_EQ(tempo("GlobalTempo")->value(), 120.0);
    EXPECT_EQ(value("/SignalFlow/Tempo/TempoSelect"), 0);
    const std::size_t before = requestCount();
    ASSERT_TRUE(panel().changeSetting(kTempoSetting, SimUnitState::number(96.5f)));
    ASSERT_TRUE(panel().changeSetting(kTempoSelectSetting, SimUnitState::number(std::uint64_t(1))));
    // The selection is changed after the tempo, so waiting for it alone is enough for the tempo to
    // have arrived as well.
    ASSERT_TRUE(processEventsUntil([this] { return value("/SignalFlow/Tempo/TempoSelect") == 1; }));
    EXPECT_DOUBLE_EQ(tempo("GlobalTempo")->value(), 96.5);
    EXPECT_EQ(settingWritesSince(before, kTempoSetting) + settingWritesSince(before, kTempoSelectSetting), 0);
}

TEST_F(TempoOnUnit, EachTempoIsWrittenWhereItLivesAndThePresetAndSnapshotTemposMirror) {
    std::size_t before = requestCount();
    tempo("GlobalTempo")->setValue(100.0);
    EXPECT_EQ(settingWritesSince(before, kTempoSetting), 1);
    EXPECT_FLOAT_EQ(unitSetting(kTempoSetting).f, 100.0f);

    setValue("/SignalFlow/Tempo/TempoSelect", 2);
    processEventsFor(500);
    EXPECT_EQ(unitSetting(kTempoSelectSetting).integer(), 2);

    before = requestCount();
    tempo("PresetTempo")->setValue(90.0);
    // One write for two properties: the mirrored tempo must not send a request of its own, which
    // would make the count 2.
    EXPECT_EQ(settingWritesSince(before, kTempoParam), 1);
    EXPECT_DOUBLE_EQ(tempo("SnapshotTempo")->value(), 90.0);
    EXPECT_FLOAT_EQ(editValue(-1, QStringLiteral("global"), QStringLiteral("@tempo")).toFloat(), 90.0f);
    before = requestCount();
    tempo("SnapshotTempo")->setValue(75.0);
    EXPECT_EQ(settingWritesSince(before, kTempoParam), 1);
    EXPECT_DOUBLE_EQ(tempo("PresetTempo")->value(), 75.0);

    // The preset's tempo changed on the unit comes to both.
    ASSERT_TRUE(panel().changeSetting(kTempoParam, SimUnitState::number(132.0f)));
    ASSERT_TRUE(processEventsUntil([this] { return tempo("PresetTempo")->value() == 132.0; }));
    EXPECT_DOUBLE_EQ(tempo("SnapshotTempo")->value(), 132.0);
}

TEST_F(TempoOnUnit, TapsSetTheMeanOfTheLastFourWholeBpmIntervalsOnTheSelectedTempo) {
    struct Case {
        const char* what;
        int select;
        const char* target;
        std::initializer_list<std::uint64_t> intervals;
        double tempo;
    };
    // The selection decides which tempo the taps set: 0 the snapshot's, 1 the preset's, 2 the
    // global one. 400 and 600 ms are 150 and 100 BPM, mean 125. In the fourth case the 60 BPM of
    // the first interval drops out; with it the mean would be (60 + 4 x 120) / 5 = 108. 85 and 200
    // give 142.5, and 100 ms is 600 BPM, limited to 240. The last case is a global one because the
    // unit's setting is checked after the loop.
    const Case cases[] = {
        {"one interval of 500 ms", 2, "GlobalTempo", {500}, 120.0},
        {"two intervals of 500 ms", 2, "GlobalTempo", {500, 500}, 120.0},
        {"400 then 600 ms", 1, "PresetTempo", {400, 600}, 125.0},
        {"only the last four count", 0, "SnapshotTempo", {1000, 500, 500, 500, 500}, 120.0},
        // 60000 / 700 = 85.7 counts as 85; 60000 / 300 = 200.
        {"each interval truncated to whole BPM", 1, "PresetTempo", {700, 300}, 142.5},
        {"100 ms taps clamp to 240", 2, "GlobalTempo", {100, 100}, 240.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        setValue("/SignalFlow/Tempo/TempoSelect", c.select);
        // None of the cases expects 60, so the result cannot be a value left from before the taps.
        tempo(c.target)->setValue(60.0);
        tapAt(c.intervals);
        EXPECT_DOUBLE_EQ(tempo(c.target)->value(), c.tempo);
        // The series ends 2000 ms after its last tap.
        processEventsFor(2500);
    }
    // The global tempo tapped reaches the unit.
    EXPECT_FLOAT_EQ(unitSetting(kTempoSetting).f, 240.0f);
}

TEST_F(TempoOnUnit, APauseOfMoreThanTwoSecondsStartsANewSeries) {
    setValue("/SignalFlow/Tempo/TempoSelect", 2);
    tapAt({500, 500, 500, 500});
    EXPECT_DOUBLE_EQ(tempo("GlobalTempo")->value(), 120.0);
    processEventsFor(2500);
    // The first tap of a new series has no interval yet, so the tempo stays at 120 until the
    // second one.
    pulseTap();
    EXPECT_DOUBLE_EQ(tempo("GlobalTempo")->value(), 120.0);
    KxClock::advance(1000 * 1000000ull);
    pulseTap();
    // Only the new interval: with the old ones it would be (60 + 3 x 120) / 4.
    EXPECT_DOUBLE_EQ(tempo("GlobalTempo")->value(), 60.0);
}

using TempoOffline = ControllersOnMachine;

TEST_F(TempoOffline, AConnectWithoutTheUnitShowsTheSlowestTempoPerSnapshot) {
    makeLayer();
    // Both values are moved away from what the connect should show, so the 20 and the 0 below can
    // only come from it.
    qobject_cast<QRealProperty*>(property("/SignalFlow/Tempo/GlobalTempo"))->setValue(150.0);
    setValue("/SignalFlow/Tempo/TempoSelect", 2);
    // The connect notice is emitted by hand, with no unit behind it to read the settings from.
    Q_EMIT m_editor->edLibNotification(QStringLiteral("EdLib_Connect"), true, QVariant(), {});
    processEventsFor(200);
    EXPECT_DOUBLE_EQ(qobject_cast<QRealProperty*>(property("/SignalFlow/Tempo/GlobalTempo"))->value(), 20.0);
    EXPECT_EQ(value("/SignalFlow/Tempo/TempoSelect"), 0);
}

} // namespace
