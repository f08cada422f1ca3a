// The facade's loads and saves of the current edit buffer by locator and through buffers.

#include "librarian/OrvexEditorLibrarian.h"

#include "foundation/KxBuffer.h"
#include "foundation/KxFile.h"
#include "librarian/KxOrvexFileTasks.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/internal/KxOrvexObjectLocator.h"

#include <mutex>

// Moves the current edit buffer to or from a preset file, a preset slot on the unit or a memory
// buffer. The locator pair parses its text and branches on the type, while the buffer pair goes
// straight to the context. A missing context is reported before a bad locator. After a successful
// load the context is also told which locator its contents came from.
std::int32_t OrvexEditorLibrarian::saveEditBuffer(const KxString& text) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    KxOrvexObjectLocator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type == KxOrvexObjectLocator::kFile) {
        KxBuffer buffer;
        const std::int32_t result = m_currentContext->saveToBuffer(false, buffer);
        // A negative result from the context is returned before any file is written, so a failed
        // save leaves the target file as it was.
        return result < 0 ? result : bufferToFile(this, buffer, kKxOrvexFilePreset, locator.path, KxString());
    }
    if (locator.type != KxOrvexObjectLocator::kDevice) {
        return -1;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    if (!locator.isOnePreset()) {
        return KxERR_LIBRARIAN_BAD_OBJECT;
    }
    return m_currentContext->saveToDevicePreset(locator.folder, locator.index);
}

std::int32_t OrvexEditorLibrarian::loadEditBuffer(const KxString& text) {
    // Without the librarian lock: the unit's preset-changed notice that a device load waits for
    // takes it on the Notify thread.
    const std::shared_ptr<OrvexEditBufferContext> context = currentContext();
    // The local shared pointer keeps the context alive through the load, even if the librarian
    // drops or replaces its own meanwhile.
    if (!context) {
        return kNoContext;
    }
    KxOrvexObjectLocator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    // A locator that is neither a file nor a device falls through both branches and returns this
    // -1.
    std::int32_t result = -1;
    if (locator.type == KxOrvexObjectLocator::kFile) {
        KxBuffer buffer;
        KxFile file(locator.path);
        result = file.readAll(buffer);
        if (result < 0) {
            return result;
        }
        result = context->loadFromBuffer(buffer);
    } else if (locator.type == KxOrvexObjectLocator::kDevice) {
        if (!locatorMatchesDevice(locator)) {
            return KxERR_LIBRARIAN_OTHER_DEVICE;
        }
        if (!locator.isOnePreset()) {
            return KxERR_LIBRARIAN_BAD_OBJECT;
        }
        result = context->loadFromDevicePreset(locator.folder, locator.index);
    }
    // The text is recorded only after the load, so a failed one leaves the earlier locator in
    // place.
    if (result >= 0) {
        context->setLocatorText(text);
    }
    return result;
}

std::int32_t OrvexEditorLibrarian::saveEditBufferToBuffer(KxBuffer& out) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    return m_currentContext->saveToBuffer(false, out);
}

std::int32_t OrvexEditorLibrarian::loadEditBufferFromBuffer(const KxBuffer& buffer) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (!m_currentContext) {
        return kNoContext;
    }
    const std::int32_t result = m_currentContext->loadFromBuffer(buffer);
    // Contents that came from memory have no locator, so a zero result blanks the one an earlier
    // load left.
    if (result == 0) {
        m_currentContext->setLocatorText(KxString());
    }
    return result;
}
