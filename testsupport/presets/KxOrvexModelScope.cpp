/*
 * Installs the parsed definitions by raw pointer; the destructor's body clears that pointer before
 * the member frees them.
 */
#include "testsupport/presets/KxOrvexModelScope.h"

#include "edlib/presets/KxOrvexModelDefs.h"
#include "foundation/KxBuffer.h"

KxOrvexModelScope::KxOrvexModelScope(const std::string& text) : m_definitions(new KxEdLibModelDefs) {
    const KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
    m_installed = !text.empty() && m_definitions->loadFromBuffer(buffer);
    if (m_installed) {
        KxOrvexSetModelDefinitions(m_definitions.get());
    }
}

KxOrvexModelScope::~KxOrvexModelScope() {
    if (m_installed) {
        // Sets null instead of restoring earlier definitions, so scopes must not overlap.
        KxOrvexSetModelDefinitions(nullptr);
    }
}
