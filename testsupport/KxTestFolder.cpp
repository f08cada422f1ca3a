/*
 * Creates a uniquely named folder for one test and deletes it with the object. The constructor
 * either leaves a folder it made itself or aborts the process, so the paths built from it need no
 * check.
 */
#include "testsupport/KxTestFolder.h"

#include "platform/win32/WinPath.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

KxTestFolder::KxTestFolder() {
    static std::atomic<unsigned> serial{0};
    std::random_device random;
    const fs::path base = fs::temp_directory_path();
    for (;;) {
        const fs::path candidate =
            base / ("kx-test-" + std::to_string(random()) + "-" + std::to_string(serial.fetch_add(1)));
        std::error_code error;
        // False without an error means the name was already taken, so another is tried; a real
        // error would repeat for ever and aborts instead.
        if (fs::create_directory(candidate, error)) {
            m_host = candidate.string();
            return;
        }
        if (error) {
            std::abort();
        }
    }
}

KxTestFolder::~KxTestFolder() {
    std::error_code ignored;
    // Owner rights are added first, since entries cannot be removed from a read-only folder. Each
    // folder is opened up before the iterator steps into it. Errors are ignored because a
    // destructor must not throw.
    for (auto it = fs::recursive_directory_iterator(m_host, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(m_host, ignored);
}

std::u16string KxTestFolder::path(const std::u16string& name) const {
    const std::u16string base = WinPathFromHost(m_host);
    return name.empty() ? base : base + u"\\" + name;
}
