/*
 * Checks the smaller foundation helpers: packed version words, UTF-8 stepping, string operations,
 * wide formatting, number and code-page conversions, and file system calls. Many tests run a table
 * of inputs and expected texts, with captureless lambdas standing in where each row needs its own
 * call. KxFileSystemOps gives each test a fresh temporary folder and points KX_MACHINE_ROOT into
 * it. String literals hold UTF-8 bytes as escapes, because the strings are compared as bytes while
 * their lengths and indexes count characters.
 */
#include "platform/win32/WinFile.h"
#include "platform/win32/WinPath.h"
#include "testsupport/KxTestFolder.h"
#include "vaderadado/foundation/KxFileSystem.h"
#include "vaderadado/foundation/KxStringExOps.h"
#include "vaderadado/foundation/KxUtf8Steps.h"
#include "vaderadado/foundation/KxVersionWord.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kxdrv;

// Copies the characters out, so the result outlives the temporary string that a call returned.
std::string text(KxStringEx value) {
    return value.c_str();
}

// Does the same as text(), for tests where a local variable named text hides that function.
std::string kxText(KxStringEx value) {
    return value.c_str();
}

// In hex the word reads 01, 2, 3, 04, 62: the letter 'B' is stored in lower case as 0x62, and a
// character that is not a letter is stored as 0. The rows then show how each form prints such a
// word. Form 6 gives the letter as a number, so b becomes 2; form 1 leaves the fourth number out;
// form 3 shows the fourth number only when there is a letter.
TEST(KxVersionWord, PackingAndForms) {
    EXPECT_EQ(KxVersionWord::pack(1, 2, 3, 4, 'B'), 0x01230462u);
    EXPECT_EQ(KxVersionWord::pack(1, 2, 3, 4, '!'), 0x01230400u);
    const std::uint32_t lettered = KxVersionWord::pack(1, 2, 3, 4, 'b');
    const std::uint32_t plain = KxVersionWord::pack(1, 2, 3, 4, 0);
    const std::uint32_t bare = KxVersionWord::pack(1, 2, 3, 0, 0);
    const std::uint32_t bareLettered = KxVersionWord::pack(1, 2, 3, 0, 'c');
    struct Row {
        std::uint32_t word;
        int form;
        const char* text;
    } rows[] = {
        {lettered, 5, "1.2.3"}, {lettered, 6, "1.23.4.2"}, {plain, 6, "1.23.4.0"}, {lettered, 2, "1.23.4b"},
        {plain, 2, "1.23.4"},   {bare, 4, "1.23"},         {plain, 4, "1.23.4"},   {lettered, 1, "1.23b"},
        {plain, 1, "1.23"},     {bare, 0, "1.23"},         {plain, 0, "1.23.4"},   {bareLettered, 0, "1.23c"},
        {plain, 3, "1.23"},     {lettered, 3, "1.23.4b"},
    };
    for (const Row& row : rows) {
        char out[16];
        KxVersionWord::format(row.word, out, row.form);
        EXPECT_STREQ(out, row.text) << std::hex << row.word << " form " << row.form;
    }
    KxVersionWord word;
    word.set(lettered);
    EXPECT_EQ(word.get(), lettered);
}

