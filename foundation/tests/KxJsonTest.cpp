/*
 * Exercises KxJsonWrite and KxJsonParse with KxVariant trees as the values between them. Trees are
 * built by hand or parsed from text, and most checks compare written bytes, so a change in order,
 * spacing or number form shows up as well as a wrong value. Small helpers convert between text and
 * buffers, build the trees and load the expected layout from the KX_TEST_DATA directory. The later
 * tests move or copy parts out of a parsed document, release the document, and check that the
 * parts still hold their contents, on one thread and on several.
 */
#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The length is passed explicitly, so the buffer ends at the last character and holds no
// terminating zero for the parser to lean on. The size narrows to 32 bits, which limits test texts
// to less than 4 GiB.
KxBuffer bufferOf(const std::string& text) {
    return KxBuffer(text.data(), static_cast<std::uint32_t>(text.size()));
}

// Takes the length from the buffer instead of looking for a zero byte, so a stray terminator in
// written output would make a comparison fail.
std::string textOf(const KxBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
}

// Binary mode keeps the line ends as they are on disk, which the byte comparisons need on Windows.
// A file that cannot be opened yields an empty string, so the fault appears in the comparison or
// parse that follows.
std::string readFixture(const char* name) {
    std::ifstream in(std::string(KX_TEST_DATA) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

KxVariant block(const char* model, bool enabled, float gain) {
    KxVariant b;
    b.setToDictionary();
    b.valueForKey("model") = model;
    b.valueForKey("enabled") = enabled;
    b.valueForKey("gain") = gain;
    return b;
}

KxVariant stringArray(std::initializer_list<const char*> texts) {
    KxVariant array;
    array.setToArray();
    for (const char* t : texts) {
        array.arrayValue()->append(KxVariant(t));
    }
    return array;
}

// The fixture written by hand in the layout every data file of the programs has.
KxVariant fixtureTree() {
    KxVariant root;
    root.setToDictionary();
    root.valueForKey("version") = std::uint32_t{6};
    root.valueForKey("schema") = "KxPreset";
    // Every reference taken into this tree is finished with before the next key is added beside
    // it, so the code does not rely on references surviving an insertion. Keep that order when
    // adding members.
    KxVariant& data = root.valueForKey("data");
    data.setToDictionary();
    KxVariant& cursor = data.valueForKey("@cursor");
    cursor.setToDictionary();
    cursor.valueForKey("dsp") = std::int32_t{0};
    cursor.valueForKey("position") = std::uint8_t{3};
    KxVariant& blocks = data.valueForKey("blocks");
    blocks.setToArray();
    blocks.arrayValue()->append(block("Tube Drive", true, 0.25f));
    // The quotes inside the name make the writer escape them, and the negative gain covers the
    // sign.
    blocks.arrayValue()->append(block("Plate \"Reverb\"", false, -2.0f));
    data.valueForKey("empty").setToDictionary();
    KxVariant& levels = data.valueForKey("levels");
    levels.setToArray();
    // The last value is the largest 32-bit unsigned number; written through a signed type it would
    // come out as -1.
    for (std::uint32_t v : {0u, 1u, 2u, 3u, 4294967295u}) {
        levels.arrayValue()->append(KxVariant(v));
    }
    data.valueForKey("names") =
        stringArray({"Clean Channel", "Crunch Channel", "Lead Channel", "Ambient Swell Channel"});
    data.valueForKey("none").setToArray();
    data.valueForKey("ratio") = 1234567.0f;
    data.valueForKey("tempo") = 120.0f;
    // An empty variant, and the buffer added below, fail when written on their own, but as members
    // they must not make the write of the whole tree fail.
    data.valueForKey("dropped") = KxVariant();
    KxVariant bytes;
    bytes.setToBuffer();
    bytes.setBufferData("\x01\x02", 2);
    data.valueForKey("bytes") = bytes;
    return root;
}

// Compares the writer with a file and not with the reader, so a mistake that both make alike
// cannot cancel out.
TEST(KxJsonWrite, WritesTheStyledLayoutByteForByte) {
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(fixtureTree(), out));
    EXPECT_EQ(textOf(out), readFixture("styled.json"));
}

TEST(KxJsonWrite, ReadingAndWritingTheFixtureGivesTheSameBytes) {
    std::string text = readFixture("styled.json");
    KxVariant tree;
    // The value types have to survive this step: a real read back as an integer could be written
    // in another form and change the bytes.
    ASSERT_TRUE(KxJsonParse(bufferOf(text), tree));
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(tree, out));
    EXPECT_EQ(textOf(out), text);
}

