/*
 * Runs one service of the unit over its port: a receive thread reads frames and hands them to the
 * virtual handleMessage, while callers send requests and block until their reply comes. The two
 * sides meet in the token pool, where a decoded reply is matched to the transaction waiting for
 * it. open builds port, pool, thread and handshake in that order, and close undoes them. The
 * service mutex is held through a whole request, so whatever has to end a waiting request releases
 * the pool's transactions before it takes the mutex.
 */
#include "devlib/services/OrvexServiceBase.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexServiceErr.h"
#include "edlib/KxEdLibNotificationCenter.h"

#include <mutex>
#include <new>

namespace {

// open goes on with this result just as with 0.
constexpr std::int32_t kPortAlreadyOpen = 2;
constexpr std::uint32_t kDiscardChunk = 512;

} // namespace

OrvexServiceBase::OrvexServiceBase(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                                   std::uint32_t firmwareVersion, std::uint32_t serviceValue)
    : m_owner(owner), m_port(port), m_deviceHandle(deviceHandle), m_firmwareVersion(firmwareVersion),
      m_name("Undefined"), m_serviceValue(serviceValue) {
    // Without a port the object can still be built, but open then answers -1.
    if (m_port != nullptr) {
        m_port.load()->addObserver(this);
    }
}

// The derived part is gone by now, so this close is the base's own. A derived class whose
// handleMessage uses its own members has to end the receive thread in its own destructor.
OrvexServiceBase::~OrvexServiceBase() {
    close();
    // After a failed handshake close has nothing to undo but the thread and the pool still live.
    stopReceiving();
    // The port goes last: a removed unit's device frees a port once no service observes it, and
    // until now the receive thread read it and close used it.
    IDevicePort* port;
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        port = m_port;
    }
    if (port != nullptr) {
        port->removeObserver(this);
    }
}

void OrvexServiceBase::post(const char* name, const KxVariant* info) {
    KxEdLibNotificationCenter* center = m_owner != nullptr ? m_owner->notificationCenter() : nullptr;
    if (center != nullptr) {
        center->postNotification(name, this, info, false);
    }
}

std::int32_t OrvexServiceBase::reset() {
    m_firmwareVersion = 0;
    return 0;
}

// Holds the mutex to the end, handshake included, which works because it is recursive. A failed
// handshake leaves the thread and the pool in place, so the next open answers -1 until close has
// been called.
std::int32_t OrvexServiceBase::open() {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_connected || m_port == nullptr || m_threadStarted) {
        return -1;
    }
    std::int32_t result = m_port.load()->open();
    if (result != 0 && result != kPortAlreadyOpen) {
        return result;
    }
    OrvexXferTokenPool* pool = new (std::nothrow) OrvexXferTokenPool;
    if (pool == nullptr) {
        return -9;
    }
    result = pool->init(m_port, kTokenCount);
    if (result != 0) {
        delete pool;
        return result;
    }
    // Set before the thread starts, because a reply that finds no pool is dropped.
    m_pool = pool;
    m_portUsable = true;
    unsigned threadId = 0;
    if (!KxThreadPool::instance()->startThread(&m_receiver, this, &threadId)) {
        delete m_pool.exchange(nullptr);
        return -1;
    }
    m_threadId = threadId;
    m_threadStarted = true;
    // Gives the receive loop up to 100 x 10 ms, about a second, to start, as only it reads what
    // the unit answers; after that the handshake is tried regardless.
    for (int i = 0; i < 100 && !m_running; ++i) {
        KxSleep(10);
    }

    result = handshake();
    const KxVariant info(result);
    if (result == 0) {
        m_handshakeDone = true;
    }
    m_port.load()->notifyObservers(result == 0 ? "HandshakeSucceeded" : "HandshakeFailed", info);
    // Connected before the owner hears of it: its handshake chain sends requests from inside the
    // post.
    if (result == 0) {
        m_connected = true;
    }
    // True after a failed handshake as well, so that the close after it still closes the port.
    m_portUsable = true;
    m_closing = false;
    // Posted with the mutex held: requests made on this thread from inside the post can take it
    // again, those of other threads wait until open returns.
    post("Service_HandshakeComplete", &info);
    return result;
}

std::int32_t OrvexServiceBase::close() {
    m_mutex.lock();
    // -1 only says that neither flag was set; the steps below still run, as they must after a
    // failed handshake.
    const std::int32_t result = !m_connected && !m_handshakeDone ? -1 : 0;
    // When the receive loop has ended on a failed read, m_portUsable is false and the port is not
    // closed again.
    if (m_threadStarted && m_port != nullptr && m_portUsable) {
        // Its "WillClose" comes back here and wakes every waiting transaction.
        m_closing = true;
        m_port.load()->close();
    }
    m_connected = false;
    m_handshakeDone = false;
    // Released before the join, because the receive loop takes this mutex on its way out and the
    // two would wait for each other.
    m_mutex.unlock();
    stopReceiving();
    return result;
}