TEST(KxUtf8Steps, StepsForwardAndBack) {
    // Characters of 1, 2, 3 and 1 bytes, so that each step length is taken once forward and then
    // undone by a step back.
    const char sample[] = "a\xC3\xA9\xE2\x82\xAC!";
    const char* p = sample;
    std::size_t steps[] = {1, 2, 3, 1};
    for (std::size_t step : steps) {
        const char* next = nextUtf8(p);
        ASSERT_EQ(next - p, static_cast<std::ptrdiff_t>(step));
        EXPECT_EQ(previousUtf8(sample, next), p);
        p = next;
    }
    EXPECT_EQ(nextUtf8(nullptr), nullptr);
    // A lone continuation byte is not the start of a character, so there is no next position.
    EXPECT_EQ(nextUtf8("\x80"), nullptr);
    EXPECT_EQ(previousUtf8(sample, sample), nullptr);
    // A continuation byte whose lead announces a longer sequence does not end at p.
    const char cut[] = "\xE2\x82";
    EXPECT_EQ(previousUtf8(cut, cut + 2), nullptr);

    EXPECT_EQ(decodeUtf8Folded("Q"), u'q');
    EXPECT_EQ(decodeUtf8Folded("\xC3\x89"), 0xE9); // É
    char out[4] = {};
    // 0x7FF is the last value that fits 2 bytes and 0x800 the first that needs 3. The loop checks
    // that the announced length matches what the encoder writes.
    for (std::uint16_t value : {0x41, 0x7FF, 0x800, 0xFFFF}) {
        EXPECT_EQ(encodeUtf8(value, out) - out, static_cast<std::ptrdiff_t>(utf8EncodedLength(value)));
    }
    EXPECT_EQ(utf8EncodedLength(0x7F), 1u);
    EXPECT_EQ(utf8EncodedLength(0x80), 2u);
    EXPECT_EQ(utf8EncodedLength(0x800), 3u);
    EXPECT_TRUE(isDigitChar('7') && !isDigitChar('a'));
    // The terminator counts as a line end, so a scan for one also stops at the end of the text.
    EXPECT_TRUE(isLineEndChar(0) && isLineEndChar(10) && isLineEndChar(13) && !isLineEndChar(9));
    EXPECT_TRUE(isSpaceChar(9) && isSpaceChar(13) && isSpaceChar(32) && !isSpaceChar(8));

    // Three characters and the terminator fill this buffer exactly; the limit passed to
    // boundedCopy() leaves the terminator out.
    char copy[4];
    boundedCopy(copy, "abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    EXPECT_EQ(textByteLength(nullptr), 0u);

    // One length byte plus at most 255 characters. The text of 300 is therefore cut to 255, and
    // the call reports that by returning false.
    unsigned char prefixed[256];
    const std::string longText(300, 'x');
    KxStringEx longString(longText.c_str());
    EXPECT_FALSE(toLengthPrefixed(longString, prefixed));
    EXPECT_EQ(prefixed[0], 255);
    toLengthPrefixed("hello", prefixed);
    char back[256];
    fromLengthPrefixed(prefixed, back);
    EXPECT_STREQ(back, "hello");
}

TEST(KxStringExOps, SearchPartsAndCase) {
    KxStringEx s("Hello World, hello");
    KxStringEx hello("HELLO");
    EXPECT_EQ(findChar(s, 'o'), 4);
    EXPECT_EQ(findChar(s, 'o', 5), 7);
    EXPECT_EQ(findCharReverse(s, 'o'), 17);
    // The search runs backwards from index 16, so it misses the 'o' at 17 and finds the one at 7.
    EXPECT_EQ(findCharReverse(s, 'o', 16), 7);
    EXPECT_EQ(findText(s, hello, false), -1);
    EXPECT_EQ(findText(s, hello, true, 1), 13);
    EXPECT_EQ(findTextReverse(s, hello, true), 13);
    KxStringEx set(",W");
    // The result is the earliest match in the text, whatever the order within the set: 'W' at 6
    // comes before the comma at 11.
    EXPECT_EQ(findAnyOf(s, set), 6);
    KxStringEx other("hello world");
    // A limit of 0 compares the whole texts, and the longer one is greater. With 11 only "Hello
    // World" is compared, which is equal when case is ignored; otherwise 'H' sorts before 'h'.
    EXPECT_EQ(compareText(s, other, 0, true), 1);
    EXPECT_EQ(compareText(s, other, 11, true), 0);
    EXPECT_EQ(compareText(s, other, 11, false), -1);
    EXPECT_EQ(text(leftPart(s, 5)), "Hello");
    EXPECT_EQ(text(rightPart(s, 5)), "hello");
    EXPECT_EQ(text(middlePart(s, 6, 5)), "World");
    KxStringEx accented("x\xC3\xA9y");
    EXPECT_TRUE(replaceCharAt(accented, 1, 'e'));
    EXPECT_EQ(text(accented), "xey");
    EXPECT_TRUE(replaceCharAt(accented, 1, 0x20AC));
    EXPECT_EQ(text(accented), "x\xE2\x82\xACy");
    EXPECT_FALSE(replaceCharAt(accented, 3, 'z'));
    truncateAt(accented, 1);
    EXPECT_EQ(text(accented), "x");
    KxStringEx mixed("Ab\xC3\x89");
    EXPECT_EQ(text(lowerCase(mixed)), "ab\xC3\xA9");
    EXPECT_EQ(text(upperCase(mixed)), "AB\xC3\x89");
    KxStringEx padded(" \t\r\nx y \n");
    trimLeading(padded);
    EXPECT_EQ(text(padded), "x y \n");
    trimTrailing(padded);
    EXPECT_EQ(text(padded), "x y");
    // Trimming kept the inner space; removeChars() takes it out wherever it stands.
    KxStringEx drop(" ");
    removeChars(padded, drop);
    EXPECT_EQ(text(padded), "xy");
    KxStringEx y("y");
    replaceChars(padded, y, '_');
    EXPECT_EQ(text(padded), "x_");
    EXPECT_EQ(text(stringFromCodePoint(0xE9)), "\xC3\xA9");
    EXPECT_EQ(text(stringFromSigned(-5)), "-5");
    EXPECT_EQ(text(stringFromUnsigned(4000000000u)), "4000000000");
    EXPECT_EQ(text(stringFromDouble(1.5)), "1.500000");
}

TEST(KxStringExOps, SixteenBitNumberForms) {
    struct Row {
        KxStringEx (*make)(int);
        int value;
        const char* text;
    } rows[] = {
        {[](int v) { return stringFromUnsigned16(static_cast<std::uint16_t>(v)); }, 65535, "65535"},
        {[](int v) { return stringFromUnsigned16(static_cast<std::uint16_t>(v)); }, 0, "0"},
        {[](int v) { return stringFromUnsigned16(static_cast<std::uint16_t>(v)); }, 70000, "4464"},
        {[](int v) { return stringFromSigned16(static_cast<std::int16_t>(v)); }, -32768, "-32768"},
        {[](int v) { return stringFromSigned16(static_cast<std::int16_t>(v)); }, 0xFFFF, "-1"},
        {[](int v) { return stringFromSigned16(static_cast<std::int16_t>(v)); }, 32767, "32767"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(row.make(row.value)), row.text) << row.value;
    }
}

// In a wide format %s and %ls take 16-bit text, while %hs and %S take narrow UTF-8 text. Width and
// precision count characters, not bytes. The expected literals are split after \x9F because the
// 'e' that follows would be read as one more hex digit.
TEST(KxStringEx, WideFormatConversions) {
    const char16_t wideName[] = u"Gr\u00FC\u00DFe";
    struct Row {
        std::string expected;
        KxStringEx (*make)(const char16_t*);
    } rows[] = {
        {"plain \xC3\xA9 100%",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"plain \u00E9 100%%");
             return s;
         }},
        {"[Gr\xC3\xBC\xC3\x9F"
         "e]",
         [](const char16_t* w) {
             KxStringEx s;
             s.formatWide(u"[%s]", w);
             return s;
         }},
        {"[Gr\xC3\xBC\xC3\x9F"
         "e]",
         [](const char16_t* w) {
             KxStringEx s;
             s.formatWide(u"[%ls]", w);
             return s;
         }},
        {"[  Gr\xC3\xBC]",
         [](const char16_t* w) {
             KxStringEx s;
             // Precision 3 keeps the first three characters and width 5 pads them on the left with
             // two spaces.
             s.formatWide(u"[%5.3s]", w);
             return s;
         }},
        {"[Gr\xC3\xBC  ]",
         [](const char16_t* w) {
             KxStringEx s;
             // The two stars take width 5 and precision 3 from the arguments, in that order before
             // the text, and the minus sign moves the padding to the right.
             s.formatWide(u"[%-*.*s]", 5, 3, w);
             return s;
         }},
        {"narrow \xE2\x82\xAC",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"narrow %hs", "\xE2\x82\xAC");
             return s;
         }},
        {"narrow x",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"narrow %S", "x");
             return s;
         }},
        {"\xE2\x82\xAC/A",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"%c/%hc", 0x20AC, 'A');
             return s;
         }},
        {"-0042|ff|65535|-1",
         [](const char16_t*) {
             KxStringEx s;
             // The sign counts towards the width of 5, giving -0042. The same 0xFFFF prints as
             // 65535 through %hu and as -1 through %hd.
             s.formatWide(u"%05d|%x|%hu|%hd", -42, 255u, 0xFFFFu, 0xFFFF);
             return s;
         }},
        {"12345678901|4000000000",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"%lld|%lu", 12345678901LL, 4000000000UL);
             return s;
         }},
        {"1.50|2.5e+00",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"%.2f|%.1e", 1.5, 2.5);
             return s;
         }},
        {"(null)",
         [](const char16_t*) {
             KxStringEx s;
             s.formatWide(u"%s", static_cast<const char16_t*>(nullptr));
             return s;
         }},
        {"%n %q cut %",
         [](const char16_t*) {
             KxStringEx s;
             // Unsupported conversions are copied out as they stand, and so is a single percent
             // sign at the end. In particular %n stores nothing, so it needs no argument.
             s.formatWide(u"%n %q cut %");
             return s;
         }},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(row.make(wideName)), row.expected);
    }

    // Output past the format's length plus 1023 units is cut; the cut keeps whole characters.
    std::u16string longText(3000, u'\u00E9');
    KxStringEx cut;
    cut.formatWide(u"%s", longText.c_str());
    // The format "%s" has 2 units, so 2 + 1023 = 1025 characters remain of the 3000. Each takes 2
    // bytes in UTF-8, which the byte length confirms.
    EXPECT_EQ(cut.length(), 2u + 1023u);
    EXPECT_EQ(cut.byteLength(), 2u * (2u + 1023u));

    KxStringEx none("kept");
    // A null format leaves the string empty instead of keeping its old text.
    none.formatWide(nullptr);
    EXPECT_EQ(text(none), "");
}

