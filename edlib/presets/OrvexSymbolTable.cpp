/*
 * Reads a JSON array of models into entries that can be found by number or by name. The arrays own
 * the entries, and the hash tables hold the same pointers for lookup by text. An entry's index
 * equals its place in its array, so a number from one lookup can be passed to another.
 */
#include "edlib/presets/OrvexSymbolTable.h"

#include "foundation/KxJson.h"
#include "foundation/KxVariant.h"

#include <memory>

namespace {

constexpr std::uint32_t kModelBuckets = 1031;
constexpr std::uint32_t kParamBuckets = 19;

} // namespace

OrvexSymbolTable::ModelEntry::ModelEntry() : paramsByName(kParamBuckets) {}

OrvexSymbolTable::ModelEntry::~ModelEntry() {
    // Entries are freed through the array because it holds all of them; nameless ones are absent
    // from paramsByName.
    for (int i = 0; i < params.count(); ++i) {
        delete params.at(i);
    }
}

OrvexSymbolTable::OrvexSymbolTable() : m_modelsBySymbol(kModelBuckets) {}

OrvexSymbolTable::~OrvexSymbolTable() {
    for (int i = 0; i < m_models.count(); ++i) {
        delete m_models.at(i);
    }
}

std::int32_t OrvexSymbolTable::load(const KxBuffer& buffer) {
    KxVariant root;
    if (!KxJsonParse(buffer, root) || root.type() != KxVariant::TypeArray) {
        return -1;
    }
    // A further load continues the numbering: with 100 models present, its first element becomes
    // model 100.
    const std::int32_t base = m_models.count();
    for (int i = 0; i < root.count(); ++i) {
        const KxVariant& element = root.itemAt(i);
        auto model = std::make_unique<ModelEntry>();
        model->index = base + i;
        // A missing member, a member that is not a string and an element that is not a
        // dictionary all read as the empty text here.
        model->symbol = element.valueForKey("symbol").stringValue();
        const KxVariant& names = element.valueForKey("parameters");
        const bool listed = names.type() == KxVariant::TypeArray;
        // A dictionary contributes only its count: one with 3 members gives parameters 0 to 2
        // without names. paramSymbol then returns empty text for them, and paramIndex does not
        // find them.
        const int nameCount = listed || names.type() == KxVariant::TypeDictionary ? names.count() : 0;
        for (int j = 0; j < nameCount; ++j) {
            auto param =
                std::make_unique<ParamEntry>(ParamEntry{j, listed ? names.itemAt(j).stringValue() : ""});
            // The unique_ptr keeps ownership until the array has taken the pointer, so the throw
            // does not leak the entry. release must stay after the append.
            if (!model->params.append(param.get())) {
                throw eKxExceptionNoMemory;
            }
            ParamEntry* entry = param.release();
            // An empty name names nothing: a lookup of "" must not find the first nameless entry.
            if (!entry->name.isEmpty()) {
                model->paramsByName.insert(entry->name, entry);
            }
        }
        if (!m_models.append(model.get())) {
            throw eKxExceptionNoMemory;
        }
        // From here m_models owns the entry. Had the append failed, the unique_ptr would have
        // freed the model together with its parameters.
        ModelEntry* entry = model.release();
        if (!entry->symbol.isEmpty()) {
            m_modelsBySymbol.insert(entry->symbol, entry);
        }
    }
    return 0;
}

const OrvexSymbolTable::ModelEntry* OrvexSymbolTable::modelAt(std::int32_t index) const {
    // The unsigned cast covers both ends in one comparison, as -1 turns into 4294967295 and lies
    // past every count.
    return static_cast<std::uint32_t>(index) < static_cast<std::uint32_t>(m_models.count())
               ? m_models.at(index)
               : nullptr;
}

std::int32_t OrvexSymbolTable::modelIndex(const KxString& model) const {
    ModelEntry* entry = nullptr;
    return m_modelsBySymbol.find(model, entry) ? entry->index : -1;
}

const char* OrvexSymbolTable::modelSymbol(std::int32_t index) const {
    const ModelEntry* entry = modelAt(index);
    // The text belongs to the entry, which lives until the table is destroyed, so the caller must
    // not free it or keep it longer than the table.
    return entry != nullptr ? entry->symbol.c_str() : nullptr;
}

std::int32_t OrvexSymbolTable::paramIndex(std::int32_t modelIndex, const KxString& param) const {
    const ModelEntry* model = modelAt(modelIndex);
    ParamEntry* entry = nullptr;
    // Each model has its own name table, so the same parameter name can have different numbers in
    // two models.
    return model != nullptr && model->paramsByName.find(param, entry) ? entry->index : -1;
}

const char* OrvexSymbolTable::paramSymbol(std::int32_t modelIndex, std::int32_t paramIndex) const {
    const ModelEntry* model = modelAt(modelIndex);
    if (model == nullptr ||
        static_cast<std::uint32_t>(paramIndex) >= static_cast<std::uint32_t>(model->params.count())) {
        return nullptr;
    }
    return model->params.at(paramIndex)->name.c_str();
}
