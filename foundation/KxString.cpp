/*
 * Keeps text as zero-terminated UTF-8 in a reference-counted block that copies share, and gives
 * access to it by character index. A change of text obtains a block that no other string holds,
 * writes the bytes, then calls updateLength so that both stored counts match. Replacing goes
 * through a new block, while appending goes through reserve, which keeps the present block when it
 * can. Searches walk the text forward, since a character index is not a byte offset. Exhausted
 * memory is a false result inside; assignment from char text, append, left and mid turn it into
 * eKxExceptionNoMemory.
 */
#include "foundation/KxString.h"

#include "foundation/KxException.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// The text shared by all strings that point here. bytes is a separate allocation of capacity
// bytes, terminator included; byteLength leaves the terminator out.
struct KxString::Block {
    std::atomic<std::int32_t> refs;
    std::uint32_t byteLength;
    std::uint32_t charCount;
    std::uint32_t capacity;
    char* bytes;
};

namespace {

// Keeps every size, and the slack the growth steps add to it, well inside 32 bits.
constexpr std::size_t kMaxBytes = 0x7FFF0000u;

constexpr std::size_t kFirstFormatBuffer = 4096;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using MallocBuffer = std::unique_ptr<char, FreeDeleter>;

// Capacity of a block that replaces the text.
std::uint32_t freshCapacity(std::uint32_t n) {
    // n already counts the terminator, and each step leaves at least one byte beyond it: 31 gives
    // 32, but 32 gives 64.
    if (n <= 31) {
        return 32;
    }
    if (n <= 63) {
        return 64;
    }
    if (n <= 127) {
        return 128;
    }
    if (n <= 255) {
        return 256;
    }
    if (n <= 1023) {
        return 1024;
    }
    return n + 1;
}

// Capacity of a block that grows the text; the slack above 1 KiB keeps repeated appends cheap.
std::uint32_t growthCapacity(std::uint32_t need) {
    if (need <= 15) {
        return 16;
    }
    if (need <= 31) {
        return 32;
    }
    if (need <= 63) {
        return 64;
    }
    if (need <= 127) {
        return 128;
    }
    if (need <= 255) {
        return 256;
    }
    if (need <= 1023) {
        return 1024;
    }
    if (need <= 10239) {
        return need + 1024;
    }
    return need + 10240;
}

// Bytes that one UTF-16 unit takes in UTF-8: 0x41 takes 1, 0xE9 takes 2, 0x20AC takes 3. Each half
// of a surrogate pair is counted alone as 3, so a pair takes 6.
std::size_t encodedSize(char16_t unit) {
    return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
}

using Decoder = char16_t (*)(const char*, int*);

Decoder decoderFor(bool ignoreCase) {
    return ignoreCase ? KxUtf8DecodeLower : utf8DecodeCodePoint;
}

// Folds the wanted unit through the decoder that also reads the text, so both sides follow the
// same case rule. The zeroed array leaves a terminator after at most 3 bytes.
char16_t foldUnit(char16_t unit) {
    char bytes[4] = {};
    KxUtf8Encode(unit, bytes);
    return KxUtf8DecodeLower(bytes);
}

// A negative start means the beginning; left, right and truncate read a negative count as 0 in the
// same way.
std::uint32_t startIndex(int start) {
    return start < 0 ? 0 : static_cast<std::uint32_t>(start);
}

} // namespace

// Block and byte area come from malloc, so that exhausted memory is a result and not an exception.
KxString::Block* KxString::makeBlock(std::uint32_t capacity) {
    void* memory = std::malloc(sizeof(Block));
    if (memory == nullptr) {
        return nullptr;
    }
    // calloc zeroes the bytes, so the new block is a valid empty text, and bytes copied in later
    // are already followed by a terminator.
    char* bytes = static_cast<char*>(std::calloc(capacity, 1));
    if (bytes == nullptr) {
        std::free(memory);
        return nullptr;
    }
    Block* block = new (memory) Block;
    block->refs.store(1, std::memory_order_relaxed);
    block->byteLength = 0;
    block->charCount = 0;
    block->capacity = capacity;
    block->bytes = bytes;
    return block;
}

