/*
 * Splits an http or https URL into views of the caller's text, without allocating.
 * InternetCrackUrlW first separates the scheme, then the authority up to the path, then user,
 * password, host and port inside the authority, and last the path and the extra part. The caller's
 * structure is written only once the whole URL has been accepted; fillPart then answers each part
 * as the pointer and length found there ask. Refusals go through fail, which leaves the error
 * number for GetLastError.
 */
#include "platform/win32/WinError.h"
#include "platform/wininet/WinInet.h"

#include <cstring>
#include <string_view>

namespace {

// Folds only text, so ascii must be given in lower case: "HTTPS" matches "https", but an
// upper-case second argument would match nothing.
bool equalsAsciiNoCase(std::u16string_view text, const char* ascii) {
    if (text.size() != std::strlen(ascii)) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != static_cast<char16_t>(ascii[i])) {
            return false;
        }
    }
    return true;
}

bool isAlnum(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// A name of letters, digits, '-', '.' and '_', or an IPv6 literal in brackets. Anything else
// (blanks, controls, '%', non-ASCII) would reach the resolver or the request line.
bool isValidHost(std::u16string_view host) {
    // The limit itself is refused: 255 characters pass and 256 do not, so an accepted host and its
    // NUL fit a buffer of INTERNET_MAX_HOST_NAME_LENGTH characters.
    if (host.empty() || host.size() >= INTERNET_MAX_HOST_NAME_LENGTH) {
        return false;
    }
    if (host.front() == u'[') {
        // At least one character must stand between the brackets, so "[]" fails, and so does text
        // after the closing one, as in "[::1]x".
        if (host.size() < 3 || host.back() != u']') {
            return false;
        }
        for (char16_t c : host.substr(1, host.size() - 2)) {
            const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
            if (!hex && c != u':' && c != u'.') {
                return false;
            }
        }
        return true;
    }
    for (char16_t c : host) {
        if (!isAlnum(c) && c != u'-' && c != u'.' && c != u'_') {
            return false;
        }
    }
    return true;
}

// Fills one part as asked: a pointer into the URL, a NUL-terminated copy, or nothing.
bool fillPart(LPCWSTR url, std::u16string_view part, LPWSTR* pointer, DWORD* length) {
    if (*length == 0) {
        return true;
    }
    // Here the incoming length only says that the part is wanted; it is no limit, and the part's
    // size replaces it.
    if (*pointer == nullptr) {
        // An absent part (no user name, say) stays a null pointer.
        *pointer = part.data() != nullptr ? const_cast<LPWSTR>(url) + (part.data() - url) : nullptr;
        *length = static_cast<DWORD>(part.size());
        return true;
    }
    // The NUL needs a place too: a 12-character host does not fit a buffer of 12. The length then
    // becomes 13, the size to call again with, and the buffer stays untouched.
    if (*length <= part.size()) {
        *length = static_cast<DWORD>(part.size() + 1);
        return false;
    }
    // An absent part has a null data pointer, which memcpy must not be given even for zero bytes.
    if (!part.empty()) {
        std::memcpy(*pointer, part.data(), part.size() * sizeof(char16_t));
    }
    (*pointer)[part.size()] = 0;
    *length = static_cast<DWORD>(part.size());
    return true;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

} // namespace

BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* components) {
    if (url == nullptr || components == nullptr || components->dwStructSize != sizeof(URL_COMPONENTSW) ||
        flags != 0) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (length == 0) {
        while (url[length] != 0) {
            ++length;
        }
    }
    const std::u16string_view text(url, length);

    const std::size_t schemeEnd = text.find(u"://");
    if (schemeEnd == std::u16string_view::npos || schemeEnd == 0) {
        return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    const std::u16string_view scheme = text.substr(0, schemeEnd);
    INTERNET_SCHEME schemeNumber = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT defaultPort = 0;
    if (equalsAsciiNoCase(scheme, "http")) {
        schemeNumber = INTERNET_SCHEME_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (equalsAsciiNoCase(scheme, "https")) {
        schemeNumber = INTERNET_SCHEME_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        return fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }

    const std::size_t authorityStart = schemeEnd + 3;
    std::size_t authorityEnd = text.find_first_of(u"/?#", authorityStart);
    if (authorityEnd == std::u16string_view::npos) {
        authorityEnd = text.size();
    }
    std::u16string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
    std::u16string_view user;
    std::u16string_view password;
    // The last '@' ends the user information, and the first ':' inside it ends the user name, so a
    // password may itself hold both characters.
    const std::size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos) {
        user = authority.substr(0, at);
        const std::size_t colon = user.find(u':');
        if (colon != std::u16string_view::npos) {
            password = user.substr(colon + 1);
            user = user.substr(0, colon);
        }
        authority = authority.substr(at + 1);
    }

    std::u16string_view host = authority;
    std::u16string_view portText;
    const std::size_t bracket = authority.rfind(u']');
    const std::size_t colon = authority.rfind(u':');
    // Colons inside an IPv6 literal are no port separator. In "[::1]" the last colon (2) lies
    // before the bracket (4) and the whole text is the host; in "[::1]:444" colon 5 lies after it
    // and splits off the port.
    if (colon != std::u16string_view::npos && (bracket == std::u16string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        portText = authority.substr(colon + 1);
    }
    if (!isValidHost(host)) {
        return fail(ERROR_INTERNET_INVALID_URL);
    }
    INTERNET_PORT port = defaultPort;
    // A colon with nothing after it, as in "host:", keeps the scheme's default port.
    if (!portText.empty()) {
        // Five digits give at most 99999, so value cannot overflow before the range check.
        if (portText.size() > 5) {
            return fail(ERROR_INTERNET_INVALID_URL);
        }
        DWORD value = 0;
        for (char16_t c : portText) {
            if (c < u'0' || c > u'9') {
                return fail(ERROR_INTERNET_INVALID_URL);
            }
            value = value * 10 + static_cast<DWORD>(c - u'0');
        }
        if (value == 0 || value > 65535) {
            return fail(ERROR_INTERNET_INVALID_URL);
        }
        port = static_cast<INTERNET_PORT>(value);
    }

    std::u16string_view rest = text.substr(authorityEnd);
    const std::size_t extraStart = rest.find_first_of(u"?#");
    const std::u16string_view path = rest.substr(0, extraStart);
    // An empty extra part points at the end of the URL instead of being null, so fillPart hands
    // out a usable pointer with length 0.
    const std::u16string_view extra = extraStart == std::u16string_view::npos
                                          ? std::u16string_view(rest.data() + rest.size(), 0)
                                          : rest.substr(extraStart);

    // Starts from the caller's values because the pointers and lengths in them are the request
    // that fillPart reads.
    URL_COMPONENTSW result = *components;
    result.nScheme = schemeNumber;
    result.nPort = port;
    bool filled = fillPart(url, scheme, &result.lpszScheme, &result.dwSchemeLength);
    // The call stands before "&& filled" so that it runs even after an earlier part did not fit;
    // one failing call thus reports the needed size of each short buffer.
    filled = fillPart(url, host, &result.lpszHostName, &result.dwHostNameLength) && filled;
    filled = fillPart(url, user, &result.lpszUserName, &result.dwUserNameLength) && filled;
    filled = fillPart(url, password, &result.lpszPassword, &result.dwPasswordLength) && filled;
    filled = fillPart(url, path, &result.lpszUrlPath, &result.dwUrlPathLength) && filled;
    filled = fillPart(url, extra, &result.lpszExtraInfo, &result.dwExtraInfoLength) && filled;
    *components = result;
    return filled ? TRUE : fail(ERROR_INSUFFICIENT_BUFFER);
}
