/*
 * Connects a librarian to the simulated unit and puts an edit buffer of the test's making on both
 * sides. load() needs the context that SetUp() fetched; it writes the preset to the unit and reads
 * it back, after which the blocks carry the unit's group names and groupAt() finds them by cell.
 * Both end by settling the threads and emptying the notes, so a test starts with only its own to
 * come.
 */
#include "librarian/tests/FlowTestRig.h"

#include "foundation/KxBuffer.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"

#include <string>

void FlowFixture::SetUp() {
    LibrarianFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it has to be asked for
    // here.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(connectDevice(activate()), 0);
    m_context = m_librarian->currentContext();
    ASSERT_NE(m_context, nullptr);
    settledNotes();
}

void FlowFixture::load(const std::function<void(KxOrvexPreset&)>& build) {
    KxOrvexPreset preset(kKxOrvexBlobDevice, kKxOrvexBlobDeviceVersion);
    KxOrvexBuildDefaultPreset(preset);
    build(preset);
    m_context->lockEditBuffer() = preset;
    m_context->unlockEditBuffer();
    // Writing comes first: reading first would replace the new preset with the unit's old one.
    ASSERT_EQ(m_context->sync(false), 0);
    ASSERT_EQ(m_context->sync(true), 0);
    settledNotes();
}

std::string FlowFixture::editBufferBytes() {
    KxBuffer bytes;
    m_context->lockEditBuffer().saveToBuffer(bytes);
    m_context->unlockEditBuffer();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.length());
}

KxVariant FlowFixture::param(int dsp, const char* group, const char* name) {
    KxVariant value;
    m_context->lockEditBuffer().getParamValue(dsp, KxVariant(group), KxVariant(name), value);
    m_context->unlockEditBuffer();
    return value;
}

std::string FlowFixture::groupAt(int dsp, int path, int position) {
    for (int index = 0; index < KxOrvexPreset::kBlockGroupCount; ++index) {
        const std::string key = "block" + std::to_string(index);
        // A group without a model is no block and is skipped before its place is compared.
        if (!param(dsp, key.c_str(), "@model").isNull() &&
            param(dsp, key.c_str(), "@path").toInt32() == path &&
            param(dsp, key.c_str(), "@position").toInt32() == position) {
            return key;
        }
    }
    return std::string();
}

std::vector<AppNote> FlowFixture::settledNotes() {
    // Notes still under way would otherwise turn up in a later take.
    settleThreads();
    return m_app.take();
}

std::uint32_t FlowFixture::modelIndex(const char* name) {
    return std::uint32_t(m_symbols->modelIndex(KxString(name)));
}

std::vector<std::string> FlowFixture::names(const std::vector<AppNote>& notes) {
    std::vector<std::string> out;
    for (const AppNote& note : notes) {
        out.push_back(note.name);
    }
    return out;
}

bool FlowFixture::anyOnDevice(const std::vector<AppNote>& notes) {
    for (const AppNote& note : notes) {
        // Only a dictionary payload can carry the key, so other kinds are passed over.
        if (note.payload.type() == KxVariant::TypeDictionary &&
            note.payload.valueForKey("onDevice").toBool()) {
            return true;
        }
    }
    return false;
}