void KxString::release() {
    Block* block = m_block;
    m_block = nullptr;
    // Only the owner that takes the count to 0 frees the block. acq_rel makes the other owners'
    // earlier uses of it come before that free.
    if (block != nullptr && block->refs.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0) {
        std::free(block->bytes);
        block->~Block();
        std::free(block);
    }
}

// Takes over a reference that already exists and does not add one, so a caller that shares a block
// must raise its count first.
void KxString::install(Block* block) {
    release();
    m_block = block;
}

// Needs a block. strlen stops at the first zero, so bytes with a zero inside end there: "ab", 0,
// "cd" gets byteLength 2.
void KxString::updateLength() {
    m_block->byteLength = static_cast<std::uint32_t>(std::strlen(m_block->bytes));
    m_block->charCount = KxUtf8CharCount(m_block->bytes);
}

KxString::KxString(const KxString& other) : m_block(other.m_block) {
    if (m_block != nullptr) {
        m_block->refs.fetch_add(1, std::memory_order_relaxed);
    }
}

KxString::KxString(KxString&& other) noexcept : m_block(other.m_block) {
    other.m_block = nullptr;
}

KxString::KxString(const char* text) {
    *this = text;
}

KxString::~KxString() {
    release();
}

KxString& KxString::operator=(const KxString& other) {
    if (m_block == other.m_block) {
        return *this;
    }
    if (other.m_block == nullptr) {
        release();
        return *this;
    }
    other.m_block->refs.fetch_add(1, std::memory_order_relaxed);
    install(other.m_block);
    return *this;
}

KxString& KxString::operator=(KxString&& other) noexcept {
    if (this != &other) {
        // If both strings share one block, the count drops from 2 to 1 and the reference left by
        // other becomes this string's.
        install(other.m_block);
        other.m_block = nullptr;
    }
    return *this;
}

KxString& KxString::operator=(const char* text) {
    // Assigning the string its own c_str changes nothing. A pointer further into the text is
    // handled by assignNew, which copies before it releases.
    if (text != nullptr && m_block != nullptr && text == m_block->bytes) {
        return *this;
    }
    if (!assignNew(text, text == nullptr ? 0 : std::strlen(text))) {
        throw eKxExceptionNoMemory;
    }
    return *this;
}

// The new block is filled before the old one is released, so bytes may point into this string.
bool KxString::assignNew(const char* bytes, std::size_t length) {
    if (length >= kMaxBytes) {
        return false;
    }
    Block* block = makeBlock(freshCapacity(static_cast<std::uint32_t>(length + 1)));
    if (block == nullptr) {
        return false;
    }
    if (length != 0) {
        std::memcpy(block->bytes, bytes, length);
    }
    install(block);
    updateLength();
    return true;
}

// On failure the old text is gone too, whereas assignNew alone leaves it in place.
bool KxString::assignBytes(const char* bytes, std::size_t length) {
    if (bytes == nullptr || length == 0 || bytes[0] == 0) {
        length = 0;
    }
    if (!assignNew(bytes, length)) {
        release();
        return false;
    }
    return true;
}

bool KxString::setUtf16(const char16_t* units, std::size_t count) {
    // The first pass measures up to count units or the first zero, the second encodes. Units 0x41,
    // 0xE9, 0x20AC take 1 + 2 + 3 = 6 bytes, so 7 are requested.
    std::size_t unitCount = 0;
    std::size_t bytes = 0;
    if (units != nullptr) {
        for (; unitCount < count && units[unitCount] != 0; ++unitCount) {
            bytes += encodedSize(units[unitCount]);
        }
    }
    if (bytes >= kMaxBytes || !allocate(static_cast<std::uint32_t>(bytes + 1))) {
        release();
        return false;
    }
    char* out = m_block->bytes;
    for (std::size_t i = 0; i < unitCount; ++i) {
        out = KxUtf8Encode(units[i], out);
    }
    updateLength();
    return true;
}

// Discards the current text even when it then fails. On success the block is empty, and its counts
// stay 0 until updateLength runs.
bool KxString::allocate(std::uint32_t n) {
    release();
    if (n >= kMaxBytes) {
        return false;
    }
    m_block = makeBlock(freshCapacity(n));
    return m_block != nullptr;
}

