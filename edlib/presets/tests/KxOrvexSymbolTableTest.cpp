/*
 * Tests the table that maps model symbols and their parameter names to numbers and back. Most
 * tests load JSON text and then run rows of expected lookups through one helper, which also
 * accepts the list-built test table, so both kinds are held to the same answers. A model's number
 * is its place in the JSON array and a parameter's number its place in that model's list. Unknown
 * names give -1 and numbers out of range give a null pointer, which is distinct from the empty
 * text of an entry that exists but has no usable name.
 */
#include "edlib/presets/OrvexSymbolTable.h"
#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include "foundation/KxString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

KxBuffer textBuffer(const std::string& text) {
    return KxBuffer(text.data(), static_cast<std::uint32_t>(text.size()));
}

// One lookup and its answer; a null text is an expected null pointer.
struct Lookup {
    // Picks the method to call. The index methods use name and index, the symbol methods use text;
    // fields the chosen method doesn't need are filled with 0 or null.
    const char* what;
    std::int32_t model;
    const char* name;
    std::int32_t param;
    std::int32_t index;
    const char* text;
};

// Takes the table by its base reference, so a loaded table and the tests' own go through the same
// checks.
void expectLookups(const OrvexSymbolTable& table, std::initializer_list<Lookup> lookups) {
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(l.what);
        if (std::strcmp(l.what, "modelIndex") == 0) {
            EXPECT_EQ(table.modelIndex(l.name), l.index) << l.name;
        } else if (std::strcmp(l.what, "paramIndex") == 0) {
            EXPECT_EQ(table.paramIndex(l.model, l.name), l.index) << l.model << " " << l.name;
        } else {
            // Whatever is none of the other three method names is looked up as paramSymbol.
            const char* got = std::strcmp(l.what, "modelSymbol") == 0 ? table.modelSymbol(l.model)
                                                                      : table.paramSymbol(l.model, l.param);
            if (l.text == nullptr) {
                EXPECT_EQ(got, nullptr) << l.model << " " << l.param;
            } else {
                // Guards the string comparison. A failure leaves this helper and skips the
                // remaining rows, but the calling test goes on.
                ASSERT_NE(got, nullptr) << l.model << " " << l.param;
                EXPECT_STREQ(got, l.text);
            }
        }
    }
}

// The lookups on a table of A {x, y} and B without parameters: the real table read from JSON
// and the tests' table built from lists must answer alike.
const std::initializer_list<Lookup> kTwoModelLookups = {
    {"modelIndex", 0, "A", 0, 0, nullptr},       {"modelIndex", 0, "B", 0, 1, nullptr},
    {"modelIndex", 0, "a", 0, -1, nullptr},      {"modelIndex", 0, "", 0, -1, nullptr},
    {"modelIndex", 0, "C", 0, -1, nullptr},      {"paramIndex", 0, "y", 0, 1, nullptr},
    {"paramIndex", 0, "x", 0, 0, nullptr},       {"paramIndex", 0, "Y", 0, -1, nullptr},
    {"paramIndex", 1, "x", 0, -1, nullptr},      {"paramIndex", 2, "x", 0, -1, nullptr},
    {"paramIndex", -1, "x", 0, -1, nullptr},     {"modelSymbol", 0, nullptr, 0, 0, "A"},
    {"modelSymbol", 1, nullptr, 0, 0, "B"},      {"modelSymbol", 2, nullptr, 0, 0, nullptr},
    {"modelSymbol", -1, nullptr, 0, 0, nullptr}, {"paramSymbol", 0, nullptr, 1, 0, "y"},
    {"paramSymbol", 1, nullptr, 0, 0, nullptr},  {"paramSymbol", 0, nullptr, 2, 0, nullptr},
    {"paramSymbol", 0, nullptr, -1, 0, nullptr}, {"paramSymbol", -1, nullptr, 0, 0, nullptr},
};

TEST(OrvexSymbolTable, LoadedTableAndTestTableAnswerAlike) {
    OrvexSymbolTable loaded;
    // B has no parameters member at all, which loads as a model with an empty list.
    ASSERT_EQ(loaded.load(textBuffer(R"([{"symbol": "A", "parameters": ["x", "y"]}, {"symbol": "B"}])")), 0);
    expectLookups(loaded, kTwoModelLookups);

    const KxOrvexTestSymbolTable listed({{"A", {"x", "y"}}, {"B", {}}});
    expectLookups(listed, kTwoModelLookups);
}

