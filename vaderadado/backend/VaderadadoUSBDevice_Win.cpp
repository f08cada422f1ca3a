/*
 * Talks to the kernel driver through blocking DeviceIoControl requests on two handles. Messages,
 * capability queries and wake-ups go over the message handle, while readCallbacks loops on the
 * callback handle and passes what arrives to dispatchCallback. To stop or notify that loop, the
 * message handle sends a message wrapped in IM_SIMULATE_CALLBACK, which comes back as a callback.
 * The atomic handles and flags are shared between the reader and the thread that closes the
 * device.
 */
#include "vaderadado/backend/VaderadadoUSBDevice_Win.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/foundation/KxUtf8.h"

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Lines longer than 255 characters are cut by snprintf. The value is printed as eight hex digits,
// so system error 5 shows as 0x00000005.
void trace(const char* method, const char* text, unsigned value) {
    char line[256];
    std::snprintf(line, sizeof line, "VaderadadoUSBDevice_Win::%s() - %s 0x%08X", method, text, value);
    OutputDebugStringA(line);
}

// Both share flags are needed because the message and callback handles are open at the same time.
// Without FILE_FLAG_OVERLAPPED each DeviceIoControl call blocks until its request completes.
HANDLE openDriver(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Lays the values out as consecutive 32-bit little-endian words, the form of the driver's
// messages: seven values give 28 bytes.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::size_t at = 0;
    for (std::uint32_t v : values) {
        vaderadadoStoreU32(&bytes[at], v);
        at += 4;
    }
    return bytes;
}

} // namespace

// Closes nothing twice after close(), because closeHandles leaves the invalid value in each slot.
VaderadadoUSBDevice_Win::~VaderadadoUSBDevice_Win() {
    closeHandles();
}

