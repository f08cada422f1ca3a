/*
 * Most functions here work on a UTF-16 copy: units takes the text out of a KxStringEx,
 * std::u16string searches or cuts it, and fromUnits makes a string of the result. Positions
 * therefore index 16-bit units of that copy, not UTF-8 bytes, and position turns a miss into -1.
 * Functions that edit in place, such as truncateAt and removeChars, build the new text first and
 * then assign it. The number parsers and toTruth read the UTF-8 bytes of c_str() directly.
 */
#include "vaderadado/foundation/KxStringExOps.h"

#include "platform/win32/WinCodePage.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/foundation/internal/KxCaseFold.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kxdrv {

namespace {

std::u16string units(KxStringEx& text) {
    char16_t* wide = text.toWide();
    std::u16string out = wide != nullptr ? std::u16string(wide) : std::u16string();
    KxStringEx::freeWide(wide);
    return out;
}

// assignWide gets only a pointer, so a zero unit inside the value ends the resulting string there.
KxStringEx fromUnits(const std::u16string& value) {
    KxStringEx out;
    out.assignWide(value.c_str());
    return out;
}

std::u16string folded(std::u16string value) {
    for (char16_t& c : value) {
        c = foldCase(c);
    }
    return value;
}

int position(std::size_t at) {
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

// The partner of a lower-case value in the folding table.
char16_t upper(char16_t c) {
    if (c >= 'a' && c <= 'z') {
        return static_cast<char16_t>(c - 'a' + 'A');
    }
    if (c < 0x80) {
        return c;
    }
    // foldCase leads only towards the folded form, so the partner is found by trying the values in
    // turn; the lowest one that folds to c wins. A c without a partner goes through the whole
    // range and comes back unchanged.
    for (std::uint32_t value = 0x80; value <= 0xFFFF; ++value) {
        if (value != c && foldCase(static_cast<std::uint16_t>(value)) == c) {
            return static_cast<char16_t>(value);
        }
    }
    return c;
}

bool isBlank(char16_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32;
}

int hexDigit(char16_t c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

} // namespace

KxStringEx stringFromCodePoint(std::uint16_t value) {
    return fromUnits(std::u16string(1, static_cast<char16_t>(value)));
}

KxStringEx stringFromUnsigned(std::uint32_t value) {
    KxStringEx out;
    out.format("%u", value);
    return out;
}

KxStringEx stringFromSigned(std::int32_t value) {
    KxStringEx out;
    out.format("%d", value);
    return out;
}

KxStringEx stringFromUnsigned16(std::uint16_t value) {
    KxStringEx out;
    out.format("%hu", value);
    return out;
}

KxStringEx stringFromSigned16(std::int16_t value) {
    KxStringEx out;
    out.format("%hd", value);
    return out;
}

KxStringEx stringFromDouble(double value) {
    KxStringEx out;
    out.format("%f", value);
    return out;
}

KxStringEx stringFromCodePage(const char* text, std::uint32_t codePage) {
    if (text == nullptr) {
        return KxStringEx("");
    }
    // The length -1 makes the call read up to the terminator and count it too: two ASCII bytes
    // give 3 units. Zero means the conversion failed, and the result is then empty.
    const int units = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (units <= 0) {
        return KxStringEx("");
    }
    std::u16string wide(static_cast<std::size_t>(units), u'\0');
    MultiByteToWideChar(codePage, 0, text, -1, wide.data(), units);
    // Going through c_str() rebuilds the text up to its first zero and so drops the counted
    // terminator.
    return fromUnits(wide.c_str());
}

char* toCodePage(KxStringEx& text, std::uint32_t codePage) {
    const std::u16string wide = units(text);
    const int bytes = WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return nullptr;
    }
    char* out = new char[static_cast<std::size_t>(bytes)];
    WideCharToMultiByte(codePage, 0, wide.c_str(), -1, out, bytes, nullptr, nullptr);
    return out;
}

int findChar(KxStringEx& text, std::uint16_t value, int from) {
    return from < 0
               ? -1
               : position(units(text).find(static_cast<char16_t>(value), static_cast<std::size_t>(from)));
}

int findCharReverse(KxStringEx& text, std::uint16_t value, int from) {
    return position(units(text).rfind(static_cast<char16_t>(value),
                                      from < 0 ? std::u16string::npos : static_cast<std::size_t>(from)));
}

// Folding replaces unit by unit, so a position in the folded copy is also a position in the text.
// An empty needle matches at from itself as long as from is not beyond the end.
int findText(KxStringEx& text, KxStringEx& needle, bool fold, int from) {
    if (from < 0) {
        return -1;
    }
    const std::u16string haystack = fold ? folded(units(text)) : units(text);
    const std::u16string wanted = fold ? folded(units(needle)) : units(needle);
    return position(haystack.find(wanted, static_cast<std::size_t>(from)));
}

int findTextReverse(KxStringEx& text, KxStringEx& needle, bool fold, int from) {
    const std::u16string haystack = fold ? folded(units(text)) : units(text);
    const std::u16string wanted = fold ? folded(units(needle)) : units(needle);
    return position(haystack.rfind(wanted, from < 0 ? std::u16string::npos : static_cast<std::size_t>(from)));
}

int findAnyOf(KxStringEx& text, KxStringEx& set, int from) {
    return from < 0 ? -1 : position(units(text).find_first_of(units(set), static_cast<std::size_t>(from)));
}

int compareText(KxStringEx& a, KxStringEx& b, std::uint32_t n, bool fold) {
    std::u16string left = fold ? folded(units(a)) : units(a);
    std::u16string right = fold ? folded(units(b)) : units(b);
    // substr stops at the end of a shorter text. "abc" and "abd" are equal for n = 2, while a text
    // shorter than n still sorts before a longer one that begins with it.
    if (n != 0) {
        left = left.substr(0, n);
        right = right.substr(0, n);
    }
    const int order = left.compare(right);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

KxStringEx leftPart(KxStringEx& text, std::uint32_t n) {
    return fromUnits(units(text).substr(0, n));
}

KxStringEx rightPart(KxStringEx& text, std::uint32_t n) {
    const std::u16string all = units(text);
    // Without the first test the subtraction would wrap, as for 3 units with n = 5. With n = 2,
    // "abc" gives substr(1), which is "bc".
    return fromUnits(n >= all.size() ? all : all.substr(all.size() - n));
}

KxStringEx middlePart(KxStringEx& text, std::uint32_t at, std::uint32_t count) {
    const std::u16string all = units(text);
    // substr throws when it starts past the end, so such a position gives empty text instead; a
    // count that reaches too far is cut.
    return fromUnits(at >= all.size() ? std::u16string() : all.substr(at, count));
}

void truncateAt(KxStringEx& text, std::uint32_t at) {
    const std::u16string all = units(text);
    if (at < all.size()) {
        text = fromUnits(all.substr(0, at));
    }
}

bool replaceCharAt(KxStringEx& text, std::uint32_t at, std::uint16_t value) {
    std::u16string all = units(text);
    if (at >= all.size()) {
        return false;
    }
    all[at] = static_cast<char16_t>(value);
    text = fromUnits(all);
    return true;
}

KxStringEx lowerCase(KxStringEx& text) {
    return fromUnits(folded(units(text)));
}

KxStringEx upperCase(KxStringEx& text) {
    std::u16string all = units(text);
    for (char16_t& c : all) {
        c = upper(c);
    }
    return fromUnits(all);
}

void trimLeading(KxStringEx& text) {
    const std::u16string all = units(text);
    std::size_t at = 0;
    while (at < all.size() && isBlank(all[at])) {
        ++at;
    }
    // For text of blanks alone, at equals the size, which substr still accepts, and the result is
    // empty.
    text = fromUnits(all.substr(at));
}

void trimTrailing(KxStringEx& text) {
    std::u16string all = units(text);
    while (!all.empty() && isBlank(all.back())) {
        all.pop_back();
    }
    text = fromUnits(all);
}

void removeChars(KxStringEx& text, KxStringEx& set) {
    const std::u16string chars = units(set);
    std::u16string kept;
    for (const char16_t c : units(text)) {
        if (chars.find(c) == std::u16string::npos) {
            kept += c;
        }
    }
    text = fromUnits(kept);
}

void replaceChars(KxStringEx& text, KxStringEx& set, std::uint16_t with) {
    const std::u16string chars = units(set);
    std::u16string all = units(text);
    for (char16_t& c : all) {
        if (chars.find(c) != std::u16string::npos) {
            c = static_cast<char16_t>(with);
        }
    }
    text = fromUnits(all);
}

std::int32_t toInteger(KxStringEx& text) {
    const char* p = text.c_str();
    // The prefix counts only as the first two characters: "0x1F" gives 31, while "-0x1F" is read
    // in base 10 and stops at the x, giving 0. Text with no digits gives 0 too.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        return static_cast<std::int32_t>(std::strtoul(p + 2, nullptr, 16));
    }
    return static_cast<std::int32_t>(std::strtol(p, nullptr, 10));
}

std::uint32_t toUnsigned(KxStringEx& text) {
    const char* p = text.c_str();
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        return static_cast<std::uint32_t>(std::strtoul(p + 2, nullptr, 16));
    }
    return static_cast<std::uint32_t>(std::strtoul(p, nullptr, 10));
}

