#pragma once
// Variant trees to and from msgpack, in the form the device expects: dictionary keys that sort by
// an order in their upper half and send only their 16-bit id, strings as the old raw type with
// their terminating zero byte, floats as 32-bit values. Every device request, reply and
// notification body and every device preset blob goes through it. No shared state: any number of
// threads may encode and decode at once.

#include "foundation/KxBuffer.h"
#include "foundation/KxVariant.h"

#include <cstddef>

// Flags of KxVariantToMsgPack.
enum KxMsgPackFlags : unsigned {
    // Every integer value in the fixed-width form of its variant type (uint8 as 0xCC, int32 as
    // 0xD2, ...) instead of the smallest form.
    KxMsgPackFixedWidthValues = 1,
    // The keys of the outermost dictionary (and of dictionaries reached through arrays only) in
    // fixed width too.
    KxMsgPackFixedWidthKeys = 2,
};

// The write callback of msgpack-c's packer over a KxBuffer (the callback's data): appends the
// bytes at the end. -1 when the buffer is read-only or cannot grow, so the packer stops and its
// caller sees the failure instead of a document with bytes missing.
int KxBufferMsgPackWrite(void* buffer, const char* bytes, std::size_t count);

// A dictionary key: a uint32 variant of ((order & 0xFFFF) << 16) | (id & 0xFFFF). Entries are
// written in ascending order of that value and only the id reaches the wire, so a reader finds
// the entry under the plain id.
KxVariant& KxVariantMakeKey(KxVariant& key, int order, int id);
KxVariant KxVariantMakeKey(int order, int id);

// Empties the output (unless it is read-only) and writes the variant's encoding into it, in the
// forms msgpack-c's packer gives (written here in place, the document appended at once). False
// when the output is null or read-only or cannot grow; the output is then left as it was after
// emptying, with no partial document in it.
bool KxVariantToMsgPack(const KxVariant& variant, KxBuffer* output, unsigned flags);

// Reads the first msgpack object of the bytes into the variant and returns the bytes it takes
// (bytes after it are left alone). Integers come back as uint64 (from 0 up) or int64, floats and
// doubles as floats (a value strictly between -0.01 and 0.01 as (x + 1) - 1 in single precision,
// so 1e-9 reads as 0), strings and binaries as buffers (a text written by KxVariantToMsgPack keeps
// its zero byte). Map entries with a nil key are dropped; of equal keys the last one stays.
// Empty, truncated or malformed input, extension types, nesting deeper than 32 containers and
// containers declaring more elements than bytes remain all give 0 and a null variant.
std::size_t KxVariantFromMsgPack(const void* bytes, std::size_t length, KxVariant& variant);