TEST(KxJsonWrite, ValuesTheMappingCannotCarry) {
    struct Case {
        KxVariant value;
        const char* text;
    };
    KxVariant intKey;
    intKey.setToDictionary();
    // The key is an integer, not a string. The member is still written, with an empty name and its
    // value 2.
    intKey.valueForKey(KxVariant(std::int32_t{1})) = std::int32_t{2};
    // A 64-bit integer that does not fit 32 bits is written as 0, not as its low bits, which would
    // be 705032704 for 5000000000. A fitting one such as -7 keeps its value, and 0.25 is padded to
    // three decimals.
    const Case cases[] = {
        {KxVariant(std::int64_t{5000000000}), "0\n"},
        {KxVariant(std::uint64_t{5000000000}), "0\n"},
        {KxVariant(std::int64_t{-7}), "-7\n"},
        {KxVariant(0.25f), "0.250\n"},
        {intKey, "{\n \"\" : 2\n}\n"},
    };
    for (const Case& c : cases) {
        KxBuffer out;
        ASSERT_TRUE(KxJsonWrite(c.value, out));
        EXPECT_EQ(textOf(out), c.text);
    }

    KxVariant bytes;
    bytes.setToBuffer();
    bytes.setBufferData("ab", 2);
    // Starts with old text so that the length check shows a failed write empties the buffer.
    KxBuffer out = bufferOf("old text");
    EXPECT_FALSE(KxJsonWrite(bytes, out));
    EXPECT_EQ(out.length(), 0u);
    EXPECT_FALSE(KxJsonWrite(KxVariant(), out));

    // A read-only buffer is the exception to that: the write is refused and the contents stay.
    KxBuffer readOnly = bufferOf("kept");
    readOnly.setReadOnly(true);
    EXPECT_FALSE(KxJsonWrite(KxVariant(std::int32_t{1}), readOnly));
    EXPECT_EQ(textOf(readOnly), "kept");
}

TEST(KxJsonParse, Cases) {
    KxVariant v;
    // A null element is skipped and takes no index, so three elements give a count of 2 and "two"
    // sits at index 1.
    ASSERT_TRUE(KxJsonParse(bufferOf("[1, null, \"two\"]"), v));
    ASSERT_EQ(v.type(), KxVariant::TypeArray);
    ASSERT_EQ(v.count(), 2);
    EXPECT_EQ(v.itemAt(0).type(), KxVariant::TypeInt32);
    EXPECT_EQ(v.itemAt(0).toInt32(), 1);
    EXPECT_STREQ(v.itemAt(1).stringValue().c_str(), "two");

    // The variant still holds the array from the parse before, so this also shows that a parse
    // replaces the old value. The null member is dropped, leaving an empty dictionary.
    ASSERT_TRUE(KxJsonParse(bufferOf("{\"gone\": null}"), v));
    EXPECT_EQ(v.type(), KxVariant::TypeDictionary);
    EXPECT_EQ(v.count(), 0);

    // Null at the top level leaves no value to return and counts as a failure, just as writing an
    // empty variant does.
    EXPECT_FALSE(KxJsonParse(bufferOf("null"), v));

    ASSERT_TRUE(KxJsonParse(bufferOf("// leading\n{\"a\": 1 /* inside */} // after\n"), v));
    EXPECT_EQ(v.valueForKey("a").toInt32(), 1);

    ASSERT_TRUE(KxJsonParse(bufferOf("2.5"), v));
    EXPECT_EQ(v.type(), KxVariant::TypeFloat);
    EXPECT_FLOAT_EQ(v.toFloat(), 2.5f);

    // UTF-8 bytes in a string pass through as they are, without needing an escape.
    ASSERT_TRUE(KxJsonParse(bufferOf("\"caf\xC3\xA9\""), v));
    EXPECT_STREQ(v.stringValue().c_str(), "caf\xC3\xA9");
}

