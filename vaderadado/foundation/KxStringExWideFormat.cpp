// printf-style formatting from a UTF-16 format. Conversions follow the wide printf of the
// platform the driver was written for: "%s" and "%c" take UTF-16 text and a UTF-16 unit, "%hs",
// "%S", "%hc" and "%C" take UTF-8 text and a byte; every numeric conversion is the narrow one.

#include "vaderadado/foundation/KxStringEx.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kxdrv {

namespace {

// The order matters: formatWide uses the value as an index into its table of narrow length
// modifiers.
enum class Size { Default, Char, Short, Long, LongLong, Max, SizeT, PtrDiff, LongDouble, Wide };

bool isFlag(char16_t c) {
    return c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0';
}

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

void appendAscii(std::u16string& out, const char* text) {
    // The cast to unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9 and not 0xFFE9.
    for (; *text != '\0'; ++text) {
        out.push_back(static_cast<unsigned char>(*text));
    }
}

// One text or character conversion: precision cuts, width pads with spaces.
void appendPadded(std::u16string& out, std::u16string value, bool leftAlign, int width, int precision) {
    // The cut comes before the padding is worked out, so the width applies to what is left:
    // "abcdef" with width 5 and precision 3 becomes two spaces and "abc". A precision of 0 leaves
    // just the padding; -1 cuts nothing.
    if (precision >= 0 && value.size() > static_cast<std::size_t>(precision)) {
        value.resize(static_cast<std::size_t>(precision));
    }
    const std::size_t pad =
        width > 0 && value.size() < static_cast<std::size_t>(width) ? width - value.size() : 0;
    if (!leftAlign) {
        out.append(pad, u' ');
    }
    out += value;
    if (leftAlign) {
        out.append(pad, u' ');
    }
}

std::u16string fromNarrow(const char* text) {
    KxStringEx narrow(text);
    char16_t* wide = narrow.toWide();
    std::u16string value(wide);
    KxStringEx::freeWide(wide);
    return value;
}

std::u16string fromWide(const char16_t* text) {
    std::u16string value;
    for (; *text != 0; ++text) {
        value.push_back(*text);
    }
    return value;
}

// T has to be the type that the directive names, because snprintf reads the value by the directive
// alone.
template <typename T> void appendNumber(std::u16string& out, const std::string& directive, T value) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    appendAscii(out, buffer);
}

} // namespace

