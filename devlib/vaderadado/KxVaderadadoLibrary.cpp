/*
 * Forwards calls to a separately loaded module through a table of function pointers. bind()
 * resolves all the names into a local table and publishes it through one atomic pointer only when
 * none is missing. The forwarding methods load that pointer once, without a lock, and return
 * kFailed while it is null. Tables are never changed or freed after publication, so a call running
 * during a rebind finishes on the table it started with.
 */
#include "devlib/vaderadado/KxVaderadadoLibrary.h"

#include "platform/win32/WinModule.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

using Lib = KxVaderadadoLibrary;

// Holds function pointers and nothing else, which lets bind() compare two tables bytewise. A field
// added here also needs its lookup in bind(), or it stays null in a published table.
struct Exports {
    Lib::Result (*init)();
    Lib::Result (*cleanup)();
    Lib::Result (*getDescriptorCount)(std::uint32_t*, std::uint32_t*);
    Lib::Result (*getDescriptors)(std::uint8_t*, std::uint32_t);
    Lib::Result (*openPipe)(std::uint32_t, Lib::Pipe*);
    Lib::Result (*closePipe)(Lib::Pipe);
    Lib::Result (*getApplicationId)(Lib::Pipe, std::uint32_t*);
    Lib::Result (*message)(Lib::Pipe, const std::uint8_t*, std::uint8_t*, std::uint32_t, std::uint32_t*);
    Lib::Result (*registerCallback)(Lib::Pipe, Lib::Callback, void*, std::int32_t, std::uint32_t);
};

// Each binding is kept for the life of the process: a caller may still hold the previous one.
std::atomic<const Exports*> gExports{nullptr};
// Serialises binders only; the forwarding calls do not take it.
std::mutex gBindMutex;
// The vector itself is allocated and never deleted, so no static destructor takes the tables away
// from threads still calling at process exit.
std::vector<const Exports*>* gBindings = new std::vector<const Exports*>;

// The pointer type is deduced from the field passed in, so the signature in Exports is the only
// one used for the call. GetProcAddress checks the name, not the signature.
template <typename F> bool look(HMODULE module, const char* name, F& function) {
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    return function != nullptr;
}

// The acquire load pairs with the release store in bind(), so a reader that sees the pointer also
// sees the filled table behind it.
const Exports* bound() {
    return gExports.load(std::memory_order_acquire);
}

} // namespace

// Assembles the value bytewise, so the record needs no alignment and host byte order does not
// matter: bytes 14 02 00 00 (hex) give 0x214, which is 532. The casts come before the shifts so
// that a high top byte is not shifted into the sign of an int. The caller must ensure that offset
// + 4 lies within the record.
std::uint32_t KxVaderadadoLibrary::readU32(const std::uint8_t* record, std::uint32_t offset) {
    const std::uint8_t* at = record + offset;
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// The inverse of readU32, lowest byte first: 532 is stored as 14 02 00 00 (hex).
void KxVaderadadoLibrary::writeU32(std::uint8_t* record, std::uint32_t offset, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        record[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bool KxVaderadadoLibrary::samePath(const std::uint8_t* descriptorA, const std::uint8_t* descriptorB) {
    const char* a = reinterpret_cast<const char*>(descriptorA + kDescriptorDevicePath);
    const char* b = reinterpret_cast<const char*>(descriptorB + kDescriptorDevicePath);
    // A field without its NUL is compared to its end, never beyond the record.
    return strnlen(a, kDescriptorTextField) == strnlen(b, kDescriptorTextField) &&
           std::strncmp(a, b, kDescriptorTextField) == 0;
}

bool KxVaderadadoLibrary::bind(HMODULE module) {
    if (module == nullptr) {
        return false;
    }
    Exports exports{};
    // The chain stops at the first missing name. Everything so far has gone into the local table,
    // so the published binding is untouched.
    if (!look(module, "VaderadadoInit", exports.init) ||
        !look(module, "VaderadadoCleanup", exports.cleanup) ||
        !look(module, "VaderadadoGetDescriptorCount", exports.getDescriptorCount) ||
        !look(module, "VaderadadoGetDescriptors", exports.getDescriptors) ||
        !look(module, "VaderadadoOpenPipe", exports.openPipe) ||
        !look(module, "VaderadadoClosePipe", exports.closePipe) ||
        !look(module, "VaderadadoGetApplicationId", exports.getApplicationId) ||
        !look(module, "VaderadadoMessage", exports.message) ||
        !look(module, "VaderadadoRegisterCallback", exports.registerCallback)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(gBindMutex);
    const Exports* current = bound();
    // Binding the same module again resolves to the same addresses, so the current table is kept
    // and repeated calls do not grow the list.
    if (current != nullptr && std::memcmp(current, &exports, sizeof exports) == 0) {
        return true;
    }
    // The table is complete and stored in the list before the release store makes it visible to
    // callers.
    gBindings->push_back(new Exports(exports));
    gExports.store(gBindings->back(), std::memory_order_release);
    return true;
}

// Once true this stays true, because no code here stores null again.
bool KxVaderadadoLibrary::isBound() {
    return bound() != nullptr;
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::init() {
    // The pointer is loaded once into a local, so the null test and the call use the same table
    // even if bind() publishes another in between. The other forwarding methods follow the same
    // pattern.
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->init();
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::cleanup() {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->cleanup();
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::getDescriptorCount(std::uint32_t* count,
                                                                    std::uint32_t* descriptorSize) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->getDescriptorCount(count, descriptorSize);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::getDescriptors(std::uint8_t* buffer,
                                                                std::uint32_t byteLength) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->getDescriptors(buffer, byteLength);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::openPipe(std::uint32_t index, Pipe* pipe) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->openPipe(index, pipe);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::closePipe(Pipe pipe) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->closePipe(pipe);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::getApplicationId(Pipe pipe, std::uint32_t* applicationId) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->getApplicationId(pipe, applicationId);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::message(Pipe pipe, const std::uint8_t* request,
                                                         std::uint8_t* reply, std::uint32_t replySize,
                                                         std::uint32_t* bytesReturned) {
    const Exports* e = bound();
    // Pointers and sizes pass through unchecked, and the library's own result code comes back
    // unchanged.
    return e == nullptr ? kFailed : e->message(pipe, request, reply, replySize, bytesReturned);
}

KxVaderadadoLibrary::Result KxVaderadadoLibrary::registerCallback(Pipe pipe, Callback function, void* user,
                                                                  std::int32_t type, std::uint32_t key) {
    const Exports* e = bound();
    return e == nullptr ? kFailed : e->registerCallback(pipe, function, user, type, key);
}
