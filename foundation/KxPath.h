#pragma once
// Path texts: the backslash separates (a '/' is read as one too), and a drive root is a letter,
// ':' and a separator ("C:\"). Every result is a new string.

#include "foundation/KxString.h"

#include <cstdint>

// The folder, one backslash, the name.
KxString KxPathJoin(const KxString& folder, const KxString& name);

// The part before the last separator (with it when keepSeparator is set or it is the first
// character); the part after it goes to *name when name is not null.
KxString KxPathDirectory(const KxString& path, bool keepSeparator, KxString* name = nullptr);

// The part after the last separator; empty for a drive root.
KxString KxPathFileName(const KxString& path);

// The file name split at its last dot when the extension is not empty and has at most maxLength
// characters; otherwise base is the whole name and the extension empty.
void KxPathSplitExtension(const KxString& path, KxString& base, KxString& extension,
                          std::uint32_t maxLength = UINT32_MAX);

// The path with its file name replaced.
KxString KxPathReplaceFileName(const KxString& path, const KxString& name);

bool KxPathIsDriveRoot(const KxString& path);

// Not empty, and none of / * ? " < > | \ and the dot.
bool KxIsValidBaseName(const KxString& name);

// The local path of a file: URL; false (and an empty path) for a URL of 2085 units or more or
// one that does not convert.
bool KxPathFromFileUrl(const KxString& url, KxString& path);
