#pragma once
// The workers behind the librarian's object operations: what a file or buffer holds, objects
// read from and written to files and the unit, names read and changed, and the safe save that
// writes a temporary sibling and only then puts it in the target's place. Device tasks hold the
// unit's front panel locked for their whole run; whole setlists and bundles report their progress
// as "EdLib_TaskProgress". All run on the caller's thread.
//
// "object" is "preset" or "ir"; folder and index are -1 when absent (a whole setlist, or the
// whole unit, for presets).

#include "foundation/KxBuffer.h"
#include "foundation/KxErr.h"
#include "foundation/KxString.h"

#include <cstdint>

class KxAudioFile;
class OrvexEditorLibrarian;
class OrvexLibrarianService;

// What an object's bytes are.
enum KxOrvexFileKind : std::int32_t {
    kKxOrvexFileUnknown = -1,
    kKxOrvexFilePreset = 0,
    kKxOrvexFileSetlist = 1,
    kKxOrvexFileBundle = 2,
    kKxOrvexFileWAV = 3,
    kKxOrvexFileAIFF = 4,
    kKxOrvexFileDevicePreset = 5,
    kKxOrvexFileIRRecord = 6,
};

// Result codes of the tasks.
constexpr KxErr KxERR_LIBRARIAN_BAD_LOCATOR = -8100;
constexpr KxErr KxERR_LIBRARIAN_BAD_OBJECT = -8101;
constexpr KxErr KxERR_LIBRARIAN_OTHER_DEVICE = -8102;
constexpr KxErr KxERR_LIBRARIAN_BAD_TYPE = -8103;
constexpr KxErr KxERR_LIBRARIAN_OFFLINE = -8207;
constexpr KxErr KxERR_LIBRARIAN_PANEL_LOCKED = -8216;

// RIFF/WAVE 3, FORM/AIFF 4, the device blob's header 5, then the envelope's schema: "KxPreset" 0,
// "KxSetlist" 1, "KxPresetBundle" 2; anything else -1.
std::int32_t KxOrvexFileType(const void* bytes, std::uint32_t length);
// The same for a file on disk; -1 when it cannot be opened.
std::int32_t KxOrvexFileTypeOfPath(const KxString& path);

// The safe save: the bytes (or the sound, in its own format) go to a new "~tmp-NNNN" file beside
// path, which is flushed to disk and then moved over path in one step. On any failure the
// temporary file is removed and path is left as it was.
KxErr KxOrvexSaveBuffer(const KxBuffer& buffer, const KxString& path);
KxErr KxOrvexSaveAudioFile(KxAudioFile& file, const KxString& path);

// A device preset blob as a preset file whose meta carries the name, the time of the export and
// the application's name and version.
KxErr KxOrvexDevicePresetToFile(OrvexEditorLibrarian* librarian, const KxBuffer& blob, const KxString& name,
                                KxBuffer& out);

// The whole file, its type and its name (the file name without an extension of up to three
// characters); the type is set also when the read fails.
KxErr readFileObject(const KxString& path, KxBuffer& buffer, std::int32_t& type, KxString& name);
// A preset file's meta name, a sound's name; -8103 for other files.
KxErr fileObjectName(const KxString& path, KxString& name);
KxErr renameFileObject(const KxString& path, const KxString& name);
// Types 0 to 4 as they are; a device blob as a preset file with the name, the time and the
// application; an impulse-response record as a 32-bit float WAV file.
KxErr bufferToFile(OrvexEditorLibrarian* librarian, const KxBuffer& buffer, std::int32_t type,
                   const KxString& path, const KxString& name);

KxErr deviceToBuffer(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, const KxString& object,
                     std::int32_t folder, std::int32_t index, KxBuffer& buffer, std::int32_t& type,
                     KxString& name);
// No front-panel lock.
KxErr deviceObjectName(OrvexLibrarianService* service, const KxString& object, std::int32_t folder,
                       std::int32_t index, KxString& name);
KxErr deviceRename(OrvexLibrarianService* service, const KxString& object, std::int32_t folder,
                   std::int32_t index, const KxString& name);
KxErr bufferToDevice(OrvexEditorLibrarian* librarian, OrvexLibrarianService* service, const KxString& object,
                     std::int32_t folder, std::int32_t index, const KxBuffer& buffer, std::int32_t type,
                     const KxString& name);
