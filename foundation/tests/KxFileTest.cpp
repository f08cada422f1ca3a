/*
 * Exercises KxFile and the free functions around it on a real temporary folder. Tests prepare and
 * inspect files with the standard library under the host path, and call the code under test with
 * the same path written with backslashes, so the path translation is covered along the way.
 * Failures come back as a KxErr, either returned directly or, for calls that return a count or a
 * position, through lastError.
 */
#include "foundation/KxFile.h"
#include "foundation/KxPath.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A temporary folder; paths are written the system's way, with backslashes.
class KxFileTest : public ::testing::Test {
protected:
    // m_host keeps the slashes for the standard library, while m_folder names the same folder for
    // the Kx calls: /tmp/a becomes \tmp\a.
    KxFileTest() : m_host(m_temporary.host()) {
        std::string windows = m_host;
        for (char& c : windows) {
            c = c == '/' ? '\\' : c;
        }
        m_folder = windows.c_str();
    }

    KxString path(const char* name) const { return KxPathJoin(m_folder, name); }
    void put(const char* name, const std::string& content) {
        // The unnamed stream closes at the end of the statement, so the content is written out
        // when put returns.
        std::ofstream(m_host + "/" + name, std::ios::binary) << content;
    }
    std::string get(const char* name) {
        // A file that cannot be opened reads as an empty string, so comparing with an empty text
        // does not prove that the file exists.
        std::ifstream in(m_host + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void makeFolder(const char* name) { std::filesystem::create_directory(m_host + "/" + name); }
    std::string readAllOf(KxFile& file) {
        KxBuffer buffer;
        EXPECT_EQ(file.readAll(buffer), KxERRSUCCESS);
        return std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length());
    }

    // Declared first because the constructor initialises m_host from it; this also makes it the
    // last of the three to be destroyed.
    KxTestFolder m_temporary;
    std::string m_host;
    KxString m_folder;
};

TEST_F(KxFileTest, CreateAppendAndTruncate) {
    KxFile file(path("f.bin"));
    // The arguments act as read-only, create and truncate flags. A missing file needs the create
    // flag, and with read-only set that flag has no effect, so the first two opens fail alike.
    EXPECT_EQ(file.open(false, false, false), KxERR_FILE_NOT_FOUND);
    EXPECT_EQ(file.lastError(), KxERR_FILE_NOT_FOUND);
    EXPECT_EQ(file.open(true, true, false), KxERR_FILE_NOT_FOUND);
    ASSERT_EQ(file.open(false, true, false), KxERRSUCCESS);
    EXPECT_EQ(file.write("abc", 3), 3u);
    EXPECT_EQ(file.close(), KxERRSUCCESS);

    // Without truncate writes go to the end; with it the file starts empty.
    ASSERT_EQ(file.open(false, false, false), KxERRSUCCESS);
    EXPECT_EQ(file.tell(), 3);
    EXPECT_EQ(file.write("de", 2), 2u);
    EXPECT_EQ(file.length(), 5);
    file.close();
    EXPECT_EQ(get("f.bin"), "abcde");
    ASSERT_EQ(file.open(false, true, true), KxERRSUCCESS);
    EXPECT_EQ(file.length(), 0);
    EXPECT_EQ(file.write("z", 1), 1u);
    file.close();
    EXPECT_EQ(get("f.bin"), "z");

    // Reading a read-only open: no writing through it.
    ASSERT_EQ(file.open(true, false, false), KxERRSUCCESS);
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 1u);
    EXPECT_EQ(byte, 'z');
    // At the end of the file read returns 0 with KxERRSUCCESS, while the refused write below
    // returns 0 with an error; the count alone does not tell the two apart.
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);
    EXPECT_EQ(file.write("q", 1), 0u);
    EXPECT_EQ(file.lastError(), KxERR_FILE_ACCESS_DENIED);
    EXPECT_EQ(file.length(), 1);
}

