#pragma once
// The driver-side string: UTF-8 text in one buffer that the string owns alone, with cached byte
// length and character count. Compares by 16-bit code values; searches without regard to case.

#include <cstdint>

namespace kxdrv {

class KxStringEx {
public:
    KxStringEx() = default;
    KxStringEx(const char* text);
    KxStringEx(const char16_t* text);
    KxStringEx(const KxStringEx& other);
    KxStringEx& operator=(const KxStringEx& other);
    virtual ~KxStringEx();

    void assign(const char* text);
    void assign(const KxStringEx& other);
    void assignWide(const char16_t* text);

    std::uint32_t byteLength();
    std::uint32_t length();
    bool isEmpty() const;
    const char* c_str();
    std::uint16_t charAt(std::uint32_t index);

    // Three-way comparison by 16-bit values; maxChars 0 compares without limit.
    int compare(const KxStringEx& other, std::uint32_t maxChars = 0, std::uint32_t startChar = 0) const;
    // Character index of the first match at or after startChar, ignoring case; -1 when none.
    int indexOf(const KxStringEx& needle, std::uint32_t startChar = 0);

    bool allocate(std::uint32_t bytes);
    bool reserve(std::uint32_t bytes);
    char* lockBuffer(std::uint32_t minBytes);
    std::uint32_t capacity() const { return m_capacity; }

    KxStringEx& append(const KxStringEx& other);
    KxStringEx& append(const char* text);
    KxStringEx& append(char c);
    KxStringEx& operator+=(const KxStringEx& other) { return append(other); }
    KxStringEx& appendChar16(std::uint16_t value);
    KxStringEx& appendAscii(char c);
    void fill(std::uint16_t value, std::uint32_t count);

    KxStringEx substring(std::uint32_t startChar, std::uint32_t chars);
    std::uint32_t trim();
    // A new UTF-16 copy, released with freeWide.
    char16_t* toWide();
    static void freeWide(char16_t* text);
    // printf-style; output beyond the format's length plus 1023 bytes is cut.
    void format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The same from a UTF-16 format: "%s" and "%c" take UTF-16 text and a unit, "%hs", "%S", "%hc"
    // and "%C" UTF-8 text and a byte; output beyond the format's length plus 1023 units is cut.
    void formatWide(const char16_t* fmt, ...);
    KxStringEx escapeXml();

private:
    void refresh();
    void release();
    bool appendBytes(const char* bytes, std::uint32_t count);

    std::uint32_t m_byteLength = 0;
    std::uint32_t m_charCount = 0;
    bool m_dirty = false;
    std::uint32_t m_capacity = 0;
    char* m_data = nullptr;
};

// Concatenation into a new string; both operands stay as they are.
KxStringEx operator+(const KxStringEx& left, const KxStringEx& right);
KxStringEx operator+(const KxStringEx& left, const char* right);

} // namespace kxdrv
