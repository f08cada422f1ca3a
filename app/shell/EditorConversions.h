#pragma once
// The interface layer's shared conversions: library variants (notification payloads) to Qt
// values, Qt strings against library strings, the device locators by which the librarian names
// presets, setlists and impulse responses, dropped-file helpers and the screen's DPI factor.
// The CRC-32 is edlib's (edlib/KxCrc32.h) and the 32-bit byte swap the audio files'
// (librarian/audio/KxByteSwap.h).

#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <QDir>
#include <QList>
#include <QMap>
#include <QRegExp>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <cstdint>

bool qStringEqualsKxString(const QString& text, const KxString& other);
// Compared with the variant's decimal text form.
bool qStringEqualsKxVariant(const QString& text, const KxVariant& value);
bool qStringDiffersFromKxVariant(const QString& text, const KxVariant& value);

// Decoded from UTF-8; short texts through a cache of the calling thread.
QString qStringFromKxString(const KxString& text);

// By type code; false, with the output untouched, for 16-bit integers, dictionaries and buffers.
bool kxVariantToQVariant(const KxVariant& value, QVariant& out);
// False at once for a value that is no dictionary; false at the first entry that does not
// convert, with the entries before it in the map.
bool kxDictionaryToQMap(const KxVariant& value, QMap<QVariant, QVariant>& out);

KxString makePresetRootLocator(std::uint32_t device, const KxString& udid);
KxString makeSetlistLocator(std::uint32_t device, const KxString& udid, int setlist);
KxString makePresetLocator(std::uint32_t device, const KxString& udid, int setlist, int preset);
KxString makeIRRootLocator(std::uint32_t device, const KxString& udid);
KxString makeIRLocator(std::uint32_t device, const KxString& udid, int index);
// The setlist and preset of a ".../preset/<setlist>/<preset>" locator, numbers read with base 0.
// Both outputs are written, also when the result is false.
bool parsePresetLocator(const KxString& locator, std::uint32_t& setlist, std::uint32_t& preset);

// The files below a folder as file URLs, in the order the file system lists them.
QList<QUrl> listFilesRecursive(const QDir& folder);
QList<QUrl> expandFolderUrls(const QList<QUrl>& urls);
// Wildcards ("*.wav") as one case-insensitive expression; ".*" for none.
QRegExp fileTypesRegExp(const QStringList& patterns);
bool allMatchFileTypes(const QStringList& texts, const QStringList& patterns);

// 96 over the first screen's logical DPI; 1.0 without a screen.
double dpiScaleFactor();
