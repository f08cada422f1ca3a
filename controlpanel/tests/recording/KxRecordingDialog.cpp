/*
 * Supplies KxMainDialog::create with a dialog that shows nothing and writes down what it was
 * given. Its run() records the arguments, then opens a device bag and records its status and each
 * device's ASIO settings, and ends after an optional wait. Every line goes both to a list in
 * memory, guarded by a mutex, and to a file that another process can read.
 */
#include "controlpanel/tests/recording/KxRecordingDialog.h"

#include "controlpanel/Conduit2Device.h"
#include "controlpanel/Conduit2DeviceBag.h"
#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxMainDialog.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinSync.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace {

std::mutex gLock;
std::vector<std::string> gLines;

void record(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(gLock);
        gLines.push_back(line);
    }
    // The file is opened for appending and closed again on each call, so a line has been handed to
    // the system before run() goes on. The mutex covers the list alone.
    std::ofstream file(WinMachineRoot() + "/recorded-dialog.txt", std::ios::app);
    file << line << "\n";
}

bool fileExists(const char* path) {
    std::ifstream file(path);
    return file.good();
}

class KxRecordingDialog : public KxMainDialog {
public:
    KxRecordingDialog(HWND owner, std::uint16_t productId, LPARAM extra)
        : KxMainDialog(KxControlPanelInstance(), owner, productId, extra), m_owner(owner),
          m_productId(productId), m_extra(extra) {}

    LONG_PTR run() override {
        char line[512];
        std::snprintf(line, sizeof line, "dialog product=0x%04X owner=%s extra=%ld",
                      static_cast<unsigned>(m_productId), m_owner != nullptr ? "yes" : "no",
                      static_cast<long>(m_extra));
        record(line);
        {
            // The block ends the bag's life before the hold below, so a waiting dialog keeps no
            // device open.
            Conduit2DeviceBag bag;
            std::vector<std::unique_ptr<Conduit2Device>> devices;
            for (std::uint32_t i = 0; i < bag.count(); ++i) {
                devices.push_back(std::make_unique<Conduit2Device>(bag, bag.descriptor(i)));
            }
            std::snprintf(line, sizeof line, "bag status=0x%08X count=%u",
                          static_cast<unsigned>(bag.status()), static_cast<unsigned>(bag.count()));
            record(line);
            for (const auto& device : devices) {
                std::uint32_t bits = 0;
                std::uint32_t frames = 0;
                const VaderadadoResult result = device->getAsioSettings(bits, frames);
                std::snprintf(line, sizeof line, "device %s 0x%04X pipe=%s asio=0x%08X bits=%u frames=%u",
                              device->indexText(), static_cast<unsigned>(device->productId()),
                              device->pipe() != nullptr ? "yes" : "no", static_cast<unsigned>(result),
                              static_cast<unsigned>(bits), static_cast<unsigned>(frames));
                record(line);
            }
            // The devices close their pipes before the bag cleans the library up.
            devices.clear();
        }
        // The variable's value is the path to wait for, looked up every 10 ms with no time limit.
        if (const char* hold = std::getenv("KX_RECORDING_HOLD")) {
            record("holding");
            while (!fileExists(hold)) {
                Sleep(10);
            }
        }
        record("closed");
        return 0;
    }

private:
    HWND m_owner;
    std::uint16_t m_productId;
    LPARAM m_extra;
};

} // namespace

// The object comes from plain new and nothing here keeps a pointer to it, so deleting it is up to
// the caller.
KxMainDialog* KxMainDialog::create(HWND owner, std::uint16_t productId, LPARAM extra) {
    return new KxRecordingDialog(owner, productId, extra);
}

// Returns a copy, so the caller can go through it while another thread records.
std::vector<std::string> KxRecordedDialogLines() {
    std::lock_guard<std::mutex> lock(gLock);
    return gLines;
}

void KxClearRecordedDialogLines() {
    std::lock_guard<std::mutex> lock(gLock);
    gLines.clear();
}
