/*
 * Forwards each Vaderadado function to the export of the same name in the loaded module, looking
 * it up again at each call. The wrappers pass their arguments to call(), which gets the address
 * from bound() and returns the export's own result or kVaderadadoUnavailable. No address is
 * cached, so a module loaded later is picked up by the next call.
 */
#include "devlib/channel/VaderadadoImports.h"

#include "platform/win32/WinModule.h"

namespace {

template <typename Function> Function bound(const char* name) {
    // This finds only a module already in the process and loads nothing; it adds no reference
    // either.
    HMODULE module = GetModuleHandleW(u"Vaderadado.dll");
    return module != nullptr ? reinterpret_cast<Function>(GetProcAddress(module, name)) : nullptr;
}

// Calls the export of that name with the arguments, or gives kVaderadadoUnavailable.
template <typename... Arguments> VaderadadoResult call(const char* name, Arguments... arguments) {
    // The function type is built from the argument types, so each wrapper's parameters must match
    // the export exactly: VaderadadoOpenPipe yields a function taking a std::uint32_t and a
    // VaderadadoPipe*.
    auto function = bound<VaderadadoResult (*)(Arguments...)>(name);
    return function != nullptr ? function(arguments...) : kVaderadadoUnavailable;
}

} // namespace

VaderadadoResult VaderadadoInit() {
    return call("VaderadadoInit");
}

VaderadadoResult VaderadadoCleanup() {
    return call("VaderadadoCleanup");
}

VaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize) {
    return call("VaderadadoGetDescriptorCount", count, descriptorSize);
}

VaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer, std::uint32_t byteLength) {
    return call("VaderadadoGetDescriptors", buffer, byteLength);
}

VaderadadoResult VaderadadoOpenPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    return call("VaderadadoOpenPipe", index, pipe);
}

VaderadadoResult VaderadadoClosePipe(VaderadadoPipe pipe) {
    return call("VaderadadoClosePipe", pipe);
}

VaderadadoResult VaderadadoGetApplicationId(VaderadadoPipe pipe, std::uint32_t* applicationId) {
    return call("VaderadadoGetApplicationId", pipe, applicationId);
}

VaderadadoResult VaderadadoRegisterCallback(VaderadadoPipe pipe, VaderadadoCallback function, void* user,
                                            std::int32_t type, std::uint32_t key) {
    return call("VaderadadoRegisterCallback", pipe, function, user, type, key);
}

VaderadadoResult VaderadadoMessage(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                                   std::uint32_t replyCapacity, std::uint32_t* bytesReturned) {
    return call("VaderadadoMessage", pipe, request, reply, replyCapacity, bytesReturned);
}
