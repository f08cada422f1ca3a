#include "devlib/devices/KxDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "platform/win32/WinSetupApi.h"

#include <cstring>

namespace {

// The model strings of the amps, compared without case: the Talvane and Veloq devices carry the
// family in DeviceName and the model in DeviceModel.
const char kTalvaneFamily[] = "Talvane";
const char kTalvaneModelA[] = "Talvane_2200";
const char kTalvaneModelB[] = "Talvane_FX";
const char kVeloqFamily[] = "Veloq";
const char kVeloqModelA[] = "Veloq_60";
const char kVeloqModelB[] = "Veloq_120";
const char kVeloqModelC[] = "Veloq_20";
const char kVeloqModelD[] = "Veloq_KD";
const char kVeloqFxModel[] = "ZQ550";
const char kVeloqFxModelPrefixed[] = "Veloq_ZQ550";
const char kRivoQs2Model[] = "RIVO_QS2";

const char kSubModelFloor[] = "QS2F";
const char kSubModelRack[] = "QS2R";
const char kSubModelLt[] = "QS2L";

bool contains(const KxString& text, const char* part) {
    return std::strstr(text.c_str(), part) != nullptr;
}

bool equalsNoCase(const KxString& text, const char* other) {
    return text.compare(KxString(other), 0, 0, true) == 0;
}

KxVariant driverDictionary(const KxUsbDeviceRecord& record) {
    const std::uint32_t* v = record.driverVersion;
    const std::uint32_t packed =
        (v[0] & 0xFF) << 24 | (v[1] & 0xFF) << 16 | (v[3] & 0xFF) << 8 | (v[2] & 0xFF);
    KxVariant dictionary;
    dictionary.setToDictionary();
    dictionary.valueForKey("DeviceDriverVersion") = KxVariant(packed);
    dictionary.valueForKey("DeviceDriverVersionString") = KxVariant(KxFormatDriverVersion(record));
    dictionary.valueForKey("DeviceDriverProviderString") = KxVariant(record.providerName);
    return dictionary;
}

} // namespace

KxDevice::KxDevice(KxDeviceCenterBase* center)
    : m_center(center), m_deviceName("Unknown"), m_deviceOfficialName("Unknown"), m_manufacturer("Unknown"),
      m_deviceModel("Unknown"), m_deviceSerialNo("Unknown"), m_deviceFirmwareVersionString("Unknown") {
#ifdef KX_DEVLIB_UPDATER
    KxDebugTrace(
        "KxDevice::setupMessageChannelParameters() HeartbeatInterval-- : mtu %d, heartbeatTimeout %d, "
        "heartbeatInterval %d \n",
        m_bulkMtu, m_heartbeatTimeout, m_heartbeatInterval);
#endif
}

KxDevice::~KxDevice() {
    freeDescriptor();
}

void KxDevice::logDeviceInfo() const {
#ifdef KX_DEVLIB_UPDATER
    KxDebugTrace("******************** deviceInfo ******************************\n");
    KxDebugTrace("productName : %s\n", m_deviceName.c_str());
    KxDebugTrace("model       : %s\n", m_deviceModel.c_str());
    KxDebugTrace("serialNumber: %s\n", m_deviceSerialNo.c_str());
    KxDebugTrace("family      : %s\n", m_deviceOfficialName.c_str());
    KxDebugTrace("firmwareRevision  : 0x%x, (v%s)\n", m_firmwareVersion,
                 m_deviceFirmwareVersionString.c_str());
    KxDebugTrace("productId   : 0x%x\n", m_midiId);
    KxDebugTrace("**************************************************************\n");
#endif
}

void KxDevice::freeDescriptor() {
    if (m_descriptor.kind == KxDeviceDescriptor::kVaderadado) {
        delete[] static_cast<std::uint8_t*>(m_descriptor.payload);
    } else if (m_descriptor.kind == KxDeviceDescriptor::kUsb) {
        delete static_cast<KxUsbDeviceRecord*>(m_descriptor.payload);
    }
    m_descriptor = KxDeviceDescriptor();
}

KxErr KxDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    if (descriptor == nullptr || descriptor->payload == nullptr) {
        return KxERR_DEVICE_NO_DESCRIPTOR;
    }
    m_environmentCallback = callback;
    return setDescriptor(descriptor);
}

KxErr KxDevice::setDescriptor(const KxDeviceDescriptor* descriptor) {
    if (descriptor == nullptr || descriptor->payload == nullptr) {
        return KxERR_DEVICE_NO_DESCRIPTOR;
    }
    if (descriptor->kind == KxDeviceDescriptor::kVaderadado) {
        auto* copy = new std::uint8_t[KxVaderadadoLibrary::kDescriptorSize];
        std::memcpy(copy, descriptor->payload, KxVaderadadoLibrary::kDescriptorSize);
        m_descriptor.payload = copy;
        m_descriptor.kind = descriptor->kind;
    } else if (descriptor->kind == KxDeviceDescriptor::kUsb) {
        m_descriptor.payload =
            new KxUsbDeviceRecord(*static_cast<const KxUsbDeviceRecord*>(descriptor->payload));
        m_descriptor.kind = descriptor->kind;
    }
    return KxERRSUCCESS;
}

