/*
 * Takes path texts apart and joins them again. The functions convert a KxString to UTF-16, work on
 * that copy by separator position, and convert the result back. Drive roots are tested first,
 * because their separator belongs to the root and must not be dropped as a trailing one.
 */
#include "foundation/KxPath.h"

#include "foundation/internal/KxPathUnits.h"
#include "platform/win32/WinShell.h"

#include <vector>

using kxpath::isDriveRoot;
using kxpath::isSeparator;
using kxpath::toString;

namespace {

constexpr std::size_t kMaxUrlUnits = 2085;

void dropTrailingSeparator(std::u16string& path) {
    if (!path.empty() && isSeparator(path.back())) {
        path.pop_back();
    }
}

std::size_t lastSeparator(const std::u16string& path) {
    return path.find_last_of(u"\\/");
}

// Drops one trailing separator, so "C:\dir\sub\" gives "sub". A text without a separator is a name
// as a whole.
std::u16string fileNameUnits(std::u16string path) {
    if (path.empty() || isDriveRoot(path)) {
        return {};
    }
    dropTrailingSeparator(path);
    std::size_t slash = lastSeparator(path);
    return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

} // namespace

KxString KxPathJoin(const KxString& folder, const KxString& name) {
    std::u16string result = folder.toUtf16();
    std::u16string tail = name.toUtf16();
    if (!result.empty() && !isDriveRoot(result) && !isSeparator(result.back())) {
        result += u'\\';
    }
    // Only one leading separator goes: "C:\dir" and "\a.txt" give "C:\dir\a.txt".
    if (!tail.empty() && isSeparator(tail[0])) {
        tail.erase(0, 1);
    }
    result += tail;
    if (!isDriveRoot(result) && !result.empty() && isSeparator(result.back())) {
        result.pop_back();
    }
    return toString(result);
}

KxString KxPathDirectory(const KxString& path, bool keepSeparator, KxString* name) {
    std::u16string units = path.toUtf16();
    if (units.empty() || isDriveRoot(units)) {
        if (name) {
            *name = KxString();
        }
        return path;
    }
    dropTrailingSeparator(units);
    std::size_t slash = lastSeparator(units);
    if (slash == std::u16string::npos) {
        if (name) {
            *name = toString(units);
        }
        return KxString();
    }
    if (name) {
        *name = toString(units.substr(slash + 1));
    }
    // A separator at index 0 is kept even without keepSeparator: "\a" gives "\", where cutting it
    // would leave an empty text.
    return toString(units.substr(0, keepSeparator || slash == 0 ? slash + 1 : slash));
}

KxString KxPathFileName(const KxString& path) {
    return toString(fileNameUnits(path.toUtf16()));
}

void KxPathSplitExtension(const KxString& path, KxString& base, KxString& extension,
                          std::uint32_t maxLength) {
    std::u16string name = fileNameUnits(path.toUtf16());
    std::size_t dot = name.rfind(u'.');
    // "a.tar.gz" splits at the last dot into "a.tar" and "gz". "a." has an extension of length 0
    // and stays whole.
    if (dot != std::u16string::npos) {
        std::size_t length = name.size() - dot - 1;
        if (length > 0 && length <= maxLength) {
            base = toString(name.substr(0, dot));
            extension = toString(name.substr(dot + 1));
            return;
        }
    }
    base = toString(name);
    extension = KxString();
}

KxString KxPathReplaceFileName(const KxString& path, const KxString& name) {
    // Keeping the separator leaves a root intact: "C:\a.txt" gives "C:\", and the join adds no
    // second backslash.
    return KxPathJoin(KxPathDirectory(path, true), name);
}

bool KxPathIsDriveRoot(const KxString& path) {
    return isDriveRoot(path.toUtf16());
}

bool KxIsValidBaseName(const KxString& name) {
    std::u16string units = name.toUtf16();
    return !units.empty() && units.find_first_of(u"/*?\"<>|\\.") == std::u16string::npos;
}

bool KxPathFromFileUrl(const KxString& url, KxString& path) {
    // Cleared first, so each early return leaves an empty path.
    path = KxString();
    std::u16string units = url.toUtf16();
    if (units.size() >= kMaxUrlUnits) {
        return false;
    }
    std::vector<char16_t> buffer(kMaxUrlUnits);
    DWORD length = static_cast<DWORD>(buffer.size());
    if (PathCreateFromUrlW(units.c_str(), buffer.data(), &length, 0) != S_OK) {
        return false;
    }
    path = KxStringFromUtf16(buffer.data());
    return true;
}
