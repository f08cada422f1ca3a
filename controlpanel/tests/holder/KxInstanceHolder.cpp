// A second process for the single-instance tests: KxInstanceHolder <ready file> <end file>. It
// takes the panel's instance, makes the ready file, and once the end file exists kills itself
// (SIGKILL) without giving the instance back. Exit code 1 when the instance is taken already.

#include "controlpanel/KxControlPanelApplet.h"
#include "platform/win32/WinSync.h"

#include <csignal>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    if (!KxAcquireSingleInstance()) {
        return 1;
    }
    std::ofstream(argv[1]) << "held\n";
    while (!std::ifstream(argv[2]).good()) {
        Sleep(10);
    }
    std::raise(SIGKILL);
    return 3;
}
