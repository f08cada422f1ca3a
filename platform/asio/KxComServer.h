#pragma once
// The in-process server kit: a reference-counted object whose unknown can be aggregated (the
// non-delegating unknown), a class factory made from a template, the module's object and lock
// counts that DllCanUnloadNow answers from, and the register routine of ASIO drivers.
//
// Each module that links the kit keeps counts of its own.

#include "platform/asio/Com.h"

#include <atomic>

// Objects alive in the module (factories included) and LockServer locks.
long KxComObjectCount();
long KxComLockCount();

// The unknown an aggregating object hands out to its owner; it never forwards.
class INonDelegatingUnknown {
public:
    virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG NonDelegatingAddRef() = 0;
    virtual ULONG NonDelegatingRelease() = 0;

protected:
    ~INonDelegatingUnknown() = default;
};

// The base of the module's objects. The owner is the outer unknown when aggregated, else the
// object's own non-delegating unknown; the interfaces of a derived class forward their IUnknown
// slots to owner(). The object deletes itself when its count reaches 0.
class KxComUnknown : public INonDelegatingUnknown {
public:
    KxComUnknown(const char16_t* name, IUnknown* outer);
    virtual ~KxComUnknown();
    KxComUnknown(const KxComUnknown&) = delete;
    KxComUnknown& operator=(const KxComUnknown&) = delete;

    IUnknown* owner() const { return m_owner; }
    // The non-delegating unknown as an IUnknown, for the aggregating owner.
    IUnknown* nonDelegatingUnknown() { return &m_inner; }
    const char16_t* name() const { return m_name; }
    ULONG referenceCount() const { return static_cast<ULONG>(m_references.load()); }

    // IID_IUnknown gives the non-delegating unknown; anything else E_NOINTERFACE.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

private:
    class Inner : public IUnknown {
    public:
        explicit Inner(KxComUnknown* self) : m_self(self) {}
        HRESULT QueryInterface(REFIID riid, void** object) override {
            return m_self->NonDelegatingQueryInterface(riid, object);
        }
        ULONG AddRef() override { return m_self->NonDelegatingAddRef(); }
        ULONG Release() override { return m_self->NonDelegatingRelease(); }

    private:
        KxComUnknown* m_self;
    };

    const char16_t* m_name;
    Inner m_inner;
    IUnknown* m_owner;
    std::atomic<long> m_references{0};
};

// Takes a reference on the interface and hands it out.
HRESULT KxComGetInterface(IUnknown* unknown, void** object);

// One class of the module: its name, class id and create function (null with the result set
// when it fails).
struct KxComFactoryTemplate {
    const char16_t* name;
    const CLSID* clsid;
    KxComUnknown* (*create)(IUnknown* outer, HRESULT* result);
};

// DllGetClassObject and DllCanUnloadNow for a module's templates. An outer unknown may only ask
// for IID_IUnknown (CLASS_E_NOAGGREGATION otherwise).
HRESULT KxComGetClassObject(const KxComFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                            void** object);
HRESULT KxComCanUnloadNow();

// Writes HKEY_CLASSES_ROOT\CLSID\{clsid} (the description as its default value) with its
// InprocServer32 (the loaded module's path, ThreadingModel) and
// HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<registryName> (CLSID, Description). 0, or the failing
// registry result (ERROR_MOD_NOT_FOUND when the module is not loaded).
LONG KxComRegisterAsioDriver(const CLSID& clsid, const char* moduleFileName, const char* registryName,
                             const char* description, const char* threadingModel);
// Removes those keys; 0 or the failing result.
LONG KxComUnregisterAsioDriver(const CLSID& clsid, const char* moduleFileName, const char* registryName);