// An odd entry keeps its place, so the numbers after it don't shift. In the first model 7 reads as
// an empty name at position 3, and the second "p" is still named at position 2 although looking up
// "p" gives 0. The object given as parameters counts as two unnamed ones: position 1 is empty
// text, position 2 is null. Empty names exist by number but can't be found by name.
TEST(OrvexSymbolTable, OddEntriesReadAsEmptyAndTheFirstOfEqualNamesWins) {
    OrvexSymbolTable table;
    ASSERT_EQ(table.load(textBuffer(R"([
        {"symbol": "Twin", "parameters": ["p", "q", "p", 7, ""]},
        {"symbol": "Twin", "parameters": ["r"]},
        {"symbol": 5, "parameters": {"a": "b", "c": "d"}},
        "not a model",
        {"parameters": "none", "other": 1}
    ])")),
              0);
    expectLookups(table, {
                             {"modelIndex", 0, "Twin", 0, 0, nullptr},
                             {"modelSymbol", 1, nullptr, 0, 0, "Twin"},
                             {"paramIndex", 1, "r", 0, 0, nullptr},
                             {"paramIndex", 0, "p", 0, 0, nullptr},
                             {"paramSymbol", 0, nullptr, 2, 0, "p"},
                             {"paramSymbol", 0, nullptr, 3, 0, ""},
                             {"paramSymbol", 0, nullptr, 4, 0, ""},
                             {"paramIndex", 0, "", 0, -1, nullptr},
                             {"modelSymbol", 2, nullptr, 0, 0, ""},
                             {"paramSymbol", 2, nullptr, 1, 0, ""},
                             {"paramSymbol", 2, nullptr, 2, 0, nullptr},
                             {"modelSymbol", 3, nullptr, 0, 0, ""},
                             {"paramSymbol", 3, nullptr, 0, 0, nullptr},
                             {"modelSymbol", 4, nullptr, 0, 0, ""},
                             {"paramSymbol", 4, nullptr, 0, 0, nullptr},
                             {"modelSymbol", 5, nullptr, 0, 0, nullptr},
                             {"modelIndex", 0, "", 0, -1, nullptr},
                         });
}

TEST(OrvexSymbolTable, TextThatIsNotAnArrayOfModelsLeavesTheTableAsItWas) {
    OrvexSymbolTable table;
    ASSERT_EQ(table.load(textBuffer(R"([{"symbol": "Kept", "parameters": ["k"]}])")), 0);
    // The second text breaks off after a complete symbol, so it shows that a model read before the
    // error doesn't reach the table.
    for (const char* text :
         {R"({"symbol": "A"})", "[{\"symbol\": \"A\"", "", "null", "\"A\"", "12", "\xff\xfe"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(table.load(textBuffer(text)), -1);
        EXPECT_EQ(table.modelIndex("Kept"), 0);
        EXPECT_EQ(table.modelSymbol(1), nullptr);
        EXPECT_EQ(table.modelIndex("A"), -1);
    }

    // A table whose only load failed must still answer lookups, and an empty array is a valid load
    // that holds no models.
    OrvexSymbolTable empty;
    EXPECT_EQ(empty.load(textBuffer(R"({"models": []})")), -1);
    EXPECT_EQ(empty.modelSymbol(0), nullptr);
    EXPECT_EQ(empty.paramIndex(0, "k"), -1);
    EXPECT_EQ(empty.load(textBuffer("[]")), 0);
    EXPECT_EQ(empty.modelSymbol(0), nullptr);
}

// Many models fill the 1031 buckets several deep and many parameters the 19 of a model; every
// name must still find its own number.
TEST(OrvexSymbolTable, EveryNameOfALargeTableFindsItsNumber) {
    std::string text = "[";
    for (int m = 0; m < 3000; ++m) {
        text += m == 0 ? "" : ",";
        text += "{\"symbol\": \"QS2_M" + std::to_string(m) + "\", \"parameters\": [";
        // The step runs from 1 to 7 with the model number, so list lengths differ: model 0 has 60
        // parameters, model 6 has the 9 names P0, P7 up to P56.
        for (int p = 0; p < 60; p += 1 + m % 7) {
            text += (p == 0 ? "\"P" : ",\"P") + std::to_string(p) + "\"";
        }
        text += "]}";
    }
    text += "]";
    OrvexSymbolTable table;
    ASSERT_EQ(table.load(textBuffer(text)), 0);
    for (int m = 0; m < 3000; ++m) {
        const std::string symbol = "QS2_M" + std::to_string(m);
        ASSERT_EQ(table.modelIndex(symbol.c_str()), m);
        ASSERT_STREQ(table.modelSymbol(m), symbol.c_str());
        int position = 0;
        // Counts places apart from the number in the name: in model 6, P14 stands at position 2.
        for (int p = 0; p < 60; p += 1 + m % 7, ++position) {
            const std::string name = "P" + std::to_string(p);
            ASSERT_EQ(table.paramIndex(m, name.c_str()), position) << symbol << " " << name;
            ASSERT_STREQ(table.paramSymbol(m, position), name.c_str());
        }
        // After the loop position equals the parameter count, one past the last valid number.
        ASSERT_EQ(table.paramSymbol(m, position), nullptr);
    }
}

// Pins the hash to exact values. FNV-1a xors a byte in before it multiplies: for "a", 0x811C9DC5
// xor 0x61 is 0x811C9DA4, and that times the prime 0x01000193, cut to 32 bits, is 0xE40C292C.
TEST(OrvexSymbolTable, BucketsFollowTheFnv1aHashOfTheName) {
    EXPECT_EQ(KxHashString(""), 0x811C9DC5u);
    EXPECT_EQ(KxHashString("a"), 0xE40C292Cu);
    EXPECT_EQ(KxHashString("QS2_AppDSPFlowSplitY"), 0x8BA8DBEBu);
}

} // namespace
