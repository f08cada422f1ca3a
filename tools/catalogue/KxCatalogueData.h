#pragma once
// The catalogue as the programs read it from a data folder: the model definitions of every file
// whose extension is exactly "models" (in name order) and the symbol table "orvex.sym".

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/OrvexSymbolTable.h"

#include <string>

class KxCatalogueData {
public:
    // False, with the reason in error, when a file cannot be read or does not parse.
    bool load(const std::string& folder, std::string& error);

    KxEdLibModelDefs& definitions() { return m_definitions; }
    const OrvexSymbolTable& symbols() const { return m_symbols; }

private:
    KxEdLibModelDefs m_definitions;
    OrvexSymbolTable m_symbols;
};