KxErr KxDevice::safeToDisconnect() {
    return KxERRSUCCESS;
}

void KxDevice::surpriseRemoval() {}

KxErr KxDevice::surpriseArrival() {
    return KxERRSUCCESS;
}

bool KxDevice::matchesObj(const KxDeviceDescriptor* descriptor) {
    if (descriptor == nullptr || descriptor->payload == nullptr || descriptor->kind != m_descriptor.kind ||
        m_descriptor.payload == nullptr) {
        return false;
    }
    if (descriptor->kind == KxDeviceDescriptor::kVaderadado) {
        return KxVaderadadoLibrary::samePath(static_cast<const std::uint8_t*>(descriptor->payload),
                                             static_cast<const std::uint8_t*>(m_descriptor.payload));
    }
    if (descriptor->kind == KxDeviceDescriptor::kUsb) {
        const auto* a = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
        const auto* b = static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload);
        return a->devInst == b->devInst && a->vendorId == b->vendorId && a->productId == b->productId;
    }
    return false;
}

const KxDeviceDescriptor* KxDevice::getDescriptor() {
    return &m_descriptor;
}

KxErr KxDevice::replaceDescriptor(const KxDeviceDescriptor* descriptor) {
    freeDescriptor();
    return setDescriptor(descriptor);
}

