// The edit buffer loaded from and saved to device presets, preset files and buffers, against the
// simulated unit through the whole stack and offline, with real files in the test's own folder.

#include "edlib/KxEdLibDataFile.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxFile.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/tests/LibrarianTestRig.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// The metadata group that holds a preset's name, used both to read the name and to set it.
const KxVariant kMeta(KxEdLibPresetV5::kFileMetaGroup);

// Copies the contents so that EXPECT_EQ compares byte by byte and can print the difference.
std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) {
    return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
}

// Tests compare up to four things after a load or save: the local edit buffer, the unit's copy,
// the edit buffer's locator and the notices. A failed load must leave the first three as they
// were.
class EditBufferLoadSaveTest : public LibrarianFixture {
protected:
    // Two setlists of eight presets, so locators in these tests may use setlists 0 to 1 and
    // presets 0 to 7.
    EditBufferLoadSaveTest() {
        m_unitSetlists = 2;
        m_unitPresets = 8;
    }

    void SetUp() override {
        LibrarianFixture::SetUp();
        m_files = m_root + "/files";
        fs::create_directories(m_files);
    }

    std::string path(const std::string& name) const { return m_files + "/" + name; }
    // The path is appended as it stands, without escaping: "saved offline.vxp" keeps its space in
    // the locator.
    static KxString url(const std::string& path) { return KxString(("file://" + path).c_str()); }

    // Settles and empties m_app after connecting, so that the request counts and notices a test
    // looks at belong to its own calls.
    void online() {
        ASSERT_EQ(connectDevice(activate()), 0);
        settleThreads();
        m_app.take();
    }

    // The local edit buffer as a preset file.
    KxBuffer localEditBuffer() {
        // Holding the shared pointer keeps the context alive until the unlock. Each lock needs its
        // unlock, which is why a failed save is only an EXPECT and still runs on to it.
        const std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
        KxBuffer out;
        EXPECT_GE(context->lockEditBuffer().saveToBuffer(out), 0);
        context->unlockEditBuffer();
        return out;
    }

    std::string localName() {
        const std::shared_ptr<OrvexEditBufferContext> context = m_librarian->currentContext();
        // The name is copied out while the lock is held, and the buffer is not touched after the
        // unlock.
        const KxString name = context->lockEditBuffer().getMetaValue(kMeta, "name").stringValue();
        context->unlockEditBuffer();
        return name.c_str();
    }

    // The resources' default preset under another name.
    std::string presetFile(const char* name) {
        KxBuffer bytes;
        KxFile source(KxString((m_resources + "/default_preset.vxp").c_str()));
        EXPECT_GE(source.readAll(bytes), 0);
        // The name is changed in the file's bytes, without loading them into the edit buffer, so
        // building the file leaves the local preset alone.
        EXPECT_EQ(m_librarian->setPresetBufferMetaValue(bytes, KxVariant("name"), KxVariant(name)), 0);
        const std::string file = path(std::string(name) + ".vxp");
        // The stream is a temporary and closes at the end of the statement, so the file is
        // complete before a caller loads it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.length());
        return file;
    }

    // The two content notices of a load and the second's result.
    void expectContentNotices(std::int32_t result) {
        std::vector<AppNote> notes;
        for (AppNote& note : m_app.take()) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test that catches both notices.
            if (note.name.rfind("EditBuffer_PresetContents", 0) == 0) {
                notes.push_back(note);
            }
        }
        // Must stop the helper on a wrong count, since both entries are indexed below.
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_EQ(notes[0].name, "EditBuffer_PresetContentsWillChange");
        EXPECT_FALSE(notes[0].payload.valueForKey("onDevice").toBool());
        EXPECT_EQ(notes[1].name, "EditBuffer_PresetContentsDidChange");
        EXPECT_FALSE(notes[1].payload.valueForKey("onDevice").toBool());
        EXPECT_EQ(notes[1].payload.valueForKey("result").toInt32(), result);
    }

    std::string m_files;
};

