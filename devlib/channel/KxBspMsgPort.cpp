/*
 * Ties one bus connection to the life of the port: it is created in the constructor, bound and
 * connected by open, closed by close and freed by the destructor. m_portMutex serialises open and
 * close, while read and write check m_open without taking it, so a blocked read does not keep
 * close from getting the mutex.
 */
#include "devlib/channel/KxBspMsgPort.h"

#include "devlib/bus/MsgRouter.h"

KxBspMsgPort::KxBspMsgPort(KxPortMode mode, std::uint32_t localIndex, std::uint32_t remoteAddress,
                           std::uint32_t heartbeatTimeout, std::uint32_t heartbeatInterval)
    : KxMsgPort(mode, 0, heartbeatTimeout, heartbeatInterval), m_localIndex(localIndex),
      m_remoteAddress(remoteAddress), m_connection(BspConnection_New(kRingSize, kRingSize)) {}

KxBspMsgPort::~KxBspMsgPort() {
    // In a destructor this call resolves to this class's close, so an open connection is closed
    // before it is freed.
    close();
    m_portMutex.lock();
    if (m_connection != nullptr) {
        BspConnection_Free(m_connection);
        m_connection = nullptr;
    }
    m_portMutex.unlock();
}

std::int32_t KxBspMsgPort::open() {
    m_portMutex.lock();
    if (m_open.load()) {
        m_portMutex.unlock();
        return 2;
    }
    if (m_connection == nullptr) {
        m_portMutex.unlock();
        return 0;
    }
    notifyObservers("WillOpen", KxVariant());
    const auto timeout = static_cast<std::int32_t>(m_heartbeatTimeout);
    const auto interval = static_cast<std::int32_t>(m_heartbeatInterval);
    BspConnection_SetAutoFlush(m_connection, true);
    BspConnection_SetHeartbeat(m_connection, timeout, interval);
    // Only the low 8 bits of the index are used. The bound address is not asked for, so
    // localIndex() stays 0 when the bus chose the index.
    std::int32_t result = BspConnection_Bind(
        m_connection, static_cast<std::uint16_t>(kBspRouterAddress | (m_localIndex & 0xFF)), nullptr);
    if (result == 0) {
        result = BspConnection_Connect(m_connection, static_cast<std::uint16_t>(m_remoteAddress));
    }
    // Observers have heard WillOpen by now but get no DidOpen, and the port stays closed.
    if (result != 0) {
        m_portMutex.unlock();
        return result;
    }
    BspConnection_SetHeartbeat(m_connection, timeout, interval);
    notifyObservers("DidOpen", KxVariant());
    m_open = true;
    m_portMutex.unlock();
    return 0;
}

std::int32_t KxBspMsgPort::close() {
    m_portMutex.lock();
    if (!m_open.load() || m_closing.load()) {
        m_portMutex.unlock();
        return 0;
    }
    // Marks the close as taken while the mutex is free for the notice, so a second close, even
    // from an observer, returns 0 at once.
    m_closing = true;
    m_portMutex.unlock();
    notifyObservers("WillClose", KxVariant());
    m_portMutex.lock();
    BspConnection_Close(m_connection);
    m_open = false;
    m_closing = false;
    m_portMutex.unlock();
    notifyObservers("DidClose", KxVariant());
    return 0;
}

std::int32_t KxBspMsgPort::read(void* buffer, std::int32_t count) {
    if (m_connection == nullptr || !m_open.load()) {
        return -1;
    }
    return BspConnection_Read(m_connection, buffer, count);
}

std::int32_t KxBspMsgPort::readExact(void* buffer, std::int32_t count) {
    const std::int32_t result = read(buffer, count);
    if (result < 0) {
        return result;
    }
    return result < count ? kPortShortRead : count;
}

std::int32_t KxBspMsgPort::write(const void* data, std::int32_t count) {
    if (m_connection == nullptr || !m_open.load()) {
        return -1;
    }
    return BspConnection_Write(m_connection, data, count);
}
