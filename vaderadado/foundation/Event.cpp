#include "vaderadado/foundation/Event.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

namespace kxdrv {

Event::~Event() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
}

bool Event::create(bool initialState, bool autoReset) {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
    }
    handle_ = CreateEventW(nullptr, autoReset ? FALSE : TRUE, initialState ? TRUE : FALSE, nullptr);
    return handle_ != nullptr;
}

bool Event::set() {
    if (handle_ == nullptr) {
        return false;
    }
    SetEvent(handle_);
    return true;
}

bool Event::reset() {
    if (handle_ == nullptr) {
        return false;
    }
    ResetEvent(handle_);
    return true;
}

bool Event::wait(std::uint32_t timeoutMs) {
    return handle_ != nullptr && WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
}

} // namespace kxdrv
