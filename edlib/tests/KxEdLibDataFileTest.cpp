/*
 * Tests writing, reading and sniffing of data files, JSON envelopes that carry a schema, a
 * version, optional meta and a payload. The plain form holds the payload as a data member; the
 * compressed form turns its JSON text into a zlib stream and then Base64, and stores the CRC and
 * size of the text before compression. The reader undoes these steps in reverse and checks the
 * result against both numbers. Helpers build envelopes by hand, so that tests can state a wrong
 * CRC, size or type that the writer would not produce.
 */
#include "edlib/KxEdLibDataFile.h"

#include "edlib/KxEdLibBase64.h"
#include "edlib/KxEdLibErr.h"
#include "foundation/KxJson.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string textOf(const KxBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// Gives the tests a way to compare whole values: two variants count as equal when they are written
// as the same text.
std::string jsonOf(const KxVariant& value) {
    KxBuffer out;
    EXPECT_TRUE(KxJsonWrite(value, out));
    return textOf(out);
}

KxVariant parse(const std::string& text) {
    KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
    KxVariant value;
    EXPECT_TRUE(KxJsonParse(buffer, value)) << text;
    return value;
}

// Member names written at one indentation level, in the order they stand in the text.
std::vector<std::string> membersAtDepth(const std::string& text, int depth) {
    std::vector<std::string> names;
    // Relies on the writer's layout of one space per level and a space before the colon. A deeper
    // member doesn't match, since it has another space where the quote is expected.
    const std::regex member("^" + std::string(depth, ' ') + "\"([^\"]+)\" :");
    std::istringstream lines(text);
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, member)) {
            names.push_back(match[1]);
        }
    }
    return names;
}

// The tnid of 4000000000 is above 2147483647, the largest signed 32-bit value, so a round trip
// through such an integer would show.
KxVariant samplePayload() {
    return parse(R"({"presets": [{"name": "Clean", "gain": 0.5}, {"name": "Lead", "gain": 0.75}],
                     "tnid": 4000000000, "note": "a setlist with some text to compress"})");
}

std::string compress(const std::string& text) {
    // compressBound gives the worst-case size; compress2 then sets length to the bytes really
    // used, and only those are returned.
    std::vector<Bytef> packed(compressBound(static_cast<uLong>(text.size())));
    uLongf length = static_cast<uLongf>(packed.size());
    EXPECT_EQ(compress2(packed.data(), &length, reinterpret_cast<const Bytef*>(text.data()),
                        static_cast<uLong>(text.size()), 9),
              Z_OK);
    return std::string(reinterpret_cast<const char*>(packed.data()), length);
}

std::string base64(const std::string& bytes) {
    return KxEdLibBase64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::uint32_t crcOf(const std::string& text) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// An encoded envelope around the given members; schema "KxSetlist", version 1.
std::string encodedEnvelope(const std::string& members) {
    return R"({"schema": "KxSetlist", "version": 1, "meta": {"name": "Gig"}, )" + members + "}";
}

// The CRC and size are taken as given and not worked out from the stored text, so a case can make
// them disagree. The size is 64 bits wide to allow values beyond the reader's limit.
std::string compressedMembers(const std::string& stored, std::uint64_t crc, std::uint64_t size,
                              const std::string& type = "zlib") {
    return R"("encoding": "Base64", "encoded_data": ")" + base64(compress(stored)) +
           R"(", "compression": {"type": ")" + type + R"(", "crc32": )" + std::to_string(crc) +
           R"(, "decompressed_size": )" + std::to_string(size) + "}";
}

KxErr readText(const std::string& text, KxString& schema, std::uint32_t& version, KxVariant& data,
               KxVariant& meta) {
    return KxEdLibReadDataFile(text.data(), static_cast<std::uint32_t>(text.size()), schema, version, data,
                               meta);
}

} // namespace

TEST(KxEdLibDataFile, PlainFormRoundTripsWithItsMembersInOrder) {
    const KxVariant payload = samplePayload();
    KxBuffer file;
    ASSERT_EQ(KxEdLibWriteDataFile(payload, KxVariant(), "KxPreset", 6, nullptr, nullptr, nullptr, 0, file),
              KxERRSUCCESS);
    // Members come out in alphabetical order, and null metadata leaves no meta member.
    EXPECT_EQ(membersAtDepth(textOf(file), 1), (std::vector<std::string>{"data", "schema", "version"}));

    KxString schema;
    std::uint32_t version = 0;
    KxVariant data, meta;
    ASSERT_EQ(KxEdLibReadDataFile(file.data(), file.length(), schema, version, data, meta), KxERRSUCCESS);
    EXPECT_EQ(schema, KxString("KxPreset"));
    EXPECT_EQ(version, 6u);
    EXPECT_TRUE(meta.isNull());
    EXPECT_EQ(jsonOf(data), jsonOf(payload));

    // A compression text other than "zlib" asks for nothing.
    KxBuffer other;
    // The writer falls back to the plain form here, whereas the reader refuses a file whose
    // compression type is "gzip".
    ASSERT_EQ(KxEdLibWriteDataFile(payload, KxVariant(), "KxPreset", 6, "gzip", nullptr, nullptr, 0, other),
              KxERRSUCCESS);
    EXPECT_EQ(textOf(other), textOf(file));
}

