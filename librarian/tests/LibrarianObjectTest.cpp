// Stored objects by locator against the simulated unit through the whole stack, with real files
// in the test's own folder: what a file holds, the safe save, transfers between files, buffers
// and the unit, names, meta values, moves and counts.

#include "edlib/KxEdLibDataFile.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxFile.h"
#include "foundation/KxJson.h"
#include "foundation/KxMemoryFile.h"
#include "librarian/KxOrvexFileTasks.h"
#include "librarian/audio/KxAIFFFile.h"
#include "librarian/audio/KxWAVFile.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"
#include "platform/win32/WinTime.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The group key a test passes to getMetaValue when it reads a single meta value out of a loaded
// preset.
const KxVariant kMeta(KxEdLibPresetV5::kFileMetaGroup);

// Copies the bytes into a vector so that EXPECT_EQ compares contents and prints them when they
// differ.
std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) {
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// The length comes from the string's size, so zero bytes inside the text are kept and no
// terminator is added.
KxBuffer bufferOf(const std::string& text) {
    return KxBuffer(text.data(), std::uint32_t(text.size()));
}

// Wraps the data with an empty meta dictionary under the given schema name. A failed write is
// reported by the EXPECT, and the test then goes on with whatever the buffer holds.
KxBuffer envelope(const char* schema, const KxVariant& data) {
    KxVariant meta;
    meta.setToDictionary();
    KxBuffer out;
    EXPECT_GE(KxEdLibWriteDataFile(data, meta, schema, 1, "zlib", nullptr, nullptr, 0, out), 0);
    return out;
}

// {"presets": []}: an envelope of the setlist kind that loads nothing.
KxBuffer emptySetlistFile() {
    KxVariant data;
    data.setToDictionary();
    data.valueForKey("presets").setToArray();
    return envelope("KxSetlist", data);
}

// A second of a 16-bit mono sound at 48000 Hz, named.
template <typename Sound> KxBuffer soundFile(const char* name) {
    Sound sound;
    sound.setName(name);
    sound.setChannelCount(1);
    sound.setSampleRate(48000);
    sound.setBitsPerSample(16);
    std::vector<std::int16_t> samples(4800);
    // A short ramp and then silence: sample 0 is 20000, sample 99 is 20000 - 200 * 99 = 200, and
    // from sample 100 on the value is 0.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = std::int16_t(i < 100 ? 20000 - 200 * int(i) : 0);
    }
    // The branch is discarded at compile time for other sound classes, so the template does not
    // ask them to have setFrameCount.
    if constexpr (std::is_same_v<Sound, KxAIFFFile>) {
        sound.setFrameCount(std::uint32_t(samples.size()));
    }
    // The size is given in bytes: 4800 samples of two bytes make 9600.
    sound.setData(samples.data(), std::uint32_t(samples.size() * 2));
    KxMemoryFile file;
    EXPECT_GE(file.open(false, true, true), 0);
    EXPECT_GE(sound.write(&file), 0);
    // The qualified call names the length of the KxBuffer base instead of leaving the choice to a
    // lookup in KxMemoryFile.
    return KxBuffer(file.data(), file.KxBuffer::length());
}

// FILETIME counts units of 100 ns from 1601. Taking off the span to 1970 and dividing by ten
// million gives whole Unix seconds, rounded down, which is the scale of a preset's "modifieddate".
std::uint64_t nowSeconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 116444736000000000ULL) /
           10000000ULL;
}

// Pins the type codes: 0 preset, 1 setlist, 2 bundle, 3 WAV, 4 AIFF, 5 device blob, and -1 for
// bytes that are none of these.
TEST(FileTypeTest, BytesAreTakenForWhatTheyHold) {
    // The same data goes into each envelope below, so the schema name alone has to decide between
    // the codes 0, 1, 2 and -1.
    KxVariant data;
    data.setToDictionary();
    data.valueForKey("presets").setToArray();
    const std::vector<std::uint8_t> blob = {0xA9, 'k', 'x', '-', 'o', 'r', 'v', 'e', 'x', 1, 2, 3};
    // The first eight of the nine bytes that open the blob above: a mark that lacks its last byte
    // must not count.
    const std::vector<std::uint8_t> shortBlob = {0xA9, 'k', 'x', '-', 'o', 'r', 'v', 'e'};
    // The explicit length of 12 is needed because the text holds zero bytes; without it the string
    // would end after "RIFF\x04". The outer mark is a real one, so the form type at offset 8 is
    // what rules these two out.
    const std::string avi = std::string("RIFF\x04\0\0\0AVI ", 12);
    const std::string aifc = std::string("FORM\x04\0\0\0AIFC", 12);
    struct Case {
        const char* what;
        KxBuffer bytes;
        std::int32_t type;
    };
    const Case cases[] = {
        {"wav", soundFile<KxWAVFile>("a"), 3},
        {"aiff", soundFile<KxAIFFFile>("a"), 4},
        {"device blob", KxBuffer(blob.data(), std::uint32_t(blob.size())), 5},
        {"blob header cut short", KxBuffer(shortBlob.data(), std::uint32_t(shortBlob.size())), -1},
        {"preset file", envelope("KxPreset", data), 0},
        {"setlist file", envelope("KxSetlist", data), 1},
        {"bundle file", envelope("KxPresetBundle", data), 2},
        {"another schema", envelope("KxSomethingElse", data), -1},
        {"riff of another form", bufferOf(avi), -1},
        {"form of another type", bufferOf(aifc), -1},
        {"text", bufferOf("hello"), -1},
        {"nothing", KxBuffer(), -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KxOrvexFileType(c.bytes.data(), c.bytes.length()), c.type) << c.what;
    }
}

