#include "platform/win32/WinDevice.h"

#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/internal/WinDeviceOpenHook.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One open of a device interface. The provider's file lives as long as a request or the handle
// still needs it.
class DeviceHandle : public WinHandleObject {
public:
    explicit DeviceHandle(std::shared_ptr<WinDeviceFile> file)
        : WinHandleObject(WinHandleKind::Device), m_file(std::move(file)) {}

    // False when the handle is closing; otherwise the request is counted as pending on it.
    bool track(const std::shared_ptr<WinDeviceRequest>& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_pending.push_back(request);
        return true;
    }

    void untrack(const std::shared_ptr<WinDeviceRequest>& request) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), request), m_pending.end());
    }

    WinDeviceFile& file() { return *m_file; }

    BOOL close() override {
        std::vector<std::shared_ptr<WinDeviceRequest>> pending;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            pending.swap(m_pending);
        }
        for (const auto& request : pending) {
            request->cancel();
        }
        m_file->close();
        return TRUE;
    }

private:
    std::shared_ptr<WinDeviceFile> m_file;
    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<std::shared_ptr<WinDeviceRequest>> m_pending;
};

bool isDeviceName(LPCWSTR name) {
    return name != nullptr && name[0] == u'\\' && name[1] == u'\\' && (name[2] == u'?' || name[2] == u'.') &&
           name[3] == u'\\';
}

} // namespace

void winDeviceInstallOpenHook() {
    static std::once_flag once;
    std::call_once(once, [] {
        WinSetDeviceOpenHook([](LPCWSTR path, DWORD desiredAccess, DWORD, DWORD, DWORD) {
            return WinDeviceOpen(path, desiredAccess);
        });
    });
}

HANDLE WinDeviceOpen(LPCWSTR name, DWORD desiredAccess) {
    if (!isDeviceName(name)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // "\\.\" and "\\?\" name the same device namespace.
    std::u16string path(name);
    path[2] = u'?';
    WinDeviceTree::Interface found;
    std::u16string rest;
    if (!WinDeviceTree::instance().findInterfaceForName(path, found, rest)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_GEN_FAILURE;
    std::shared_ptr<WinDeviceFile> file = found.provider->open(found.path, rest, desiredAccess, error);
    if (!file) {
        SetLastError(error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return WinHandleCreate(std::make_shared<DeviceHandle>(std::move(file)));
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    std::shared_ptr<DeviceHandle> handle = WinHandleGet<DeviceHandle>(device, WinHandleKind::Device);
    if (!handle) {
        return FALSE;
    }
    if (overlapped != nullptr || (inBuffer == nullptr && inBufferSize != 0) ||
        (outBuffer == nullptr && outBufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto request = std::make_shared<WinDeviceRequest>(controlCode, inBuffer, inBufferSize, outBufferSize);
    if (!handle->track(request)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    handle->file().control(request);
    const DWORD error = request->wait();
    handle->untrack(request);

    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    const std::vector<BYTE>& output = request->output();
    if (!output.empty()) {
        std::memcpy(outBuffer, output.data(), output.size());
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = static_cast<DWORD>(output.size());
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
