/*
 * Walks, decodes, encodes and compares NUL-terminated UTF-8 text without allocating. The lead byte
 * alone gives a sequence's size, and sequenceLength cuts that size at the NUL, so the forward
 * readers built on it cannot step past the end. Decoding, counting, advancing and comparing share
 * that step, and a size of 0 marks an invalid lead byte at which they stop. Case folding is
 * applied to decoded units, after the bytes have been read.
 */
#include "foundation/KxUtf8.h"

#include "foundation/internal/KxCaseFoldTable.h"

namespace {

constexpr char16_t kReplacementUnit = 0xFFFD;

// char may be signed; without the cast a lead byte such as 0xE2 would be negative and fail the
// range tests.
unsigned byteAt(const char* p, int i) {
    return static_cast<unsigned char>(p[i]);
}

// Bytes the sequence at p really takes: its announced size, or fewer when the NUL cuts it short.
int sequenceLength(const char* p, bool* truncated) {
    // An invalid lead byte gives size 0, skips the loop and returns 0. For E2 82 00 the size is 3,
    // but the NUL at index 2 makes the result 2 and sets truncated.
    const int size = KxUtf8CharSize(p);
    for (int i = 1; i < size; ++i) {
        if (p[i] == 0) {
            *truncated = true;
            return i;
        }
    }
    *truncated = false;
    return size;
}

// A 16-bit unit needs no more than three bytes: 0x7F takes one, 0x7FF two, 0x800 three.
int encodedSize(char16_t unit) {
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

char16_t foldCase(char16_t unit) {
    // ASCII capitals are settled here and never reach the table walk.
    if (unit >= u'A' && unit <= u'Z') {
        return static_cast<char16_t>(unit + (u'a' - u'A'));
    }
    // The table ascends by capital, so the walk ends at the first capital past the unit.
    for (const KxCaseFoldPair* pair = KxCaseFoldTable; pair->capital != 0 && pair->capital <= unit; ++pair) {
        if (pair->capital == unit) {
            return pair->small;
        }
    }
    return unit;
}

} // namespace

int KxUtf8CharSize(const char* p) {
    if (p == nullptr) {
        return 0;
    }
    // Judges by the lead byte alone; whether continuation bytes follow is not checked.
    const unsigned lead = byteAt(p, 0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead < 0xC0) {
        return 0;
    }
    if (lead < 0xE0) {
        return 2;
    }
    if (lead < 0xF0) {
        return 3;
    }
    if (lead < 0xF8) {
        return 4;
    }
    if (lead < 0xFC) {
        return 5;
    }
    if (lead < 0xFE) {
        return 6;
    }
    return 0;
}

std::uint32_t KxUtf8CharCount(const char* p) {
    std::uint32_t count = 0;
    if (p == nullptr) {
        return 0;
    }
    while (*p != 0) {
        bool truncated = false;
        const int size = sequenceLength(p, &truncated);
        if (size == 0) {
            break;
        }
        ++count;
        // After a sequence cut short, p stands on the NUL and the loop ends: "a" followed by E2 82
        // counts 2.
        p += size;
    }
    return count;
}

const char* KxUtf8Advance(const char* p, std::uint32_t n) {
    if (p == nullptr) {
        return nullptr;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        // Tested before each step, so the end itself can be reached but not passed: for "ab", n =
        // 2 gives the position of the NUL and n = 3 gives null.
        if (*p == 0) {
            return nullptr;
        }
        bool truncated = false;
        const int size = sequenceLength(p, &truncated);
        if (size == 0) {
            // Every further step stays on the invalid byte.
            return p;
        }
        p += size;
    }
    return p;
}

const char* KxUtf8Previous(const char* end, const char* begin) {
    if (end == nullptr || begin == nullptr || end <= begin) {
        return nullptr;
    }
    // No sequence has more than five continuation bytes, so the scan stops there.
    const char* q = end - 1;
    // Steps back over continuation bytes (10xxxxxx) until a possible lead byte. From the end of E2
    // 82 AC it passes AC and 82 and stops at E2, whose size 3 equals end - q.
    while (q > begin && end - q < 6 && (byteAt(q, 0) & 0xC0) == 0x80) {
        --q;
    }
    const int size = KxUtf8CharSize(q);
    if (size == 0 || end - q != size) {
        return nullptr;
    }
    return q;
}

char16_t utf8DecodeCodePoint(const char* p, int* length) {
    if (p == nullptr) {
        if (length != nullptr) {
            *length = 0;
        }
        return 0;
    }
    bool truncated = false;
    const int size = sequenceLength(p, &truncated);
    if (length != nullptr) {
        *length = size;
    }
    if (size == 0) {
        return 0;
    }
    if (truncated) {
        // The missing bytes are not guessed at; length still covers those present, so a caller
        // adding it lands on the NUL.
        return kReplacementUnit;
    }
    if (size == 1) {
        return static_cast<char16_t>(byteAt(p, 0));
    }
    if (size == 2) {
        // C3 A9 gives 3 << 6 | 0x29, which is 0xE9.
        return static_cast<char16_t>((byteAt(p, 0) & 0x1F) << 6 | (byteAt(p, 1) & 0x7F));
    }
    // Longer sequences keep the low 16 bits of the code point: the last three bytes hold them.
    const char* t = p + size - 3;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. For F0 9F 98 80 (U+1F600), t points at 9F and
    // the result is 0xF600.
    return static_cast<char16_t>((byteAt(t, 0) & 0x0F) << 12 | (byteAt(t, 1) & 0x7F) << 6 |
                                 (byteAt(t, 2) & 0x7F));
}

char16_t KxUtf8DecodeLower(const char* p, int* length) {
    return foldCase(utf8DecodeCodePoint(p, length));
}

// Writes no NUL, so callers can chain calls through the returned position; out needs room for up
// to three bytes.
char* KxUtf8Encode(char16_t unit, char* out) {
    if (out == nullptr) {
        return nullptr;
    }
    if (unit < 0x80) {
        *out++ = static_cast<char>(unit);
    } else if (unit < 0x800) {
        *out++ = static_cast<char>(0xC0 | (unit >> 6));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (unit >> 12));
        *out++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (unit & 0x3F));
    }
    return out;
}