TEST_F(EditBufferLoadSaveTest, OfflineTheLocalEditBufferIsSavedAndFilesStillLoad) {
    KxBuffer out;
    // With no unit connected the save takes the local edit buffer, so the bytes must be identical.
    EXPECT_EQ(m_librarian->saveEditBufferToBuffer(out), 0);
    EXPECT_EQ(bytesOf(out), bytesOf(localEditBuffer()));

    const std::string file = presetFile("Offline Tone");
    m_app.take();
    EXPECT_EQ(m_librarian->loadEditBuffer(url(file)), 0);
    expectContentNotices(0);
    EXPECT_EQ(localName(), "Offline Tone");
    EXPECT_EQ(m_librarian->editBufferLocator(), url(file));
    // The code tells what was wrong: a device preset without a unit gives -8003, a missing file
    // -400, and text that is no locator -8100. A device locator that names a setlist but no preset
    // gives -8101 even offline, so its form matters before the connection does.
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("kxdevice://0x00210001:1/preset/0/1")), -8003);
    EXPECT_EQ(m_librarian->loadEditBuffer(url(path("missing.vxp"))), -400);
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("nonsense")), -8100);
    EXPECT_EQ(m_librarian->saveEditBuffer(KxString("kxdevice://0x00210001:1/preset/0/1")), -8003);
    EXPECT_EQ(m_librarian->saveEditBuffer(KxString("kxdevice://0x00210001:1/preset/0")), -8101);
}

TEST_F(EditBufferLoadSaveTest, AFileSavedOfflineLoadsAgainOfflineAndOnline) {
    const std::string file = path("saved offline.vxp");
    EXPECT_EQ(m_librarian->saveEditBuffer(url(file)), 0);
    KxBuffer bytes;
    ASSERT_GE(KxFile(KxString(file.c_str())).readAll(bytes), 0);
    // Created without a device, so the number checked below must have come from the file. A file
    // saved offline therefore still names its device.
    KxOrvexPreset saved(KxEdLibPresetV5::kNoDevice, 0);
    ASSERT_EQ(saved.loadFromBuffer(bytes.data(), bytes.length(), true, false), 0);
    EXPECT_EQ(saved.device(), 0x210001u);

    EXPECT_EQ(m_librarian->loadEditBuffer(url(file)), 0);
    // The same file is loaded again with a unit connected, where the load also has to reach the
    // unit.
    online();
    EXPECT_EQ(m_librarian->loadEditBuffer(url(file)), 0);
}

TEST_F(EditBufferLoadSaveTest, DataThatIsNoPresetFileFailsAndKeepsTheEditBuffer) {
    online();
    const KxBuffer before = localEditBuffer();
    // Builds a properly written data file of another type, a setlist with no presets, so the load
    // is refused for what the file holds and not for damaged bytes.
    KxVariant data;
    data.setToDictionary();
    data.valueForKey("presets").setToArray();
    KxVariant meta;
    meta.setToDictionary();
    KxBuffer setlistFile;
    ASSERT_GE(KxEdLibWriteDataFile(data, meta, "KxSetlist", 1, "zlib", nullptr, nullptr, 0, setlistFile), 0);
    const std::size_t requests = requestCount();
    const KxString locator = m_librarian->editBufferLocator();
    // The refusal comes before anything is sent: the request count, the local bytes and the
    // locator all stay the same, while both notices are still posted.
    EXPECT_EQ(m_librarian->loadEditBufferFromBuffer(setlistFile), -8307);
    expectContentNotices(-8307);
    EXPECT_EQ(bytesOf(localEditBuffer()), bytesOf(before));
    EXPECT_EQ(m_librarian->editBufferLocator(), locator);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(EditBufferLoadSaveTest, AnotherDevicesLocatorSendsNothing) {
    online();
    const std::size_t requests = requestCount();
    // The number after the colon must match the connected unit: 999 is refused with -8102. The
    // third locator has the matching number but names no preset, so it fails with -8101.
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("kxdevice://0x00210001:999/preset/0/1")), -8102);
    EXPECT_EQ(m_librarian->saveEditBuffer(KxString("kxdevice://0x00210001:999/preset/0/1")), -8102);
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("kxdevice://0x00210001:2162689/ir/1")), -8101);
    EXPECT_EQ(requestCount(), requests);
}

