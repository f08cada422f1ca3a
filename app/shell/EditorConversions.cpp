/*
 * Turns the library's strings, variants and dictionaries into Qt values, and builds and reads the
 * locators and file patterns used with them. Notification payloads take the busiest path:
 * kxDictionaryToQMap first tries a cached map shape with the same keys and otherwise inserts entry
 * by entry, and both ways convert values with kxVariantToQVariant. Short texts come from a cache
 * on the way. Both caches are thread-local, so conversions can run on several threads without a
 * lock. The remaining functions keep no state.
 */
#include "app/shell/EditorConversions.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

bool qStringEqualsKxString(const QString& text, const KxString& other) {
    // The byte length is passed along, so a zero byte inside the text doesn't end the comparison
    // early.
    return text == QString::fromUtf8(other.c_str(), int(other.byteLength()));
}

bool qStringEqualsKxVariant(const QString& text, const KxVariant& value) {
    // The match is on text and not on value, so the way toString() writes a number decides.
    const KxString decimal = value.toString();
    return text == QString::fromUtf8(decimal.c_str(), int(decimal.byteLength()));
}

bool qStringDiffersFromKxVariant(const QString& text, const KxVariant& value) {
    return !qStringEqualsKxVariant(text, value);
}

namespace {

// These limits bound what each thread keeps: texts of up to 64 bytes in 256 slots, and 16 shapes
// of up to 16 keys each.
constexpr std::uint32_t kCachedTextBytes = 64;
constexpr std::size_t kCachedTexts = 256;
constexpr int kShapeKeys = 16;
constexpr std::size_t kShapes = 16;

// FNV-1a over the bytes, wrapping at 32 bits. The cast to unsigned char keeps bytes above 127 from
// being sign-extended, which would make the hash depend on the platform's char.
std::uint32_t textHash(const char* bytes, std::uint32_t length) {
    std::uint32_t hash = 2166136261u;
    for (std::uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
    }
    return hash;
}

// Payload keys, identifiers and notification names come back with every notification: each
// thread decodes a short text once and hands out shared copies of it after that. Direct-mapped,
// so the cache never grows.
class TextCache {
public:
    QString text(const char* bytes, std::uint32_t length, std::uint32_t hash) {
        // The hash picks the slot, and the full hash, length and bytes then confirm the text.
        // Hashes 300 and 556 both fall into slot 44, where the later text replaces the earlier
        // one. Copies already handed out are unaffected, since QString shares its data.
        Entry& entry = m_entries[hash % kCachedTexts];
        if (entry.used && entry.hash == hash && entry.bytes.size() == length &&
            std::memcmp(entry.bytes.data(), bytes, length) == 0) {
            return entry.text;
        }
        entry.text = QString::fromUtf8(bytes, int(length));
        entry.bytes.assign(bytes, length);
        entry.hash = hash;
        entry.used = true;
        return entry.text;
    }

private:
    struct Entry {
        bool used = false;
        std::uint32_t hash = 0;
        std::string bytes;
        QString text;
    };
    std::array<Entry, kCachedTexts> m_entries;
};

TextCache& threadTexts() {
    thread_local TextCache cache;
    return cache;
}

QString decodeText(const KxString& text) {
    const std::uint32_t length = text.byteLength();
    // Longer texts are decoded anew each time and not even hashed, so one big value can't stay
    // behind in the cache.
    if (length > kCachedTextBytes) {
        return QString::fromUtf8(text.c_str(), int(length));
    }
    return threadTexts().text(text.c_str(), length, textHash(text.c_str(), length));
}

// A payload's string keys in order and the map they make with empty values. A map of a known
// shape is a copy of that map with the values put in: the copy keeps the tree as it is, so the
// keys are not compared again as building each map anew would.
struct MapShape {
    std::uint32_t hash = 0;
    // No dictionary has -1 entries, so an unfilled slot can't pass for the shape of an empty one.
    int count = -1;
    // The keys' bytes one after the other, and the length of each.
    std::string keys;
    // The lengths tell apart key lists whose joined bytes are equal: "ab", "c" and "a", "bc" both
    // join to "abc", but have lengths 2, 1 and 1, 2.
    std::uint32_t lengths[kShapeKeys] = {};
    // False where the map's order is not the dictionary's.
    bool usable = false;
    QMap<QVariant, QVariant> map;
};

std::array<MapShape, kShapes>& threadShapes() {
    thread_local std::array<MapShape, kShapes> shapes;
    return shapes;
}

// Stops at the first entry that doesn't convert, and the entries before it stay in the map.
bool insertEntries(const KxVariant::Dictionary& dictionary, QMap<QVariant, QVariant>& out) {
    for (KxVariant::Dictionary::Iterator it = dictionary.begin(); !it.isEnd(); ++it) {
        QVariant key;
        QVariant item;
        if (!kxVariantToQVariant(it.key(), key) || !kxVariantToQVariant(it.value(), item)) {
            return false;
        }
        // The entries come in key order, so the end is where each one goes; an equal key still
        // replaces the earlier value.
        out.insert(out.constEnd(), key, item);
    }
    return true;
}

// The shape of a dictionary whose keys are all short strings; null for any other.
const MapShape* shapeOf(const KxVariant::Dictionary& dictionary) {
    std::uint32_t hash = 2166136261u;
    int count = 0;
    for (KxVariant::Dictionary::Iterator it = dictionary.begin(); !it.isEnd(); ++it, ++count) {
        const KxString* key = it.key().stringObject();
        // The count is tested before the key is used, so 16 keys pass and a seventeenth gives
        // null; the arrays of lengths and texts have room for no more.
        if (count == kShapeKeys || key == nullptr || key->byteLength() > kCachedTextBytes) {
            return nullptr;
        }
        hash = (hash ^ textHash(key->c_str(), key->byteLength())) * 16777619u;
    }
    MapShape& shape = threadShapes()[hash % kShapes];
    // Equal counts keep the loop below within the stored lengths, and checking each length before
    // its bytes keeps memcmp within the stored keys.
    if (shape.hash == hash && shape.count == count) {
        std::size_t at = 0;
        bool same = true;
        int i = 0;
        for (KxVariant::Dictionary::Iterator it = dictionary.begin(); same && !it.isEnd(); ++it, ++i) {
            const KxString* key = it.key().stringObject();
            const std::uint32_t length = key->byteLength();
            same =
                shape.lengths[i] == length && std::memcmp(shape.keys.data() + at, key->c_str(), length) == 0;
            at += length;
        }
        if (same) {
            return &shape;
        }
    }
    shape.hash = hash;
    shape.count = count;
    shape.keys.clear();
    shape.map.clear();
    QString texts[kShapeKeys];
    int i = 0;
    for (KxVariant::Dictionary::Iterator it = dictionary.begin(); !it.isEnd(); ++it, ++i) {
        const KxString* key = it.key().stringObject();
        shape.keys.append(key->c_str(), key->byteLength());
        shape.lengths[i] = key->byteLength();
        texts[i] = decodeText(*key);
        shape.map.insert(QVariant(texts[i]), QVariant());
    }
    // Different bytes can decode to the same text, for example when they are invalid UTF-8; the
    // map is then smaller than the count and can't be filled entry by entry.
    shape.usable = shape.map.size() == count;
    i = 0;
    // fillFromShape walks map and dictionary side by side, so any difference in order would put
    // values under the wrong keys. An unusable shape stays cached, and its dictionaries go to
    // insertEntries.
    for (auto it = shape.map.constBegin(); shape.usable && it != shape.map.constEnd(); ++it, ++i) {
        shape.usable = it.key().userType() == QMetaType::QString && it.key().toString() == texts[i];
    }
    return &shape;
}

// The map of a dictionary of a usable shape whose values all convert; false, with the map
// untouched, for any other dictionary.
bool fillFromShape(const KxVariant::Dictionary& dictionary, QMap<QVariant, QVariant>& out) {
    const MapShape* shape = shapeOf(dictionary);
    if (shape == nullptr || !shape->usable) {
        return false;
    }
    // The work is done on a copy, which detaches from the cached map at the first non-const
    // access. For keys "a" and "b" with values 1 and 2, the copy starts with two empty values and
    // gets 1 and 2 in turn. If a value fails, the copy is dropped and the caller's map stays as it
    // was.
    QMap<QVariant, QVariant> map = shape->map;
    KxVariant::Dictionary::Iterator entry = dictionary.begin();
    for (auto it = map.begin(); it != map.end(); ++it, ++entry) {
        if (!kxVariantToQVariant(entry.value(), it.value())) {
            return false;
        }
    }
    out.swap(map);
    return true;
}

} // namespace

