// Feeds arbitrary display formats from the control definitions to the display formatter, with a
// value taken from the input's first eight bytes. Any text must format without reading an
// argument that is not there; a format without "%" must come back unchanged.
#include "app/controllayer/internal/DisplayFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    double value = 0.0;
    if (size >= sizeof(value)) {
        std::memcpy(&value, data, sizeof(value));
        data += sizeof(value);
        size -= sizeof(value);
    }
    const QString format = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    const QString text = formatDisplayValue(format, value);
    if (!format.contains(QLatin1Char('%')) && text != format) {
        std::abort();
    }
    return 0;
}