// Makes room for n bytes and one more while keeping the text; success leaves this string as the
// only owner. A text of 20 bytes with n = 41 needs 42, and gets a block of 64 if its own is shared
// or too small.
bool KxString::reserve(std::uint32_t n) {
    if (m_block == nullptr) {
        return allocate(n);
    }
    if (n >= kMaxBytes) {
        return false;
    }
    std::uint32_t need = m_block->byteLength + 1;
    if (n >= need) {
        need = n + 1;
    }
    // A count of 1 means no other string sees the coming write. The acquire load pairs with the
    // decrement in release, so a former owner's reads are finished.
    if (m_block->refs.load(std::memory_order_acquire) == 1 && m_block->capacity >= need) {
        return true;
    }
    Block* block = makeBlock(growthCapacity(need));
    if (block == nullptr) {
        return false;
    }
    std::memcpy(block->bytes, m_block->bytes, m_block->byteLength);
    block->byteLength = m_block->byteLength;
    block->charCount = m_block->charCount;
    install(block);
    return true;
}

// Gives this string a private copy with the same capacity, which truncate needs before it writes
// into a shared block.
bool KxString::detach() {
    if (m_block == nullptr) {
        m_block = makeBlock(32);
        return m_block != nullptr;
    }
    Block* block = makeBlock(m_block->capacity);
    if (block == nullptr) {
        return false;
    }
    std::memcpy(block->bytes, m_block->bytes, m_block->capacity);
    block->byteLength = m_block->byteLength;
    block->charCount = m_block->charCount;
    install(block);
    return true;
}

bool KxString::appendBytes(const char* bytes, std::size_t length) {
    const std::size_t total = std::size_t{byteLength()} + length + 1;
    if (total >= kMaxBytes) {
        return false;
    }
    // Bytes of this very block stay alive in keep when the block has to be replaced.
    KxString keep;
    if (m_block != nullptr) {
        const auto first = reinterpret_cast<std::uintptr_t>(m_block->bytes);
        const auto at = reinterpret_cast<std::uintptr_t>(bytes);
        if (at >= first && at - first < m_block->capacity) {
            // The second reference raises the count above 1, so reserve has to build a new block
            // and bytes stays readable for the memcpy below.
            keep = *this;
        }
    }
    if (!reserve(static_cast<std::uint32_t>(total))) {
        return false;
    }
    char* end = m_block->bytes + m_block->byteLength;
    std::memcpy(end, bytes, length);
    end[length] = 0;
    updateLength();
    return true;
}

KxString& KxString::append(const char* text) {
    if (text == nullptr || text[0] == 0) {
        return *this;
    }
    if (!appendBytes(text, std::strlen(text))) {
        throw eKxExceptionNoMemory;
    }
    return *this;
}

KxString& KxString::append(const KxString& other) {
    if (other.isEmpty()) {
        return *this;
    }
    if (!appendBytes(other.c_str(), other.byteLength())) {
        throw eKxExceptionNoMemory;
    }
    return *this;
}

KxString& KxString::append(char16_t unit) {
    KxString encoded;
    if (!encoded.setUtf16(&unit, 1)) {
        throw eKxExceptionNoMemory;
    }
    return append(encoded);
}

const char* KxString::c_str() const {
    return m_block != nullptr ? m_block->bytes : "";
}

std::uint32_t KxString::byteLength() const {
    return m_block != nullptr ? m_block->byteLength : 0;
}

std::uint32_t KxString::charCount() const {
    return m_block != nullptr ? m_block->charCount : 0;
}

bool KxString::isEmpty() const {
    return m_block == nullptr || m_block->bytes[0] == 0;
}

// Relies on charCount matching the decoder's steps; a stale count would stop short or run past the
// terminator.
std::u16string KxString::toUtf16() const {
    std::u16string units;
    units.reserve(charCount());
    const char* p = c_str();
    for (std::uint32_t i = 0; i < charCount(); ++i) {
        int length = 0;
        units.push_back(utf8DecodeCodePoint(p, &length));
        p += length;
    }
    return units;
}

std::uint32_t KxString::capacity() const {
    return m_block != nullptr ? m_block->capacity : 0;
}

std::int32_t KxString::refCount() const {
    return m_block != nullptr ? m_block->refs.load(std::memory_order_acquire) : 0;
}