QString qStringFromKxString(const KxString& text) {
    return decodeText(text);
}

// Returns false and leaves the output alone for the types listed last, dictionaries among them; a
// dictionary at the top level goes through kxDictionaryToQMap instead.
bool kxVariantToQVariant(const KxVariant& value, QVariant& out) {
    switch (value.type()) {
    case KxVariant::TypeInt8:
        // fromValue keeps the 8-bit type, where a QVariant constructor would widen the value to
        // int.
        out = QVariant::fromValue<signed char>(static_cast<signed char>(value.toInt8()));
        return true;
    case KxVariant::TypeUInt8:
        out = QVariant::fromValue<unsigned char>(value.toUInt8());
        return true;
    case KxVariant::TypeInt32:
        out = QVariant(int(value.toInt32()));
        return true;
    case KxVariant::TypeUInt32:
        out = QVariant(uint(value.toUInt32()));
        return true;
    case KxVariant::TypeInt64:
        out = QVariant(qlonglong(value.toInt64()));
        return true;
    case KxVariant::TypeUInt64:
        out = QVariant(qulonglong(value.toUInt64()));
        return true;
    case KxVariant::TypeFloat:
        out = QVariant(value.toFloat());
        return true;
    case KxVariant::TypeNull:
        out = QVariant();
        return true;
    case KxVariant::TypeString: {
        const KxString* text = value.stringObject();
        // A string variant without a string object still counts as converted and gives an invalid
        // QVariant.
        out = text == nullptr ? QVariant() : QVariant(decodeText(*text));
        return true;
    }
    case KxVariant::TypeBool:
        out = QVariant(value.toBool());
        return true;
    case KxVariant::TypeArray: {
        QVariantList list;
        const int count = value.count();
        list.reserve(count);
        for (int i = 0; i < count; ++i) {
            QVariant element;
            // An element that doesn't convert becomes an invalid QVariant, so the others keep
            // their indexes: a number, a dictionary and a number give a list of three with a gap
            // in the middle. A dictionary, by contrast, fails as a whole on one such value.
            if (!kxVariantToQVariant(value.itemAt(i), element)) {
                element = QVariant();
            }
            list.append(element);
        }
        out = list;
        return true;
    }
    case KxVariant::TypeInt16:
    case KxVariant::TypeUInt16:
    case KxVariant::TypeDictionary:
    case KxVariant::TypeBuffer:
        break;
    }
    return false;
}

