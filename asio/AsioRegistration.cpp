/*
 * Passes the configuration's names to the COM registration store and shows any refusal to the
 * user. The message box is the one place where the error code appears, because callers get 0
 * either way.
 */
#include "asio/AsioRegistration.h"

#include "platform/asio/KxComServer.h"
#include "platform/win32/WinMessageBox.h"

#include <cstdio>

HRESULT asioRegisterServer(const AsioDriverConfig& config) {
    const LONG result = KxComRegisterAsioDriver(config.classId, config.moduleFileName, config.registryName,
                                                config.description, config.threadingModel);
    if (result != 0) {
        char text[64];
        // The text with the longest possible number takes 38 characters, so it fits the buffer.
        std::snprintf(text, sizeof text, "Register Server failed ! (%d)", static_cast<int>(result));
        MessageBoxA(nullptr, text, config.driverName, MB_OK);
    }
    return 0;
}

HRESULT asioUnregisterServer(const AsioDriverConfig& config) {
    // Removal reads its own module and registry name fields, which must match what registration
    // wrote.
    const LONG result = KxComUnregisterAsioDriver(config.classId, config.unregisterModuleFileName,
                                                  config.unregisterRegistryName);
    if (result != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Unregister Server failed ! (%d)", static_cast<int>(result));
        MessageBoxA(nullptr, text, config.driverName, MB_OK);
    }
    return 0;
}
