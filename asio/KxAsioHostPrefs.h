#pragma once
// The driver's numeric preferences in the machine registry, under
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<driver name>\HostPrefs: REG_SZ values holding "%d", written
// without their NUL. The key is only ever made below an existing ...\SOFTWARE\ASIO\<driver name>.

#include "platform/win32/WinRegistry.h"

#include <cstdint>

namespace kxasio {

// Debug bits used outside diagnostics.
enum : std::uint32_t {
    kDebugMarkSecondInput = 4,
    kDebugSilenceLastOutput = 8,
};

// 0 or -1.
int writeHostPref(const char* name, int value, const char* driverName);
// The value parsed as a decimal ("  -12x" gives -12); when absent or too long, the default,
// which is then written.
int readHostPref(const char* name, int defaultValue, const char* driverName);

// 1 when the key opens, 0 when not, -1 for a null path.
int keyExists(HKEY root, const char* path);
// REG_SZ with the text's length (no NUL); 0 or -1.
int setStringValue(HKEY root, const char* subKey, const char* valueName, const char* text);
// 0 when the value fits the buffer, else -1.
int getValue(HKEY root, const char* subKey, const char* valueName, char* buffer, std::uint32_t bufferSize);
// 0 when parent\name exists or was made; -1 when the parent does not open or the make fails.
int ensureSubKey(HKEY root, const char* parentPath, const char* name);

} // namespace kxasio
