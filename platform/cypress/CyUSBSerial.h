#pragma once
// The USB-serial bridge library's calls the updater makes, with their records: the devices of a
// vendor and product id, open and close of one interface, and the I2C master's configuration,
// write and read. Served by the bridges attached to the bridge bus (CyBridgeBus.h).

#include <cstdint>

enum CY_RETURN_STATUS {
    CY_SUCCESS = 0,
    CY_ERROR_ACCESS_DENIED,
    CY_ERROR_DRIVER_INIT_FAILED,
    CY_ERROR_DEVICE_INFO_FETCH_FAILED,
    CY_ERROR_DRIVER_OPEN_FAILED,
    CY_ERROR_INVALID_PARAMETER,
    CY_ERROR_REQUEST_FAILED,
    CY_ERROR_DOWNLOAD_FAILED,
    CY_ERROR_FIRMWARE_INVALID_SIGNATURE,
    CY_ERROR_INVALID_FIRMWARE,
    CY_ERROR_DEVICE_NOT_FOUND,
    CY_ERROR_IO_TIMEOUT,
    CY_ERROR_PIPE_HALTED,
    CY_ERROR_BUFFER_OVERFLOW,
    CY_ERROR_INVALID_HANDLE,
    CY_ERROR_ALLOCATION_FAILED,
    CY_ERROR_I2C_DEVICE_BUSY,
    CY_ERROR_I2C_NAK_ERROR,
};

constexpr int CY_MAX_DEVICE_INTERFACE = 5;

enum CY_DEVICE_TYPE {
    CY_TYPE_DISABLED = 0,
    CY_TYPE_UART,
    CY_TYPE_SPI,
    CY_TYPE_I2C,
    CY_TYPE_JTAG,
    CY_TYPE_MFG
};

enum CY_DEVICE_SERIAL_BLOCK { SerialBlock_SCB0 = 0, SerialBlock_SCB1, SerialBlock_MFG };

struct CY_VID_PID {
    std::uint16_t vid;
    std::uint16_t pid;
};

struct CY_DEVICE_INFO {
    CY_VID_PID vidPid;
    std::uint8_t numInterfaces;
    CY_DEVICE_TYPE deviceType[CY_MAX_DEVICE_INTERFACE];
    CY_DEVICE_SERIAL_BLOCK deviceBlock;
};

using CY_HANDLE = void*;

struct CY_I2C_CONFIG {
    std::uint32_t frequency;
    std::uint8_t slaveAddress;
    bool isMaster;
    bool isClockStretch;
};

struct CY_DATA_BUFFER {
    std::uint8_t* buffer;
    std::uint32_t length;
    std::uint32_t transferCount;
};

struct CY_I2C_DATA_CONFIG {
    // 7-bit form.
    std::uint8_t slaveAddress;
    bool isStopBit;
    bool isNakBit;
};

// The devices of that id: their numbers and records, up to `listLength`.
CY_RETURN_STATUS CyGetDeviceInfoVidPid(CY_VID_PID vidPid, std::uint8_t* deviceIdList,
                                       CY_DEVICE_INFO* deviceInfoList, std::uint8_t* deviceCount,
                                       std::uint8_t listLength);
CY_RETURN_STATUS CyOpen(std::uint8_t deviceNumber, std::uint8_t interfaceNum, CY_HANDLE* handle);
CY_RETURN_STATUS CyClose(CY_HANDLE handle);
CY_RETURN_STATUS CyGetI2cConfig(CY_HANDLE handle, CY_I2C_CONFIG* config);
CY_RETURN_STATUS CySetI2cConfig(CY_HANDLE handle, CY_I2C_CONFIG* config);
CY_RETURN_STATUS CyI2cWrite(CY_HANDLE handle, CY_I2C_DATA_CONFIG* dataConfig, CY_DATA_BUFFER* data,
                            std::uint32_t timeoutMs);
CY_RETURN_STATUS CyI2cRead(CY_HANDLE handle, CY_I2C_DATA_CONFIG* dataConfig, CY_DATA_BUFFER* data,
                           std::uint32_t timeoutMs);
