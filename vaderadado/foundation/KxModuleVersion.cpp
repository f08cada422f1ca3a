/*
 * Turns a module's version resource into one 32-bit number and tells whether Windows itself is
 * 64-bit. readModuleVersion finds the module's file, loads its version block and passes the fixed
 * version words and two strings to packModuleVersion, which picks one of two layouts. Any failure
 * on the way to the fixed words gives 0, whereas a missing string only affects the packing.
 */
#include "vaderadado/foundation/KxModuleVersion.h"

#include "platform/win32/WinModule.h"

#include <memory>
#include <string_view>

namespace kxdrv {

namespace {

// The product line whose older releases pack the private-build letter instead of the minor's
// decimal digits.
constexpr std::u16string_view kLetterPackedProduct = u"Strumlet";
// Compared with the four version bytes in order, so the last version covered is 2.0.1.255.
constexpr std::uint32_t kLastLetterPackedVersion = 0x020001FF;

// The result points into block and is valid only as long as block is. An absent and an empty value
// both give null.
const char16_t* queryString(const void* block, const char16_t* path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, path, &value, &length) || value == nullptr || length == 0) {
        return nullptr;
    }
    const auto* text = static_cast<const char16_t*>(value);
    return *text == 0 ? nullptr : text;
}

} // namespace

std::uint32_t packModuleVersion(DWORD productVersionMS, DWORD productVersionLS, const char16_t* productName,
                                const char16_t* privateBuild) {
    // Only the low byte of each 16-bit version part is used.
    const std::uint32_t major = (productVersionMS >> 16) & 0xFF;
    const std::uint32_t minor = productVersionMS & 0xFF;
    const std::uint32_t build = (productVersionLS >> 16) & 0xFF;
    const std::uint32_t revision = productVersionLS & 0xFF;
    const std::uint32_t asNumber = major << 24 | minor << 16 | build << 8 | revision;
    if (productName != nullptr && kLetterPackedProduct == productName &&
        asNumber <= kLastLetterPackedVersion) {
        std::uint32_t letter = 0;
        if (privateBuild != nullptr && *privateBuild != 0) {
            letter = *privateBuild;
            // Lower case as the C locale has it: ASCII letters only.
            if (letter >= 'A' && letter <= 'Z') {
                letter += 'a' - 'A';
            }
        }
        return (((((major << 4) | (minor & 0x0F)) << 4 | (build & 0x0F)) << 8 | revision) << 8) | letter;
    }
    // Revision 1 gives 0x61, the letter a, and 25 gives y; multiples of 26, 0 included, give no
    // letter.
    const std::uint32_t letter = revision % 26 != 0 ? 0x60 + revision % 26 : 0;
    return (((((major << 4) | (minor / 10)) << 4 | (minor % 10)) << 8 | build) << 8) | letter;
}

std::uint32_t readModuleVersion(HMODULE module) {
    char16_t fileName[MAX_PATH] = {};
    if (GetModuleFileNameW(module, fileName, MAX_PATH) == 0) {
        return 0;
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(fileName, &handle);
    if (size == 0) {
        return 0;
    }
    std::unique_ptr<unsigned char[]> block(new unsigned char[size]);
    if (!GetFileVersionInfoW(fileName, handle, size, block.get())) {
        return 0;
    }
    void* fixedInfo = nullptr;
    UINT fixedLength = 0;
    // The root path yields the fixed info; its length is checked before the structure is read.
    if (!VerQueryValueW(block.get(), u"\\", &fixedInfo, &fixedLength) || fixedInfo == nullptr ||
        fixedLength < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(fixedInfo);
    return packModuleVersion(fixed->dwProductVersionMS, fixed->dwProductVersionLS,
                             queryString(block.get(), u"\\StringFileInfo\\040904b0\\ProductName"),
                             queryString(block.get(), u"\\StringFileInfo\\040904b0\\PrivateBuild"));
}

bool isWindows64Bit() {
#if UINTPTR_MAX == 0xFFFFFFFFu
    // A 32-bit build asks whether it runs under WOW64; the process pseudo-handle is -1.
    using IsWow64ProcessFunction = BOOL (*)(HANDLE, BOOL*);
    HMODULE kernel = GetModuleHandleW(u"kernel32");
    // Looked up at run time, so a system without this export is reported as not 64-bit.
    FARPROC address = kernel == nullptr ? nullptr : GetProcAddress(kernel, "IsWow64Process");
    if (address == nullptr) {
        return false;
    }
    BOOL wow64 = FALSE;
    auto isWow64Process = reinterpret_cast<IsWow64ProcessFunction>(address);
    return isWow64Process(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)), &wow64) && wow64;
#else
    // A 64-bit process runs only on 64-bit Windows.
    return true;
#endif
}

} // namespace kxdrv
