#pragma once
// The programs' text type: UTF-8 bytes in a heap block that copies share and that is duplicated
// only when a shared copy is about to change. Characters at the interface are 16-bit code units;
// indexes count characters, not bytes, and -1 means "not found". A string without a block reads
// as the empty string everywhere. Copies may live on different threads (the reference count is
// atomic); one KxString object must not be used by two threads at once.

#include "foundation/KxUtf8.h"

#include <cstddef>
#include <cstdint>
#include <string>

class KxString {
public:
    KxString() = default;
    KxString(const KxString& other);
    KxString(KxString&& other) noexcept;
    KxString(const char* text);
    virtual ~KxString();

    // The text-taking forms throw eKxExceptionNoMemory when the block cannot be made.
    KxString& operator=(const KxString& other);
    KxString& operator=(KxString&& other) noexcept;
    KxString& operator=(const char* text);

    // Replace the text; false (and no block) when the block cannot be made. assignBytes ends the
    // text at the first 0 byte; setUtf16 stops at count units or the first 0 unit.
    bool assignBytes(const char* bytes, std::size_t length);
    bool setUtf16(const char16_t* units, std::size_t count);

    // Throw eKxExceptionNoMemory when the block cannot grow.
    KxString& append(const char* text);
    KxString& append(const KxString& other);
    KxString& append(char16_t unit);

    const char* c_str() const;
    std::uint32_t byteLength() const;
    std::uint32_t charCount() const;
    bool isEmpty() const;
    std::u16string toUtf16() const;

    // Size of the byte area and number of strings sharing it; 0 without a block.
    std::uint32_t capacity() const;
    std::int32_t refCount() const;

    bool operator==(const KxString& other) const;
    bool operator!=(const KxString& other) const { return !(*this == other); }

    // Three-way comparison by code unit of this string from character start against other, over
    // at most count characters (0: no limit); -1, 0 or 1.
    int compare(const KxString& other, int count = 0, int start = 0, bool ignoreCase = false) const;

    // A start of -1 means the first character (the last for lastIndexOf).
    int indexOf(char16_t unit, int start = -1, bool ignoreCase = false) const;
    int lastIndexOf(char16_t unit, int start = -1) const;
    int indexOfAny(const KxString& set, int start = -1) const;
    int find(const KxString& needle, int start = -1, bool ignoreCase = false) const;

    // The first n characters; the characters from n to the end; the last n characters (n clamped
    // to the length); truncate keeps the first n characters in place and is false only when a
    // shared block cannot be copied.
    KxString left(int n) const;
    KxString mid(int n) const;
    KxString right(int n) const;
    bool truncate(int n);

    // printf-style; false, with the old text kept, on a formatting error or exhausted memory.
    bool format(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Block management. allocate replaces the text by an empty block with room for n bytes;
    // reserve makes the block unshared with room for n bytes, keeping the text; detach gives the
    // string a block of its own. False when memory runs out: allocate leaves no block, reserve
    // and detach keep the old one.
    bool allocate(std::uint32_t n);
    bool reserve(std::uint32_t n);
    bool detach();

private:
    struct Block;

    static Block* makeBlock(std::uint32_t capacity);
    void release();
    void install(Block* block);
    void updateLength();
    bool assignNew(const char* bytes, std::size_t length);
    bool appendBytes(const char* bytes, std::size_t length);

    Block* m_block = nullptr;
};

KxString operator+(const KxString& left, const KxString& right);
KxString operator+(const KxString& left, const char* right);

// A new string from a NUL-terminated UTF-16 text; throws eKxExceptionNoMemory.
KxString KxStringFromUtf16(const char16_t* units);

// 32-bit FNV-1a over the bytes; a string without a block hashes to the offset basis.
std::uint32_t KxHashString(const KxString& string);
