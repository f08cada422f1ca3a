/*
 * Turns locator text into a descriptor dictionary. KxEdLibParseLocator cuts the scheme off at the
 * first colon, handles file URLs itself and hands device locators, split into authority and path,
 * to KxEdLibParseDeviceLocator, which decodes the path, splits it at slashes and reads the numbers
 * strictly. Both parsers clear the caller's descriptor first and fill it only when everything has
 * parsed, so a refused locator leaves it empty. A failed text copy throws instead of returning
 * false.
 */
#include "edlib/KxEdLibLocator.h"

#include "foundation/KxException.h"
#include "foundation/KxPath.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Matches the six characters that isspace accepts in the C locale, but without depending on the
// locale or on the sign of char.
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

KxString fromBytes(const char* bytes, std::size_t length) {
    KxString text;
    if (length > 0 && !text.assignBytes(bytes, length)) {
        throw eKxExceptionNoMemory;
    }
    return text;
}

// The notation of strtoul and strtol with base 0, with the ranges of 32-bit numbers: a
// magnitude beyond 32 bits is refused instead of clamped. The empty text reads as 0.
bool parseMagnitude(const char* text, bool& negative, std::uint64_t& magnitude) {
    negative = false;
    magnitude = 0;
    if (*text == 0) {
        return true;
    }
    while (isSpace(*text)) {
        ++text;
    }
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
    }
    // strtoull would itself skip more blanks and take another sign, so a digit is required here:
    // "- 5" and "+-5" are refused, and so is text of blanks alone.
    if (*text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would spoil a good
    // number.
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 0);
    // Anything left over refuses the text: "12x" stops at the x, and "08" is octal and stops at
    // the 8.
    if (errno == ERANGE || *end != 0 || value > UINT32_MAX) {
        return false;
    }
    magnitude = value;
    return true;
}

// As strtoul reads it: a minus sign negates modulo 2^32.
bool parseUnsigned(const KxString& text, std::uint32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!parseMagnitude(text.c_str(), negative, magnitude)) {
        return false;
    }
    // "-1" gives 4294967295.
    value = negative ? std::uint32_t(0u - std::uint32_t(magnitude)) : std::uint32_t(magnitude);
    return true;
}

bool parseSigned(const KxString& text, std::int32_t& value) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (!parseMagnitude(text.c_str(), negative, magnitude) ||
        magnitude > (negative ? std::uint64_t(INT32_MAX) + 1 : std::uint64_t(INT32_MAX))) {
        return false;
    }
    // Negated in 64 bits because 2147483648, allowed with a minus sign only, has no positive
    // 32-bit counterpart.
    value = negative ? std::int32_t(-std::int64_t(magnitude)) : std::int32_t(magnitude);
    return true;
}

} // namespace

KxString KxEdLibPercentDecode(const KxString& text) {
    const char* bytes = text.c_str();
    const std::size_t length = text.byteLength();
    std::string decoded;
    decoded.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        // A "%" with fewer than two characters after it is kept as text.
        if (bytes[i] == '%' && i + 2 < length && hexDigit(bytes[i + 1]) >= 0 && hexDigit(bytes[i + 2]) >= 0) {
            const char byte = char(hexDigit(bytes[i + 1]) * 16 + hexDigit(bytes[i + 2]));
            if (byte != 0) {
                decoded += byte;
                // Skips the two digits; the loop steps past the "%". Decoded bytes are not scanned
                // again, so "%2541" becomes "%41".
                i += 2;
                continue;
            }
        }
        decoded += bytes[i];
    }
    return fromBytes(decoded.data(), decoded.size());
}

