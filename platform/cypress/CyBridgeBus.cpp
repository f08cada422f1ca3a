/*
 * Routes the calls of two bridge interfaces, the vendor driver's device class and the serial
 * library's C functions, to bridge objects attached in this process. One shared list holds the
 * bridges; lookups copy it under a mutex, and requests and transactions then reach the bridge with
 * the mutex free. Opening by either interface records the bridge with its arrival number, and
 * later transfers compare that number, so a bridge that left and returned must be opened again.
 * The device class keeps the pair in its control endpoint; the serial side keeps it in a heap
 * record whose address is the handle.
 */
#include "platform/cypress/CyBridgeBus.h"

#include "platform/cypress/CyAPI.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// The mutex guards both members and is not recursive: code that holds it must not call attach,
// detach, bridges or peerOf.
struct Bus {
    std::mutex mutex;
    std::vector<std::shared_ptr<CyBridgePeer>> peers;
    // Open serial handles; anything else passed in is refused.
    std::set<void*> handles;
};

Bus& bus() {
    // Built on first use, so a bridge that attaches during static initialization finds it ready.
    static Bus instance;
    return instance;
}

// What a CY_HANDLE points to. It shares ownership of the bridge, so the object lives on after a
// detach until the handle is closed.
struct SerialHandle {
    std::shared_ptr<CyBridgePeer> peer;
    std::uint32_t arrival;
};

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The present bridges the driver of `guid` serves, in attach order.
std::vector<std::shared_ptr<CyBridgePeer>> servedBy(const GUID& guid) {
    std::vector<std::shared_ptr<CyBridgePeer>> out;
    // Walks a copy of the list, so the bridges' own methods run without the mutex held.
    for (const std::shared_ptr<CyBridgePeer>& peer : CyBridgeBus::bridges()) {
        if (peer->present() && sameGuid(peer->driverGuid(), guid)) {
            out.push_back(peer);
        }
    }
    return out;
}

std::shared_ptr<CyBridgePeer> peerOf(CY_HANDLE handle) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // The set is asked before the pointer is followed, so an unknown or already closed handle is
    // never dereferenced.
    if (handle == nullptr || b.handles.count(handle) == 0) {
        return nullptr;
    }
    SerialHandle* opened = static_cast<SerialHandle*>(handle);
    // A handle from before the bridge left and returned reaches nothing.
    return opened->peer->arrival() == opened->arrival ? opened->peer : nullptr;
}

} // namespace

void CyBridgeBus::attach(const std::shared_ptr<CyBridgePeer>& peer) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Attaching twice keeps one entry at its first position; positions matter because CyOpen takes
    // them as device numbers.
    if (std::find(b.peers.begin(), b.peers.end(), peer) == b.peers.end()) {
        b.peers.push_back(peer);
    }
}

void CyBridgeBus::detach(const CyBridgePeer* peer) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Bridges behind the removed one move down by one, so device numbers listed earlier may now
    // mean another bridge. Open handles are not affected, as they hold the bridge itself.
    b.peers.erase(std::remove_if(b.peers.begin(), b.peers.end(),
                                 [peer](const std::shared_ptr<CyBridgePeer>& p) { return p.get() == peer; }),
                  b.peers.end());
}

std::vector<std::shared_ptr<CyBridgePeer>> CyBridgeBus::bridges() {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.peers;
}

bool CCyControlEndPoint::live() const {
    // Present alone is not enough: a bridge that left and came back is present again, but with
    // another arrival number.
    return m_peer && m_peer->present() && m_peer->arrival() == m_arrival;
}

bool CCyControlEndPoint::transfer(std::uint8_t* buffer, std::int32_t& length) {
    // A null buffer is accepted with length 0, for a request without a data stage.
    if (!live() || length < 0 || (length > 0 && buffer == nullptr)) {
        return false;
    }
    return m_peer->controlRequest(ReqType, Direction, Target, ReqCode, Value, Index, buffer, length);
}

