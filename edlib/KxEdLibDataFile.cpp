/*
 * Writes and reads a JSON envelope around a payload. The encoded form turns the payload into JSON
 * text, compresses it with zlib and stores it as Base64, next to a "compression" dictionary with
 * the type, the CRC and the plain size. Reading undoes these steps in reverse order and checks
 * size and CRC before the text is parsed. The plain form stores the payload directly under "data".
 */
#include "edlib/KxEdLibDataFile.h"

#include "edlib/KxCrc32.h"
#include "edlib/KxEdLibBase64.h"
#include "edlib/KxEdLibErr.h"
#include "foundation/KxJson.h"

#include <zlib.h>

#include <cstring>
#include <json/value.h>
#include <new>
#include <string>
#include <vector>

namespace {

// Used for both writing and checking, so a change here makes existing files with a non-zero stored
// CRC fail to load.
constexpr std::uint32_t kCrc32Polynomial = 0x04C11DB7;

// A null text matches nothing, so a null compression or encryption means that none is requested.
bool textEquals(const char* text, const char* expected) {
    return text != nullptr && std::strcmp(text, expected) == 0;
}

// Serves the envelope and the decoded payload alike. A text that parses to JSON null counts as a
// failure.
bool parseRoot(const void* bytes, std::uint32_t length, KxVariant& root) {
    KxBuffer text(bytes, length);
    return KxJsonParse(text, root) && !root.isNull();
}

// What the JSON writer would leave out entirely (null, a buffer) makes no readable payload.
bool hasJsonForm(const KxVariant& value) {
    Json::Value json;
    return KxVariantToJson(value, json);
}

// The compressed payload text goes into an area twice its length, as the files have always been
// written; a text too short to carry zlib's overhead in it fails.
KxErr compressText(const KxBuffer& text, std::vector<std::uint8_t>& packed, KxVariant& info) {
    // The same limit as in decompressPayload, so no file is written whose stated size the reader
    // would refuse.
    if (text.length() > kKxEdLibDataFileMaxPayload) {
        return KxERR_DATAFILE_COMPRESS;
    }
    try {
        // A two-byte text gets four bytes here, but zlib's header and checksum alone take six, so
        // compress2 fails.
        packed.resize(std::size_t(text.length()) * 2);
    } catch (const std::bad_alloc&) {
        return KxERR_EDLIB_NO_MEMORY;
    }
    uLongf packedLength = static_cast<uLongf>(packed.size());
    if (compress2(packed.data(), &packedLength, text.data(), text.length(), Z_BEST_COMPRESSION) != Z_OK) {
        return KxERR_DATAFILE_COMPRESS;
    }
    // compress2 has replaced packedLength, the room available, with the length it used.
    packed.resize(packedLength);
    info.setToDictionary();
    info.valueForKey("type") = "zlib";
    // CRC and size describe the text before compression, because the reader checks them after
    // inflating.
    info.valueForKey("crc32") = crc32WithPolynomial(text.data(), text.length(), kCrc32Polynomial);
    info.valueForKey("decompressed_size") = text.length();
    return KxERRSUCCESS;
}

// The stored size is bounded before it sizes an allocation; the result must have exactly that
// size and, unless the stored CRC is 0, that CRC.
KxErr decompressPayload(const KxVariant& info, std::vector<std::uint8_t>& bytes) {
    if (info.valueForKey("type").stringValue() != KxString("zlib")) {
        return KxERR_DATAFILE_COMPRESSION_TYPE;
    }
    const std::uint32_t size = info.valueForKey("decompressed_size").toUInt32();
    if (size > kKxEdLibDataFileMaxPayload) {
        return KxERR_DATAFILE_DECOMPRESS;
    }
    std::vector<std::uint8_t> plain;
    try {
        // An empty vector may have a null data pointer, so size 0 still gets one byte. plainLength
        // stays 0, and the resize further down drops the extra byte.
        plain.resize(size == 0 ? 1 : size);
    } catch (const std::bad_alloc&) {
        return KxERR_EDLIB_NO_MEMORY;
    }
    uLongf plainLength = size;
    // A stream longer than the stated size makes uncompress fail, but a shorter one returns Z_OK
    // with a smaller plainLength, which only the comparison catches.
    if (uncompress(plain.data(), &plainLength, bytes.data(), static_cast<uLong>(bytes.size())) != Z_OK ||
        plainLength != size) {
        return KxERR_DATAFILE_DECOMPRESS;
    }
    const std::uint32_t crc = info.valueForKey("crc32").toUInt32();
    if (crc != 0 && crc32WithPolynomial(plain.data(), size, kCrc32Polynomial) != crc) {
        return KxERR_DATAFILE_DECOMPRESS;
    }
    plain.resize(size);
    // The caller's compressed bytes are replaced by the plain ones only after all checks have
    // passed.
    bytes.swap(plain);
    return KxERRSUCCESS;
}

// Decodes the Base64, refuses encryption, inflates if a "compression" dictionary is present and
// parses the result. Because of this order, malformed Base64 is reported as a format error even
// when the envelope also names an encryption.
KxErr readEncodedPayload(const KxVariant& root, KxVariant& data) {
    const KxString text = root.valueForKey("encoded_data").stringValue();
    // Estimates the decoded size from the text length, so an oversized text is refused before
    // decoding: every 4 characters give 3 bytes.
    if (std::uint64_t(text.byteLength()) / 4 * 3 > kKxEdLibDataFileMaxPayload) {
        return KxERR_DATAFILE_FORMAT;
    }
    std::vector<std::uint8_t> bytes;
    try {
        if (!KxEdLibBase64Decode(text.c_str(), text.byteLength(), bytes)) {
            return KxERR_DATAFILE_FORMAT;
        }
    } catch (const std::bad_alloc&) {
        return KxERR_EDLIB_NO_MEMORY;
    }
    if (root.valueForKey("encryption").type() == KxVariant::TypeDictionary) {
        return KxERR_DATAFILE_ENCRYPTION;
    }
    const KxVariant& compression = root.valueForKey("compression");
    // Without a "compression" dictionary the decoded bytes are taken as the JSON text itself.
    if (compression.type() == KxVariant::TypeDictionary) {
        const KxErr result = decompressPayload(compression, bytes);
        if (result < 0) {
            return result;
        }
    }
    KxVariant payload;
    // The narrowing cast loses nothing, since the checks on both paths keep the size within
    // kKxEdLibDataFileMaxPayload.
    if (!parseRoot(bytes.data(), static_cast<std::uint32_t>(bytes.size()), payload)) {
        return KxERR_DATAFILE_FORMAT;
    }
    // Assigned only after a successful parse, so a failure leaves the caller's data as it was.
    data = std::move(payload);
    return KxERRSUCCESS;
}

} // namespace

