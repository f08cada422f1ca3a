// Setlists and bundles moved between the editor and the simulated unit through the librarian's own
// Librarian service, with the librarian as the setlists' librarian.

#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/presets/KxOrvexBundle.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "foundation/KxJson.h"
#include "librarian/tests/LibrarianTestRig.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The device id that a setlist or bundle takes on after loading from the simulated unit. Saving
// one that carries a different nonzero id is refused.
constexpr std::uint32_t kUnitDevice = 0x210001;

// One EdLib_TaskProgress notice in plain types. The task is the string from the caller's payload,
// which comes back in each notice.
struct Progress {
    std::int32_t progress;
    std::int32_t total;
    std::int32_t status;
    std::string task;
};

// Gives values a text form so that whole trees can be compared as strings.
std::string jsonOf(const KxVariant& value) {
    KxBuffer text;
    return KxJsonWrite(value, text) ? std::string(reinterpret_cast<const char*>(text.data()), text.length())
                                    : "<null>";
}

// Puts a complete preset into one string. A null pointer stands for an empty slot and gets its own
// marker, so an empty slot equals another empty slot and not a preset.
std::string contentOf(const KxOrvexPreset* preset) {
    if (preset == nullptr) {
        return "<empty>";
    }
    KxVariant form;
    preset->toVariant(form);
    return jsonOf(form);
}

std::string nameOf(const KxOrvexPreset* preset) {
    // Both arms are plain character pointers. The second points into a temporary that lives until
    // the returned string has been built, so it must not be split off into a variable of its own.
    return preset == nullptr ? "<empty>" : preset->getMetaValue(2, "name").stringValue().c_str();
}

class SetlistTransfer : public LibrarianFixture {
protected:
    // Set in the constructor because the fixture's SetUp runs after it. The classes below choose
    // their number of presets in the same way.
    SetlistTransfer() { m_testTable = true; }

    void SetUp() override {
        LibrarianFixture::SetUp();
        // The service is fetched only once the unit is connected, and the notices from connecting
        // are dropped last, so a test starts with an empty list.
        ASSERT_EQ(connectDevice(activate()), 0);
        m_service = m_librarian->librarianService();
        ASSERT_TRUE(m_service);
        m_app.take();
    }

    void TearDown() override {
        // Let go before the base teardown, so the test does not hold on to the service while the
        // librarian it came from is taken down.
        m_service.reset();
        LibrarianFixture::TearDown();
    }

    static KxVariant payload(const char* task) {
        KxVariant progress;
        progress.setToDictionary();
        // The string that comes back in the task field of the notices, by which a test knows which
        // transfer they belong to.
        progress.valueForKey("task") = task;
        return progress;
    }

    // The progress notices the application received since the last take.
    std::vector<Progress> progressNotes() {
        std::vector<Progress> out;
        // Taking empties the list, and notices of other kinds are dropped with it. A test must
        // therefore read everything it needs from a single call.
        for (const AppNote& note : m_app.take()) {
            if (note.name == "EdLib_TaskProgress") {
                out.push_back({note.payload.valueForKey("progress").toInt32(),
                               note.payload.valueForKey("progress_total").toInt32(),
                               note.payload.valueForKey("status").toInt32(),
                               note.payload.valueForKey("task").stringValue().c_str()});
            }
        }
        return out;
    }

    static std::vector<std::int32_t> steps(const std::vector<Progress>& notes) {
        std::vector<std::int32_t> out;
        for (const Progress& note : notes) {
            out.push_back(note.progress);
        }
        return out;
    }

    // Both ends are included: range(0, 8) has nine numbers, the opening notice and eight steps.
    static std::vector<std::int32_t> range(std::int32_t from, std::int32_t to) {
        std::vector<std::int32_t> out;
        for (std::int32_t i = from; i <= to; ++i) {
            out.push_back(i);
        }
        return out;
    }

    // The op codes the unit received since `from`.
    std::vector<int> opsSince(std::size_t from) {
        std::vector<int> ops;
        const std::vector<SimFrameLayer::Request> requests = unit().frames().requests();
        // The start is a request count taken earlier, which is also the index of the first request
        // made after it.
        for (std::size_t i = from; i < requests.size(); ++i) {
            ops.push_back(requests[i].opcode);
        }
        return ops;
    }

