/*
 * Checks the conversions between library values and Qt values, along with the locator and
 * dropped-file helpers, mainly by walking local tables whose rows appear in the failure message.
 * Variants, dictionaries and strings are converted to Qt and compared with values built by Qt
 * alone. The dictionary and string tests repeat their inputs and also convert on several threads,
 * so that a text or key set remembered from an earlier call would show up if it were mixed up with
 * another. Failing conversions are checked too, because callers can see what is left in the
 * output.
 */
#include "app/shell/EditorConversions.h"

#include "edlib/KxEdLibLocator.h"
#include "testsupport/KxTestFolder.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The expected value counts only when converts is true. For the other rows the test checks that
// the output was left alone.
struct VariantCase {
    const char* what;
    KxVariant value;
    bool converts;
    QVariant expected;
};

// The variant has to become an array before arrayValue() is used to append to it.
KxVariant arrayOf(std::initializer_list<KxVariant> items) {
    KxVariant array;
    array.setToArray();
    for (const KxVariant& item : items) {
        array.arrayValue()->append(item);
    }
    return array;
}

// valueForKey gives a reference to the entry and creates it when it is missing, so assigning is
// enough to add a key. The variant has to be made a dictionary first.
KxVariant dictionaryOf(std::initializer_list<std::pair<const char*, KxVariant>> entries) {
    KxVariant dictionary;
    dictionary.setToDictionary();
    for (const auto& [key, value] : entries) {
        dictionary.valueForKey(key) = value;
    }
    return dictionary;
}

TEST(VariantConversion, EachTypeCode) {
    KxVariant buffer;
    buffer.setToBuffer();
    buffer.setBufferData("ab", 2);
    // The 16-bit integers, the dictionary and the buffer are refused, while a null value converts
    // to an invalid QVariant and counts as success. An array converts even if one of its items
    // does not: 7 followed by a 16-bit 1 becomes a list of 7 and an invalid QVariant, so the
    // positions are kept.
    const VariantCase cases[] = {
        {"int8", KxVariant(std::int8_t(-5)), true, QVariant::fromValue<signed char>(-5)},
        {"uint8", KxVariant(std::uint8_t(200)), true, QVariant::fromValue<unsigned char>(200)},
        {"int16", KxVariant(std::int16_t(-3)), false, QVariant()},
        {"uint16", KxVariant(std::uint16_t(3)), false, QVariant()},
        {"int32", KxVariant(std::int32_t(-70000)), true, QVariant(int(-70000))},
        {"uint32", KxVariant(std::uint32_t(0xFFFFFFF0u)), true, QVariant(uint(0xFFFFFFF0u))},
        {"int64", KxVariant(-(std::int64_t(1) << 40)), true, QVariant(-(qlonglong(1) << 40))},
        {"uint64", KxVariant(std::uint64_t(1) << 63), true, QVariant(qulonglong(1) << 63)},
        {"float", KxVariant(2.5f), true, QVariant(2.5f)},
        {"null", KxVariant(), true, QVariant()},
        {"string", KxVariant("Größe"), true, QVariant(QString::fromUtf8("Größe"))},
        {"bool", KxVariant(true), true, QVariant(true)},
        {"array", arrayOf({KxVariant(std::int32_t(7)), KxVariant(std::int16_t(1))}), true,
         QVariant(QVariantList{QVariant(7), QVariant()})},
        {"dictionary", dictionaryOf({{"a", KxVariant(std::int32_t(1))}}), false, QVariant()},
        {"buffer", buffer, false, QVariant()},
    };
    for (const VariantCase& c : cases) {
        // Filled with a recognisable text, so a refused conversion that cleared or overwrote the
        // output would be noticed.
        const QVariant untouched(QStringLiteral("untouched"));
        QVariant out = untouched;
        EXPECT_EQ(kxVariantToQVariant(c.value, out), c.converts) << c.what;
        if (c.converts) {
            // QVariant compares numbers across types, so an int 7 equals an unsigned 7. The type
            // has to be compared separately to notice a value that arrives in the wrong one.
            EXPECT_EQ(out.userType(), c.expected.userType()) << c.what;
            EXPECT_EQ(out, c.expected) << c.what;
        } else {
            EXPECT_EQ(out, untouched) << c.what;
        }
    }
}

