/*
 * Checks that setlists, and bundles of them, survive being saved to a data file in memory and
 * loaded again. Presets are turned into variants and placed in a list, with an empty dictionary
 * for an empty slot; fromVariant loads that list, saveToBuffer writes it, and a second object
 * reads the buffer and is compared slot by slot. The envelope is also read directly to see its
 * schema and meta. The fixture supplies a small librarian for the application's identity and
 * restores the clock that some cases set. Failed loads must leave the object as it was.
 */
#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/KxEdLibNotificationCenter.h"
#include "edlib/presets/KxOrvexBundle.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "edlib/presets/tests/KxOrvexBlobDevice.h"
#include "foundation/KxJson.h"
#include "platform/win32/KxClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kAppVersion = 0x2000100;
// The start of 1970 in units of 100 nanoseconds since 1601, the scale of Windows file times. A
// Unix time is set on KxClock as this constant plus the seconds times 10000000.
constexpr std::uint64_t kFileTimeOf1970 = 116444736000000000ull;

// Gives variants a text form that EXPECT_EQ can compare and print; "<null>" stands for a value the
// writer refuses.
std::string jsonOf(const KxVariant& value) {
    KxBuffer text;
    return KxJsonWrite(value, text) ? std::string(reinterpret_cast<const char*>(text.data()), text.length())
                                    : "<null>";
}

// An empty slot is a null pointer and gets a text of its own, so it equals another empty slot and
// differs from a preset.
std::string contentOf(const KxOrvexPreset* preset) {
    if (preset == nullptr) {
        return "<empty>";
    }
    KxVariant form;
    preset->toVariant(form);
    return jsonOf(form);
}

KxVariant parse(const std::string& json) {
    KxVariant value;
    const KxBuffer text(json.data(), static_cast<std::uint32_t>(json.size()));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(KxJsonParse(text, value)) << json;
    return value;
}

// What the setlist asks of the librarian, without one: the application's identity and the
// device context of the blob tests.
class FileLibrarian : public IKxOrvexSetlistLibrarian {
public:
    explicit FileLibrarian(const KxOrvexPresetContext& context) : m_context(context) {}
    KxEdLibNotificationCenter* notificationCenter() override { return &m_center; }
    // Hands out a copy of the stored context and reports success, so unlockCurrentContext has
    // nothing to release.
    bool lockCurrentContext(KxOrvexPresetContext& out) override {
        out = m_context;
        return true;
    }
    void unlockCurrentContext() override {}
    KxString applicationName() const override { return "Orvex"; }
    std::uint32_t applicationVersion() const override { return kAppVersion; }

private:
    KxEdLibNotificationCenter m_center;
    KxOrvexPresetContext m_context;
};

class KxOrvexSetlistFile : public KxOrvexBlobDeviceTest {
protected:
    void SetUp() override {
        // The librarian copies m_context, a member of the base class, so the base class is set up
        // before it is made.
        KxOrvexBlobDeviceTest::SetUp();
        m_librarian = std::make_unique<FileLibrarian>(m_context);
        m_savedTime = KxClock::systemTime();
    }
    void TearDown() override {
        // The time is set through static calls and would outlast the test. TearDown also runs
        // after a failed ASSERT, which a reset at the end of a test body would not.
        KxClock::setSystemTime(m_savedTime);
        KxOrvexBlobDeviceTest::TearDown();
    }

    // The tone form of a preset named name, full or as a new one, with an optional build sha.
    KxVariant tone(const char* name, bool full, const char* buildSha = nullptr) {
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        if (full) {
            KxOrvexBuildFullPreset(preset);
        } else {
            KxOrvexBuildDefaultPreset(preset);
        }
        preset.setMetaValue(2, "name", name);
        // Null and an empty string differ here: null leaves build_sha alone, while "" stores an
        // empty one, which the build sha cases need.
        if (buildSha != nullptr) {
            preset.setMetaValue(2, "build_sha", buildSha);
        }
        KxVariant form;
        EXPECT_EQ(preset.toVariant(form), 0);
        return form;
    }

    // Setlist data with the given slots (a null variant is an empty slot).
    static KxVariant setlistData(const char* name, const std::vector<KxVariant>& slots) {
        KxVariant data;
        data.setToDictionary();
        data.valueForKey("meta").setToDictionary();
        data.valueForKey("meta").valueForKey("name") = name;
        // A reference into data, so what is appended below ends up in the returned value.
        KxVariant& presets = data.valueForKey("presets");
        presets.setToArray();
        for (const KxVariant& slot : slots) {
            KxVariant element = slot;
            // Null is a shorthand of these helpers; in the data itself an empty slot is an empty
            // dictionary.
            if (element.isNull()) {
                element.setToDictionary();
            }
            presets.arrayValue()->append(element);
        }
        return data;
    }

