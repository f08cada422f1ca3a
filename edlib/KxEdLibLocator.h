#pragma once
// Locators of the objects the editor loads and stores: files ("file:" URLs) and the preset and
// impulse-response slots of a connected device ("kxdevice://0x%08x:%s/preset/%d/%d",
// ".../preset/%d", ".../preset", ".../ir/%d", ".../ir", written with the device id, the UDID as
// it is, and the numbers in decimal). Both parse into one descriptor dictionary:
//   "type"    1 file, 2 device
//   "path"    file: the local path
//   "device", "udid", "object" ("preset" or "ir")
//   "folder", "index"   device: the numbers, 4294967295 when absent
// Numbers are unsigned 32-bit variants, texts string variants.

#include "foundation/KxArray.h"
#include "foundation/KxDictionary.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

using KxEdLibLocatorDescriptor = KxDictionary<KxString, KxVariant>;

// False, with an empty descriptor, for a locator that does not follow either form.
bool KxEdLibParseLocator(const KxString& locator, KxEdLibLocatorDescriptor& descriptor);

// The device form after the scheme: the authority (DEVICE, optionally ":" and UDID) and the
// path after its first "/". DEVICE and the numbers are read as strtoul and strtol read them
// with base 0 ("0x" hexadecimal, a leading "0" octal) and must be consumed entirely.
bool KxEdLibParseDeviceLocator(const KxString& authority, const KxString& path,
                               KxEdLibLocatorDescriptor& descriptor);

// Every "%" with two hexadecimal digits becomes that byte; other "%" stay. "%00" stays too,
// since a string ends at a 0 byte.
KxString KxEdLibPercentDecode(const KxString& text);

// The parts between separators, in order, empty ones included; always at least one part.
void KxEdLibSplitText(const KxString& text, char16_t separator, KxArray<KxString>& parts);
