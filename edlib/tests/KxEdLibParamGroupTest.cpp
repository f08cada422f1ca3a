/*
 * Pins down how a parameter group resolves its keys: in format version 6 a dotted key is a path
 * through nested dictionaries and arrays, in version 5 it is a plain name. The tests fill groups
 * from parsed JSON and scalars, read them back through valueAt() and keysInOrder(), and compare
 * compact JSON, so that one text covers a whole tree. They also cover insertion order, removal,
 * deep copies and the free functions that take paths apart.
 */
#include "edlib/KxEdLibParamGroup.h"

#include "foundation/KxJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

KxVariant parse(const std::string& text) {
    KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
    KxVariant value;
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value; the test
    // goes on after a failure.
    EXPECT_TRUE(KxJsonParse(buffer, value)) << text;
    return value;
}

// Compact JSON of a value, for comparing trees.
std::string jsonOf(const KxVariant& value) {
    KxBuffer out;
    if (!KxJsonWrite(value, out)) {
        return "<none>";
    }
    std::string text;
    for (std::uint32_t i = 0; i < out.length(); ++i) {
        const char c = static_cast<char>(out.data()[i]);
        // Blanks inside strings are dropped too, so expected strings in these tests must contain
        // none.
        if (c != ' ' && c != '\n') {
            text += c;
        }
    }
    return text;
}

// The result starts as "stale" to catch a lookup that fails without touching it: getValue() must
// leave null when it returns false.
std::string valueAt(const KxEdLibParamGroup& group, const char* key) {
    KxVariant value("stale");
    const bool found = group.getValue(KxVariant(key), value);
    EXPECT_EQ(found, !value.isNull()) << key;
    return found ? jsonOf(value) : "<none>";
}

std::vector<std::string> keysInOrder(const KxEdLibParamGroup& group) {
    std::vector<std::string> keys;
    KxVariant key, value;
    for (int i = 0; group.paramAt(i, key, value); ++i) {
        keys.push_back(key.toString().c_str());
    }
    // The call that ended the loop failed, and a failed paramAt() must null the value instead of
    // leaving the last one in it.
    EXPECT_TRUE(value.isNull());
    return keys;
}

} // namespace

TEST(KxEdLibParamGroup, DottedKeysAddressNestedValues) {
    KxEdLibParamGroup group(6);
    ASSERT_TRUE(group.setValue(KxVariant("plain"), KxVariant(3), true));
    ASSERT_TRUE(group.setValue(KxVariant("list"), parse(R"([10, {"x": 1}])"), true));
    ASSERT_TRUE(group.setValue(KxVariant("byName"), parse(R"({"3": "three"})"), true));
    ASSERT_TRUE(group.setValue(KxVariant("controllers"), parse(R"({"dsp0": {"amp": {"gain": 5}}})"), true));

    // Parts are resolved from left to right: "list.1.x" takes element 1 of the list, then its
    // member x, and gives 1. On an array a part must be a whole number within range, and an empty
    // part fails at any depth.
    struct Case {
        const char* key;
        const char* expected;
    } cases[] = {
        {"plain", "3"},
        {"list.0", "10"},
        {"list.1.x", "1"},
        {"list.+1.x", "1"}, // an index as strtol reads it
        {"list. 1.x", "1"},
        {"list.2", "<none>"},
        {"list.-1", "<none>"},
        {"list.1x", "<none>"},
        {"list.x", "<none>"},
        {"byName.3", "\"three\""}, // on a dictionary an index names a member by its text
        {"controllers", R"({"dsp0":{"amp":{"gain":5}}})"},
        {"controllers.dsp0", R"({"amp":{"gain":5}})"},
        {"controllers.dsp0.amp.gain", "5"},
        {"controllers..dsp0", "<none>"},
        {"controllers.dsp0.", "<none>"},
        {"controllers.", "<none>"},
        {"plain.0", "<none>"}, // a scalar holds nothing
        {"missing.a", "<none>"},
        {".plain", "<none>"}, // a leading dot makes an ordinary key
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueAt(group, c.key), c.expected) << c.key;
    }
}

