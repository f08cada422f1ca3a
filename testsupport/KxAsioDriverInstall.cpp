/*
 * Puts the interface library and the ASIO driver into a test's machine root, loading the first
 * before the second is loaded and registered. The system folder must already exist under the root,
 * as only the library folder is created here. Copying throws if a target file is already there, so
 * a root takes one installation.
 */
#include "testsupport/KxAsioDriverInstall.h"

#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"

#include <filesystem>

bool KxInstallAsioDriver(const std::string& root, const std::string& libraryModule,
                         const std::string& asioModule) {
    const std::string library = root + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(library);
    std::filesystem::copy_file(libraryModule, library + "/Rovuvivero64.so");
    // The module is copied as .so but loaded under its .dll name. The handle is dropped on
    // purpose, so nothing here unloads it.
    if (LoadLibraryW(WinPathFromHost(library + "/Rovuvivero64.dll").c_str()) == nullptr) {
        return false;
    }
    const std::string system = root + "/Windows/System32";
    std::filesystem::copy_file(asioModule, system + "/KxRivoQs2Asio_ZeVadezideru_x64.so");
    HMODULE module = LoadLibraryW(WinPathFromHost(system + "/KxRivoQs2Asio_ZeVadezideru_x64.dll").c_str());
    if (module == nullptr) {
        return false;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    const bool registered = registerServer != nullptr && registerServer() == S_OK;
    // The driver was loaded only for its registration call, so it is released whether or not that
    // succeeded.
    FreeLibrary(module);
    return registered;
}
