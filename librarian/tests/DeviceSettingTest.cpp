// The device settings, the global EQ and the front-panel lock through the librarian against the
// simulated unit, the caches that answer without a request, and the informational operations
// and model definitions.

#include "edlib/presets/KxOrvexSettingTables.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Builds the value that changeEq takes for a switch. The type tag is set together with the boolean
// so that the two agree.
SimMsgValue flag(bool value) {
    SimMsgValue out;
    out.type = SimMsgValue::Type::Bool;
    out.boolean = value;
    return out;
}

// The tests read a setting in three places: the unit's own state, the librarian's answer, and the
// notes the application receives in m_app. Comparing them shows whether a value was written,
// cached and announced.
class DeviceSettingTest : public LibrarianFixture {
protected:
    // The test table: the tests name its models and parameters.
    DeviceSettingTest() { m_testTable = true; }
    // Takes every waiting note and keeps only the setting changes, so notes of other names are
    // gone afterwards. A second call counts only what was posted since the first.
    std::vector<AppNote> settingNotes() {
        std::vector<AppNote> notes = m_app.take();
        notes.erase(std::remove_if(notes.begin(), notes.end(),
                                   [](const AppNote& note) { return note.name != "Device_SettingChanged"; }),
                    notes.end());
        return notes;
    }

    // Polls, because the note may be posted from another thread. It looks at the names without
    // taking them, so settingNotes can still read the note afterwards. A note that was already
    // waiting also ends the wait, so callers empty m_app before the change they wait for.
    bool waitForNote(const char* name) {
        for (int i = 0; i < 3000; ++i) {
            const std::vector<std::string> names = m_app.names();
            if (std::find(names.begin(), names.end(), name) != names.end()) {
                return true;
            }
            KxSleep(10);
        }
        return false;
    }

    // Returns the value directly so that it fits into an expectation. The code is handed out only
    // when asked for.
    KxVariant setting(const char* name, std::int32_t* result = nullptr) {
        KxVariant out;
        const std::int32_t code = m_librarian->getDeviceSetting(name, out);
        if (result != nullptr) {
            *result = code;
        }
        return out;
    }
};

TEST_F(DeviceSettingTest, EqBypassIsTheBypassAfterConnectingWritingAndThePanel) {
    struct Case {
        const char* name;
        bool bypassed;
    };
    const Case cases[] = {{"the unit's EQ on", false}, {"the unit's EQ off", true}};
    const DEVHANDLE handle = activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value sent with 13 is the bypass, not the enable: flag(true) switches the unit's EQ
        // off.
        ASSERT_TRUE(unit().services().changeEq(13, flag(c.bypassed)));
        ASSERT_EQ(connectDevice(handle), 0);
        // Counted after connecting, so an unchanged count proves that the read was answered from
        // what connecting had already fetched.
        const std::size_t before = requestCount();
        EXPECT_EQ(setting("EQBypass").toBool(), c.bypassed);
        EXPECT_EQ(requestCount(), before);
        // Success is 1 here, not 0. The next round may connect only after the disconnect note has
        // come, and that note is then taken so that the second round cannot mistake it for its
        // own.
        ASSERT_EQ(m_librarian->disconnect(), 1);
        ASSERT_TRUE(waitForNote("EdLib_Disconnect"));
        m_app.take();
    }
    ASSERT_EQ(connectDevice(handle), 0);
    m_app.take();
    ASSERT_EQ(m_librarian->setDeviceSetting("EQBypass", true), 0);
    // The unit's state holds the opposite sense: a bypass of true is eqEnabled false.
    EXPECT_FALSE(unit().services().state().eqEnabled);
    EXPECT_TRUE(setting("EQBypass").toBool());
    // The EQ switched on at the unit's panel: its notice carries the bypass.
    m_app.take();
    ASSERT_TRUE(unit().services().changeEq(13, flag(false)));
    ASSERT_TRUE(waitForNote("Device_SettingChanged"));
    EXPECT_FALSE(setting("EQBypass").toBool());
    const std::vector<AppNote> notes = settingNotes();
    ASSERT_EQ(notes.size(), 1u);
    // onDevice tells the origin of a change: true for the panel, false for a write through the
    // librarian, as the next test expects.
    EXPECT_TRUE(notes[0].payload.valueForKey("onDevice").toBool());
    EXPECT_FALSE(notes[0].payload.valueForKey("value").toBool());
}