TEST(KxEdLibDataFile, CompressedFormRoundTripsWithItsMembersInOrder) {
    const KxVariant payload = samplePayload();
    const KxVariant metadata = parse(R"({"name": "Gig", "count": 2})");
    KxBuffer file;
    ASSERT_EQ(KxEdLibWriteDataFile(payload, metadata, "KxSetlist", 1, "zlib", nullptr, nullptr, 0, file),
              KxERRSUCCESS);
    const std::string text = textOf(file);
    EXPECT_EQ(membersAtDepth(text, 1), (std::vector<std::string>{"compression", "encoded_data", "encoding",
                                                                 "meta", "schema", "version"}));
    // The opening quote in the search keeps encoded_data from matching.
    EXPECT_EQ(text.find("\"data\""), std::string::npos);

    // The stored CRC and size are those of the payload's JSON text, as zlib computes the CRC.
    const KxVariant root = parse(text);
    const KxVariant& compression = root.valueForKey("compression");
    // Writing the payload again must give the very bytes that were compressed, or the CRC and size
    // below could not match.
    const std::string payloadText = jsonOf(payload);
    EXPECT_EQ(compression.valueForKey("type").stringValue(), KxString("zlib"));
    EXPECT_EQ(compression.valueForKey("crc32").toUInt32(), crcOf(payloadText));
    EXPECT_EQ(compression.valueForKey("decompressed_size").toUInt32(), payloadText.size());
    EXPECT_EQ(root.valueForKey("encoding").stringValue(), KxString("Base64"));

    KxString schema;
    std::uint32_t version = 0;
    KxVariant data, meta;
    ASSERT_EQ(KxEdLibReadDataFile(file.data(), file.length(), schema, version, data, meta), KxERRSUCCESS);
    EXPECT_EQ(schema, KxString("KxSetlist"));
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(jsonOf(meta), jsonOf(metadata));
    EXPECT_EQ(jsonOf(data), jsonOf(payload));
}

TEST(KxEdLibDataFile, ReaderCases) {
    const std::string payload = jsonOf(samplePayload());
    std::string flipped = payload;
    // Swaps one letter for another, so the JSON stays valid and the length stays the same; only
    // the CRC can tell.
    flipped[flipped.find("Clean")] = 'K';
    const std::uint32_t crc = crcOf(payload);
    const std::uint64_t size = payload.size();
    const std::string valid = compressedMembers(payload, crc, size);
    const std::string encoded = base64(compress(payload));

    // The expected code shows which step refuses the file. Cutting one Base64 character fails as a
    // format error before any decompression, while a size off by one in either direction fails as
    // a decompression error. A stored CRC of 0 turns the CRC check off, so the flipped payload is
    // then accepted. Without a compression member the decoded bytes are read as JSON directly. A
    // plain payload has to be a dictionary, so an array is refused.
    struct Case {
        const char* what;
        std::string text;
        KxErr expected;
    } cases[] = {
        {"compressed", encodedEnvelope(valid), KxERRSUCCESS},
        {"not JSON", "{\"schema\": ", KxERR_DATAFILE_FORMAT},
        {"null root", "null", KxERR_DATAFILE_FORMAT},
        {"meta a number", R"({"schema": "KxPreset", "version": 6, "meta": 3, "data": {"a": 1}})",
         KxERR_DATAFILE_FORMAT},
        {"plain data an array", R"({"schema": "KxPreset", "version": 6, "data": [1, 2]})",
         KxERR_DATAFILE_FORMAT},
        {"no payload", R"({"schema": "KxPreset", "version": 6})", KxERR_DATAFILE_FORMAT},
        {"encryption", encodedEnvelope(valid + R"(, "encryption": {"type": "Kx"})"),
         KxERR_DATAFILE_ENCRYPTION},
        {"other compression", encodedEnvelope(compressedMembers(payload, crc, size, "gzip")),
         KxERR_DATAFILE_COMPRESSION_TYPE},
        {"one payload byte flipped", encodedEnvelope(compressedMembers(flipped, crc, size)),
         KxERR_DATAFILE_DECOMPRESS},
        {"flipped, CRC 0", encodedEnvelope(compressedMembers(flipped, 0, size)), KxERRSUCCESS},
        {"size one short", encodedEnvelope(compressedMembers(payload, crc, size - 1)),
         KxERR_DATAFILE_DECOMPRESS},
        {"size one over", encodedEnvelope(compressedMembers(payload, crc, size + 1)),
         KxERR_DATAFILE_DECOMPRESS},
        {"size of 4 GiB", encodedEnvelope(compressedMembers(payload, crc, 4294967295u)),
         KxERR_DATAFILE_DECOMPRESS},
        {"size above the bound",
         encodedEnvelope(compressedMembers(payload, crc, kKxEdLibDataFileMaxPayload + 1)),
         KxERR_DATAFILE_DECOMPRESS},
        {"bad zlib data",
         encodedEnvelope(R"("encoded_data": ")" + base64("this is not a zlib stream") +
                         R"(", "compression": {"type": "zlib", "crc32": 0, "decompressed_size": 40}})"),
         KxERR_DATAFILE_DECOMPRESS},
        {"truncated Base64",
         encodedEnvelope(R"("encoded_data": ")" + encoded.substr(0, encoded.size() - 1) + R"(", )" +
                         R"("compression": {"type": "zlib", "crc32": 0, "decompressed_size": )" +
                         std::to_string(size) + "}"),
         KxERR_DATAFILE_FORMAT},
        {"empty Base64", encodedEnvelope(R"("encoded_data": "")"), KxERR_DATAFILE_FORMAT},
        {"uncompressed encoded payload", encodedEnvelope(R"("encoded_data": ")" + base64(payload) + "\""),
         KxERRSUCCESS},
        {"encoded payload not JSON", encodedEnvelope(R"("encoded_data": ")" + base64("{not json") + "\""),
         KxERR_DATAFILE_FORMAT},
        {"other encoding text", encodedEnvelope(valid + R"(, "encoding": "Hex")"), KxERRSUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Marker values, so that outputs the reader leaves alone can be told from those it sets.
        KxString schema("untouched");
        std::uint32_t version = 99;
        KxVariant data("untouched"), meta;
        const KxErr result = readText(c.text, schema, version, data, meta);
        EXPECT_EQ(result, c.expected);
        // The payload is handed out only on success; after a failure data still holds its marker.
        if (result == 0) {
            EXPECT_EQ(data.type(), KxVariant::TypeDictionary);
        } else {
            EXPECT_EQ(data.stringValue(), KxString("untouched"));
        }
        // A search from the end limited to position 0 is a test for a prefix. It picks the texts
        // made by encodedEnvelope; the hand-written plain ones use KxPreset.
        if (c.text.rfind(R"({"schema": "KxSetlist")", 0) == 0) {
            // The envelope parsed: its schema, version and meta are out whatever follows.
            EXPECT_EQ(schema, KxString("KxSetlist"));
            EXPECT_EQ(version, 1u);
            EXPECT_EQ(meta.valueForKey("name").stringValue(), KxString("Gig"));
        }
    }
}