TEST(KxEdLibParamGroup, SettingDottedKeysBuildsContainers) {
    KxEdLibParamGroup group(6);
    // The rows share one group, so each starts from the list that the previous row left, and a
    // refused row must leave it unchanged. With one element, index 1 is the next free place and
    // index 2 is refused. A missing container takes its kind from the part that follows: "b.0"
    // makes b an array, "2.a" makes element 2 a dictionary.
    struct Step {
        const char* key;
        int value;
        bool create;
        bool expected;
        const char* list; // the "list" parameter afterwards
    } steps[] = {
        {"list.0", 1, true, true, "[1]"},
        {"list.2", 3, true, false, "[1]"}, // arrays grow only at their end
        {"list.1", 2, true, true, "[1,2]"},
        {"list.1", 5, false, true, "[1,5]"},
        {"list.2", 6, false, false, "[1,5]"},
        {"list.3.a", 7, true, false, "[1,5]"},
        {"list.2.a", 7, true, true, R"([1,5,{"a":7}])"},
        {"list.2.b.0", 8, true, true, R"([1,5,{"a":7,"b":[8]}])"},
        {"list.2.b.0", 9, true, true, R"([1,5,{"a":7,"b":[9]}])"},
        {"list.0.x", 1, true, false, R"([1,5,{"a":7,"b":[9]}])"}, // no member in a number
        {"list..0", 1, true, false, R"([1,5,{"a":7,"b":[9]}])"},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(group.setValue(KxVariant(s.key), KxVariant(s.value), s.create), s.expected) << s.key;
        EXPECT_EQ(valueAt(group, "list"), s.list) << s.key;
    }
    EXPECT_EQ(group.count(), 1);

    // Nothing is created without create, and a failed dotted add leaves no parameter behind.
    EXPECT_FALSE(group.setValue(KxVariant("other.x"), KxVariant(1), false));
    // The index calls for a new array, whose only free place is 0, so index 1 is refused even with
    // create.
    EXPECT_FALSE(group.setValue(KxVariant("other.1"), KxVariant(1), true));
    EXPECT_FALSE(group.addValue(KxVariant("other."), KxVariant(1)));
    EXPECT_EQ(keysInOrder(group), std::vector<std::string>{"list"});
}

TEST(KxEdLibParamGroup, ControllerKeysNestAndCollapseOnRemoval) {
    KxEdLibParamGroup group(6);
    KxString key;
    // Gives "controllers.dsp1.amp1.gain.min".
    key.format("controllers.dsp%d.%s.%s.%s", 1, "amp1", "gain", "min");
    ASSERT_TRUE(group.setValue(KxVariant(key), KxVariant(25), true));
    EXPECT_EQ(valueAt(group, key.c_str()), "25");
    EXPECT_EQ(valueAt(group, "controllers"), R"({"dsp1":{"amp1":{"gain":{"min":25}}}})");
    EXPECT_FALSE(group.addValue(KxVariant("controllers.dsp0.x.y.z"), KxVariant(1))); // head exists

    ASSERT_TRUE(group.setValue(KxVariant("controllers.dsp1.amp1.gain.max"), KxVariant(75), true));
    // min still stands beside max, so no level becomes empty and the collapse does not begin.
    ASSERT_TRUE(group.removeValue(KxVariant("controllers.dsp1.amp1.gain.max")));
    EXPECT_EQ(valueAt(group, "controllers"), R"({"dsp1":{"amp1":{"gain":{"min":25}}}})");
    EXPECT_FALSE(group.removeValue(KxVariant("controllers.dsp1.amp1.level")));

    // The only leaf goes, and with it every level left empty, the parameter included.
    ASSERT_TRUE(group.removeValue(KxVariant(key)));
    EXPECT_EQ(group.count(), 0);
    EXPECT_EQ(valueAt(group, "controllers"), "<none>");
    EXPECT_FALSE(group.removeValue(KxVariant(key)));

    // Removing from an array closes the gap.
    ASSERT_TRUE(group.setValue(KxVariant("list"), parse("[1, 2, 3]"), true));
    ASSERT_TRUE(group.removeValue(KxVariant("list.0")));
    EXPECT_EQ(valueAt(group, "list"), "[2,3]");
    EXPECT_FALSE(group.removeValue(KxVariant("list.2")));
}