TEST(DictionaryConversion, KeepsWhatConvertedBeforeAFailure) {
    KxVariant buffer;
    buffer.setToBuffer();
    // Entries are taken in key order up to the first one that does not convert. With a buffer
    // under "b" the entry "a" stays in the map. With a 16-bit integer under "a" the map stays
    // empty, although the bool under "b" would have converted. An empty dictionary succeeds and a
    // value that is no dictionary fails, both with an empty map.
    const struct {
        const char* what;
        KxVariant value;
        bool converts;
        QMap<QVariant, QVariant> map;
    } cases[] = {
        {"whole",
         dictionaryOf({{"a", KxVariant(std::int32_t(1))}, {"b", KxVariant("x")}}),
         true,
         {{QVariant(QString("a")), QVariant(1)}, {QVariant(QString("b")), QVariant(QString("x"))}}},
        {"buffer under b",
         dictionaryOf({{"a", KxVariant(true)}, {"b", buffer}}),
         false,
         {{QVariant(QString("a")), QVariant(true)}}},
        {"int16 first", dictionaryOf({{"a", KxVariant(std::int16_t(2))}, {"b", KxVariant(true)}}), false, {}},
        {"empty", dictionaryOf({}), true, {}},
        {"no dictionary", KxVariant(std::int32_t(3)), false, {}},
    };
    for (const auto& c : cases) {
        QMap<QVariant, QVariant> map;
        EXPECT_EQ(kxDictionaryToQMap(c.value, map), c.converts) << c.what;
        EXPECT_EQ(map, c.map) << c.what;
    }
}

using Entries = std::vector<std::pair<QVariant, QVariant>>;

// The map of plain insertions, one entry after the other.
QMap<QVariant, QVariant> mapOf(const Entries& entries) {
    QMap<QVariant, QVariant> map;
    for (const auto& [key, value] : entries) {
        map.insert(key, value);
    }
    return map;
}

// Decodes the bytes as UTF-8, so escaped byte sequences can be used for keys and values alike.
QVariant text(const char* utf8) {
    return QVariant(QString::fromUtf8(utf8));
}