bool CCyControlEndPoint::Read(std::uint8_t* buffer, std::int32_t& length) {
    // The call decides the direction and overwrites whatever the caller had put in the field.
    Direction = DIR_FROM_DEVICE;
    return transfer(buffer, length);
}

bool CCyControlEndPoint::Write(std::uint8_t* buffer, std::int32_t& length) {
    Direction = DIR_TO_DEVICE;
    return transfer(buffer, length);
}

// ControlEndPt points into this same object, so a copy would carry a pointer to the original's
// endpoint; the header deletes copying. The window handle is not used.
CCyUSBDevice::CCyUSBDevice(void*, const GUID& driverGuid) : ControlEndPt(&m_control), m_guid(driverGuid) {}

CCyUSBDevice::~CCyUSBDevice() {
    Close();
}

std::uint8_t CCyUSBDevice::DeviceCount() {
    // Capped before the cast: 300 bridges give 255, where a plain cast would give 44.
    return static_cast<std::uint8_t>(std::min<std::size_t>(servedBy(m_guid).size(), 255));
}

bool CCyUSBDevice::Open(std::uint8_t device) {
    // Closing first means that a failed open leaves no bridge and both ids at 0.
    Close();
    std::vector<std::shared_ptr<CyBridgePeer>> peers = servedBy(m_guid);
    // The index counts only the present bridges of this driver class, unlike the serial library's
    // device numbers, which count every attached bridge.
    if (device >= peers.size()) {
        return false;
    }
    m_control.m_peer = peers[device];
    m_control.m_arrival = m_control.m_peer->arrival();
    VendorID = m_control.m_peer->vendorId();
    ProductID = m_control.m_peer->productId();
    return true;
}

void CCyUSBDevice::Close() {
    m_control.m_peer.reset();
    VendorID = 0;
    ProductID = 0;
}

bool CCyUSBDevice::IsOpen() const {
    return m_control.m_peer && m_control.m_peer->present();
}

CY_RETURN_STATUS CyGetDeviceInfoVidPid(CY_VID_PID vidPid, std::uint8_t* deviceIdList,
                                       CY_DEVICE_INFO* deviceInfoList, std::uint8_t* deviceCount,
                                       std::uint8_t listLength) {
    if (deviceIdList == nullptr || deviceInfoList == nullptr || deviceCount == nullptr) {
        return CY_ERROR_INVALID_PARAMETER;
    }
    const std::vector<std::shared_ptr<CyBridgePeer>> peers = CyBridgeBus::bridges();
    std::uint8_t count = 0;
    // The number handed out is the position in the full list, the one CyOpen expects. With three
    // bridges of which only the third matches, the list gets the single number 2 and the count is
    // 1.
    for (std::size_t number = 0; number < peers.size() && number < 255 && count < listLength; ++number) {
        CyBridgePeer& peer = *peers[number];
        if (!peer.present() || peer.vendorId() != vidPid.vid || peer.productId() != vidPid.pid) {
            continue;
        }
        deviceIdList[count] = static_cast<std::uint8_t>(number);
        CY_DEVICE_INFO& info = deviceInfoList[count];
        // Zero is CY_TYPE_DISABLED, so the interface slots after the first read as disabled.
        std::memset(&info, 0, sizeof(info));
        info.vidPid = vidPid;
        info.numInterfaces = 1;
        info.deviceType[0] = CY_TYPE_I2C;
        info.deviceBlock = peer.serialBlock();
        ++count;
    }
    *deviceCount = count;
    // A listLength of 0 ends here as well, with a count of 0 and the not-found status.
    return count == 0 ? CY_ERROR_DEVICE_NOT_FOUND : CY_SUCCESS;
}