double toDouble(KxStringEx& text) {
    return std::strtod(text.c_str(), nullptr);
}

void appendHex(KxStringEx& text, std::uint32_t value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The highest digit goes first: 0x1A2B with digits 4 shifts by 12, 8, 4 and 0 and appends
    // "1A2B"; with digits 2 it appends just the low byte, "2B". More than 8 would shift past the
    // 32 bits.
    for (int i = digits - 1; i >= 0; --i) {
        text.appendAscii(kDigits[value >> (4 * i) & 0xF]);
    }
}

bool toTruth(KxStringEx& text) {
    for (const char* word : {"True", "Yes", "Y", "T", "1"}) {
        if (std::strcmp(text.c_str(), word) == 0) {
            return true;
        }
    }
    return false;
}

KxStringEx toBase64(KxStringEx& text) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::u16string all = units(text);
    std::string out;
    for (std::size_t i = 0; i < all.size(); i += 3) {
        // count is how many real units the group has, 1 to 3; the rest enter as zero bits, and
        // count + 1 characters are written before the "=". One unit 0x4D makes the group 0x4D0000,
        // whose top two six-bit parts are 19 and 16: "TQ==".
        const std::uint32_t count = static_cast<std::uint32_t>(all.size() - i < 3 ? all.size() - i : 3);
        std::uint32_t group = 0;
        for (std::uint32_t k = 0; k < 3; ++k) {
            group = group << 8 | (k < count ? (all[i + k] & 0xFFu) : 0u);
        }
        for (std::uint32_t k = 0; k < 4; ++k) {
            out += k <= count ? kAlphabet[group >> (18 - 6 * k) & 0x3F] : '=';
        }
    }
    return KxStringEx(out.c_str());
}

