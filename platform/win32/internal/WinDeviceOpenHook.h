#pragma once
// Installs the device layer's open hook into CreateFileW, once, when the first interface is
// registered.

void winDeviceInstallOpenHook();
