#pragma once
// The device-installation calls (class device sets of device interfaces, registry properties of
// devices) and the configuration manager's parent and instance-id queries, over the device tree.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinTypes.h"

using DEVINST = DWORD;
using CONFIGRET = DWORD;
using HDEVINFO = void*;

enum : DWORD {
    DIGCF_DEFAULT = 0x01,
    DIGCF_PRESENT = 0x02,
    DIGCF_ALLCLASSES = 0x04,
    DIGCF_PROFILE = 0x08,
    DIGCF_DEVICEINTERFACE = 0x10,
};

enum : DWORD {
    SPDRP_DEVICEDESC = 0x00,
    SPDRP_HARDWAREID = 0x01,
    SPDRP_DRIVER = 0x09,
};

enum : DWORD {
    SPINT_ACTIVE = 0x1,
};

// The device-installation calls' own error number for a device that is no longer in the tree.
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;

enum : CONFIGRET {
    CR_SUCCESS = 0x00,
    CR_INVALID_POINTER = 0x03,
    CR_INVALID_FLAG = 0x04,
    CR_INVALID_DEVNODE = 0x05,
    CR_NO_SUCH_DEVNODE = 0x0D,
    CR_BUFFER_SMALL = 0x1A,
};

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

// Allocated by the caller at the size SetupDiGetDeviceInterfaceDetailW asks for; the path runs on
// past the declared array.
struct SP_DEVICE_INTERFACE_DETAIL_DATA_W {
    DWORD cbSize;
    WCHAR DevicePath[1];
};

// Two kinds of set: of device interfaces (DIGCF_DEVICEINTERFACE with a class; `enumerator`, when
// given, is a device instance id and keeps that device's interfaces only), and of devices over all
// classes (DIGCF_ALLCLASSES; `enumerator`, when given, keeps the devices whose instance id begins
// with it and a backslash, such as "USB").
HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND parent, DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD memberIndex, SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* deviceInterfaceData);
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* deviceInterfaceData,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData);
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* propertyBuffer,
                                       DWORD propertyBufferSize, DWORD* requiredSize);

CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST devInst, ULONG flags);
// The first node below `devInst`, and the next node below the same parent.
CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, ULONG flags);
CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG bufferLen, ULONG flags);