// A negative number read as unsigned wraps: -7 becomes 4294967296 - 7 = 4294967289. The hex prefix
// is accepted in either case, and text without a number gives 0.
TEST(KxStringExOps, NumbersTruthBase64AndPercent) {
    struct Number {
        const char* text;
        std::int32_t integer;
        std::uint32_t unsignedValue;
    } numbers[] = {
        {"42", 42, 42}, {"-7", -7, 4294967289u}, {"0x1F", 31, 31}, {"0XfF", 255, 255}, {"x", 0, 0}};
    for (const Number& row : numbers) {
        KxStringEx s(row.text);
        EXPECT_EQ(toInteger(s), row.integer) << row.text;
        EXPECT_EQ(toUnsigned(s), row.unsignedValue) << row.text;
    }
    KxStringEx real("2.25");
    EXPECT_DOUBLE_EQ(toDouble(real), 2.25);
    KxStringEx hex("#");
    // The last argument is the number of digits: the pieces are A, 1B, BEEF and 0012ABCD, in upper
    // case and with leading zeros.
    appendHex(hex, 0xA, 1);
    appendHex(hex, 0x1B, 2);
    appendHex(hex, 0xBEEF, 4);
    appendHex(hex, 0x0012ABCD, 8);
    EXPECT_EQ(text(hex), "#A1BBEEF0012ABCD");

    for (const char* word : {"True", "Yes", "Y", "T", "1"}) {
        KxStringEx s(word);
        EXPECT_TRUE(toTruth(s)) << word;
    }
    // The words for truth are matched with their exact case, so "true" and "yes" count as false.
    for (const char* word : {"False", "No", "N", "F", "0", "true", "yes", ""}) {
        KxStringEx s(word);
        EXPECT_FALSE(toTruth(s)) << word;
    }

    struct Base64 {
        const char* in;
        // One byte left over gives two padding signs, two bytes give one, and a full group of
        // three gives none.
        const char* out;
    } codes[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
    for (const Base64& row : codes) {
        KxStringEx s(row.in);
        EXPECT_EQ(text(toBase64(s)), row.out) << row.in;
    }

    // The percent sign is encoded although it is not in the set, since decoding could not tell it
    // from an escape otherwise. Each escape has four hex digits.
    KxStringEx plain("a b%c");
    KxStringEx blank(" ");
    KxStringEx encoded = percentEncode(plain, blank);
    EXPECT_EQ(text(encoded), "a%0020b%0025c");
    EXPECT_EQ(text(percentDecode(encoded)), "a b%c");
    // Decoding also accepts fewer than four digits: %41 gives 'A' and %4 gives the byte 4. A
    // percent sign with no hex digit after it stays as it is.
    KxStringEx loose("%41%4%z%");
    EXPECT_EQ(text(percentDecode(loose)), "A\x04%z%");
}

class KxFileSystemOps : public ::testing::Test {
protected:
    // The machine's folders are looked up below this root, which keeps the tests away from the
    // real ones. TearDown() removes the variable again so that later tests do not inherit it.
    void SetUp() override { setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1); }
    void TearDown() override { unsetenv("KX_MACHINE_ROOT"); }

    KxStringEx at(const char* name) {
        KxStringEx path;
        path.assignWide(m_folder.path(WinUtf8ToUtf16(name)).c_str());
        return path;
    }

    KxTestFolder m_folder;
};

