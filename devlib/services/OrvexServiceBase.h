#pragma once
// What the device services share: the service observes its message port, opens it, runs a
// receive thread that splits the byte stream into frames {u16 kind, u16 channel, u32 length,
// payload} for the concrete service, keeps the pool of 32 transfer tokens, and reports its
// handshake and its failures to the port's observers ("HandshakeSucceeded", "HandshakeFailed",
// "ConnectionFailed") and to its owner's notification center ("Service_HandshakeComplete",
// "Service_Closing", "Service_Aborting").

#include "devlib/channel/IDevicePort.h"
#include "devlib/channel/IDevicePortObserver.h"
#include "devlib/devices/IKxDeviceLib.h"
#include "devlib/services/IOrvexServiceOwner.h"
#include "devlib/services/OrvexXferTokenPool.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "foundation/KxThreadPool.h"
#include "foundation/KxVariant.h"

#include <atomic>
#include <cstdint>
#include <functional>

// The 8 bytes before each frame's payload, little-endian on the wire.
struct CommonHeader {
    std::uint16_t kind;
    std::uint16_t channel;
    std::uint32_t length;
};

class OrvexServiceBase : public IDevicePortObserver {
public:
    static constexpr std::int32_t kTokenCount = 32;
    // The longest payload taken: a reply holds at most a preset blob or 8 KiB of samples.
    static constexpr std::uint32_t kLargestPayload = 1024 * 1024;

    OrvexServiceBase(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                     std::uint32_t firmwareVersion, std::uint32_t serviceValue);
    // Closes, ends a receive thread still running, and only then stops observing the port.
    ~OrvexServiceBase() override;
    OrvexServiceBase(const OrvexServiceBase&) = delete;
    OrvexServiceBase& operator=(const OrvexServiceBase&) = delete;

    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;
    // 0, -1 (connected already, no port, no receive thread), the port's error, the pool's (-9),
    // or the handshake's result.
    virtual std::int32_t open();
    // 0, or -1 when the service is neither connected nor past its handshake.
    virtual std::int32_t close();
    virtual std::int32_t handshake() = 0;
    // Clears the stored firmware version.
    virtual std::int32_t reset();
    // One frame of kind 0 or 1; payload is null for a length of 0. A negative result ends the
    // receive thread.
    virtual std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) = 0;

    // Connected, handshake done and a pool. With lock set the service mutex is taken and, on true,
    // kept for the caller's transaction (unlock releases it).
    bool isConnected(bool lock);
    void unlock() { m_mutex.unlock(); }

    // One frame from the port: 0 or more to go on, else the code that ends the receive thread.
    std::int32_t readMessage();

    OrvexXferTokenPool* tokenPool() { return m_pool.load(); }
    const KxString& name() const { return m_name; }
    DEVHANDLE deviceHandle() const { return m_deviceHandle; }
    std::uint32_t firmwareVersion() const { return m_firmwareVersion; }
    bool isReceiving() const { return m_running; }

protected:
    // One request of the Editor or Librarian service, run by runRequest.
    struct Request {
        std::uint16_t channel = 0;
        std::uint8_t opcode = 0;
        // A null variant sends the null request (no payload).
        KxVariant body;
        // False: -8207 and nothing sent (an operation that needs what the service lacks).
        bool ready = true;
        // Under the service mutex just before the transaction: the ignore calls, then prepareWait.
        std::function<void()> before;
        // Under the service mutex when the transaction's result is not negative: reads the reply
        // into the outputs; 0 keeps the result, a negative transport code replaces it.
        std::function<std::int32_t(KxVariant& reply)> read;
        // After the mutex is released, when the transaction's result is not negative: a wait that
        // may turn the result into another transport code (it returns the code to map).
        std::function<std::int32_t(std::int32_t result)> settle;
        // After the mutex is released, when the mapped result is not negative: a wait whose
        // outcome does not change the result.
        std::function<void()> wait;
    };

    // The request procedure of the Editor and Librarian services: the connected check (-8207,
    // nothing sent), `before`, the transaction, `read`, the mutex released, `settle`, the result
    // mapped (mapResult), `wait`. Returns the mapped result.
    std::int32_t runRequest(const Request& request);
    // The handshake and reset hook the Editor and Librarian services share: 0 when the token
    // pool exists, else -1, read under the service mutex (the reset also clears the firmware
    // version).
    std::int32_t handshakeWithPool();
    std::int32_t resetWithPool();
    // Hands a frame's msgpack document to the token pool's reply matching; always 0.
    std::int32_t handleReplyMessage(const CommonHeader& header, const std::uint8_t* payload);

    void setName(const char* name) { m_name = name; }
    void post(const char* name, const KxVariant* info);

    IOrvexServiceOwner* m_owner;
    KxMutex m_mutex;
    std::atomic<bool> m_connected{false};
    std::atomic<IDevicePort*> m_port;
    const DEVHANDLE m_deviceHandle;
    std::uint32_t m_firmwareVersion;
    KxString m_name;
    const std::uint32_t m_serviceValue;

private:
    class Receiver : public KxThreadPool::IThreadEntry {
    public:
        std::int32_t run(void* argument) override;
    };

    void receiveLoop();
    // Tells the owner the unit went away ("Service_Closing") or the stream failed ("Service_Aborting").
    void reportLoss(std::int32_t result);
    void stopReceiving();
    std::int32_t discard(std::uint32_t length);

    Receiver m_receiver;
    std::atomic<bool> m_running{false};
    // Written by open once the thread runs, which may read it before.
    std::atomic<unsigned> m_threadId{0};
    bool m_threadStarted = false;
    std::atomic<bool> m_handshakeDone{false};
    std::atomic<bool> m_portUsable{false};
    std::atomic<bool> m_closing{false};
    std::atomic<OrvexXferTokenPool*> m_pool{nullptr};
};