TEST_F(KxFileTest, SeekClampsToTheEndAndReportsThePreviousPosition) {
    put("s.bin", "0123456789");
    KxFile file(path("s.bin"));
    ASSERT_EQ(file.open(true, false, false), KxERRSUCCESS);
    // seek returns where the position was, not where it goes: 0 here while moving to 4, then 4
    // while moving on by 3 to 7. 100 lies past the ten bytes and stops at 10.
    EXPECT_EQ(file.seek(4, IKxFile::SeekBegin), 0);
    EXPECT_EQ(file.seek(3, IKxFile::SeekCurrent), 4);
    EXPECT_EQ(file.tell(), 7);
    EXPECT_EQ(file.seek(100, IKxFile::SeekBegin), 7);
    EXPECT_EQ(file.tell(), 10);
    EXPECT_EQ(file.seek(50, IKxFile::SeekCurrent), 10);
    EXPECT_EQ(file.tell(), 10);
    // Any other origin goes to position 0.
    EXPECT_EQ(file.seek(5, 2), 10);
    EXPECT_EQ(file.tell(), 0);
    // A target before the start is an error and is not clamped to 0. The previous position cannot
    // be negative, so -1 marks the failure, and the position stays put.
    EXPECT_EQ(file.seek(-1, IKxFile::SeekCurrent), -1);
    EXPECT_EQ(file.lastError(), KxERR_FILE_SEEK);
    EXPECT_EQ(file.tell(), 0);

    // The read-only file above is still open, and this second open for writing succeeds beside it.
    KxFile writable(path("s.bin"));
    ASSERT_EQ(writable.open(false, false, false), KxERRSUCCESS);
    // Opening without truncate leaves the position at 10, and setEndOfFile cuts at the position,
    // so this seek decides that four bytes remain.
    writable.seek(4, IKxFile::SeekBegin);
    EXPECT_TRUE(writable.setEndOfFile());
    EXPECT_EQ(writable.length(), 4);
    writable.close();
    EXPECT_EQ(get("s.bin"), "0123");
}

TEST_F(KxFileTest, ClosedFilesReportNotOpen) {
    KxFile file(path("never"));
    char byte = 0;
    EXPECT_EQ(file.read(&byte, 1), 0u);
    EXPECT_EQ(file.lastError(), KxERR_FILE_NOT_OPEN);
    EXPECT_EQ(file.write(&byte, 1), 0u);
    EXPECT_EQ(file.seek(0, IKxFile::SeekBegin), -1);
    EXPECT_EQ(file.tell(), -1);
    EXPECT_EQ(file.length(), -1);
    EXPECT_FALSE(file.setEndOfFile());
    EXPECT_EQ(file.lastError(), KxERR_FILE_NOT_OPEN);
    // Closing a file that is not open counts as success, so close can be called without checking
    // first.
    EXPECT_EQ(file.close(), KxERRSUCCESS);

    // The name has 260 letters before the folder is even added, and the open rejects it although
    // creation is asked for.
    KxFile longPath(KxPathJoin(m_folder, std::string(260, 'a').c_str()));
    EXPECT_EQ(longPath.open(false, true, false), KxERR_FILE_BAD_PATH);
}

TEST_F(KxFileTest, ReadAllOpensOrKeepsThePosition) {
    std::string content;
    for (int i = 0; i < 10000; ++i) {
        content += static_cast<char>('a' + i % 26);
    }
    put("big.bin", content);
    KxFile file(path("big.bin"));
    EXPECT_EQ(readAllOf(file), content);
    // readAll opened the closed file itself and closed it again.
    EXPECT_EQ(file.tell(), -1);

    ASSERT_EQ(file.open(true, false, false), KxERRSUCCESS);
    // With the file already open, readAll still gives the content from the start and then returns
    // to 123. It replaces what the buffer held: the length is 10000, not 10003.
    file.seek(123, IKxFile::SeekBegin);
    KxBuffer buffer;
    buffer.append("old", 3);
    EXPECT_EQ(file.readAll(buffer), KxERRSUCCESS);
    EXPECT_EQ(buffer.length(), content.size());
    EXPECT_EQ(file.tell(), 123);

    KxBuffer locked;
    locked.append("kept", 4);
    // A buffer that refuses changes is reported as KxERR_FILE_NO_MEMORY, and its old content
    // survives.
    locked.setReadOnly(true);
    EXPECT_EQ(file.readAll(locked), KxERR_FILE_NO_MEMORY);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(locked.data()), locked.length()), "kept");

    put("empty", "");
    KxFile empty(path("empty"));
    EXPECT_EQ(readAllOf(empty), "");
    KxFile missing(path("missing"));
    KxBuffer none;
    EXPECT_EQ(missing.readAll(none), KxERR_FILE_NOT_FOUND);
}