// Both versions run the same steps, and the comparisons with version == 6 mark where they differ:
// only version 6 accepts arrays and dictionaries as values.
TEST(KxEdLibParamGroup, OrdinaryKeysAndRefusedValues) {
    for (int version : {5, 6}) {
        SCOPED_TRACE(version);
        KxEdLibParamGroup group(version);
        KxVariant buffer;
        buffer.setToBuffer();
        buffer.setBufferData("ab", 2);
        EXPECT_FALSE(group.setValue(KxVariant("raw"), buffer, true));
        EXPECT_EQ(group.setValue(KxVariant("list"), parse("[1]"), true), version == 6);
        EXPECT_EQ(group.setValue(KxVariant("map"), parse(R"({"a": 1})"), true), version == 6);

        // A leading dot is ordinary everywhere; outside version 6 so is every dotted key.
        ASSERT_TRUE(group.setValue(KxVariant(".hidden"), KxVariant(1), true));
        EXPECT_EQ(valueAt(group, ".hidden"), "1");
        ASSERT_TRUE(group.setValue(KxVariant("controllers.dsp0.amp.gain.min"), KxVariant(2), true));
        EXPECT_EQ(valueAt(group, "controllers.dsp0.amp.gain.min"), "2");
        // The full key reads back as 2 in both versions: version 6 walks a tree, version 5 finds
        // one parameter with dots in its name. Asking for "controllers" alone tells the two apart.
        EXPECT_EQ(valueAt(group, "controllers") != "<none>", version == 6);

        // An existing key keeps its value on add; an absent one is not made without create.
        EXPECT_FALSE(group.addValue(KxVariant(".hidden"), KxVariant(9)));
        EXPECT_EQ(valueAt(group, ".hidden"), "1");
        EXPECT_FALSE(group.setValue(KxVariant("absent"), KxVariant(1), false));
        EXPECT_EQ(valueAt(group, "absent"), "<none>");
        EXPECT_TRUE(group.setValue(KxVariant(".hidden"), KxVariant(1), false));

        // Integer keys are always ordinary.
        ASSERT_TRUE(group.setValue(KxVariant(std::int32_t(2)), KxVariant("two"), true));
        KxVariant value;
        // Stored under a 32-bit key and found with an 8-bit one, so integer keys match by value
        // and not by width.
        ASSERT_TRUE(group.getValue(KxVariant(std::uint8_t(2)), value));
        EXPECT_EQ(value.stringValue(), KxString("two"));
    }
}

