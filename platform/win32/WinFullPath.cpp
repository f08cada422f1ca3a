/*
 * Builds full path names and temporary file names as text and hands them out through
 * WinCopyToBuffer. GetFullPathNameW does not check that a path exists; it asks only for the
 * current folder, and only for a relative path. GetTempFileNameW touches the disk when it has to
 * choose the number itself, relying on CREATE_NEW to refuse a name that is taken.
 */
#include "platform/win32/WinFullPath.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
    char folder[4096];
    if (::getcwd(folder, sizeof folder) == nullptr) {
        return KxWin32SetLastErrorFromErrno(), 0;
    }
    return WinCopyToBuffer(WinPathFromHost(folder), buffer, size);
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    if (path == nullptr || path[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text(path);
    for (char16_t& c : text) {
        c = c == u'/' ? u'\\' : c;
    }
    // Splits off the part that ".." cannot climb above. A relative path is first put behind the
    // current folder, so that its ".." parts can remove parts of that folder.
    std::u16string root;
    if (text.size() >= 2 && text[1] == u':') {
        root = text.substr(0, 2) + u"\\";
        text = text.substr(2);
    } else if (text.compare(0, 2, u"\\\\") == 0) {
        root = u"\\\\";
        text = text.substr(2);
    } else if (!text.empty() && text[0] == u'\\') {
        root = u"\\";
    } else {
        char16_t current[4096];
        GetCurrentDirectoryW(4096, current);
        text = std::u16string(current) + u"\\" + text;
        root = u"\\";
    }
    // Collects the parts, so "a\.\b\..\c" gives a and c. A ".." with nothing left to remove is
    // ignored, and the empty parts that doubled or trailing backslashes make are dropped.
    std::vector<std::u16string> parts;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(u'\\', at);
        end = end == std::u16string::npos ? text.size() : end;
        const std::u16string part = text.substr(at, end - at);
        if (part == u"..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.empty() && part != u".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::u16string full = root;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        full += (i == 0 ? u"" : u"\\") + parts[i];
    }
    const bool trailing = !text.empty() && text.back() == u'\\' && !parts.empty();
    if (trailing) {
        full += u"\\";
    }
    const DWORD written = WinCopyToBuffer(full, buffer, size);
    // The pointer leads into the caller's buffer, so it is given only when the text fit, and not
    // for a path that ends with a backslash.
    if (filePart != nullptr) {
        const std::size_t last = full.rfind(u'\\');
        *filePart = written < size && !trailing && last != std::u16string::npos ? buffer + last + 1 : nullptr;
    }
    return written;
}

UINT GetTempFileNameW(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR tempFileName) {
    if (folder == nullptr || tempFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string base(folder);
    if (!base.empty() && base.back() != u'\\' && base.back() != u'/') {
        base += u'\\';
    }
    base += std::u16string(prefix != nullptr ? prefix : u"").substr(0, 3);
    auto nameOf = [&](UINT number) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04X", number & 0xFFFF);
        return base + WinUtf8ToUtf16(digits) + u".tmp";
    };
    if (unique != 0) {
        return WinCopyToBuffer(nameOf(unique), tempFileName, MAX_PATH) < MAX_PATH ? unique : 0;
    }
    // Starting at the process id makes processes running together tend to begin at different
    // numbers. The formula below keeps the number within 1 to 0xFFFF, as 0 would mean failure:
    // process 70000 starts at 4464 and tries 4465 first, written "1171".
    const UINT start = static_cast<UINT>(::getpid()) & 0xFFFF;
    for (UINT step = 0; step < 0x10000; ++step) {
        const UINT number = (start + step) % 0xFFFF + 1;
        const std::u16string name = nameOf(number);
        HANDLE file =
            CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return WinCopyToBuffer(name, tempFileName, MAX_PATH) < MAX_PATH ? number : 0;
        }
        // Only a name already taken leads on to the next number; any other error ends the search.
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
            return 0;
        }
    }
    return 0;
}
