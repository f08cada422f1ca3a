#pragma once
// A symbol table for tests: models and their parameter names given as plain lists.

#include "edlib/presets/OrvexSymbolTable.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// g++ 12 at -O2 inlines a lookup past the end of a table of constant size into the test and
// warns about the subscript on the branch that hasModel() rules out (-Warray-bounds).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"

class KxOrvexTestSymbolTable : public OrvexSymbolTable {
public:
    struct Model {
        std::string symbol;
        std::vector<std::string> params;
    };

    explicit KxOrvexTestSymbolTable(std::vector<Model> models) : m_models(std::move(models)) {}

    std::int32_t modelIndex(const KxString& model) const override {
        for (std::size_t i = 0; i < m_models.size(); ++i) {
            if (!m_models[i].symbol.empty() && m_models[i].symbol == model.c_str()) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }

    const char* modelSymbol(std::int32_t index) const override {
        return hasModel(index) ? m_models[std::size_t(index)].symbol.c_str() : nullptr;
    }

    std::int32_t paramIndex(std::int32_t model, const KxString& param) const override {
        if (!hasModel(model)) {
            return -1;
        }
        const std::vector<std::string>& params = m_models[std::size_t(model)].params;
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (!params[i].empty() && params[i] == param.c_str()) {
                return static_cast<std::int32_t>(i);
            }
        }
        return -1;
    }

    const char* paramSymbol(std::int32_t model, std::int32_t param) const override {
        if (!hasModel(model) || param < 0) {
            return nullptr;
        }
        const std::vector<std::string>& params = m_models[std::size_t(model)].params;
        return std::size_t(param) < params.size() ? params[std::size_t(param)].c_str() : nullptr;
    }

private:
    bool hasModel(std::int32_t index) const { return index >= 0 && std::size_t(index) < m_models.size(); }

    std::vector<Model> m_models;
};

#pragma GCC diagnostic pop