// Builds the envelope in a local variant and serialises it to `out` at the end. A compression name
// other than "zlib" is treated like none, and without encryption the payload is then written in
// plain form.
KxErr KxEdLibWriteDataFile(const KxVariant& data, const KxVariant& meta, const char* schema,
                           std::uint32_t version, const char* compression, const char* encryption,
                           const void* key, std::uint32_t keyLength, KxBuffer& out) {
    // No encryption is supported, so its key is never used.
    (void)key;
    (void)keyLength;
    const bool compressed = textEquals(compression, "zlib");
    const bool encrypted = textEquals(encryption, "Kx");

    KxVariant root;
    root.setToDictionary();
    root.valueForKey("version") = version;
    root.valueForKey("schema") = schema != nullptr ? schema : "";
    if (!meta.isNull()) {
        root.valueForKey("meta") = meta;
    }

    if (!compressed && !encrypted) {
        // Tested beforehand because the writer would silently drop such a value, leaving an
        // envelope without "data".
        if (!hasJsonForm(data)) {
            return KxERRFAIL;
        }
        root.valueForKey("data") = data;
        return KxJsonWrite(root, out) ? KxERRSUCCESS : KxERRFAIL;
    }

    KxBuffer text;
    if (!KxJsonWrite(data, text)) {
        return KxERRFAIL;
    }
    std::vector<std::uint8_t> payload;
    if (compressed) {
        KxVariant info;
        const KxErr result = compressText(text, payload, info);
        if (result < 0) {
            return result;
        }
        root.valueForKey("compression") = std::move(info);
    }
    // Refused after the payload has been serialised and compressed, so an error from those steps
    // is returned in place of this one.
    if (encrypted) {
        return KxERR_DATAFILE_ENCRYPTION;
    }
    root.valueForKey("encoding") = "Base64";
    KxVariant encoded;
    try {
        encoded = KxVariant(KxEdLibBase64Encode(payload.data(), payload.size()).c_str());
    } catch (const std::bad_alloc&) {
        return KxERR_EDLIB_NO_MEMORY;
    }
    if (encoded.isNull()) {
        return KxERR_EDLIB_NO_MEMORY;
    }
    root.valueForKey("encoded_data") = std::move(encoded);
    return KxJsonWrite(root, out) ? KxERRSUCCESS : KxERRFAIL;
}

// Parses the envelope, hands out its schema, version and metadata, then takes the payload from one
// of the two forms.
KxErr KxEdLibReadDataFile(const void* bytes, std::uint32_t length, KxString& schema, std::uint32_t& version,
                          KxVariant& data, KxVariant& meta) {
    KxVariant parsed;
    if (!parseRoot(bytes, length, parsed)) {
        return KxERR_DATAFILE_FORMAT;
    }
    const KxVariant& root = parsed;
    schema = root.valueForKey("schema").toString();
    version = root.valueForKey("version").toUInt32();
    meta = root.valueForKey("meta");
    // Metadata may be absent, but if present it must be a dictionary. By now `meta` has already
    // been set.
    if (!meta.isNull() && meta.type() != KxVariant::TypeDictionary) {
        return KxERR_DATAFILE_FORMAT;
    }
    // A string under "encoded_data" takes precedence, and "data" is then not looked at.
    if (root.valueForKey("encoded_data").type() == KxVariant::TypeString) {
        return readEncodedPayload(root, data);
    }
    const KxVariant& plain = root.valueForKey("data");
    // A plain payload must be a dictionary, whereas an encoded one may be any JSON value except
    // null.
    if (plain.type() != KxVariant::TypeDictionary) {
        return KxERR_DATAFILE_FORMAT;
    }
    data = plain;
    return KxERRSUCCESS;
}

// Parses the whole JSON text but neither decodes nor checks the payload, so success does not mean
// that KxEdLibReadDataFile will succeed. Unlike there, schema and version are set only on success.
KxErr KxEdLibSniffDataFile(const void* bytes, std::uint32_t length, KxString& schema,
                           std::uint32_t& version) {
    KxVariant parsed;
    if (!parseRoot(bytes, length, parsed)) {
        return KxERR_DATAFILE_FORMAT;
    }
    const KxVariant& root = parsed;
    const KxVariant& schemaValue = root.valueForKey("schema");
    const KxVariant& versionValue = root.valueForKey("version");
    if (schemaValue.type() != KxVariant::TypeString || versionValue.isNull()) {
        return KxERR_DATAFILE_FORMAT;
    }
    schema = schemaValue.stringValue();
    version = versionValue.toUInt32();
    return KxERRSUCCESS;
}