// Counts the progress steps posted while the unit's front panel was not locked.
class PanelWatch : public KxEdLibNotificationHandler {
public:
    // Holds a reference to the unit, which therefore has to outlive the watch.
    explicit PanelWatch(SimFloorUnit& unit) : m_unit(unit) {}
    void handleNotification(const KxString&, const KxVariant*, void*) override {
        ++steps;
        // The lock is looked at while each notification is being delivered, so a gap between two
        // steps shows up even if the panel is locked again by the end of the task.
        if (!m_unit.services().frontPanelLocked()) {
            ++unlockedSteps;
        }
    }
    // Counted as well so that a test can tell "locked at each step" from "never called", since
    // both leave unlockedSteps at 0.
    int steps = 0;
    int unlockedSteps = 0;

private:
    SimFloorUnit& m_unit;
};

// Adds to the librarian fixture a small unit, a folder for real files, and helpers that build
// locators and sort the recorded notes. Tests start offline and call online() when they need the
// unit; file locators work without it.
class ObjectTest : public LibrarianFixture {
protected:
    // Set in the constructor because the base SetUp attaches the unit with these sizes; a change
    // made after that would not reach it. Three setlists of eight presets give the 24 steps of a
    // full backup.
    ObjectTest() {
        m_unitSetlists = 3;
        m_unitPresets = 8;
    }

    void SetUp() override {
        LibrarianFixture::SetUp();
        m_files = m_root + "/files";
        fs::create_directories(m_files);
    }

    // A plain path, as the file system and KxOrvexSaveBuffer take it. The librarian's calls take
    // the url() form instead.
    std::string path(const std::string& name) const { return m_files + "/" + name; }
    static KxString url(const std::string& path) { return KxString(("file://" + path).c_str()); }
    // Both indices count from 0: slot(2, 4) ends in "/preset/2/4" and is the unit's
    // setlists[2].presets[4]. The default udid 2162689 is 0x00210001 in decimal, matching the rig,
    // which connects with the device's midiId printed by "%u".
    static KxString slot(int setlist, int preset, const char* udid = "2162689") {
        KxString text;
        text.format("kxdevice://0x00210001:%s/preset/%d/%d", udid, setlist, preset);
        return text;
    }
    // The depth of the path picks the object: "/preset" is the whole unit, "/preset/1" a setlist
    // and "/preset/1/2" one preset in it.
    static KxString setlist(int index) {
        KxString text;
        text.format("kxdevice://0x00210001:2162689/preset/%d", index);
        return text;
    }
    static KxString ir(int index) {
        KxString text;
        text.format("kxdevice://0x00210001:2162689/ir/%d", index);
        return text;
    }
    static KxString wholeUnit() { return KxString("kxdevice://0x00210001:2162689/preset"); }

    // Connects, gives late notifications time to arrive and then drops them, so that a test sees
    // just the notes of its own calls. A failed ASSERT leaves this helper but not the test that
    // called it.
    void online() {
        ASSERT_EQ(connectDevice(activate()), 0);
        settleThreads();
        m_app.take();
    }

    void write(const std::string& file, const KxBuffer& bytes) {
        // Binary mode keeps newline bytes as they are. The stream is a temporary, so the file is
        // flushed and closed when the statement ends and the next line can read it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.length());
    }
    // A file that cannot be opened gives an empty buffer, the same as an empty file.
    static KxBuffer read(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return bufferOf(text.str());
    }