// A failed write must not leave a partial file in the buffer. Asking for encryption is an error
// with or without compression, and a null payload fails in both forms. With zlib asked for, a
// payload as small as {} is an error too and is not written plain instead.
TEST(KxEdLibDataFile, WriterFailuresLeaveTheOutputAlone) {
    const std::string before = "previous contents";
    struct Case {
        const char* what;
        KxVariant data;
        const char* compression;
        const char* encryption;
        KxErr expected;
    } cases[] = {
        {"encryption asked for", samplePayload(), nullptr, "Kx", KxERR_DATAFILE_ENCRYPTION},
        {"compressed and encrypted", samplePayload(), "zlib", "Kx", KxERR_DATAFILE_ENCRYPTION},
        {"payload too short for zlib", parse("{}"), "zlib", nullptr, KxERR_DATAFILE_COMPRESS},
        {"null payload, compressed", KxVariant(), "zlib", nullptr, KxERRFAIL},
        {"null payload, plain", KxVariant(), nullptr, nullptr, KxERRFAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KxBuffer out(before.data(), static_cast<std::uint32_t>(before.size()));
        // A key is passed in every case, also where no encryption is named, which shows that the
        // key alone doesn't ask for encryption.
        EXPECT_EQ(KxEdLibWriteDataFile(c.data, KxVariant(), "KxSetlist", 1, c.compression, c.encryption, "k",
                                       1, out),
                  c.expected);
        EXPECT_EQ(textOf(out), before);
    }
}

// The sniffer identifies a file without judging the rest: the first case has a numeric meta, which
// the full reader refuses, and still succeeds. A version written as text is accepted, but a schema
// that is a number is not.
TEST(KxEdLibDataFile, SnifferLooksOnlyAtSchemaAndVersion) {
    struct Case {
        const char* what;
        std::string text;
        KxErr expected;
    } cases[] = {
        {"corrupt payload", R"({"schema": "KxPresetBundle", "version": 1, "encoded_data": "@@", "meta": 5})",
         0},
        {"version as text", R"({"schema": "KxPreset", "version": "6"})", KxERRSUCCESS},
        {"schema a number", R"({"schema": 7, "version": 1})", KxERR_DATAFILE_FORMAT},
        {"no version", R"({"schema": "KxPreset", "data": {}})", KxERR_DATAFILE_FORMAT},
        {"not JSON", "KxPreset 6", KxERR_DATAFILE_FORMAT},
        {"array root", R"(["KxPreset", 6])", KxERR_DATAFILE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KxString schema;
        // Starts at 0, so the non-zero check below proves that the version was read, also from the
        // text "6".
        std::uint32_t version = 0;
        EXPECT_EQ(
            KxEdLibSniffDataFile(c.text.data(), static_cast<std::uint32_t>(c.text.size()), schema, version),
            c.expected);
        if (c.expected == 0) {
            EXPECT_FALSE(schema.isEmpty());
            EXPECT_NE(version, 0u);
        }
    }
}