bool kxDictionaryToQMap(const KxVariant& value, QMap<QVariant, QVariant>& out) {
    const KxVariant::Dictionary* dictionary = value.dictionaryValue();
    if (value.type() != KxVariant::TypeDictionary || dictionary == nullptr) {
        return false;
    }
    // The fast path swaps in a complete map, so it is taken only when there is nothing to lose;
    // entries already in the map are kept by the insertion below.
    if (out.isEmpty() && fillFromShape(*dictionary, out)) {
        return true;
    }
    return insertEntries(*dictionary, out);
}

KxString makePresetRootLocator(std::uint32_t device, const KxString& udid) {
    KxString locator;
    // The device number is padded to eight hex digits, so 0x200 is written as 0x00000200.
    locator.format("kxdevice://0x%08x:%s/preset", device, udid.c_str());
    return locator;
}

KxString makeSetlistLocator(std::uint32_t device, const KxString& udid, int setlist) {
    KxString locator;
    locator.format("kxdevice://0x%08x:%s/preset/%d", device, udid.c_str(), setlist);
    return locator;
}

KxString makePresetLocator(std::uint32_t device, const KxString& udid, int setlist, int preset) {
    KxString locator;
    // Setlist 1 and preset 3 end the locator in "/preset/1/3", which parsePresetLocator reads back
    // as 1 and 3.
    locator.format("kxdevice://0x%08x:%s/preset/%d/%d", device, udid.c_str(), setlist, preset);
    return locator;
}

KxString makeIRRootLocator(std::uint32_t device, const KxString& udid) {
    KxString locator;
    locator.format("kxdevice://0x%08x:%s/ir", device, udid.c_str());
    return locator;
}