    // Lists what the safe save may leave behind, by the prefix "~tmp-". The order is that of the
    // directory iterator, which is unspecified.
    std::vector<std::string> temporaries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(m_files)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("~tmp-", 0) == 0) {
                found.push_back(name);
            }
        }
        return found;
    }

    // take() empties the recorder, so notes with other names are lost here too. A test that needs
    // both kinds has to get them from one take().
    std::vector<AppNote> progressNotes() {
        std::vector<AppNote> found;
        for (AppNote& note : m_app.take()) {
            if (note.name == "EdLib_TaskProgress") {
                found.push_back(note);
            }
        }
        return found;
    }

    // Waits before it takes the notes, so that a notice posted late by another thread still
    // counts. This matters most where a test expects a name to be absent. The recorder is empty
    // afterwards.
    std::vector<std::string> noteNames() {
        settleThreads();
        std::vector<std::string> names;
        for (const AppNote& note : m_app.take()) {
            names.push_back(note.name);
        }
        return names;
    }

    // The unit's preset as a preset file, as the librarian exports it.
    KxBuffer exported(int setlistIndex, int preset) {
        // Each call sends three requests to the unit: lock, read and unlock. Tests that count
        // requests have to allow for them.
        KxBuffer out;
        EXPECT_EQ(m_librarian->exportObject(slot(setlistIndex, preset), out), 0);
        return out;
    }

    // Two preset files hold the same tone, whatever their meta says.
    static bool samePreset(const KxBuffer& a, const KxBuffer& b) {
        KxOrvexPreset first(0xFFFFFFFF, 0);
        KxOrvexPreset second(0xFFFFFFFF, 0);
        // A file that does not load makes the result false, so two unreadable files never pass as
        // equal.
        if (first.loadFromBuffer(a.data(), a.length(), true, false) < 0 ||
            second.loadFromBuffer(b.data(), b.length(), true, false) < 0) {
            return false;
        }
        // Exports carry the time they were made, so two exports of one tone can differ in their
        // meta. It is cleared on both sides before the comparison.
        first.clear(KxEdLibPresetV5::ClearMeta, true);
        second.clear(KxEdLibPresetV5::ClearMeta, true);
        KxVariant one;
        KxVariant two;
        // As JSON text: the unit's own blob and one made here may number alike values in
        // integer types of other widths.
        KxBuffer textOne;
        KxBuffer textTwo;
        return first.toVariant(one) >= 0 && second.toVariant(two) >= 0 && KxJsonWrite(one, textOne) &&
               KxJsonWrite(two, textTwo) && bytesOf(textOne) == bytesOf(textTwo);
    }

    // Has no trailing slash; path() adds the separator.
    std::string m_files;
};

// Calls the save function directly, with no unit connected: first over an existing file, then to a
// name that does not exist yet.
TEST_F(ObjectTest, TheSafeSaveReplacesTheTargetOnlyWithACompleteCopy) {
    const std::string target = path("tone.vxp");
    write(target, bufferOf("old"));
    // A temporary name already taken is passed over and left alone.
    write(path("~tmp-0000"), bufferOf("someone else's"));
    EXPECT_EQ(KxOrvexSaveBuffer(bufferOf("new"), KxString(target.c_str())), 0);
    EXPECT_EQ(bytesOf(read(target)), bytesOf(bufferOf("new")));
    EXPECT_EQ(bytesOf(read(path("~tmp-0000"))), bytesOf(bufferOf("someone else's")));
    // The other file's temporary is the sole one left, which shows that the save got rid of its
    // own.
    EXPECT_THAT(temporaries(), ::testing::ElementsAre("~tmp-0000"));
    fs::remove(path("~tmp-0000"));

    // A missing target is made.
    EXPECT_EQ(KxOrvexSaveBuffer(bufferOf("fresh"), KxString(path("fresh.vxp").c_str())), 0);
    EXPECT_EQ(bytesOf(read(path("fresh.vxp"))), bytesOf(bufferOf("fresh")));
}

TEST_F(ObjectTest, ARenameThatFailsLeavesTheTargetAsItWasAndNoTemporaryFile) {
    // The final rename cannot replace a read-only file or a folder: the new copy is already
    // written when it fails.
    const std::string locked = path("locked.vxp");
    write(locked, bufferOf("keep me"));
    // Takes the write permission from owner, group and others but leaves the file readable, so its
    // content can be compared after the failed save.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_LT(KxOrvexSaveBuffer(bufferOf("lost?"), KxString(locked.c_str())), 0);
    EXPECT_EQ(bytesOf(read(locked)), bytesOf(bufferOf("keep me")));
    EXPECT_TRUE(temporaries().empty());

    const std::string folder = path("folder.vxp");
    // The inner folder lets the test see that the target's contents survive along with the target.
    fs::create_directories(folder + "/inside");
    EXPECT_LT(KxOrvexSaveBuffer(bufferOf("x"), KxString(folder.c_str())), 0);
    EXPECT_TRUE(fs::is_directory(folder + "/inside"));
    EXPECT_TRUE(temporaries().empty());

    // The librarian's saves go the same way.
    EXPECT_LT(m_librarian->saveEditBuffer(url(locked)), 0);
    EXPECT_EQ(bytesOf(read(locked)), bytesOf(bufferOf("keep me")));
    EXPECT_TRUE(temporaries().empty());
}

