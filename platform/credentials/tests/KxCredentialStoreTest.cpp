// The memory store, the process's store without a Secret Service, and the Secret Service store
// against a private keyring daemon (run by tests/with-keyring.sh, which sets KX_TEST_KEYRING_HOME).

#include "platform/credentials/KxCredentialStore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

// Shared by the tests, which therefore read and write the same slots of the current keyring; each
// test that stores a password has to remove it again.
constexpr const char* kEntry = "Tarsel Updater";

// Made at run time, so the test program's own file does not hold it.
std::string runTimePassword(const char* prefix) {
    // Only the prefix is a literal; the digits come from its hash. The value is the same for the
    // same prefix within one run.
    return std::string(prefix) + "-" + std::to_string(std::hash<std::string>()(prefix) ^ 0x5a5a5a5aU);
}

// Whether any file below the folder holds the text in clear.
bool anyFileHolds(const std::filesystem::path& folder, const std::string& text) {
    std::error_code error;
    // The error_code overloads report a failure without throwing. When the folder can't be opened
    // the iterator equals the end at once and the answer is false.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        // Folders, sockets and pipes are passed over; opening a pipe for reading could block.
        if (error || !it->is_regular_file(error)) {
            continue;
        }
        std::ifstream file(it->path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. The file is
        // read whole, so a match can't be split between two reads.
        const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The contract both kinds of store must meet. It expects no password for these entries at the
// start and removes its own at the end, so it can run on a keyring that other tests use too. A
// failed ASSERT leaves only this helper, not the calling test.
void expectStoreLoadRemove(KxCredentialStore& store) {
    // Starts filled, to show that a failed load empties it.
    std::string password = "left over";
    EXPECT_FALSE(store.load(kEntry, "anna", password));
    EXPECT_EQ(password, "");
    ASSERT_TRUE(store.store(kEntry, "anna", "s3cret pass"));
    ASSERT_TRUE(store.store(kEntry, "bert", "other"));
    ASSERT_TRUE(store.store("Another Program", "anna", "third"));
    // A second store for the same pair must replace the first password, not add another beside it.
    ASSERT_TRUE(store.store(kEntry, "anna", "s3cret pass 2"));
    EXPECT_TRUE(store.load(kEntry, "anna", password));
    EXPECT_EQ(password, "s3cret pass 2");
    EXPECT_TRUE(store.load(kEntry, "bert", password));
    EXPECT_EQ(password, "other");
    EXPECT_TRUE(store.remove(kEntry, "anna"));
    // Nothing is left to remove this time, and that still counts as success.
    EXPECT_TRUE(store.remove(kEntry, "anna"));
    EXPECT_FALSE(store.load(kEntry, "anna", password));
    // The same user name under another entry must survive the removal above.
    EXPECT_TRUE(store.load("Another Program", "anna", password));
    EXPECT_EQ(password, "third");
    store.remove(kEntry, "bert");
    store.remove("Another Program", "anna");
}

TEST(MemoryCredentialStore, KeepsOnePasswordPerEntryAndUser) {
    auto store = KxCredentialStore::makeMemoryStore();
    EXPECT_FALSE(store->persistent());
    expectStoreLoadRemove(*store);
}

// The session bus points at nothing and the home is a folder of the test's own, also when the
// program is started by hand or shuffled without the test's environment (a real home is large).
TEST(NoSecretService, PasswordLivesInMemoryForTheRunOnly) {
    // instance() chooses its store once per process. This test needs the memory store and
    // TheProcessStoreUsesTheKeyring needs the other, so the variable decides which of them runs.
    if (std::getenv("KX_TEST_KEYRING_HOME") != nullptr) {
        GTEST_SKIP() << "a keyring runs";
    }
    std::string folder = (std::filesystem::temp_directory_path() / "kx-credentials-XXXXXX").string();
    // mkdtemp writes the real name over the six X in place, which is why it gets the string's own
    // buffer.
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    ASSERT_EQ(setenv("HOME", folder.c_str(), 1), 0);
    // Both variables must be set before the first call of instance(), since a bus found then would
    // settle the choice for the whole run.
    ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kx-no-bus", 1), 0);
    EXPECT_EQ(KxCredentialStore::makeSecretServiceStore(), nullptr);
    KxCredentialStore& store = KxCredentialStore::instance();
    EXPECT_FALSE(store.persistent());
    const std::string password = runTimePassword("no-file");
    ASSERT_TRUE(store.store(kEntry, "anna", password));
    std::string loaded;
    EXPECT_TRUE(store.load(kEntry, "anna", loaded));
    EXPECT_EQ(loaded, password);
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_FALSE(anyFileHolds(home, password));
    store.remove(kEntry, "anna");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

// A skip in SetUp also keeps the test's body from running, so the bodies can rely on m_home being
// set.
class SecretService : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("KX_TEST_KEYRING_HOME");
        if (home == nullptr) {
            GTEST_SKIP() << "runs under tests/with-keyring.sh";
        }
        m_home = home;
    }
    std::string m_home;
};

TEST_F(SecretService, StoresLoadsAndRemovesInTheKeyring) {
    auto store = KxCredentialStore::makeSecretServiceStore();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->persistent());
    expectStoreLoadRemove(*store);
}

TEST_F(SecretService, APasswordOutlivesItsStoreAndNoFileHoldsItInClear) {
    const std::string password = runTimePassword("in-the-keyring");
    {
        // The inner block destroys this store before the next is made, so the password loaded
        // below can't come from the first object's memory.
        auto store = KxCredentialStore::makeSecretServiceStore();
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(store->store(kEntry, "anna", password));
    }
    auto again = KxCredentialStore::makeSecretServiceStore();
    ASSERT_NE(again, nullptr);
    std::string loaded;
    EXPECT_TRUE(again->load(kEntry, "anna", loaded));
    EXPECT_EQ(loaded, password);
    EXPECT_FALSE(anyFileHolds(m_home, password));
    EXPECT_TRUE(again->remove(kEntry, "anna"));
    // The removal also leaves the slot empty for expectStoreLoadRemove, which begins by expecting
    // no password for this user.
    EXPECT_FALSE(again->load(kEntry, "anna", loaded));
}

TEST_F(SecretService, TheProcessStoreUsesTheKeyring) {
    EXPECT_TRUE(KxCredentialStore::instance().persistent());
}

} // namespace
