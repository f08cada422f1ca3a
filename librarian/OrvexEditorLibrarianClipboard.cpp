// The facade's clipboard slots and its controller-parameter request: each runs on the current
// context under the librarian's lock.

#include "librarian/OrvexEditorLibrarian.h"

#include "librarian/context/OrvexEditBufferContext.h"

#include <mutex>

// Each clipboard slot shares one context call with its query twin, and the last argument picks
// between them: false carries out the copy or paste, true only asks whether it could be done. The
// lock covers both the null test and the call, and without a context all four return kNoContext.
std::int32_t OrvexEditorLibrarian::copy(std::int32_t dsp, const KxVariant& source) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->copy(dsp, source.stringValue(), false) : kNoContext;
}

std::int32_t OrvexEditorLibrarian::canCopy(std::int32_t dsp, const KxVariant& source) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->copy(dsp, source.stringValue(), true) : kNoContext;
}

std::int32_t OrvexEditorLibrarian::paste(std::int32_t dsp, const KxVariant& target) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->paste(dsp, target, false) : kNoContext;
}

std::int32_t OrvexEditorLibrarian::canPaste(std::int32_t dsp, const KxVariant& target) {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_currentContext ? m_currentContext->paste(dsp, target, true) : kNoContext;
}

std::int32_t OrvexEditorLibrarian::setControllerParameter(const KxVariant& name, const KxVariant& parameter) {
    // The name is tested before the lock is taken, so a wrong name gives kBadEdit whether or not a
    // context exists.
    if (name.stringValue() != KxString("controller-parameter")) {
        return OrvexEditBufferContext::kBadEdit;
    }
    std::lock_guard<KxMutex> lock(m_mutex);
    // Having no context is not an error here, unlike in the clipboard slots: the call still
    // returns 0.
    if (m_currentContext) {
        m_currentContext->resendControllerAssignment(parameter.stringValue());
    }
    return 0;
}
