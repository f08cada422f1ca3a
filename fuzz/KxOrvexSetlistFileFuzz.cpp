// Loads arbitrary bytes as a setlist file and as a bundle file. Whatever loads must save and load
// again, and after one such round the data is a fixed point: loading what it saves gives the same
// data (the meta holds the time of saving and is left aside).
#include "edlib/presets/KxOrvexBundle.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxJson.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

KxBuffer dataOf(const KxVariant& data) {
    KxBuffer text;
    if (!KxJsonWrite(data, text)) {
        std::abort();
    }
    return text;
}

bool sameBytes(const KxBuffer& a, const KxBuffer& b) {
    return a.length() == b.length() && (a.length() == 0 || std::memcmp(a.data(), b.data(), a.length()) == 0);
}

// Saves what loaded into out and returns its data as text; aborts when it does not save.
template <typename Kept> KxBuffer save(const Kept& loaded, KxBuffer& out) {
    KxVariant data, meta;
    if (loaded.saveToBuffer(out) != 0 || loaded.toVariant(data, meta) != 0) {
        std::abort();
    }
    return dataOf(data);
}

// Loads a file saved before into a fresh object, as a reader makes one, and saves it again.
template <typename Kept> KxBuffer roundTrip(const KxBuffer& in, KxBuffer& out) {
    Kept again(nullptr, KxOrvexSetlist::kUnknownDevice, 0);
    if (again.loadFromBuffer(in) != 0) {
        std::abort();
    }
    return save(again, out);
}

template <typename Kept> void check(const std::uint8_t* data, std::uint32_t length) {
    Kept loaded(nullptr, KxOrvexSetlist::kUnknownDevice, 0);
    if (loaded.loadFromBuffer(data, length) != 0) {
        return;
    }
    KxBuffer first, second, third;
    save(loaded, first);
    const KxBuffer secondData = roundTrip<Kept>(first, second);
    const KxBuffer thirdData = roundTrip<Kept>(second, third);
    if (!sameBytes(secondData, thirdData)) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > UINT32_MAX) {
        return 0;
    }
    check<KxOrvexSetlist>(data, static_cast<std::uint32_t>(size));
    check<KxOrvexBundle>(data, static_cast<std::uint32_t>(size));
    return 0;
}
