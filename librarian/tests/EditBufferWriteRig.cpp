/*
 * Puts the same full test preset into the librarian's edit buffer and the simulated unit, and
 * reads values back from either side for comparison. SetUp writes the preset to the unit, waits
 * out the notices this causes and reads it back, which leaves the block groups under the unit's
 * names. Blocks are therefore matched by place, the pair of @path and @position: group() leads
 * from the full preset's name to the edit buffer's, and unitValue() from there to the name in the
 * unit's blob. The edit buffer is reached through m_context, so SetUp has to succeed first.
 */
#include "librarian/tests/EditBufferWriteRig.h"

#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <algorithm>
#include <cstring>

void EditBufferWriteFixture::SetUp() {
    LibrarianFixture::SetUp();
    ASSERT_EQ(connectDevice(activate()), 0);
    m_context = m_librarian->currentContext();
    ASSERT_TRUE(m_context);
    KxOrvexPreset full(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(full);
    m_context->lockEditBuffer() = full;
    m_context->unlockEditBuffer();
    // Empties the list before the write, so that the notes looked for below can only stem from it.
    m_app.take();
    ASSERT_EQ(m_context->sync(false), 0);
    // The unit's notice of the load is dropped as its echo, or (late) starts a re-read. A notice
    // the unit sends after it comes through the same thread after it: once that one is in, a
    // re-read has begun (its WillChange is in) or there is none.
    SimMsgValue numbering;
    numbering.type = SimMsgValue::Type::Unsigned;
    ASSERT_TRUE(unit().services().changeSetting(27, numbering));
    ASSERT_TRUE(waitForNote("Device_SettingChanged"));
    const std::vector<std::string> names = m_app.names();
    // A re-read that has begun must also end here, or it could replace the edit buffer while a
    // test is working on it.
    if (std::find(names.begin(), names.end(), "EditBuffer_PresetContentsWillChange") != names.end()) {
        ASSERT_TRUE(waitForNote("EditBuffer_PresetContentsDidChange"));
    }
    // The unit's own naming of its block groups, as after any read from it.
    ASSERT_EQ(m_context->sync(true), 0);
    m_app.take();
}

void EditBufferWriteFixture::TearDown() {
    // Lets go of the context before the base class takes down the librarian it came from.
    m_context.reset();
    LibrarianFixture::TearDown();
}

KxOrvexPreset EditBufferWriteFixture::unitPreset() {
    // A copy of the state, so the blob stays the same while it is decoded.
    const SimUnitState state = unit().services().state();
    KxOrvexPresetContext context;
    context.device = kKxOrvexBlobDevice;
    context.deviceVersion = kKxOrvexBlobDeviceVersion;
    context.symbols = m_symbols.get();
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    EXPECT_GE(preset.importDevicePreset(&context, state.editBlob.data(), std::uint32_t(state.editBlob.size()),
                                        true),
              0);
    return preset;
}

namespace {

// Tries the block groups in ascending order and returns the first one at that place. A group
// lacking either value is passed over, and an empty key means that no block is there.
KxString groupAt(const KxOrvexPreset& preset, std::int32_t dsp, std::uint32_t path, std::uint32_t position) {
    for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
        KxString key;
        key.format("block%d", index);
        KxVariant p, q;
        if (preset.getParamValue(dsp, key, "@path", p) && preset.getParamValue(dsp, key, "@position", q) &&
            p.toUInt32() == path && q.toUInt32() == position) {
            return key;
        }
    }
    return KxString();
}

} // namespace

KxVariant EditBufferWriteFixture::unitValue(std::int32_t dsp, const char* group, const char* param) {
    const KxOrvexPreset preset = unitPreset();
    KxString name(group);
    // The unit names its block groups in its own order: the group at the same place is the one.
    if (std::strncmp(group, "block", 5) == 0) {
        // The place is read from the edit buffer under the caller's name, then looked up in the
        // unit's preset. The two names may differ, for example block1 here and block3 there.
        name = groupAt(preset, dsp, editValue(dsp, group, "@path").toUInt32(),
                       editValue(dsp, group, "@position").toUInt32());
    }
    KxVariant value;
    preset.getParamValue(dsp, name, param, value);
    return value;
}

KxString EditBufferWriteFixture::editGroupAt(std::int32_t dsp, std::uint32_t path, std::uint32_t position) {
    // The whole search runs under the lock, and the key is a string of its own that stays good
    // after the unlock.
    const KxString key = groupAt(m_context->lockEditBuffer(), dsp, path, position);
    m_context->unlockEditBuffer();
    return key;
}

KxVariant EditBufferWriteFixture::editValue(std::int32_t dsp, const char* group, const char* param) {
    KxVariant value;
    m_context->lockEditBuffer().getParamValue(dsp, group, param, value);
    m_context->unlockEditBuffer();
    return value;
}

std::vector<AppNote> EditBufferWriteFixture::notesNamed(const char* name) {
    // Takes all notes, so those of other names are lost as well. A test that needs two names from
    // the same stretch has to take the notes once and sort them itself.
    std::vector<AppNote> notes = m_app.take();
    notes.erase(
        std::remove_if(notes.begin(), notes.end(), [name](const AppNote& note) { return note.name != name; }),
        notes.end());
    return notes;
}

// Looks without taking, so a note that came in earlier counts at once and stays in the list. Gives
// up with false after 3000 looks, with a KxSleep(10) after each.
bool EditBufferWriteFixture::waitForNote(const char* name) {
    for (int i = 0; i < 3000; ++i) {
        const std::vector<std::string> names = m_app.names();
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            return true;
        }
        KxSleep(10);
    }
    return false;
}

std::vector<std::string> EditBufferWriteFixture::opsSince(std::size_t from) {
    std::vector<std::string> ops;
    for (const std::string& request : requestsSince(from)) {
        // Cuts at the first space from index 3 on, so an earlier one stays in: "ab cd ef" becomes
        // "ab cd". Without such a space the whole request is kept.
        ops.push_back(request.substr(0, request.find(' ', 3)));
    }
    return ops;
}

KxString EditBufferWriteFixture::group(std::int32_t dsp, const char* fullPresetGroup) {
    if (std::strncmp(fullPresetGroup, "block", 5) != 0) {
        return KxString(fullPresetGroup);
    }
    // The place comes from a freshly built preset, not from the edit buffer. Once a test has moved
    // or removed the block, the answer is whatever now lies at the old place, or empty.
    KxOrvexPreset full(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildFullPreset(full);
    KxVariant path, position;
    full.getParamValue(dsp, fullPresetGroup, "@path", path);
    full.getParamValue(dsp, fullPresetGroup, "@position", position);
    return editGroupAt(dsp, path.toUInt32(), position.toUInt32());
}
