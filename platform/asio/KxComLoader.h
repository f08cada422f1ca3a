#pragma once
// Creating an object of an in-process server by class id, as a host does: the class id is looked
// up under HKEY_CLASSES_ROOT\CLSID\{id}\InprocServer32, the module loaded from that path, its
// DllGetClassObject asked for the factory and the factory for the object. The module is freed
// after the object's last release once its DllCanUnloadNow agrees.

#include "platform/asio/Com.h"
#include "platform/win32/WinTypes.h"

#include <string>

class KxComObject {
public:
    KxComObject() = default;
    ~KxComObject() { release(); }
    KxComObject(const KxComObject&) = delete;
    KxComObject& operator=(const KxComObject&) = delete;

    // S_OK, REGDB_E_CLASSNOTREG (no such registration), CO_E_DLLNOTFOUND (the module did not
    // load), CO_E_ERRORINDLL (it has no DllGetClassObject), or the server's own result.
    HRESULT create(const CLSID& clsid, REFIID riid);

    // The interface asked for; null when there is none.
    void* get() const { return m_object; }
    template <class T> T* as() const { return static_cast<T*>(m_object); }

    // Releases the object; then frees the module when DllCanUnloadNow answers S_OK. True when the
    // module was freed.
    bool release();

    // The module path found in the registry.
    const std::string& modulePath() const { return m_path; }

private:
    void* m_object = nullptr;
    HMODULE m_module = nullptr;
    std::string m_path;
};

// The module path registered for the class id; false when there is none.
bool KxComModulePath(const CLSID& clsid, std::string& path);
