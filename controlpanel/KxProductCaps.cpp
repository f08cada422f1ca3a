/*
 * Holds a constant table of products and finds rows by the low 16 bits of an id, so 0x00015061
 * finds the row of 0x5061. The group tests compare the same 16 bits with their own short lists and
 * do not read the table, so a new product may need an entry in both places.
 */
#include "controlpanel/KxProductCaps.h"

#include <initializer_list>

namespace {

// Every row made this way has tab word 0, depths 16 and 24, and rates 44100 and 48000; the -1
// entries fill the rest of each list and end it.
#define KX_PRODUCT(id, picture)                                                                              \
    {                                                                                                        \
        id, picture, 0, {16, 24, -1, -1, -1}, {                                                              \
            44100, 48000, -1, -1, -1                                                                         \
        }                                                                                                    \
    }

const KxProductCaps kProducts[] = {
    KX_PRODUCT(0x5057, "DEVICE_5057"), KX_PRODUCT(0x5058, "DEVICE_5058"), KX_PRODUCT(0x414D, "DEVICE_414D"),
    KX_PRODUCT(0x4156, "DEVICE_4156"), KX_PRODUCT(0x4157, "DEVICE_4157"), KX_PRODUCT(0x5059, "DEVICE_5059"),
    KX_PRODUCT(0x5167, "DEVICE_5167"), KX_PRODUCT(0x5061, "DEVICE_5061"), KX_PRODUCT(0x5062, "DEVICE_5062"),
    KX_PRODUCT(0x5064, "DEVICE_5064"), KX_PRODUCT(0x5066, "DEVICE_5066"), KX_PRODUCT(0x5063, "DEVICE_5063"),
    KX_PRODUCT(0x5065, "DEVICE_5065"), KX_PRODUCT(0x4241, "DEVICE_4241"), KX_PRODUCT(0x4242, "DEVICE_4242"),
};

#undef KX_PRODUCT

// Only `productId` is masked, so an id listed in a group must itself fit in 16 bits.
bool low16In(std::uint32_t productId, std::initializer_list<std::uint32_t> group) {
    for (std::uint32_t id : group) {
        if ((productId & 0xFFFF) == id) {
            return true;
        }
    }
    return false;
}

} // namespace

const KxProductCaps* KxLookupProductCaps(std::uint32_t productId) {
    for (const KxProductCaps& row : kProducts) {
        if ((row.productId & 0xFFFF) == (productId & 0xFFFF)) {
            return &row;
        }
    }
    return nullptr;
}

int KxProductCapsCount() {
    return static_cast<int>(sizeof kProducts / sizeof kProducts[0]);
}

// The pointer leads into the static table and must not be freed; an index outside the table gives
// null.
const KxProductCaps* KxProductCapsRow(int index) {
    return index >= 0 && index < KxProductCapsCount() ? &kProducts[index] : nullptr;
}

bool KxIsProductGroupF1(std::uint32_t productId) {
    return low16In(productId, {0x5061, 0x5062, 0x5064, 0x5066});
}

bool KxIsProductGroupF2(std::uint32_t productId) {
    return low16In(productId, {0x5063, 0x5065});
}

bool KxIsProductGroupG(std::uint32_t productId) {
    return low16In(productId, {0x4241, 0x4242});
}
