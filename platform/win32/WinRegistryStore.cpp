/*
 * Stores each registry key as a small text file, one value per line, below the machine's folder
 * tree. A key's values are in "<key>.values" and its subkeys in the folder "<key>" beside it, so
 * either one makes the key exist. Reads go from filePath through readLines and parseLine to the
 * first matching name. Writes read all lines, change the ones concerned and replace the file by a
 * rename. Nothing is cached and no lock is taken, so two writers of one key at the same time can
 * lose a change.
 */
#include "platform/win32/WinRegistryStore.h"

#include "platform/win32/WinFolders.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinFolderPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One parsed line: isText tells whether text or data holds the value.
struct Value {
    std::string name;
    bool isText = false;
    DWORD data = 0;
    std::string text;
};

// The tags after '=' that tell the two types apart; formatLine writes them and parseLine expects
// them exactly.
const std::string kDword = "dword:";
const std::string kText = "sz:";

// Changes ASCII letters only. The bytes of longer UTF-8 sequences lie outside 'A' to 'Z' and pass
// unchanged, so names differing in the case of such letters stay different.
std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Takes exactly eight hex digits in either case: "0000001f" shifts in 1 and then 15, giving 31.
// The fixed length also rules out overflow. After a bad digit data holds a partial number, so
// callers must heed the result.
bool parseDword(const std::string& digits, DWORD& data) {
    if (digits.size() != 8) {
        return false;
    }
    data = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        data = data << 4 | static_cast<DWORD>(digit);
    }
    return true;
}

bool parseLine(const std::string& line, Value& value) {
    // The first '=' ends the name, so a text may contain more of them: "Path=sz:a=b" gives the
    // name "Path" and the text "a=b". A line without a name or a known tag is not a value.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    const std::string rest = line.substr(equals + 1);
    if (rest.compare(0, kDword.size(), kDword) == 0) {
        value.isText = false;
        if (!parseDword(rest.substr(kDword.size()), value.data)) {
            return false;
        }
    } else if (rest.compare(0, kText.size(), kText) == 0) {
        value.isText = true;
        value.text = rest.substr(kText.size());
    } else {
        return false;
    }
    value.name = line.substr(0, equals);
    return true;
}

