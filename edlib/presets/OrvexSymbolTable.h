#pragma once
// The device's symbol table as the preset model reads it: model symbols by index and each model's
// parameter names by position. The librarian builds it from the connected device; the preset
// model only looks things up.

#include "foundation/KxString.h"

#include <cstdint>

class OrvexSymbolTable {
public:
    virtual ~OrvexSymbolTable() = default;

    // Index of the model's symbol, -1 when the name is not in the table.
    virtual std::int32_t modelIndex(const KxString& model) const = 0;
    // The symbol at index, null outside the table; empty text for an entry without a symbol.
    virtual const char* modelSymbol(std::int32_t index) const = 0;
    // Position of the name in the model's parameter list; -1 for a model index out of range or a
    // name not in the list.
    virtual std::int32_t paramIndex(std::int32_t modelIndex, const KxString& param) const = 0;
    // The parameter's name, null when either index is out of range; empty text for an entry
    // without a name.
    virtual const char* paramSymbol(std::int32_t modelIndex, std::int32_t paramIndex) const = 0;
};
