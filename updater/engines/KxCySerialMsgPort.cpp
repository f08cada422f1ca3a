/*
 * Drives the I2C side of a USB-serial bridge through the bridge's own library. open() finds a
 * bridge and keeps its handle, selectTarget() sets up the master and the slave address, and
 * transfer() then talks to that slave, so they are called in this order. The address travels
 * between the last two in m_dataConfig. open() and close() hold the port mutex, also while they
 * notify observers.
 */
#include "updater/engines/KxCySerialMsgPort.h"

#include "updater/engines/internal/KxUpdateLog.h"

#include <cstring>

KxCySerialMsgPort::KxCySerialMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode,
                                     std::uint16_t vendorId, std::uint16_t productId)
    : KxMsgPort(mode, 0, 0, 0), m_descriptor(descriptor), m_vendorId(vendorId), m_productId(productId) {}

KxCySerialMsgPort::~KxCySerialMsgPort() {
    close();
}

KxErr KxCySerialMsgPort::initializeForPlatform(std::uint8_t first, std::uint8_t second) {
    m_config[0] = first;
    m_config[1] = second;
    std::memset(m_numbers, 0, sizeof(m_numbers));
    std::memset(m_infos, 0, sizeof(m_infos));
    m_count = 0;
    m_i2cConfig = CY_I2C_CONFIG{};
    m_dataConfig = CY_I2C_DATA_CONFIG{};
    return KxERRSUCCESS;
}

std::uint8_t KxCySerialMsgPort::findBridge() {
    m_count = 0;
    CyGetDeviceInfoVidPid(CY_VID_PID{kVendor, kProduct}, m_numbers, m_infos, &m_count, kListed);
    if (m_count == 0) {
        return kNone;
    }
    std::uint8_t found = kNone;
    // Bounded by kListed as well as the count, since the arrays have no more room than that.
    for (std::uint8_t i = 0; i < m_count && i < kListed; ++i) {
        if (m_infos[i].deviceBlock == SerialBlock_SCB0) {
            // The search goes on after a match, so a later bridge replaces an earlier one.
            found = m_numbers[i];
        }
    }
    return found;
}

std::int32_t KxCySerialMsgPort::open() {
    m_portMutex.lock();
    if (m_open) {
        m_portMutex.unlock();
        return 2;
    }
    // Forgets the earlier target, so the next selectTarget() configures the newly opened bridge
    // instead of returning early.
    m_target = 0;
    m_count = 0;
    notifyObservers("WillOpen", KxVariant());
    const std::uint8_t number = findBridge();
    CY_HANDLE handle = nullptr;
    if (number == kNone || CyOpen(number, 0, &handle) != CY_SUCCESS) {
        m_portMutex.unlock();
        // Observers have had "WillOpen" by now, and no "DidOpen" follows it.
        return kNoBridge;
    }
    m_handle = handle;
    notifyObservers("DidOpen", KxVariant());
    m_open = true;
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

std::int32_t KxCySerialMsgPort::close() {
    m_portMutex.lock();
    KxUpdateLog("KxCySerialMsgPort::close()\n");
    // Closing a closed port succeeds without notices, so the destructor may call this after an
    // explicit close.
    if (m_open) {
        notifyObservers("WillClose", KxVariant());
        if (m_handle != nullptr) {
            CyClose(m_handle);
        }
        m_handle = nullptr;
        m_open = false;
        notifyObservers("DidClose", KxVariant());
    }
    m_portMutex.unlock();
    return KxERRSUCCESS;
}

KxErr KxCySerialMsgPort::selectTarget(std::uint8_t address) {
    if (m_handle == nullptr) {
        return kNoBridge;
    }
    if (address == m_target) {
        return KxERRSUCCESS;
    }
    // Drops the read/write bit of the 8-bit form: 0xA0 and 0xA1 both give 0x50.
    m_dataConfig.slaveAddress = static_cast<std::uint8_t>((address >> 1) & 0x7F);
    // The current settings are read first so that fields not set below keep their values.
    if (CyGetI2cConfig(m_handle, &m_i2cConfig) != CY_SUCCESS) {
        return kNoBridge;
    }
    m_i2cConfig.frequency = kClockHz;
    m_i2cConfig.slaveAddress = kOwnAddress;
    m_i2cConfig.isMaster = true;
    m_i2cConfig.isClockStretch = false;
    if (CySetI2cConfig(m_handle, &m_i2cConfig) != CY_SUCCESS) {
        return kNoBridge;
    }
    // Stored last, so a failed set-up is tried again on the next call.
    m_target = address;
    return KxERRSUCCESS;
}

std::int32_t KxCySerialMsgPort::transfer(const std::uint8_t* write, std::uint8_t* read,
                                         std::uint32_t writeLength, std::uint32_t readLength) {
    // 300 becomes 44, and a read length of 256 becomes 0, which means no read.
    const std::uint32_t w = writeLength % 256;
    const std::uint32_t r = readLength % 256;
    m_dataConfig.isNakBit = false;
    // With a read to follow, the write leaves out the stop condition and the read sends it, which
    // keeps both halves in one bus transaction.
    m_dataConfig.isStopBit = r == 0 && !m_dataConfig.isNakBit;
    m_data.buffer = const_cast<std::uint8_t*>(write);
    m_data.length = w;
    m_data.transferCount = 0;
    if (CyI2cWrite(m_handle, &m_dataConfig, &m_data, kTimeoutMs) != CY_SUCCESS) {
        return -1;
    }
    if (r == 0) {
        return 0;
    }
    m_dataConfig.isStopBit = true;
    m_data.buffer = read;
    m_data.length = r;
    m_data.transferCount = 0;
    if (CyI2cRead(m_handle, &m_dataConfig, &m_data, kTimeoutMs) != CY_SUCCESS) {
        return -1;
    }
    return static_cast<std::int32_t>(r);
}
