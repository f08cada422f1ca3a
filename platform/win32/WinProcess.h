#pragma once
// Processes. CreateProcessA splits its command line as Windows programs do (blanks separate
// arguments, double quotes group them) and starts the program with posix_spawn, never through a
// shell. The control-panel line "Rundll32.exe shell32.dll,Control_RunDLL <applet>.cpl,<n>,<args>"
// starts the control-panel host program instead: KxControlPanelHost in the system folder, given
// the applet, <n> and <args> as its three arguments. Both handles of the result are waitable and
// become signalled when the process ends.

#include "platform/win32/WinTypes.h"

#include <string>
#include <vector>

struct STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};

// The application name must be null (the program comes from the command line); the attributes,
// the inheritance flag, the creation flags, the environment and the start-up information are
// accepted and not used. A program that cannot be started: FALSE with ERROR_FILE_NOT_FOUND.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};

// As CreateProcessA, with the texts in UTF-16.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// STILL_ACTIVE while the process runs; a process ended by a signal gives 128 + the signal.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// The arguments of a command line, split as CreateProcessA splits them.
std::vector<std::string> WinSplitCommandLine(const std::string& line);

// The Linux path of the control-panel host program.
std::string WinControlPanelHostPath();
