/*
 * Finds the server of a class id in the registry, loads its module and has that module's class
 * factory make one object, which KxComObject then holds together with the module. create() begins
 * with release(), so the object of an earlier call goes first, and a step that fails ends the
 * sequence with an error code. release() drops the object before it asks the module about
 * unloading, since the object's code lives in that module.
 */
#include "platform/asio/KxComLoader.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinRegistry.h"

bool KxComModulePath(const CLSID& clsid, std::string& path) {
    const std::string key = "CLSID\\" + KxGuidToString(clsid) + "\\InprocServer32";
    HKEY opened = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, key.c_str(), &opened) != ERROR_SUCCESS) {
        return false;
    }
    char text[1024] = {};
    DWORD size = sizeof text;
    DWORD type = 0;
    const LSTATUS status =
        RegQueryValueExA(opened, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(opened);
    // An empty default value counts as no registration, as does a type other than REG_SZ.
    if (status != ERROR_SUCCESS || type != REG_SZ || text[0] == 0) {
        return false;
    }
    path = text;
    return true;
}

HRESULT KxComObject::create(const CLSID& clsid, REFIID riid) {
    release();
    if (!KxComModulePath(clsid, m_path)) {
        return REGDB_E_CLASSNOTREG;
    }
    m_module = LoadLibraryA(m_path.c_str());
    if (m_module == nullptr) {
        OutputDebugStringA(("KxComObject::create() - cannot load " + m_path + "\n").c_str());
        return CO_E_DLLNOTFOUND;
    }
    auto getClassObject =
        reinterpret_cast<KxDllGetClassObject>(GetProcAddress(m_module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        FreeLibrary(m_module);
        m_module = nullptr;
        return CO_E_ERRORINDLL;
    }
    IClassFactory* factory = nullptr;
    HRESULT result = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(result)) {
        result = factory->CreateInstance(nullptr, riid, &m_object);
        factory->Release();
    }
    // Whether the factory or the object was refused, no object exists here, so release() has only
    // the module to give back.
    if (FAILED(result)) {
        m_object = nullptr;
        release();
    }
    return result;
}

bool KxComObject::release() {
    if (m_object != nullptr) {
        static_cast<IUnknown*>(m_object)->Release();
        m_object = nullptr;
    }
    if (m_module == nullptr) {
        return false;
    }
    auto canUnloadNow = reinterpret_cast<KxDllCanUnloadNow>(GetProcAddress(m_module, "DllCanUnloadNow"));
    // On a refusal m_module is kept, so a later release() can ask again. A module without the
    // export is freed at once.
    if (canUnloadNow != nullptr && canUnloadNow() != S_OK) {
        return false;
    }
    FreeLibrary(m_module);
    m_module = nullptr;
    return true;
}
