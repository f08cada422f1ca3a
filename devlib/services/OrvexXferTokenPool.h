#pragma once
// The transfer tokens of one device service: a caller sends a request {102 sequence, 100 opcode,
// 101 request} and waits up to 5000 ms for the reply that carries the same sequence number,
// which the service's receive thread hands to handleReply. The numbering starts at 1000 and goes
// up by one per transaction; 0 is skipped, since a reply carrying 0 is ignored. Callers hold
// their service's mutex for a whole transaction.

#include "devlib/channel/IDevicePort.h"
#include "foundation/KxList.h"
#include "foundation/KxMutex.h"
#include "foundation/KxSemaphore.h"
#include "foundation/KxVariant.h"

#include <cstdint>

struct orvexXferToken {
    std::uint16_t sequence = 0;
    // Signalled when the reply arrives or the token is released.
    KxSemaphore semaphore;
    KxVariant reply;
    std::int32_t result = 0;
    bool onFreeList = false;
    bool onBusyList = false;
};

class OrvexXferTokenPool {
public:
    static constexpr std::int32_t kReplyTimeoutMs = 5000;
    static constexpr std::uint16_t kFirstSequence = 1000;

    OrvexXferTokenPool() = default;
    virtual ~OrvexXferTokenPool();
    OrvexXferTokenPool(const OrvexXferTokenPool&) = delete;
    OrvexXferTokenPool& operator=(const OrvexXferTokenPool&) = delete;

    // 0, -1 when already made, -9 when memory or a semaphore cannot be had.
    std::int32_t init(IDevicePort* port, std::int32_t count);
    // 0 or the device's result code; -2000 when the request cannot be encoded, -19 when no token
    // is free, -25 for a short write, -28 without a reply in time, -41 when the token was
    // released (the stream ended or the port closed), -1000 (or the device's code) when the
    // device refuses. The reply is set only for a result that is not negative.
    std::int32_t transact(std::uint16_t channel, std::uint8_t opcode, const KxVariant& request,
                          KxVariant& reply);
    // Completes the busy token of the reply's sequence number; always 0.
    std::int32_t handleReply(const KxVariant& reply);
    // Every waiting transaction returns -41.
    void releaseAll();
    // Sleeps in 100 ms steps while a token is busy.
    void drainWait();
    // Forgets the busy tokens (their transactions still put them back).
    void forgetBusy();
    void destroy();

    bool isInitialized() const { return m_initialized; }
    void forgetPort();
    std::uint16_t nextSequence();
    // Lets a test start the numbering elsewhere.
    void setNextSequence(std::uint16_t sequence);

protected:
    IDevicePort* m_port = nullptr;
    KxMutex m_mutex;
    orvexXferToken* m_tokens = nullptr;
    KxList<orvexXferToken*> m_free;
    KxList<orvexXferToken*> m_busy;
    KxSemaphore m_available;
    bool m_initialized = false;
    std::int32_t m_count = 0;
    std::uint16_t m_sequence = kFirstSequence;

private:
    void removeFrom(KxList<orvexXferToken*>& list, orvexXferToken* token);
};
