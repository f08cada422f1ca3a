// Splits arbitrary UTF-16 text as a URL: every part it gives lies inside the URL, and a host is
// never longer than 255 characters.
#include "platform/wininet/WinInet.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A null part counts as absent and passes whatever its length.
void checkPart(const std::u16string& url, LPWSTR part, DWORD length) {
    if (part == nullptr) {
        return;
    }
    // Ending exactly at the end of the URL is allowed: in 20 characters, a part at 15 may have
    // length 5, but 6 aborts.
    if (part < url.data() || part + length > url.data() + url.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An odd last byte is dropped: 7 bytes give 3 characters, and 6 bytes are copied.
    std::u16string url(size / 2, u'\0');
    std::memcpy(url.data(), data, url.size() * 2);
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    // A nonzero length beside a null pointer asks for a pointer into the URL, which is what
    // checkPart relies on.
    parts.dwSchemeLength = 1;
    parts.dwHostNameLength = 1;
    parts.dwUserNameLength = 1;
    parts.dwPasswordLength = 1;
    parts.dwUrlPathLength = 1;
    parts.dwExtraInfoLength = 1;
    if (url.empty() || !InternetCrackUrlW(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
        return 0;
    }
    checkPart(url, parts.lpszScheme, parts.dwSchemeLength);
    checkPart(url, parts.lpszHostName, parts.dwHostNameLength);
    checkPart(url, parts.lpszUserName, parts.dwUserNameLength);
    checkPart(url, parts.lpszPassword, parts.dwPasswordLength);
    checkPart(url, parts.lpszUrlPath, parts.dwUrlPathLength);
    checkPart(url, parts.lpszExtraInfo, parts.dwExtraInfoLength);
    // Refusing a URL is fine, but success promises a host, a nonzero port and one of these two
    // schemes.
    if (parts.dwHostNameLength == 0 || parts.dwHostNameLength > 255 || parts.nPort == 0 ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
        std::abort();
    }
    return 0;
}
