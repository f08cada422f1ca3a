/*
 * Maps one UTF-16 unit to its folded form: A to Z by arithmetic, other values by a linear table
 * search that ends at the entry whose value is 0.
 */
#include "vaderadado/foundation/internal/KxCaseFold.h"

#include "vaderadado/foundation/internal/KxCaseFoldTable.h"

namespace kxdrv {

std::uint16_t foldCase(std::uint16_t value) {
    if (value >= 'A' && value <= 'Z') {
        return static_cast<std::uint16_t>(value + ('a' - 'A'));
    }
    for (const KxFoldPair* pair = kKxFoldTable; pair->value != 0; ++pair) {
        if (pair->value == value) {
            return pair->folded;
        }
    }
    return value;
}

std::uint32_t foldTableSize() {
    // The closing zero entry is not counted.
    return sizeof(kKxFoldTable) / sizeof(kKxFoldTable[0]) - 1;
}

} // namespace kxdrv