void KxEdLibSplitText(const KxString& text, char16_t separator, KxArray<KxString>& parts) {
    parts.removeAll();
    KxString encoded;
    encoded.append(separator);
    const char* sep = encoded.c_str();
    const std::size_t sepLength = encoded.byteLength();
    const char* start = text.c_str();
    // An empty separator would match at every position without advancing, and the loop would not
    // end.
    const char* found = sepLength == 0 ? nullptr : std::strstr(start, sep);
    while (found != nullptr) {
        if (!parts.append(fromBytes(start, std::size_t(found - start)))) {
            throw eKxExceptionNoMemory;
        }
        start = found + sepLength;
        found = std::strstr(start, sep);
    }
    // The rest after the last separator is a part even when empty: "a/" gives "a" and "", and
    // empty text gives one empty part. Callers may therefore read part 0 unchecked.
    if (!parts.append(fromBytes(start, std::strlen(start)))) {
        throw eKxExceptionNoMemory;
    }
}

bool KxEdLibParseDeviceLocator(const KxString& authority, const KxString& path,
                               KxEdLibLocatorDescriptor& descriptor) {
    descriptor = KxEdLibLocatorDescriptor();
    const char* auth = authority.c_str();
    const char* colon = std::strchr(auth, ':');
    // Only the first colon separates, so the UDID may contain colons. An empty device text reads
    // as 0.
    const KxString deviceText = colon == nullptr ? authority : fromBytes(auth, std::size_t(colon - auth));
    const KxString udid = colon == nullptr ? KxString() : KxString(colon + 1);
    std::uint32_t device = 0;
    if (!parseUnsigned(deviceText, device)) {
        return false;
    }

    KxArray<KxString> parts;
    // Decoding comes before splitting, so "%2F" separates parts just as "/" does.
    KxEdLibSplitText(KxEdLibPercentDecode(path), u'/', parts);
    const KxString& object = parts.at(0);
    std::uint32_t folder = kNone;
    std::uint32_t index = kNone;
    if (object == KxString("preset")) {
        std::int32_t signedFolder = -1;
        if ((parts.count() > 1 && !parseSigned(parts.at(1), signedFolder)) ||
            (parts.count() > 2 && !parseUnsigned(parts.at(2), index))) {
            return false;
        }
        // An absent folder is still -1 here and turns into 4294967295, the same value as kNone. An
        // empty one, as in "preset//3", has been read as 0.
        folder = std::uint32_t(signedFolder);
    } else if (object == KxString("ir")) {
        if (parts.count() > 1 && !parseUnsigned(parts.at(1), index)) {
            return false;
        }
    } else {
        return false;
    }
    KxEdLibLocatorDescriptor filled;
    filled[KxString("type")] = KxVariant(std::uint32_t(2));
    filled[KxString("device")] = KxVariant(device);
    filled[KxString("udid")] = KxVariant(udid);
    filled[KxString("object")] = KxVariant(object);
    filled[KxString("folder")] = KxVariant(folder);
    filled[KxString("index")] = KxVariant(index);
    descriptor = filled;
    return true;
}

bool KxEdLibParseLocator(const KxString& locator, KxEdLibLocatorDescriptor& descriptor) {
    descriptor = KxEdLibLocatorDescriptor();
    const char* text = locator.c_str();
    const char* colon = std::strchr(text, ':');
    if (colon == nullptr) {
        return false;
    }
    const KxString scheme = fromBytes(text, std::size_t(colon - text));
    if (scheme == KxString("file")) {
        KxString path;
        if (!KxPathFromFileUrl(locator, path)) {
            return false;
        }
        KxEdLibLocatorDescriptor filled;
        filled[KxString("type")] = KxVariant(std::uint32_t(1));
        filled[KxString("path")] = KxVariant(path);
        descriptor = filled;
        return true;
    }
    if (scheme != KxString("kxdevice")) {
        return false;
    }
    KxString authority;
    KxString path;
    // Without "//" the authority stays empty, so "kxdevice:ir/3" means index 3 on device 0. The
    // second test runs only if the first matched, so nothing past the terminator is read.
    if (colon[1] == '/' && colon[2] == '/') {
        const char* from = colon + 3;
        const char* slash = std::strchr(from, '/');
        authority = slash == nullptr ? KxString(from) : fromBytes(from, std::size_t(slash - from));
        path = slash == nullptr ? KxString() : KxString(slash + 1);
    } else {
        path = KxString(colon + 1);
    }
    return KxEdLibParseDeviceLocator(authority, path, descriptor);
}
