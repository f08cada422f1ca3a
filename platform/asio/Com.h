/*
 * Declares the COM types that a host and an in-process server must agree on in binary form. A host
 * asks a class factory for an object by interface id, then holds it by reference count until
 * Release. Results travel as HRESULT, whose sign tells success from failure.
 */
#pragma once
// The part of COM that in-process servers and their hosts use: result codes, IUnknown and
// IClassFactory.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinTypes.h"

using REFIID = const GUID&;
using REFCLSID = const GUID&;
using CLSID = GUID;

// S_OK, E_FAIL, E_INVALIDARG and E_POINTER come with the Windows types.
constexpr HRESULT S_FALSE = 1;
// The cast turns the unsigned literal into a negative HRESULT, which is what FAILED tests for.
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);

// Tests the sign, not equality with S_OK, so S_FALSE (1) also counts as success.
inline bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
inline bool FAILED(HRESULT result) {
    return result < 0;
}

constexpr GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    // Protected, so an object's lifetime ends through Release and not through delete on an
    // interface pointer.
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    // A non-null outer asks for aggregation; a class without it answers CLASS_E_NOAGGREGATION.
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// The exports of an in-process server.
using KxDllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using KxDllCanUnloadNow = HRESULT (*)();
using KxDllRegisterServer = HRESULT (*)();
