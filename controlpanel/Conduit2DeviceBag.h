#pragma once
// The attached devices of the panel's device family, through the interface library.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>
#include <vector>

#include "platform/win32/WinTypes.h"

// The interface library's exports that the panel uses.
struct Conduit2Library {
    VaderadadoResult (*init)() = nullptr;
    VaderadadoResult (*cleanup)() = nullptr;
    VaderadadoResult (*getVersion)(std::uint32_t* version) = nullptr;
    VaderadadoResult (*getDescriptorCount)(std::uint32_t* count, std::uint32_t* size) = nullptr;
    VaderadadoResult (*getDescriptors)(std::uint8_t* buffer, std::uint32_t byteLength) = nullptr;
    VaderadadoResult (*openPipe)(std::uint32_t index, VaderadadoPipe* pipe) = nullptr;
    VaderadadoResult (*closePipe)(VaderadadoPipe pipe) = nullptr;
    VaderadadoResult (*message)(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                                std::uint32_t replySize, std::uint32_t* bytesReturned) = nullptr;
};

// The process-wide family id: the panel's built-in product id 0x4241 until a kept device of a
// family group gives it its own.
std::uint32_t& KxFamilyId();

class Conduit2DeviceBag {
public:
    static constexpr std::uint32_t kDescriptorSize = 532;

    // Loads "<common application data>\Tarsel\Vaderadado\Vaderadado.dll" and lists the devices.
    Conduit2DeviceBag();
    // Every device made from this bag must be gone: it cleans the library up.
    virtual ~Conduit2DeviceBag();
    Conduit2DeviceBag(const Conduit2DeviceBag&) = delete;
    Conduit2DeviceBag& operator=(const Conduit2DeviceBag&) = delete;

    // The last step's result; 0x80000000 when the library did not load.
    VaderadadoResult status() const { return m_status; }
    std::uint32_t version() const { return m_version; }
    std::uint32_t count() const { return m_count; }
    // The kept device's 532-byte descriptor; null past the end.
    const std::uint8_t* descriptor(std::uint32_t index) const;
    const Conduit2Library& library() const { return m_library; }

private:
    bool load();

    HMODULE m_module = nullptr;
    Conduit2Library m_library;
    std::vector<std::uint8_t> m_descriptors;
    std::uint32_t m_count = 0;
    std::uint32_t m_version = 0;
    VaderadadoResult m_status = VADERADADO_ERR_NO_BACKEND;
    bool m_initialised = false;
};