TEST_F(KxFileTest, ExistenceDeleteAndRename) {
    put("a.txt", "A");
    makeFolder("sub");
    EXPECT_TRUE(KxFileExists(path("a.txt")));
    EXPECT_FALSE(KxFileExists(path("sub")));
    EXPECT_FALSE(KxFileExists(""));
    EXPECT_TRUE(KxDirectoryExists(path("sub")));
    EXPECT_TRUE(KxDirectoryExists(path("sub") + "\\"));
    EXPECT_TRUE(KxDirectoryExists("C:\\"));
    EXPECT_FALSE(KxDirectoryExists(path("a.txt")));
    EXPECT_FALSE(KxDirectoryExists(""));

    // The second argument is a bare name within the same folder, not a path. An existing file or
    // folder of that name blocks the rename and a.txt stays, which the successful rename further
    // down depends on.
    EXPECT_EQ(KxFileRename(path("a.txt"), "sub"), KxERR_FILE_EXISTS);
    put("b.txt", "B");
    EXPECT_EQ(KxFileRename(path("a.txt"), "b.txt"), KxERR_FILE_EXISTS);
    EXPECT_EQ(KxFileRename(path("missing"), "c.txt"), KxERR_FILE_NOT_FOUND);
    EXPECT_EQ(KxFileRename(path("a.txt"), ""), KxERR_FILE_BAD_PATH);
    EXPECT_EQ(KxFileRename("", "c.txt"), KxERR_FILE_BAD_PATH);
    EXPECT_EQ(KxFileRename(path("a.txt"), "c.txt"), KxERRSUCCESS);
    EXPECT_EQ(get("c.txt"), "A");
    EXPECT_FALSE(KxFileExists(path("a.txt")));

    // A read-only file loses the attribute and goes.
    std::filesystem::permissions(m_host + "/c.txt", std::filesystem::perms(0444));
    EXPECT_EQ(KxFileDelete(path("c.txt")), KxERRSUCCESS);
    EXPECT_FALSE(KxFileExists(path("c.txt")));
    EXPECT_EQ(KxFileDelete(path("c.txt")), KxERR_FILE_NOT_FOUND);
    // For KxFileDelete a folder is no file, so it gets the same code as a missing name.
    EXPECT_EQ(KxFileDelete(path("sub")), KxERR_FILE_NOT_FOUND);
    EXPECT_EQ(KxFileDelete(""), KxERR_FILE_BAD_PATH);
}

TEST_F(KxFileTest, ReplaceMovesOverATargetInOneStep) {
    put("new", "N");
    put("old", "O");
    KxFile file(path("new"));
    EXPECT_EQ(file.flush(), KxERR_FILE_NOT_OPEN);
    ASSERT_EQ(file.open(false, false, false), KxERRSUCCESS);
    EXPECT_EQ(file.flush(), KxERRSUCCESS);
    file.close();
    EXPECT_EQ(KxFileReplace(path("new"), path("old")), KxERRSUCCESS);
    EXPECT_EQ(get("old"), "N");
    EXPECT_FALSE(KxFileExists(path("new")));
    // A missing target is made; a read-only one or a folder is not replaced, and the source stays.
    EXPECT_EQ(KxFileReplace(path("old"), path("fresh")), KxERRSUCCESS);
    EXPECT_EQ(get("fresh"), "N");
    put("source", "S");
    put("locked", "L");
    std::filesystem::permissions(m_host + "/locked", std::filesystem::perms(0444));
    EXPECT_EQ(KxFileReplace(path("source"), path("locked")), KxERR_FILE_ACCESS_DENIED);
    EXPECT_EQ(get("locked"), "L");
    makeFolder("folder");
    EXPECT_EQ(KxFileReplace(path("source"), path("folder")), KxERR_FILE_ACCESS_DENIED);
    EXPECT_TRUE(KxDirectoryExists(path("folder")));
    EXPECT_EQ(get("source"), "S");
    EXPECT_EQ(KxFileReplace(path("missing"), path("other")), KxERR_FILE_NOT_FOUND);
    EXPECT_EQ(KxFileReplace("", path("other")), KxERR_FILE_BAD_PATH);
}

TEST_F(KxFileTest, UniquePathSkipsFilesAndFolders) {
    put("x0000", "");
    put("x0001", "");
    KxString unique = "stale";
    // The number after the prefix starts at 0000 and the first free one wins: x0000 and x0001 are
    // taken, giving x0002.
    EXPECT_EQ(KxMakeUniquePath(m_folder, "x", unique), KxERRSUCCESS);
    EXPECT_EQ(std::string(unique.c_str()), std::string(path("x0002").c_str()));

    // A folder takes the name as well: the returned path must be creatable as a file.
    makeFolder("y0000");
    EXPECT_EQ(KxMakeUniquePath(m_folder + "\\", "y", unique), KxERRSUCCESS);
    EXPECT_EQ(std::string(unique.c_str()), std::string(path("y0001").c_str()));
    KxFile created(unique);
    EXPECT_EQ(created.open(false, true, false), KxERRSUCCESS);

    EXPECT_EQ(KxMakeUniquePath(m_folder, "", unique), KxERR_FILE_BAD_PATH);
    // Failure empties the result, so the path from the earlier call is not left behind.
    EXPECT_EQ(std::string(unique.c_str()), "");
    EXPECT_EQ(KxMakeUniquePath(m_folder, "a.b", unique), KxERR_FILE_BAD_PATH);
    EXPECT_EQ(KxMakeUniquePath(path("missing"), "x", unique), KxERR_FILE_NOT_FOUND);
}