CY_RETURN_STATUS CyOpen(std::uint8_t deviceNumber, std::uint8_t interfaceNum, CY_HANDLE* handle) {
    if (handle == nullptr) {
        return CY_ERROR_INVALID_PARAMETER;
    }
    *handle = nullptr;
    const std::vector<std::shared_ptr<CyBridgePeer>> peers = CyBridgeBus::bridges();
    // Interface 0 is the only one, in line with the numInterfaces of 1 in the device's record.
    if (deviceNumber >= peers.size() || interfaceNum != 0 || !peers[deviceNumber]->present()) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    auto* opened = new SerialHandle{peers[deviceNumber], peers[deviceNumber]->arrival()};
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.handles.insert(opened);
    *handle = opened;
    return CY_SUCCESS;
}

CY_RETURN_STATUS CyClose(CY_HANDLE handle) {
    Bus& b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // erase both checks and unlists the handle, so closing it twice gives an error the second time
    // and not a second delete.
    if (handle == nullptr || b.handles.erase(handle) == 0) {
        return CY_ERROR_INVALID_HANDLE;
    }
    delete static_cast<SerialHandle*>(handle);
    return CY_SUCCESS;
}

CY_RETURN_STATUS CyGetI2cConfig(CY_HANDLE handle, CY_I2C_CONFIG* config) {
    std::shared_ptr<CyBridgePeer> peer = peerOf(handle);
    if (!peer || config == nullptr) {
        // A bad handle is reported ahead of a null config when both are wrong.
        return peer ? CY_ERROR_INVALID_PARAMETER : CY_ERROR_INVALID_HANDLE;
    }
    return peer->present() ? peer->i2cConfig(*config) : CY_ERROR_DEVICE_NOT_FOUND;
}

CY_RETURN_STATUS CySetI2cConfig(CY_HANDLE handle, CY_I2C_CONFIG* config) {
    std::shared_ptr<CyBridgePeer> peer = peerOf(handle);
    if (!peer || config == nullptr) {
        return peer ? CY_ERROR_INVALID_PARAMETER : CY_ERROR_INVALID_HANDLE;
    }
    return peer->present() ? peer->setI2cConfig(*config) : CY_ERROR_DEVICE_NOT_FOUND;
}

CY_RETURN_STATUS CyI2cWrite(CY_HANDLE handle, CY_I2C_DATA_CONFIG* dataConfig, CY_DATA_BUFFER* data,
                            std::uint32_t) {
    std::shared_ptr<CyBridgePeer> peer = peerOf(handle);
    if (!peer) {
        return CY_ERROR_INVALID_HANDLE;
    }
    if (dataConfig == nullptr || data == nullptr || (data->length > 0 && data->buffer == nullptr)) {
        return CY_ERROR_INVALID_PARAMETER;
    }
    // Cleared before the presence check, so a call refused because the bridge is gone reports no
    // bytes moved.
    data->transferCount = 0;
    if (!peer->present()) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    // The mask keeps the low seven bits: 0xC2 becomes 0x42. The timeout argument is not used.
    return peer->i2cWrite(dataConfig->slaveAddress & 0x7F, dataConfig->isStopBit, data->buffer, data->length,
                          data->transferCount);
}

CY_RETURN_STATUS CyI2cRead(CY_HANDLE handle, CY_I2C_DATA_CONFIG* dataConfig, CY_DATA_BUFFER* data,
                           std::uint32_t) {
    std::shared_ptr<CyBridgePeer> peer = peerOf(handle);
    if (!peer) {
        return CY_ERROR_INVALID_HANDLE;
    }
    if (dataConfig == nullptr || data == nullptr || (data->length > 0 && data->buffer == nullptr)) {
        return CY_ERROR_INVALID_PARAMETER;
    }
    data->transferCount = 0;
    if (!peer->present()) {
        return CY_ERROR_DEVICE_NOT_FOUND;
    }
    return peer->i2cRead(dataConfig->slaveAddress & 0x7F, data->buffer, data->length, data->transferCount);
}
