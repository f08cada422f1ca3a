// The main dialog until its pages exist: it lists the devices it would show, with their driver
// settings, to the debugger output and closes. Its devices go before the bag, so every pipe is
// closed before the library is cleaned up.

#include "controlpanel/Conduit2Device.h"
#include "controlpanel/Conduit2DeviceBag.h"
#include "controlpanel/KxMainDialog.h"
#include "platform/win32/WinDebug.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

class KxPendingMainDialog : public KxMainDialog {
public:
    explicit KxPendingMainDialog(std::uint16_t productId) : m_productId(productId) {}

    LONG_PTR run() override {
        Conduit2DeviceBag bag;
        std::vector<std::unique_ptr<Conduit2Device>> devices;
        for (std::uint32_t i = 0; i < bag.count(); ++i) {
            devices.push_back(std::make_unique<Conduit2Device>(bag, bag.descriptor(i)));
        }
        char line[512];
        std::snprintf(line, sizeof line,
                      "KxMainDialog::run() - product 0x%04X requested, %u devices (status 0x%08X)\n",
                      static_cast<unsigned>(m_productId), static_cast<unsigned>(bag.count()),
                      static_cast<unsigned>(bag.status()));
        OutputDebugStringA(line);
        for (const auto& device : devices) {
            std::uint32_t bits = 24;
            std::uint32_t frames = 512;
            std::uint32_t packets = 0;
            device->getAsioSettings(bits, frames);
            device->getPacketsPerQuantum(packets);
            std::snprintf(
                line, sizeof line,
                "KxMainDialog::run() - device %s \"%s\" 0x%04X: ASIO %u bits, %u frames, %u packets\n",
                device->indexText(), device->name(), static_cast<unsigned>(device->productId() & 0xFFFF),
                static_cast<unsigned>(bits), static_cast<unsigned>(frames), static_cast<unsigned>(packets));
            OutputDebugStringA(line);
        }
        devices.clear();
        return 0;
    }

private:
    std::uint16_t m_productId;
};

} // namespace

KxMainDialog* KxMainDialog::create(HWND, std::uint16_t productId, LPARAM) {
    return new KxPendingMainDialog(productId);
}