TEST(DictionaryConversion, DictionariesOfOneShapeEachKeepTheirOwnEntries) {
    KxVariant many;
    many.setToDictionary();
    Entries manyEntries;
    for (int i = 0; i < 17; ++i) {
        // Counting from 100 gives each key three digits, k100 to k116, so their order as text is
        // also their order as numbers.
        const std::string key = "k" + std::to_string(100 + i);
        many.valueForKey(key.c_str()) = KxVariant(std::int32_t(i));
        manyEntries.push_back({text(key.c_str()), QVariant(i)});
    }
    // One character more than 64, the length around which the string test below also places its
    // texts.
    const std::string longKey(65, 'x');
    KxVariant numbered;
    numbered.setToDictionary();
    // Integer keys have to stay integers in the map. As numbers 2 comes before 10, as text "10"
    // would come before "2".
    numbered.valueForKey(KxVariant(std::int32_t(2))) = KxVariant("two");
    numbered.valueForKey(KxVariant(std::int32_t(10))) = KxVariant("ten");
    // The order of the rows matters, because each should meet what the rows before it may have
    // left behind. The second row repeats the keys of the first with other values and types. The
    // third has the same keys but stops at the 16-bit integer under paramID, so only groupID is
    // expected. The fourth has as many keys but a different last one, and the fifth has a first
    // key that is one letter shorter.
    const struct {
        const char* what;
        KxVariant value;
        bool converts;
        Entries entries;
    } cases[] = {
        {"first values",
         dictionaryOf(
             {{"groupID", KxVariant("block3")}, {"paramID", KxVariant("gain")}, {"value", KxVariant(0.25f)}}),
         true,
         {{text("groupID"), text("block3")},
          {text("paramID"), text("gain")},
          {text("value"), QVariant(0.25f)}}},
        {"same keys, other values",
         dictionaryOf({{"groupID", KxVariant("block4")},
                       {"paramID", KxVariant(std::int32_t(9))},
                       {"value", KxVariant(true)}}),
         true,
         {{text("groupID"), text("block4")},
          {text("paramID"), QVariant(9)},
          {text("value"), QVariant(true)}}},
        {"same keys, a value that does not convert",
         dictionaryOf({{"groupID", KxVariant("block5")},
                       {"paramID", KxVariant(std::uint16_t(1))},
                       {"value", KxVariant(0.5f)}}),
         false,
         {{text("groupID"), text("block5")}}},
        {"as many keys, one other",
         dictionaryOf(
             {{"groupID", KxVariant("block6")}, {"paramID", KxVariant("mix")}, {"volume", KxVariant(0.75f)}}),
         true,
         {{text("groupID"), text("block6")},
          {text("paramID"), text("mix")},
          {text("volume"), QVariant(0.75f)}}},
        {"a key that is a prefix of the known one",
         dictionaryOf({{"groupI", KxVariant("a")}, {"paramID", KxVariant("b")}, {"value", KxVariant("c")}}),
         true,
         {{text("groupI"), text("a")}, {text("paramID"), text("b")}, {text("value"), text("c")}}},
        // The library orders by 16-bit units with U+1F600 read as U+F600, after U+E000; UTF-16
        // puts U+1F600's surrogates first.
        {"keys the map orders otherwise",
         dictionaryOf({{"\xEE\x80\x80", KxVariant(std::int32_t(1))},
                       {"\xF0\x9F\x98\x80", KxVariant(std::int32_t(2))},
                       {"Gr\xC3\xB6\xC3\x9F"
                        "e",
                        KxVariant("\xC3\xA4")}}),
         true,
         {{text("\xEE\x80\x80"), QVariant(1)},
          {text("\xF0\x9F\x98\x80"), QVariant(2)},
          {text("Gr\xC3\xB6\xC3\x9F"
                "e"),
           text("\xC3\xA4")}}},
        // Two texts of one 32-bit FNV-1a hash, as keys and as values.
        {"a key",
         dictionaryOf({{"id0412789", KxVariant("id0412789")}}),
         true,
         {{text("id0412789"), text("id0412789")}}},
        {"a key of the same hash",
         dictionaryOf({{"id0649192", KxVariant("id0649192")}}),
         true,
         {{text("id0649192"), text("id0649192")}}},
        {"seventeen keys", many, true, manyEntries},
        {"a long key",
         dictionaryOf({{longKey.c_str(), KxVariant("long")}, {"short", KxVariant("s")}}),
         true,
         {{text(longKey.c_str()), text("long")}, {text("short"), text("s")}}},
        {"integer keys", numbered, true, {{QVariant(2), text("two")}, {QVariant(10), text("ten")}}},
        {"empty", dictionaryOf({}), true, {}},
    };
    // Twice: the second round meets every text and key set again.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            QMap<QVariant, QVariant> map;
            EXPECT_EQ(kxDictionaryToQMap(c.value, map), c.converts) << c.what << " " << round;
            EXPECT_EQ(map, mapOf(c.entries)) << c.what << " " << round;
            // keys() lists the keys in the order of the map, so this fails if entries were placed
            // in the library's order where Qt sorts them differently.
            EXPECT_EQ(map.keys(), mapOf(c.entries).keys()) << c.what << " " << round;
        }
    }
    // Into a map that holds entries already: they stay beside the new ones.
    QMap<QVariant, QVariant> map{{text("aaa"), QVariant(1)}};
    // The conversion adds to the map and does not clear it first: three entries join the one
    // already there and make four.
    ASSERT_TRUE(kxDictionaryToQMap(cases[0].value, map));
    Entries expected = cases[0].entries;
    expected.push_back({text("aaa"), QVariant(1)});
    EXPECT_EQ(map, mapOf(expected));
}

