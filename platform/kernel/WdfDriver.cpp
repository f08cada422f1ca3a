/*
 * Ties a WDM driver object to its framework driver object and serves the driver's Parameters key.
 * WdfDriverCreate stores the framework object in KxFramework and fills the AddDevice, dispatch and
 * unload entries; addDevice and kxWdfDriverUnload later find the object again through that
 * pointer. Keys are framework objects, by default children of the driver, so they go away with it
 * at the latest. The newest driver is also remembered globally, for code that asks for the driver
 * while no device is current.
 */
#include "platform/kernel/WdfDriver.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxWdfInternal.h"

#include <atomic>

namespace {

// Fallback for WdfGetDriver. With several drivers loaded it names the one created last, so it is
// right only when no device is current.
std::atomic<KxWdfDriver*> g_lastDriver{nullptr};

// Length counts bytes, hence the division: a Length of 8 gives 4 characters. The terminator is not
// relied on, and a null string or buffer gives an empty result.
std::u16string text(PCUNICODE_STRING value) {
    return value == nullptr || value->Buffer == nullptr
               ? std::u16string()
               : std::u16string(value->Buffer, value->Length / sizeof(WCHAR));
}

// Calls EvtDriverDeviceAdd without a null check, because WdfDriverCreate installs this function
// only when that callback exists.
NTSTATUS addDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDevice) {
    auto* driver = static_cast<KxWdfDriver*>(driverObject->KxFramework);
    auto* init = new WDFDEVICE_INIT;
    init->driver = driver;
    init->physicalDevice = physicalDevice;
    PWDFDEVICE_INIT handle = init;
    const NTSTATUS status = driver->m_config.EvtDriverDeviceAdd(kxHandle<WDFDRIVER>(driver), handle);
    // WdfDeviceCreate takes the record; a device add that never called it leaves it here.
    if (handle == init && driverObject->DeviceObject == nullptr) {
        delete init;
    }
    return status;
}

} // namespace

// The driver's callback runs first, while its handle and child objects are still valid; only then
// is the object unhooked and deleted. With KxFramework cleared, a second call returns at once.
void kxWdfDriverUnload(PDRIVER_OBJECT driverObject) {
    auto* driver = static_cast<KxWdfDriver*>(driverObject->KxFramework);
    if (driver == nullptr) {
        return;
    }
    if (driver->m_config.EvtDriverUnload != nullptr) {
        driver->m_config.EvtDriverUnload(kxHandle<WDFDRIVER>(driver));
    }
    // The exchange clears the global only if it still names this driver: with one driver created
    // and then another, unloading the first leaves the second in place. The copy is needed because
    // a failed exchange overwrites its first argument.
    KxWdfDriver* expected = driver;
    g_lastDriver.compare_exchange_strong(expected, nullptr);
    driverObject->KxFramework = nullptr;
    kxWdfDelete(driver);
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         PWDF_OBJECT_ATTRIBUTES attributes, WDF_DRIVER_CONFIG* config, WDFDRIVER* driver) {
    // A non-null KxFramework means this driver object already has a framework driver; a second one
    // would displace the first.
    if (driverObject == nullptr || config == nullptr || driverObject->KxFramework != nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new KxWdfDriver;
    object->m_wdm = driverObject;
    // Copied, so the caller's configuration may be a local variable.
    object->m_config = *config;
    object->m_registryPath = text(registryPath);
    // Nothing has been written to the WDM driver object yet, so deleting the new object is the
    // whole rollback.
    if (!kxWdfAttach(object, attributes, nullptr)) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    driverObject->KxFramework = object;
    driverObject->DriverExtension->AddDevice = config->EvtDriverDeviceAdd != nullptr ? addDevice : nullptr;
    for (PDRIVER_DISPATCH& dispatch : driverObject->MajorFunction) {
        dispatch = kxWdfDispatch;
    }
    driverObject->DriverUnload = kxWdfDriverUnload;
    g_lastDriver = object;
    if (driver != nullptr) {
        *driver = kxHandle<WDFDRIVER>(object);
    }
    return STATUS_SUCCESS;
}

// The current device's driver wins over the global, so code running inside a KxWdfDeviceScope gets
// its own driver even if another was created later.
WDFDRIVER WdfGetDriver() {
    auto* device = static_cast<KxWdfDevice*>(kxCurrentDevice());
    return kxHandle<WDFDRIVER>(device != nullptr ? device->m_driver : g_lastDriver.load());
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER driver) {
    return kxWdf<KxWdfDriver>(driver)->m_wdm;
}

NTSTATUS WdfDriverOpenParametersRegistryKey(WDFDRIVER driver, ACCESS_MASK, PWDF_OBJECT_ATTRIBUTES attributes,
                                            WDFKEY* key) {
    if (driver == nullptr || key == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new KxWdfKey(kxWdf<KxWdfDriver>(driver)->m_registryPath + u"\\Parameters");
    if (!kxWdfAttach(object, attributes, kxWdf<KxWdfObject>(driver))) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *key = kxHandle<WDFKEY>(object);
    return STATUS_SUCCESS;
}

// The value is read into a local first, so on failure the caller's variable is untouched and can
// hold a default beforehand.
NTSTATUS WdfRegistryQueryULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG* value) {
    if (key == nullptr || valueName == nullptr || value == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    DWORD found = 0;
    if (!kxWdf<KxWdfKey>(key)->m_store.queryDword(text(valueName), found)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *value = found;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRegistryAssignULong(WDFKEY key, PCUNICODE_STRING valueName, ULONG value) {
    if (key == nullptr || valueName == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string name = text(valueName);
    // Refuses empty names and names holding '=', CR or LF before they reach the store; "a=b", for
    // example, gives STATUS_INVALID_PARAMETER.
    if (name.empty() || name.find_first_of(u"=\r\n") != std::u16string::npos) {
        return STATUS_INVALID_PARAMETER;
    }
    return kxWdf<KxWdfKey>(key)->m_store.assignDword(name, value) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Deletes the key object, so the handle must not be used afterwards.
void WdfRegistryClose(WDFKEY key) {
    WdfObjectDelete(kxHandle<WDFOBJECT>(kxWdf<KxWdfKey>(key)));
}