// Measures with the same encodedSize as KxUtf16ToUtf8, so this result passed there as size lets
// the whole text fit.
std::size_t KxUtf16ToUtf8Length(const char16_t* units) {
    std::size_t bytes = 0;
    if (units == nullptr) {
        return 0;
    }
    for (; *units != 0; ++units) {
        bytes += static_cast<std::size_t>(encodedSize(*units));
    }
    return bytes;
}

std::size_t KxUtf16ToUtf8(const char16_t* units, char* out, std::size_t size) {
    if (out == nullptr) {
        return 0;
    }
    std::size_t written = 0;
    if (units != nullptr) {
        for (; *units != 0; ++units) {
            const auto needed = static_cast<std::size_t>(encodedSize(*units));
            // written never exceeds size, so the subtraction cannot wrap. The first unit that does
            // not fit ends the text, even if a shorter one follows, so the output stays a prefix.
            if (size - written < needed) {
                break;
            }
            KxUtf8Encode(*units, out + written);
            written += needed;
        }
    }
    out[written] = 0;
    return written;
}

std::size_t KxUtf8ToUtf16(const char* text, char16_t* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) {
        return 0;
    }
    std::size_t written = 0;
    if (text != nullptr) {
        // One unit is kept back for the closing 0: a capacity of 4 takes at most three characters.
        while (written < capacity - 1 && *text != 0) {
            int length = 0;
            const char16_t unit = utf8DecodeCodePoint(text, &length);
            if (length == 0) {
                break;
            }
            out[written++] = unit;
            text += length;
        }
    }
    out[written] = 0;
    return written;
}

// Counts bytes, not characters, so a limit of n may fall inside a sequence.
const char* KxStringCopyN(char* dst, const char* src, std::size_t n) {
    if (dst == nullptr || src == nullptr) {
        return nullptr;
    }
    std::size_t i = 0;
    for (; i < n && src[i] != 0; ++i) {
        dst[i] = src[i];
    }
    dst[i] = 0;
    return src + i;
}

int KxUtf8CompareUnits(const char* a, const char* b, int count, bool ignoreCase) {
    a = a != nullptr ? a : "";
    b = b != nullptr ? b : "";
    // Chosen once, so the loop is the same with and without folding.
    char16_t (*const decode)(const char*, int*) = ignoreCase ? KxUtf8DecodeLower : utf8DecodeCodePoint;
    for (int compared = 0; count <= 0 || compared < count; ++compared) {
        // An ASCII byte is its own code unit (and equal bytes fold alike), so equal ASCII
        // characters need no decoding.
        if (*a == *b && *a != 0 && static_cast<unsigned char>(*a) < 0x80) {
            ++a;
            ++b;
            continue;
        }
        int lengthA = 0;
        int lengthB = 0;
        // The NUL and an invalid lead byte both decode as 0, so either ends its text here. "ab"
        // against "abc" passes two equal characters, then meets 0 against 'c' and gives -1.
        const char16_t ua = decode(a, &lengthA);
        const char16_t ub = decode(b, &lengthB);
        if (ua == 0) {
            return ub == 0 ? 0 : -1;
        }
        if (ub == 0) {
            return 1;
        }
        if (ua != ub) {
            return ua < ub ? -1 : 1;
        }
        a += lengthA;
        b += lengthB;
    }
    // Reached when count characters were equal; what follows them does not matter.
    return 0;
}
