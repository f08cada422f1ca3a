// The exports of the driver module.

#include "asio/AsioRegistration.h"
#include "asio/AsioZeVadezideruDrv.h"
#include "platform/asio/KxComServer.h"

// C linkage keeps the names unmangled, so GetProcAddress finds them by their plain spelling;
// default visibility exports them from the shared object.
#define ASIO_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const KxComFactoryTemplate kTemplates[] = {
    {asioFloorUnitConfig().driverNameWide, &asioFloorUnitConfig().classId, &AsioZeVadezideruDrv::create},
};

} // namespace

ASIO_EXPORT HRESULT DllRegisterServer() {
    return asioRegisterServer(asioFloorUnitConfig());
}

ASIO_EXPORT HRESULT DllUnregisterServer() {
    return asioUnregisterServer(asioFloorUnitConfig());
}

ASIO_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
    // The 1 is the number of rows in kTemplates and must grow with the table, or added classes are
    // not found.
    return KxComGetClassObject(kTemplates, 1, clsid, riid, object);
}

ASIO_EXPORT HRESULT DllCanUnloadNow() {
    return KxComCanUnloadNow();
}

ASIO_EXPORT BOOL DllMain(HMODULE, DWORD, void*) {
    return TRUE;
}