// A second call returns at once, so close and the destructor can both use it. It must not run on
// the receive thread, which would be joining itself.
void OrvexServiceBase::stopReceiving() {
    if (!m_threadStarted) {
        return;
    }
    KxThreadPool::instance()->requestCancel(m_threadId);
    KxThreadPool::instance()->join(m_threadId, -1);
    m_threadStarted = false;
    if (OrvexXferTokenPool* pool = m_pool.load()) {
        pool->releaseAll();
        // Released transactions are let go of their tokens before the tokens go.
        KxSleep(500);
    }
    std::lock_guard<KxMutex> lock(m_mutex);
    delete m_pool.exchange(nullptr);
}

// With lock set, true comes back with the mutex held and the caller has to unlock it; false comes
// back with it released. The handshake flag is tested too because a closing port or a failed read
// clears it without the mutex, while m_connected may still be true.
bool OrvexServiceBase::isConnected(bool lock) {
    if (lock) {
        m_mutex.lock();
    }
    const bool connected = m_connected && m_handshakeDone && m_pool != nullptr;
    if (lock && !connected) {
        m_mutex.unlock();
    }
    return connected;
}

void OrvexServiceBase::handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant&) {
    if (name == "WillClose") {
        m_handshakeDone = false;
        // Released without the mutex first: a request waiting for its reply holds the mutex, and
        // taking it here would wait for that reply. The second release, under the mutex, catches a
        // transaction begun in between.
        OrvexXferTokenPool* pool = m_pool;
        if (pool != nullptr) {
            pool->releaseAll();
        }
        std::lock_guard<KxMutex> lock(m_mutex);
        if (m_pool != nullptr) {
            m_pool.load()->releaseAll();
        }
    } else if (name == "WillDestroy") {
        std::lock_guard<KxMutex> lock(m_mutex);
        // Afterwards readMessage reports the stream as ended and the destructor has no observer to
        // remove.
        if (port == m_port) {
            if (m_pool != nullptr) {
                m_pool.load()->forgetBusy();
                m_pool.load()->forgetPort();
            }
            m_port = nullptr;
        }
    }
}

std::int32_t OrvexServiceBase::Receiver::run(void* argument) {
    static_cast<OrvexServiceBase*>(argument)->receiveLoop();
    return 0;
}

void OrvexServiceBase::receiveLoop() {
    m_running = true;
    KxThreadPool* threads = KxThreadPool::instance();
    // Looked at only between messages, so a read that is blocking has to be ended by closing the
    // port, which close does before it asks for the cancel.
    while (!threads->isCancelRequested(m_threadId)) {
        const std::int32_t result = readMessage();
        if (result >= 0) {
            continue;
        }
        // Any negative result ends the thread for good. m_connected and m_threadStarted stay set,
        // so the service needs a close before it can be opened again.
        m_handshakeDone = false;
        OrvexXferTokenPool* pool = m_pool;
        if (pool != nullptr) {
            pool->releaseAll();
        }
        {
            std::lock_guard<KxMutex> lock(m_mutex);
            if (m_pool != nullptr) {
                m_pool.load()->releaseAll();
            }
        }
        m_portUsable = false;
        // Our own close may interrupt a read in flight, which then fails rather than ends: either
        // way the service closed itself and tells nobody.
        if (!m_closing) {
            reportLoss(result);
        }
        m_running = false;
        m_handshakeDone = false;
        return;
    }
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        if (m_connected && m_handshakeDone && m_pool != nullptr) {
            m_pool.load()->drainWait();
        }
    }
    m_running = false;
    m_handshakeDone = false;
}

// An ended stream is an orderly end and carries no code; anything else also goes to the port's
// observers. No byte at the start of a frame gives Service_Closing, 3 of the 8 header bytes give
// Service_Aborting with kServiceShortHeader.
void OrvexServiceBase::reportLoss(std::int32_t result) {
    if (result == kServiceStreamEnded) {
        post("Service_Closing", nullptr);
        return;
    }
    const KxVariant info(result);
    IDevicePort* port = m_port;
    if (port != nullptr) {
        port->notifyObservers("ConnectionFailed", info);
    }
    post("Service_Aborting", &info);
}

