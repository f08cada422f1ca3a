/*
 * Tests the server kit and the loader against each other in one process: a small Probe class is
 * served through two functions registered as the exports of a module, so the loader reaches them
 * by module path as it would those of a real library. KX_MACHINE_ROOT points into a test folder
 * while a test runs. TearDown checks that no probe and no counted object is left, so a test must
 * release what it takes.
 */
#include "platform/asio/KxAsioHost.h"
#include "platform/asio/KxComLoader.h"
#include "platform/asio/KxComServer.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinRegistryStore.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

constexpr CLSID kProbeClass = {0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01}};
constexpr GUID kProbeInterface = {
    0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

class IProbe : public IUnknown {
public:
    virtual int value() = 0;

protected:
    ~IProbe() = default;
};

// Counted apart from the kit's own tally, which includes factories, so a test can tell a live
// probe from a live factory.
int gProbesAlive = 0;

// A server object as drivers write them: the interface forwards IUnknown to the owner.
class Probe : public IProbe, public KxComUnknown {
public:
    explicit Probe(IUnknown* outer) : KxComUnknown(u"Probe", outer) { ++gProbesAlive; }
    ~Probe() override { --gProbesAlive; }

    // Alone, the owner is the probe's own inner unknown and the query ends in
    // NonDelegatingQueryInterface below; aggregated, it goes to the outer object.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        return owner()->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return owner()->AddRef(); }
    ULONG Release() override { return owner()->Release(); }
    int value() override { return 42; }

    HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
        // The class id is accepted as an interface id too, since ASIO hosts ask for a driver with
        // its class id in both places.
        if (riid == kProbeInterface || riid == kProbeClass) {
            return KxComGetInterface(static_cast<IProbe*>(this), object);
        }
        return KxComUnknown::NonDelegatingQueryInterface(riid, object);
    }

    static KxComUnknown* create(IUnknown* outer, HRESULT* result) {
        *result = S_OK;
        return new Probe(outer);
    }
};

const KxComFactoryTemplate kTemplates[] = {{u"Probe", &kProbeClass, &Probe::create}};

HRESULT probeGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    return KxComGetClassObject(kTemplates, 1, clsid, riid, object);
}

HRESULT probeCanUnloadNow() {
    return KxComCanUnloadNow();
}

// An outer object that aggregates a probe and hands out its interface as its own.
class Outer : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown) {
            return KxComGetInterface(this, object);
        }
        return m_inner->QueryInterface(riid, object);
    }
    ULONG AddRef() override { return ++m_references; }
    // The count is only reported: the test keeps this object on its stack, so reaching 0 must not
    // delete it.
    ULONG Release() override { return --m_references; }

    ULONG m_references = 1;
    IUnknown* m_inner = nullptr;
};

class KxCom : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before the module is registered, and TearDown unsets it after the
        // module is gone.
        setenv("KX_MACHINE_ROOT", (m_folder.host() + "/machine").c_str(), 1);
        registerModule();
    }
    void TearDown() override {
        if (m_module != nullptr) {
            WinUnregisterModule(m_module);
        }
        EXPECT_EQ(gProbesAlive, 0);
        EXPECT_EQ(KxComObjectCount(), 0);
        unsetenv("KX_MACHINE_ROOT");
    }
    void registerModule() {
        m_module = WinRegisterModule(u"C:\\Drivers\\KxComProbe.dll",
                                     {{"DllGetClassObject", reinterpret_cast<void*>(&probeGetClassObject)},
                                      {"DllCanUnloadNow", reinterpret_cast<void*>(&probeCanUnloadNow)}});
    }

    KxTestFolder m_folder;
    HMODULE m_module = nullptr;
};

