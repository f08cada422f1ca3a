/*
 * Keeps text as UTF-8 in a zero-filled heap buffer and offers positions and lengths in characters
 * rather than bytes. Replacing the text follows one pattern: fill a new buffer, release the old
 * one, adopt the new one, so a failed allocation leaves the old text in place. Appending goes
 * through appendBytes, which makes room with reserve. The byte and character counts are cached;
 * lockBuffer marks them dirty, and refresh measures again when a length is next asked for.
 */
#include "vaderadado/foundation/KxStringEx.h"

#include "vaderadado/foundation/KxUtf8.h"
#include "vaderadado/foundation/internal/KxCaseFold.h"
#include "vaderadado/foundation/internal/KxUtf8Step.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kxdrv {

namespace {

// First allocation; n counts the terminator.
std::uint32_t allocationSize(std::uint32_t n) {
    if (n < 32) {
        return 32;
    }
    if (n < 64) {
        return 64;
    }
    if (n < 128) {
        return 128;
    }
    if (n < 256) {
        return 256;
    }
    if (n < 1024) {
        return 1024;
    }
    return n + 1;
}

// Used when a buffer has to be enlarged. From 1024 bytes on it adds slack so that repeated appends
// do not reallocate each time: a need of 2000 gives 3024, one of 20000 gives 30240.
std::uint32_t growthSize(std::uint32_t need) {
    if (need < 16) {
        return 16;
    }
    if (need < 32) {
        return 32;
    }
    if (need < 64) {
        return 64;
    }
    if (need < 128) {
        return 128;
    }
    if (need < 256) {
        return 256;
    }
    if (need < 1024) {
        return 1024;
    }
    if (need < 10240) {
        return need + 1024;
    }
    return need + 10240;
}

// Tab, line feed, carriage return and space only; other Unicode spaces are kept by trim.
bool isBlank(std::uint16_t value) {
    return value == 0x09 || value == 0x0A || value == 0x0D || value == 0x20;
}

} // namespace

// Assigning releases the previous buffer, so m_data has to be null before a constructor's body
// runs.
KxStringEx::KxStringEx(const char* text) {
    assign(text);
}

KxStringEx::KxStringEx(const char16_t* text) {
    assignWide(text);
}

KxStringEx::KxStringEx(const KxStringEx& other) {
    assign(other);
}

KxStringEx& KxStringEx::operator=(const KxStringEx& other) {
    assign(other);
    return *this;
}

KxStringEx::~KxStringEx() {
    release();
}

// Leaves the object in the state without a buffer, from which it can be used again.
void KxStringEx::release() {
    std::free(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_byteLength = 0;
    m_charCount = 0;
    m_dirty = false;
}

void KxStringEx::refresh() {
    if (m_data == nullptr) {
        m_byteLength = 0;
        m_charCount = 0;
    } else {
        // Bytes written through lockBuffer may lack a terminator; the buffer's end supplies one.
        m_byteLength = static_cast<std::uint32_t>(strnlen(m_data, m_capacity));
        // No terminator was found in the whole buffer, so the last byte is given up for one.
        if (m_byteLength == m_capacity) {
            m_data[--m_byteLength] = '\0';
        }
        m_charCount = countUtf8Chars(m_data);
    }
    m_dirty = false;
}

// Null is stored as an empty string with a buffer of its own. If memory runs out, the old text
// stays and the caller is not told.
void KxStringEx::assign(const char* text) {
    // Assigning the string's own buffer changes nothing and needs no copy.
    if (text != nullptr && text == m_data) {
        return;
    }
    const std::uint32_t bytes = text == nullptr ? 0 : static_cast<std::uint32_t>(std::strlen(text));
    const std::uint32_t size = allocationSize(bytes + 1);
    // The new buffer is filled before the old one goes, so a text inside it stays readable.
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) {
        return;
    }
    if (bytes != 0) {
        std::memcpy(buffer, text, bytes);
    }
    release();
    m_data = buffer;
    m_capacity = size;
    refresh();
}

void KxStringEx::assign(const KxStringEx& other) {
    if (&other == this) {
        return;
    }
    assign(other.m_data == nullptr ? "" : other.m_data);
}

