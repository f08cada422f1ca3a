#pragma once
// Model definitions parsed from a text and installed as the process-wide definitions of the preset
// model for as long as the scope lives.

#include "edlib/KxEdLibModelDefs.h"

#include <memory>
#include <string>

class KxOrvexModelScope {
public:
    explicit KxOrvexModelScope(const std::string& text);
    ~KxOrvexModelScope();
    KxOrvexModelScope(const KxOrvexModelScope&) = delete;
    KxOrvexModelScope& operator=(const KxOrvexModelScope&) = delete;

    // False when the text did not parse; nothing is installed then.
    bool installed() const { return m_installed; }
    const KxEdLibModelDefs& definitions() const { return *m_definitions; }

private:
    std::unique_ptr<KxEdLibModelDefs> m_definitions;
    bool m_installed = false;
};
