/*
 * Carries presets, setlists, bundles and impulse responses between files, memory buffers and the
 * unit, with a type code beside each buffer that says how its bytes are to be read. The reading
 * functions fill a buffer and its type; bufferToFile and bufferToDevice take such a pair and
 * choose the conversion by the type. Saves to disk go through saveThroughTemporary, so a failed
 * write does not touch the old file. Transfers that move object data to or from the unit hold a
 * PanelLock in their outermost function, while reading or changing a name on the unit does not.
 * Results are negative on failure and are handed back as the failing step gave them.
 */
#include "librarian/KxOrvexFileTasks.h"

#include "devlib/services/OrvexLibrarianService.h"
#include "edlib/KxEdLibDataFile.h"
#include "edlib/presets/KxOrvexBundle.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "foundation/KxFile.h"
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"
#include "foundation/KxPath.h"
#include "librarian/OrvexEditorLibrarian.h"
#include "librarian/audio/KxAIFFFile.h"
#include "librarian/audio/KxAudioErr.h"
#include "librarian/audio/KxOrvexIRConversion.h"
#include "librarian/audio/KxWAVFile.h"
#include "platform/win32/WinTime.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

const KxVariant kFileMeta(KxEdLibPresetV5::kFileMetaGroup);
// The handle for objects built with no unit behind them, paired here with firmware version 0.
// Objects bound for the unit take the service's own handle and version instead.
constexpr std::uint32_t kNoDevice = 0xFFFFFFFF;
constexpr std::uint8_t kBlobHeader[9] = {0xA9, 'k', 'x', '-', 'o', 'r', 'v', 'e', 'x'};

// Releases what readIr and the conversion allocate.
struct FreeRecord {
    // free matches memory from the C heap, so only pointers allocated that way may be put in a
    // Record. A null pointer is never passed here, as unique_ptr skips the deleter for it.
    void operator()(std::uint8_t* record) const { std::free(record); }
};
using Record = std::unique_ptr<std::uint8_t, FreeRecord>;

// FILETIME counts 100-nanosecond ticks from 1601, so the ticks up to 1970 are taken off before the
// division by ten million. For example, 116444736050000000 ticks leave 50000000, which is 5
// seconds. The fraction is cut off, not rounded.
std::uint64_t secondsSince1970() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    const std::uint64_t ticks = (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (ticks - 116444736000000000ULL) / 10000000ULL;
}

KxString baseName(const KxString& path) {
    KxString base;
    KxString extension;
    KxPathSplitExtension(KxPathFileName(path), base, extension, 3);
    return base;
}

// The schema must match exactly, while the version is read but plays no part in the choice. A
// failed sniff and an unfamiliar schema both end as unknown.
std::int32_t typeOfEnvelope(const void* bytes, std::uint32_t length) {
    KxString schema;
    std::uint32_t version = 0;
    if (KxEdLibSniffDataFile(bytes, length, schema, version) < 0) {
        return kKxOrvexFileUnknown;
    }
    if (schema == KxString("KxPreset")) {
        return kKxOrvexFilePreset;
    }
    if (schema == KxString("KxSetlist")) {
        return kKxOrvexFileSetlist;
    }
    if (schema == KxString("KxPresetBundle")) {
        return kKxOrvexFileBundle;
    }
    return kKxOrvexFileUnknown;
}

// The shared part of the safe save; write fills the open temporary file.
KxErr saveThroughTemporary(const KxString& path, const std::function<KxErr(KxFile&)>& write) {
    // The temporary file goes into the target's own folder, so the replace at the end works within
    // one folder and does not have to copy between volumes.
    KxString folder = KxPathDirectory(path, true);
    if (folder.isEmpty()) {
        // A bare file name has no folder part; the current directory takes its place.
        folder = ".";
    }
    KxString temporary;
    KxErr result = KxMakeUniquePath(folder, "~tmp-", temporary);
    if (result < 0) {
        return result;
    }
    {
        KxFile file(temporary);
        result = file.open(false, true, true);
        if (result < 0) {
            return result;
        }
        result = write(file);
        // The flush brings the data to disk before the replace makes it the only copy. The close
        // runs even after a failed write or flush, but its code counts only when nothing failed
        // earlier, so the caller gets the first error.
        if (result >= 0) {
            result = file.flush();
        }
        const KxErr closed = file.close();
        if (result >= 0) {
            result = closed;
        }
    }
    // One rename puts the complete copy in the target's place, so the target is never missing.
    if (result >= 0) {
        result = KxFileReplace(temporary, path);
    }
    if (result < 0) {
        // Reached after a failed write, flush, close or replace alike. The delete's own result is
        // dropped so that it cannot hide the cause.
        KxFileDelete(temporary);
    }
    return result;
}

