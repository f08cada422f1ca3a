/*
 * Opens device interfaces by name and runs control, read and write requests on them. An open asks
 * the device tree for the provider, whose file is wrapped in a handle object; each operation then
 * builds a request, registers it with the handle, passes it to the file and waits for it or leaves
 * it running. Overlapped transfers are remembered by their OVERLAPPED address until this call,
 * GetOverlappedResult or a close removes them. The handle's mutex guards both collections and is
 * not held while a request is waited for or cancelled.
 */
#include "platform/win32/WinDevice.h"

#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/internal/WinDeviceOpenHook.h"

#include "platform/win32/WinSync.h"

#include <algorithm>
#include <cstring>
#include <map>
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
        // Checking m_closed and adding the request share one lock with close, so a request is
        // either refused here or seen and cancelled by close.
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

    // An overlapped transfer, until its result is collected or the handle closes.
    struct Transfer {
        std::shared_ptr<WinDeviceRequest> request;
        bool read = false;
        void* buffer = nullptr;
        DWORD size = 0;
    };

    void keepTransfer(OVERLAPPED* overlapped, const Transfer& transfer) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_transfers[overlapped] = transfer;
    }

    // Finds and removes the transfer under one lock, so only one caller can collect it. With
    // onlyDone, a transfer still running stays in the map for a later call.
    bool takeTransfer(OVERLAPPED* overlapped, Transfer& out, bool onlyDone) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_transfers.find(overlapped);
        if (found == m_transfers.end() || (onlyDone && found->second.request->isPending())) {
            return false;
        }
        out = found->second;
        m_transfers.erase(found);
        return true;
    }

    bool hasTransfer(OVERLAPPED* overlapped) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_transfers.count(overlapped) != 0;
    }

    std::vector<std::shared_ptr<WinDeviceRequest>> transfers() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::shared_ptr<WinDeviceRequest>> requests;
        for (const auto& entry : m_transfers) {
            requests.push_back(entry.second.request);
        }
        return requests;
    }

    BOOL close() override {
        std::vector<std::shared_ptr<WinDeviceRequest>> pending;
        {
            // The requests are moved out under the mutex but cancelled after it is let go, because
            // a thread whose wait ends then calls untrack, which takes the same mutex. The local
            // vector keeps them alive meanwhile.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closed = true;
            pending.swap(m_pending);
            m_transfers.clear();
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
    std::map<OVERLAPPED*, Transfer> m_transfers;
};

// Kept in an OVERLAPPED's Internal while its transfer runs.
constexpr ULONG_PTR kTransferPending = 0x103;

// The end of a transfer: a read's bytes to its buffer, the count, and the request's error, which
// an overlapped transfer also keeps in its OVERLAPPED for a later GetOverlappedResult.
BOOL finishTransfer(const DeviceHandle::Transfer& transfer, DWORD* transferred, OVERLAPPED* overlapped) {
    const DWORD error = transfer.request->error();
    DWORD count = 0;
    if (error == ERROR_SUCCESS) {
        if (transfer.read) {
            const std::vector<BYTE>& output = transfer.request->output();
            count = static_cast<DWORD>(output.size());
            // An empty read may come with a null buffer, so memcpy is skipped.
            if (count != 0) {
                std::memcpy(transfer.buffer, output.data(), count);
            }
        } else {
            // A successful write counts as complete: 64 bytes handed over report 64 transferred.
            count = transfer.size;
        }
    }
    if (transferred != nullptr) {
        *transferred = count;
    }
    if (overlapped != nullptr) {
        overlapped->Internal = error;
        overlapped->InternalHigh = count;
    }
    SetLastError(error);
    return error == ERROR_SUCCESS ? TRUE : FALSE;
}

bool isDeviceName(LPCWSTR name) {
    // The checks run left to right and stop at the first mismatch, so a short name is not read
    // past its NUL. "\\.\x" passes; "\\server" fails at the third character.
    return name != nullptr && name[0] == u'\\' && name[1] == u'\\' && (name[2] == u'?' || name[2] == u'.') &&
           name[3] == u'\\';
}

} // namespace