TEST(KxJsonParse, ErrorsLeaveAnEmptyDictionaryAndAMessage) {
    const char* inputs[] = {"", "{", "{\"a\": }", "[1, 2", "nul", "{\"a\" 1}", "\"unterminated"};
    for (const char* input : inputs) {
        // Starts as an integer, so the type check below proves that a failed parse resets the
        // variant instead of leaving it alone.
        KxVariant v(std::int32_t{5});
        KxString error;
        EXPECT_FALSE(KxJsonParse(bufferOf(input), v, &error)) << input;
        EXPECT_EQ(v.type(), KxVariant::TypeDictionary) << input;
        EXPECT_EQ(v.count(), 0) << input;
        EXPECT_FALSE(error.isEmpty()) << input;
    }
    // The error argument may be left out, and a buffer that was never filled fails like an empty
    // text.
    KxVariant v;
    EXPECT_FALSE(KxJsonParse(KxBuffer(), v));
}

// Numbers outside 32 bits narrow as the variant's conversions do, instead of aborting the parse.
TEST(KxJsonParse, IntegersOutsideThirtyTwoBits) {
    KxVariant v;
    // The sign picks the type when a number does not fit: 5000000000 becomes an unsigned 0 and
    // -5000000000 a signed 0. 3421780262 is above the signed maximum but fits 32 unsigned bits, so
    // it is kept.
    ASSERT_TRUE(KxJsonParse(bufferOf("{\"big\": 5000000000, \"neg\": -5000000000, \"crc\": 3421780262,"
                                     " \"min\": -2147483648, \"huge\": 18446744073709551615}"),
                            v));
    EXPECT_EQ(v.valueForKey("big").type(), KxVariant::TypeUInt32);
    EXPECT_EQ(v.valueForKey("big").toUInt32(), 0u);
    EXPECT_EQ(v.valueForKey("neg").type(), KxVariant::TypeInt32);
    EXPECT_EQ(v.valueForKey("neg").toInt32(), 0);
    EXPECT_EQ(v.valueForKey("crc").toUInt32(), 3421780262u);
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
    // have a wider type.
    EXPECT_EQ(v.valueForKey("min").toInt32(), -2147483647 - 1);
    EXPECT_EQ(v.valueForKey("huge").toUInt32(), 0u);
}

// Reals beyond the float range saturate, so what is read always writes and reads back the same.
TEST(KxJson, RealsOutsideTheFloatRange) {
    KxVariant v;
    // The first two clamp to the largest float of their sign instead of becoming infinite; 1e-50
    // is too small for a float and becomes 0.
    ASSERT_TRUE(KxJsonParse(bufferOf("[2.5e300, -1e39, 1e-50]"), v));
    EXPECT_EQ(v.itemAt(0).toFloat(), std::numeric_limits<float>::max());
    EXPECT_EQ(v.itemAt(1).toFloat(), -std::numeric_limits<float>::max());
    EXPECT_EQ(v.itemAt(2).toFloat(), 0.0f);
    KxBuffer out;
    ASSERT_TRUE(KxJsonWrite(v, out));
    EXPECT_EQ(textOf(out), "[ 3.40282e+38, -3.40282e+38, 0.0 ]\n");

    KxVariant special;
    special.setToArray();
    special.arrayValue()->append(KxVariant(std::numeric_limits<float>::infinity()));
    special.arrayValue()->append(KxVariant(std::numeric_limits<float>::quiet_NaN()));
    // Infinity is written as the largest float and the NaN element is left out. The buffer still
    // holds the previous output, which the write has to replace.
    ASSERT_TRUE(KxJsonWrite(special, out));
    EXPECT_EQ(textOf(out), "[ 3.40282e+38 ]\n");
}

TEST(KxJsonParse, DeepNestingIsRefusedNotACrash) {
    // One nesting level per byte: a recursive reader without a depth limit would run out of stack
    // here.
    std::string deep(100000, '[');
    KxVariant v;
    KxString error;
    EXPECT_FALSE(KxJsonParse(bufferOf(deep), v, &error));
    EXPECT_EQ(v.type(), KxVariant::TypeDictionary);
}