void KxStringEx::assignWide(const char16_t* text) {
    const std::uint32_t bytes = utf8SizeOfUtf16(text);
    const std::uint32_t size = allocationSize(bytes + 1);
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) {
        return;
    }
    // The size passed includes the terminator, which utf8SizeOfUtf16 is taken not to count.
    encodeUtf16AsUtf8(text, buffer, bytes + 1);
    release();
    m_data = buffer;
    m_capacity = size;
    refresh();
}

std::uint32_t KxStringEx::byteLength() {
    if (m_dirty) {
        refresh();
    }
    return m_byteLength;
}

std::uint32_t KxStringEx::length() {
    if (m_dirty) {
        refresh();
    }
    return m_charCount;
}

bool KxStringEx::isEmpty() const {
    return m_data == nullptr || m_data[0] == '\0';
}

// Gives a string without a buffer an empty one first, so null comes back only if that allocation
// fails. The pointer lasts until the text is replaced or the buffer grows.
const char* KxStringEx::c_str() {
    if (m_data == nullptr) {
        assign("");
    }
    return m_data;
}

// Walks from the start of the text on each call, so a loop over all indexes takes quadratic time.
// An index past the end gives 0.
std::uint16_t KxStringEx::charAt(std::uint32_t index) {
    if (index >= length()) {
        return 0;
    }
    return decodeUtf8Char(skipUtf8Chars(m_data, index));
}

// Compares character values, case-sensitively. startChar applies to this string alone, and a
// maxChars of 0 means no limit. "abcdef" against "cd" from character 2 gives 0 with maxChars 2,
// but 1 without a limit, because "e" is left over.
int KxStringEx::compare(const KxStringEx& other, std::uint32_t maxChars, std::uint32_t startChar) const {
    if (isEmpty()) {
        return other.isEmpty() ? 0 : -1;
    }
    if (other.isEmpty()) {
        return 1;
    }
    const char* mine = skipUtf8Chars(m_data, startChar);
    const char* theirs = other.m_data;
    for (std::uint32_t compared = 0; maxChars == 0 || compared < maxChars; ++compared) {
        // A start beyond the end acts as an empty rest, which sorts before the other text.
        const std::uint16_t a = mine == nullptr ? 0 : decodeUtf8Char(mine);
        const std::uint16_t b = decodeUtf8Char(theirs);
        if (a == 0) {
            return b == 0 ? 0 : -1;
        }
        if (b == 0) {
            return 1;
        }
        if (a != b) {
            return a < b ? -1 : 1;
        }
        mine += utf8SequenceLength(mine);
        theirs += utf8SequenceLength(theirs);
    }
    return 0;
}

// Ignores case, unlike compare, and returns a character index, not a byte offset. An empty needle
// is not found. Each start position is tried in turn, stepping by whole UTF-8 sequences.
int KxStringEx::indexOf(const KxStringEx& needle, std::uint32_t startChar) {
    if (m_data == nullptr) {
        return -1;
    }
    const std::uint32_t textChars = length();
    const std::uint32_t needleChars = countUtf8Chars(needle.m_data);
    if (startChar >= textChars || needleChars == 0 || textChars - startChar < needleChars) {
        return -1;
    }
    const char* candidate = skipUtf8Chars(m_data, startChar);
    int index = static_cast<int>(startChar);
    while (candidate != nullptr && *candidate != '\0') {
        const char* match = candidate;
        const char* wanted = needle.m_data;
        while (true) {
            const std::uint16_t w = decodeUtf8Char(wanted);
            // The needle ended without a mismatch, so the match starts at candidate.
            if (w == 0) {
                return index;
            }
            const std::uint16_t m = decodeUtf8Char(match);
            if (m == 0 || foldCase(m) != foldCase(w)) {
                break;
            }
            match += utf8SequenceLength(match);
            wanted += utf8SequenceLength(wanted);
        }
        const std::uint32_t step = utf8SequenceLength(candidate);
        if (step == 0) {
            // An invalid lead byte cannot be stepped over; nothing beyond it can match.
            return -1;
        }
        candidate += step;
        ++index;
    }
    return -1;
}

// Only for a string without a buffer; with one it fails rather than drop the text.
bool KxStringEx::allocate(std::uint32_t bytes) {
    if (m_data != nullptr) {
        return false;
    }
    const std::uint32_t size = allocationSize(bytes);
    m_data = static_cast<char*>(std::calloc(size, 1));
    if (m_data == nullptr) {
        return false;
    }
    m_capacity = size;
    m_dirty = true;
    refresh();
    return true;
}

