#pragma once
// The machine's registry: a small file-backed store under the machine root. Each key is one file,
// "<root>/registry/<key path in lower case>.values", of lines "<name>=dword:<8 hex digits>" and
// "<name>=sz:<text>". Key paths ("\Registry\Machine\System\...") and value names compare without
// regard to case. A write replaces the file whole and changes only the line of its value; lines of
// another form are not values and are kept as they are. The user-mode registry calls and the kernel
// stand-in's driver keys share it.

#include "platform/win32/WinTypes.h"

#include <string>

class WinRegistryStore {
public:
    explicit WinRegistryStore(std::u16string keyPath);

    // True when the key has values or subkeys.
    bool exists() const;

    // False when the value is absent or of the other type.
    bool queryDword(const std::u16string& name, DWORD& value) const;
    bool queryString(const std::u16string& name, std::u16string& value) const;

    // False for an empty name, a name with '=' or a line break, text with a line break, or a
    // failed write (the key is then left as it was).
    bool assignDword(const std::u16string& name, DWORD value);
    bool assignString(const std::u16string& name, const std::u16string& value);

    // Removes the key's file; true when it is gone.
    bool remove();

    // The Linux file that holds the key.
    std::string filePath() const;

private:
    std::u16string m_keyPath;
};