// Runs offline from start to end: names and meta values of files need no connected unit.
TEST_F(ObjectTest, FileNamesAndMetaValues) {
    // A preset file: its meta name, renamed and re-read through the safe save.
    KxBuffer preset;
    KxFile source(KxString((m_resources + "/default_preset.vxp").c_str()));
    ASSERT_GE(source.readAll(preset), 0);
    // Changes the preset inside the buffer, which is then written out, so the name read back must
    // come from the file's meta.
    ASSERT_EQ(m_librarian->setPresetBufferMetaValue(preset, KxVariant("name"), KxVariant("Clean")), 0);
    const std::string file = path("clean.vxp");
    write(file, preset);
    KxString name;
    EXPECT_EQ(m_librarian->getObjectName(url(file), name), 0);
    EXPECT_EQ(name, KxString("Clean"));
    EXPECT_EQ(m_librarian->setObjectMetaValue(url(file), KxVariant("name"), KxVariant("Shiny")), 0);
    // A second change to the same file. Each call rewrites the whole file, so the name set just
    // before must survive this one; the two checks on "all" below prove it.
    EXPECT_EQ(m_librarian->setObjectMetaValue(url(file), KxVariant("author"), KxVariant("me")), 0);
    KxVariant value;
    EXPECT_EQ(m_librarian->getObjectMetaValue(url(file), KxVariant("name"), value), 0);
    EXPECT_EQ(value.stringValue(), KxString("Shiny"));
    KxVariant all;
    EXPECT_EQ(m_librarian->getObjectMetaValues(url(file), all), 0);
    EXPECT_EQ(all.valueForKey("author").stringValue(), KxString("me"));
    EXPECT_EQ(all.valueForKey("name").stringValue(), KxString("Shiny"));
    KxVariant only;
    only.setToDictionary();
    only.valueForKey("name") = KxVariant("Only");
    // With true as the last argument the dictionary replaces the old values instead of joining
    // them: "author" is gone and the count is 1.
    EXPECT_EQ(m_librarian->setObjectMetaValues(url(file), only, true), 0);
    EXPECT_EQ(m_librarian->getObjectMetaValues(url(file), all), 0);
    EXPECT_EQ(all.count(), 1);
    // 4000000000 lies above 2147483647, the largest signed 32-bit value, so an id that passed
    // through a signed integer on its way would come back wrong.
    EXPECT_EQ(
        m_librarian->setObjectMetaValue(url(file), KxVariant("tnid"), KxVariant(std::uint32_t(4000000000u))),
        0);
    std::uint64_t tnid = 0;
    EXPECT_EQ(m_librarian->getObjectTnid(url(file), tnid), 0);
    EXPECT_EQ(tnid, 4000000000u);
    EXPECT_TRUE(temporaries().empty());

    // A sound: its name chunk, renamed in its own format.
    const std::string wav = path("room.wav");
    write(wav, soundFile<KxWAVFile>("Room"));
    EXPECT_EQ(m_librarian->getObjectName(url(wav), name), 0);
    EXPECT_EQ(name, KxString("Room"));
    EXPECT_EQ(m_librarian->renameObject(url(wav), "Hall"), 0);
    EXPECT_EQ(m_librarian->getObjectName(url(wav), name), 0);
    EXPECT_EQ(name, KxString("Hall"));
    // The renamed file is still a WAV, not a preset envelope around a sound.
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(wav.c_str())), 3);
    // Meta values belong to preset files only; names to presets and sounds.
    EXPECT_EQ(m_librarian->getObjectMetaValue(url(wav), KxVariant("author"), value), -3);
    const std::string other = path("list.vxs");
    write(other, emptySetlistFile());
    // The setlist file is of a known type but has no name to give, hence -8103; text that is no
    // locator gives -8100.
    EXPECT_EQ(m_librarian->getObjectName(url(other), name), -8103);
    EXPECT_EQ(m_librarian->renameObject(url(other), "x"), -8103);
    EXPECT_EQ(m_librarian->getObjectName(KxString("nonsense"), name), -8100);
    EXPECT_EQ(m_librarian->moveObject(url(file), 1), -1);
}

