#pragma once
// What the setlist and the bundle share: the meta of their files and the progress notices.

#include "edlib/KxEdLibDataFile.h"
#include "edlib/presets/IKxOrvexSetlistLibrarian.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxOrvexPreset;

// "name", "modifieddate" (now), "application", "appversion", "device", "device_version", and
// "build_sha" when the first preset's file meta holds a non-empty one.
KxVariant KxOrvexSetlistFileMeta(IKxOrvexSetlistLibrarian* librarian, const KxString& name,
                                 std::uint32_t device, std::uint32_t deviceVersion,
                                 const KxOrvexPreset* first);

// Sets "progress", "progress_total" and "status" and posts the payload.
void KxOrvexPostProgress(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress, std::int32_t value,
                         std::int32_t total, std::int32_t status);
// "progress" read back and stored plus one, then posted.
void KxOrvexPostProgressStep(IKxOrvexSetlistLibrarian* librarian, KxVariant& progress);

// The elements of an array; anything else has none, so a "presets" or "setlists" entry of
// another type loads as missing rather than as a row of empty slots.
int KxOrvexElementCount(const KxVariant& list);

// The object's data and meta in a zlib file of the schema and version given.
template <typename File>
KxErr KxOrvexSaveFile(const File& file, const char* schema, std::uint32_t version, KxBuffer& buffer) {
    KxVariant data;
    KxVariant meta;
    const KxErr result = file.toVariant(data, meta);
    if (result < 0) {
        return result;
    }
    return KxEdLibWriteDataFile(data, meta, schema, version, "zlib", nullptr, nullptr, 0, buffer);
}

// A file's data and meta given to the object; a file that does not read changes nothing.
template <typename File> KxErr KxOrvexLoadFile(File& file, const void* bytes, std::uint32_t length) {
    KxString schema;
    std::uint32_t version = 0;
    KxVariant data;
    KxVariant meta;
    const KxErr result = KxEdLibReadDataFile(bytes, length, schema, version, data, meta);
    if (result < 0) {
        return result;
    }
    return file.fromVariant(data, meta);
}
