#pragma once
// A message port over one bus connection from the router's local index to a device address.
// open binds and connects (blocking until open or failed); read, write and readExact go straight
// to the connection, which serialises them, so one thread may block in read while another writes.

#include "devlib/bus/BspConnection.h"
#include "devlib/channel/KxMsgPort.h"

#include <cstdint>

constexpr std::int32_t kPortShortRead = -41;

class KxBspMsgPort : public KxMsgPort {
public:
    static constexpr std::uint32_t kRingSize = 4096;

    // localIndex 0 takes a free index from 128 when the port opens.
    KxBspMsgPort(KxPortMode mode, std::uint32_t localIndex, std::uint32_t remoteAddress,
                 std::uint32_t heartbeatTimeout, std::uint32_t heartbeatInterval);
    ~KxBspMsgPort() override;

    // 0 when opened, 2 when already open, 0 without opening when there is no connection, or the
    // bind or connect error.
    std::int32_t open() override;
    std::int32_t close() override;
    // Bytes read (fewer when the connection stopped being open), a negative connection error, or
    // -1 without a connection or when not open. A null buffer discards the bytes.
    std::int32_t read(void* buffer, std::int32_t count) override;
    // count, a negative error, -41 when fewer bytes came, -1 as for read.
    std::int32_t readExact(void* buffer, std::int32_t count) override;
    std::int32_t write(const void* data, std::int32_t count) override;
    BspConnection* stream() override { return m_connection; }

    std::uint32_t localIndex() const { return m_localIndex; }
    std::uint32_t remoteAddress() const { return m_remoteAddress; }

private:
    const std::uint32_t m_localIndex;
    const std::uint32_t m_remoteAddress;
    BspConnection* m_connection;
};
