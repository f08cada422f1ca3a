#pragma once
// The back-end's device: the record it was opened with, the callback side (buffer pool, callback
// list, reader thread and its start handshake) and the operations its platform classes provide.
// Devices are held by shared pointer: the reader thread holds one too, so a reader that is
// abandoned at close (a callback that does not return) keeps what it uses until it ends.

#include "vaderadado/backend/VaderadadoCallbackBuffer.h"
#include "vaderadado/backend/VaderadadoCallbackEntry.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/CriticalSection.h"
#include "vaderadado/foundation/Event.h"
#include "vaderadado/foundation/KxThread.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class VaderadadoDevice : public std::enable_shared_from_this<VaderadadoDevice> {
public:
    // How long close waits for the reader before it leaves it behind.
    static constexpr std::uint32_t kReaderStopTimeoutMs = 1000;

    VaderadadoDevice();
    virtual ~VaderadadoDevice();
    VaderadadoDevice(const VaderadadoDevice&) = delete;
    VaderadadoDevice& operator=(const VaderadadoDevice&) = delete;

    virtual VaderadadoResult open(const VaderadadoDeviceRecord& record);
    virtual VaderadadoResult startCallbacks();
    virtual VaderadadoResult enableCallbacks(std::uint32_t appId);
    virtual VaderadadoResult close();
    virtual VaderadadoResult getDevCapsSize(std::uint32_t* size);
    virtual VaderadadoResult getDevCaps(std::uint8_t* buffer, std::uint32_t size);
    virtual VaderadadoResult getAppId(std::uint32_t* appId) = 0;
    virtual VaderadadoResult message(const std::uint8_t* request, std::uint8_t* reply,
                                     std::uint32_t replySize, std::uint32_t* bytesReturned) = 0;
    virtual VaderadadoResult registerCallback(VaderadadoCallbackFunc function, void* user, std::uint32_t type,
                                              std::uint32_t key);
    virtual VaderadadoResult surpriseRemoval() = 0;
    virtual VaderadadoResult readCallbacks();
    virtual VaderadadoResult wakeCallbackReader();
    virtual VaderadadoResult deviceControl(std::uint32_t code, const void* input, std::uint32_t inputSize,
                                           void* output, std::uint32_t outputSize,
                                           std::uint32_t* bytesReturned);
    // Hands the message to the matching entries, on a copy of the list made under the device
    // lock and called outside it, so a blocking callback never holds the lock. An entry removed
    // meanwhile (or by close) is not called.
    virtual VaderadadoResult dispatchCallback(const std::uint8_t* message);

    const VaderadadoDeviceRecord& record() const { return m_record; }
    std::uint32_t appId() const { return m_appId; }

protected:
    // Takes a buffer from the pool, or makes one when the pool is empty.
    std::unique_ptr<VaderadadoCallbackBuffer> takeBuffer();
    void giveBackBuffer(std::unique_ptr<VaderadadoCallbackBuffer> buffer);
    void signalStart();

    VaderadadoDeviceRecord m_record;
    kxdrv::CriticalSection m_lock;
    std::uint32_t m_appId = 0;
    VaderadadoDevCaps m_caps;

private:
    static std::uint32_t callbackThreadProc(void* parameter);

    std::deque<std::unique_ptr<VaderadadoCallbackBuffer>> m_pool;
    struct Registration {
        VaderadadoCallbackEntry entry;
        std::uint64_t serial;
    };
    bool isRegisteredLocked(std::uint64_t serial) const;

    std::vector<Registration> m_entries;
    std::uint64_t m_nextSerial = 1;
    // The entry whose function the reader is calling (0: none) and the reader's thread id; a
    // removal on another thread returns only once that call is over.
    std::uint64_t m_callingSerial = 0;
    std::uint32_t m_callingThread = 0;
    kxdrv::Event m_callDone;
    std::unique_ptr<kxdrv::KxThread> m_thread;
    std::unique_ptr<kxdrv::Event> m_startEvent;
};