std::int32_t OrvexServiceBase::discard(std::uint32_t length) {
    std::uint8_t chunk[kDiscardChunk];
    while (length > 0) {
        // A length of 1300 is read as 512, 512 and 276, whatever is thrown away needing no memory
        // of its size.
        const std::uint32_t count = length < kDiscardChunk ? length : kDiscardChunk;
        const std::int32_t result = m_port.load()->readExact(chunk, static_cast<std::int32_t>(count));
        if (result < 0) {
            return result;
        }
        length -= count;
    }
    return 0;
}

std::int32_t OrvexServiceBase::readMessage() {
    IDevicePort* port = m_port;
    if (port == nullptr) {
        return kServiceStreamEnded;
    }
    std::uint8_t bytes[8];
    const std::int32_t got = port->readExact(bytes, sizeof bytes);
    if (got < 0) {
        return got;
    }
    if (got < static_cast<std::int32_t>(sizeof bytes)) {
        return got == 0 ? kServiceStreamEnded : kServiceShortHeader;
    }
    CommonHeader header;
    // Little-endian, two 16-bit fields and a 32-bit one: 01 00 04 00 2C 01 00 00 is kind 1,
    // channel 4, length 300.
    header.kind = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
    header.channel = static_cast<std::uint16_t>(bytes[2] | bytes[3] << 8);
    header.length = static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
                    static_cast<std::uint32_t>(bytes[6]) << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
    // A length the unit never sends means the stream is out of step: nothing after it can be read.
    if (header.length > kLargestPayload) {
        return kServiceFrameTooLong;
    }
    // Other kinds are read past, so that the next 8 bytes are again a header.
    if (header.kind != 0 && header.kind != 1) {
        const std::int32_t result = discard(header.length);
        return result < 0 ? result : 0;
    }
    if (header.length == 0) {
        return handleMessage(header, nullptr);
    }
    std::uint8_t* payload = new (std::nothrow) std::uint8_t[header.length];
    if (payload == nullptr) {
        // Read past it, so the next frame is read from its start.
        const std::int32_t result = discard(header.length);
        return result < 0 ? result : 0;
    }
    const std::int32_t result = port->readExact(payload, static_cast<std::int32_t>(header.length));
    if (result < 0) {
        delete[] payload;
        return result;
    }
    // The payload is freed right after, so a handler must not keep the pointer. A negative result
    // from it would end the receive loop like a failed read.
    const std::int32_t handled = handleMessage(header, payload);
    delete[] payload;
    return handled;
}

std::int32_t OrvexServiceBase::runRequest(const Request& request) {
    // A request that is not ready is turned away before the mutex is touched; from here to the
    // unlock below the mutex is held.
    if (!request.ready || !isConnected(true)) {
        return kLibNotConnected;
    }
    // Runs once the connection is certain and before anything is sent, so what it sets up is in
    // place when the unit answers.
    if (request.before) {
        request.before();
    }
    KxVariant reply;
    std::int32_t result = m_pool.load()->transact(request.channel, request.opcode, request.body, reply);
    if (result >= 0 && request.read) {
        // Only a failure of read replaces the result; its other values are dropped.
        const std::int32_t read = request.read(reply);
        if (read < 0) {
            result = read;
        }
    }
    // settle and wait run after this, so a slow one does not hold up other requests. settle gets
    // the unmapped result; wait runs only on success and cannot change what is returned.
    m_mutex.unlock();
    if (result >= 0 && request.settle) {
        result = request.settle(result);
    }
    const std::int32_t mapped = mapResult(result);
    if (mapped >= 0 && request.wait) {
        request.wait();
    }
    return mapped;
}

std::int32_t OrvexServiceBase::handshakeWithPool() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_pool != nullptr ? 0 : -1;
}

std::int32_t OrvexServiceBase::resetWithPool() {
    std::lock_guard<KxMutex> lock(m_mutex);
    // Cleared even when the answer is -1.
    m_firmwareVersion = 0;
    return m_pool != nullptr ? 0 : -1;
}

std::int32_t OrvexServiceBase::handleReplyMessage(const CommonHeader& header, const std::uint8_t* payload) {
    if (payload == nullptr || header.length == 0) {
        return 0;
    }
    KxVariant reply;
    if (KxVariantFromMsgPack(payload, header.length, reply) != 0 && !reply.isNull()) {
        // Read without the mutex, which the request waiting for this very reply is holding. The
        // pool cannot go meanwhile, as stopReceiving joins this thread before it deletes it.
        OrvexXferTokenPool* pool = m_pool;
        if (pool != nullptr) {
            pool->handleReply(reply);
        }
    }
    return 0;
}