void winDeviceInstallOpenHook() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Only the path and the access are passed on; the other three arguments of the open are
        // dropped.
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
    // Index 2 exists because isDeviceName has checked four characters. The change is made on a
    // copy, so the caller's name stays as it was.
    path[2] = u'?';
    WinDeviceTree::Interface found;
    std::u16string rest;
    if (!WinDeviceTree::instance().findInterfaceForName(path, found, rest)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // A provider that returns no file without giving an error, or that reports success, still ends
    // in ERROR_GEN_FAILURE, so a failed open never leaves a success code.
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
    // Control requests run synchronously only, so a non-null overlapped is refused. A null buffer
    // is accepted only with size 0.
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

    // On failure no output is copied and the byte count stays at the 0 set on entry.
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

BOOL WinDeviceTransfer(HANDLE device, bool read, void* buffer, DWORD size, DWORD* transferred,
                       OVERLAPPED* overlapped) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    std::shared_ptr<DeviceHandle> handle = WinHandleGet<DeviceHandle>(device, WinHandleKind::Device);
    if (!handle) {
        return FALSE;
    }
    if (buffer == nullptr && size != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A read has no input and room for size bytes of output; a write is the reverse. For 64 bytes,
    // a read passes 0 in and 64 out, a write 64 in and 0 out.
    auto request =
        std::make_shared<WinDeviceRequest>(0, read ? nullptr : buffer, read ? 0 : size, read ? size : 0);
    if (overlapped != nullptr && overlapped->hEvent != nullptr) {
        // Reset before the request starts, since a reset afterwards could wipe out the signal of a
        // transfer that finishes at once.
        ResetEvent(overlapped->hEvent);
        request->setCompletionEvent(overlapped->hEvent);
    }
    if (!handle->track(request)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const DeviceHandle::Transfer transfer{request, read, buffer, size};
    if (overlapped != nullptr) {
        // The OVERLAPPED is marked and the transfer stored before the provider sees the request,
        // so a completion during read or write finds both in place, and finishTransfer's result is
        // not overwritten by the pending mark.
        overlapped->Internal = kTransferPending;
        overlapped->InternalHigh = 0;
        handle->keepTransfer(overlapped, transfer);
    }
    if (read) {
        handle->file().read(request);
    } else {
        handle->file().write(request);
    }
    if (overlapped == nullptr) {
        request->wait();
        handle->untrack(request);
        return finishTransfer(transfer, transferred, nullptr);
    }
    DeviceHandle::Transfer done;
    // A transfer that has already finished is collected here and returns its result directly.
    // GetOverlappedResult then no longer finds it in the map and answers from the OVERLAPPED's own
    // fields.
    if (handle->takeTransfer(overlapped, done, true)) {
        done.request->wait();
        handle->untrack(request);
        return finishTransfer(done, transferred, overlapped);
    }
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    std::shared_ptr<DeviceHandle> handle = WinHandleGet<DeviceHandle>(device, WinHandleKind::Device);
    if (!handle) {
        return FALSE;
    }
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!handle->hasTransfer(overlapped)) {
        // Collected already (it completed at once): the OVERLAPPED keeps the result.
        if (overlapped->Internal == kTransferPending) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (transferred != nullptr) {
            *transferred = static_cast<DWORD>(overlapped->InternalHigh);
        }
        SetLastError(static_cast<DWORD>(overlapped->Internal));
        return overlapped->Internal == ERROR_SUCCESS ? TRUE : FALSE;
    }
    DeviceHandle::Transfer transfer;
    // Without wait, a running transfer is left in place and can be asked for again. With wait, it
    // leaves the map before the wait but stays among the pending requests, so closing the handle
    // still cancels it.
    if (!handle->takeTransfer(overlapped, transfer, !wait)) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    transfer.request->wait();
    handle->untrack(transfer.request);
    return finishTransfer(transfer, transferred, overlapped);
}

BOOL CancelIo(HANDLE device) {
    std::shared_ptr<DeviceHandle> handle = WinHandleGet<DeviceHandle>(device, WinHandleKind::Device);
    if (!handle) {
        return FALSE;
    }
    // Works on a copied list, so the mutex is free during the cancels. Only overlapped transfers
    // not yet collected are reached, not synchronous requests; they stay in the map, so their
    // outcome can still be collected. Having none to cancel is a success.
    for (const auto& request : handle->transfers()) {
        request->cancel();
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