// A string without a block equals one with an empty block: both have length 0, and memcmp then
// compares nothing.
bool KxString::operator==(const KxString& other) const {
    return byteLength() == other.byteLength() && std::memcmp(c_str(), other.c_str(), byteLength()) == 0;
}

int KxString::compare(const KxString& other, int count, int start, bool ignoreCase) const {
    const bool ownEmpty = isEmpty();
    const bool otherEmpty = other.isEmpty();
    // An empty text sorts before a non-empty one, and then count and start are not looked at.
    // start applies to this string only.
    if (ownEmpty || otherEmpty) {
        return ownEmpty && otherEmpty ? 0 : ownEmpty ? -1 : 1;
    }
    return KxUtf8CompareUnits(KxUtf8Advance(c_str(), startIndex(start)), other.c_str(), count, ignoreCase);
}

int KxString::indexOf(char16_t unit, int start, bool ignoreCase) const {
    const std::uint32_t count = charCount();
    const std::uint32_t from = startIndex(start);
    if (from >= count) {
        return -1;
    }
    const Decoder decode = decoderFor(ignoreCase);
    const char16_t wanted = ignoreCase ? foldUnit(unit) : unit;
    const char* p = KxUtf8Advance(c_str(), from);
    for (std::uint32_t i = from; i < count; ++i) {
        int length = 0;
        if (decode(p, &length) == wanted) {
            return static_cast<int>(i);
        }
        p += length;
    }
    return -1;
}

// Walks forward so that malformed text gives the same character indexes as indexOf.
int KxString::lastIndexOf(char16_t unit, int start) const {
    const std::uint32_t count = charCount();
    // For an empty string count - 1 wraps to 0xFFFFFFFF, but the count == 0 test returns before it
    // is used. A start at or past the end gives -1 and is not moved back to the last character.
    const std::uint32_t last = start < 0 ? count - 1 : static_cast<std::uint32_t>(start);
    if (count == 0 || last >= count) {
        return -1;
    }
    int found = -1;
    const char* p = c_str();
    for (std::uint32_t i = 0; i <= last; ++i) {
        int length = 0;
        if (utf8DecodeCodePoint(p, &length) == unit) {
            found = static_cast<int>(i);
        }
        p += length;
    }
    return found;
}

int KxString::indexOfAny(const KxString& set, int start) const {
    const std::uint32_t count = charCount();
    const std::uint32_t from = startIndex(start);
    if (from >= count || set.isEmpty()) {
        return -1;
    }
    const std::u16string units = set.toUtf16();
    const char* p = KxUtf8Advance(c_str(), from);
    for (std::uint32_t i = from; i < count; ++i) {
        int length = 0;
        if (units.find(utf8DecodeCodePoint(p, &length)) != std::u16string::npos) {
            return static_cast<int>(i);
        }
        p += length;
    }
    return -1;
}

int KxString::find(const KxString& needle, int start, bool ignoreCase) const {
    const std::uint32_t count = charCount();
    const std::uint32_t needleCount = needle.charCount();
    const std::uint32_t from = startIndex(start);
    // The order matters: count - from cannot wrap once from is known to be below count.
    if (needleCount == 0 || from >= count || count - from < needleCount) {
        return -1;
    }
    const Decoder decode = decoderFor(ignoreCase);
    const char* candidate = KxUtf8Advance(c_str(), from);
    // Stops when fewer characters remain than the needle has. "nan" in "banana" fails at 0 and 1
    // and matches at 2; index 3 would be the last try.
    for (std::uint32_t i = from; count - i >= needleCount; ++i) {
        const char* a = candidate;
        const char* b = needle.c_str();
        std::uint32_t matched = 0;
        for (; matched < needleCount; ++matched) {
            int lengthA = 0;
            int lengthB = 0;
            if (decode(a, &lengthA) != decode(b, &lengthB)) {
                break;
            }
            a += lengthA;
            b += lengthB;
        }
        if (matched == needleCount) {
            return static_cast<int>(i);
        }
        int length = 0;
        utf8DecodeCodePoint(candidate, &length);
        candidate += length;
    }
    return -1;
}