TEST_F(KxFileSystemOps, FoldersLieWhereTheMachinePutsThem) {
    KxStringEx common;
    ASSERT_EQ(KxFileSystem::folderPath(KxFileSystem::kAppData, 1, common), KX_OK);
    EXPECT_TRUE(KxFileSystem::directoryExists(common));
    KxStringEx machine;
    machine.assignWide(WinPathFromHost(m_folder.host() + "/machine").c_str());
    // Index 0 means that the path begins with the machine root; case is ignored.
    EXPECT_EQ(findText(common, machine, true), 0) << common.c_str();
    KxStringEx windowsTemp;
    ASSERT_EQ(KxFileSystem::folderPath(KxFileSystem::kTemp, 1, windowsTemp), KX_OK);
    EXPECT_TRUE(KxFileSystem::directoryExists(windowsTemp));
    KxStringEx none;
    EXPECT_EQ(KxFileSystem::folderPath(7, 0, none), static_cast<KxResult>(KX_E_BAD_ARGUMENT));
}

TEST_F(KxFileSystemOps, ValidationLengthsAndForbiddenCharacters) {
    KxStringEx full;
    // The "." is dropped and "b" is cancelled by "..", which leaves a\\c.txt below some absolute
    // folder. That folder varies, so only the last 8 characters are compared.
    KxStringEx relative("a\\.\\b\\..\\c.txt");
    ASSERT_EQ(KxFileSystem::validatePath(relative, full), KX_OK);
    KxStringEx tail("\\a\\c.txt");
    EXPECT_EQ(findText(full, tail, false), static_cast<int>(full.length()) - 8) << full.c_str();

    for (const char* bad : {"\\x\\a*b", "\\x\\a?b", "\\x\\a\"b", "\\x\\a<b", "\\x\\a>b", "\\x\\a|b"}) {
        KxStringEx path(bad);
        EXPECT_EQ(KxFileSystem::validatePath(path, full), static_cast<KxResult>(KX_E_PATH_FORBIDDEN_CHAR))
            << bad;
    }
    // The separator and 259 letters make 260 characters, the longest input accepted here; one more
    // is refused.
    std::string edge = "\\" + std::string(259, 'n');
    KxStringEx fits(edge.c_str());
    EXPECT_EQ(KxFileSystem::validatePath(fits, full), KX_OK);
    KxStringEx tooLong(("\\" + std::string(260, 'n')).c_str());
    EXPECT_EQ(KxFileSystem::validatePath(tooLong, full), static_cast<KxResult>(KX_E_PATH_TOO_LONG));
}