TEST_F(EditBufferLoadSaveTest, APresetFileLoadedOnlineReachesTheUnit) {
    online();
    // The default preset with one parameter changed: the unit's copy must carry it.
    KxBuffer bytes;
    KxFile source(KxString((m_resources + "/default_preset.vxp").c_str()));
    ASSERT_GE(source.readAll(bytes), 0);
    KxOrvexPreset changed(0xFFFFFFFF, 0);
    ASSERT_EQ(changed.loadFromBuffer(bytes.data(), bytes.length(), true, false), 0);
    // The default preset holds no blocks: the first output's pan.
    const KxString group("outputA");
    const KxVariant param("Pan");
    const float value = 0.25f;
    KxVariant original;
    ASSERT_TRUE(changed.getParamValue(0, KxVariant(group), param, original));
    // If the default pan were already 0.25, finding 0.25 on the unit would prove nothing.
    ASSERT_NE(original.toFloat(), value);
    ASSERT_TRUE(changed.setParamValue(0, KxVariant(group), param, KxVariant(value), false));
    changed.setMetaValue(kMeta, "name", KxVariant("From File"));
    KxBuffer fileBytes;
    ASSERT_GE(changed.saveToBuffer(fileBytes), 0);
    const std::string file = path("From File.vxp");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(fileBytes.data()), fileBytes.length());
    // Taken after the file is built, so the first request after this point belongs to the load. It
    // must be op 21, the one the next test makes the unit refuse.
    const std::size_t requests = requestCount();
    m_app.take();
    ASSERT_EQ(m_librarian->loadEditBuffer(url(file)), 0);
    expectContentNotices(0);
    const std::vector<std::string> sent = requestsSince(requests);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.front().rfind("op 21 ", 0), 0u) << sent.front();
    EXPECT_EQ(m_librarian->editBufferLocator(), url(file));
    KxBuffer onUnit;
    // While connected, this save fetches the unit's copy, so the 0.25 read from it has gone to the
    // unit and back.
    ASSERT_EQ(m_librarian->saveEditBufferToBuffer(onUnit), 0);
    KxOrvexPreset unitCopy(0xFFFFFFFF, 0);
    ASSERT_EQ(unitCopy.loadFromBuffer(onUnit.data(), onUnit.length(), true, false), 0);
    KxVariant stored;
    ASSERT_TRUE(unitCopy.getParamValue(0, KxVariant(group), param, stored));
    EXPECT_FLOAT_EQ(stored.toFloat(), value);
    // The unit stores what it was sent; saved to its slot under the edit buffer's name.
    ASSERT_EQ(m_librarian->saveEditBuffer(KxString("kxdevice://0x00210001:2162689/preset/1/6")), 0);
    settleThreads();
    // Takes a copy of the unit's state once the threads are quiet. The locator's 1/6 are
    // zero-based indexes, so the preset is found at setlists[1].presets[6].
    const SimUnitState state = unit().services().state();
    EXPECT_EQ(state.setlists[1].presets[6].name, "From File");
    EXPECT_EQ(state.setlists[1].presets[6].blob, state.editBlob);
}