// Makes room for at least the given number of bytes plus a terminator and keeps the text. On
// failure the old buffer stays as it was. Success may move the buffer, so pointers obtained
// earlier can go stale.
bool KxStringEx::reserve(std::uint32_t bytes) {
    if (m_data == nullptr) {
        return allocate(bytes);
    }
    const std::uint32_t current = byteLength();
    const std::uint32_t need = (current > bytes ? current : bytes) + 1;
    if (need <= m_capacity) {
        return true;
    }
    const std::uint32_t size = growthSize(need);
    char* buffer = static_cast<char*>(std::calloc(size, 1));
    if (buffer == nullptr) {
        return false;
    }
    // The terminator is not copied; the zeroed new buffer already supplies it.
    std::memcpy(buffer, m_data, current);
    std::free(m_data);
    m_data = buffer;
    m_capacity = size;
    m_dirty = true;
    refresh();
    return true;
}

// Gives direct write access with room for minBytes and a terminator. Ask again before each round
// of writing: once a length has been measured the counts are no longer dirty, and later writes
// through the old pointer would go unnoticed.
char* KxStringEx::lockBuffer(std::uint32_t minBytes) {
    if (m_data == nullptr && minBytes == 0) {
        return nullptr;
    }
    const std::uint32_t current = byteLength();
    const std::uint32_t wanted = current > minBytes ? current : minBytes;
    if (wanted >= m_capacity && !reserve(wanted + 1)) {
        return nullptr;
    }
    m_dirty = true;
    return m_data;
}

bool KxStringEx::appendBytes(const char* bytes, std::uint32_t count) {
    const std::uint32_t current = byteLength();
    // The source may lie inside this string's own buffer, which reserve may move.
    const bool inside = m_data != nullptr && bytes >= m_data && bytes < m_data + m_capacity;
    const std::size_t offset = inside ? static_cast<std::size_t>(bytes - m_data) : 0;
    if (!reserve(current + count + 1)) {
        return false;
    }
    const char* source = inside ? m_data + offset : bytes;
    std::memmove(m_data + current, source, count);
    // Written separately because appending a string to itself overwrites the terminator of the
    // source. The refresh below measures the whole text, so each append costs time in proportion
    // to the full length.
    m_data[current + count] = '\0';
    m_dirty = true;
    refresh();
    return true;
}

KxStringEx& KxStringEx::append(const KxStringEx& other) {
    if (other.m_data == nullptr) {
        return *this;
    }
    appendBytes(other.m_data, static_cast<std::uint32_t>(std::strlen(other.m_data)));
    return *this;
}

KxStringEx& KxStringEx::append(const char* text) {
    if (text == nullptr) {
        return *this;
    }
    appendBytes(text, static_cast<std::uint32_t>(std::strlen(text)));
    return *this;
}

// Adds the byte as it is, without encoding; appendAscii encodes its argument instead.
KxStringEx& KxStringEx::append(char c) {
    if (c != '\0') {
        appendBytes(&c, 1);
    }
    return *this;
}

KxStringEx& KxStringEx::appendChar16(std::uint16_t value) {
    if (value != 0) {
        // A 16-bit value takes at most three bytes in UTF-8.
        char bytes[3];
        appendBytes(bytes, encodeUtf8Char(value, bytes));
    }
    return *this;
}

// Goes through the unsigned value, so 0xE9 is added as the two-byte sequence for that character,
// not as a lone byte.
KxStringEx& KxStringEx::appendAscii(char c) {
    KxStringEx one;
    one.fill(static_cast<unsigned char>(c), 1);
    return append(one);
}

// Replaces the text with count copies of one character; a value of 0 gives an empty string. Four
// times 0x20AC is 4 * 3 = 12 bytes in a buffer of 32.
void KxStringEx::fill(std::uint16_t value, std::uint32_t count) {
    char bytes[3];
    const std::uint32_t size = value == 0 ? 0 : encodeUtf8Char(value, bytes);
    // Multiplied in 64 bits so that an oversized request is seen and leaves the old text alone.
    const std::uint64_t total = static_cast<std::uint64_t>(size) * count;
    if (total >= 0xFFFFFFFFu) {
        return;
    }
    const std::uint32_t capacity = allocationSize(static_cast<std::uint32_t>(total) + 1);
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    if (buffer == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < count && size != 0; ++i) {
        std::memcpy(buffer + i * size, bytes, size);
    }
    release();
    m_data = buffer;
    m_capacity = capacity;
    // Both counts are known here, so no refresh is needed.
    m_byteLength = static_cast<std::uint32_t>(total);
    m_charCount = size == 0 ? 0 : count;
    m_dirty = false;
}