TEST(DictionaryConversion, MapsMadeOnOtherThreadsStayWholeAfterThem) {
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Sized before the threads start, and each thread appends only to its own inner vector. The
    // outer vector never changes while they run, so no lock is needed.
    std::vector<std::vector<QMap<QVariant, QVariant>>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &made] {
            for (int i = 0; i < kEach; ++i) {
                // The remainder lets seven ids per thread come round again and again. For t = 2
                // and i = 8 the id is block2_1, the same as for i = 1, while the value 1008
                // belongs to that one map alone.
                const std::string id = "block" + std::to_string(t) + "_" + std::to_string(i % 7);
                QMap<QVariant, QVariant> map;
                kxDictionaryToQMap(dictionaryOf({{"groupID", KxVariant(id.c_str())},
                                                 {"paramID", KxVariant("gain")},
                                                 {"value", KxVariant(std::int32_t(t * kEach + i))}}),
                                   map);
                made[std::size_t(t)].push_back(map);
            }
        });
    }
    // The maps are looked at only after their threads have ended, so anything in them that still
    // depended on storage of such a thread would show.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        // Ends the test if a map is missing, because the loop below indexes without a check.
        ASSERT_EQ(made[std::size_t(t)].size(), std::size_t(kEach));
        for (int i = 0; i < kEach; ++i) {
            const std::string id = "block" + std::to_string(t) + "_" + std::to_string(i % 7);
            EXPECT_EQ(made[std::size_t(t)][std::size_t(i)],
                      mapOf({{text("groupID"), text(id.c_str())},
                             {text("paramID"), text("gain")},
                             {text("value"), QVariant(t * kEach + i)}}));
        }
    }
}

TEST(StringConversion, EveryTextDecodesAsFromUtf8) {
    // More texts than a thread keeps, each seen twice, and texts on both sides of the kept length.
    std::vector<std::string> texts;
    // Each third text contains letters outside ASCII, so 3 gives "Größe 3" and 4 gives "id 4". The
    // literal is split before its "e" because a hex escape takes in all hex digits that follow,
    // and the letter would become part of the last byte.
    for (int i = 0; i < 1500; ++i) {
        texts.push_back((i % 3 == 0 ? "Gr\xC3\xB6\xC3\x9F"
                                      "e "
                                    : "id ") +
                        std::to_string(i));
    }
    // Two texts of 64 characters and one of 65. The two of equal length differ in their letter, so
    // a match by length alone would give the wrong text.
    texts.push_back(std::string(64, 'a'));
    texts.push_back(std::string(65, 'a'));
    texts.push_back(std::string(64, 'b'));
    texts.push_back("");
    for (int round = 0; round < 2; ++round) {
        for (const std::string& utf8 : texts) {
            const QString expected = QString::fromUtf8(utf8.c_str(), int(utf8.size()));
            // The same text goes through the direct string conversion and through a variant, and
            // both have to agree with what Qt decodes by itself.
            EXPECT_EQ(qStringFromKxString(KxString(utf8.c_str())), expected) << utf8;
            QVariant out;
            ASSERT_TRUE(kxVariantToQVariant(KxVariant(utf8.c_str()), out));
            EXPECT_EQ(out, QVariant(expected)) << utf8;
        }
    }
}

TEST(StringComparison, QtTextAgainstLibraryValues) {
    EXPECT_TRUE(qStringEqualsKxString(QStringLiteral("EdLib_Connect"), KxString("EdLib_Connect")));
    EXPECT_FALSE(qStringEqualsKxString(QStringLiteral("EdLib_Connect"), KxString("EdLib_Disconnect")));
    // A null QString and a default library string count as equal, so a text that was never set
    // matches an empty one.
    EXPECT_TRUE(qStringEqualsKxString(QString(), KxString()));
    EXPECT_TRUE(qStringEqualsKxString(QString::fromUtf8("Größe"), KxString("Größe")));
    // A number is compared through its decimal text, sign included: -12 matches "-12". The last
    // two checks show that the differing form gives the opposite answer.
    EXPECT_TRUE(qStringEqualsKxVariant(QStringLiteral("-12"), KxVariant(std::int32_t(-12))));
    EXPECT_TRUE(qStringEqualsKxVariant(QStringLiteral("abc"), KxVariant("abc")));
    EXPECT_FALSE(qStringEqualsKxVariant(QStringLiteral("12"), KxVariant(std::int32_t(13))));
    EXPECT_TRUE(qStringDiffersFromKxVariant(QStringLiteral("12"), KxVariant(std::int32_t(13))));
    EXPECT_FALSE(qStringDiffersFromKxVariant(QStringLiteral("7"), KxVariant(std::uint32_t(7))));
}