KxErr readWholeFile(const KxString& path, KxBuffer& buffer) {
    KxFile file(path);
    return file.readAll(buffer);
}

// Keeps the two load flags the same for reading a name, renaming and sending to the unit, so a
// preset file that one of them accepts loads the same way in the others.
KxErr loadPresetFile(const KxBuffer& buffer, KxOrvexPreset& preset) {
    return preset.loadFromBuffer(buffer.data(), buffer.length(), true, false);
}

// A sound of a WAV or AIFF file given by type.
std::unique_ptr<KxAudioFile> soundOfType(std::int32_t type) {
    if (type == kKxOrvexFileWAV) {
        return std::make_unique<KxWAVFile>();
    }
    if (type == kKxOrvexFileAIFF) {
        return std::make_unique<KxAIFFFile>();
    }
    return nullptr;
}

// The type must be WAV or AIFF: for another one soundOfType gives null, and the read below would
// use it. After a failed open the sound exists but holds nothing, so callers look at the result
// first.
KxErr readSoundFile(const KxString& path, std::int32_t type, const KxString& defaultName,
                    std::unique_ptr<KxAudioFile>& sound) {
    sound = soundOfType(type);
    KxFile file(path);
    KxErr result = file.open(true, false, false);
    if (result < 0) {
        return result;
    }
    // Loaded at once: the file closes when this returns.
    return sound->read(&file, true, defaultName);
}

KxErr recordToSound(const KxBuffer& record, KxWAVFile& sound) {
    return KxOrvexIRToAudioFile(record.data(), record.length(), sound);
}

// One task keeps this dictionary for its whole run: the setlist or bundle gets the same object to
// report with, and postProgress changes its status.
KxVariant progressPayload(const char* task) {
    KxVariant payload;
    payload.setToDictionary();
    payload.valueForKey("task") = KxVariant(task);
    payload.valueForKey("status") = KxVariant(std::int32_t(0));
    payload.valueForKey("progress") = KxVariant(std::int32_t(0));
    payload.valueForKey("progress_total") = KxVariant(std::int32_t(0));
    return payload;
}

// Overwrites the status in the caller's payload and leaves the other keys as the transfer last set
// them. Callers here use 0 at the start and 2 at the end. The null sender does no harm, since the
// librarian forwards this name whoever posted it.
void postProgress(OrvexEditorLibrarian* librarian, KxVariant& payload, std::int32_t status) {
    payload.valueForKey("status") = KxVariant(status);
    librarian->notificationCenter()->postNotification(KxString("EdLib_TaskProgress"), nullptr, &payload,
                                                      false);
}

// The unit's front panel stays locked while the task runs.
class PanelLock {
public:
    // A refused lock is only remembered: the caller must ask locked() before it goes on, and the
    // destructor then leaves the panel alone. The service must not be null; both users test it
    // first.
    explicit PanelLock(OrvexLibrarianService* service)
        : m_service(service), m_locked(service->lockDeviceUi() >= 0) {}
    ~PanelLock() {
        if (m_locked) {
            m_service->unlockDeviceUi(false);
        }
    }
    // A copy would unlock the panel a second time, and possibly while the original still needs it.
    PanelLock(const PanelLock&) = delete;
    PanelLock& operator=(const PanelLock&) = delete;
    bool locked() const { return m_locked; }

private:
    OrvexLibrarianService* m_service;
    bool m_locked;
};

bool isPreset(const KxString& object) {
    return object == KxString("preset");
}

bool isIr(const KxString& object) {
    return object == KxString("ir");
}

// A raw record of the unit's form whose samples all lie within the buffer.
bool wholeRecord(const KxBuffer& buffer) {
    // The length field may be read only once the whole header is known to be there.
    if (buffer.length() < kKxOrvexIRHeaderSize) {
        return false;
    }
    std::int32_t length = 0;
    // Copied out byte by byte, as the buffer gives no promise of alignment for a 32-bit read.
    std::memcpy(&length, buffer.data() + kKxOrvexIRNameSize, sizeof length);
    // A negative length is refused before the cast could turn it into a huge one, and the sum is
    // formed in 64 bits so that it cannot wrap. A length of 1000 needs the header plus 4000 bytes;
    // bytes beyond that are accepted.
    return length >= 0 && std::uint64_t(buffer.length()) >= kKxOrvexIRHeaderSize + 4 * std::uint64_t(length);
}

} // namespace

