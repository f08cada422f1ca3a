/*
 * Answers device-installation and configuration-manager queries from the shared device tree.
 * SetupDiGetClassDevsW collects the matching devices and interfaces in a heap-allocated set, whose
 * address is the handle. The enumeration and interface-detail calls read that snapshot, while the
 * property and CM_ calls ask the tree anew and can fail for a device the set still lists. A handle
 * is accepted only while its set is in the registry of live sets. Interface details need a prior
 * SetupDiEnumDeviceInterfaces call, which stores the index they are found by.
 */
#include "platform/win32/WinSetupApi.h"

#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/internal/WinDeviceText.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// A snapshot of the interfaces of one class, taken when the set is made, with their devices in
// tree order.
struct DeviceInfoSet {
    // Keeps its initial value in a set made over all classes.
    GUID interfaceClass{};
    std::vector<DEVINST> devices;
    std::vector<WinDeviceTree::Interface> interfaces;
};

struct SetRegistry {
    // Guards `live` only, not the contents of the sets.
    std::mutex mutex;
    std::unordered_set<DeviceInfoSet*> live;
};

// Built on first use and never destroyed, so a call made while the program exits still finds the
// mutex and the table.
SetRegistry& registry() {
    static SetRegistry* instance = new SetRegistry;
    return *instance;
}