TEST(Locators, BuildersReadBackThroughTheLibrarysParser) {
    const KxString udid("12AB");
    // Each locator is compared as text and then parsed again, so builder and parser have to agree.
    // The device id is written as eight hex digits with leading zeros, slot numbers in decimal. A
    // part the locator does not have reads back as 0xFFFFFFFF: a setlist has a folder but no
    // index, and an IR has an index but no folder.
    const struct {
        KxString locator;
        const char* text;
        const char* object;
        std::uint32_t folder;
        std::uint32_t index;
    } cases[] = {
        {makePresetRootLocator(0x210001, udid), "kxdevice://0x00210001:12AB/preset", "preset", 0xFFFFFFFF,
         0xFFFFFFFF},
        {makeSetlistLocator(0x210001, udid, 3), "kxdevice://0x00210001:12AB/preset/3", "preset", 3,
         0xFFFFFFFF},
        {makePresetLocator(0x210002, udid, 7, 127), "kxdevice://0x00210002:12AB/preset/7/127", "preset", 7,
         127},
        {makeIRRootLocator(0x210001, udid), "kxdevice://0x00210001:12AB/ir", "ir", 0xFFFFFFFF, 0xFFFFFFFF},
        {makeIRLocator(0x210001, udid, 7), "kxdevice://0x00210001:12AB/ir/7", "ir", 0xFFFFFFFF, 7},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.locator.c_str(), c.text);
        KxEdLibLocatorDescriptor descriptor;
        // The checks below read the descriptor, so a locator that does not parse ends the test
        // here.
        ASSERT_TRUE(KxEdLibParseLocator(c.locator, descriptor)) << c.text;
        EXPECT_EQ(descriptor[KxString("type")].toUInt32(), 2u) << c.text;
        // The table has no column for the device, so the expected id is taken from the locator
        // text.
        EXPECT_EQ(descriptor[KxString("device")].toUInt32(),
                  std::string(c.text).find("0x00210002") != std::string::npos ? 0x210002u : 0x210001u);
        EXPECT_STREQ(descriptor[KxString("udid")].stringValue().c_str(), "12AB") << c.text;
        EXPECT_STREQ(descriptor[KxString("object")].stringValue().c_str(), c.object) << c.text;
        EXPECT_EQ(descriptor[KxString("folder")].toUInt32(), c.folder) << c.text;
        EXPECT_EQ(descriptor[KxString("index")].toUInt32(), c.index) << c.text;
    }
    // A udid without data leaves the part after the colon empty.
    EXPECT_STREQ(makeIRLocator(0x210001, KxString(), 0).c_str(), "kxdevice://0x00210001:/ir/0");
}

TEST(Locators, ParsePresetLocator) {
    // The prefix of a number chooses its base: 0x2 is read as hexadecimal 2 and 010 as octal 8. An
    // empty part reads as 0 and still succeeds. Text before the colon may be anything, but without
    // a colon nothing is read.
    const struct {
        const char* locator;
        bool read;
        std::uint32_t setlist;
        std::uint32_t preset;
    } cases[] = {
        {"kxdevice://0x00210001:12AB/preset/2/5", true, 2, 5},
        {"kxdevice://0x00210001:12AB/preset/0x2/010", true, 2, 8},
        {"kxdevice://0x00210001:12AB/preset/3", false, 0, 0},
        {"kxdevice://0x00210001:12AB/preset//", true, 0, 0},
        {"kxdevice://0x00210001:12AB/ir/4", false, 0, 0},
        {"kxdevice://0x00210001:12AB/preset/2/5x", false, 2, 5},
        {"kxdevice://0x00210001:12AB/preset/z/5", false, 0, 5},
        {"kxdevice://0x00210001", false, 0, 0},
        {"preset:preset/1/2", true, 1, 2},
        {"no colon preset/1/2", false, 0, 0},
    };
    for (const auto& c : cases) {
        // 99 appears in no row, so the checks show that both outputs are written even when the
        // function returns false. For "2/5x" they hold 2 and 5, and for "z/5" they hold 0 and 5. A
        // caller has to look at the return value before using them.
        std::uint32_t setlist = 99;
        std::uint32_t preset = 99;
        EXPECT_EQ(parsePresetLocator(KxString(c.locator), setlist, preset), c.read) << c.locator;
        EXPECT_EQ(setlist, c.setlist) << c.locator;
        EXPECT_EQ(preset, c.preset) << c.locator;
    }
}