KxErr KxOrvexDevicePresetToFile(OrvexEditorLibrarian* librarian, const KxBuffer& blob, const KxString& name,
                                KxBuffer& out) {
    out.clear();
    KxOrvexPreset preset(kNoDevice, 0);
    // The import runs with the librarian's context mutex held, and gets a null context when there
    // is no current one. As out was cleared before, a failed import leaves it empty.
    KxErr result = librarian->withPresetContext([&](const KxOrvexPresetContext* context) {
        return preset.importDevicePreset(context, blob.data(), blob.length(), true);
    });
    if (result < 0) {
        return result;
    }
    preset.setMetaValue(kFileMeta, "name", KxVariant(name));
    preset.setMetaValue(kFileMeta, "modifieddate", KxVariant(secondsSince1970()));
    preset.setMetaValue(kFileMeta, "application", KxVariant(librarian->applicationName()));
    preset.setMetaValue(kFileMeta, "appversion", KxVariant(librarian->applicationVersion()));
    return preset.saveToBuffer(out);
}

// The first match wins. An impulse-response record is never the answer, because no test here knows
// it by its bytes; its type has to travel with the buffer, as deviceToBuffer sets it.
std::int32_t KxOrvexFileType(const void* bytes, std::uint32_t length) {
    KxMemoryFileStatic file(bytes, length);
    if (KxIsWAVFile(&file)) {
        return kKxOrvexFileWAV;
    }
    if (KxIsAIFFFile(&file)) {
        return kKxOrvexFileAIFF;
    }
    // The length test comes first, so a buffer of fewer than nine bytes is not read past its end
    // and goes on to the envelope test.
    if (length >= sizeof kBlobHeader && std::memcmp(bytes, kBlobHeader, sizeof kBlobHeader) == 0) {
        return kKxOrvexFileDevicePreset;
    }
    return typeOfEnvelope(bytes, length);
}

// Sounds are recognised on the open file, which spares reading a long recording into memory. Other
// files are read whole and judged by KxOrvexFileType; a failed read gives unknown, as a failed
// open does.
std::int32_t KxOrvexFileTypeOfPath(const KxString& path) {
    KxFile file(path);
    if (file.open(true, false, false) < 0) {
        return kKxOrvexFileUnknown;
    }
    if (KxIsWAVFile(&file)) {
        return kKxOrvexFileWAV;
    }
    if (KxIsAIFFFile(&file)) {
        return kKxOrvexFileAIFF;
    }
    KxBuffer bytes;
    if (file.readAll(bytes) < 0) {
        return kKxOrvexFileUnknown;
    }
    return KxOrvexFileType(bytes.data(), bytes.length());
}

KxErr KxOrvexSaveBuffer(const KxBuffer& buffer, const KxString& path) {
    return saveThroughTemporary(path, [&](KxFile& file) -> KxErr {
        // A short write counts as a failure even when the file reports no error. With 4096 bytes
        // asked for, 4000 written and no negative lastError, the write fault is returned and the
        // partial copy never replaces the target.
        if (file.write(buffer.data(), buffer.length()) != buffer.length()) {
            return file.lastError() < 0 ? file.lastError() : KxERR_FILE_WRITE_FAULT;
        }
        return KxERRSUCCESS;
    });
}

KxErr KxOrvexSaveAudioFile(KxAudioFile& sound, const KxString& path) {
    return saveThroughTemporary(path, [&](KxFile& file) { return sound.write(&file); });
}

// The outputs are set before the contents are read, and the file is opened separately for its type
// and for its bytes. A path that cannot be opened therefore gives the unknown type together with
// the read's own error.
KxErr readFileObject(const KxString& path, KxBuffer& buffer, std::int32_t& type, KxString& name) {
    buffer.clear();
    type = kKxOrvexFileUnknown;
    name = baseName(path);
    type = KxOrvexFileTypeOfPath(path);
    return readWholeFile(path, buffer);
}

