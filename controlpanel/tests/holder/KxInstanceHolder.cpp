// A second process for the single-instance tests: takes the panel's instance, says "held" on its
// output and keeps it until it is killed. Exit code 1 when the instance is taken already.

#include "controlpanel/KxControlPanelApplet.h"
#include "platform/win32/WinSync.h"

#include <cstdio>

int main() {
    if (!KxAcquireSingleInstance()) {
        std::puts("refused");
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    for (;;) {
        Sleep(1000);
    }
}