TEST_F(ObjectTest, ADevicePresetExportedToAFileCarriesItsNameTheTimeAndTheApplication) {
    ASSERT_TRUE(unit().services().renamePreset(0, 1, "Crunch"));
    online();
    const std::string file = path("crunch.vxp");
    // Taken on both sides of the copy: the export's time has to fall between the two, ends
    // included, since all three are whole seconds.
    const std::uint64_t before = nowSeconds();
    ASSERT_EQ(m_librarian->copyObject(slot(0, 1), url(file)), 0);
    const std::uint64_t after = nowSeconds();
    const KxBuffer bytes = read(file);
    EXPECT_EQ(KxOrvexFileType(bytes.data(), bytes.length()), 0);
    KxOrvexPreset preset(0xFFFFFFFF, 0);
    ASSERT_EQ(preset.loadFromBuffer(bytes.data(), bytes.length(), true, false), 0);
    EXPECT_EQ(preset.getMetaValue(kMeta, "name").stringValue(), KxString("Crunch"));
    EXPECT_EQ(preset.getMetaValue(kMeta, "application").stringValue(), KxString("Orvex"));
    // The version number the rig hands to setApplicationInfo.
    EXPECT_EQ(preset.getMetaValue(kMeta, "appversion").toUInt32(), 0x2000100u);
    const std::uint64_t when = preset.getMetaValue(kMeta, "modifieddate").toUInt64();
    EXPECT_GE(when, before);
    EXPECT_LE(when, after);
    // Back to another slot: the file's name goes with it.
    ASSERT_EQ(m_librarian->copyObject(url(file), slot(2, 4)), 0);
    EXPECT_EQ(unit().services().state().setlists[2].presets[4].name, "Crunch");
    // The two slots are compared by tone and not by bytes, because the exports are made at
    // different moments.
    EXPECT_TRUE(samePreset(exported(2, 4), exported(0, 1)));
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, ObjectsThatDoNotFitTheirTarget) {
    online();
    // A preset file and a setlist file offered to each other's place give -8101. Content of
    // another family, such as a sound for a preset slot, a preset for an ir slot or plain text,
    // gives -8103.
    EXPECT_EQ(m_librarian->importObjectFromBuffer(slot(0, 1), emptySetlistFile(), "x"), -8101);
    EXPECT_EQ(m_librarian->importObjectFromBuffer(slot(0, 1), soundFile<KxWAVFile>("Room"), "x"), -8103);
    EXPECT_EQ(m_librarian->importObjectFromBuffer(setlist(0), exported(0, 1), "x"), -8101);
    EXPECT_EQ(m_librarian->importObjectFromBuffer(ir(3), exported(0, 1), "x"), -8103);
    EXPECT_EQ(m_librarian->importObjectFromBuffer(slot(0, 1), bufferOf("plain text"), "x"), -8103);
    KxBuffer out;
    // A negative setlist index fails with -1, not with one of the codes above.
    EXPECT_EQ(m_librarian->exportObject(KxString("kxdevice://0x00210001:2162689/preset/-1/2"), out), -1);
    // None of the refusals may leave the panel locked.
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, AFrontPanelThatStaysLockedGivesUpAfterFourTries) {
    online();
    // As many refusals as the librarian makes tries, so the last try fails as well.
    unit().services().setLockRefusals(4);
    const std::size_t before = requestCount();
    const std::uint64_t started = GetTickCount64();
    KxBuffer out;
    EXPECT_EQ(m_librarian->exportObject(slot(0, 0), out), -8216);
    // Four tries have three gaps between them, so 750 ms in all means 250 ms a gap on average.
    EXPECT_GE(GetTickCount64() - started, 750u);
    // Four lock requests and nothing else: no read is sent without the lock, and no op 254 follows
    // a lock that was never granted.
    EXPECT_THAT(requestsSince(before),
                ::testing::ElementsAre("op 255 {}", "op 255 {}", "op 255 {}", "op 255 {}"));
    EXPECT_EQ(out.length(), 0u);
    // The export used up the first four refusals, so the import needs its own.
    unit().services().setLockRefusals(4);
    EXPECT_EQ(m_librarian->importObjectFromBuffer(setlist(1), emptySetlistFile(), ""), -8216);
    // The task's first note waits for the lock: a refused panel posts no progress at all, unlike a
    // file that fails to load.
    EXPECT_TRUE(progressNotes().empty());
}