KxString makeIRLocator(std::uint32_t device, const KxString& udid, int index) {
    KxString locator;
    locator.format("kxdevice://0x%08x:%s/ir/%d", device, udid.c_str(), index);
    return locator;
}

namespace {

// strtol with base 0 over the whole text; an empty text reads as 0 and counts as consumed.
bool readWhole(const std::string& text, std::uint32_t& out) {
    char* end = nullptr;
    // Base 0 lets the prefix choose the number system: "12" is 12, "0x10" is 16 and "010" is 8.
    // For "12a" the result is false, but the output already holds 12.
    out = static_cast<std::uint32_t>(std::strtol(text.c_str(), &end, 0));
    return end == text.c_str() + text.size();
}

} // namespace

bool parsePresetLocator(const KxString& locator, std::uint32_t& setlist, std::uint32_t& preset) {
    setlist = 0;
    preset = 0;
    const std::string text(locator.c_str(), locator.byteLength());
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string path;
    if (text.compare(colon + 1, 2, "//") == 0) {
        const std::string rest = text.substr(colon + 3);
        const std::size_t slash = rest.find('/');
        if (slash != std::string::npos) {
            path = rest.substr(slash + 1);
        }
    } else {
        path = text.substr(colon + 1);
    }
    if (path.compare(0, 7, "preset/") != 0) {
        return false;
    }
    const std::string rest = path.substr(7);
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) {
        return false;
    }
    // Both numbers are read before the result is judged, so the outputs may be filled even when it
    // is false. "1/3/4" fails because "3/4" is not one whole number, while "1/" gives setlist 1
    // and preset 0.
    const bool setlistRead = readWhole(rest.substr(0, slash), setlist);
    const bool presetRead = readWhole(rest.substr(slash + 1), preset);
    return setlistRead && presetRead;
}

QList<QUrl> listFilesRecursive(const QDir& folder) {
    QList<QUrl> urls;
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            urls.append(listFilesRecursive(QDir(entry.absoluteFilePath())));
        } else {
            urls.append(QUrl::fromLocalFile(entry.absoluteFilePath()));
        }
    }
    return urls;
}

QList<QUrl> expandFolderUrls(const QList<QUrl>& urls) {
    QList<QUrl> expanded;
    for (const QUrl& url : urls) {
        const QFileInfo info(url.toLocalFile());
        // A folder is replaced in place by the files below it, and an empty one disappears. URLs
        // without a local path, or whose path is no folder, pass through unchanged.
        if (!url.toLocalFile().isEmpty() && info.isDir()) {
            expanded.append(listFilesRecursive(QDir(info.absoluteFilePath())));
        } else {
            expanded.append(url);
        }
    }
    return expanded;
}

QRegExp fileTypesRegExp(const QStringList& patterns) {
    if (patterns.isEmpty()) {
        return QRegExp(".*", Qt::CaseInsensitive, QRegExp::RegExp);
    }
    QStringList parts;
    for (QString pattern : patterns) {
        // Dots are escaped before stars are expanded, or the dot of each ".*" would be escaped as
        // well. "*.wav" and "*.vxp" give "(.*\.wav|.*\.vxp)?$", whose question mark lets an empty
        // text match too.
        parts.append(pattern.replace(".", "\\.").replace("*", ".*"));
    }
    return QRegExp("(" + parts.join("|") + ")?$", Qt::CaseInsensitive, QRegExp::RegExp);
}

bool allMatchFileTypes(const QStringList& texts, const QStringList& patterns) {
    for (const QString& text : texts) {
        // The whole text has to match, so "a.wav.bak" fails for "*.wav". An empty list of texts
        // gives true.
        if (!fileTypesRegExp(patterns).exactMatch(text)) {
            return false;
        }
    }
    return true;
}

double dpiScaleFactor() {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) {
        return 1.0;
    }
    double dpi = screens.first()->logicalDotsPerInchX();
    // The floor of 1 keeps the division below from a zero or tiny value.
    if (dpi < 1.0) {
        dpi = 1.0;
    }
    // The factor falls as the density rises: 96 dpi gives 1.0 and 192 dpi gives 0.5.
    return 96.0 / dpi;
}
