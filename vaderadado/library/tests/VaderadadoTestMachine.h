/*
 * Points the process-wide KX_MACHINE_ROOT at a private folder for one object's lifetime, so only
 * one such object should live at a time.
 */
#pragma once
// A machine root of the test's own (KX_MACHINE_ROOT) under a temporary folder, with helpers to
// put files into its system folder.

#include "platform/win32/WinFolders.h"
#include "testsupport/KxTestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class VaderadadoTestMachine {
public:
    VaderadadoTestMachine() {
        ::setenv("KX_MACHINE_ROOT", m_folder.host("machine").c_str(), 1);
        // Must follow setenv, so that the variable is already set when this runs.
        WinMachineRoot();
    }
    ~VaderadadoTestMachine() { ::unsetenv("KX_MACHINE_ROOT"); }
    // A copy's destructor would unset the variable while the original still relied on it.
    VaderadadoTestMachine(const VaderadadoTestMachine&) = delete;
    VaderadadoTestMachine& operator=(const VaderadadoTestMachine&) = delete;

    const std::string& host() const { return m_folder.host(); }
    std::string systemFolder() const { return m_folder.host("machine/Windows/System32"); }

    // Replaces any existing content; binary mode writes the bytes unchanged.
    void writeSystemFile(const std::string& name, const std::string& content) const {
        std::ofstream(systemFolder() + "/" + name, std::ios::binary) << content;
    }
    void copyToSystemFolder(const std::string& from, const std::string& name) const {
        std::filesystem::copy_file(from, systemFolder() + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

private:
    // Destroyed after the destructor body, so the variable is unset first.
    KxTestFolder m_folder;
};
