/*
 * Loads the interface library from a fixed folder and passes calls on to its exports. load() is
 * the way to get an object, which then owns the module handle until its destructor frees it. Each
 * wrapper goes through bind(), which looks the export up by name on every call and throws when it
 * is absent, so callers have to be ready for an exception from any wrapper.
 */
#include "asio/AsioVaderadado.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinModule.h"
#include "vaderadado/foundation/KxFileSystem.h"

#include <memory>
#include <string>

std::unique_ptr<AsioVaderadado> AsioVaderadado::load() {
    kxdrv::KxStringEx folder;
    if (kxdrv::KxFileSystem::folderPath(kxdrv::KxFileSystem::kAppData, 1, folder) != kxdrv::KX_OK) {
        return nullptr;
    }
    folder.append("\\Tarsel\\Vaderadado\\");
    folder.append("Rovuvivero64.dll");
    char16_t* path = folder.toWide();
    HMODULE module = LoadLibraryW(path);
    // The wide copy belongs to this function and is released before the handle is checked, so both
    // outcomes free it.
    kxdrv::KxStringEx::freeWide(path);
    if (module == nullptr) {
        OutputDebugStringA(
            (std::string("AsioVaderadado::load() - cannot load ") + folder.c_str() + "\n").c_str());
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<AsioVaderadado>(new AsioVaderadado(module));
}

AsioVaderadado::~AsioVaderadado() {
    // Function pointers from the library are dead after this, so pipes must be closed and
    // callbacks withdrawn earlier; releaseVaderadado() keeps that order.
    FreeLibrary(m_module);
}

// F is taken with decltype from the library's own declarations, so a changed signature shows up
// when compiling. decltype does not evaluate its operand, so the module needs no link-time import
// of these functions.
template <class F> F AsioVaderadado::bind(const char* name) {
    auto function = reinterpret_cast<F>(GetProcAddress(m_module, name));
    if (function == nullptr) {
        // The message names the missing export. The exception must not reach the host, so init(),
        // exchange() and releaseVaderadado() in the driver catch it.
        throw AsioBindingError(std::string("Rovuvivero64.dll has no ") + name);
    }
    return function;
}

VaderadadoResult AsioVaderadado::init() {
    return bind<decltype(&VaderadadoInit)>("VaderadadoInit")();
}

VaderadadoResult AsioVaderadado::cleanup() {
    return bind<decltype(&VaderadadoCleanup)>("VaderadadoCleanup")();
}

VaderadadoResult AsioVaderadado::getVersion(std::uint32_t* version) {
    return bind<decltype(&VaderadadoGetVersion)>("VaderadadoGetVersion")(version);
}

VaderadadoResult AsioVaderadado::getDescriptorCount(std::uint32_t* count, std::uint32_t* size) {
    return bind<decltype(&VaderadadoGetDescriptorCount)>("VaderadadoGetDescriptorCount")(count, size);
}

VaderadadoResult AsioVaderadado::getDescriptors(std::uint8_t* buffer, std::uint32_t length) {
    return bind<decltype(&VaderadadoGetDescriptors)>("VaderadadoGetDescriptors")(buffer, length);
}

VaderadadoResult AsioVaderadado::openPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    return bind<decltype(&VaderadadoOpenPipe)>("VaderadadoOpenPipe")(index, pipe);
}

VaderadadoResult AsioVaderadado::closePipe(VaderadadoPipe pipe) {
    return bind<decltype(&VaderadadoClosePipe)>("VaderadadoClosePipe")(pipe);
}

// `user` comes back to the callback, so it has to stay valid until the registration is withdrawn.
// The driver withdraws it by calling this again with a null function.
VaderadadoResult AsioVaderadado::registerCallback(VaderadadoPipe pipe, VaderadadoCallbackFunc function,
                                                  void* user, std::int32_t type, std::uint32_t key) {
    return bind<decltype(&VaderadadoRegisterCallback)>("VaderadadoRegisterCallback")(pipe, function, user,
                                                                                     type, key);
}

VaderadadoResult AsioVaderadado::getDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size) {
    return bind<decltype(&VaderadadoGetDevCapsSize)>("VaderadadoGetDevCapsSize")(pipe, size);
}

VaderadadoResult AsioVaderadado::getDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer, std::uint32_t size) {
    return bind<decltype(&VaderadadoGetDevCaps)>("VaderadadoGetDevCaps")(pipe, buffer, size);
}

VaderadadoResult AsioVaderadado::message(VaderadadoPipe pipe, const std::uint8_t* request,
                                         std::uint8_t* reply, std::uint32_t replySize,
                                         std::uint32_t* bytesReturned) {
    return bind<decltype(&VaderadadoMessage)>("VaderadadoMessage")(pipe, request, reply, replySize,
                                                                   bytesReturned);
}
