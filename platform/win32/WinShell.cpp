/*
 * Answers folder queries with host paths rewritten in Windows form, and turns file: URLs into
 * Windows paths. A folder query maps the id to a host path, makes the folder when asked, and only
 * then converts the path for the caller's buffer. A URL is handled as text alone, without touching
 * the disk: scheme and host come off first, then escapes are decoded, then slashes are turned. The
 * two entry points share no state.
 */
#include "platform/win32/WinShell.h"

#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinFolderPaths.h"

#include <cctype>
#include <string>

namespace {

// Returns false for an id it does not know and leaves *path as it was, which the caller turns into
// E_INVALIDARG.
bool hostFolder(int folder, std::string* path) {
    switch (folder) {
    case CSIDL_APPDATA:
        *path = WinEnvironmentFolder("XDG_CONFIG_HOME", ".config");
        return true;
    case CSIDL_LOCAL_APPDATA:
        *path = WinEnvironmentFolder("XDG_DATA_HOME", ".local/share");
        return true;
    case CSIDL_PERSONAL:
        *path = WinEnvironmentFolder("XDG_DOCUMENTS_DIR", "Documents");
        return true;
    case CSIDL_COMMON_APPDATA:
        *path = WinMachineRoot() + "/ProgramData";
        return true;
    case CSIDL_COMMON_DOCUMENTS:
        *path = WinMachineRoot() + "/Users/Public/Documents";
        return true;
    case CSIDL_WINDOWS:
        *path = WinMachineRoot() + "/Windows";
        return true;
    case CSIDL_SYSTEM:
        *path = WinMachineRoot() + "/Windows/System32";
        return true;
    case CSIDL_PROGRAM_FILES:
        *path = WinMachineRoot() + "/Program Files";
        return true;
    default:
        return false;
    }
}

// Gives -1 for a character that is no hex digit, so a malformed escape such as "%2G" is copied as
// it stands.
int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Accepts "C:" or "C|" alone or followed by a slash, but not "C:x". The test against 0x80 keeps
// the argument within the range std::isalpha is defined for.
bool isDriveSpec(std::u16string_view text) {
    return text.size() >= 2 && text[0] < 0x80 && std::isalpha(static_cast<int>(text[0])) &&
           (text[1] == u':' || text[1] == u'|') && (text.size() == 2 || text[2] == u'/');
}

} // namespace

HRESULT SHGetFolderPathW(HWND, int folder, HANDLE, DWORD, LPWSTR path) {
    std::string host;
    // The create flag is masked off before the lookup: 0x801A is looked up as 0x001A,
    // CSIDL_APPDATA.
    if (!path || !hostFolder(folder & ~CSIDL_FLAG_CREATE, &host)) {
        return E_INVALIDARG;
    }
    if ((folder & CSIDL_FLAG_CREATE) && !WinMakeFolders(host)) {
        return E_FAIL;
    }
    std::u16string result = WinPathFromHost(host);
    // A text of exactly MAX_PATH units is refused too, since the terminator needs the last place.
    if (result.size() >= MAX_PATH) {
        return E_FAIL;
    }
    WinCopyToBuffer(result, path, MAX_PATH);
    return S_OK;
}

HRESULT PathCreateFromUrlW(LPCWSTR url, LPWSTR path, DWORD* pathLength, DWORD) {
    if (!url || !path || !pathLength) {
        return E_INVALIDARG;
    }
    std::u16string_view text(url, WinTextLength(url));
    std::u16string_view scheme = u"file:";
    if (text.size() < scheme.size()) {
        return E_INVALIDARG;
    }
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        // A non-ASCII unit becomes 0, which matches no letter of the scheme and stays within the
        // range of std::tolower.
        if (std::tolower(static_cast<unsigned char>(text[i] < 0x80 ? text[i] : 0)) != scheme[i]) {
            return E_INVALIDARG;
        }
    }
    text.remove_prefix(scheme.size());
    std::u16string prefix;
    if (text.substr(0, 2) == u"//") {
        text.remove_prefix(2);
        if (text.substr(0, 10) == u"localhost/") {
            // Removes nine of the ten matched characters, so the slash that starts the path
            // remains.
            text.remove_prefix(9);
        }
        if (!text.empty() && text[0] != u'/') {
            prefix = u"\\\\";
        }
    }
    // "/C:/a" loses its leading slash, while "/home/x" keeps it.
    if (text.size() >= 3 && text[0] == u'/' && isDriveSpec(text.substr(1))) {
        text.remove_prefix(1);
    }
    // Percent escapes are UTF-8 bytes.
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. Bytes are gathered first and converted
            // together, because one character may span several escapes.
            bytes += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            bytes += WinUtf16ToUtf8(text.substr(i, 1));
        }
    }
    std::u16string result = prefix + WinUtf8ToUtf16(bytes);
    if (result.size() >= 2 && result[1] == u'|') {
        result[1] = u':';
    }
    for (char16_t& c : result) {
        if (c == u'/') {
            c = u'\\';
        }
    }
    if (result.empty()) {
        return E_INVALIDARG;
    }
    DWORD written = WinCopyToBuffer(result, path, *pathLength);
    // A count above the text's length means the text did not fit; that count then goes back
    // through *pathLength.
    if (written > result.size()) {
        *pathLength = written;
        return E_POINTER;
    }
    *pathLength = written;
    return S_OK;
}