KxStringEx percentEncode(KxStringEx& text, KxStringEx& set) {
    const std::u16string chars = units(set);
    KxStringEx out;
    for (const char16_t c : units(text)) {
        // "%" is encoded even when the set lacks it, or percentDecode could take a plain one for a
        // code. A slash in the set becomes "%002f".
        if (c == u'%' || chars.find(c) != std::u16string::npos) {
            char code[8];
            std::snprintf(code, sizeof code, "%%%04x", static_cast<unsigned>(c));
            out.append(code);
        } else {
            out.appendChar16(c);
        }
    }
    return out;
}

KxStringEx percentDecode(KxStringEx& text) {
    const std::u16string all = units(text);
    std::u16string out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] != u'%') {
            out += all[i];
            continue;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // As many digits as possible are taken, up to four: "%41" at the end gives 0x41, but
        // "%41B" gives 0x41B. percentEncode writes four each time, so a hex digit that follows its
        // code is not drawn in.
        while (digits < 4 && i + 1 + digits < all.size() && hexDigit(all[i + 1 + digits]) >= 0) {
            value = value << 4 | static_cast<std::uint32_t>(hexDigit(all[i + 1 + digits]));
            ++digits;
        }
        if (digits == 0) {
            out += u'%';
        } else {
            out += static_cast<char16_t>(value);
            i += digits;
        }
    }
    return fromUnits(out);
}

char* heapCopy(const char* text) {
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    char* copy = new char[length + 1];
    std::memcpy(copy, text != nullptr ? text : "", length);
    copy[length] = 0;
    return copy;
}

char* hostProgramName() {
    char16_t path[1024] = {};
    GetModuleFileNameW(nullptr, path, 1024);
    KxStringEx full(path);
    // Linux module paths separate with '/'.
    const int cut = std::max(findCharReverse(full, u'\\'), findCharReverse(full, u'/'));
    // With neither separator cut is -1 and the whole path is the name; "/usr/bin/app" has cut 8,
    // so the name starts at 9.
    KxStringEx name = cut < 0 ? full : middlePart(full, static_cast<std::uint32_t>(cut + 1));
    return heapCopy(name.c_str());
}

} // namespace kxdrv