KxString KxString::left(int n) const {
    std::uint32_t count = startIndex(n);
    if (count > charCount()) {
        count = charCount();
    }
    const char* end = KxUtf8Advance(c_str(), count);
    KxString result;
    if (!result.assignNew(c_str(), static_cast<std::size_t>(end - c_str()))) {
        throw eKxExceptionNoMemory;
    }
    return result;
}

KxString KxString::mid(int n) const {
    const std::uint32_t from = startIndex(n);
    KxString result;
    bool made = false;
    if (from > charCount()) {
        made = result.assignNew(nullptr, 0);
    } else {
        const char* begin = KxUtf8Advance(c_str(), from);
        made = result.assignNew(begin, byteLength() - static_cast<std::size_t>(begin - c_str()));
    }
    if (!made) {
        throw eKxExceptionNoMemory;
    }
    return result;
}

// "hello" with n = 2 keeps 2 of 5 characters and returns mid(3), which is "lo".
KxString KxString::right(int n) const {
    const std::uint32_t count = charCount();
    const std::uint32_t keep = startIndex(n) < count ? startIndex(n) : count;
    return mid(static_cast<int>(count - keep));
}

bool KxString::truncate(int n) {
    const std::uint32_t keep = startIndex(n);
    // Returns before m_block is used, which also covers a string without a block, whose count is
    // 0.
    if (keep >= charCount()) {
        return true;
    }
    if (m_block->refs.load(std::memory_order_acquire) > 1 && !detach()) {
        return false;
    }
    const char* cut = KxUtf8Advance(m_block->bytes, keep);
    const auto offset = static_cast<std::size_t>(cut - m_block->bytes);
    // Zeroing the tail lets updateLength find the new end: cutting "hello" to 2 clears 3 bytes
    // from offset 2.
    std::memset(m_block->bytes + offset, 0, m_block->byteLength - offset);
    updateLength();
    return true;
}

// Formats into a separate buffer, so arguments may point into this string's own text, and a
// failure leaves the old text.
bool KxString::format(const char* fmt, ...) {
    if (fmt == nullptr) {
        return false;
    }
    MallocBuffer buffer(static_cast<char*>(std::malloc(kFirstFormatBuffer)));
    if (!buffer) {
        return false;
    }
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int needed = std::vsnprintf(buffer.get(), kFirstFormatBuffer, fmt, args);
    va_end(args);
    // needed leaves out the terminator: 4095 bytes just fit, while 4096 take a second pass with a
    // buffer of 4097.
    if (needed >= 0 && static_cast<std::size_t>(needed) >= kFirstFormatBuffer) {
        const std::size_t size = static_cast<std::size_t>(needed) + 1;
        buffer.reset(size < kMaxBytes ? static_cast<char*>(std::malloc(size)) : nullptr);
        if (buffer) {
            needed = std::vsnprintf(buffer.get(), size, fmt, again);
        }
    }
    va_end(again);
    return buffer && needed >= 0 && assignNew(buffer.get(), std::strlen(buffer.get()));
}

// result first shares left's block; append then finds the count above 1 and builds a new one, so
// left keeps its text. With an empty right the block stays shared.
KxString operator+(const KxString& left, const KxString& right) {
    KxString result(left);
    result.append(right);
    return result;
}

KxString operator+(const KxString& left, const char* right) {
    KxString result(left);
    result.append(right);
    return result;
}

KxString KxStringFromUtf16(const char16_t* units) {
    const std::size_t length = KxUtf16ToUtf8Length(units);
    // One byte more than the measured length leaves room for the terminator that the constructor
    // below looks for.
    MallocBuffer buffer(length < kMaxBytes ? static_cast<char*>(std::malloc(length + 1)) : nullptr);
    if (!buffer) {
        throw eKxExceptionNoMemory;
    }
    KxUtf16ToUtf8(units, buffer.get(), length);
    return KxString(buffer.get());
}

// 32-bit FNV-1a over the UTF-8 bytes, with the multiplication wrapping modulo 2^32. Strings that
// compare equal hash alike, and an empty one gives the start value.
std::uint32_t KxHashString(const KxString& string) {
    std::uint32_t hash = 0x811C9DC5u;
    for (const char* p = string.c_str(); *p != 0; ++p) {
        hash ^= static_cast<unsigned char>(*p);
        hash *= 16777619u;
    }
    return hash;
}