KxErr KxDevice::refreshDeviceInfo(const KxDeviceDescriptor*) {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

bool KxDevice::isEnvironmentValid() {
    return m_environmentValid != 0;
}

KxErr KxDevice::verifyEnvironment() {
    return KxERRSUCCESS;
}

#ifdef KX_DEVLIB_UPDATER
KxErr KxDevice::startUpdate(const KxBuffer&, COMPHANDLE) {
#else
KxErr KxDevice::startUpdate(std::int32_t, std::int32_t) {
#endif
    return KxERR_DEVICE_NOT_SUPPORTED;
}

void KxDevice::setDeviceState(std::int32_t state) {
    m_lock.lock();
    const bool changed = state != m_state;
    if (changed) {
        m_previousState = m_state;
        m_state = state;
    }
    m_lock.unlock();
    if (!changed) {
        return;
    }
    KxVariant info;
    info.setToDictionary();
    info.valueForKey("DeviceState") = KxVariant(state);
    m_center->notifyDelegate(this, "DeviceState", info);
}

KxErr KxDevice::markUpdateRequired() {
    m_lock.lock();
    if (m_state == kStateUpdateRequired) {
        m_lock.unlock();
        return KxERRSUCCESS;
    }
    m_previousState = m_state;
    m_state = kStateUpdateRequired;
    m_deviceFirmwareVersionString = "Update Required";
    m_lock.unlock();
    KxVariant info;
    info.setToDictionary();
    info.valueForKey("DeviceState") = KxVariant(kStateUpdateRequired);
    m_center->notifyDelegate(this, "DeviceState", info);
    return KxERRSUCCESS;
}

bool KxDevice::needsInfoRefresh() {
    return m_refreshInfoOnReturn != 0;
}

void KxDevice::getDeviceInfo(KxVariant& dictionary) {
    if (dictionary.type() != KxVariant::TypeDictionary) {
        dictionary.setToDictionary();
    }
    // Read under the lock: another thread may change the state and its strings meanwhile.
    m_lock.lock();
    dictionary.valueForKey("DeviceName") = KxVariant(m_deviceName);
    dictionary.valueForKey("DeviceOfficialName") = KxVariant(m_deviceOfficialName);
    dictionary.valueForKey("DeviceModel") = KxVariant(m_deviceModel);
    dictionary.valueForKey("DeviceSerialNo") = KxVariant(m_deviceSerialNo);
    dictionary.valueForKey("DeviceMidiId") = KxVariant(m_midiId);
    dictionary.valueForKey("DeviceFirmwareVersion") = KxVariant(m_firmwareVersion);
    dictionary.valueForKey("DeviceFirmwareVersionString") = KxVariant(m_deviceFirmwareVersionString);
    dictionary.valueForKey("DeviceState") = KxVariant(m_state);
    m_lock.unlock();
    dictionary.valueForKey("DeviceSupportsComponentUpdates") = KxVariant(supportsComponentUpdates());
}

void KxDevice::getDeviceCompositeInfo(KxVariant& array) {
    if (array.type() != KxVariant::TypeArray) {
        return;
    }
    KxVariant component;
    component.setToDictionary();
    m_lock.lock();
    component.valueForKey("ComponentHandle") = KxVariant(std::int32_t(0));
    component.valueForKey("ComponentMidiId") = KxVariant(m_midiId);
    component.valueForKey("ComponentName") = KxVariant(m_deviceOfficialName);
    component.valueForKey("ComponentVersion") = KxVariant(m_firmwareVersion);
    component.valueForKey("ComponentVersionString") = KxVariant(m_deviceFirmwareVersionString);
    m_lock.unlock();
    array.arrayValue()->append(component);
}

void KxDevice::getDeviceDriverInfo(KxVariant& array) {
    if (array.type() != KxVariant::TypeArray || m_descriptor.payload == nullptr) {
        return;
    }
    DEVINST node = 0;
    if (m_descriptor.kind == KxDeviceDescriptor::kUsb) {
        node = static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload)->devInst;
    } else if (m_descriptor.kind == KxDeviceDescriptor::kVaderadado) {
        node = KxVaderadadoLibrary::readU32(static_cast<const std::uint8_t*>(m_descriptor.payload),
                                            KxVaderadadoLibrary::kDescriptorDevNode);
    }
    if (node == 0) {
        return;
    }
    KxUsbDeviceRecord record;
    KxFindUsbDeviceRecord(record, node);
    array.arrayValue()->append(driverDictionary(record));
    DEVINST child = 0;
    for (CONFIGRET r = CM_Get_Child(&child, node, 0); r == CR_SUCCESS; r = CM_Get_Sibling(&child, child, 0)) {
        KxFindUsbDeviceRecord(record, child);
        if (record.vendorId != 0) {
            array.arrayValue()->append(driverDictionary(record));
        }
    }
}

bool KxDevice::auxiliaryFlag() {
    return false;
}

bool KxDevice::supportsComponentUpdates() {
    return false;
}

bool KxDevice::needsRescanAfterRemoval() {
    return false;
}

void KxDevice::setupMessageChannelParameters() {
    m_bulkMtu = 256;
    m_heartbeatTimeout = 4000;
    m_heartbeatInterval = 1000;
}

bool KxDevice::isTalvane() const {
    return contains(deviceName(), kTalvaneFamily);
}

bool KxDevice::isTalvaneModelA() const {
    return isTalvane() && equalsNoCase(deviceModel(), kTalvaneModelA);
}

bool KxDevice::isTalvaneModelB() const {
    return isTalvane() && equalsNoCase(deviceModel(), kTalvaneModelB);
}

bool KxDevice::isVeloq() const {
    return contains(deviceName(), kVeloqFamily);
}

bool KxDevice::isVeloqModelA() const {
    return isVeloq() && equalsNoCase(deviceModel(), kVeloqModelA);
}

bool KxDevice::isVeloqModelB() const {
    return isVeloq() && equalsNoCase(deviceModel(), kVeloqModelB);
}

bool KxDevice::isVeloqModelC() const {
    return isVeloq() && equalsNoCase(deviceModel(), kVeloqModelC);
}

bool KxDevice::isVeloqModelD() const {
    return isVeloq() && equalsNoCase(deviceModel(), kVeloqModelD);
}

bool KxDevice::isVeloqFxModel() const {
    const KxString model = deviceModel();
    return isVeloq() && (equalsNoCase(model, kVeloqFxModel) || equalsNoCase(model, kVeloqFxModelPrefixed));
}

bool KxDevice::isRivoQs2() const {
    return contains(deviceModel(), kRivoQs2Model);
}

bool KxDevice::isRivoQs2SubModelA() const {
    return isRivoQs2() && equalsNoCase(deviceName(), kSubModelLt);
}

bool KxDevice::isRivoQs2SubModelB() const {
    return isRivoQs2() && equalsNoCase(deviceName(), kSubModelFloor);
}

bool KxDevice::isRivoQs2SubModelC() const {
    return isRivoQs2() && equalsNoCase(deviceName(), kSubModelRack);
}

const char* KxDevice::subModelCode(std::uint16_t productId) {
    switch (productId) {
    case 0x4241:
        return kSubModelFloor;
    case 0x4242:
        return kSubModelRack;
    case 0x4244:
        return kSubModelLt;
    default:
        return nullptr;
    }
}

std::int32_t KxDevice::state() const {
    m_lock.lock();
    const std::int32_t value = m_state;
    m_lock.unlock();
    return value;
}

std::int32_t KxDevice::previousState() const {
    m_lock.lock();
    const std::int32_t value = m_previousState;
    m_lock.unlock();
    return value;
}

bool KxDevice::isOpened() const {
    m_lock.lock();
    const bool value = m_opened != 0;
    m_lock.unlock();
    return value;
}

KxString KxDevice::deviceName() const {
    m_lock.lock();
    const KxString value = m_deviceName;
    m_lock.unlock();
    return value;
}

KxString KxDevice::deviceModel() const {
    m_lock.lock();
    const KxString value = m_deviceModel;
    m_lock.unlock();
    return value;
}

KxString KxDevice::firmwareVersionString() const {
    m_lock.lock();
    const KxString value = m_deviceFirmwareVersionString;
    m_lock.unlock();
    return value;
}

std::uint32_t KxDevice::midiId() const {
    m_lock.lock();
    const std::uint32_t value = m_midiId;
    m_lock.unlock();
    return value;
}