    static KxVariant deviceMeta(std::uint32_t device, std::uint32_t version) {
        // This is the file's meta, the second argument of fromVariant, and not the "meta" inside
        // the data that carries a setlist's name.
        KxVariant meta;
        meta.setToDictionary();
        meta.valueForKey("device") = device;
        meta.valueForKey("device_version") = version;
        return meta;
    }

    std::unique_ptr<FileLibrarian> m_librarian;
    std::uint64_t m_savedTime = 0;
};

void expectSameSlots(const KxOrvexSetlist& a, const KxOrvexSetlist& b) {
    // The counts come first, because an index past the end gives null just as an empty slot does,
    // and a lost slot at the end would pass for an empty one.
    ASSERT_EQ(a.presetCount(), b.presetCount());
    for (int i = 0; i < a.presetCount(); ++i) {
        EXPECT_EQ(contentOf(a.presetAt(i)), contentOf(b.presetAt(i))) << "slot " << i;
    }
}

TEST_F(KxOrvexSetlistFile, SetlistWrittenAndReadBackIsEqual) {
    // 2001-09-09 01:46:40 UTC.
    KxClock::setSystemTime(kFileTimeOf1970 + 1000000000ull * 10000000ull);
    KxOrvexSetlist original(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    ASSERT_EQ(original.fromVariant(
                  setlistData("Gig", {tone("Lead", true, "c0ffee"), KxVariant(), tone("Clean", false)}),
                  KxVariant()),
              0);
    ASSERT_EQ(original.presetCount(), 3);
    EXPECT_EQ(original.presetAt(1), nullptr);
    EXPECT_EQ(original.presetAt(3), nullptr);
    EXPECT_EQ(original.presetAt(-1), nullptr);

    KxBuffer file;
    ASSERT_EQ(original.saveToBuffer(file), 0);
    // The envelope as written: compressed, with the librarian's meta.
    KxString schema;
    std::uint32_t version = 0;
    KxVariant data, meta;
    // Reads the envelope without the setlist class, so an error that saving and loading have in
    // common would still be seen.
    ASSERT_EQ(KxEdLibReadDataFile(file.data(), file.length(), schema, version, data, meta), 0);
    EXPECT_STREQ(schema.c_str(), "KxSetlist");
    EXPECT_EQ(version, 1u);
    // The raw bytes are searched because the reader has already decoded the data and no longer
    // shows how it was packed.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(file.data()), file.length()).find("encoded_data"),
              std::string::npos);
    EXPECT_STREQ(meta.valueForKey("name").stringValue().c_str(), "Gig");
    EXPECT_EQ(meta.valueForKey("modifieddate").toUInt64(), 1000000000ull);
    EXPECT_STREQ(meta.valueForKey("application").stringValue().c_str(), "Orvex");
    EXPECT_EQ(meta.valueForKey("appversion").toUInt32(), kAppVersion);
    EXPECT_EQ(meta.valueForKey("device").toUInt32(), kKxOrvexBlobDevice);
    EXPECT_EQ(meta.valueForKey("device_version").toUInt32(), kKxOrvexBlobDeviceVersion);
    EXPECT_STREQ(meta.valueForKey("build_sha").stringValue().c_str(), "c0ffee");
    // Written as an empty dictionary, the empty slot keeps its place and the presets after it keep
    // their index.
    EXPECT_EQ(data.valueForKey("presets").itemAt(1).type(), KxVariant::TypeDictionary);
    EXPECT_EQ(data.valueForKey("presets").itemAt(1).count(), 0);

    // Device and version are unknown at first, so the values checked below must come from the
    // file's meta.
    KxOrvexSetlist loaded(m_librarian.get(), KxOrvexSetlist::kUnknownDevice, 0);
    ASSERT_EQ(loaded.loadFromBuffer(file), 0);
    EXPECT_STREQ(loaded.name().c_str(), "Gig");
    EXPECT_EQ(loaded.device(), kKxOrvexBlobDevice);
    EXPECT_EQ(loaded.deviceVersion(), kKxOrvexBlobDeviceVersion);
    expectSameSlots(loaded, original);
    EXPECT_STREQ(loaded.presetAt(2)->getMetaValue(2, "name").stringValue().c_str(), "Clean");
}

