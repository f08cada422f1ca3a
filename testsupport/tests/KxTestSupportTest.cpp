/*
 * Exercises two test helpers through what they leave behind. A folder made while TMPDIR points
 * into another one must sit directly inside it and vanish on destruction, even with locked
 * content, and a virtual time scope must have ended once a fatal assertion has cut its block
 * short.
 */
#include "platform/win32/KxClock.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Sets TMPDIR for the length of a test, and puts the old value back.
class TemporaryRoot {
public:
    explicit TemporaryRoot(const std::string& folder) {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        // Copied before setenv runs, because the pointer from getenv may not survive a change to
        // the environment.
        m_old = old != nullptr ? old : "";
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TemporaryRoot() {
        if (m_had) {
            ::setenv("TMPDIR", m_old.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // Tells an unset TMPDIR from an empty one, which m_old alone cannot.
    bool m_had = false;
    std::string m_old;
};

TEST(KxTestFolder, LivesUnderTmpdirAndGoesWithReadOnlyContent) {
    KxTestFolder outer;
    std::string inner;
    {
        TemporaryRoot root(outer.host());
        KxTestFolder folder;
        inner = folder.host();
        EXPECT_EQ(fs::path(inner).parent_path(), fs::path(outer.host()));
        fs::create_directory(folder.host("locked"));
        std::ofstream(folder.host("locked/file.txt")) << "x";
        // The file is locked before its folder: without search permission on the folder, an
        // ordinary user could no longer reach the file by path.
        fs::permissions(folder.host("locked/file.txt"), fs::perms::owner_read);
        fs::permissions(folder.host("locked"), fs::perms::owner_read);
        EXPECT_EQ(folder.path(u"a.txt").substr(folder.path().size()), u"\\a.txt");
    }
    EXPECT_FALSE(fs::exists(inner));
}

// A fatal assertion leaves the test body early; the scope still switches virtual time off.
TEST(KxVirtualTimeScope, EndsWhenAnAssertionLeavesEarly) {
    // The failure is wanted here. It proves that virtual time was on inside the block, so the
    // check after it cannot pass just because the scope never started.
    EXPECT_FATAL_FAILURE(
        {
            KxVirtualTimeScope virtualTime;
            ASSERT_FALSE(KxClock::isVirtual()) << "virtual time is on";
        },
        "virtual time is on");
    EXPECT_FALSE(KxClock::isVirtual());
}

} // namespace
