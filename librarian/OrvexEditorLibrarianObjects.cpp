// The facade's operations on stored objects named by locators: meta values, names, copies,
// imports, exports, moves, counts and deletions, on the unit and in files. Each hands its work to
// the file tasks or to the Librarian service.

#include "librarian/OrvexEditorLibrarian.h"

#include "devlib/services/OrvexEditorService.h"
#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/KxEdLibLocator.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "foundation/KxFile.h"
#include "foundation/KxMemoryFile.h"
#include "librarian/KxOrvexFileTasks.h"
#include "librarian/audio/KxOrvexIRConversion.h"
#include "librarian/audio/KxWAVFile.h"
#include "librarian/context/OrvexEditBufferContext.h"
#include "librarian/internal/KxOrvexObjectLocator.h"

#include <mutex>

namespace {

// Parses locator text into a type, a place and an object, then reads, writes or changes what it
// names. Most edits go through readObject and writeObject, which pair a buffer with a file type
// and a name, so one path serves both files and the unit. Meta edits load those bytes into a
// temporary preset and save it back. Device requests first pass locatorMatchesDevice, against this
// list of models. Nothing here takes m_mutex directly; services and the current context come from
// accessors.
constexpr std::uint32_t kServedModels[] = {0x00210001, 0x00210002};
// Given to the temporary presets that only carry file contents and belong to no unit.
constexpr std::uint32_t kNoDevice = 0xFFFFFFFF;
const KxVariant kFileMeta(KxEdLibPresetV5::kFileMetaGroup);

using Locator = KxOrvexObjectLocator;

// Null becomes -1, so an absent folder or index stays distinct from a real 0. Later code tests for
// a negative value to recognise a whole setlist, a whole bundle or a count request.
std::int32_t signedIndex(const KxVariant& value) {
    return value.isNull() ? -1 : static_cast<std::int32_t>(value.toUInt32());
}

// A preset file in a buffer, for no particular device.
std::int32_t loadPresetBuffer(const KxBuffer& buffer, KxOrvexPreset& preset) {
    return preset.loadFromBuffer(buffer.data(), buffer.length(), true, false);
}

// Each entry of the dictionary into meta group 2, in key order.
void setMetaEntries(KxOrvexPreset& preset, const KxVariant& values) {
    const KxVariant::Dictionary* entries = values.dictionaryValue();
    // A value that is not a dictionary changes nothing and is not reported as an error.
    if (entries == nullptr) {
        return;
    }
    for (auto it = entries->begin(); it != entries->end(); ++it) {
        preset.setMetaValue(kFileMeta, it.key(), it.value());
    }
}

// The buffer is emptied before the save, so the original bytes are gone even if the save fails.
// Callers must not use the buffer after a negative result.
std::int32_t saveBack(const KxOrvexPreset& preset, KxBuffer& buffer) {
    buffer.clear();
    return preset.saveToBuffer(buffer);
}

} // namespace

bool KxOrvexParseObjectLocator(const KxString& text, KxOrvexObjectLocator& locator) {
    KxEdLibLocatorDescriptor descriptor;
    if (!KxEdLibParseLocator(text, descriptor)) {
        return false;
    }
    // Reset only once the text has parsed: a failed parse leaves the caller's locator untouched,
    // and a successful one carries nothing over from earlier use.
    locator = KxOrvexObjectLocator();
    // A key missing from the descriptor reads as a null variant, which signedIndex turns into -1
    // for folder and index.
    const auto value = [&descriptor](const char* key) -> KxVariant {
        const auto found = descriptor.find(KxString(key));
        return found.isEnd() ? KxVariant() : found.value();
    };
    locator.type = static_cast<std::int32_t>(value("type").toUInt32());
    locator.path = value("path").stringValue();
    locator.device = value("device").toUInt32();
    locator.udid = value("udid").stringValue();
    locator.object = value("object").stringValue();
    locator.folder = signedIndex(value("folder"));
    locator.index = signedIndex(value("index"));
    return true;
}

