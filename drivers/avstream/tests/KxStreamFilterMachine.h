#pragma once
// A machine root with the real interface library, back-end and USB driver installed, the stream
// filter driver registered in-process above it, and one floor unit attached on the driver
// transport with its own USB face, on virtual time unless asked for real time.

#include "platform/win32/WinModule.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/library/Vaderadado.h"

#include <cstdint>
#include <optional>
#include <string>

class KxStreamFilterMachine {
public:
    struct Library {
        decltype(&VaderadadoInit) init = nullptr;
        decltype(&VaderadadoCleanup) cleanup = nullptr;
        decltype(&VaderadadoGetDescriptorCount) count = nullptr;
        decltype(&VaderadadoOpenPipe) openPipe = nullptr;
        decltype(&VaderadadoGetApplicationId) applicationId = nullptr;
        decltype(&VaderadadoClosePipe) closePipe = nullptr;
    };

    // With `usbFace` the floor unit's own USB face, otherwise the generic test model of the
    // product.
    explicit KxStreamFilterMachine(std::uint16_t productId = 0x4241, bool usbFace = true,
                                   bool virtualTime = true);
    ~KxStreamFilterMachine();
    KxStreamFilterMachine(const KxStreamFilterMachine&) = delete;
    KxStreamFilterMachine& operator=(const KxStreamFilterMachine&) = delete;

    int id() const { return m_id; }
    bool detach();
    bool surpriseRemove();
    // Loads and initialises the interface library.
    bool start();
    const Library& api() const { return m_api; }
    // The USB driver's interface path of the unit.
    std::u16string interfacePath() const;
    // A handle on the interface path with `suffix` after it; INVALID_HANDLE_VALUE and the error
    // when the open fails.
    HANDLE open(const std::u16string& suffix, DWORD* error = nullptr) const;

private:
    std::optional<KxVirtualTimeScope> m_time;
    KxTestFolder m_folder;
    HMODULE m_driver = nullptr;
    HMODULE m_library = nullptr;
    Library m_api;
    bool m_started = false;
    int m_id = 0;
};