TEST(KxEdLibParamGroup, InsertionOrderSurvivesRemovalAndCopies) {
    KxEdLibParamGroup group(6);
    for (const char* key : {"@model", "a", "b", "c", "d"}) {
        ASSERT_TRUE(group.addValue(KxVariant(key), KxVariant(key)));
    }
    ASSERT_TRUE(group.removeValue(KxVariant("b")));
    ASSERT_TRUE(group.removeValue(KxVariant("@model")));
    ASSERT_TRUE(group.addValue(KxVariant("b"), KxVariant(2)));
    // Without b and @model the order is a, c, d; b is then added anew and goes to the end, not
    // back to its old place.
    EXPECT_EQ(keysInOrder(group), (std::vector<std::string>{"a", "c", "d", "b"}));
    KxVariant key("stale"), value("stale");
    EXPECT_FALSE(group.paramAt(4, key, value));
    EXPECT_TRUE(value.isNull());

    // Many keys share the 31 buckets; every one is still found and removed.
    for (int i = 0; i < 200; ++i) {
        KxString name;
        name.format("p%d", i);
        ASSERT_TRUE(group.addValue(KxVariant(name), KxVariant(i)));
    }
    for (int i = 0; i < 200; i += 2) {
        KxString name;
        name.format("p%d", i);
        ASSERT_TRUE(group.removeValue(KxVariant(name)));
    }
    // 4 parameters from before, plus 200, less the 100 with even numbers.
    EXPECT_EQ(group.count(), 104);
    EXPECT_EQ(valueAt(group, "c"), "\"c\"");

    // Copies are deep and take the source's format version; self-assignment changes nothing.
    KxEdLibParamGroup older(5);
    ASSERT_TRUE(older.addValue(KxVariant("x"), KxVariant(1)));
    older = group;
    EXPECT_EQ(older.formatVersion(), 6);
    EXPECT_EQ(keysInOrder(older), keysInOrder(group));
    // The source must still read "a" after this change, which shows that the copy shares no values
    // with it.
    ASSERT_TRUE(older.setValue(KxVariant("a"), KxVariant(5), false));
    EXPECT_EQ(valueAt(group, "a"), "\"a\"");
    const KxEdLibParamGroup& self = older;
    older = self;
    EXPECT_EQ(older.count(), 104);
    KxEdLibParamGroup copy(older);
    EXPECT_EQ(valueAt(copy, "a"), "5");
    copy.removeAll();
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(valueAt(copy, "a"), "<none>");
    EXPECT_EQ(older.count(), 104);
}

TEST(KxEdLibParamGroup, PathHelpers) {
    // The number is written even when the text is no index, as strtol would leave it: "3a" gives 3
    // but is refused for the letter left over. Leading blanks and a sign pass, a trailing blank
    // does not. Negative numbers count as indexes here, so range checks are a separate matter.
    struct IndexCase {
        const char* text;
        bool index;
        long number;
    } indexes[] = {
        {"0", true, 0}, {"12", true, 12}, {" 7", true, 7},  {"+3", true, 3},  {"-2", true, -2},
        {"", false, 0}, {"+", false, 0},  {"3a", false, 3}, {"a3", false, 0}, {"4 ", false, 4},
    };
    for (const IndexCase& c : indexes) {
        // No case expects -99, so a number left unwritten shows up.
        long number = -99;
        EXPECT_EQ(KxEdLibIsIndex(KxString(c.text), number), c.index) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }

    KxString head, rest;
    EXPECT_TRUE(KxEdLibSplitPath(KxString("a.b.c"), head, rest));
    EXPECT_EQ(head, KxString("a"));
    EXPECT_EQ(rest, KxString("b.c"));
    // rest still holds "b.c" from the call before, so a key without a dot has to empty it.
    EXPECT_TRUE(KxEdLibSplitPath(KxString("a"), head, rest));
    EXPECT_TRUE(rest.isEmpty());
    EXPECT_FALSE(KxEdLibSplitPath(KxString(".a"), head, rest));

    KxVariant tree = parse(R"({"a": [{"b": 1}]})");
    EXPECT_FALSE(KxEdLibSetNestedValue(tree, KxString(""), KxVariant(1), true));
    // The trailing dot leaves an empty last part, so the call fails, and the tree must still be
    // whole for the removal that follows.
    EXPECT_FALSE(KxEdLibRemoveNestedValue(tree, KxString("a.0.")));
    ASSERT_TRUE(KxEdLibRemoveNestedValue(tree, KxString("a.0.b")));
    EXPECT_EQ(jsonOf(tree), "{}"); // the emptied element and its array went with the leaf
}