// Groups of members under the same names, with texts that repeat (as names and as values).
KxVariant groupsTree(int groups) {
    KxVariant root;
    root.setToDictionary();
    for (int g = 0; g < groups; ++g) {
        KxString name;
        name.format("group%03d", g);
        KxVariant& group = root.valueForKey(name.c_str());
        group.setToDictionary();
        for (int p = 0; p < 12; ++p) {
            KxString key;
            key.format("param%d", p);
            // The remainder picks the type, so each group has three floats, three integers, three
            // booleans and three strings. For floats p is 0, 4 or 8, which makes g * p / 8 a
            // multiple of one half that a float holds exactly.
            switch (p % 4) {
            case 0:
                group.valueForKey(key.c_str()) = static_cast<float>(g * p) / 8.0f;
                break;
            case 1:
                group.valueForKey(key.c_str()) = std::int32_t{-g * p};
                break;
            case 2:
                group.valueForKey(key.c_str()) = (g + p) % 2 == 0;
                break;
            default:
                // The value equals its own key, so the same text occurs as a name and as a value.
                group.valueForKey(key.c_str()) = key;
            }
        }
        group.valueForKey("list") = stringArray({"a", "b", "c"});
    }
    return root;
}

std::string jsonText(const KxVariant& variant) {
    KxBuffer text;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function returning a string.
    EXPECT_TRUE(KxJsonWrite(variant, text));
    return textOf(text);
}

// A preset-sized tree written, read and written again is unchanged.
TEST(KxJson, LargeTreeRoundTrip) {
    const KxVariant root = groupsTree(300);
    KxBuffer first;
    ASSERT_TRUE(KxJsonWrite(root, first));
    KxVariant back;
    ASSERT_TRUE(KxJsonParse(first, back));
    EXPECT_EQ(back.count(), 300);
    KxBuffer second;
    ASSERT_TRUE(KxJsonWrite(back, second));
    EXPECT_EQ(textOf(first), textOf(second));
    // Two texts can agree and both be wrong, so two values are checked by hand: 7 * 4 / 8 = 3.5
    // and -7 * 1 = -7.
    EXPECT_EQ(back.valueForKey("group007").valueForKey("param4").toFloat(), 3.5f);
    EXPECT_EQ(back.valueForKey("group007").valueForKey("param1").toInt32(), -7);
}

// Thousands of distinct texts, short and long, names and values: none is lost or mixed up where
// the reader stops sharing them.
TEST(KxJson, ManyDistinctTextsRoundTrip) {
    KxVariant root;
    root.setToDictionary();
    const std::string tail(70, 'x');
    for (int i = 0; i < 6000; ++i) {
        KxString name;
        // Every third name gets the 70-character tail; the short format ignores the extra
        // argument. Values wrap at 4000, so v0 to v1999 occur twice and the others once.
        name.format(i % 3 == 0 ? "n%d%s" : "n%d", i, tail.c_str());
        KxString value;
        value.format("v%d", i % 4000);
        root.valueForKey(name.c_str()) = value;
    }
    const std::string first = jsonText(root);
    KxVariant back;
    ASSERT_TRUE(KxJsonParse(bufferOf(first), back));
    EXPECT_EQ(back.count(), 6000);
    EXPECT_EQ(jsonText(back), first);
    // 5999 is not divisible by 3, so its name is short, and 5999 % 4000 is 1999. Entry 3 has the
    // long name.
    EXPECT_STREQ(back.valueForKey("n5999").stringValue().c_str(), "v1999");
    EXPECT_STREQ(back.valueForKey(("n3" + tail).c_str()).stringValue().c_str(), "v3");
}