VaderadadoResult VaderadadoUSBDevice_Win::open(const VaderadadoDeviceRecord& record) {
    // A device object is opened once; every device of the family has an object of its own.
    if (m_messageHandle != INVALID_HANDLE_VALUE || m_callbackHandle != INVALID_HANDLE_VALUE) {
        trace("open", "the device is open already:", VADERADADO_ERR_NOT_SUPPORTED);
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    VaderadadoResult result = VaderadadoUSBDevice::open(record);
    if (vaderadadoFailed(result)) {
        return result;
    }
    char16_t wide[VaderadadoDeviceRecord::kMaxDriverInterfacePath + 1];
    // The last argument counts char16_t units, not bytes; the extra element in the array leaves
    // room for the terminator.
    kxdrv::decodeUtf8ToUtf16(m_record.driverInterfacePath.c_str(), wide, sizeof wide / sizeof wide[0]);
    const std::u16string path(wide);

    m_messageHandle = openDriver(path);
    if (m_messageHandle.load() == INVALID_HANDLE_VALUE) {
        trace("open", "opening the message handle failed, system error", GetLastError());
        result = VADERADADO_ERR_DEVICE_IO;
    } else {
        // The message handle alone sets both flags. If the callback handle then fails to open, the
        // result is an I/O error and the message handle stays open until close() or the
        // destructor.
        m_handlesOpen = true;
        m_callbacksAlive = true;
    }
    m_callbackHandle = openDriver(path + u"\\" + kVaderadadoCallbackDeviceName);
    if (m_callbackHandle.load() == INVALID_HANDLE_VALUE) {
        trace("open", "opening the callback handle failed, system error", GetLastError());
        result = VADERADADO_ERR_DEVICE_IO;
    }
    return result;
}

VaderadadoResult VaderadadoUSBDevice_Win::close() {
    // The base class closes first, while the handles are still usable: wakeCallbackReader needs an
    // open message handle to reach a blocked reader.
    VaderadadoUSBDevice::close();
    closeHandles();
    return VADERADADO_OK;
}

void VaderadadoUSBDevice_Win::closeHandles() {
    // Cleared before the handles go, so a reader whose request fails on a closed handle finds the
    // flag down and leaves its loop. The exchange hands each handle to one caller, so overlapping
    // calls cannot close it twice.
    m_handlesOpen = false;
    for (std::atomic<HANDLE>* slot : {&m_messageHandle, &m_callbackHandle}) {
        const HANDLE handle = slot->exchange(INVALID_HANDLE_VALUE);
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
}

VaderadadoResult VaderadadoUSBDevice_Win::getDevCaps(std::uint8_t* buffer, std::uint32_t size) {
    const VaderadadoResult result = VaderadadoUSBDevice::getDevCaps(buffer, size);
    const HANDLE handle = m_messageHandle.load();
    // Without an open device the base class's result and buffer stand. Otherwise the driver's
    // answer overwrites the buffer and must be exactly kSize bytes long.
    if (vaderadadoFailed(result) || !m_handlesOpen || handle == INVALID_HANDLE_VALUE) {
        return result;
    }
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, KX_IOCTL_DEV_CAPS, nullptr, 0, buffer, size, &bytes, nullptr) ||
        bytes != VaderadadoDevCaps::kSize) {
        trace("getDevCaps", "the capability request failed, system error", GetLastError());
        return VADERADADO_ERR_DEVICE_IO;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice_Win::getAppId(std::uint32_t* appId) {
    if (appId == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    const HANDLE handle = m_messageHandle.load();
    if (!m_handlesOpen || handle == INVALID_HANDLE_VALUE) {
        return VADERADADO_OK;
    }
    std::uint8_t id[4];
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, id, 4, &bytes, nullptr) ||
        bytes != 4) {
        trace("getAppId", "the application id request failed, system error", GetLastError());
        return VADERADADO_ERR_DEVICE_IO;
    }
    *appId = vaderadadoLoadU32(id);
    // readCallbacks puts this id into its requests, which is how the driver knows whose callbacks
    // are wanted.
    m_appId = *appId;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice_Win::message(const std::uint8_t* request, std::uint8_t* reply,
                                                  std::uint32_t replySize, std::uint32_t* bytesReturned) {
    if (request == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    const HANDLE handle = m_messageHandle.load();
    if (handle == INVALID_HANDLE_VALUE) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    VaderadadoMessageHeader head;
    // The number of bytes sent comes from the size field of the message itself, so the caller must
    // supply a complete header and at least that many readable bytes.
    VaderadadoMessageHeader::read(request, VaderadadoMessageHeader::kSize, head);
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, KX_IOCTL_MESSAGE, const_cast<std::uint8_t*>(request), head.size, reply,
                         reply == nullptr ? 0 : replySize, &bytes, nullptr)) {
        const DWORD error = GetLastError();
        char text[128];
        std::snprintf(text, sizeof text, "%s failed, system error", getVaderadadoMessageName(head.code));
        trace("message", text, error);
        // Lack of memory is kept apart as a general failure; other system errors count as device
        // I/O errors. bytesReturned is written only on success.
        return error == ERROR_NOT_ENOUGH_MEMORY ? VADERADADO_ERR_FAIL : VADERADADO_ERR_DEVICE_IO;
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = bytes;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice_Win::registerCallback(VaderadadoCallbackFunc function, void* user,
                                                           std::uint32_t type, std::uint32_t key) {
    // Goes straight to VaderadadoDevice, past the direct base class, whose version discards the
    // registration.
    const VaderadadoResult result = VaderadadoDevice::registerCallback(function, user, type, key);
    if (vaderadadoFailed(result)) {
        trace("registerCallback", "registration failed:", result);
    }
    return result;
}

VaderadadoResult VaderadadoUSBDevice_Win::surpriseRemoval() {
    // One message inside another: the outer size 28 is a 12-byte header plus the inner 16, and the
    // inner 16 is a 12-byte header plus one word holding the reset request. The driver returns the
    // inner part as a callback, so the reset reaches the callbacks through the reader.
    const std::vector<std::uint8_t> notice =
        words({28, IM_SIMULATE_CALLBACK, 0, 16, IM_ASIO_CALLBACK, 0, kVaderadadoAsioResetRequest});
    return message(notice.data(), nullptr, 0, nullptr);
}

VaderadadoResult VaderadadoUSBDevice_Win::wakeCallbackReader() {
    const HANDLE handle = m_messageHandle.load();
    // Once the reader has seen a terminate message m_callbacksAlive is false, and a further
    // wake-up is refused here.
    if (!m_handlesOpen || !m_callbacksAlive || handle == INVALID_HANDLE_VALUE) {
        trace("wakeCallbackReader", "no reader to wake:", VADERADADO_ERR_DEVICE_IO);
        return VADERADADO_ERR_DEVICE_IO;
    }
    // The outer 24 bytes hold a 12-byte header and a bare 12-byte terminate header. Its flags are
    // 0, so the reader ends without dispatching a reset.
    const std::vector<std::uint8_t> wakeUp =
        words({24, IM_SIMULATE_CALLBACK, 0, 12, IM_CALLBACK_TERMINATE, 0});
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, KX_IOCTL_MESSAGE, const_cast<std::uint8_t*>(wakeUp.data()),
                         static_cast<DWORD>(wakeUp.size()), nullptr, 0, &bytes, nullptr)) {
        trace("wakeCallbackReader", "the wake-up failed, system error", GetLastError());
        return VADERADADO_ERR_DEVICE_IO;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoUSBDevice_Win::readCallbacks() {
    if (!m_handlesOpen) {
        // The early exits signal the start too, otherwise whoever waits for the handshake would
        // wait for a reader that has already gone.
        signalStart();
        return VADERADADO_ERR_READER_ENDED;
    }
    std::unique_ptr<VaderadadoCallbackBuffer> buffer = takeBuffer();
    if (!buffer) {
        signalStart();
        return VADERADADO_ERR_FAIL;
    }
    // Read once here: close may change the handles while this thread is left behind.
    const HANDLE callbackHandle = m_callbackHandle.load();
    bool started = false;
    bool ending = false;
    while (!ending) {
        std::uint8_t id[4];
        vaderadadoStoreU32(id, m_appId);
        DWORD bytes = 0;
        const BOOL ok = DeviceIoControl(callbackHandle, KX_IOCTL_CALLBACK, id, 4, buffer->data.data(),
                                        buffer->capacity, &bytes, nullptr);
        // A failed request counts as zero bytes, so a message left in the buffer by an earlier
        // round is not dispatched again.
        buffer->bytesReceived = ok ? bytes : 0;
        if (buffer->bytesReceived >= VaderadadoMessageHeader::kSize) {
            VaderadadoMessageHeader head;
            VaderadadoMessageHeader::read(buffer->data.data(), buffer->bytesReceived, head);
            // Formatted only for a reader of the output: this runs before every callback.
            if (WinDebugOutputWanted()) {
                OutputDebugStringA((std::string("VaderadadoUSBDevice_Win::readCallbacks() - ") +
                                    getVaderadadoMessageName(head.code))
                                       .c_str());
            }
            if (head.code == IM_CALLBACK_TERMINATE) {
                m_callbacksAlive = false;
                if ((head.flags & kVaderadadoTerminateWithReset) != 0) {
                    // The terminate message is replaced in the same buffer by a 16-byte reset
                    // request, so the callbacks see an ordinary ASIO message before the loop ends.
                    const std::vector<std::uint8_t> reset =
                        words({16, IM_ASIO_CALLBACK, 0, kVaderadadoAsioResetRequest});
                    std::copy(reset.begin(), reset.end(), buffer->data.begin());
                    dispatchCallback(buffer->data.data());
                }
                ending = true;
            } else {
                dispatchCallback(buffer->data.data());
            }
        } else if (!started) {
            // The first request that brings no full header is the handshake: the driver has
            // answered, so the reader is known to be running. Later empty or failed requests are
            // simply repeated.
            started = true;
            signalStart();
        }
        // Tested after each request, whatever its outcome, since closing the device may be what
        // made it return.
        if (!m_handlesOpen) {
            OutputDebugStringA("VaderadadoUSBDevice_Win::readCallbacks() - the message handle closed");
            ending = true;
        }
    }
    giveBackBuffer(std::move(buffer));
    return VADERADADO_ERR_READER_ENDED;
}

VaderadadoResult VaderadadoUSBDevice_Win::deviceControl(std::uint32_t code, const void* input,
                                                        std::uint32_t inputSize, void* output,
                                                        std::uint32_t outputSize,
                                                        std::uint32_t* bytesReturned) {
    if (bytesReturned == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    *bytesReturned = 0;
    const HANDLE handle = m_messageHandle.load();
    if (handle == INVALID_HANDLE_VALUE) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    DWORD bytes = 0;
    if (!DeviceIoControl(handle, code, const_cast<void*>(input), inputSize, output, outputSize, &bytes,
                         nullptr)) {
        trace("deviceControl", "the request failed, system error", GetLastError());
        // A request the driver refused has its own code, distinct from the I/O error given when no
        // handle is open.
        return VADERADADO_ERR_DEVICE_CONTROL;
    }
    *bytesReturned = bytes;
    return VADERADADO_OK;
}
