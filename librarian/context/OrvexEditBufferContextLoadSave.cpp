// The edit buffer loaded from and saved to device presets, preset files and buffers.

#include "librarian/context/OrvexEditBufferContext.h"

#include "devlib/services/EditBufferStatus.h"
#include "devlib/services/OrvexEditorService.h"
#include "foundation/KxBuffer.h"

#include <mutex>

// Only asks the unit to select the preset. Unlike loadFromBuffer, it neither changes m_editBuffer
// nor posts a contents notice here.
std::int32_t OrvexEditBufferContext::loadFromDevicePreset(std::int32_t setlist, std::int32_t preset) {
    std::lock_guard<KxMutex> services(m_serviceLock);
    if (!servicesConnected()) {
        return result(kOffline);
    }
    return result(m_editorService->selectPreset(setlist, preset));
}

std::int32_t OrvexEditBufferContext::loadFromBuffer(const KxBuffer& buffer) {
    // Each path from here reaches the matching DidChange post at the end, so a listener that
    // reacts to WillChange also hears of a failed load.
    postContents("EditBuffer_PresetContentsWillChange", false, nullptr);
    std::uint32_t device = 0;
    std::uint32_t deviceVersion = 0;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        device = m_editBuffer.device();
        deviceVersion = m_editBuffer.deviceVersion();
    }
    // Parsing goes into a separate preset, so a malformed buffer leaves m_editBuffer untouched.
    KxOrvexPreset loaded(device, deviceVersion);
    std::int32_t code = loaded.loadFromBuffer(buffer.data(), buffer.length(), true, false);
    if (code >= 0) {
        KxOrvexPreset previous(device, deviceVersion);
        bool wasModified = false;
        {
            // The old contents and dirty flag are kept for a rollback. The block is scoped so that
            // m_modelLock is released before sync runs.
            std::lock_guard<KxMutex> model(m_modelLock);
            previous = m_editBuffer;
            wasModified = m_editBuffer.isDirty();
            m_editBuffer = loaded;
            updateBlockCounts();
        }
        const std::int32_t written = sync(false);
        // Offline the file still loads; a write the unit refused leaves the unit's edit buffer as
        // it was, so the local one goes back to match it and the load reports the refusal.
        if (written < 0 && written != kOffline) {
            std::lock_guard<KxMutex> model(m_modelLock);
            m_editBuffer = previous;
            m_editBuffer.setDirty(wasModified);
            updateBlockCounts();
            code = written;
        } else {
            code = 0;
        }
    }
    postContents("EditBuffer_PresetContentsDidChange", false, &code);
    return result(code);
}

// The name is copied under m_modelLock and that lock is released before m_serviceLock is taken, so
// the two are not held together.
std::int32_t OrvexEditBufferContext::saveToDevicePreset(std::int32_t setlist, std::int32_t preset) {
    KxString name;
    {
        std::lock_guard<KxMutex> model(m_modelLock);
        name = m_editBuffer.getMetaValue(KxVariant(KxEdLibPresetV5::kFileMetaGroup), "name").stringValue();
    }
    std::lock_guard<KxMutex> services(m_serviceLock);
    if (!servicesConnected()) {
        return result(kOffline);
    }
    return result(m_editorService->savePreset(setlist, preset, name));
}

// Prefers the unit's own contents, fetched and converted through a temporary preset. If the unit
// is offline, or a fetch, import or save fails, the negative code leads to the local edit buffer
// being saved instead.
std::int32_t OrvexEditBufferContext::saveToBuffer(bool clearModified, KxBuffer& out) {
    KxBuffer blob;
    EditBufferStatus status;
    std::int32_t code = kOffline;
    {
        std::lock_guard<KxMutex> services(m_serviceLock);
        if (servicesConnected()) {
            code = m_editorService->getEditBufferPreset(blob, &status, nullptr);
        }
    }
    if (code >= 0) {
        KxOrvexPresetContext context;
        std::uint32_t device = 0;
        std::uint32_t deviceVersion = 0;
        {
            // The context and device numbers are copied out so that the import can run without
            // holding m_modelLock.
            std::lock_guard<KxMutex> model(m_modelLock);
            context = m_presetContext;
            device = m_editBuffer.device();
            deviceVersion = m_editBuffer.deviceVersion();
        }
        KxOrvexPreset copy(device, deviceVersion);
        code = copy.importDevicePreset(&context, blob.data(), blob.length(), true);
        if (code >= 0) {
            // The name comes from the status returned with the blob and is set after the import,
            // so the import cannot replace it.
            copy.setMetaValue(KxVariant(KxEdLibPresetV5::kFileMetaGroup), "name", KxVariant(status.name));
            out.clear();
            code = copy.saveToBuffer(out);
        }
    }
    std::lock_guard<KxMutex> model(m_modelLock);
    if (code < 0) {
        // A failed attempt above may already have written to out, so it is emptied before the
        // local copy is saved.
        out.clear();
        code = m_editBuffer.saveToBuffer(out);
        if (code >= 0) {
            code = 0;
        }
    }
    if (clearModified) {
        m_editBuffer.setDirty(false);
    }
    return result(code);
}