// A read document's objects and its repeated texts share storage; parts moved out of it keep
// theirs after the document goes, and change as any others do; copies owe it nothing.
TEST(KxJsonParse, PartsMovedOrCopiedOutOutliveTheirDocument) {
    const KxVariant source = groupsTree(40);
    const KxBuffer text = bufferOf(jsonText(source));
    KxVariant moved;
    moved.setToDictionary();
    KxVariant copied;
    {
        // The document dies at the end of this block, before anything taken from it is compared.
        KxVariant document;
        ASSERT_TRUE(KxJsonParse(text, document));
        copied = document.valueForKey("group001");
        moved.valueForKey("group") = std::move(document.valueForKey("group002"));
        moved.valueForKey("name") = std::move(document.valueForKey("group003").valueForKey("param3"));
        moved.valueForKey("list") = std::move(document.valueForKey("group004").valueForKey("list"));
        // Here the key comes from the document as well as the value, so both must stay valid after
        // it.
        KxVariant::Dictionary::Iterator entry = document.dictionaryValue()->find(KxVariant("group005"));
        ASSERT_FALSE(entry.isEnd());
        moved.valueForKey(entry.key()) = std::move(entry.value());
    }
    // Built from the source tree, which was never parsed, so the expected side shares no storage
    // with the document.
    KxVariant expected;
    expected.setToDictionary();
    expected.valueForKey("group") = source.valueForKey("group002");
    expected.valueForKey("name") = source.valueForKey("group003").valueForKey("param3");
    expected.valueForKey("list") = source.valueForKey("group004").valueForKey("list");
    expected.valueForKey("group005") = source.valueForKey("group005");
    EXPECT_EQ(jsonText(copied), jsonText(source.valueForKey("group001")));
    EXPECT_EQ(jsonText(moved), jsonText(expected));

    // Past the room its document made, entries removed and shared texts replaced.
    KxVariant& group = moved.valueForKey("group");
    KxVariant& want = expected.valueForKey("group");
    // Each change from here on is made to both trees, so they must still write the same text.
    for (int i = 0; i < 40; ++i) {
        KxString key;
        key.format("extra%02d", i);
        group.valueForKey(key.c_str()) = key;
        want.valueForKey(key.c_str()) = key;
    }
    group.dictionaryValue()->remove(KxVariant("param3"));
    want.dictionaryValue()->remove(KxVariant("param3"));
    group.valueForKey("param7") = "changed";
    want.valueForKey("param7") = "changed";
    moved.valueForKey("list").itemAt(1) = "B";
    expected.valueForKey("list").itemAt(1) = "B";
    EXPECT_EQ(jsonText(moved), jsonText(expected));

    // Copied over, a pooled dictionary lets go of its document's storage.
    *group.dictionaryValue() = *copied.dictionaryValue();
    // Clearing the copy shows that the assigned dictionary does not depend on the one it was
    // assigned from.
    copied = KxVariant();
    want = source.valueForKey("group001");
    EXPECT_EQ(jsonText(moved), jsonText(expected));
    // The copy must stand on its own once the tree it was made from is cleared.
    const KxVariant again = moved;
    moved = KxVariant();
    EXPECT_EQ(jsonText(again), jsonText(expected));
}

// Parts of one document given to other threads may go there while the document goes here; the
// texts they share are let go of on every thread at once.
TEST(KxJsonParse, ThreadsLetGoOfOneDocumentsPartsAtOnce) {
    const KxBuffer text = bufferOf(jsonText(groupsTree(8)));
    // A race shows only under some timings, so the whole sequence is repeated.
    for (int round = 0; round < 20; ++round) {
        KxVariant document;
        ASSERT_TRUE(KxJsonParse(text, document));
        std::vector<KxVariant> parts;
        for (const char* name : {"group001", "group002", "group003"}) {
            parts.push_back(std::move(document.valueForKey(name)));
        }
        // Sized before the threads start: each thread writes only its own element, so no lock is
        // needed.
        std::vector<std::string> read(3);
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 3; ++t) {
            threads.emplace_back([&parts, &read, t] {
                // Moved into a local, so the part is released on this thread when the lambda ends.
                KxVariant own = std::move(parts[t]);
                read[t] = own.valueForKey("param3").stringValue().c_str();
            });
        }
        // Released here while the threads may still be reading or releasing their parts.
        document = KxVariant();
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(read, (std::vector<std::string>(3, "param3")));
    }
}

} // namespace
