#pragma once
// The lock file behind a machine-wide named object: <machine root>/run/<name>.lock, locked with
// flock so that the lock goes with the process that holds it.

#include "platform/win32/WinTypes.h"

#include <string>

class WinMachineLock {
public:
    // "Global\" names, in any case.
    static bool isMachineName(LPCWSTR name);
    explicit WinMachineLock(LPCWSTR name);
    ~WinMachineLock();
    WinMachineLock(const WinMachineLock&) = delete;
    WinMachineLock& operator=(const WinMachineLock&) = delete;

    // True when this object holds the lock (already, or now); never blocks.
    bool tryLock();
    void unlock();

private:
    std::string m_path;
    int m_fd = -1;
    bool m_locked = false;
};