// Passed to record through the context pointer. With stopAt left at its default no entry name
// matches, so the walk runs to its end.
struct Visit {
    std::vector<std::string> seen;
    std::string stopAt;
};

bool record(const KxString& folder, const KxString& name, bool isFolder, void* context) {
    auto* visit = static_cast<Visit*>(context);
    std::string folderText = folder.c_str();
    // Keeping the last part of the folder makes the expected text independent of the temporary
    // path: a folder ending in \walk and a.xml give walk|a.xml. The entry is stored before the
    // stop is decided, so the one that stops the walk is in seen too.
    visit->seen.push_back(folderText.substr(folderText.rfind('\\') + 1) + "|" + name.c_str() +
                          (isFolder ? "/" : ""));
    return visit->stopAt != name.c_str();
}

TEST_F(KxFileTest, DirectoryWalksSkipHiddenEntriesAndStopOnRequest) {
    makeFolder("walk");
    Visit visit;
    KxString walk = path("walk");
    EXPECT_EQ(KxEnumerateDirectory(walk, true, record, &visit), KxERRSUCCESS);
    EXPECT_TRUE(visit.seen.empty());

    put("walk/.hidden", "");
    put("walk/a.xml", "");
    makeFolder("walk/sub");
    put("walk/sub/inner.txt", "");
    // Without recursion sub is listed but not entered. The results begin with walk, so record gets
    // the folder without the trailing backslash.
    EXPECT_EQ(KxEnumerateDirectory(walk + "\\", false, record, &visit), KxERRSUCCESS);
    EXPECT_EQ(visit.seen, (std::vector<std::string>{"walk|a.xml", "walk|sub/"}));

    visit.seen.clear();
    EXPECT_EQ(KxEnumerateDirectory(walk, true, record, &visit), KxERRSUCCESS);
    EXPECT_EQ(visit.seen, (std::vector<std::string>{"walk|a.xml", "walk|sub/", "sub|inner.txt"}));

    visit = Visit{{}, "a.xml"};
    EXPECT_EQ(KxEnumerateDirectory(walk, true, record, &visit), KxERR_FILE_WALK_STOPPED);
    // A stop inside sub ends the outer walk as well; the three entries include inner.txt itself.
    visit = Visit{{}, "inner.txt"};
    EXPECT_EQ(KxEnumerateDirectory(walk, true, record, &visit), KxERR_FILE_WALK_STOPPED);
    EXPECT_EQ(visit.seen.size(), 3u);

    EXPECT_EQ(KxEnumerateDirectory("", false, record, &visit), KxERR_FILE_BAD_PATH);
    EXPECT_EQ(KxEnumerateDirectory(path("missing"), false, record, &visit), KxERR_FILE_NOT_FOUND);
}

TEST_F(KxFileTest, SpecialFolders) {
    // The environment belongs to the whole process. The checks below use EXPECT, which does not
    // leave the function, so the unsetenv calls at the end are reached after a failed check too.
    setenv("KX_MACHINE_ROOT", (m_host + "/machine").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (m_host + "/config").c_str(), 1);
    setenv("XDG_DOCUMENTS_DIR", (m_host + "/docs").c_str(), 1);
    KxString found;
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderTemporary, KxSpecialFolderUser, found), KxERRSUCCESS);
    EXPECT_EQ(std::string(found.c_str()).back(), '\\');
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderTemporary, KxSpecialFolderAllUsers, found), KxERRSUCCESS);
    EXPECT_EQ(std::string(found.c_str()), std::string(path("machine").c_str()) + "\\Windows\\Temp");
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderApplicationData, KxSpecialFolderUser, found), KxERRSUCCESS);
    EXPECT_EQ(std::string(found.c_str()), std::string(path("config").c_str()));
    // The test did not make this folder, so the call created it.
    EXPECT_TRUE(KxDirectoryExists(found));
    // The second argument does not matter for the documents folder in this case: 7 succeeds here,
    // while 2 is rejected for the temporary folder below.
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderDocuments, 7, found), KxERRSUCCESS);
    EXPECT_EQ(std::string(found.c_str()), std::string(path("docs").c_str()));
    EXPECT_TRUE(KxDirectoryExists(found));
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderApplicationData, KxSpecialFolderAllUsers, found),
              KxERRSUCCESS);
    EXPECT_EQ(std::string(found.c_str()), std::string(path("machine").c_str()) + "\\ProgramData");
    EXPECT_EQ(KxGetSpecialFolder(3, KxSpecialFolderUser, found), KxERR_FILE_BAD_FOLDER);
    EXPECT_EQ(KxGetSpecialFolder(KxSpecialFolderTemporary, 2, found), KxERR_FILE_UNKNOWN);
    unsetenv("KX_MACHINE_ROOT");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOCUMENTS_DIR");
}

} // namespace