TEST_F(KxOrvexSetlistFile, BuildShaComesOnlyFromAFilledFirstSlot) {
    struct Case {
        const char* what;
        std::vector<KxVariant> slots;
        bool hasSha;
    };
    // The second slot's sha does not stand in for a missing one, whether the first preset has an
    // empty sha or the first slot has no preset.
    const Case cases[] = {
        {"first slot with a sha", {tone("A", false, "beef"), tone("B", false)}, true},
        {"first slot with an empty sha", {tone("A", false, ""), tone("B", false, "beef")}, false},
        {"first slot empty", {KxVariant(), tone("B", false, "beef")}, false},
    };
    for (const Case& c : cases) {
        KxOrvexSetlist setlist(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        ASSERT_EQ(setlist.fromVariant(setlistData("S", c.slots), KxVariant()), 0) << c.what;
        KxVariant data, meta;
        ASSERT_EQ(setlist.toVariant(data, meta), 0) << c.what;
        // Asks for the type, so an empty sha has to be left out and not written as an empty
        // string.
        EXPECT_EQ(meta.valueForKey("build_sha").type() == KxVariant::TypeString, c.hasSha) << c.what;
    }
}

TEST_F(KxOrvexSetlistFile, BadPresetListsFailAndChangeNothing) {
    KxOrvexSetlist setlist(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // Something to lose: the failing loads below must leave this name and this one preset in
    // place.
    ASSERT_EQ(setlist.fromVariant(setlistData("Kept", {tone("One", false)}), KxVariant()), 0);
    const std::string before = contentOf(setlist.presetAt(0));

    struct Case {
        const char* what;
        std::string data;
        // 0 in this table does not mean success. It stands for a failure whose exact code is left
        // open, and the loop then asks for a negative result.
        KxErr result;
    };
    const Case cases[] = {
        {"empty list", R"({"meta": {"name": "X"}, "presets": []})", -1},
        {"no list", R"({"meta": {"name": "X"}})", -1},
        // Not an array: no slots at all rather than a row of empty ones.
        {"a dictionary", R"({"meta": {"name": "X"}, "presets": {"a": 1, "b": 2}})", -1},
        {"a preset that does not load", R"({"meta": {"name": "X"}, "presets": [{}, {"tone": 7}]})", 0},
    };
    // The cases share one setlist, so a load that changed it would be noticed at once. In the last
    // case the first slot is valid and the second is not, so the old list may be replaced only
    // when the new one has loaded completely.
    for (const Case& c : cases) {
        const KxErr result = setlist.fromVariant(parse(c.data), KxVariant());
        if (c.result == 0) {
            EXPECT_LT(result, 0) << c.what;
        } else {
            EXPECT_EQ(result, c.result) << c.what;
        }
        EXPECT_STREQ(setlist.name().c_str(), "Kept") << c.what;
        ASSERT_EQ(setlist.presetCount(), 1) << c.what;
        EXPECT_EQ(contentOf(setlist.presetAt(0)), before) << c.what;
    }

    // A file that is no envelope.
    const std::string junk = "not a setlist";
    EXPECT_LT(setlist.loadFromBuffer(junk.data(), std::uint32_t(junk.size())), 0);
    EXPECT_EQ(setlist.presetCount(), 1);
}

TEST_F(KxOrvexSetlistFile, EmptyDictionaryLoadsAnEmptySlot) {
    KxOrvexSetlist setlist(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxVariant data = setlistData("S", {tone("A", false), KxVariant(), tone("C", false)});
    // The middle slot must load as null, neither as a default preset nor as a gap that moves the
    // last preset to index 1.
    ASSERT_EQ(setlist.fromVariant(data, KxVariant()), 0);
    ASSERT_EQ(setlist.presetCount(), 3);
    EXPECT_NE(setlist.presetAt(0), nullptr);
    EXPECT_EQ(setlist.presetAt(1), nullptr);
    EXPECT_NE(setlist.presetAt(2), nullptr);
}

TEST_F(KxOrvexSetlistFile, DeviceAndVersionComeFromMetaOnlyWhileUnknown) {
    struct Case {
        std::uint32_t device;
        std::uint32_t version;
        std::uint32_t expectedDevice;
        std::uint32_t expectedVersion;
    };
    // Device and version are decided separately, and version 0 counts as unknown. With 0x210001
    // and version 0 the device stays and the version becomes 0x03020000 from the meta; with an
    // unknown device and 0x03010000 it is the other way round.
    const Case cases[] = {
        {KxOrvexSetlist::kUnknownDevice, 0, 0x210002, 0x03020000},
        {0x210001, 0, 0x210001, 0x03020000},
        {KxOrvexSetlist::kUnknownDevice, 0x03010000, 0x210002, 0x03010000},
        {0x210001, 0x03010000, 0x210001, 0x03010000},
    };
    for (const Case& c : cases) {
        KxOrvexSetlist setlist(m_librarian.get(), c.device, c.version);
        ASSERT_EQ(setlist.fromVariant(setlistData("S", {KxVariant()}), deviceMeta(0x210002, 0x03020000)), 0);
        EXPECT_EQ(setlist.device(), c.expectedDevice);
        EXPECT_EQ(setlist.deviceVersion(), c.expectedVersion);
    }
}

TEST_F(KxOrvexSetlistFile, SetlistWithoutSlotsWritesNothing) {
    KxOrvexSetlist setlist(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxBuffer file;
    // Old content in the buffer shows that a failed save neither clears it nor appends to it.
    ASSERT_TRUE(file.append("old", 3));
    EXPECT_EQ(setlist.saveToBuffer(file), -1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), file.length()), "old");
    KxVariant data, meta;
    EXPECT_EQ(setlist.toVariant(data, meta), -1);
    // After the failure data is an empty dictionary and not a null value.
    EXPECT_EQ(data.type(), KxVariant::TypeDictionary);
    EXPECT_EQ(data.count(), 0);
    EXPECT_EQ(meta.count(), 0);
}

// ---- Bundles

TEST_F(KxOrvexSetlistFile, BundleWrittenAndReadBackIsEqual) {
    // The empty slots are at the end of the first setlist and at the start of the second, where
    // skipping them would change counts and positions.
    KxVariant data;
    data.setToDictionary();
    KxVariant& setlists = data.valueForKey("setlists");
    setlists.setToArray();
    setlists.arrayValue()->append(setlistData("First", {tone("A", true, "f00d"), KxVariant()}));
    setlists.arrayValue()->append(setlistData("Second", {KxVariant(), tone("B", false), tone("C", false)}));
    // A bundle's name comes from the file's meta, next to the device, and not from the data.
    KxVariant meta = deviceMeta(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    meta.valueForKey("name") = "Backup";
    KxOrvexBundle original(m_librarian.get(), KxOrvexSetlist::kUnknownDevice, 0);
    ASSERT_EQ(original.fromVariant(data, meta), 0);
    ASSERT_EQ(original.setlistCount(), 2);
    EXPECT_STREQ(original.name().c_str(), "Backup");
    EXPECT_EQ(original.setlistAt(2), nullptr);

    KxBuffer file;
    ASSERT_EQ(original.saveToBuffer(file), 0);
    KxString schema;
    std::uint32_t version = 0;
    KxVariant readData, readMeta;
    ASSERT_EQ(KxEdLibReadDataFile(file.data(), file.length(), schema, version, readData, readMeta), 0);
    EXPECT_STREQ(schema.c_str(), "KxPresetBundle");
    EXPECT_EQ(version, 1u);
    // The sha of the first preset in the first setlist reaches the bundle's own meta.
    EXPECT_STREQ(readMeta.valueForKey("build_sha").stringValue().c_str(), "f00d");
    EXPECT_STREQ(readMeta.valueForKey("application").stringValue().c_str(), "Orvex");
    EXPECT_EQ(readData.count(), 1);
    // Each setlist's data only, without a file meta of its own.
    EXPECT_STREQ(readData.valueForKey("setlists")
                     .itemAt(1)
                     .valueForKey("meta")
                     .valueForKey("name")
                     .stringValue()
                     .c_str(),
                 "Second");
    EXPECT_EQ(readData.valueForKey("setlists").itemAt(1).valueForKey("meta").count(), 1);

    KxOrvexBundle loaded(m_librarian.get(), KxOrvexSetlist::kUnknownDevice, 0);
    ASSERT_EQ(loaded.loadFromBuffer(file), 0);
    EXPECT_STREQ(loaded.name().c_str(), "Backup");
    EXPECT_EQ(loaded.device(), kKxOrvexBlobDevice);
    EXPECT_EQ(loaded.deviceVersion(), kKxOrvexBlobDeviceVersion);
    ASSERT_EQ(loaded.setlistCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(loaded.setlistAt(i)->name().c_str(), original.setlistAt(i)->name().c_str());
        expectSameSlots(*loaded.setlistAt(i), *original.setlistAt(i));
        // A setlist of a bundle made for no device takes the empty meta it is given.
        EXPECT_EQ(loaded.setlistAt(i)->device(), 0u);
        EXPECT_EQ(loaded.setlistAt(i)->deviceVersion(), 0u);
    }
}

TEST_F(KxOrvexSetlistFile, BundleWithoutSetlistsOrWithAnEmptySetlistFails) {
    KxOrvexBundle bundle(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    EXPECT_EQ(bundle.fromVariant(parse(R"({"setlists": []})"), KxVariant()), -1);
    // The dictionary holds a usable setlist, yet the list must be an array, as with the presets of
    // a setlist.
    EXPECT_EQ(bundle.fromVariant(parse(R"({"setlists": {"a": {"presets": [{}]}}})"), KxVariant()), -1);
    EXPECT_EQ(bundle.setlistCount(), 0);
    KxBuffer file;
    EXPECT_EQ(bundle.saveToBuffer(file), -1);
    EXPECT_EQ(file.length(), 0u);

    // Three setlists, the second without slots: the load fails and keeps what was there.
    ASSERT_EQ(bundle.fromVariant(parse(R"({"setlists": [{"presets": [{}]}]})"), KxVariant()), 0);
    // The good setlists around the empty one do not help: a single setlist without slots refuses
    // the whole bundle.
    EXPECT_EQ(bundle.fromVariant(parse(R"({"setlists": [{"presets": [{}]}, {"presets": []},
                                            {"presets": [{}]}]})"),
                                 KxVariant()),
              -1);
    EXPECT_EQ(bundle.setlistCount(), 1);
}

TEST_F(KxOrvexSetlistFile, BundleWithAnEmptySetlistDoesNotSave) {
    // Made in memory: a setlist without slots between two with slots.
    KxOrvexBundle bundle(m_librarian.get(), kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    // The load needs filled setlists, because it refuses one without slots. The middle one is
    // emptied afterwards through the pointer that setlistAt returns.
    ASSERT_EQ(bundle.fromVariant(parse(R"({"setlists": [{"presets": [{}]}, {"presets": [{}]},
                                            {"presets": [{}]}]})"),
                                 KxVariant()),
              0);
    bundle.setlistAt(1)->deleteAllPresets();
    EXPECT_EQ(bundle.setlistAt(1)->presetCount(), 0);
    KxBuffer file;
    // A setlist that cannot be written fails the whole bundle instead of being left out, and the
    // good one before it leaves no bytes in the buffer.
    EXPECT_EQ(bundle.saveToBuffer(file), -1);
    EXPECT_EQ(file.length(), 0u);
}

TEST_F(KxOrvexSetlistFile, DefaultBundleNameShowsTheLocalTimeOnATwelveHourClock) {
    const char* const zone = std::getenv("TZ");
    // The text is copied now, because the pointer from getenv may no longer be valid once setenv
    // has changed the variable. Later zone is only compared with null.
    const std::string savedZone = zone != nullptr ? zone : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ. With UTC as the local zone the expected names do not
    // depend on the machine.
    tzset();
    struct Case {
        int year, month, day, hour, minute, second;
        const char* name;
    };
    // Hour 0 is shown as 12am, 12 as 12pm and 15 as 3pm. The hour has no leading zero, whereas
    // day, minute and second have two digits.
    const Case cases[] = {
        {2016, 3, 5, 15, 7, 9, "Orvex Bundle Mar-05-2016 3:07:09pm"},
        {2016, 3, 5, 0, 30, 0, "Orvex Bundle Mar-05-2016 12:30:00am"},
        {2019, 12, 31, 12, 0, 5, "Orvex Bundle Dec-31-2019 12:00:05pm"},
        {2021, 1, 9, 11, 59, 59, "Orvex Bundle Jan-09-2021 11:59:59am"},
    };
    for (const Case& c : cases) {
        std::tm parts{};
        // std::tm counts years from 1900 and months from 0, so March 2016 is 116 and 2.
        parts.tm_year = c.year - 1900;
        parts.tm_mon = c.month - 1;
        parts.tm_mday = c.day;
        parts.tm_hour = c.hour;
        parts.tm_min = c.minute;
        parts.tm_sec = c.second;
        // timegm reads the fields as UTC, which fits the zone set above, so the name must show the
        // hour that went in.
        const std::time_t seconds = timegm(&parts);
        KxClock::setSystemTime(kFileTimeOf1970 + std::uint64_t(seconds) * 10000000ull);
        EXPECT_STREQ(KxOrvexBundle::defaultName().c_str(), c.name);
    }
    // An unset TZ and an empty one can mean different zones, so the variable is removed again if
    // it was not there before. The tzset at the end puts the restored zone into effect for later
    // tests.
    if (zone != nullptr) {
        setenv("TZ", savedZone.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

} // namespace
