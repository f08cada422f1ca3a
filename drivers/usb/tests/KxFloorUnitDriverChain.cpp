/*
 * Lays out the files under the root first and registers the linked-in DriverEntry last, so a copy
 * that throws leaves no module registered.
 */
#include "drivers/usb/tests/KxFloorUnitDriverChain.h"

#include "platform/kernel/IoWdm.h"

#include <filesystem>
#include <fstream>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

HMODULE KxInstallFloorUnitDriverChain(const std::string& root) {
    const std::string library = root + "/ProgramData/Tarsel/Vaderadado";
    const std::string system = root + "/Windows/System32";
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(system);
    // Throws if the target exists, so each call needs a root without these modules.
    std::filesystem::copy_file(KX_LIBRARY_MODULE, library + "/Vaderadado.so");
    std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
    // The library value omits the copied file's "64.so" ending; the temporary stream closes with
    // this statement, before registration.
    std::ofstream(system + "/kxconfig.xml")
        << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
    return WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
}
