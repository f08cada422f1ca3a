#pragma once
// Helpers shared by the folder and shell stand-ins.

#include <string>

// The absolute folder named by an environment variable, or $HOME/underHome.
std::string WinEnvironmentFolder(const char* variable, const char* underHome);

// Makes a Linux folder and its parents; true when it exists afterwards.
bool WinMakeFolders(const std::string& path);