TEST_F(EditBufferLoadSaveTest, AUnitRefusingTheWriteFailsTheLoadWithItsCode) {
    online();
    // Replaces the unit's answer to op 21, the write that a load sends, with a refusal. The script
    // stays in place for the second load below.
    unit().frames().setScript(6, 21, [](const SimFrameLayer::Request&) {
        SimFrameLayer::Reply reply;
        reply.kind = SimFrameLayer::Reply::Kind::Refuse;
        return reply;
    });
    // Both copies and the locator are recorded first, because a refused write must change none of
    // them: the local edit buffer may not run ahead of the unit.
    const KxBuffer before = localEditBuffer();
    const std::vector<std::uint8_t> unitBefore = unit().services().state().editBlob;
    const KxString locator = m_librarian->editBufferLocator();
    const std::string file = presetFile("Refused");
    m_app.take();
    EXPECT_EQ(m_librarian->loadEditBuffer(url(file)), -8213);
    expectContentNotices(-8213);
    EXPECT_EQ(bytesOf(localEditBuffer()), bytesOf(before));
    EXPECT_EQ(unit().services().state().editBlob, unitBefore);
    EXPECT_EQ(m_librarian->editBufferLocator(), locator);

    KxBuffer bytes;
    // Reads the same file back to pass it as a buffer. Loading from memory must fail with the same
    // code and also keep the local copy.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    EXPECT_EQ(m_librarian->loadEditBufferFromBuffer(KxBuffer(all.data(), std::uint32_t(all.size()))), -8213);
    EXPECT_EQ(bytesOf(localEditBuffer()), bytesOf(before));
}

TEST_F(EditBufferLoadSaveTest, SavingOnlineTakesTheUnitsCopyAndLeavesTheModifiedFlag) {
    // The preset is selected again after the rename, so that the edit buffer is taken from the
    // renamed slot before the librarian connects.
    ASSERT_TRUE(unit().services().selectPreset(1, 2));
    ASSERT_TRUE(unit().services().renamePreset(1, 2, "Unit Name"));
    ASSERT_TRUE(unit().services().selectPreset(1, 2));
    online();
    // Set by hand, so that a save which cleared the flag would be noticed. Saving a copy elsewhere
    // does not count as storing the preset.
    m_librarian->setEditBufferModified(true);
    KxBuffer out;
    ASSERT_EQ(m_librarian->saveEditBufferToBuffer(out), 0);
    KxVariant name;
    ASSERT_EQ(m_librarian->getPresetBufferMetaValue(out, KxVariant("name"), name), 0);
    EXPECT_EQ(name.stringValue(), KxString(unit().services().state().editName.c_str()));
    EXPECT_TRUE(m_librarian->isEditBufferModified());

    // To a file, replacing what was there through the safe save.
    const std::string target = path("saved.vxp");
    // The file must already exist with other contents, so that the save has something to replace.
    std::ofstream(target) << "old";
    ASSERT_EQ(m_librarian->saveEditBuffer(url(target)), 0);
    std::ifstream in(target, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Nothing changes the edit buffer between the two saves, so the file must equal the buffer
    // saved before, with nothing left of "old".
    EXPECT_EQ(text.str(), std::string(reinterpret_cast<const char*>(out.data()), out.length()));
    EXPECT_TRUE(m_librarian->isEditBufferModified());
    // Looks for leftovers of the replacement: no name in the folder may begin with "~tmp-" once
    // the save has returned.
    for (const auto& entry : fs::directory_iterator(m_files)) {
        EXPECT_NE(entry.path().filename().string().rfind("~tmp-", 0), 0u);
    }
}

TEST_F(EditBufferLoadSaveTest, ADevicePresetLoadsByTheUnitsSelection) {
    // Renamed before connecting, so the librarian meets the slot with its new name.
    ASSERT_TRUE(unit().services().renamePreset(0, 5, "Picked"));
    online();
    const KxString locator("kxdevice://0x00210001:2162689/preset/0/5");
    // The unit's notice that the selection waits for takes the librarian's lock on the Notify
    // thread, so the load must not hold it.
    ASSERT_EQ(m_librarian->loadEditBuffer(locator), 0);
    // The unit itself must have moved to the preset: the 0/5 of the locator is setlist 0, preset
    // 5, both counted from zero.
    EXPECT_EQ(unit().services().state().setlist, 0u);
    EXPECT_EQ(unit().services().state().preset, 5u);
    EXPECT_EQ(m_librarian->editBufferLocator(), locator);
    // A whole setlist cannot be loaded into the edit buffer, and a locator of another scheme is
    // refused as no locator at all, just as when offline.
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("kxdevice://0x00210001:2162689/preset/0")), -8101);
    EXPECT_EQ(m_librarian->loadEditBuffer(KxString("http://example/")), -8100);
}

} // namespace