// Stops at the end of the text, so a chars value that is too large simply takes the rest. A start
// past the end gives an empty string.
KxStringEx KxStringEx::substring(std::uint32_t startChar, std::uint32_t chars) {
    KxStringEx result;
    if (startChar >= length()) {
        result.assign("");
        return result;
    }
    const char* begin = skipUtf8Chars(m_data, startChar);
    const char* end = begin;
    for (std::uint32_t i = 0; i < chars && *end != '\0'; ++i) {
        const std::uint32_t step = utf8SequenceLength(end);
        if (step == 0) {
            break;
        }
        end += step;
    }
    result.assign("");
    result.appendBytes(begin, static_cast<std::uint32_t>(end - begin));
    return result;
}

// Returns the length after trimming. For two spaces, "ab" and one space, first is 2 and last is 4,
// so two characters from index 2 remain. An all-blank text ends up empty.
std::uint32_t KxStringEx::trim() {
    const std::uint32_t chars = length();
    std::uint32_t first = 0;
    while (first < chars && isBlank(charAt(first))) {
        ++first;
    }
    std::uint32_t last = chars;
    while (last > first && isBlank(charAt(last - 1))) {
        --last;
    }
    if (first == 0 && last == chars) {
        return chars;
    }
    assign(substring(first, last - first));
    return length();
}

// The caller owns the array and returns it through freeWide, which uses the matching delete[].
char16_t* KxStringEx::toWide() {
    const std::uint32_t units = length() + 1;
    auto* wide = new char16_t[units];
    decodeUtf8ToUtf16(m_data, wide, units);
    return wide;
}

void KxStringEx::freeWide(char16_t* text) {
    delete[] text;
}

void KxStringEx::format(const char* fmt, ...) {
    if (fmt == nullptr) {
        assign("");
        return;
    }
    // The output is limited to the length of fmt plus 1023 characters; vsnprintf cuts off anything
    // longer.
    const std::size_t room = std::strlen(fmt) + 1024;
    if (room >= 0xFFFFFFFFu) {
        return;
    }
    const std::uint32_t capacity = allocationSize(static_cast<std::uint32_t>(room));
    char* buffer = static_cast<char*>(std::calloc(capacity, 1));
    if (buffer == nullptr) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, room, fmt, args);
    va_end(args);
    // Released only after formatting, so fmt and the arguments may point into the old text.
    release();
    m_data = buffer;
    m_capacity = capacity;
    refresh();
}

// Builds an escaped copy and leaves this string's text alone.
KxStringEx KxStringEx::escapeXml() {
    static const char kHex[] = "0123456789ABCDEF";
    KxStringEx result;
    result.assign("");
    const std::uint32_t chars = length();
    const char* p = m_data;
    for (std::uint32_t i = 0; i < chars; ++i) {
        const std::uint16_t value = decodeUtf8Char(p);
        p += utf8SequenceLength(p);
        switch (value) {
        case 0x09:
        case 0x0A:
        case 0x0D:
            // Written as a hexadecimal character reference: 0x0A gives the digits 0 and A.
            result.append("&#x");
            result.appendAscii(kHex[value >> 4]);
            result.appendAscii(kHex[value & 0x0F]);
            result.append(';');
            break;
        case 0x22:
            result.append("&quot;");
            break;
        case 0x26:
            result.append("&amp;");
            break;
        case 0x27:
            result.append("&apos;");
            break;
        case 0x2D:
            result.append("&#x2D;");
            break;
        case 0x3C:
            result.append("&lt;");
            break;
        case 0x3E:
            result.append("&gt;");
            break;
        default:
            // The remaining control characters below 0x20 are dropped; XML 1.0 does not allow
            // them.
            if (value >= 0x20) {
                result.appendChar16(value);
            }
            break;
        }
    }
    return result;
}

KxStringEx operator+(const KxStringEx& left, const KxStringEx& right) {
    KxStringEx joined(left);
    joined.append(right);
    return joined;
}

// A null right operand gives a plain copy of left.
KxStringEx operator+(const KxStringEx& left, const char* right) {
    KxStringEx joined(left);
    joined.append(right);
    return joined;
}

} // namespace kxdrv
