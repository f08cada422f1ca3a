#pragma once
// The process-wide file-system object that callers hand to the directory walk. getFileSystem
// creates it on first use (without a lock: its callers hold the interface library's
// initialisation lock); it lives until the process ends.

#include "vaderadado/foundation/KxDrvResult.h"
#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>
#include <memory>

namespace kxdrv {

enum : KxResult {
    KX_E_FOLDER = 0x80001002,
    KX_E_IS_DIRECTORY = 0x80001017,
    KX_E_NOT_A_FILE = 0x80006000,
    KX_E_PATH_TOO_LONG = 0x80006001,
    KX_E_PATH_FORBIDDEN_CHAR = 0x80006002,
};

class KxFileSystem {
public:
    KxFileSystem();

    // The file and folder operations: paths in the system's form; 0 or a failure code (a Win32
    // error through the foundation's map, or one of the codes above).
    enum FolderKind { kTemp = 0, kAppData = 1, kDocuments = 2 };
    // Temp (variant 1: the Windows folder's Temp), application data and documents (variant 1:
    // the machine's common folder, else the user's); made when missing. Ends without separator.
    static KxResult folderPath(int kind, int variant, KxStringEx& path);
    static bool fileExists(KxStringEx& path);
    static bool directoryExists(KxStringEx& path);
    // The full path, at most 260 characters, none of / * ? " < > |.
    static KxResult validatePath(KxStringEx& path, KxStringEx& full);
    // Read-only 1, hidden 2, system 4.
    static KxResult attributes(KxStringEx& path, std::uint32_t& flags);
    static KxResult createNewFile(KxStringEx& path);
    // Clears read-only first.
    static KxResult deleteFile(KxStringEx& path);
    static KxResult moveFile(KxStringEx& from, KxStringEx& to);
    static KxResult moveFolder(KxStringEx& from, KxStringEx& to);
    static KxResult createDirectory(KxStringEx& path);
    static KxResult removeDirectory(KxStringEx& path);
    static KxResult createDirectoryChain(KxStringEx& path);
    // In the folder (empty: the temp folder), with the prefix.
    static KxResult temporaryFileName(KxStringEx& folder, KxStringEx& prefix, KxStringEx& name);

    // Path pieces; '\' and '/' both separate.
    static void appendSeparator(KxStringEx& path);
    static KxStringEx joinPath(KxStringEx& folder, KxStringEx& name);
    static KxStringEx fileName(KxStringEx& path);
    static KxStringEx folderPart(KxStringEx& path);
    static KxStringEx nameWithoutExtension(KxStringEx& path);
    // False when the extension is longer than maxChars (the name is then whole).
    static bool splitExtension(KxStringEx& path, KxStringEx& name, KxStringEx& extension,
                               std::uint32_t maxChars);
    // "name.001" -> "name"; any extension other than 1 to 3 digits stays.
    static KxStringEx stripNumericExtension(KxStringEx& path);
    // Drops " * < > ? ^ |, the full stop when asked, and / : \ unless separators are allowed.
    static KxStringEx sanitizeFileName(KxStringEx& name, bool dropFullStop, bool allowSeparators);

private:
    std::unique_ptr<std::uint8_t[]> m_block;
};

KxFileSystem* getFileSystem();
// Raise and lower the process-wide use count, which never goes below 0.
void acquireFileSystem();
void releaseFileSystem();
std::uint32_t fileSystemUseCount();

} // namespace kxdrv
