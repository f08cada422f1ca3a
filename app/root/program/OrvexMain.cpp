// The editor program: its shell around the root object.

#include "app/root/Orvex.h"
#include "app/root/WindowScreenshot.h"
#include "app/shell/ApplicationShell.h"

int main(int argc, char** argv) {
    return runApplicationShell(argc, argv, [](FileOpenRequestWatcher* watcher) {
        auto* root = new Orvex(watcher);
        WindowScreenshot::fromEnvironment(root);
        return root;
    });
}