    // The tone form of a preset of the test table named name.
    static KxVariant tone(const std::string& name, bool full) {
        KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
        // Two shapes of preset, a full one and a default one. The name is set after building, so
        // it replaces any name that the builder gave.
        if (full) {
            KxOrvexBuildFullPreset(preset);
        } else {
            KxOrvexBuildDefaultPreset(preset);
        }
        preset.setMetaValue(2, "name", name.c_str());
        KxVariant form;
        EXPECT_EQ(preset.toVariant(form), 0);
        return form;
    }

    // Setlist data of `count` slots named prefix0, prefix1, ...; the slots in `empty` hold nothing.
    static KxVariant setlistData(const std::string& name, const std::string& prefix, int count,
                                 const std::vector<int>& empty = {}) {
        KxVariant data;
        data.setToDictionary();
        data.valueForKey("meta").setToDictionary();
        data.valueForKey("meta").valueForKey("name") = name.c_str();
        KxVariant& presets = data.valueForKey("presets");
        presets.setToArray();
        for (int i = 0; i < count; ++i) {
            KxVariant element;
            if (std::find(empty.begin(), empty.end(), i) != empty.end()) {
                // An empty dictionary is the form of an empty slot. It still takes its place in
                // the array, so the slots after it keep their numbers.
                element.setToDictionary();
            } else {
                // Even slots get the full preset and odd ones the default, so a setlist carries
                // both shapes. With a count of 4 and slot 3 empty, the result is full, default,
                // full, empty.
                element = tone(prefix + std::to_string(i), i % 2 == 0);
            }
            presets.arrayValue()->append(element);
        }
        return data;
    }

    // Reads the simulated unit's state directly, so no request is added to the log that a test may
    // be counting.
    std::vector<std::string> unitNames(std::uint32_t setlist) {
        std::vector<std::string> names;
        const SimUnitState state = unit().services().state();
        for (const SimUnitState::Preset& preset : state.setlists[setlist].presets) {
            names.push_back(preset.filled ? preset.name : "<empty>");
        }
        return names;
    }

    // The preset as it comes back from the unit: exported and imported with the current
    // context, named as before.
    std::string throughBlob(KxOrvexPreset* preset) {
        if (preset == nullptr) {
            // An empty slot has nothing to export and keeps its marker, which is also what an
            // empty slot loaded from the unit gives.
            return contentOf(nullptr);
        }
        KxOrvexPresetContext context;
        // The context stays locked over both the export and the import, since both use it, and is
        // released as soon as they are done.
        EXPECT_TRUE(m_librarian->lockCurrentContext(context));
        KxBuffer blob;
        KxOrvexPreset back(KxOrvexSetlist::kUnknownDevice, 0);
        EXPECT_EQ(preset->exportDevicePreset(&context, blob), 0);
        EXPECT_EQ(back.importDevicePreset(&context, blob.data(), blob.length(), true), 0);
        m_librarian->unlockCurrentContext();
        // Copied from the original, so the comparison does not depend on whether the blob carries
        // a name.
        back.setMetaValue(2, "name", preset->getMetaValue(2, "name"));
        return contentOf(&back);
    }

    std::shared_ptr<OrvexLibrarianService> m_service;
};

class SmallSetlists : public SetlistTransfer {
protected:
    // Eight slots in each setlist, few enough to spell out the names and requests in full.
    SmallSetlists() { m_unitPresets = 8; }
};

