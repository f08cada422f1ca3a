#pragma once
// Files on disk, and the file system: existence, deletion, renaming, unique names, directory
// walks and special folders. Paths follow KxPath.h; a path longer than 259 UTF-16 units is
// refused with KxERR_FILE_BAD_PATH (false for the tests), never shortened.

#include "foundation/IKxFile.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxString.h"
#include "platform/win32/WinTypes.h"

#include <cstdint>

class KxFile : public IKxFile {
public:
    // Nothing is opened yet.
    explicit KxFile(const KxString& path);
    ~KxFile() override;
    KxFile(const KxFile&) = delete;
    KxFile& operator=(const KxFile&) = delete;

    // Read-only opens share reading; writable opens share nothing, create a missing file when
    // create is set, and then truncate at the window start or move to the window end to append.
    KxErr open(bool readOnly, bool create, bool truncate) override;
    KxErr close() override;
    std::uint32_t read(void* destination, std::uint32_t count) override;
    std::uint32_t write(const void* source, std::uint32_t count) override;
    // Targets beyond the end of the file (or of the window) are moved back to that end.
    std::int64_t seek(std::int64_t offset, int origin) override;
    std::int64_t tell() override;
    std::int64_t length() override;
    bool setEndOfFile() override;
    KxErr lastError() const override { return m_lastError; }
    // Writes what the system holds of the open file through to the disk.
    KxErr flush();

    // Reads the whole window into the buffer (cleared first unless read-only), opening and
    // closing the file when it is not open, otherwise keeping the position.
    KxErr readAll(KxBuffer& buffer);

    const KxString& path() const { return m_path; }

private:
    struct Handle;

    KxErr fail(KxErr error);
    KxErr failWithSystemError();
    bool position(std::int64_t& absolute);
    bool moveTo(std::int64_t absolute);
    std::int64_t windowEnd() const;
    // Cuts count so that it ends at a bounded window's end; false when nothing is left.
    bool fitToWindow(std::uint32_t& count);

    KxString m_path;
    KxErr m_lastError = KxERRSUCCESS;
    Handle* m_handle;
};

// The size of an open file, read after its buffers are flushed.
KxErr KxFileSizeOfHandle(HANDLE handle, std::int64_t& size);

// An existing entry that is not a folder.
bool KxFileExists(const KxString& path);
// An existing folder (one trailing separator ignored).
bool KxDirectoryExists(const KxString& path);

// Clears a read-only attribute and deletes the file.
KxErr KxFileDelete(const KxString& path);
// Renames a file within its folder; KxERR_FILE_EXISTS when the new name is taken by a file or a
// folder.
KxErr KxFileRename(const KxString& path, const KxString& newName);

// Moves the file at path over target in one step, replacing a target file (not a read-only one
// or a folder), and writes the change of the folder through to the disk. A failure leaves both
// as they were.
KxErr KxFileReplace(const KxString& path, const KxString& target);
// A path folder\prefixNNNN (four digits) that no file or folder uses yet.
KxErr KxMakeUniquePath(const KxString& folder, const KxString& prefix, KxString& path);

// Called for every entry with the folder (no trailing separator), the entry's name and whether
// it is a folder; false stops the walk (KxERR_FILE_WALK_STOPPED).
using KxDirectoryCallback = bool (*)(const KxString& folder, const KxString& name, bool isFolder,
                                     void* context);
// Skips "." and "..", and hidden and system entries.
KxErr KxEnumerateDirectory(const KxString& folder, bool recursive, KxDirectoryCallback callback,
                           void* context);

enum KxSpecialFolder {
    KxSpecialFolderTemporary = 0,
    KxSpecialFolderApplicationData = 1,
    KxSpecialFolderDocuments = 2,
};
enum KxSpecialFolderScope {
    KxSpecialFolderUser = 0,
    KxSpecialFolderAllUsers = 1,
};
// Application data and documents folders are made when missing. KxERR_FILE_BAD_FOLDER for an
// unknown kind, KxERR_FILE_UNKNOWN for the temporary folder of an unknown scope.
KxErr KxGetSpecialFolder(int kind, int scope, KxString& path);