TEST_F(KxFileSystemOps, FilesFoldersAndMoves) {
    KxStringEx file = at("one.txt");
    ASSERT_EQ(KxFileSystem::createNewFile(file), KX_OK);
    // Creating a file that already exists fails rather than replacing it.
    EXPECT_NE(KxFileSystem::createNewFile(file), KX_OK);
    EXPECT_TRUE(KxFileSystem::fileExists(file));
    std::uint32_t flags = 9;
    ASSERT_EQ(KxFileSystem::attributes(file, flags), KX_OK);
    EXPECT_EQ(flags, 0u);

    KxStringEx chain = at("x\\y\\z");
    ASSERT_EQ(KxFileSystem::createDirectoryChain(chain), KX_OK);
    EXPECT_TRUE(KxFileSystem::directoryExists(chain));
    // Calls meant for files refuse a folder with codes of their own, and removeDirectory() refuses
    // a file. Nothing is changed by these calls, so the file can still be moved below.
    EXPECT_EQ(KxFileSystem::attributes(chain, flags), static_cast<KxResult>(KX_E_NOT_A_FILE));
    EXPECT_EQ(KxFileSystem::deleteFile(chain), static_cast<KxResult>(KX_E_IS_DIRECTORY));
    EXPECT_EQ(KxFileSystem::moveFile(file, chain), static_cast<KxResult>(KX_E_IS_DIRECTORY));
    EXPECT_EQ(KxFileSystem::removeDirectory(file), static_cast<KxResult>(KX_E_FOLDER));

    KxStringEx moved = at("x\\two.txt");
    ASSERT_EQ(KxFileSystem::moveFile(file, moved), KX_OK);
    EXPECT_FALSE(KxFileSystem::fileExists(file));
    // A read-only file is deleted all the same.
    std::u16string wide = m_folder.path(u"x\\two.txt");
    ASSERT_TRUE(SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(KxFileSystem::attributes(moved, flags), KX_OK);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(KxFileSystem::deleteFile(moved), KX_OK);
    EXPECT_FALSE(KxFileSystem::fileExists(moved));

    KxStringEx renamed = at("x\\w");
    // Only the last folder of the chain is renamed and removed, so x remains for the temporary
    // file.
    EXPECT_EQ(KxFileSystem::moveFolder(chain, renamed), KX_OK);
    EXPECT_EQ(KxFileSystem::removeDirectory(renamed), KX_OK);

    KxStringEx folder = at("x");
    KxStringEx prefix("asio");
    KxStringEx temporary;
    ASSERT_EQ(KxFileSystem::temporaryFileName(folder, prefix, temporary), KX_OK);
    EXPECT_TRUE(KxFileSystem::fileExists(temporary));
    KxStringEx name = KxFileSystem::fileName(temporary);
    // The name is the first three characters of the prefix, four generated characters and ".tmp",
    // so the extension starts at index 7. The file itself already exists when the call returns.
    EXPECT_EQ(std::string(name.c_str()).substr(0, 3), "asi");
    EXPECT_EQ(std::string(name.c_str()).substr(7), ".tmp");
}

TEST(KxFileSystemPieces, PathPieces) {
    KxStringEx folder("C:\\a");
    KxFileSystem::appendSeparator(folder);
    EXPECT_EQ(text(folder), "C:\\a\\");
    // Here a forward slash counts as a separator too, so none is added.
    KxStringEx slashed("/b/");
    KxFileSystem::appendSeparator(slashed);
    EXPECT_EQ(text(slashed), "/b/");
    KxStringEx base("C:\\a");
    KxStringEx name("f.txt");
    EXPECT_EQ(text(KxFileSystem::joinPath(base, name)), "C:\\a\\f.txt");
    KxStringEx path("C:\\a/b\\song.take.wav");
    // Both kinds of slash are recognised, and the last one splits folder from name. Only the last
    // dot starts the extension, so "song.take" stays together.
    EXPECT_EQ(text(KxFileSystem::fileName(path)), "song.take.wav");
    EXPECT_EQ(text(KxFileSystem::folderPart(path)), "C:\\a/b");
    EXPECT_EQ(text(KxFileSystem::nameWithoutExtension(path)), "song.take");
    KxStringEx stem;
    KxStringEx extension;
    // The last argument is the longest extension that is split off. "wave" has four characters, so
    // the call returns false and the stem receives the whole name.
    EXPECT_TRUE(KxFileSystem::splitExtension(path, stem, extension, 3));
    EXPECT_EQ(text(stem), "song.take");
    EXPECT_EQ(text(extension), "wav");
    KxStringEx longExtension("a.wave");
    EXPECT_FALSE(KxFileSystem::splitExtension(longExtension, stem, extension, 3));
    EXPECT_EQ(text(stem), "a.wave");
    // One or three digits after the last dot are stripped, but four are not. A dot inside a folder
    // name does not start an extension.
    struct Row {
        const char* in;
        const char* out;
    } numeric[] = {{"log.001", "log"},
                   {"log.1", "log"},
                   {"log.1234", "log.1234"},
                   {"log.txt", "log.txt"},
                   {"a.b\\log", "a.b\\log"}};
    for (const Row& row : numeric) {
        KxStringEx s(row.in);
        EXPECT_EQ(text(KxFileSystem::stripNumericExtension(s)), row.out) << row.in;
    }
    // Quotes, stars, angle brackets, question marks, carets and bars go in each case shown. The
    // first flag removes dots as well; the second keeps slashes, colons and backslashes, so that a
    // whole path can be cleaned.
    KxStringEx messy("a\"*<b>?^|c.d/e:f\\g");
    EXPECT_EQ(text(KxFileSystem::sanitizeFileName(messy, false, false)), "abc.defg");
    EXPECT_EQ(text(KxFileSystem::sanitizeFileName(messy, true, false)), "abcdefg");
    EXPECT_EQ(text(KxFileSystem::sanitizeFileName(messy, false, true)), "abc.d/e:f\\g");
}

TEST(KxStringExOps, CodePagesInAndOut) {
    // "café €" in code page 1252.
    const char western[] = "caf\xE9 \x80";
    KxStringEx text = stringFromCodePage(western, 1252);
    EXPECT_EQ(kxText(text), "caf\xC3\xA9 \xE2\x82\xAC");
    // The 6 bytes become 6 characters, though two of them take more than one byte in UTF-8.
    EXPECT_EQ(6u, text.length());
    // The result is a heap array that the caller frees with delete[]. Code page 0 gives the same
    // bytes as 1252 here.
    char* back = toCodePage(text, 0);
    ASSERT_NE(nullptr, back);
    EXPECT_STREQ(western, back);
    delete[] back;
    char* utf8 = toCodePage(text, 65001);
    EXPECT_STREQ("caf\xC3\xA9 \xE2\x82\xAC", utf8);
    delete[] utf8;
    // A character the code page lacks.
    KxStringEx greek("\xCE\xA9!");
    // The missing character becomes a question mark and the conversion still succeeds, whereas an
    // unsupported code page returns null.
    char* lacking = toCodePage(greek, 1252);
    EXPECT_STREQ("?!", lacking);
    delete[] lacking;
    EXPECT_EQ(nullptr, toCodePage(greek, 437));
    EXPECT_TRUE(stringFromCodePage(nullptr, 1252).isEmpty());
}

TEST(KxHostProgram, NameIsTheExecutablesBaseName) {
    char* name = hostProgramName();
    // The expected text is the name of the test program itself, so renaming that target means
    // changing this line.
    EXPECT_STREQ(name, "vaderadado_foundation_tests");
    delete[] name;
    char* copy = heapCopy("abc");
    EXPECT_STREQ(copy, "abc");
    delete[] copy;
}

} // namespace