// An empty slot counts as a step like any other: eight slots with number 2 cleared still give
// steps 1 to 8, after an opening notice with step 0.
TEST_F(SmallSetlists, LoadsEverySlotWithOneNoticeEachAfterTheOpeningOne) {
    for (std::uint32_t i = 0; i < 8; ++i) {
        ASSERT_EQ(m_service->renamePreset(0, i, KxString(("Tone " + std::to_string(i)).c_str())), 0);
    }
    ASSERT_EQ(m_service->clearPreset(0, 2), 0);
    // Renaming and clearing may have posted notices of their own, so they are dropped before the
    // load is counted.
    m_app.take();

    // Made for an unknown device and version 0; the load fills in both from the unit.
    KxOrvexSetlist setlist(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant progress = payload("get_setlist");
    ASSERT_EQ(setlist.loadFromDevice(m_service.get(), 0, progress, false), 0);
    EXPECT_STREQ(setlist.name().c_str(), "SETLIST 1");
    EXPECT_EQ(setlist.device(), kUnitDevice);
    EXPECT_EQ(setlist.deviceVersion(), unit().identity().firmware);
    ASSERT_EQ(setlist.presetCount(), 8);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back(nameOf(setlist.presetAt(i)));
    }
    EXPECT_THAT(names,
                ElementsAre("Tone 0", "Tone 1", "<empty>", "Tone 3", "Tone 4", "Tone 5", "Tone 6", "Tone 7"));

    const std::vector<Progress> notes = progressNotes();
    ASSERT_EQ(notes.size(), 9u);
    EXPECT_THAT(steps(notes), ElementsAreArray(range(0, 8)));
    for (const Progress& note : notes) {
        EXPECT_EQ(note.total, 8);
        EXPECT_EQ(note.status, 1);
        EXPECT_EQ(note.task, "get_setlist");
    }

    // Quiet: the per-preset notices only.
    KxOrvexSetlist quiet(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant quietProgress = payload("get_bundle");
    ASSERT_EQ(quiet.loadFromDevice(m_service.get(), 0, quietProgress, true), 0);
    // Without the opening notice the steps begin at 1. A caller that loads several setlists can
    // then post a single opening of its own.
    EXPECT_THAT(steps(progressNotes()), ElementsAreArray(range(1, 8)));
}

TEST_F(SmallSetlists, FailedLoadLeavesTheSetlistAsItWas) {
    KxOrvexSetlist setlist(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant progress = payload("get_setlist");
    ASSERT_EQ(setlist.loadFromDevice(m_service.get(), 0, progress, false), 0);
    std::vector<std::string> before;
    for (int i = 0; i < setlist.presetCount(); ++i) {
        // The contents are kept as text and not as pointers, since a load may replace the presets
        // behind them.
        before.push_back(contentOf(setlist.presetAt(i)));
    }

    // The unit refuses the fifth read.
    int reads = 0;
    // The unit's normal handler is kept so that the script can pass on every read but the fifth.
    // It is installed after the first load, so the count starts with the second.
    const SimFrameLayer::Script own = unit().frames().service(2, 4);
    ASSERT_TRUE(own);
    unit().frames().setScript(2, 4, [&reads, own](const SimFrameLayer::Request& request) {
        if (++reads == 5) {
            SimFrameLayer::Reply refusal;
            refusal.kind = SimFrameLayer::Reply::Kind::Refuse;
            return refusal;
        }
        return own(request);
    });
    KxVariant again = payload("get_setlist");
    // Setlist 1 is asked for, and four reads succeed before the refusal. The object must still
    // hold setlist 0 in full, so nothing read so far may show in it.
    EXPECT_EQ(setlist.loadFromDevice(m_service.get(), 1, again, false), -8213);
    EXPECT_STREQ(setlist.name().c_str(), "SETLIST 1");
    ASSERT_EQ(setlist.presetCount(), int(before.size()));
    for (int i = 0; i < setlist.presetCount(); ++i) {
        EXPECT_EQ(contentOf(setlist.presetAt(i)), before[std::size_t(i)]);
    }
    // A missing service has its own code, -8207, separate from the -8213 of a transfer the unit
    // refused.
    EXPECT_EQ(setlist.loadFromDevice(nullptr, 0, again, false), -8207);
}

// The unit's size decides, not the setlist's: of ten slots the first eight are sent, and slots 8
// and 9 are left out without an error.
TEST_F(SmallSetlists, SavesAsManySlotsAsTheUnitHoldsAndClearsEmptyOnes) {
    // Made for no device and loaded without a meta: device 0, which goes to any unit.
    KxOrvexSetlist setlist(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    ASSERT_EQ(setlist.fromVariant(setlistData("Mine", "S", 10, {3}), KxVariant()), 0);
    ASSERT_EQ(setlist.presetCount(), 10);
    ASSERT_EQ(setlist.device(), 0u);
    const std::size_t before = requestCount();

    KxVariant progress = payload("put_setlist");
    ASSERT_EQ(setlist.saveToDevice(m_service.get(), 0, progress, false), 0);
    const std::vector<Progress> notes = progressNotes();
    EXPECT_THAT(steps(notes), ElementsAreArray(range(0, 8)));
    for (const Progress& note : notes) {
        // The total is the number of slots the unit has, so the last step, 8, matches it although
        // the setlist has ten.
        EXPECT_EQ(note.total, 8);
    }
    // Eight slots, then the names in one request and the setlist's name.
    EXPECT_THAT(opsSince(before), ElementsAre(1, 5, 5, 5, 16, 5, 5, 5, 5, 1, 2, 3));
    // In the requests above, the three 5s are slots 0 to 2, the 16 clears slot 3, and the four 5s
    // are slots 4 to 7.
    EXPECT_THAT(unitNames(0), ElementsAre("S0", "S1", "S2", "<empty>", "S4", "S5", "S6", "S7"));
    EXPECT_EQ(unit().services().state().setlists[0].name, "Mine");
    // The empty slot reads back as the unit's new preset.
    KxString name;
    ASSERT_EQ(m_service->getPresetName(0, 3, name), 0);
    EXPECT_STREQ(name.c_str(), "New Preset");

    // What the unit holds now loads back as what was saved, as the blob carries it.
    KxOrvexSetlist loaded(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant readProgress = payload("get_setlist");
    ASSERT_EQ(loaded.loadFromDevice(m_service.get(), 0, readProgress, true), 0);
    EXPECT_STREQ(loaded.name().c_str(), "Mine");
    for (int i = 0; i < 8; ++i) {
        // The saved preset is sent through a blob first, so both sides have the same form. Slot 3
        // compares as empty on both sides. On a failure only the slot number is printed, not two
        // whole presets.
        EXPECT_TRUE(contentOf(loaded.presetAt(i)) == throughBlob(setlist.presetAt(i))) << "slot " << i;
    }
}

TEST_F(SmallSetlists, AnotherDevicesSetlistOrBundleSendsNothing) {
    const std::size_t before = requestCount();
    KxOrvexSetlist setlist(m_librarian, 0x210002, 0);
    ASSERT_EQ(setlist.fromVariant(setlistData("Other", "O", 2), KxVariant()), 0);
    KxVariant progress = payload("put_setlist");
    // The ids 0x210002 and 0x210001 differ, which is found before the first request, so the unit's
    // setlist is not left half written.
    EXPECT_EQ(setlist.saveToDevice(m_service.get(), 0, progress, false), -8309);
    EXPECT_EQ(setlist.saveToDevice(nullptr, 0, progress, false), -8207);

    KxOrvexBundle bundle(m_librarian, 0x210002, 0);
    KxVariant bundleProgress = payload("put_bundle");
    // The bundle has no setlists at all and is still refused, so the device is compared before the
    // contents matter.
    EXPECT_EQ(bundle.saveToDevice(m_service.get(), bundleProgress), -8309);
    EXPECT_EQ(bundle.loadFromDevice(nullptr, bundleProgress), -8207);
    EXPECT_EQ(requestCount(), before);
    // Not even the opening notice goes out, so the application is not shown a task that never
    // began.
    EXPECT_TRUE(progressNotes().empty());
}

// Names are sent after all the slots, so a refusal at the fourth write means they are never
// reached. The contents of the first three slots have already gone to the unit; what stays as it
// was is the names of the presets and of the setlist.
TEST_F(SmallSetlists, RefusedWriteLeavesTheNamesAlone) {
    const std::vector<std::string> namesBefore = unitNames(0);
    int writes = 0;
    const SimFrameLayer::Script own = unit().frames().service(2, 5);
    ASSERT_TRUE(own);
    unit().frames().setScript(2, 5, [&writes, own](const SimFrameLayer::Request& request) {
        // The fourth write is slot 3. It appears in the request log, since the unit did receive
        // it, but it posts no step: the notices end at 3.
        if (++writes == 4) {
            SimFrameLayer::Reply refusal;
            refusal.kind = SimFrameLayer::Reply::Kind::Refuse;
            return refusal;
        }
        return own(request);
    });
    KxOrvexSetlist setlist(m_librarian, kUnitDevice, 0);
    ASSERT_EQ(setlist.fromVariant(setlistData("Renamed", "R", 6), KxVariant()), 0);
    const std::size_t before = requestCount();
    KxVariant progress = payload("put_setlist");
    EXPECT_EQ(setlist.saveToDevice(m_service.get(), 0, progress, false), -8213);
    EXPECT_THAT(opsSince(before), ElementsAre(1, 5, 5, 5, 5));
    EXPECT_THAT(steps(progressNotes()), ElementsAre(0, 1, 2, 3));
    EXPECT_EQ(unitNames(0), namesBefore);
    EXPECT_EQ(unit().services().state().setlists[0].name, "SETLIST 1");
}

class SixteenPresetSetlists : public SetlistTransfer {
protected:
    // With eight setlists this gives 8 * 16 = 128 presets for a bundle.
    SixteenPresetSetlists() { m_unitPresets = 16; }
};

TEST_F(SixteenPresetSetlists, BundlePostsOneOpeningNoticeAndAStepPerPreset) {
    KxOrvexBundle bundle(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant progress = payload("get_bundle");
    ASSERT_EQ(bundle.loadFromDevice(m_service.get(), progress), 0);
    ASSERT_EQ(bundle.setlistCount(), 8);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(bundle.setlistAt(i)->presetCount(), 16);
        // Setlists are numbered from 0 in the calls but from 1 in their names, so index 0 is
        // "SETLIST 1".
        EXPECT_EQ(bundle.setlistAt(i)->name(), KxString(("SETLIST " + std::to_string(i + 1)).c_str()));
    }
    EXPECT_EQ(bundle.device(), kUnitDevice);
    EXPECT_EQ(bundle.deviceVersion(), unit().identity().firmware);
    // Searching at position 0 alone makes this a test for the beginning of the name; the rest is
    // left open.
    EXPECT_EQ(std::string(bundle.name().c_str()).rfind("Orvex Bundle ", 0), 0u) << bundle.name().c_str();

    const std::vector<Progress> notes = progressNotes();
    ASSERT_EQ(notes.size(), 129u);
    // The steps run on across the setlists and do not start again. Slot p of setlist s posts 16 *
    // s + p + 1, so the first slot of setlist 2 posts 33.
    EXPECT_THAT(steps(notes), ElementsAreArray(range(0, 128)));
    for (const Progress& note : notes) {
        EXPECT_EQ(note.total, 128);
        EXPECT_EQ(note.status, 1);
        EXPECT_EQ(note.task, "get_bundle");
    }
}

class TwoPresetSetlists : public SetlistTransfer {
protected:
    TwoPresetSetlists() { m_unitPresets = 2; }
};

TEST_F(TwoPresetSetlists, BundleOfTenSetlistsRestoresTheFirstEight) {
    KxVariant data;
    data.setToDictionary();
    KxVariant& setlists = data.valueForKey("setlists");
    setlists.setToArray();
    for (int i = 0; i < 10; ++i) {
        // The names carry both numbers: slot 1 of setlist 3 is "b3-1". A setlist written to the
        // wrong place would show.
        setlists.arrayValue()->append(setlistData("B" + std::to_string(i), "b" + std::to_string(i) + "-", 2));
    }
    // Made with the connected unit's own id and firmware version, so the comparison of devices
    // lets the save go ahead.
    KxOrvexBundle bundle(m_librarian, m_service->deviceId(), m_service->deviceFirmwareVersion());
    ASSERT_EQ(bundle.fromVariant(data, KxVariant()), 0);
    ASSERT_EQ(bundle.setlistCount(), 10);

    KxVariant progress = payload("put_bundle");
    ASSERT_EQ(bundle.saveToDevice(m_service.get(), progress), 0);
    const SimUnitState state = unit().services().state();
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::string tag = std::to_string(i);
        EXPECT_EQ(state.setlists[i].name, "B" + tag);
        EXPECT_THAT(unitNames(i), ElementsAre("b" + tag + "-0", "b" + tag + "-1"));
    }
    const std::vector<Progress> notes = progressNotes();
    // Eight setlists of two presets make 16 steps, plus the opening one. The two setlists the unit
    // has no room for are left out of the total as well.
    EXPECT_THAT(steps(notes), ElementsAreArray(range(0, 16)));
    EXPECT_EQ(notes.front().total, 16);
    EXPECT_EQ(notes.front().task, "put_bundle");
}

class FourPresetSetlists : public SetlistTransfer {
protected:
    FourPresetSetlists() { m_unitPresets = 4; }
};

TEST_F(FourPresetSetlists, BackupFileRestoresTheUnitAsItWas) {
    // Gives the unit a setlist name, a preset name and an empty slot that differ from the start,
    // so a restore that only put back the defaults would fail.
    ASSERT_EQ(m_service->renameSetlist(5, KxString("Live")), 0);
    ASSERT_EQ(m_service->renamePreset(5, 1, KxString("Crunch")), 0);
    ASSERT_EQ(m_service->clearPreset(7, 3), 0);
    const SimUnitState original = unit().services().state();

    KxOrvexBundle backup(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant progress = payload("get_bundle");
    ASSERT_EQ(backup.loadFromDevice(m_service.get(), progress), 0);
    KxBuffer file;
    // Saved to bytes and loaded later by a new bundle, so the test covers the file form and not
    // just the objects in memory.
    ASSERT_EQ(backup.saveToBuffer(file), 0);

    // The unit changes after the backup.
    ASSERT_EQ(m_service->renameSetlist(5, KxString("Changed")), 0);
    ASSERT_EQ(m_service->clearPreset(5, 1), 0);
    KxOrvexSetlist other(m_librarian, kUnitDevice, 0);
    // All four slots are filled, including slot 3, which was empty in the backup. The restore must
    // therefore clear a slot as well as write the others.
    ASSERT_EQ(other.fromVariant(setlistData("Other", "X", 4), KxVariant()), 0);
    KxVariant otherProgress = payload("put_setlist");
    ASSERT_EQ(other.saveToDevice(m_service.get(), 7, otherProgress, true), 0);

    KxOrvexBundle restore(m_librarian, m_service->deviceId(), m_service->deviceFirmwareVersion());
    ASSERT_EQ(restore.loadFromBuffer(file), 0);
    KxVariant restoreProgress = payload("put_bundle");
    ASSERT_EQ(restore.saveToDevice(m_service.get(), restoreProgress), 0);

    const SimUnitState restored = unit().services().state();
    // Must hold before the loop, which uses the same index in both lists.
    ASSERT_EQ(restored.setlists.size(), original.setlists.size());
    for (std::size_t s = 0; s < original.setlists.size(); ++s) {
        EXPECT_EQ(restored.setlists[s].name, original.setlists[s].name);
        for (std::size_t p = 0; p < original.setlists[s].presets.size(); ++p) {
            const SimUnitState::Preset& was = original.setlists[s].presets[p];
            const SimUnitState::Preset& is = restored.setlists[s].presets[p];
            EXPECT_EQ(is.filled, was.filled) << s << "/" << p;
            // For an empty slot only the empty state counts, so its name is not compared.
            if (was.filled) {
                EXPECT_EQ(is.name, was.name) << s << "/" << p;
            }
        }
    }
    // The presets themselves: the unit read back equals the backup.
    KxOrvexBundle reread(m_librarian, KxOrvexSetlist::kUnknownDevice, 0);
    KxVariant rereadProgress = payload("get_bundle");
    ASSERT_EQ(reread.loadFromDevice(m_service.get(), rereadProgress), 0);
    // Stops the test if the counts differ, because the loop takes its bounds from the backup and
    // uses them on both bundles.
    ASSERT_EQ(reread.setlistCount(), backup.setlistCount());
    for (int s = 0; s < backup.setlistCount(); ++s) {
        for (int p = 0; p < backup.setlistAt(s)->presetCount(); ++p) {
            EXPECT_TRUE(contentOf(reread.setlistAt(s)->presetAt(p)) ==
                        contentOf(backup.setlistAt(s)->presetAt(p)))
                << s << "/" << p;
        }
    }
}

} // namespace