// The file's base name is only a start value. It remains when a preset cannot be read or loaded,
// it is the default for a sound, and it is cleared for the types that are refused. A preset that
// loads replaces it with its meta name, even an empty one.
KxErr fileObjectName(const KxString& path, KxString& name) {
    name = baseName(path);
    const std::int32_t type = KxOrvexFileTypeOfPath(path);
    if (type == kKxOrvexFilePreset) {
        KxBuffer bytes;
        KxErr result = readWholeFile(path, bytes);
        if (result < 0) {
            return result;
        }
        KxOrvexPreset preset(kNoDevice, 0);
        result = loadPresetFile(bytes, preset);
        if (result >= 0) {
            name = preset.getMetaValue(kFileMeta, "name").stringValue();
        }
        return result;
    }
    if (type == kKxOrvexFileWAV || type == kKxOrvexFileAIFF) {
        std::unique_ptr<KxAudioFile> sound;
        const KxErr result = readSoundFile(path, type, name, sound);
        if (result >= 0) {
            name = sound->name();
        }
        return result;
    }
    name = KxString();
    return KxERR_LIBRARIAN_BAD_TYPE;
}

// Changes the name stored inside the file; the path stays as it is. The whole object is loaded,
// changed in memory and saved again, so a failure on the way leaves the old file in place.
// Setlists, bundles and device blobs are refused.
KxErr renameFileObject(const KxString& path, const KxString& name) {
    const std::int32_t type = KxOrvexFileTypeOfPath(path);
    if (type == kKxOrvexFilePreset) {
        KxBuffer bytes;
        KxErr result = readWholeFile(path, bytes);
        if (result < 0) {
            return result;
        }
        KxOrvexPreset preset(kNoDevice, 0);
        result = loadPresetFile(bytes, preset);
        if (result < 0) {
            return result;
        }
        preset.setMetaValue(kFileMeta, "name", KxVariant(name));
        KxBuffer renamed;
        result = preset.saveToBuffer(renamed);
        // The preset is first turned into bytes in a second buffer, so nothing on disk is touched
        // when that fails.
        return result < 0 ? result : KxOrvexSaveBuffer(renamed, path);
    }
    if (type == kKxOrvexFileWAV || type == kKxOrvexFileAIFF) {
        std::unique_ptr<KxAudioFile> sound;
        const KxErr result = readSoundFile(path, type, baseName(path), sound);
        if (result < 0) {
            return result;
        }
        sound->setName(name);
        // readSoundFile has closed the source by now, which leaves the path free to be replaced.
        return KxOrvexSaveAudioFile(*sound, path);
    }
    return KxERR_LIBRARIAN_BAD_TYPE;
}

KxErr bufferToFile(OrvexEditorLibrarian* librarian, const KxBuffer& buffer, std::int32_t type,
                   const KxString& path, const KxString& name) {
    // The range test relies on the order of the enum: values 0 to 4 are the kinds already in file
    // form. A new kind numbered among them would be written without conversion. The name is not
    // used for these.
    if (type >= kKxOrvexFilePreset && type <= kKxOrvexFileAIFF) {
        return KxOrvexSaveBuffer(buffer, path);
    }
    if (type == kKxOrvexFileDevicePreset) {
        KxBuffer file;
        const KxErr result = KxOrvexDevicePresetToFile(librarian, buffer, name, file);
        return result < 0 ? result : KxOrvexSaveBuffer(file, path);
    }
    if (type == kKxOrvexFileIRRecord) {
        KxWAVFile sound;
        const KxErr result = recordToSound(buffer, sound);
        return result < 0 ? result : KxOrvexSaveAudioFile(sound, path);
    }
    return KxERR_LIBRARIAN_BAD_TYPE;
}

