#pragma once
// Handles of the stand-in. A HANDLE is a number, never given twice in the process, that names a
// reference-counted object of ours that knows its kind; CloseHandle works for every kind. Whoever still uses
// an object (a running thread, a request in flight) holds a reference, so closing a handle never frees memory
// under them. Other stand-ins add kinds by deriving from WinHandleObject.

#include "platform/win32/WinTypes.h"

#include <functional>
#include <memory>

// Each kind belongs to one derived class; stand-ins outside this folder's files and threads use
// Device (or add a kind of their own).
enum class WinHandleKind { File, Find, Event, Mutex, Semaphore, Thread, Device, Process };

class WinHandleObject {
public:
    explicit WinHandleObject(WinHandleKind kind) : m_kind(kind) {}
    virtual ~WinHandleObject() = default;
    WinHandleObject(const WinHandleObject&) = delete;
    WinHandleObject& operator=(const WinHandleObject&) = delete;

    WinHandleKind kind() const { return m_kind; }

    // Called once by CloseHandle, after the handle became invalid. The object itself lives on
    // until its last reference goes.
    virtual BOOL close() { return TRUE; }

private:
    WinHandleKind m_kind;
};

// Makes a new handle for the object; the handle holds one reference until CloseHandle.
HANDLE WinHandleCreate(std::shared_ptr<WinHandleObject> object);

// The object behind an open handle, or null with ERROR_INVALID_HANDLE as the last error.
std::shared_ptr<WinHandleObject> WinHandleGet(HANDLE handle);

// Sets ERROR_INVALID_HANDLE as the last error.
void WinHandleSetInvalid();

// The same, for a handle that must be of the given kind (and so of the derived type T).
template <class T> std::shared_ptr<T> WinHandleGet(HANDLE handle, WinHandleKind kind) {
    std::shared_ptr<WinHandleObject> object = WinHandleGet(handle);
    if (!object) {
        return nullptr;
    }
    if (object->kind() != kind) {
        WinHandleSetInvalid();
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}

BOOL CloseHandle(HANDLE handle);

// CreateFileW hands paths that begin with "\\?\" or "\\.\" to this hook, which the device layer
// installs; it returns a handle or INVALID_HANDLE_VALUE with the last error set. Without a hook
// such paths fail with ERROR_FILE_NOT_FOUND.
using WinDeviceOpenHook = std::function<HANDLE(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                                               DWORD creationDisposition, DWORD flagsAndAttributes)>;

// Installs the hook (an empty one removes it) and returns the previous one.
WinDeviceOpenHook WinSetDeviceOpenHook(WinDeviceOpenHook hook);

// The installed hook (empty when none).
WinDeviceOpenHook WinDeviceOpenHookGet();
