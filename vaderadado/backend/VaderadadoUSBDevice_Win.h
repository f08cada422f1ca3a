#pragma once
// The family's USB device on Windows: two handles on the kernel driver's device interface, one
// for messages and one for callbacks, and the reader loop over the callback handle.

#include "platform/win32/WinDevice.h"
#include "vaderadado/backend/VaderadadoUSBDevice.h"

#include <atomic>
#include <mutex>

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

    // The callback request out on the callback handle: one at a time, served by one thread at a
    // time (the turn). The reader serves every record. A thread whose IM_KX_TSL message returns
    // while a device-bus packet (type 5) waits and nobody serves hands it on itself, inside
    // that call, which spares the packet the reader's wake-up (so a sender must not hold, around
    // the call, a lock its callback takes); any other record stays for the reader, so notices,
    // the end and failures keep to its thread. The next request goes out only once the last
    // record was handed on, so records keep their order and each goes once.
    enum class CallbackState { Idle, Out, Collected, Ended };
    struct CallbackReading {
        HANDLE handle = INVALID_HANDLE_VALUE;
        HANDLE event = nullptr;
        VaderadadoCallbackBuffer* buffer = nullptr;
        OVERLAPPED request{};
        CallbackState state = CallbackState::Ended;
        bool started = false;
    };
    // With the turn held: issues, collects and hands on records until one is still out (false)
    // or the reader is to end (true).
    bool serveCallbacks(bool reader);
    void serveWaitingPacket();

    std::mutex m_turn;
    // The thread holding the turn (0: none); only the holder writes it, so a thread that reads
    // its own id is inside a delivery and leaves nested messages to it.
    std::atomic<std::uint32_t> m_turnThread{0};
    // Whether a reader has a request out that callers may serve.
    std::atomic<bool> m_callerServes{false};
    CallbackReading m_reading;

    // Each call reads a handle once and uses that value: when removal closes it meanwhile, the
    // call fails on the closed handle, whose value no newer object is ever given.
    std::atomic<HANDLE> m_messageHandle{INVALID_HANDLE_VALUE};
    std::atomic<HANDLE> m_callbackHandle{INVALID_HANDLE_VALUE};
    // Read by the reader while close may run: it ends the loop once the handles are closing.
    std::atomic<bool> m_handlesOpen{false};
    // Valid from the opening of the message handle until the reader sees a terminate message.
    std::atomic<bool> m_callbacksAlive{false};
};
