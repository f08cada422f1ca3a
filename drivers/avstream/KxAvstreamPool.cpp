/*
 * Wraps pool, comparison and version calls; the version getters return 0 until KxReadOsVersion has
 * filled the shared g_version.
 */
#include "drivers/avstream/KxAvstreamPool.h"

#include <cstring>

namespace {

RTL_OSVERSIONINFOW g_version{};

} // namespace

PVOID KxAllocatePool(SIZE_T size, POOL_TYPE type) {
    PVOID block = ExAllocatePoolWithTag(type, size, kKxAvstreamPoolTag);
    if (block != nullptr) {
        std::memset(block, 0, size);
    }
    return block;
}

void KxFreePool(PVOID block) {
    if (block != nullptr) {
        // The tag must equal the one used to allocate, so blocks with another tag must not come
        // here.
        ExFreePoolWithTag(block, kKxAvstreamPoolTag);
    }
}

bool KxIsEqualGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

void KxReadOsVersion() {
    g_version = RTL_OSVERSIONINFOW{};
    // RtlGetVersion needs the structure's size filled in beforehand.
    g_version.dwOSVersionInfoSize = sizeof(RTL_OSVERSIONINFOW);
    RtlGetVersion(&g_version);
}

ULONG KxOsMajorVersion() {
    return g_version.dwMajorVersion;
}

ULONG KxOsMinorVersion() {
    return g_version.dwMinorVersion;
}

ULONG KxOsBuildNumber() {
    return g_version.dwBuildNumber;
}