TEST_F(DeviceSettingTest, WritesReachTheUnitAndPostOnlyWhatTheyShould) {
    ASSERT_EQ(connectDevice(activate()), 0);
    // Connecting may still be posting from other threads. Letting it finish before emptying m_app
    // keeps its notes out of the counts below.
    settleThreads();
    m_app.take();
    const int lowGain = KxOrvexGlobalEqParamId("EQLowGain");
    // The id becomes an index below. A negative one cast to size_t would be a huge index, so the
    // test stops here.
    ASSERT_GE(lowGain, 0);

    ASSERT_EQ(m_librarian->setDeviceSetting("EQLowGain", 3.0f), 0);
    EXPECT_EQ(unit().services().state().eqValues[std::size_t(lowGain)].f, 3.0f);
    EXPECT_EQ(setting("EQLowGain").toFloat(), 3.0f);
    // A count of one means something only once the threads are quiet, since a second note could
    // still be on its way.
    settleThreads();
    std::vector<AppNote> notes = settingNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());
    EXPECT_EQ(notes[0].payload.valueForKey("setting").stringValue(), KxString("EQLowGain"));

    // The reset takes no value. It brings the gain from 3.0 back to 0.0 on the unit and in the
    // cached answer, and posts no setting note.
    ASSERT_EQ(m_librarian->setDeviceSetting("EQReset", KxVariant()), 0);
    EXPECT_EQ(unit().services().state().eqValues[std::size_t(lowGain)].f, 0.0f);
    EXPECT_EQ(setting("EQLowGain").toFloat(), 0.0f);
    EXPECT_FALSE(setting("EQBypass").toBool());
    settleThreads();
    EXPECT_TRUE(settingNotes().empty());

    ASSERT_EQ(m_librarian->setDeviceSetting("UILockout", true), 0);
    EXPECT_TRUE(unit().services().frontPanelLocked());
    // Read without settling: the lock's note is expected to be there when the write returns.
    notes = settingNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload.valueForKey("setting").stringValue(), KxString("UILockout"));
    ASSERT_EQ(m_librarian->setDeviceSetting("UILockout", false), 0);
    EXPECT_FALSE(unit().services().frontPanelLocked());
    // Drops the note of the unlocking, so that the count further down sees only the guitar
    // setting.
    m_app.take();

    // A modelling-guitar setting is written, then answered from the cache.
    ASSERT_EQ(m_librarian->setDeviceSetting("@pellane_volumeknob", 0.25f), 0);
    const std::uint16_t volume = KxOrvexDeviceSettingId("@pellane_volumeknob");
    EXPECT_EQ(unit().services().state().settings[volume].f, 0.25f);
    // This count also serves the unknown names at the end, which must send nothing either.
    const std::size_t before = requestCount();
    EXPECT_EQ(setting("@pellane_volumeknob").toFloat(), 0.25f);
    EXPECT_EQ(requestCount(), before);
    settleThreads();
    EXPECT_EQ(settingNotes().size(), 1u);

    // An unknown name is refused with -4 for reading and writing alike, without a request or a
    // note, and the value read stays null.
    std::int32_t result = 0;
    EXPECT_TRUE(setting("Nothing", &result).isNull());
    EXPECT_EQ(result, -4);
    EXPECT_EQ(m_librarian->setDeviceSetting("Nothing", 1.0f), -4);
    EXPECT_EQ(requestCount(), before);
    EXPECT_TRUE(settingNotes().empty());
}

// Nothing connects here, so even known names fail, whether they belong to the lock, the EQ or the
// cached bypass.
TEST_F(DeviceSettingTest, WithoutServicesSettingsAnswerTheMissingService) {
    EXPECT_EQ(m_librarian->setDeviceSetting("UILockout", true), -8207);
    EXPECT_EQ(m_librarian->setDeviceSetting("EQLowGain", 1.0f), -8207);
    KxVariant out;
    EXPECT_EQ(m_librarian->getDeviceSetting("EQBypass", out), -8207);
    EXPECT_TRUE(out.isNull());
}