TEST_F(ObjectTest, PutSetlistPostsItsStartAndEndEvenWhenTheFileDoesNotLoad) {
    online();
    // The file passes as a setlist by its schema, so the task begins, and then fails with -1
    // because there is nothing in it to load.
    EXPECT_EQ(m_librarian->importObjectFromBuffer(setlist(1), emptySetlistFile(), ""), -1);
    const std::vector<AppNote> notes = progressNotes();
    ASSERT_EQ(notes.size(), 2u);
    for (const AppNote& note : notes) {
        EXPECT_EQ(note.payload.valueForKey("task").stringValue(), KxString("put_setlist"));
    }
    EXPECT_EQ(notes[0].payload.valueForKey("status").toInt32(), 0);
    // Status 2 marks the end of the task, not its success: a copy that works ends with 2 as well.
    // The failure shows in the return value.
    EXPECT_EQ(notes[1].payload.valueForKey("status").toInt32(), 2);
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, AWholeSetlistGoesToAFileAndBackWithoutANoticePerPreset) {
    ASSERT_TRUE(unit().services().renamePreset(0, 3, "Lead"));
    ASSERT_TRUE(unit().services().renameSetlist(0, "GIG"));
    online();
    // The front panel stays locked from the first request to the last: one lock, one unlock.
    PanelWatch watch(unit());
    m_librarian->notificationCenter()->addObserver(&watch, "EdLib_TaskProgress", nullptr);
    const std::string file = path("gig.vxs");
    const std::size_t before = requestCount();
    ASSERT_EQ(m_librarian->copyObject(setlist(0), url(file)), 0);
    // The watch lives on the stack, so it is taken off the center before it goes out of scope.
    m_librarian->notificationCenter()->removeObserver(&watch, "EdLib_TaskProgress", nullptr);
    EXPECT_EQ(watch.unlockedSteps, 0);
    EXPECT_EQ(watch.steps, 11);
    const std::vector<std::string> sent = requestsSince(before);
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent.front(), "op 255 {}");
    EXPECT_EQ(sent.back().rfind("op 254 ", 0), 0u) << sent.back();
    // The prefix "op 25" matches both op 255 and op 254. A count of 2, with one at the front and
    // one at the back, rules out an unlock and a new lock in between.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& r) { return r.rfind("op 25", 0) == 0; }),
              2);
    std::vector<AppNote> notes = progressNotes();
    ASSERT_EQ(notes.size(), 11u); // opening, 8 steps, the end
    EXPECT_EQ(notes.front().payload.valueForKey("status").toInt32(), 0);
    EXPECT_EQ(notes.back().payload.valueForKey("status").toInt32(), 2);
    // One step of progress for each of the setlist's eight presets.
    EXPECT_EQ(notes.back().payload.valueForKey("progress").toInt32(), 8);
    EXPECT_EQ(notes.back().payload.valueForKey("task").stringValue(), KxString("get_setlist"));
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(file.c_str())), 1);

    ASSERT_EQ(m_librarian->copyObject(url(file), setlist(2)), 0);
    // This also empties the recorder, so the notes of the copy cannot mix with those of the single
    // import further down.
    const std::vector<std::string> names = noteNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Librarian_OrvexPresetChanged"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Librarian_OrvexPresetRenamed"), 0);
    // A snapshot held by value: changes made to the unit after this line do not appear in it.
    const SimUnitState state = unit().services().state();
    EXPECT_EQ(state.setlists[2].name, "GIG");
    EXPECT_EQ(state.setlists[2].presets[3].name, "Lead");
    EXPECT_TRUE(samePreset(exported(2, 3), exported(0, 3)));

    // One preset imported posts its change.
    ASSERT_EQ(m_librarian->importObjectFromBuffer(slot(1, 0), exported(0, 3), ""), 0);
    const std::vector<std::string> single = noteNames();
    EXPECT_EQ(std::count(single.begin(), single.end(), "Librarian_OrvexPresetChanged"), 1);
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, TheWholeUnitBacksUpAndRestores) {
    ASSERT_TRUE(unit().services().renamePreset(2, 7, "Last"));
    online();
    const std::string file = path("backup.vxb");
    ASSERT_EQ(m_librarian->copyObject(wholeUnit(), url(file)), 0);
    std::vector<AppNote> notes = progressNotes();
    ASSERT_EQ(notes.size(), 27u); // get_bundle's start, the bundle's opening, 24 steps, the end
    // 3 setlists of 8 presets make 24.
    EXPECT_EQ(notes.back().payload.valueForKey("progress").toInt32(), 24);
    EXPECT_EQ(notes.back().payload.valueForKey("progress_total").toInt32(), 24);
    EXPECT_EQ(KxOrvexFileTypeOfPath(KxString(file.c_str())), 2);
    // Changes the unit after the backup, so that finding "Last" again proves the restore wrote it.
    ASSERT_TRUE(unit().services().renamePreset(2, 7, "Changed"));
    // Drops the backup's and the rename's notes, so the first progress note taken later is the
    // restore's own.
    settleThreads();
    m_app.take();
    ASSERT_EQ(m_librarian->copyObject(url(file), wholeUnit()), 0);
    EXPECT_EQ(unit().services().state().setlists[2].presets[7].name, "Last");
    notes = progressNotes();
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes.front().payload.valueForKey("task").stringValue(), KxString("put_bundle"));
    EXPECT_EQ(notes.back().payload.valueForKey("status").toInt32(), 2);
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, DeviceLocatorsNameTheConnectedUnit) {
    // Offline every device locator of a served model matches, and device work has no service.
    KxString name;
    std::uint32_t count = 0;
    EXPECT_EQ(m_librarian->getObjectName(slot(0, 1, "12345"), name), -8207);
    EXPECT_EQ(m_librarian->getObjectCount(setlist(0), count), -8207);
    EXPECT_EQ(m_librarian->deleteObject(slot(0, 1)), -8207);
    // No such file is written in this test, and the copy reports -400, not the -8207 of the calls
    // above.
    EXPECT_EQ(m_librarian->copyObject(url(path("x.vxp")), slot(0, 1)), -400);
    // A model that is not served is refused with -8102 even offline, while the calls above get as
    // far as looking for a connection.
    EXPECT_EQ(m_librarian->getObjectName(KxString("kxdevice://0x00210003:2162689/preset/0/1"), name), -8102);

    ASSERT_TRUE(unit().services().renamePreset(0, 1, "Crunch"));
    online();
    // An empty udid names whatever unit is connected; another udid does not.
    EXPECT_EQ(m_librarian->getObjectName(KxString("kxdevice://0x00210001/preset/0/1"), name), 0);
    EXPECT_EQ(name, KxString("Crunch"));
    // The same udid passed as a match while offline and gave -8207; now that a unit is connected
    // it has to be that unit's.
    EXPECT_EQ(m_librarian->getObjectName(slot(0, 1, "12345"), name), -8102);
    EXPECT_EQ(m_librarian->getObjectName(KxString("kxdevice://0x00210002:2162689/preset/0/1"), name), 0);
    // The name is the only meta value of a device preset.
    KxVariant value;
    EXPECT_EQ(m_librarian->getObjectMetaValue(slot(0, 1), KxVariant("name"), value), 0);
    EXPECT_EQ(value.stringValue(), KxString("Crunch"));
    EXPECT_EQ(m_librarian->getObjectMetaValue(slot(0, 1), KxVariant("author"), value), -3);
    EXPECT_EQ(m_librarian->setObjectMetaValue(slot(0, 1), KxVariant("author"), KxVariant("me")), -3);
    // Written to another unit's slot: -1, and nothing goes to this one.
    const std::size_t before = requestCount();
    EXPECT_EQ(m_librarian->importObjectFromBuffer(slot(0, 2, "12345"), exported(0, 1), ""), -1);
    EXPECT_EQ(requestCount(), before + 3); // the export's lock, read and unlock
    EXPECT_EQ(m_librarian->setObjectMetaValue(slot(0, 1), KxVariant("name"), KxVariant("Dirt")), 0);
    EXPECT_EQ(unit().services().state().setlists[0].presets[1].name, "Dirt");
    EXPECT_EQ(m_librarian->renameObject(setlist(1), "SHOW"), 0);
    EXPECT_EQ(unit().services().state().setlists[1].name, "SHOW");
    EXPECT_EQ(m_librarian->getObjectName(setlist(1), name), 0);
    EXPECT_EQ(name, KxString("SHOW"));

    // What is counted follows the depth of the locator: setlists of the unit, presets of a
    // setlist, slots of the ir list. A single preset has nothing to count and gives -8101.
    EXPECT_EQ(m_librarian->getObjectCount(wholeUnit(), count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(m_librarian->getObjectCount(setlist(1), count), 0);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(m_librarian->getObjectCount(KxString("kxdevice://0x00210001:2162689/ir"), count), 0);
    EXPECT_EQ(count, 128u);
    EXPECT_EQ(m_librarian->getObjectCount(slot(0, 1), count), -8101);
    EXPECT_EQ(m_librarian->getObjectCount(url(path("x")), count), -8100);
    // Starts at 7 so that the 0 checked below must have been written by the calls, although both
    // of them fail.
    std::uint64_t tnid = 7;
    EXPECT_EQ(m_librarian->getObjectTnid(slot(0, 1), tnid), -3);
    EXPECT_EQ(m_librarian->getObjectTnid(setlist(0), tnid), -8101);
    EXPECT_EQ(tnid, 0u);
    EXPECT_EQ(m_librarian->moveObject(ir(2), 4), -3);
    // A negative target index has a code of its own, apart from the -3 for a move that ir slots do
    // not support.
    EXPECT_EQ(m_librarian->moveObject(ir(2), -1), -8101);
}

TEST_F(ObjectTest, MovingTheCurrentSetlistsPresetsReselectsTheCurrentOne) {
    ASSERT_TRUE(unit().services().selectPreset(0, 2));
    online();
    // Another setlist: nothing is reselected.
    std::size_t before = requestCount();
    ASSERT_EQ(m_librarian->moveObject(slot(1, 0), 3), 0);
    for (const std::string& request : requestsSince(before)) {
        // rfind with position 0 looks at the start of the text alone, and the space after 20 keeps
        // opcodes such as 200 from matching.
        EXPECT_EQ(request.rfind("op 20 ", 0), std::string::npos) << request;
    }
    before = requestCount();
    ASSERT_EQ(m_librarian->moveObject(slot(0, 0), 3), 0);
    const std::vector<std::string> sent = requestsSince(before);
    // Preset 2 of setlist 0 is the current one. Moving preset 0 to place 3 turns the order 0, 1,
    // 2, 3 into 1, 2, 3, 0, so the current preset now sits at index 1 and is selected there.
    EXPECT_NE(std::find(sent.begin(), sent.end(), "op 20 {107: 0, 108: 1}"), sent.end());
    EXPECT_EQ(unit().services().state().setlist, 0u);
    EXPECT_EQ(unit().services().state().preset, 1u);
    EXPECT_FALSE(unit().services().frontPanelLocked());
}

TEST_F(ObjectTest, AWavCopiedToAnIrSlotHoldsTheConvertedRecord) {
    online();
    const std::string wav = path("room.wav");
    write(wav, soundFile<KxWAVFile>("Room"));
    ASSERT_EQ(m_librarian->copyObject(url(wav), ir(5)), 0);
    SimUnitState state = unit().services().state();
    ASSERT_TRUE(state.irs[5].filled);
    EXPECT_EQ(state.irs[5].name, "Room");
    EXPECT_EQ(state.irs[5].channels, 1u);
    EXPECT_EQ(state.irs[5].lengthCode, 3u);
    // The record is 2048 * 4 = 8192 long, not the 9600 bytes of the source's 4800 frames: the slot
    // holds a converted sound, not the file's data.
    EXPECT_EQ(state.irs[5].samples.size(), 2048u * 4);
    KxString name;
    EXPECT_EQ(m_librarian->getObjectName(ir(5), name), 0);
    EXPECT_EQ(name, KxString("Room"));
    // And back as a 32-bit float WAV file at 48000 Hz.
    KxBuffer out;
    ASSERT_EQ(m_librarian->exportObject(ir(5), out), 0);
    ASSERT_EQ(KxOrvexFileType(out.data(), out.length()), 3);
    KxMemoryFile file;
    ASSERT_GE(file.open(false, true, true), 0);
    file.write(out.data(), out.length());
    // Writing leaves the position at the end, so the read has to start from the beginning again.
    file.seek(0, IKxFile::SeekBegin);
    KxWAVFile sound;
    ASSERT_EQ(sound.read(&file, true, "x"), 0);
    EXPECT_EQ(sound.sampleRate(), 48000u);
    EXPECT_EQ(sound.bitsPerSample(), 32u);
    EXPECT_EQ(sound.name(), KxString("Room"));
    // The record itself goes to another slot; then the slot is deleted.
    const std::string saved = path("room-ir.wav");
    ASSERT_EQ(m_librarian->copyObject(ir(5), url(saved)), 0);
    ASSERT_EQ(m_librarian->copyObject(url(saved), ir(6)), 0);
    // A fresh snapshot, because the one taken above predates the copy to slot 6.
    state = unit().services().state();
    // Exact equality: the trip through the exported file must not alter a single sample.
    EXPECT_EQ(state.irs[6].samples, state.irs[5].samples);
    EXPECT_EQ(m_librarian->deleteObject(ir(6)), 0);
    EXPECT_FALSE(unit().services().state().irs[6].filled);
    EXPECT_EQ(m_librarian->copyObject(url(wav), slot(0, 0)), -8103);
}

} // namespace
