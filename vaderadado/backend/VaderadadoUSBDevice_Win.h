#pragma once
// The family's USB device on Windows: two handles on the kernel driver's device interface, one
// for messages and one for callbacks, and the reader loop over the callback handle.

#include "vaderadado/backend/VaderadadoUSBDevice.h"

#include <atomic>

class VaderadadoUSBDevice_Win : public VaderadadoUSBDevice {
public:
    ~VaderadadoUSBDevice_Win() override;

    VaderadadoResult open(const VaderadadoDeviceRecord& record) override;
    VaderadadoResult close() override;
    VaderadadoResult getDevCaps(std::uint8_t* buffer, std::uint32_t size) override;
    VaderadadoResult getAppId(std::uint32_t* appId) override;
    VaderadadoResult message(const std::uint8_t* request, std::uint8_t* reply, std::uint32_t replySize,
                             std::uint32_t* bytesReturned) override;
    VaderadadoResult registerCallback(VaderadadoCallbackFunc function, void* user, std::uint32_t type,
                                      std::uint32_t key) override;
    VaderadadoResult surpriseRemoval() override;
    VaderadadoResult readCallbacks() override;
    VaderadadoResult wakeCallbackReader() override;
    VaderadadoResult deviceControl(std::uint32_t code, const void* input, std::uint32_t inputSize,
                                   void* output, std::uint32_t outputSize,
                                   std::uint32_t* bytesReturned) override;

private:
    void closeHandles();

    // Each call reads a handle once and uses that value: when removal closes it meanwhile, the
    // call fails on the closed handle, whose value no newer object is ever given.
    std::atomic<HANDLE> m_messageHandle{INVALID_HANDLE_VALUE};
    std::atomic<HANDLE> m_callbackHandle{INVALID_HANDLE_VALUE};
    // Read by the reader while close may run: it ends the loop once the handles are closing.
    std::atomic<bool> m_handlesOpen{false};
    // Valid from the opening of the message handle until the reader sees a terminate message.
    std::atomic<bool> m_callbacksAlive{false};
};
