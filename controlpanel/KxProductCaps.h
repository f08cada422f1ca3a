#pragma once
// The panel's product table: what each product of the device families offers in the driver tab.

#include <cstdint>

struct KxProductCaps {
    std::uint32_t productId;
    // The PNG resource with the device's picture; a name without a resource leaves it empty.
    const char* pictureName;
    // 0: the driver tab is shown.
    std::uint32_t tabWord;
    // -1 ends each list.
    std::int32_t bitDepths[5];
    std::int32_t sampleRates[5];
};

// The first row whose product id matches on the low 16 bits; null when none.
const KxProductCaps* KxLookupProductCaps(std::uint32_t productId);
int KxProductCapsCount();
const KxProductCaps* KxProductCapsRow(int index);

bool KxIsProductGroupF1(std::uint32_t productId);
bool KxIsProductGroupF2(std::uint32_t productId);
bool KxIsProductGroupG(std::uint32_t productId);