TEST_F(KxCom, RegistrationWritesAndRemovesTheKeys) {
    ASSERT_EQ(KxComRegisterAsioDriver(kProbeClass, "KxComProbe.dll", "Probe Driver", "Probe Description",
                                      "Apartment"),
              ERROR_SUCCESS);
    std::string path;
    ASSERT_TRUE(KxComModulePath(kProbeClass, path));
    // The path comes back in lower case although the module was registered as KxComProbe.dll; the
    // driver name below does the same.
    EXPECT_NE(path.find("kxcomprobe.dll"), std::string::npos) << path;

    const std::u16string classKey =
        u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{11223344-5566-7788-99AA-"
        u"BBCCDDEEFF01}";
    std::u16string text;
    ASSERT_TRUE(WinRegistryStore(classKey).queryString(u"@", text));
    EXPECT_EQ(text, u"Probe Description");
    ASSERT_TRUE(WinRegistryStore(classKey + u"\\InprocServer32").queryString(u"ThreadingModel", text));
    EXPECT_EQ(text, u"Apartment");
    WinRegistryStore asio(u"\\Registry\\Machine\\SOFTWARE\\ASIO\\Probe Driver");
    ASSERT_TRUE(asio.queryString(u"CLSID", text));
    EXPECT_EQ(text, u"{11223344-5566-7788-99AA-BBCCDDEEFF01}");
    ASSERT_TRUE(asio.queryString(u"Description", text));
    EXPECT_EQ(text, u"Probe Description");

    const std::vector<KxAsioDriverEntry> drivers = KxAsioListDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0].name, "probe driver");
    EXPECT_EQ(drivers[0].clsid, kProbeClass);

    ASSERT_EQ(KxComUnregisterAsioDriver(kProbeClass, "KxComProbe.dll", "Probe Driver"), ERROR_SUCCESS);
    EXPECT_FALSE(KxComModulePath(kProbeClass, path));
    EXPECT_FALSE(WinRegistryStore(classKey).exists());
    EXPECT_FALSE(asio.exists());
    EXPECT_TRUE(KxAsioListDrivers().empty());
    // Nothing left to remove, and a module that is not loaded cannot register.
    EXPECT_EQ(KxComUnregisterAsioDriver(kProbeClass, "KxComProbe.dll", "Probe Driver"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(KxComRegisterAsioDriver(kProbeClass, "Missing.dll", "X", "X", "Apartment"),
              ERROR_MOD_NOT_FOUND);
}

TEST_F(KxCom, TheLoaderCreatesByClassIdAndUnloadsAfterTheLastRelease) {
    KxComObject object;
    // Nothing is registered yet, so create() stops at the registry lookup.
    EXPECT_EQ(object.create(kProbeClass, kProbeInterface), REGDB_E_CLASSNOTREG);
    ASSERT_EQ(KxComRegisterAsioDriver(kProbeClass, "KxComProbe.dll", "Probe", "Probe", "Apartment"),
              ERROR_SUCCESS);

    ASSERT_EQ(object.create(kProbeClass, kProbeInterface), S_OK);
    auto* probe = object.as<IProbe>();
    EXPECT_EQ(probe->value(), 42);
    EXPECT_EQ(gProbesAlive, 1);
    // The factory is gone: only the object counts.
    EXPECT_EQ(KxComObjectCount(), 1);
    EXPECT_EQ(probe->AddRef(), 2u);
    EXPECT_EQ(probeCanUnloadNow(), S_FALSE);
    // A reference still held keeps the module.
    EXPECT_FALSE(object.release());
    EXPECT_EQ(gProbesAlive, 1);
    EXPECT_EQ(probe->Release(), 0u);
    EXPECT_EQ(gProbesAlive, 0);
    // The loader's object pointer is already null here; this call only asks the module again,
    // which now agrees.
    EXPECT_TRUE(object.release());

    // An interface the object lacks frees it again at once.
    KxComObject refused;
    // The probe is made before the query refuses IID_IClassFactory: its count goes 0, 1 and back
    // to 0, which deletes it.
    EXPECT_EQ(refused.create(kProbeClass, IID_IClassFactory), E_NOINTERFACE);
    EXPECT_EQ(gProbesAlive, 0);
    EXPECT_EQ(refused.get(), nullptr);
}

TEST_F(KxCom, FactoryLocksAndClassIds) {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(probeGetClassObject(kProbeInterface, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(probeGetClassObject(kProbeClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    EXPECT_EQ(probeCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    // The lock outlives the factory: the object count drops to 0, and the lock count of 1 alone
    // keeps the module.
    factory->Release();
    EXPECT_EQ(KxComLockCount(), 1);
    EXPECT_EQ(probeCanUnloadNow(), S_FALSE);
    // Locks belong to the module, so a second factory can take back the lock set through the
    // first. The IID_IUnknown query also yields the factory itself, which is why the pointer can
    // be used as an IClassFactory.
    ASSERT_EQ(probeGetClassObject(kProbeClass, IID_IUnknown, reinterpret_cast<void**>(&factory)), S_OK);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(probeCanUnloadNow(), S_OK);
}

TEST_F(KxCom, AnAggregatedObjectDelegatesToItsOwner) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(probeGetClassObject(kProbeClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    Outer outer;
    // Starts non-null to show that the refused call clears it.
    void* refused = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, kProbeInterface, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    // m_inner receives the probe's non-delegating unknown with a count of 1, the reference
    // released at the end.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_inner)), S_OK);
    factory->Release();
    EXPECT_EQ(gProbesAlive, 1);

    // The inner unknown is counted apart from the owner.
    IProbe* probe = nullptr;
    // The outer object passes the query to m_inner, and the reference taken on the probe's
    // interface is forwarded to the owner, so the outer count goes from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(kProbeInterface, reinterpret_cast<void**>(&probe)), S_OK);
    EXPECT_EQ(probe->value(), 42);
    EXPECT_EQ(outer.m_references, 2u);
    // The probe's own IUnknown slots reach the owner: IID_IUnknown answers the outer object.
    IUnknown* identity = nullptr;
    ASSERT_EQ(probe->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity, &outer);
    // identity and probe each hold a reference on the outer object, so its count goes 3, 2, 1
    // while the probe's own count stays at 1.
    identity->Release();
    probe->Release();
    EXPECT_EQ(outer.m_references, 1u);
    EXPECT_EQ(gProbesAlive, 1);
    EXPECT_EQ(outer.m_inner->Release(), 0u);
    EXPECT_EQ(gProbesAlive, 0);
}

} // namespace
