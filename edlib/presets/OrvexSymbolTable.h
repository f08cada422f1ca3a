#pragma once
// The device's symbol table: model symbols by number and each model's parameter names by
// position, read from "orvex.sym" (a JSON array, element i model i). Filled once before any
// context exists and only read afterwards, so the lookups do not lock. The lookups are virtual
// so that tests can hand the preset model a table of their own.

#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxHashTable.h"
#include "foundation/KxString.h"

#include <cstdint>

class OrvexSymbolTable {
public:
    OrvexSymbolTable();
    virtual ~OrvexSymbolTable();
    OrvexSymbolTable(const OrvexSymbolTable&) = delete;
    OrvexSymbolTable& operator=(const OrvexSymbolTable&) = delete;

    // Appends the models of the file's bytes: 0, or -1 with the table unchanged when the text is
    // not JSON or its root is not an array.
    std::int32_t load(const KxBuffer& buffer);

    // Number of the model with the symbol, -1 when no model has it (or the symbol is empty).
    virtual std::int32_t modelIndex(const KxString& model) const;
    // The symbol of the model number, null outside the table; empty text for a model without one.
    virtual const char* modelSymbol(std::int32_t index) const;
    // Number of the name in the model's parameter list; -1 for a model number out of range or a
    // name not in the list.
    virtual std::int32_t paramIndex(std::int32_t modelIndex, const KxString& param) const;
    // The parameter's name, null when either number is out of range; empty text for an entry
    // without a name.
    virtual const char* paramSymbol(std::int32_t modelIndex, std::int32_t paramIndex) const;

private:
    struct ParamEntry {
        std::int32_t index;
        KxString name;
    };
    struct ModelEntry {
        ModelEntry();
        ~ModelEntry();
        std::int32_t index = 0;
        KxString symbol;
        KxArray<ParamEntry*> params;
        KxHashTable<KxString, ParamEntry*> paramsByName;
    };

    const ModelEntry* modelAt(std::int32_t index) const;

    KxArray<ModelEntry*> m_models;
    KxHashTable<KxString, ModelEntry*> m_modelsBySymbol;
};
