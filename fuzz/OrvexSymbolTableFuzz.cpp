// Loads arbitrary bytes as a symbol table. A refused text leaves the table as it was; a loaded
// one answers every name it holds with a number whose entry bears that name.
#include "edlib/presets/OrvexSymbolTable.h"
#include "foundation/KxBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    static const char kSeed[] = R"([{"symbol": "Seed", "parameters": ["s"]}])";
    OrvexSymbolTable table;
    check(table.load(KxBuffer(kSeed, sizeof(kSeed) - 1)) == 0);
    if (table.load(KxBuffer(data, static_cast<std::uint32_t>(size))) != 0) {
        check(table.modelSymbol(1) == nullptr && table.modelIndex("Seed") == 0);
        return 0;
    }
    for (std::int32_t model = 0; table.modelSymbol(model) != nullptr; ++model) {
        const char* symbol = table.modelSymbol(model);
        if (*symbol != 0) {
            const std::int32_t found = table.modelIndex(symbol);
            check(found >= 0 && found <= model && std::strcmp(table.modelSymbol(found), symbol) == 0);
        }
        for (std::int32_t param = 0; table.paramSymbol(model, param) != nullptr; ++param) {
            const char* name = table.paramSymbol(model, param);
            if (*name != 0) {
                const std::int32_t at = table.paramIndex(model, name);
                check(at >= 0 && at <= param && std::strcmp(table.paramSymbol(model, at), name) == 0);
            }
        }
    }
    return 0;
}
