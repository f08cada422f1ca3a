#pragma once
// The machine's registry: a small file-backed store under the machine root. Each key is one file,
// "<root>/registry/<key path in lower case>.values", of lines "<name>=dword:<8 hex digits>".
// Key paths and value names compare without regard to case. A write replaces the file whole.

#include "platform/kernel/NtTypes.h"

#include <string>

class KxRegistryStore {
public:
    // A kernel path such as "\Registry\Machine\System\CurrentControlSet\Services\x\Parameters".
    explicit KxRegistryStore(std::u16string keyPath);

    // STATUS_OBJECT_NAME_NOT_FOUND when absent (or the key's file is damaged there).
    NTSTATUS queryULong(const std::u16string& name, ULONG& value) const;
    NTSTATUS assignULong(const std::u16string& name, ULONG value);

    // The Linux file that holds the key.
    std::string filePath() const;

private:
    std::u16string m_keyPath;
};