// The model must be in the served list before the identifier counts at all, so an unknown model is
// refused even when the locator names no particular unit.
bool OrvexEditorLibrarian::locatorMatchesDevice(const KxOrvexObjectLocator& locator) {
    bool served = false;
    for (const std::uint32_t model : kServedModels) {
        served = served || locator.device == model;
    }
    if (!served) {
        return false;
    }
    const KxString udid = currentUdid();
    // An empty udid in the locator accepts whichever unit is current, and a current udid of
    // OFFLINE accepts every udid. Otherwise the two must be equal.
    return locator.udid.isEmpty() || locator.udid == udid || udid == KxString("OFFLINE");
}

// The outputs are reset before any check, so after a bad locator or another device the caller
// finds an empty buffer, the unknown type and an empty name instead of stale values.
std::int32_t OrvexEditorLibrarian::readObject(const KxOrvexObjectLocator& locator, KxBuffer& buffer,
                                              std::int32_t& type, KxString& name) {
    buffer.clear();
    type = kKxOrvexFileUnknown;
    name = KxString();
    if (locator.type == Locator::kFile) {
        return readFileObject(locator.path, buffer, type, name);
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    // The service is held in a local for the whole call because the file task receives only the
    // raw pointer.
    const auto librarian = services().librarian;
    return deviceToBuffer(this, librarian.get(), locator.object, locator.folder, locator.index, buffer, type,
                          name);
}

std::int32_t OrvexEditorLibrarian::writeObject(const KxBuffer& buffer, std::int32_t type,
                                               const KxOrvexObjectLocator& locator, const KxString& name) {
    if (locator.type == Locator::kFile) {
        return bufferToFile(this, buffer, type, locator.path, name);
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_TYPE;
    }
    if (!locatorMatchesDevice(locator)) {
        return -1;
    }
    const auto librarian = services().librarian;
    // A whole setlist or bundle goes without a notice per preset.
    const bool whole = librarian && locator.isPreset() && (locator.folder < 0 || locator.index < 0);
    if (whole) {
        // Quiet mode has to be on before the transfer starts, or the first presets would still
        // send their notices.
        librarian->setQuiet(true);
        m_quietTransfer = true;
    }
    const std::int32_t result = bufferToDevice(this, librarian.get(), locator.object, locator.folder,
                                               locator.index, buffer, type, name);
    // The member is read again here instead of the local, so if it was cleared during the
    // transfer, quiet mode is not switched off a second time. This runs for failed transfers too,
    // since the result is returned only afterwards.
    if (m_quietTransfer) {
        if (librarian) {
            librarian->setQuiet(false);
        }
        m_quietTransfer = false;
    }
    return result;
}

// The parsed locator is handed back with the bytes so that a caller can write to the same place
// without parsing again.
std::int32_t OrvexEditorLibrarian::readPresetObject(const KxString& text, Locator& locator, KxBuffer& buffer,
                                                    KxString& name) {
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    std::int32_t type = kKxOrvexFileUnknown;
    const std::int32_t result = readObject(locator, buffer, type, name);
    if (result < 0) {
        return result;
    }
    // An object that was read correctly but is not a preset file gives -3, which stops meta edits
    // from reaching IRs or other types.
    return type == kKxOrvexFilePreset ? 0 : -3;
}

// Read, edit, write back: the object is written only if both the read and the edit succeed, so a
// failed edit leaves the stored preset unchanged. The name from the read goes along with the
// write.
std::int32_t OrvexEditorLibrarian::rewritePresetObject(const KxString& text,
                                                       const std::function<std::int32_t(KxBuffer&)>& edit) {
    Locator locator;
    KxBuffer buffer;
    KxString name;
    std::int32_t result = readPresetObject(text, locator, buffer, name);
    if (result < 0) {
        return result;
    }
    result = edit(buffer);
    return result < 0 ? result : writeObject(buffer, kKxOrvexFilePreset, locator, name);
}

std::int32_t OrvexEditorLibrarian::setObjectMetaValues(const KxString& text, const KxVariant& values,
                                                       bool clearFirst) {
    return rewritePresetObject(
        text, [&](KxBuffer& buffer) { return setPresetBufferMetaValues(buffer, values, clearFirst); });
}

std::int32_t OrvexEditorLibrarian::getObjectMetaValues(const KxString& text, KxVariant& out) {
    Locator locator;
    KxBuffer buffer;
    KxString name;
    const std::int32_t result = readPresetObject(text, locator, buffer, name);
    if (result < 0) {
        return result;
    }
    return getPresetBufferMetaValues(buffer, out);
}

std::int32_t OrvexEditorLibrarian::setObjectMetaValue(const KxString& text, const KxVariant& key,
                                                      const KxVariant& value) {
    // The name takes the rename path instead of a preset rewrite, so it also works for objects
    // that readPresetObject would refuse as not being presets.
    if (key.stringValue() == KxString("name")) {
        return renameObject(text, value.stringValue());
    }
    return rewritePresetObject(
        text, [&](KxBuffer& buffer) { return setPresetBufferMetaValue(buffer, key, value); });
}

std::int32_t OrvexEditorLibrarian::getObjectMetaValue(const KxString& text, const KxVariant& key,
                                                      KxVariant& out) {
    if (key.stringValue() == KxString("name")) {
        KxString name;
        const std::int32_t result = getObjectName(text, name);
        // For the name, out is set even on failure, whereas a failed preset read below returns
        // before touching it.
        out = KxVariant(name);
        return result;
    }
    Locator locator;
    KxBuffer buffer;
    KxString name;
    const std::int32_t result = readPresetObject(text, locator, buffer, name);
    if (result < 0) {
        return result;
    }
    return getPresetBufferMetaValue(buffer, key, out);
}

std::int32_t OrvexEditorLibrarian::setPresetBufferMetaValues(KxBuffer& buffer, const KxVariant& values,
                                                             bool clearFirst) {
    KxOrvexPreset preset(kNoDevice, 0);
    const std::int32_t result = loadPresetBuffer(buffer, preset);
    if (result < 0) {
        return result;
    }
    // Clearing must come before the new entries, which it would otherwise wipe. Without it the
    // dictionary is merged: keys it names are set and other meta keys stay.
    if (clearFirst) {
        preset.clear(KxEdLibPresetV5::ClearMeta, false);
    }
    setMetaEntries(preset, values);
    return saveBack(preset, buffer);
}

std::int32_t OrvexEditorLibrarian::getPresetBufferMetaValues(const KxBuffer& buffer, KxVariant& out) {
    KxOrvexPreset preset(kNoDevice, 0);
    const std::int32_t result = loadPresetBuffer(buffer, preset);
    if (result < 0) {
        return result;
    }
    // Set only after a successful load, so a failure leaves the caller's value alone. A preset
    // without meta values yields an empty dictionary, not null.
    out = KxVariant();
    out.setToDictionary();
    for (int i = 0; i < preset.metaCount(kFileMeta); ++i) {
        KxVariant key;
        KxVariant value;
        if (preset.getMetaAt(kFileMeta, i, key, value)) {
            out.valueForKey(key) = value;
        }
    }
    return result;
}

// The whole preset is loaded and saved again to change one key, so the buffer must already hold a
// valid preset. If the load fails, the bytes stay as they were.
std::int32_t OrvexEditorLibrarian::setPresetBufferMetaValue(KxBuffer& buffer, const KxVariant& key,
                                                            const KxVariant& value) {
    KxOrvexPreset preset(kNoDevice, 0);
    const std::int32_t result = loadPresetBuffer(buffer, preset);
    if (result < 0) {
        return result;
    }
    preset.setMetaValue(kFileMeta, key, value);
    return saveBack(preset, buffer);
}

std::int32_t OrvexEditorLibrarian::getPresetBufferMetaValue(const KxBuffer& buffer, const KxVariant& key,
                                                            KxVariant& out) {
    KxOrvexPreset preset(kNoDevice, 0);
    const std::int32_t result = loadPresetBuffer(buffer, preset);
    // On a failed load out keeps its previous value.
    if (result >= 0) {
        out = preset.getMetaValue(kFileMeta, key);
    }
    return result;
}

// No type detection happens here: the buffer is always treated as a preset.
std::int32_t OrvexEditorLibrarian::setBufferMetaValue(KxBuffer& buffer, const KxVariant& key,
                                                      const KxVariant& value) {
    return setPresetBufferMetaValue(buffer, key, value);
}

std::int32_t OrvexEditorLibrarian::getBufferMetaValue(const KxBuffer& buffer, const KxVariant& key,
                                                      KxVariant& out) {
    return getPresetBufferMetaValue(buffer, key, out);
}

// A file keeps this value in its meta group, while the unit reports it as two property words. Zero
// is set first and stays there on failure.
std::int32_t OrvexEditorLibrarian::getObjectTnid(const KxString& text, std::uint64_t& out) {
    out = 0;
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type == Locator::kFile) {
        KxBuffer buffer;
        KxFile file(locator.path);
        std::int32_t result = file.readAll(buffer);
        if (result < 0) {
            return result;
        }
        KxOrvexPreset preset(kNoDevice, 0);
        result = loadPresetBuffer(buffer, preset);
        if (result >= 0) {
            out = preset.getMetaValue(kFileMeta, "tnid").toUInt64();
        }
        return result;
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const auto librarian = services().librarian;
    if (!librarian) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    if (!locator.isOnePreset()) {
        return KxERR_LIBRARIAN_BAD_OBJECT;
    }
    std::uint32_t properties[2] = {0, 0};
    const std::int32_t result = librarian->getPresetProperties(std::uint32_t(locator.folder),
                                                               std::uint32_t(locator.index), properties);
    if (result >= 0) {
        // The second word is the high half: properties {2, 1} give 0x0000000100000002. The cast
        // must precede the shift, because shifting a 32-bit value by 32 is undefined.
        out = (std::uint64_t(properties[1]) << 32) | properties[0];
    }
    return result;
}

std::int32_t OrvexEditorLibrarian::renameObject(const KxString& text, const KxString& name) {
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type == Locator::kFile) {
        return renameFileObject(locator.path, name);
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const auto librarian = services().librarian;
    // Any object kind is passed on; folder and index may be -1 here, and judging that is left to
    // the task.
    return deviceRename(librarian.get(), locator.object, locator.folder, locator.index, name);
}

std::int32_t OrvexEditorLibrarian::getObjectName(const KxString& text, KxString& out) {
    out = KxString();
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type == Locator::kFile) {
        return fileObjectName(locator.path, out);
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const auto librarian = services().librarian;
    return deviceObjectName(librarian.get(), locator.object, locator.folder, locator.index, out);
}

std::int32_t OrvexEditorLibrarian::copyObject(const KxString& sourceText, const KxString& targetText) {
    Locator source;
    Locator target;
    // Both locators are parsed before anything is read, so a malformed target costs no transfer
    // from the unit.
    if (!KxOrvexParseObjectLocator(sourceText, source) || !KxOrvexParseObjectLocator(targetText, target)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    KxBuffer buffer;
    std::int32_t type = kKxOrvexFileUnknown;
    KxString name;
    const std::int32_t result = readObject(source, buffer, type, name);
    // The type found while reading travels with the bytes and tells the write side what it has
    // been given. A failed read leaves the target untouched.
    return result < 0 ? result : writeObject(buffer, type, target, name);
}

std::int32_t OrvexEditorLibrarian::importObjectFromBuffer(const KxString& text, const KxBuffer& buffer,
                                                          const KxString& name) {
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    // The type is worked out from the bytes themselves, since the caller supplies only a name and
    // a place.
    return writeObject(buffer, KxOrvexFileType(buffer.data(), buffer.length()), locator, name);
}

std::int32_t OrvexEditorLibrarian::exportObject(const KxString& text, KxBuffer& out) {
    out.clear();
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    KxBuffer buffer;
    std::int32_t type = kKxOrvexFileUnknown;
    KxString name;
    std::int32_t result = readObject(locator, buffer, type, name);
    if (result < 0) {
        return result;
    }
    // The unit's own preset form is turned into a preset file, and the object's name goes in
    // separately as an argument.
    if (type == kKxOrvexFileDevicePreset) {
        return KxOrvexDevicePresetToFile(this, buffer, name, out);
    }
    // IR records leave as audio: the record is converted to a sound, written to a memory file and
    // copied out only if each step succeeded, so out stays empty on failure.
    if (type == kKxOrvexFileIRRecord) {
        KxWAVFile sound;
        result = KxOrvexIRToAudioFile(buffer.data(), buffer.length(), sound);
        if (result < 0) {
            return result;
        }
        KxMemoryFile file;
        result = file.open(false, true, true);
        if (result >= 0) {
            result = sound.write(&file);
        }
        if (result >= 0) {
            // The qualified call picks the byte count of the buffer base, whatever length the file
            // class itself may offer.
            out.append(file.data(), file.KxBuffer::length());
        }
        return result;
    }
    // Other types are exported byte for byte.
    out.append(buffer.data(), buffer.length());
    return result;
}

std::int32_t OrvexEditorLibrarian::moveObject(const KxString& text, std::int32_t target) {
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type != Locator::kDevice) {
        return -1;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const Services current = services();
    if (!current.librarian) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    if (locator.isIr()) {
        return target != -1 ? -3 : KxERR_LIBRARIAN_BAD_OBJECT;
    }
    if (!locator.isOnePreset()) {
        return KxERR_LIBRARIAN_BAD_OBJECT;
    }
    // The current location is read before the move, because the adjustment below compares
    // positions in the old order. Without a context both values stay -1.
    std::int32_t setlist = -1;
    std::int32_t preset = -1;
    if (const auto context = currentContext()) {
        context->currentLocation(setlist, preset);
    }
    const std::int32_t result = current.librarian->movePreset(
        std::uint32_t(locator.folder), std::uint32_t(locator.index), std::uint32_t(target));
    // Only a move inside the setlist being edited can shift the current preset's index.
    if (result < 0 || locator.folder != setlist) {
        return result;
    }
    const std::int32_t from = locator.index;
    // Moving a preset shifts those between its old and new places by one. Moving 2 to 5 turns a
    // current 4 into 3; moving 5 to 2 turns a current 3 into 4; the moved preset itself follows to
    // the target. A current preset outside that range keeps its index.
    std::int32_t moved = preset;
    if (preset == from) {
        moved = target;
    } else if (from < target && preset > from && preset <= target) {
        moved = preset - 1;
    } else if (from > target && preset >= target && preset < from) {
        moved = preset + 1;
    }
    // Selecting again keeps the unit on the same preset at its new index. It is skipped when the
    // index did not change, and its outcome does not affect the returned result.
    if (moved != preset) {
        current.librarian->unlockDeviceUi(true);
        if (current.editor) {
            current.editor->selectPreset(setlist, moved);
        }
    }
    return result;
}

std::int32_t OrvexEditorLibrarian::getObjectCount(const KxString& text, std::uint32_t& out) {
    out = 0;
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const auto librarian = services().librarian;
    if (!librarian) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    // With no index, the folder decides what is counted: both absent counts setlists, while folder
    // 3 alone counts the presets in setlist 3. A locator that names a single preset falls through
    // to the bad-object result.
    if (locator.isPreset() && locator.index < 0) {
        return locator.folder < 0 ? librarian->getSetlistCount(out)
                                  : librarian->getPresetCount(std::uint32_t(locator.folder), out);
    }
    if (locator.isIr() && locator.index < 0) {
        return librarian->getIrCount(out);
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}

std::int32_t OrvexEditorLibrarian::deleteObject(const KxString& text) {
    Locator locator;
    if (!KxOrvexParseObjectLocator(text, locator)) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (locator.type != Locator::kDevice) {
        return KxERR_LIBRARIAN_BAD_LOCATOR;
    }
    if (!locatorMatchesDevice(locator)) {
        return KxERR_LIBRARIAN_OTHER_DEVICE;
    }
    const auto librarian = services().librarian;
    if (!librarian) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    if (locator.isPreset()) {
        // An absent folder or index goes out as the unit's 8-bit "none".
        const std::uint32_t folder = locator.folder < 0 ? 255 : std::uint32_t(locator.folder);
        const std::uint32_t index = locator.index < 0 ? 255 : std::uint32_t(locator.index);
        return librarian->clearPreset(folder, index);
    }
    // An IR needs an explicit index. Unlike the preset branch, an absent one is refused and never
    // widened to mean all.
    if (locator.isIr() && locator.index >= 0) {
        return librarian->deleteIr(std::uint32_t(locator.index));
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}
