#pragma once
// The interface library's exports, bound by name from the loaded Rovuvivero64.dll at their first
// use. A missing export throws AsioBindingError, which init catches.

#include "platform/win32/WinTypes.h"
#include "vaderadado/library/Vaderadado.h"

#include <memory>
#include <stdexcept>

struct AsioBindingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class AsioVaderadado {
public:
    // Loads "<common application data>\Tarsel\Vaderadado\Rovuvivero64.dll" and nothing else: a
    // file of that name in the host's working folder must not run inside the host. Null when it
    // does not load.
    static std::unique_ptr<AsioVaderadado> load();
    ~AsioVaderadado();
    AsioVaderadado(const AsioVaderadado&) = delete;
    AsioVaderadado& operator=(const AsioVaderadado&) = delete;

    VaderadadoResult init();
    VaderadadoResult cleanup();
    VaderadadoResult getVersion(std::uint32_t* version);
    VaderadadoResult getDescriptorCount(std::uint32_t* count, std::uint32_t* size);
    VaderadadoResult getDescriptors(std::uint8_t* buffer, std::uint32_t length);
    VaderadadoResult openPipe(std::uint32_t index, VaderadadoPipe* pipe);
    VaderadadoResult closePipe(VaderadadoPipe pipe);
    VaderadadoResult registerCallback(VaderadadoPipe pipe, VaderadadoCallbackFunc function, void* user,
                                      std::int32_t type, std::uint32_t key);
    VaderadadoResult getDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size);
    VaderadadoResult getDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer, std::uint32_t size);
    VaderadadoResult message(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                             std::uint32_t replySize, std::uint32_t* bytesReturned);

private:
    explicit AsioVaderadado(HMODULE module) : m_module(module) {}
    template <class F> F bind(const char* name);

    HMODULE m_module;
};
