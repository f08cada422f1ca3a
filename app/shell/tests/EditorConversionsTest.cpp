#include "app/shell/EditorConversions.h"

#include "edlib/KxEdLibLocator.h"
#include "testsupport/KxTestFolder.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

struct VariantCase {
    const char* what;
    KxVariant value;
    bool converts;
    QVariant expected;
};

KxVariant arrayOf(std::initializer_list<KxVariant> items) {
    KxVariant array;
    array.setToArray();
    for (const KxVariant& item : items) {
        array.arrayValue()->append(item);
    }
    return array;
}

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
        const QVariant untouched(QStringLiteral("untouched"));
        QVariant out = untouched;
        EXPECT_EQ(kxVariantToQVariant(c.value, out), c.converts) << c.what;
        if (c.converts) {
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

TEST(StringComparison, QtTextAgainstLibraryValues) {
    EXPECT_TRUE(qStringEqualsKxString(QStringLiteral("EdLib_Connect"), KxString("EdLib_Connect")));
    EXPECT_FALSE(qStringEqualsKxString(QStringLiteral("EdLib_Connect"), KxString("EdLib_Disconnect")));
    EXPECT_TRUE(qStringEqualsKxString(QString(), KxString()));
    EXPECT_TRUE(qStringEqualsKxString(QString::fromUtf8("Größe"), KxString("Größe")));
    EXPECT_TRUE(qStringEqualsKxVariant(QStringLiteral("-12"), KxVariant(std::int32_t(-12))));
    EXPECT_TRUE(qStringEqualsKxVariant(QStringLiteral("abc"), KxVariant("abc")));
    EXPECT_FALSE(qStringEqualsKxVariant(QStringLiteral("12"), KxVariant(std::int32_t(13))));
    EXPECT_TRUE(qStringDiffersFromKxVariant(QStringLiteral("12"), KxVariant(std::int32_t(13))));
    EXPECT_FALSE(qStringDiffersFromKxVariant(QStringLiteral("7"), KxVariant(std::uint32_t(7))));
}

TEST(Locators, BuildersReadBackThroughTheLibrarysParser) {
    const KxString udid("12AB");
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
        ASSERT_TRUE(KxEdLibParseLocator(c.locator, descriptor)) << c.text;
        EXPECT_EQ(descriptor[KxString("type")].toUInt32(), 2u) << c.text;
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
        std::uint32_t setlist = 99;
        std::uint32_t preset = 99;
        EXPECT_EQ(parsePresetLocator(KxString(c.locator), setlist, preset), c.read) << c.locator;
        EXPECT_EQ(setlist, c.setlist) << c.locator;
        EXPECT_EQ(preset, c.preset) << c.locator;
    }
}

TEST(DroppedFiles, FileTypeMatching) {
    const QStringList wav{"*.wav"};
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
    EXPECT_EQ(fileTypesRegExp({"*.wav", "*.vxp"}).pattern(), QString("(.*\\.wav|.*\\.vxp)?$"));
    EXPECT_EQ(fileTypesRegExp({}).pattern(), QString(".*"));
    EXPECT_EQ(fileTypesRegExp(wav).caseSensitivity(), Qt::CaseInsensitive);
}

TEST(DroppedFiles, FoldersExpandToTheirFiles) {
    KxTestFolder folder;
    std::filesystem::create_directories(folder.host("drop/inner"));
    std::ofstream(folder.host("drop/a.wav")) << "a";
    std::ofstream(folder.host("drop/inner/b.wav")) << "b";
    std::ofstream(folder.host("drop/.hidden.wav")) << "h";
    std::ofstream(folder.host("single.vxp")) << "s";
    const QUrl drop = QUrl::fromLocalFile(QString::fromStdString(folder.host("drop")));
    const QUrl single = QUrl::fromLocalFile(QString::fromStdString(folder.host("single.vxp")));
    const QUrl remote("https://example.invalid/x.wav");
    const QList<QUrl> expanded = expandFolderUrls({single, drop, remote});
    ASSERT_EQ(expanded.size(), 4);
    EXPECT_EQ(expanded.first(), single);
    EXPECT_EQ(expanded.last(), remote);
    const QList<QUrl> inside = expanded.mid(1, 2);
    EXPECT_TRUE(inside.contains(QUrl::fromLocalFile(QString::fromStdString(folder.host("drop/a.wav")))));
    EXPECT_TRUE(
        inside.contains(QUrl::fromLocalFile(QString::fromStdString(folder.host("drop/inner/b.wav")))));
}

TEST(Screen, DpiScaleFactorWithoutAScreenIsOne) {
    // The tests run without a window system.
    ASSERT_TRUE(QGuiApplication::screens().isEmpty());
    EXPECT_DOUBLE_EQ(dpiScaleFactor(), 1.0);
}

} // namespace