// The key's lines as getline gives them; none when the file cannot be read. Drivers read their
// settings value by value on every open and close, so the file is read in one go.
std::vector<std::string> readLines(const std::string& path) {
    std::vector<std::string> lines;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return lines;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before any data arrives; that is no end of file, so it
        // is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        // A last line without a newline still counts, while a final newline adds no empty line.
        // Writing the lines back therefore does not make the file grow.
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

std::vector<Value> readValues(const std::string& path) {
    std::vector<Value> values;
    for (const std::string& line : readLines(path)) {
        Value value;
        if (parseLine(line, value)) {
            values.push_back(value);
        }
    }
    return values;
}

// Names match without regard to ASCII case, and the first match wins if the file holds a name
// twice.
bool findValue(const std::string& path, const std::u16string& name, Value& out) {
    const std::string wanted = lowerAscii(WinUtf16ToUtf8(name));
    for (const Value& entry : readValues(path)) {
        if (lowerAscii(entry.name) == wanted) {
            out = entry;
            return true;
        }
    }
    return false;
}

// An '=' in a name would move the point where parseLine splits, and a line break would cut the
// value in two.
bool validName(const std::string& name) {
    return !name.empty() && name.find_first_of("=\r\n") == std::string::npos;
}

std::string formatLine(const Value& value) {
    if (value.isText) {
        return value.name + '=' + kText + value.text;
    }
    // Eight digits and the terminating 0; the zero padding is what parseDword relies on.
    char data[9];
    std::snprintf(data, sizeof(data), "%08x", value.data);
    return value.name + '=' + kDword + data;
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines) {
    // Making the folder of the file also brings every missing key above it into existence, since
    // exists() accepts a folder.
    if (!WinMakeFolders(path.substr(0, path.rfind('/')))) {
        return false;
    }
    // Written beside the key and renamed over it, so a failed write leaves the old key whole.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
        // Write errors may surface only when the buffer is flushed, so the state is tested after
        // it. The block then closes the file before the rename.
        out.flush();
        if (!out) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// Every other line of the key stays as it was, values of either type and lines that are not
// values alike: a write changes only the value it writes.
bool writeValue(const std::string& path, Value value) {
    if (!validName(value.name) || value.text.find_first_of("\r\n") != std::string::npos) {
        return false;
    }
    std::vector<std::string> lines = readLines(path);
    bool found = false;
    bool changed = false;
    for (std::string& line : lines) {
        Value entry;
        if (parseLine(line, entry) && lowerAscii(entry.name) == lowerAscii(value.name)) {
            // The spelling already in the file is kept: writing "VOLUME" over "Volume" changes the
            // data and not the name. Every line with that name is updated, and a change of type
            // simply replaces the line.
            value.name = entry.name;
            std::string written = formatLine(value);
            // The comparison is made on the formatted line, so a hand-written "0000001F" counts as
            // changed when 31 is written.
            changed = changed || written != line;
            line = std::move(written);
            found = true;
        }
    }
    if (!found) {
        lines.push_back(formatLine(value));
        changed = true;
    }
    // Drivers write their settings back on every close: a key rewritten (and renamed over, which
    // the file system may flush) only when a value changes.
    return !changed || writeLines(path, lines);
}

const std::string kValuesSuffix = ".values";

// From a key's file to the folder of its subkeys: ".../software.values" gives ".../software". The
// argument must end in the suffix, because the cut goes by length alone.
std::string folderOf(const std::string& file) {
    return file.substr(0, file.size() - kValuesSuffix.size());
}

} // namespace

WinRegistryStore::WinRegistryStore(std::u16string keyPath) : m_keyPath(std::move(keyPath)) {}

// Lower case makes key paths independent of case on a file system that heeds it. Both separators
// split, and repeated ones collapse. "\Registry\Machine\SOFTWARE" becomes
// "/registry/machine/software.values" below the machine root.
std::string WinRegistryStore::filePath() const {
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
    // The slash belongs to the comparison, so only a whole first component "registry" is dropped.
    // Paths with and without it then lead to the same file.
    if (relative.compare(0, prefix.size() + 1, prefix + "/") == 0) {
        relative = relative.substr(prefix.size());
    }
    return WinMachineRoot() + "/registry" + relative + ".values";
}

bool WinRegistryStore::exists() const {
    // A key with only subkeys is the folder of their files.
    const std::string file = filePath();
    const std::string folder = folderOf(file);
    struct stat info {};
    return (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode)) ||
           (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

bool WinRegistryStore::queryDword(const std::u16string& name, DWORD& value) const {
    Value found;
    // A value of the other type counts as absent, and the caller's variable stays untouched.
    // RegQueryValueExW uses this to find a value's type.
    if (!findValue(filePath(), name, found) || found.isText) {
        return false;
    }
    value = found.data;
    return true;
}

bool WinRegistryStore::queryString(const std::u16string& name, std::u16string& value) const {
    Value found;
    if (!findValue(filePath(), name, found) || !found.isText) {
        return false;
    }
    value = WinUtf8ToUtf16(found.text);
    return true;
}

bool WinRegistryStore::assignDword(const std::u16string& name, DWORD value) {
    Value entry;
    entry.name = WinUtf16ToUtf8(name);
    entry.data = value;
    return writeValue(filePath(), entry);
}

bool WinRegistryStore::assignString(const std::u16string& name, const std::u16string& value) {
    Value entry;
    entry.name = WinUtf16ToUtf8(name);
    entry.isText = true;
    entry.text = WinUtf16ToUtf8(value);
    return writeValue(filePath(), entry);
}

// rmdir removes only an empty folder, so a key with subkeys loses its values but still exists, and
// the result is false. A key that was never there counts as removed.
bool WinRegistryStore::remove() {
    const std::string file = filePath();
    ::unlink(file.c_str());
    ::rmdir(folderOf(file).c_str());
    return !exists();
}

bool WinRegistryStore::create() {
    // This test protects existing values: writing an empty list would replace the file with an
    // empty one.
    if (exists()) {
        return true;
    }
    return writeLines(filePath(), {});
}

std::vector<std::u16string> WinRegistryStore::subkeys() const {
    std::vector<std::u16string> names;
    const std::string base = folderOf(filePath());
    DIR* folder = ::opendir(base.c_str());
    if (folder == nullptr) {
        return names;
    }
    while (const dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The size must exceed the suffix, so a file called just ".values" does not turn into a
        // key without a name.
        if (name.size() > kValuesSuffix.size() &&
            name.compare(name.size() - kValuesSuffix.size(), kValuesSuffix.size(), kValuesSuffix) == 0) {
            name = folderOf(name);
        } else {
            struct stat info {};
            if (::stat((base + "/" + name).c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
                continue; // a half-written ".new" file
            }
        }
        const std::u16string wide = WinUtf8ToUtf16(name);
        // A key with both values and subkeys shows up twice, as "foo.values" and as the folder
        // "foo", and must be listed once.
        if (std::find(names.begin(), names.end(), wide) == names.end()) {
            names.push_back(wide);
        }
    }
    ::closedir(folder);
    // readdir gives no fixed order; sorting keeps the indexes of RegEnumKeyA steady from call to
    // call while the keys stay the same.
    std::sort(names.begin(), names.end());
    return names;
}

bool WinRegistryStore::hasSubkeys() const {
    return !subkeys().empty();
}

bool WinRegistryStore::removeValue(const std::u16string& name) {
    const std::string wanted = lowerAscii(WinUtf16ToUtf8(name));
    std::vector<std::string> lines = readLines(filePath());
    // Every line with the name goes, so a duplicate cannot reappear as the value. Lines that do
    // not parse are kept.
    const auto end = std::remove_if(lines.begin(), lines.end(), [&](const std::string& line) {
        Value entry;
        return parseLine(line, entry) && lowerAscii(entry.name) == wanted;
    });
    if (end == lines.end()) {
        return false;
    }
    lines.erase(end, lines.end());
    // Removing the last value leaves an empty file, so the key itself goes on existing.
    return writeLines(filePath(), lines);
}