// The set behind a handle; it stays valid until SetupDiDestroyDeviceInfoList, which the caller
// does not run at the same time as other calls on the same set.
DeviceInfoSet* lookUp(HDEVINFO handle) {
    SetRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.live.find(static_cast<DeviceInfoSet*>(handle));
    if (it == r.live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return *it;
}

// The class reported is that of the set, not one looked up for the device. cbSize is left alone;
// callers have checked it.
void fillDeviceInfo(const DeviceInfoSet& set, DEVINST devInst, SP_DEVINFO_DATA* data) {
    data->ClassGuid = set.interfaceClass;
    data->DevInst = devInst;
    data->Reserved = 0;
}

// The needed size is stored before the buffer is checked, so a caller can ask with a null buffer,
// allocate and call again. Nothing is copied unless everything fits.
bool writeBytes(const std::vector<BYTE>& bytes, BYTE* buffer, DWORD bufferSize, DWORD* requiredSize) {
    if (requiredSize != nullptr) {
        *requiredSize = static_cast<DWORD>(bytes.size());
    }
    if (buffer == nullptr || bufferSize < bytes.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

// Writes each unit low byte first and then a two-byte terminator: "AB" becomes 41 00 42 00 00 00.
void appendText(std::vector<BYTE>& bytes, const std::u16string& text) {
    for (char16_t c : text) {
        bytes.push_back(static_cast<BYTE>(c & 0xFF));
        bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

} // namespace

HDEVINFO SetupDiGetClassDevsW(const GUID* classGuid, LPCWSTR enumerator, HWND, DWORD flags) {
    const bool allClasses = (flags & DIGCF_ALLCLASSES) != 0;
    const bool interfaces = (flags & DIGCF_DEVICEINTERFACE) != 0;
    // Exactly one of the two flags must be given: the comparison refuses both together as well as
    // neither.
    if (allClasses == interfaces || (interfaces && classGuid == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    WinDeviceTree& tree = WinDeviceTree::instance();
    const bool hasEnumerator = enumerator != nullptr && enumerator[0] != 0;
    auto* set = new DeviceInfoSet;
    if (allClasses) {
        // The backslash keeps "USB" from matching an id that begins with "USBSTOR\". Without an
        // enumerator the prefix is empty and every node with a non-empty id matches.
        const std::u16string prefix = hasEnumerator ? std::u16string(enumerator) + u"\\" : u"";
        for (const WinDeviceTree::Node& node : tree.nodes()) {
            if (node.instanceId.size() > prefix.size() &&
                winDeviceTextEqualNoCase(node.instanceId.substr(0, prefix.size()), prefix)) {
                set->devices.push_back(node.devInst);
            }
        }
    } else {
        DEVINST only = 0;
        if (hasEnumerator) {
            only = tree.findNodeByInstanceId(enumerator);
            if (only == 0) {
                // The set is not registered yet, so it is freed directly.
                delete set;
                SetLastError(ERROR_INVALID_DATA);
                return INVALID_HANDLE_VALUE;
            }
        }
        set->interfaceClass = *classGuid;
        // Every interface of the tree is present: a removed device leaves the tree.
        set->interfaces = tree.interfaces(*classGuid, only);
        // A device with several interfaces is listed once, at the place of its first: interfaces
        // of devices 3, 3, 5 give devices 3, 5.
        for (const WinDeviceTree::Interface& i : set->interfaces) {
            if (std::find(set->devices.begin(), set->devices.end(), i.devInst) == set->devices.end()) {
                set->devices.push_back(i.devInst);
            }
        }
    }
    // The set is registered only once it is filled, so lookUp cannot return a half-built one.
    SetRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.insert(set);
    return set;
}

// Taking the set out of the registry under the lock lets only one call delete it; a second call
// with the handle gets ERROR_INVALID_HANDLE. The delete itself needs no lock.
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO handle) {
    SetRegistry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto it = r.live.find(static_cast<DeviceInfoSet*>(handle));
    if (it == r.live.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DeviceInfoSet* set = *it;
    r.live.erase(it);
    lock.unlock();
    delete set;
    return TRUE;
}

// Callers count memberIndex up from 0 until ERROR_NO_MORE_ITEMS. The snapshot does not change, so
// an index names the same device for the set's whole life.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD memberIndex, SP_DEVINFO_DATA* data) {
    DeviceInfoSet* set = lookUp(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (memberIndex >= set->devices.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    fillDeviceInfo(*set, set->devices[memberIndex], data);
    return TRUE;
}

// memberIndex counts only the interfaces that pass both filters, not positions in the set. With
// interfaces of devices 3, 5, 5, device 5 as the filter and index 1, the match is at i = 2 and
// Reserved becomes 3.
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfoData,
                                 const GUID* interfaceClassGuid, DWORD memberIndex,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    DeviceInfoSet* set = lookUp(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (interfaceClassGuid == nullptr || data == nullptr ||
        data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
        (deviceInfoData != nullptr && deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD seen = 0;
    for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
        const WinDeviceTree::Interface& candidate = set->interfaces[i];
        if (candidate.interfaceClass != *interfaceClassGuid ||
            (deviceInfoData != nullptr && candidate.devInst != deviceInfoData->DevInst)) {
            continue;
        }
        if (seen++ == memberIndex) {
            data->InterfaceClassGuid = candidate.interfaceClass;
            data->Flags = SPINT_ACTIVE;
            // The position is stored plus one, so that 0 can stand for a structure that was not
            // filled here.
            data->Reserved = i + 1;
            return TRUE;
        }
    }
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

// Usually called twice: first with no detail buffer to learn the size, then with one of that size.
// `data` must have been filled from this same set, because its Reserved value is an index into the
// set's interfaces.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_W* detail, DWORD detailSize,
                                      DWORD* requiredSize, SP_DEVINFO_DATA* deviceInfoData) {
    DeviceInfoSet* set = lookUp(handle);
    if (set == nullptr) {
        return FALSE;
    }
    if (data == nullptr || data->Reserved == 0 || data->Reserved > set->interfaces.size() ||
        (deviceInfoData != nullptr && deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const WinDeviceTree::Interface& found = set->interfaces[data->Reserved - 1];
    const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // Counted from the path's offset rather than the structure's size, which may include padding.
    // With an offset of 4, a path of 10 units needs 4 + 11 * 2 = 26 bytes.
    const DWORD required = static_cast<DWORD>(pathOffset + (found.path.size() + 1) * sizeof(char16_t));
    if (requiredSize != nullptr) {
        *requiredSize = required;
    }
    if (detail == nullptr || detailSize < required) {
        // A null buffer with size 0 is the size query and gets ERROR_INSUFFICIENT_BUFFER; a null
        // buffer with a nonzero size is a contradiction.
        SetLastError(detail == nullptr && detailSize != 0 ? ERROR_INVALID_PARAMETER
                                                          : ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize holds the size of the declared structure, not of the caller's larger buffer. It is
    // read only after detailSize has shown that the buffer is large enough to contain it.
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The path runs past the declared one-element array, into the caller's larger buffer.
    BYTE* path = reinterpret_cast<BYTE*>(detail) + pathOffset;
    std::memcpy(path, found.path.c_str(), (found.path.size() + 1) * sizeof(char16_t));
    if (deviceInfoData != nullptr) {
        fillDeviceInfo(*set, found.devInst, deviceInfoData);
    }
    return TRUE;
}

// The handle is only checked for being live; the device is found in the tree by its DevInst.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfoData, DWORD property,
                                       DWORD* propertyRegDataType, BYTE* propertyBuffer,
                                       DWORD propertyBufferSize, DWORD* requiredSize) {
    if (lookUp(handle) == nullptr) {
        return FALSE;
    }
    if (deviceInfoData == nullptr || deviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    WinDeviceTree::Node node;
    if (!WinDeviceTree::instance().findNode(deviceInfoData->DevInst, node)) {
        // Reached when the device has left the tree since the set was made.
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    std::vector<BYTE> bytes;
    DWORD type = 0;
    if (property == SPDRP_HARDWAREID && !node.hardwareIds.empty()) {
        type = REG_MULTI_SZ;
        // Each id carries its own terminator and one more ends the list: "A" and "B" take 5 units,
        // 10 bytes.
        for (const std::u16string& id : node.hardwareIds) {
            appendText(bytes, id);
        }
        bytes.push_back(0);
        bytes.push_back(0);
    } else if (property == SPDRP_DEVICEDESC && !node.description.empty()) {
        type = REG_SZ;
        appendText(bytes, node.description);
    } else if (property == SPDRP_DRIVER && !node.driverKey.empty()) {
        type = REG_SZ;
        appendText(bytes, node.driverKey);
    } else {
        // The system's answer for a property the device does not have.
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // Stored before the buffer is checked, so a size query learns the type too.
    if (propertyRegDataType != nullptr) {
        *propertyRegDataType = type;
    }
    return writeBytes(bytes, propertyBuffer, propertyBufferSize, requiredSize) ? TRUE : FALSE;
}

// The CM_ calls report through their return value and do not set the last error themselves. The
// output is cleared right after the null check, so later failures leave 0 in it.
CONFIGRET CM_Get_Parent(DEVINST* parent, DEVINST devInst, ULONG flags) {
    if (parent == nullptr) {
        return CR_INVALID_POINTER;
    }
    *parent = 0;
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    WinDeviceTree::Node node;
    if (devInst == 0 || !WinDeviceTree::instance().findNode(devInst, node)) {
        return CR_INVALID_DEVNODE;
    }
    // A parent of 0 marks a node at the top of the tree.
    if (node.parent == 0) {
        return CR_NO_SUCH_DEVNODE;
    }
    *parent = node.parent;
    return CR_SUCCESS;
}

CONFIGRET CM_Get_Device_IDW(DEVINST devInst, LPWSTR buffer, ULONG bufferLen, ULONG flags) {
    if (buffer == nullptr) {
        return CR_INVALID_POINTER;
    }
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    WinDeviceTree::Node node;
    if (devInst == 0 || !WinDeviceTree::instance().findNode(devInst, node)) {
        return CR_INVALID_DEVNODE;
    }
    // bufferLen counts UTF-16 units, not bytes, and must cover the terminator: an id of 9 units
    // needs 10. A short buffer is left untouched.
    if (bufferLen < node.instanceId.size() + 1) {
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, node.instanceId.c_str(), (node.instanceId.size() + 1) * sizeof(char16_t));
    return CR_SUCCESS;
}

namespace {

// Shared body of CM_Get_Child and CM_Get_Sibling. Both depend on the order in which the tree lists
// children: the child is the first of the node's own list, the sibling the one after it in its
// parent's list.
CONFIGRET relative(DEVINST* out, DEVINST devInst, ULONG flags, bool sibling) {
    if (out == nullptr) {
        return CR_INVALID_POINTER;
    }
    *out = 0;
    if (flags != 0) {
        return CR_INVALID_FLAG;
    }
    WinDeviceTree& tree = WinDeviceTree::instance();
    WinDeviceTree::Node node;
    if (devInst == 0 || !tree.findNode(devInst, node)) {
        return CR_INVALID_DEVNODE;
    }
    if (!sibling) {
        const std::vector<DEVINST> below = tree.children(devInst);
        if (below.empty()) {
            return CR_NO_SUCH_DEVNODE;
        }
        *out = below.front();
        return CR_SUCCESS;
    }
    const std::vector<DEVINST> peers = tree.children(node.parent);
    auto at = std::find(peers.begin(), peers.end(), devInst);
    // The end test must come before the increment, which moves `at` to the next peer. Among peers
    // 4, 7, 9, node 7 gives 9 and node 9 gives CR_NO_SUCH_DEVNODE. A top node has no siblings.
    if (node.parent == 0 || at == peers.end() || ++at == peers.end()) {
        return CR_NO_SUCH_DEVNODE;
    }
    *out = *at;
    return CR_SUCCESS;
}

} // namespace

CONFIGRET CM_Get_Child(DEVINST* child, DEVINST devInst, ULONG flags) {
    return relative(child, devInst, flags, false);
}

// CM_Get_Child followed by repeated calls here, until CR_NO_SUCH_DEVNODE, walks the children of a
// node while the tree stays unchanged.
CONFIGRET CM_Get_Sibling(DEVINST* sibling, DEVINST devInst, ULONG flags) {
    return relative(sibling, devInst, flags, true);
}