TEST(DroppedFiles, FileTypeMatching) {
    const QStringList wav{"*.wav"};
    // Case is ignored, and each text has to match at least one pattern. An empty list of texts
    // passes because nothing in it fails, an empty text passes any pattern, and an empty pattern
    // list accepts everything. "awav" fails because the dot in "*.wav" stands for a real dot.
    const struct {
        QStringList texts;
        QStringList patterns;
        bool all;
    } cases[] = {
        {{"file:///music/room.WAV"}, wav, true},
        {{"file:///music/room.WAV"}, {"*.vxp"}, false},
        {{""}, {"*.vxp"}, true},
        {{}, wav, true},
        {{"a.wav", "b.vxp"}, {"*.wav", "*.vxp"}, true},
        {{"a.wav", "b.vxp"}, wav, false},
        {{"awav"}, wav, false},
        {{"anything"}, {}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(allMatchFileTypes(c.texts, c.patterns), c.all) << c.texts.join(",").toStdString();
    }
    // Each "*" becomes ".*" and each dot is escaped, then the patterns are joined as alternatives.
    // The question mark makes the group optional, which is why an empty text matches.
    EXPECT_EQ(fileTypesRegExp({"*.wav", "*.vxp"}).pattern(), QString("(.*\\.wav|.*\\.vxp)?$"));
    EXPECT_EQ(fileTypesRegExp({}).pattern(), QString(".*"));
    EXPECT_EQ(fileTypesRegExp(wav).caseSensitivity(), Qt::CaseInsensitive);
}

TEST(DroppedFiles, FoldersExpandToTheirFiles) {
    KxTestFolder folder;
    std::filesystem::create_directories(folder.host("drop/inner"));
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete on disk before the folder is expanded.
    std::ofstream(folder.host("drop/a.wav")) << "a";
    std::ofstream(folder.host("drop/inner/b.wav")) << "b";
    std::ofstream(folder.host("drop/.hidden.wav")) << "h";
    std::ofstream(folder.host("single.vxp")) << "s";
    const QUrl drop = QUrl::fromLocalFile(QString::fromStdString(folder.host("drop")));
    const QUrl single = QUrl::fromLocalFile(QString::fromStdString(folder.host("single.vxp")));
    const QUrl remote("https://example.invalid/x.wav");
    const QList<QUrl> expanded = expandFolderUrls({single, drop, remote});
    // Three URLs go in and four come out: the folder is replaced by a.wav and inner/b.wav, and the
    // hidden file is left out. The single file and the remote URL pass through unchanged and keep
    // their places around the folder's files.
    ASSERT_EQ(expanded.size(), 4);
    EXPECT_EQ(expanded.first(), single);
    EXPECT_EQ(expanded.last(), remote);
    // The two files are looked up without regard to their order, since a folder listing need not
    // be sorted.
    const QList<QUrl> inside = expanded.mid(1, 2);
    EXPECT_TRUE(inside.contains(QUrl::fromLocalFile(QString::fromStdString(folder.host("drop/a.wav")))));
    EXPECT_TRUE(
        inside.contains(QUrl::fromLocalFile(QString::fromStdString(folder.host("drop/inner/b.wav")))));
}

TEST(Screen, DpiScaleFactorWithoutAScreenIsOne) {
    // The tests run without a window system.
    ASSERT_TRUE(QGuiApplication::screens().isEmpty());
    // With no screen to ask, the factor falls back to 1, which leaves any size multiplied by it
    // unchanged.
    EXPECT_DOUBLE_EQ(dpiScaleFactor(), 1.0);
}

} // namespace