TEST_F(DeviceSettingTest, InformationAndOptions) {
    struct Case {
        std::int32_t what;
        std::int32_t result;
        const char* text;
    };
    KxVariant out;
    // The 2 stored here is what getInfo(1) returns at the end. Option 2 cannot be set, although
    // information 2 can be read.
    ASSERT_EQ(m_librarian->setOption(1, std::int32_t(2)), 0);
    EXPECT_EQ(m_librarian->setOption(2, std::int32_t(2)), -4);
    // 3 is the lowest firmware that connect accepts, as the unit writes its version.
    const Case cases[] = {
        {1, 0, nullptr}, {2, 0, nullptr}, {3, 0, "1.80"}, {4, -4, nullptr}, {0, -4, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_librarian->getInfo(c.what, out), c.result);
        if (c.text != nullptr) {
            EXPECT_EQ(out.stringValue(), KxString(c.text));
        }
        // The same variant serves all cases, so the null expected for 4 also shows that a failed
        // call clears the "1.80" left by 3.
        EXPECT_EQ(out.isNull(), c.result != 0);
    }
    m_librarian->getInfo(1, out);
    EXPECT_EQ(out.toInt32(), 2);
    m_librarian->getInfo(2, out);
    EXPECT_EQ(out.type(), KxVariant::TypeUInt32);
    EXPECT_EQ(out.toUInt32(), 0x1800000u);
}

TEST_F(DeviceSettingTest, ModelDefinitionsAndStereoParameterInfo) {
    ASSERT_EQ(connectDevice(activate()), 0);
    KxArray<KxVariant> symbols;
    ASSERT_EQ(m_librarian->getModelSymbols(symbols), 0);
    std::vector<std::string> names;
    for (int i = 0; i < symbols.count(); ++i) {
        names.push_back(symbols.at(i).stringValue().c_str());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "QS2_Hexamp"), names.end());
    // Compares positions, so QS2_Grindle must be listed before QS2_Hexamp. If it were missing,
    // find would return end() and the check would fail too.
    EXPECT_LT(std::find(names.begin(), names.end(), "QS2_Grindle"),
              std::find(names.begin(), names.end(), "QS2_Hexamp"));

    KxVariant out;
    ASSERT_EQ(m_librarian->getModelDefinition("QS2_Hexamp", out), 0);
    EXPECT_EQ(out.valueForKey("category").toInt32(), 1);
    EXPECT_EQ(m_librarian->getModelDefinition("QS2_Nothing", out), -4);
    // The variant still held the QS2_Hexamp definition, so a count of 0 shows that the failed call
    // emptied it.
    EXPECT_EQ(out.count(), 0);

    struct Case {
        const char* param;
        bool stereo;
        float min;
        float defaultValue;
    };
    // Asking for stereo moves the minimum from 0 to 1 and the default from 4 to 5. The maximum
    // stays 10, and the min_stereo key remains readable either way.
    const Case cases[] = {{"Drive", false, 0.0f, 4.0f}, {"Drive", true, 1.0f, 5.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stereo);
        ASSERT_EQ(m_librarian->getParamInfo("QS2_Hexamp", c.param, out, c.stereo), 0);
        EXPECT_EQ(out.valueForKey("min").toFloat(), c.min);
        EXPECT_EQ(out.valueForKey("default").toFloat(), c.defaultValue);
        EXPECT_EQ(out.valueForKey("max").toFloat(), 10.0f);
        EXPECT_EQ(out.valueForKey("min_stereo").toFloat(), 1.0f);
    }
    // A parameter without stereo keys reads the same either way.
    ASSERT_EQ(m_librarian->getParamInfo("QS2_Grindle", "Gain", out, true), 0);
    EXPECT_EQ(out.valueForKey("min").toFloat(), 0.0f);
    // An unknown parameter of a known model and an unknown model give the same code.
    EXPECT_EQ(m_librarian->getParamInfo("QS2_Hexamp", "Nothing", out, false), -4);
    EXPECT_EQ(m_librarian->getParamInfo("QS2_Nothing", "Drive", out, false), -4);
}

} // namespace
