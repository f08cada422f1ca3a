/*
 * Runs tables of literal paths through the path functions and compares the returned text. Both
 * kinds of separator, drive roots, empty input and trailing separators recur in the tables, since
 * those are where splitting and joining differ from the plain case. Outputs start as "stale" where
 * a function might forget to write them.
 */
#include "foundation/KxPath.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string text(const KxString& s) {
    return s.c_str();
}

struct JoinCase {
    const char* folder;
    const char* name;
    const char* joined;
};

TEST(KxPathJoin, AddsOneBackslashAndKeepsDriveRoots) {
    // Separators around the joint collapse to one, and those at the ends of the name are dropped.
    // A slash already ending the folder is kept; otherwise a backslash is added. If either side is
    // empty, the other comes back without an added separator.
    const JoinCase cases[] = {
        {"C:\\", "x", "C:\\x"},   {"C:\\a\\", "\\b\\", "C:\\a\\b"},
        {"", "name", "name"},     {"C:\\a", "b", "C:\\a\\b"},
        {"C:/a/", "b", "C:/a/b"}, {"\\tmp", "/x", "\\tmp\\x"},
        {"C:\\", "", "C:\\"},     {"d:/", "y", "d:/y"},
        {"a", "", "a"},
    };
    for (const JoinCase& c : cases) {
        EXPECT_EQ(text(KxPathJoin(c.folder, c.name)), c.joined) << c.folder << " + " << c.name;
    }
}

struct DirectoryCase {
    const char* path;
    const char* directory;
    const char* withSeparator;
    const char* name;
};

TEST(KxPathDirectory, SplitsAtTheLastSeparator) {
    // One trailing separator is ignored before splitting, so "C:\a\sub\" gives the name "sub". A
    // root keeps its separator whether or not one is asked for.
    const DirectoryCase cases[] = {
        {"C:\\a\\b.txt", "C:\\a", "C:\\a\\", "b.txt"},
        {"\\x", "\\", "\\", "x"},
        {"b.txt", "", "", "b.txt"},
        {"C:\\", "C:\\", "C:\\", ""},
        {"", "", "", ""},
        {"C:\\a\\sub\\", "C:\\a", "C:\\a\\", "sub"},
        {"/home/u/x.kx", "/home/u", "/home/u/", "x.kx"},
        {"C:\\a/mixed\\f", "C:\\a/mixed", "C:\\a/mixed\\", "f"},
    };
    for (const DirectoryCase& c : cases) {
        SCOPED_TRACE(c.path);
        KxString name = "stale";
        EXPECT_EQ(text(KxPathDirectory(c.path, false, &name)), c.directory);
        EXPECT_EQ(text(name), c.name);
        EXPECT_EQ(text(KxPathDirectory(c.path, true)), c.withSeparator);
        EXPECT_EQ(text(KxPathFileName(c.path)), c.name);
    }
}

struct ExtensionCase {
    const char* path;
    std::uint32_t maxLength;
    const char* base;
    const char* extension;
};

TEST(KxPathSplitExtension, SplitsTheFileNameAtItsLastDot) {
    // An extension longer than the limit is no extension: "gz" passes with 3 but not with 1, and
    // then the whole name is the base. A final dot does not split, and dots in folder names do not
    // count.
    const ExtensionCase cases[] = {
        {"C:\\a\\b.tar.gz", 3, "b.tar", "gz"},
        {"C:\\a\\b.tar.gz", 1, "b.tar.gz", ""},
        {"C:\\a\\name.", UINT32_MAX, "name.", ""},
        {".profile", UINT32_MAX, "", "profile"},
        {"C:\\dir.d\\plain", UINT32_MAX, "plain", ""},
        {"x.kxpreset", UINT32_MAX, "x", "kxpreset"},
        {"C:\\", UINT32_MAX, "", ""},
    };
    for (const ExtensionCase& c : cases) {
        SCOPED_TRACE(c.path);
        KxString base = "stale";
        KxString extension = "stale";
        KxPathSplitExtension(c.path, base, extension, c.maxLength);
        EXPECT_EQ(text(base), c.base);
        EXPECT_EQ(text(extension), c.extension);
    }
}

TEST(KxPath, ReplaceFileNameDriveRootsAndBaseNames) {
    EXPECT_EQ(text(KxPathReplaceFileName("C:\\a\\b.txt", "c.txt")), "C:\\a\\c.txt");
    EXPECT_EQ(text(KxPathReplaceFileName("b.txt", "c.txt")), "c.txt");
    EXPECT_EQ(text(KxPathReplaceFileName("C:\\b.txt", "c.txt")), "C:\\c.txt");

    for (const char* root : {"C:\\", "z:\\", "C:/"}) {
        EXPECT_TRUE(KxPathIsDriveRoot(root)) << root;
    }
    // A drive root needs a letter, a colon and one separator, with nothing after.
    for (const char* other : {"C:", "C:\\a", "1:\\", "\\\\", ""}) {
        EXPECT_FALSE(KxPathIsDriveRoot(other)) << other;
    }

    EXPECT_TRUE(KxIsValidBaseName("preset_01 copy"));
    for (const char* bad : {"", "a.b", "a/b", "a\\b", "a*", "a?", "a\"", "a<", "a>", "a|"}) {
        EXPECT_FALSE(KxIsValidBaseName(bad)) << bad;
    }
}

TEST(KxPathFromFileUrl, ConvertsFileUrlsAndRefusesOthers) {
    KxString path = "stale";
    EXPECT_TRUE(KxPathFromFileUrl("file:///C:/Presets/My%20Tone.kxpreset", path));
    EXPECT_EQ(text(path), "C:\\Presets\\My Tone.kxpreset");
    EXPECT_TRUE(KxPathFromFileUrl("file:///home/u/x.kx", path));
    EXPECT_EQ(text(path), "\\home\\u\\x.kx");
    // A refused URL clears the path left by the previous call.
    EXPECT_FALSE(KxPathFromFileUrl("kxdevice://0x00000001:abc/preset", path));
    EXPECT_EQ(text(path), "");
    // The prefix has 11 characters, so this URL is 2085 long and is refused; cut to 2084 it is
    // accepted.
    std::string longUrl = "file:///C:/" + std::string(2085 - 11, 'a');
    EXPECT_FALSE(KxPathFromFileUrl(longUrl.c_str(), path));
    EXPECT_TRUE(KxPathFromFileUrl(longUrl.substr(0, 2084).c_str(), path));
}

} // namespace
