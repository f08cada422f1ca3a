/*
 * Backs a machine-wide named object with an exclusive flock on a file in the machine root's run
 * folder, so that processes with the same root exclude one another. The constructor skips the
 * seven units of the prefix unchecked, so isMachineName must have accepted the name first. Closing
 * the file in the destructor gives up a lock still held.
 */
#include "platform/win32/internal/WinMachineLock.h"

#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinFolderPaths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr char16_t kPrefix[] = u"global\\";

} // namespace

bool WinMachineLock::isMachineName(LPCWSTR name) {
    if (name == nullptr) {
        return false;
    }
    // A name shorter than the prefix ends in a 0 that matches nothing here, so the loop stops
    // before reading past it.
    for (std::size_t i = 0; kPrefix[i] != 0; ++i) {
        char16_t c = name[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c + 32);
        }
        if (c != kPrefix[i]) {
            return false;
        }
    }
    return true;
}

WinMachineLock::WinMachineLock(LPCWSTR name) {
    // The file name keeps letters, digits and - _ . of the object's name; anything else becomes
    // '_' (names differing only there share a lock, which errs on the safe side).
    std::string file;
    for (char c : WinUtf16ToUtf8(name + 7)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        file.push_back(plain ? c : '_');
    }
    const std::string folder = WinMachineRoot() + "/run";
    WinMakeFolders(folder);
    m_path = folder + "/" + file + ".lock";
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

WinMachineLock::~WinMachineLock() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool WinMachineLock::tryLock() {
    if (m_locked) {
        return true;
    }
    // Does not wait. Without an open file each attempt fails, and repeated success is not counted:
    // one unlock frees it.
    m_locked = m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0;
    return m_locked;
}

void WinMachineLock::unlock() {
    if (m_locked) {
        ::flock(m_fd, LOCK_UN);
        m_locked = false;
    }
}