// For presets, folder and index choose the extent: both present means one preset, folder alone a
// setlist, neither the whole unit. Folder 2 with index -1 reads setlist 2, while folder -1 with
// index 5 fits nothing and ends at the plain -1. The outputs are cleared first, so early exits
// leave them empty.
KxErr deviceToBuffer(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, const KxString& object,
                     std::int32_t folder, std::int32_t index, KxBuffer& buffer, std::int32_t& type,
                     KxString& name) {
    buffer.clear();
    type = kKxOrvexFileUnknown;
    name = KxString();
    if (service == nullptr) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    // Held until the function returns, so a setlist or bundle made of many reads is covered by one
    // lock.
    PanelLock panel(service);
    if (!panel.locked()) {
        return KxERR_LIBRARIAN_PANEL_LOCKED;
    }
    if (isPreset(object) && folder >= 0 && index >= 0) {
        bool empty = false;
        const KxErr result = service->readPreset(std::uint32_t(folder), std::uint32_t(index), buffer, empty);
        // The name is an extra: its result is dropped and does not fail the read. The type is set
        // whatever the outcome, so callers must check the result before they trust the buffer.
        service->getPresetName(std::uint32_t(folder), std::uint32_t(index), name);
        type = kKxOrvexFileDevicePreset;
        return result;
    }
    if (isPreset(object) && folder >= 0) {
        KxVariant payload = progressPayload("get_setlist");
        postProgress(librarian, payload, 0);
        KxOrvexSetlist setlist(librarian, kNoDevice, 0);
        KxErr result = setlist.loadFromDevice(service, std::uint32_t(folder), payload, false);
        if (result >= 0) {
            result = setlist.saveToBuffer(buffer);
        }
        // The type and the closing status follow only when the setlist has also been turned into
        // bytes; otherwise the returned code alone tells of the end.
        if (result >= 0) {
            type = kKxOrvexFileSetlist;
            postProgress(librarian, payload, 2);
        }
        return result;
    }
    if (isPreset(object) && index < 0) {
        KxVariant payload = progressPayload("get_bundle");
        postProgress(librarian, payload, 0);
        KxOrvexBundle bundle(librarian, kNoDevice, 0);
        KxErr result = bundle.loadFromDevice(service, payload);
        if (result >= 0) {
            result = bundle.saveToBuffer(buffer);
        }
        if (result >= 0) {
            type = kKxOrvexFileBundle;
            postProgress(librarian, payload, 2);
        }
        return result;
    }
    if (isPreset(object)) {
        return -1;
    }
    if (isIr(object) && index >= 0) {
        std::uint8_t* bytes = nullptr;
        std::int32_t size = 0;
        const KxErr result = service->readIr(std::uint32_t(index), bytes, size);
        // Takes ownership before the result is looked at, so the memory is released on each path
        // out.
        const Record record(bytes);
        // A success without bytes leaves the buffer empty and the type unknown. The bytes must be
        // in the buffer before record frees them at the end of the block.
        if (result >= 0 && record) {
            buffer.append(record.get(), std::uint32_t(size));
            type = kKxOrvexFileIRRecord;
        }
        return result;
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}

KxErr deviceObjectName(OrvexLibrarianService* service, const KxString& object, std::int32_t folder,
                       std::int32_t index, KxString& name) {
    name = KxString();
    if (service == nullptr) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    // A negative index asks for the setlist itself. Without a folder there is no name to give, as
    // the whole unit is not a named object here.
    if (isPreset(object) && folder >= 0) {
        return index < 0 ? service->getSetlistName(std::uint32_t(folder), name)
                         : service->getPresetName(std::uint32_t(folder), std::uint32_t(index), name);
    }
    if (isIr(object) && index >= 0) {
        return service->getIrInfo(std::uint32_t(index), name);
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}

// Reads folder and index in the same way as deviceObjectName. The two must change together, or a
// name shown and a name changed would belong to different objects.
KxErr deviceRename(OrvexLibrarianService* service, const KxString& object, std::int32_t folder,
                   std::int32_t index, const KxString& name) {
    if (service == nullptr) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    if (isPreset(object) && folder >= 0) {
        return index < 0 ? service->renameSetlist(std::uint32_t(folder), name)
                         : service->renamePreset(std::uint32_t(folder), std::uint32_t(index), name);
    }
    if (isIr(object) && index >= 0) {
        return service->renameIr(std::uint32_t(index), name);
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}

namespace {

// For the three file kinds the type must agree with the target: a preset needs folder and index, a
// setlist only a folder, a bundle neither. A setlist with folder 3 and index -1 goes to setlist 3;
// with index 0 it is refused before progress is posted or data sent.
KxErr presetToDevice(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, std::int32_t folder,
                     std::int32_t index, const KxBuffer& buffer, std::int32_t type, const KxString& name) {
    switch (type) {
    case kKxOrvexFilePreset: {
        if (folder < 0 || index < 0) {
            return KxERR_LIBRARIAN_BAD_OBJECT;
        }
        KxOrvexPreset preset(service->deviceHandle(), service->firmwareVersion());
        KxErr result = loadPresetFile(buffer, preset);
        if (result < 0) {
            return result;
        }
        // The file's own name goes to the unit, not the one the caller gave.
        const KxString presetName = preset.getMetaValue(kFileMeta, "name").stringValue();
        KxBuffer blob;
        // The context mutex is held for the export alone. The slower write to the unit comes after
        // it is released.
        result = librarian->withPresetContext(
            [&](const KxOrvexPresetContext* context) { return preset.exportDevicePreset(context, blob); });
        if (result < 0) {
            return result;
        }
        return service->writePreset(std::uint32_t(folder), std::uint32_t(index), blob, &presetName);
    }
    case kKxOrvexFileSetlist: {
        if (folder < 0 || index >= 0) {
            return KxERR_LIBRARIAN_BAD_OBJECT;
        }
        KxVariant payload = progressPayload("put_setlist");
        postProgress(librarian, payload, 0);
        KxOrvexSetlist setlist(librarian, service->deviceHandle(), service->firmwareVersion());
        KxErr result = setlist.loadFromBuffer(buffer);
        if (result >= 0) {
            result = setlist.saveToDevice(service, std::uint32_t(folder), payload, false);
        }
        // Posted after a failure too, so that a listener sees the task end; the outcome is in the
        // result. A setlist that does not load is never sent.
        postProgress(librarian, payload, 2);
        return result;
    }
    case kKxOrvexFileBundle: {
        if (folder >= 0 || index >= 0) {
            return KxERR_LIBRARIAN_BAD_OBJECT;
        }
        KxVariant payload = progressPayload("put_bundle");
        postProgress(librarian, payload, 0);
        KxOrvexBundle bundle(librarian, service->deviceHandle(), service->firmwareVersion());
        KxErr result = bundle.loadFromBuffer(buffer);
        if (result >= 0) {
            result = bundle.saveToDevice(service, payload);
        }
        postProgress(librarian, payload, 2);
        return result;
    }
    case kKxOrvexFileDevicePreset:
        // Already in the unit's form, so it goes out without conversion, and under the caller's
        // name, unlike a preset file.
        return service->writePreset(std::uint32_t(folder), std::uint32_t(index), buffer, &name);
    default:
        return KxERR_LIBRARIAN_BAD_TYPE;
    }
}

// A sound is read from memory, converted to a record and sent; a raw record is sent as it came.
// The name serves only as the default when the sound is read.
KxErr irToDevice(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, std::int32_t index,
                 const KxBuffer& buffer, std::int32_t type, const KxString& name) {
    if (type == kKxOrvexFileWAV || type == kKxOrvexFileAIFF) {
        std::unique_ptr<KxAudioFile> sound = soundOfType(type);
        KxMemoryFileStatic file(buffer.data(), buffer.length());
        KxErr result = file.open(true, false, false);
        if (result >= 0) {
            result = sound->read(&file, true, name);
        }
        if (result < 0) {
            return result;
        }
        std::uint8_t* bytes = nullptr;
        result = KxOrvexAudioFileToIR(*sound, bytes, librarian->option1());
        // Owns the converted record from here on, also when the conversion reports a failure, and
        // keeps it alive through the write.
        const Record record(bytes);
        if (result < 0) {
            return result;
        }
        return service->writeIr(std::uint32_t(index), record.get());
    }
    if (type == kKxOrvexFileIRRecord) {
        // The service reads the samples the record's header promises: they must all be there.
        if (!wholeRecord(buffer)) {
            return KxERR_AUDIO_BAD_RECORD;
        }
        return service->writeIr(std::uint32_t(index), buffer.data());
    }
    return KxERR_LIBRARIAN_BAD_TYPE;
}

} // namespace

KxErr bufferToDevice(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, const KxString& object,
                     std::int32_t folder, std::int32_t index, const KxBuffer& buffer, std::int32_t type,
                     const KxString& name) {
    if (service == nullptr) {
        return KxERR_LIBRARIAN_OFFLINE;
    }
    PanelLock panel(service);
    if (!panel.locked()) {
        return KxERR_LIBRARIAN_PANEL_LOCKED;
    }
    // No range test here, because negative values are meaningful for setlists and bundles;
    // presetToDevice checks them against the type.
    if (isPreset(object)) {
        return presetToDevice(librarian, service, folder, index, buffer, type, name);
    }
    if (isIr(object) && index >= 0) {
        return irToDevice(librarian, service, index, buffer, type, name);
    }
    return KxERR_LIBRARIAN_BAD_OBJECT;
}
