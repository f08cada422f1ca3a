/*
 * Checks that registry values live in text files below a machine root, one file for each key, and
 * survive the store object that wrote them. Each test points the root at a fresh temporary
 * directory and compares the store's answers with the file itself.
 */
#include "platform/kernel/KxRegistryStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class KxRegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kx-registry-XXXXXX";
        m_root = ::mkdtemp(pattern);
        ::setenv("KX_MACHINE_ROOT", m_root.c_str(), 1);
    }
    void TearDown() override { std::system(("rm -rf '" + m_root + "'").c_str()); }

    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string m_root;
};

TEST_F(KxRegistryStoreTest, ValuesPersistAndCompareWithoutCase) {
    KxRegistryStore store(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\kxqs300\\Parameters");
    EXPECT_EQ(m_root + "/registry/machine/system/currentcontrolset/services/kxqs300/parameters.values",
              store.filePath());
    // Preset so that a failed query can be seen to leave the caller's value alone.
    ULONG value = 7;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, store.queryULong(u"BufferSize", value));
    EXPECT_EQ(7u, value);
    ASSERT_EQ(STATUS_SUCCESS, store.assignULong(u"BufferSize", 0x200));
    // Replaces the value above; the file keeps one line, with the name as first spelled.
    ASSERT_EQ(STATUS_SUCCESS, store.assignULong(u"buffersize", 0xDEADBEEF));
    KxRegistryStore again(u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\KXQS300\\Parameters");
    EXPECT_EQ(STATUS_SUCCESS, again.queryULong(u"BUFFERSIZE", value));
    EXPECT_EQ(0xDEADBEEFu, value);
    EXPECT_EQ("BufferSize=dword:deadbeef\n", read(store.filePath()));
    // The equals sign ends the name in a line, so a name cannot contain one.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, store.assignULong(u"a=b", 1));
}

TEST_F(KxRegistryStoreTest, DamagedLinesAreNotValuesAndPathsStayInTheStore) {
    KxRegistryStore store(u"\\Registry\\..\\..\\Machine\\.\\Key");
    EXPECT_EQ(m_root + "/registry/machine/key.values", store.filePath());
    // Nothing has been assigned, so the directory must be made before the file can be written by
    // hand.
    std::system(("mkdir -p '" + m_root + "/registry/machine'").c_str());
    // Three digits, a digit that is not hexadecimal, a sound line (0x2A is 42) and an empty name.
    std::ofstream(store.filePath())
        << "Short=dword:123\nBad=dword:1234567g\nGood=dword:0000002A\n=dword:00000001\n";
    ULONG value = 0;
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, store.queryULong(u"Short", value));
    EXPECT_EQ(STATUS_OBJECT_NAME_NOT_FOUND, store.queryULong(u"Bad", value));
    EXPECT_EQ(STATUS_SUCCESS, store.queryULong(u"Good", value));
    EXPECT_EQ(42u, value);
}

} // namespace
