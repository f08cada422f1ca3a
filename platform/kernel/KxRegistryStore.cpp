/*
 * Keeps the ULONG values of one registry key in a text file under the machine root. The key path
 * decides the file, and both query and assignment read that file afresh, so no values are cached
 * in the object. Assignment writes the full list to a new file and renames it into place; lines
 * that do not parse are skipped on reading and so vanish with the next assignment.
 */
#include "platform/kernel/KxRegistryStore.h"

#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinFolderPaths.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

struct Value {
    std::string name;
    ULONG data;
};

// Changes ASCII letters only; the bytes of longer UTF-8 characters pass through.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// One line "<name>=dword:<8 hex digits>"; any other line is not a value.
bool parseLine(const std::string& line, Value& value) {
    // The first '=' ends the name, and the length must match exactly: "Level=dword:0000000a" has 5
    // + 1 + 6 + 8 = 20 characters and gives 10. A trailing carriage return makes the line too long
    // and is refused.
    const std::size_t equals = line.find('=');
    const std::string kind = "dword:";
    if (equals == std::string::npos || equals == 0 || line.size() != equals + 1 + kind.size() + 8 ||
        line.compare(equals + 1, kind.size(), kind) != 0) {
        return false;
    }
    ULONG data = 0;
    for (std::size_t i = equals + 1 + kind.size(); i < line.size(); ++i) {
        const char c = line[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        data = data << 4 | static_cast<ULONG>(digit);
    }
    value.name = line.substr(0, equals);
    value.data = data;
    return true;
}

// A file that cannot be opened gives an empty list, so a missing key reads like a key without
// values.
std::vector<Value> readValues(const std::string& path) {
    std::vector<Value> values;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        Value value;
        if (parseLine(line, value)) {
            values.push_back(value);
        }
    }
    return values;
}

// An '=' would move the split parseLine() makes, and a line break would start another line.
bool validName(const std::string& name) {
    return !name.empty() && name.find_first_of("=\r\n") == std::string::npos;
}

} // namespace

KxRegistryStore::KxRegistryStore(std::u16string keyPath) : m_keyPath(std::move(keyPath)) {}

// Maps "\Registry\Machine\X" to "/registry/machine/x.values" under the machine root. Lower case
// makes differently spelled paths share one file.
std::string KxRegistryStore::filePath() const {
    std::string key = lowerAscii(WinUtf16ToUtf8(m_keyPath));
    std::string relative;
    std::size_t at = 0;
    // Only plain components: no empty, "." or ".." part can lead outside the store.
    while (at <= key.size()) {
        std::size_t end = key.find_first_of("\\/", at);
        if (end == std::string::npos) {
            end = key.size();
        }
        const std::string part = key.substr(at, end - at);
        if (!part.empty() && part != "." && part != "..") {
            relative += "/" + part;
        }
        at = end + 1;
    }
    const std::string prefix = "/registry";
    // The slash after the prefix is compared too, so "/registryold/x" keeps its first part. A path
    // with and without the leading "\Registry" names the same file.
    if (relative.compare(0, prefix.size() + 1, prefix + "/") == 0) {
        relative = relative.substr(prefix.size());
    }
    return WinMachineRoot() + "/registry" + relative + ".values";
}

// The first matching name wins; `value` is left alone when none matches.
NTSTATUS KxRegistryStore::queryULong(const std::u16string& name, ULONG& value) const {
    const std::string wanted = lowerAscii(WinUtf16ToUtf8(name));
    for (const Value& entry : readValues(filePath())) {
        if (lowerAscii(entry.name) == wanted) {
            value = entry.data;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS KxRegistryStore::assignULong(const std::u16string& name, ULONG value) {
    const std::string text = WinUtf16ToUtf8(name);
    if (!validName(text)) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::string path = filePath();
    std::vector<Value> values = readValues(path);
    bool found = false;
    for (Value& entry : values) {
        if (lowerAscii(entry.name) == lowerAscii(text)) {
            // An existing entry keeps its spelling and its place in the file.
            entry.data = value;
            found = true;
        }
    }
    if (!found) {
        values.push_back(Value{text, value});
    }
    if (!WinMakeFolders(path.substr(0, path.rfind('/')))) {
        return STATUS_UNSUCCESSFUL;
    }
    // Written beside the key and renamed over it, so a failed write leaves the old key whole.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const Value& entry : values) {
            // Eight hex digits, the width parseLine() insists on, and the terminator.
            char data[9];
            std::snprintf(data, sizeof(data), "%08x", entry.data);
            out << entry.name << "=dword:" << data << "\n";
        }
        // Pushes buffered data out so that a write error shows in the stream's state before the
        // rename.
        out.flush();
        if (!out) {
            ::unlink(temporary.c_str());
            return STATUS_UNSUCCESSFUL;
        }
    }
    // On POSIX the rename replaces the old file in one step, so a reader finds either the old list
    // or the new one.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}
