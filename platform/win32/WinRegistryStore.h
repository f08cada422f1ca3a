#pragma once
// The machine's registry: a small file-backed store under the machine root. Each key is one file,
// "<root>/registry/<key path in lower case>.values", of lines "<name>=dword:<8 hex digits>" and
// "<name>=sz:<text>". Key paths ("\Registry\Machine\System\...") and value names compare without
// regard to case. A write replaces the file whole and changes only the line of its value; lines of
// another form are not values and are kept as they are. A write that changes nothing leaves the
// file untouched. The user-mode registry calls and the kernel
// stand-in's driver keys share it. A key's default value is stored under the name "@".

#include "platform/win32/WinTypes.h"

#include <string>
#include <vector>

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

    // Removes the key's file, and its folder when no subkey is left in it; true when the key is
    // gone (a key with subkeys stays).
    bool remove();

    // Makes the key (an empty file) and the folders of the keys above it; true when it exists.
    bool create();
    // True when the key has subkeys.
    bool hasSubkeys() const;
    // The names of the subkeys, sorted; they come back in lower case, as the store keeps them.
    std::vector<std::u16string> subkeys() const;
    // Removes a value; false when it was not there or the key could not be written.
    bool removeValue(const std::u16string& name);

    // The Linux file that holds the key.
    std::string filePath() const;

private:
    std::u16string m_keyPath;
};
