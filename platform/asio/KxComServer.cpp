/*
 * Runs the server side of a COM module: KxComGetClassObject finds the template of a class id and
 * wraps it in a factory, the factory calls the template's create function, and the object made
 * lives by its own reference count. Factories and objects start at a count of 0 and are first
 * counted by the code that hands them out. Constructors and destructors keep a module-wide tally
 * which, with the LockServer tally, decides whether the module may unload. The registration pair
 * writes and removes the keys by which hosts find the module.
 */
#include "platform/asio/KxComServer.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinRegistry.h"

#include <cstring>
#include <string>

namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

class ClassFactory : public IClassFactory {
public:
    explicit ClassFactory(const KxComFactoryTemplate& classTemplate) : m_template(classTemplate) {
        ++gObjects;
    }
    virtual ~ClassFactory() { --gObjects; }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            return KxComGetInterface(this, object);
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_references); }
    ULONG Release() override {
        // The count is copied to left because m_references is gone once the factory has deleted
        // itself.
        const long left = --m_references;
        if (left == 0) {
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // An aggregating owner needs the non-delegating unknown, whose count does not lead back to
        // the owner, so it may ask for nothing but IID_IUnknown.
        if (outer != nullptr && riid != IID_IUnknown) {
            return CLASS_E_NOAGGREGATION;
        }
        HRESULT result = S_OK;
        KxComUnknown* created = m_template.create(outer, &result);
        if (created == nullptr) {
            // A create function that returns null without a failure code is reported as
            // E_OUTOFMEMORY, so the caller never sees success with no object.
            return FAILED(result) ? result : E_OUTOFMEMORY;
        }
        // Held across the query, so a refused interface frees the object.
        created->NonDelegatingAddRef();
        result = created->NonDelegatingQueryInterface(riid, object);
        created->NonDelegatingRelease();
        return result;
    }

    HRESULT LockServer(BOOL lock) override {
        if (lock) {
            ++gLocks;
        } else {
            --gLocks;
        }
        return S_OK;
    }

private:
    const KxComFactoryTemplate& m_template;
    std::atomic<long> m_references{0};
};

LONG setText(HKEY key, const char* name, const std::string& text) {
    // The size of REG_SZ data includes the terminating null, so a text of 9 bytes is stored as 10.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
}

// Creates root\path and sets its values; the key is closed again.
LONG writeKey(HKEY root, const std::string& path, const char* name1, const std::string& text1,
              const char* name2, const std::string& text2) {
    HKEY key = nullptr;
    LONG result = RegCreateKeyA(root, path.c_str(), &key);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    result = setText(key, name1, text1);
    if (result == ERROR_SUCCESS && name2 != nullptr) {
        result = setText(key, name2, text2);
    }
    RegCloseKey(key);
    return result;
}

} // namespace

long KxComObjectCount() {
    return gObjects.load();
}

long KxComLockCount() {
    return gLocks.load();
}

// Without an outer unknown the owner is the object's own m_inner, so forwarded calls land in the
// NonDelegating methods; with one they go to the outer object.
KxComUnknown::KxComUnknown(const char16_t* name, IUnknown* outer)
    : m_name(name), m_inner(this), m_owner(outer != nullptr ? outer : &m_inner) {
    ++gObjects;
}

KxComUnknown::~KxComUnknown() {
    --gObjects;
}

HRESULT KxComUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown) {
        // m_inner is handed out rather than the owner, so the reference is taken on this object
        // even when it is aggregated.
        return KxComGetInterface(&m_inner, object);
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG KxComUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_references);
}

ULONG KxComUnknown::NonDelegatingRelease() {
    const long left = --m_references;
    if (left == 0) {
        // Held at 1 while the destructor runs, so a release from inside it cannot recurse.
        m_references = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(left);
}

HRESULT KxComGetInterface(IUnknown* unknown, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = unknown;
    // AddRef goes through the pointer being handed out, so the reference lands where that
    // interface forwards it: for the own interfaces of an aggregated object, on the owner.
    unknown->AddRef();
    return S_OK;
}

HRESULT KxComGetClassObject(const KxComFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                            void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < count; ++i) {
        if (*templates[i].clsid == clsid) {
            // The factory starts at 0 and KxComGetInterface brings it to 1, the caller's
            // reference; the matching Release deletes it.
            auto* factory = new ClassFactory(templates[i]);
            return KxComGetInterface(factory, object);
        }
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT KxComCanUnloadNow() {
    return gObjects.load() == 0 && gLocks.load() == 0 ? S_OK : S_FALSE;
}

LONG KxComRegisterAsioDriver(const CLSID& clsid, const char* moduleFileName, const char* registryName,
                             const char* description, const char* threadingModel) {
    const std::u16string file = WinUtf8ToUtf16(moduleFileName != nullptr ? moduleFileName : "");
    // The path written is that of the module already loaded in this process, so a bare file name
    // will do, and a module that is not loaded ends the call before a key is touched.
    HMODULE module = GetModuleHandleW(file.c_str());
    char16_t path[1024] = {};
    if (module == nullptr || GetModuleFileNameW(module, path, 1024) == 0) {
        return ERROR_MOD_NOT_FOUND;
    }
    const std::string classKey = "CLSID\\" + KxGuidToString(clsid);
    LONG result = writeKey(HKEY_CLASSES_ROOT, classKey, nullptr, description, nullptr, "");
    if (result == ERROR_SUCCESS) {
        result = writeKey(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", nullptr, WinUtf16ToUtf8(path),
                          "ThreadingModel", threadingModel);
    }
    if (result == ERROR_SUCCESS) {
        result = writeKey(HKEY_LOCAL_MACHINE, std::string("SOFTWARE\\ASIO\\") + registryName, "CLSID",
                          KxGuidToString(clsid), "Description", description);
    }
    return result;
}

LONG KxComUnregisterAsioDriver(const CLSID& clsid, const char*, const char* registryName) {
    const std::string classKey = "CLSID\\" + KxGuidToString(clsid);
    // The subkey goes first because RegDeleteKey refuses a key that still has subkeys. A missing
    // key does not stop the later deletes, so the leftovers of a partial registration go too; the
    // result is then that of the last delete.
    LONG result = RegDeleteKeyA(HKEY_CLASSES_ROOT, (classKey + "\\InprocServer32").c_str());
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) {
        result = RegDeleteKeyA(HKEY_CLASSES_ROOT, classKey.c_str());
    }
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) {
        result = RegDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string("SOFTWARE\\ASIO\\") + registryName).c_str());
    }
    return result;
}
