#pragma once
// The JSON envelope of preset, setlist and bundle files: schema, version, optional metadata and
// the payload, either as plain JSON ("data") or as Base64 of its zlib-compressed JSON text
// ("encoded_data"). Codes: edlib/KxEdLibErr.h.

#include "foundation/KxBuffer.h"
#include "foundation/KxErr.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

// Largest payload text an envelope may carry in its encoded form; a stored size or Base64 text
// beyond it is refused before anything is allocated for it.
constexpr std::uint32_t kKxEdLibDataFileMaxPayload = 64u * 1024u * 1024u;

// Writes the envelope of data into out. compression "zlib" asks for the encoded form; encryption
// "Kx" is refused (-8301). meta is written unless it is null. out is touched only in the last
// step, so a failure before it leaves out as it was. key and keyLength belong to the encryption
// request.
KxErr KxEdLibWriteDataFile(const KxVariant& data, const KxVariant& meta, const char* schema,
                           std::uint32_t version, const char* compression, const char* encryption,
                           const void* key, std::uint32_t keyLength, KxBuffer& out);

// Reads an envelope. schema, version and meta are set once the envelope has parsed, also when a
// later step fails; data is set only on success. The caller checks schema and version.
KxErr KxEdLibReadDataFile(const void* bytes, std::uint32_t length, KxString& schema, std::uint32_t& version,
                          KxVariant& data, KxVariant& meta);

// Recognises an envelope by its "schema" text and "version" without looking at the payload:
// 0 or -8300.
KxErr KxEdLibSniffDataFile(const void* bytes, std::uint32_t length, KxString& schema, std::uint32_t& version);