// Walks the format once and takes each conversion apart into flags, width, precision, size and
// letter. Numbers are put together again as a narrow directive for snprintf; text and characters
// are padded by appendPadded. The output gathers in a local string and is assigned last, so an
// argument may point into this string's own text. A null format empties the string.
void KxStringEx::formatWide(const char16_t* fmt, ...) {
    if (fmt == nullptr) {
        assign("");
        return;
    }
    std::size_t fmtUnits = 0;
    while (fmt[fmtUnits] != 0) {
        ++fmtUnits;
    }
    va_list args;
    va_start(args, fmt);
    std::u16string out;
    const char16_t* p = fmt;
    while (*p != 0) {
        if (*p != u'%') {
            out.push_back(*p++);
            continue;
        }
        const char16_t* start = p++;
        if (*p == u'%') {
            out.push_back(u'%');
            ++p;
            continue;
        }
        std::string directive = "%";
        bool leftAlign = false;
        while (isFlag(*p)) {
            leftAlign = leftAlign || *p == u'-';
            directive.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            // A negative width argument means left alignment with its absolute value, as in
            // printf: -8 adds "-" to the directive and leaves 8 as the width.
            if (width < 0) {
                leftAlign = true;
                directive.push_back('-');
                width = -width;
            }
            ++p;
        } else if (isDigit(*p)) {
            width = 0;
            while (isDigit(*p)) {
                width = width * 10 + (*p++ - u'0');
            }
        }
        if (width >= 0) {
            // The number itself goes into the directive in place of "*", so "%*d" with 6 becomes
            // "%6d" and snprintf needs no further argument.
            directive += std::to_string(width);
        }
        int precision = -1;
        if (*p == u'.') {
            ++p;
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (isDigit(*p)) {
                    precision = precision * 10 + (*p++ - u'0');
                }
            }
            // A negative precision counts as none.
            if (precision >= 0) {
                directive += "." + std::to_string(precision);
            }
        }
        Size size = Size::Default;
        // Looking at p[1] stays inside the format: it is read only when *p is a letter, so p[1] is
        // at worst the terminator.
        switch (*p) {
        case u'h':
            size = p[1] == u'h' ? Size::Char : Size::Short;
            p += size == Size::Char ? 2 : 1;
            break;
        case u'l':
            size = p[1] == u'l' ? Size::LongLong : Size::Long;
            p += size == Size::LongLong ? 2 : 1;
            break;
        case u'w':
            size = Size::Wide;
            ++p;
            break;
        case u'j':
            size = Size::Max;
            ++p;
            break;
        case u'z':
            size = Size::SizeT;
            ++p;
            break;
        case u't':
            size = Size::PtrDiff;
            ++p;
            break;
        case u'L':
            size = Size::LongDouble;
            ++p;
            break;
        default:
            break;
        }
        const char16_t conversion = *p;
        if (conversion == 0) {
            // A cut-off conversion stays as written.
            out.append(start, p);
            break;
        }
        // Stepping past the letter first lets the default case copy it along with the rest.
        ++p;
        switch (conversion) {
        case u'd':
        case u'i':
        case u'u':
        case u'o':
        case u'x':
        case u'X': {
            const bool isSigned = conversion == u'd' || conversion == u'i';
            // Indexed by Size. The last two entries are empty, so "L" and "w" are dropped for
            // integers: "%wd" becomes "%d" and reads an int.
            const char modifiers[][3] = {"", "hh", "h", "l", "ll", "j", "z", "t", "", ""};
            directive += modifiers[static_cast<int>(size)];
            directive.push_back(static_cast<char>(conversion));
            // va_arg has to read the type that the caller passed, or this argument and those after
            // it can come out wrong; each branch therefore matches the modifier placed in the
            // directive.
            switch (size) {
            case Size::Long:
                isSigned ? appendNumber(out, directive, va_arg(args, long))
                         : appendNumber(out, directive, va_arg(args, unsigned long));
                break;
            case Size::LongLong:
                isSigned ? appendNumber(out, directive, va_arg(args, long long))
                         : appendNumber(out, directive, va_arg(args, unsigned long long));
                break;
            case Size::Max:
                isSigned ? appendNumber(out, directive, va_arg(args, std::intmax_t))
                         : appendNumber(out, directive, va_arg(args, std::uintmax_t));
                break;
            case Size::SizeT:
            case Size::PtrDiff:
                isSigned ? appendNumber(out, directive, va_arg(args, std::ptrdiff_t))
                         : appendNumber(out, directive, va_arg(args, std::size_t));
                break;
            default:
                // hh and h narrow the promoted int in the printf call itself.
                isSigned ? appendNumber(out, directive, va_arg(args, int))
                         : appendNumber(out, directive, va_arg(args, unsigned));
                break;
            }
            break;
        }
        case u'f':
        case u'F':
        case u'e':
        case u'E':
        case u'g':
        case u'G':
        case u'a':
        case u'A':
            // A float reaches a variable argument list as a double, so just "L" needs its own
            // type. Other sizes are dropped: "%lf" is rebuilt as "%f".
            if (size == Size::LongDouble) {
                directive.push_back('L');
                directive.push_back(static_cast<char>(conversion));
                appendNumber(out, directive, va_arg(args, long double));
            } else {
                directive.push_back(static_cast<char>(conversion));
                appendNumber(out, directive, va_arg(args, double));
            }
            break;
        case u'p':
            appendNumber(out, "%p", va_arg(args, void*));
            break;
        case u'c':
        case u'C': {
            // "h" makes either letter narrow; the capital is narrow too unless "l" or "w" makes it
            // wide. So "%hc" and "%C" take a byte, "%c" and "%lC" a UTF-16 unit.
            const bool narrow =
                size == Size::Short || (conversion == u'C' && size != Size::Long && size != Size::Wide);
            // Small character types are promoted to int in a variable argument list, so both kinds
            // are read as int and narrowed after. No precision is passed on, since it does not
            // apply to characters.
            const int value = va_arg(args, int);
            const char16_t unit = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                         : static_cast<char16_t>(value);
            appendPadded(out, std::u16string(1, unit), leftAlign, width, -1);
            break;
        }
        case u's':
        case u'S': {
            const bool narrow =
                size == Size::Short || (conversion == u'S' && size != Size::Long && size != Size::Wide);
            std::u16string value;
            // Null is replaced before the precision is applied, so "%.3s" with a null pointer
            // prints "(nu".
            if (narrow) {
                const char* text = va_arg(args, const char*);
                value = text != nullptr ? fromNarrow(text) : u"(null)";
            } else {
                const char16_t* text = va_arg(args, const char16_t*);
                value = text != nullptr ? fromWide(text) : u"(null)";
            }
            appendPadded(out, value, leftAlign, width, precision);
            break;
        }
        default:
            // "%n" writes through a caller's pointer and is not offered; it and unknown
            // conversions are copied as written, consuming nothing.
            out.append(start, p);
            break;
        }
    }
    va_end(args);
    // Like the narrow form: output beyond the format's length plus 1023 units is cut.
    const std::size_t limit = fmtUnits + 1023;
    // For the format "%s", which has 2 units, the limit is 1025 units.
    if (out.size() > limit) {
        out.resize(limit);
    }
    assignWide(out.c_str());
}

} // namespace kxdrv
