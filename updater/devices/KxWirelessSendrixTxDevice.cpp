/*
 * Drives a wireless transmitter behind a USB bridge: it checks the drivers of both bridge modes,
 * reads identity and versions, polls the N4's radio module and runs firmware updates. The bridge
 * is queried over a control port and the logic with a serial port open; the chip drivers are
 * stacked on these ports and rebuilt for an update. The environment check advances across
 * successive arrivals of the device, which matchesObj ties to one object. Reads, updates and the
 * polling thread take turns through a one-unit token, while m_lock guards the fields. An update
 * ends in the engine's state callback, which gives the token back.
 */
#include "updater/devices/KxWirelessSendrixTxDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "updater/devices/KxFirmwareVersion.h"
#include "updater/devices/KxImageCopy.h"
#include "updater/devices/KxUpdateEndNotice.h"
#include "updater/devices/KxUsbControlEndpointMsgPort.h"
#include "updater/engines/KxCySerialMsgPort.h"
#include "updater/engines/KxUsbControlEndpointItf.h"
#include "updater/engines/KxWirelessSendrixTxUpdateEngine.h"
#include "updater/engines/chips/CYPRESS_BRIDGE.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/Z9TX.h"

#include <cstring>
#include <new>

namespace {

// These codes are negative so that the result < 0 tests catch them. kTransferFailed and
// kLogicError are special to initialize(), which still connects the device after them and then
// marks it as needing an update.
constexpr KxErr kNoPayload = -9001;
constexpr KxErr kDemandsUpdate = -9100;
constexpr KxErr kUnsupported = -9102;
constexpr KxErr kNoCopy = -9106;
constexpr KxErr kTransferFailed = -9107;
constexpr KxErr kLogicError = -9111;
constexpr KxErr kNoEnvironment = -9114;
constexpr KxErr kTokenBusy = -9115;
constexpr KxErr kUnexpectedFlash = -9117;
constexpr KxErr kOpenForced = -2008;

constexpr std::uint8_t kStatusRequest = 0xB0;
// verifyUserFlash() reads this many bytes and takes the family from index 5, so the head must stay
// longer than five bytes.
constexpr std::uint32_t kUserFlashHead = 8;
// More than a label: refreshDeviceInfo(), getZ9TxStatus() and z9Round() compare the version
// strings with this text to know that a part still needs its update. Changing a string that holds
// it drops that knowledge.
const char kUpdateRequired[] = "Update Required";
const char kProviderMark[] = "ypress";
const char kVerifyPrefix[] = "KxWirelessSendrixTxDevice::verifyEnvironment() ***** Environment-- ";

// A field of the device read under its lock.
template <class T> T lockedCopy(KxLock& lock, const T& field) {
    // The copy is made while locked because the polling thread rewrites some of these fields. The
    // caller gets a snapshot, which can be out of date as soon as the lock is let go.
    lock.lock();
    const T value = field;
    lock.unlock();
    return value;
}

const char* yesNo(bool value) {
    return value ? "true" : "false";
}

// The mark after the provider's first character.
bool providerMatches(const KxString& provider) {
    const char* text = provider.c_str();
    // The test for an empty string comes first: with no first character, text + 1 would point past
    // the terminator. The first character itself may be anything, so its case does not matter.
    return text[0] != 0 && std::strstr(text + 1, kProviderMark) != nullptr;
}

// Logs one phase's length as minutes and seconds.
void logDuration(const char* phase, DWORD started) {
    // The unsigned subtraction stays right when the tick counter wraps between the two readings.
    // For example 125000 ms gives 125 seconds, logged as 2 minutes, 5 seconds.
    const DWORD seconds = (GetTickCount() - started) / 1000;
    // A null phase stands for the whole read and logs the total without a phase name.
    if (phase == nullptr) {
        KxDebugTrace("prepareDeviceInfo()-- duration: %d minutes, %d seconds\n", int(seconds / 60),
                     int(seconds % 60));
    } else {
        KxDebugTrace("prepareDeviceInfo()-- duration: %s %d minutes, %d seconds\n", phase, int(seconds / 60),
                     int(seconds % 60));
    }
}

} // namespace

// The environment starts as not valid, which makes initialize() run the driver check and keeps
// prepareForDeviceInfo() off the hardware until that check has passed.
KxWirelessSendrixTxDevice::KxWirelessSendrixTxDevice(KxDeviceCenterBase* center) : KxDevice(center) {
    m_descriptor.kind = KxDeviceDescriptor::kUsb;
    m_environmentValid = 0;
}

KxWirelessSendrixTxDevice::~KxWirelessSendrixTxDevice() {
    // The polling thread uses the drivers and ports deleted below, so it is stopped and joined
    // before anything is freed.
    surpriseRemoval();
    // An engine still running calls back into the device: it ends first.
    deleteEngines();
    if (!m_updateInProgress) {
        disconnectHelper();
    }
    // startUpdate() gave the engine a pointer into this buffer, so it is freed after the engines.
    delete m_image;
}

// The pointers are nulled because this runs again before each update and once more in the
// destructor. An update creates at most one of the two engines; deleting the null one does
// nothing.
void KxWirelessSendrixTxDevice::deleteEngines() {
    delete m_txEngine;
    m_txEngine = nullptr;
    delete m_n4Engine;
    m_n4Engine = nullptr;
}

// Leaves m_opened as it is. The status readers use this to switch from one port to the other while
// the device still counts as open, so that a later close() does its work.
void KxWirelessSendrixTxDevice::closePorts() {
    if (m_serialPort != nullptr) {
        m_serialPort->close();
    }
    if (m_controlPort != nullptr) {
        m_controlPort->close();
    }
}

KxString KxWirelessSendrixTxDevice::transmitterVersionString() const {
    return lockedCopy(m_lock, m_transmitterVersionString);
}

std::uint32_t KxWirelessSendrixTxDevice::transmitterVersion() const {
    return lockedCopy(m_lock, m_transmitterVersion);
}

bool KxWirelessSendrixTxDevice::z9Connected() const {
    return lockedCopy(m_lock, m_z9Connected);
}

// Returns 0 when there is no record or the descriptor is not a USB one. matchesObj() rewrites the
// id in this record when the device changes mode, so the result follows the device and has to be
// read under the lock.
std::uint16_t KxWirelessSendrixTxDevice::productId() const {
    m_lock.lock();
    const auto* record = static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload);
    const std::uint16_t id =
        m_descriptor.kind == KxDeviceDescriptor::kUsb && record != nullptr ? record->productId : 0;
    m_lock.unlock();
    return id;
}

bool KxWirelessSendrixTxDevice::isEnvironmentValid() {
    return lockedCopy(m_lock, m_environmentValid) != 0;
}

std::uint8_t KxWirelessSendrixTxDevice::family() const {
    return lockedCopy(m_lock, m_family);
}

std::uint32_t KxWirelessSendrixTxDevice::firmwareVersion() const {
    return lockedCopy(m_lock, m_firmwareVersion);
}

KxString KxWirelessSendrixTxDevice::officialName() const {
    return lockedCopy(m_lock, m_deviceOfficialName);
}

KxString KxWirelessSendrixTxDevice::receiverVersionString() const {
    return lockedCopy(m_lock, m_receiverVersionString);
}

std::uint32_t KxWirelessSendrixTxDevice::receiverVersion() const {
    return lockedCopy(m_lock, m_receiverVersion);
}

// Applies the transition rules, then tells the center. The tracker number only marks the calling
// place in the log. A refused transition returns silently, so callers cannot assume that the state
// was taken.
void KxWirelessSendrixTxDevice::setState(std::int32_t state, int tracker) {
    m_lock.lock();
    const std::int32_t current = m_state;
    const bool fromEnvironment = current >= kStateEnvironmentVerifying && current <= kStateEnvironmentInvalid;
    const bool environmentTarget = state == kStateUpdateRequired ||
                                   (state >= kStateEnvironmentVerifying && state <= kStateEnvironmentInvalid);
    // An update demand is not left through here, and an environment state gives way only to
    // another environment state or to an update demand. For example the kStateIdle that
    // disconnectHelper() asks for is ignored while the state is kStateEnvironmentVerifying, which
    // lets the check survive the disconnect between the two modes.
    if (current == kStateUpdateRequired || (fromEnvironment && !environmentTarget) || state == current) {
        m_lock.unlock();
        return;
    }
    KxDebugTrace("Device %s changing state (tracker %d) from %d to %d\n", m_deviceName.c_str(), tracker,
                 current, state);
    m_previousState = current;
    m_state = state;
    m_lock.unlock();
    // The lock is released before the center is called, so a delegate that asks the device for its
    // state does not run while this call holds it.
    KxVariant info;
    info.setToDictionary();
    info.valueForKey("DeviceState") = KxVariant(state);
    m_center->notifyDelegate(this, "DeviceState", info);
    // Reaching the verified state is left out here: verifyEnvironment() posts that notice itself,
    // once the device information has also been read successfully.
    if (fromEnvironment && state != kStateEnvironmentVerified) {
        postEnvironmentNotification(state);
    }
}

void KxWirelessSendrixTxDevice::postEnvironmentNotification(std::int32_t state) {
    const char* name = nullptr;
    switch (state) {
    case kStateEnvironmentVerifying:
        name = "DeviceVerifyingEnvironment";
        break;
    case kStateEnvironmentVerified:
        name = "DeviceVerifiedEnvironment";
        break;
    case kStateEnvironmentInvalid:
        name = "DeviceInvalidEnvironment";
        break;
    default:
        // States other than the three have no environment notice; kStateUpdateRequired gets here
        // from setState() when it follows an environment state.
        return;
    }
    m_center->notifyDelegate(this, name, KxVariant());
}

// Records that an update failed, choosing by family and by the component under update which
// version string shows the demand. It depends on m_updateInProgress and m_component, so it has to
// run before finishUpdate() resets them.
KxErr KxWirelessSendrixTxDevice::markUpdateRequired() {
    m_lock.lock();
    if (m_state == kStateUpdateRequired) {
        m_lock.unlock();
        return KxERRSUCCESS;
    }
    m_previousState = m_state;
    if (m_family != kFamilyN4) {
        m_deviceFirmwareVersionString = kUpdateRequired;
        m_state = kStateUpdateRequired;
    } else if (m_updateInProgress && m_component == std::int32_t(kMidiN4)) {
        m_receiverVersionString = kUpdateRequired;
        m_state = kStateUpdateRequired;
    } else if (m_updateInProgress && m_component == std::int32_t(kMidiN4Transmitter)) {
        // The receiver still works: only the transmitter's part needs its update.
        m_transmitterVersionString = kUpdateRequired;
    } else {
        // An N4 with no known component under update: the whole device is marked, and the version
        // strings are left alone.
        m_state = kStateUpdateRequired;
    }
    m_lock.unlock();
    KxVariant info;
    info.setToDictionary();
    // The delegates are told kStateUpdateRequired in every branch, including the transmitter-only
    // one, where m_state itself keeps its value so that the receiver stays usable.
    info.valueForKey("DeviceState") = KxVariant(kStateUpdateRequired);
    m_center->notifyDelegate(this, "DeviceState", info);
    return KxERRSUCCESS;
}

// Clears the identity, starts the polling thread, runs the environment check if it is still due,
// then reads the device information. The callback may refuse the product by returning false, which
// gives kUnsupported. The device is connected only if it is in the verified state by then.
KxErr KxWirelessSendrixTxDevice::initialize(const KxDeviceDescriptor* descriptor,
                                            EnvironmentCallback callback) {
    if (KxDevice::initialize(descriptor, callback) < 0) {
        return kNoCopy;
    }
    m_lock.lock();
    m_manufacturer = "Tarsel";
    m_deviceName = "Unknown";
    m_deviceModel = "Unknown";
    m_firmwareVersion = 0;
    m_deviceFirmwareVersionString = "Unverified environment";
    m_receiverVersionString = KxString();
    m_transmitterVersionString = KxString();
    m_receiverVersion = 0;
    m_transmitterVersion = 0;
    m_lock.unlock();
    // One unit means one holder at a time among device reads, updates and polling rounds. It is
    // set up before surpriseArrival() because the thread started there waits on it.
    m_hwToken.init(1);
    surpriseArrival();
    KxErr verified = KxERRSUCCESS;
    if (!isEnvironmentValid()) {
        verified = verifyEnvironment();
        if (verified < 0) {
            KxDebugTrace("KxWirelessSendrixTxDevice::initialize() - *** Environment problem\n");
            return verified;
        }
    }
    const KxErr info = prepareForDeviceInfo();
    KxErr result = info;
    // A failed transfer or logic read still leaves a device that can be named and updated, so
    // these two errors go on to the callback and the connection; other errors end here.
    if (info == KxERRSUCCESS || info == kTransferFailed || info == kLogicError) {
        KxVariant dictionary;
        getDeviceInfo(dictionary);
        if (callback != nullptr && !callback(dictionary)) {
            KxDebugTrace("KxWirelessSendrixTxDevice::initialize() - Unsupported product! %s\n",
                         deviceName().c_str());
            result = kUnsupported;
        } else if (state() == kStateEnvironmentVerified) {
            result = connectWithObj(getDescriptor());
            if (result != KxERRSUCCESS) {
                KxDebugTrace("KxWirelessSendrixTxDevice::initialize() - FAILED to connect, response %d\n",
                             result);
                disconnect();
            } else {
                KxDebugTrace(
                    "KxWirelessSendrixTxDevice::initialize() - SUCCEEDED connect, deviceInfoResponse %d\n",
                    info);
                // The read failed but the connection worked: the device is kept and offered for an
                // update. The trackers 20 and 21 only tell in the log whether it was in bootloader
                // mode.
                if (info != KxERRSUCCESS) {
                    setState(kStateUpdateRequired, productId() == kBootloaderProduct ? 20 : 21);
                }
            }
        }
    } else {
        KxDebugTrace(
            "KxWirelessSendrixTxDevice::initialize() - Unable to obtain deviceInfo from the device\n");
    }
    // While the check is under way the environment is not valid, so the read above skipped the
    // hardware. Its result says little, and the caller is told that verification continues.
    return verified == KxDEVICE_VERIFYING ? KxDEVICE_VERIFYING : result;
}

// With both modes set to kNoMode no port is created; only missing drivers are made and set up over
// whatever ports exist. The ports themselves come with prepareForDeviceInfo(), switchBridge() or
// prepareForUpdating().
KxErr KxWirelessSendrixTxDevice::connectWithObj(const KxDeviceDescriptor* /*descriptor*/) {
    m_lock.lock();
    m_opened = 0;
    m_lock.unlock();
    const KxErr result = connectWithObjHelper(kNoMode, kNoMode);
    if (result >= 0) {
        setState(kStateConnected, 6);
    }
    return result;
}

// Creates what is missing and sets the drivers up again, so it can be called repeatedly. kNoMode
// for a port means not to create that one. Each step runs only while the result is still
// KxERRSUCCESS; what was made before a failure stays until disconnectHelper() frees it.
KxErr KxWirelessSendrixTxDevice::connectWithObjHelper(KxPortMode serialMode, KxPortMode controlMode) {
    m_lock.lock();
    // The addresses are assigned for these three ids only; with another id the earlier values
    // stay. kMidiBlank is included because prepareForDeviceInfo() connects with it, before the
    // family has been read.
    if (m_midiId == kMidiTransmitter || m_midiId == kMidiN4 || m_midiId == kMidiBlank) {
        m_configAddress = 0x80;
        m_softProcessorAddress = 0x82;
    }
    const auto* record = static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload);
    const std::uint16_t vendor = record != nullptr ? record->vendorId : 0;
    const std::uint16_t product = record != nullptr ? record->productId : 0;
    KxErr result = KxERRSUCCESS;
    // A port that exists already is kept: a second would leave the first behind, still observed.
    if (serialMode != kNoMode && m_serialPort == nullptr) {
        m_serialPort = new (std::nothrow) KxCySerialMsgPort(&m_descriptor, serialMode, vendor, product);
        if (m_serialPort == nullptr) {
            // An allocation that fails gives -2. The nothrow form is used so that the function
            // leaves by its single exit, where the lock is released.
            result = -2;
        } else {
            m_serialPort->initializeForPlatform(m_configAddress, m_softProcessorAddress);
            m_serialPort->addObserver(this);
        }
    }
    if (result == KxERRSUCCESS && controlMode != kNoMode && m_controlPort == nullptr) {
        m_controlPort = new (std::nothrow)
            KxUsbControlEndpointMsgPort(&m_descriptor, controlMode, m_heartbeatTimeout, m_heartbeatInterval);
        if (m_controlPort == nullptr) {
            result = -2;
        } else {
            m_controlPort->addObserver(this);
        }
    }
    if (result == KxERRSUCCESS && m_bridge == nullptr) {
        m_bridge = new (std::nothrow) CYPRESS_BRIDGE;
        result = m_bridge == nullptr ? -2 : KxERRSUCCESS;
    }
    // Set up again each time: the ports may have come after the bridge's driver.
    if (result == KxERRSUCCESS) {
        result = m_bridge->init(m_serialPort, m_controlPort, m_configAddress, m_softProcessorAddress);
    }
    if (result == KxERRSUCCESS && m_logic == nullptr) {
        m_logic = new (std::nothrow) MACHXO2_I2C;
        result = m_logic == nullptr ? -2 : KxERRSUCCESS;
    }
    if (result == KxERRSUCCESS) {
        m_logic->setTransport(m_family, m_bridge, m_configAddress, m_softProcessorAddress);
    }
    // The radio module keeps its selection across the bridge's set-ups: made and set up once.
    if (result == KxERRSUCCESS && m_z9 == nullptr) {
        m_z9 = new (std::nothrow) Z9TX;
        result = m_z9 == nullptr ? -2 : m_z9->init(m_bridge, m_configAddress, m_softProcessorAddress);
    }
    if (result == KxERRSUCCESS && m_n4Logic == nullptr) {
        m_n4Logic = new (std::nothrow) MACHXO2_I2C;
        result = m_n4Logic == nullptr ? -2 : KxERRSUCCESS;
    }
    if (result == KxERRSUCCESS) {
        // The same driver class as m_logic, but carried by the radio module instead of the bridge:
        // m_logic reaches the receiver's logic on an N4 and m_n4Logic the transmitter's. It is
        // pointed at m_z9 after that has been made.
        m_n4Logic->setTransport(m_family, m_z9, m_configAddress, m_softProcessorAddress);
    }
    m_lock.unlock();
    return result;
}

// Reports success without doing anything during an update, because the engine is using the ports
// and drivers. finishUpdate() calls disconnectHelper() directly for that reason.
KxErr KxWirelessSendrixTxDevice::disconnect() {
    if (m_updateInProgress) {
        return KxERRSUCCESS;
    }
    return disconnectHelper();
}

KxErr KxWirelessSendrixTxDevice::disconnectHelper() {
    // The ports are closed while they and their drivers still exist.
    close();
    m_lock.lock();
    // The radio module and the logic drivers were set up over the bridge, and the bridge over the
    // ports, so no driver outlives the ports deleted further down.
    delete m_z9;
    m_z9 = nullptr;
    delete m_n4Logic;
    m_n4Logic = nullptr;
    delete m_bridge;
    m_bridge = nullptr;
    delete m_logic;
    m_logic = nullptr;
    // The pointers are taken out and nulled under the lock, so getPort() returns null from here
    // on. The ports are then deleted outside the lock, after the device has stopped observing
    // them.
    KxCySerialMsgPort* serial = m_serialPort;
    KxUsbControlEndpointMsgPort* control = m_controlPort;
    m_serialPort = nullptr;
    m_controlPort = nullptr;
    m_lock.unlock();
    if (serial != nullptr) {
        serial->removeObserver(this);
        delete serial;
    }
    if (control != nullptr) {
        control->removeObserver(this);
        delete control;
    }
    // This takes effect only where setState() allows it: an environment state or an update demand
    // outlasts the disconnect.
    setState(kStateIdle, 8);
    return KxERRSUCCESS;
}

KxErr KxWirelessSendrixTxDevice::open() {
    return openHelper();
}

// Does nothing and returns KxERRSUCCESS when the device is already open. A port that does not
// exist is skipped, so a device with only a control port, as switchBridge() makes it, opens as
// well.
KxErr KxWirelessSendrixTxDevice::openHelper() {
    m_lock.lock();
    KxErr result = KxERRSUCCESS;
    if (m_opened == 0) {
        if (m_serialPort != nullptr) {
            result = m_serialPort->open();
            if (result != KxERRSUCCESS) {
                KxDebugTrace(
                    "KxWirelessSendrixTxDevice::openHelper() - pCySerialPort failed to open, response = %d\n",
                    result);
            }
        }
        if (result >= 0 && m_controlPort != nullptr) {
            result = m_controlPort->open();
            if (result != KxERRSUCCESS) {
                KxDebugTrace("KxWirelessSendrixTxDevice::openHelper() - pUsbControlEndpointPort failed to "
                             "open, response = "
                             "%d\n",
                             result);
            }
        }
        if (result != KxERRSUCCESS) {
            KxDebugTrace("device was not able to open msg port(s)\n");
        } else {
            // Only a plain KxERRSUCCESS counts as open; a positive code lets the next port be
            // tried but does not set the flag.
            m_opened = 1;
        }
    }
    m_lock.unlock();
    return result;
}

KxErr KxWirelessSendrixTxDevice::close() {
    KxDebugTrace("KxWirelessSendrixTxDevice::close() close--\n");
    m_lock.lock();
    if (m_opened != 0) {
        closePorts();
        m_opened = 0;
    }
    m_lock.unlock();
    return KxERRSUCCESS;
}

// The device keeps ownership: the pointer is good only until disconnectHelper() deletes the port.
// Both control modes lead to the same port, and a mode without a port gives null.
IDevicePort* KxWirelessSendrixTxDevice::getPort(KxPortMode mode) {
    m_lock.lock();
    IDevicePort* port = nullptr;
    if (mode == kCySerialMode) {
        port = m_serialPort;
    } else if (mode == kCyApiMode || mode == kUsbControlEndpointMode) {
        port = m_controlPort;
    }
    m_lock.unlock();
    return port;
}

bool KxWirelessSendrixTxDevice::matchesWirelessProductId() const {
    const std::uint16_t id = productId();
    return m_descriptor.payload != nullptr && (id == kNormalProduct || id == kBootloaderProduct);
}

bool KxWirelessSendrixTxDevice::supportsComponentUpdates() {
    return family() == kFamilyN4;
}

// Fills the caller's array with one entry per updatable part; a variant that is not an array is
// left untouched. The handles 0 and 1 given here are the component values that startUpdate()
// accepts for an N4, so the two must stay in step.
void KxWirelessSendrixTxDevice::getDeviceCompositeInfo(KxVariant& array) {
    if (array.type() != KxVariant::TypeArray) {
        return;
    }
    array.arrayValue()->removeAll();
    KxDebugTrace("KxWirelessSendrixTxDevice::getDeviceCompositeInfo()\n");
    if (!supportsComponentUpdates()) {
        KxDevice::getDeviceCompositeInfo(array);
        return;
    }
    auto component = [](std::int32_t handle, std::uint32_t midiId, const char* name, std::uint32_t version,
                        const KxString& text) {
        KxVariant entry;
        entry.setToDictionary();
        entry.valueForKey("ComponentHandle") = KxVariant(handle);
        entry.valueForKey("ComponentMidiId") = KxVariant(midiId);
        entry.valueForKey("ComponentName") = KxVariant(KxString(name));
        entry.valueForKey("ComponentVersion") = KxVariant(version);
        entry.valueForKey("ComponentVersionString") = KxVariant(text);
        return entry;
    };
    m_lock.lock();
    array.arrayValue()->append(
        component(0, kMidiN4, "SENDRIX N4 Receiver", m_receiverVersion, m_receiverVersionString));
    // The transmitter is listed only while its module answers and the device itself does not
    // demand an update, since the module is reached through that device.
    if (m_z9Connected && m_state != kStateUpdateRequired) {
        array.arrayValue()->append(component(1, kMidiN4Transmitter, "SENDRIX N4 Transmitter",
                                             m_transmitterVersion, m_transmitterVersionString));
    }
    m_lock.unlock();
}

// Polls the token without blocking, up to kTokenAttempts times with a pause between tries but none
// after the last. When it returns true the caller holds the token and has to release it on every
// path out.
bool KxWirelessSendrixTxDevice::takeToken() {
    for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
        if (attempt > 0) {
            Sleep(kTokenPauseMs);
        }
        if (m_hwToken.wait(0)) {
            return true;
        }
    }
    return false;
}

// Reads the identity and versions from the device: connect, open, family from the user flash, then
// status. In bootloader mode, before the environment is valid or while an update is demanded, it
// leaves the hardware alone and returns success for a known product.
KxErr KxWirelessSendrixTxDevice::prepareForDeviceInfo() {
    const DWORD started = GetTickCount();
    KxDebugTrace("############################################################## prepareForDeviceInfo()\n");
    if (m_descriptor.payload == nullptr) {
        return kNoPayload;
    }
    const std::uint16_t product = productId();
    const bool known = product == kNormalProduct || product == kBootloaderProduct;
    const bool updateRequired = state() == kStateUpdateRequired;
    // The hardware is read only in normal mode, with a verified environment and no update
    // demanded. This also decides whether the token is taken, so the release further down sits
    // under the same condition.
    const bool reads = known && !updateRequired && product == kNormalProduct && isEnvironmentValid();
    // The token comes before the identity is cleared: a read that cannot start changes nothing,
    // where the cleared midi id would refuse every update until the next read.
    if (reads && !takeToken()) {
        KxDebugTrace("KxWirelessSendrixTxDevice::prepareForDeviceInfo() Z9TX-- Unable to obtain hwToken\n");
        return kTokenBusy;
    }
    m_lock.lock();
    m_manufacturer = "Tarsel";
    // The generic name and kMidiBlank stand until applyFamily() puts in the real ones. If an
    // update is demanded the old identity stays, because prepareForUpdating() refuses a device
    // with a blank id.
    if (known && m_state != kStateUpdateRequired) {
        m_deviceModel = m_deviceName = m_deviceOfficialName = "SENDRIX";
        m_midiId = kMidiBlank;
    }
    m_lock.unlock();
    if (!known) {
        // No token is held here: an unknown product makes reads false.
        return kUnsupported;
    }
    KxErr result = KxERRSUCCESS;
    if (reads) {
        DWORD phase = GetTickCount();
        // Both ports are needed: the user flash and the bridge's status go over the control port,
        // and the logic is read with the serial port open.
        result = connectWithObjHelper(kCySerialMode, kCyApiMode);
        if (result < 0) {
            KxDebugTrace("KxWirelessSendrixTxDevice::prepareForDeviceInfo() unable to connect\n");
        } else {
            for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
                if (attempt > 0) {
                    Sleep(kOpenPauseMs);
                }
                result = open();
                if (result == KxERRSUCCESS) {
                    break;
                }
            }
            if (result != KxERRSUCCESS) {
                KxDebugTrace("deviceInfo-- open failed\n");
            }
            logDuration("open", phase);
        }
        if (result == KxERRSUCCESS) {
            phase = GetTickCount();
            // The family has to be known before the status can be interpreted, so any failure is
            // tried again, including an unexpected family byte or a refusal by the callback.
            for (int attempt = 0; attempt < kFlashAttempts; ++attempt) {
                if (attempt > 0) {
                    Sleep(kFlashPauseMs);
                }
                result = verifyUserFlash();
                if (result == KxERRSUCCESS) {
                    break;
                }
            }
            if (result == KxERRSUCCESS) {
                // The family chose the logic driver's mode byte.
                m_lock.lock();
                m_logic->setTransport(m_family, m_bridge, m_configAddress, m_softProcessorAddress);
                m_lock.unlock();
            } else {
                KxDebugTrace("deviceInfo-- open failed\n");
            }
            logDuration("user flash", phase);
        }
        if (result == KxERRSUCCESS) {
            phase = GetTickCount();
            // A status that fails is not returned as an error: result stays KxERRSUCCESS and the
            // problem shows in the device's state and version string instead.
            const KxErr status = getStatus();
            if (status != KxERRSUCCESS) {
                setState(kStateUpdateRequired, 100);
            } else {
                m_lock.lock();
                logDeviceInfo();
                m_lock.unlock();
            }
            logDuration("status", phase);
        }
        KxDebugTrace("deviceInfo-- calling close()\n");
        // The ports are closed before the token goes back, so that the next holder starts by
        // opening them itself.
        close();
        m_hwToken.release();
        logDuration(nullptr, started);
    }
    m_lock.lock();
    // Done last, because the steps above may have changed the family and the strings. On an N4 the
    // demand shows in the receiver's version, on other families in the firmware version.
    if (m_state == kStateUpdateRequired) {
        if (m_family == kFamilyN4) {
            m_receiverVersionString = kUpdateRequired;
        } else {
            m_deviceFirmwareVersionString = kUpdateRequired;
        }
    }
    m_lock.unlock();
    return result;
}

// Finds out the family with the serial port closed and only the control port open, and closes the
// control port again afterwards. The ports are then both closed although m_opened is still set;
// getTxStatus() opens what it needs.
KxErr KxWirelessSendrixTxDevice::verifyUserFlash() {
    m_lock.lock();
    if (m_serialPort != nullptr) {
        m_serialPort->close();
    }
    // Without a control port the result is -1, which leaves through the same exit as a failed
    // open.
    KxErr result = m_controlPort != nullptr ? m_controlPort->open() : KxErr(-1);
    if (result < 0) {
        m_lock.unlock();
        return result;
    }
    std::uint8_t head[kUserFlashHead] = {};
    const bool read = m_bridge != nullptr && m_bridge->readUserFlash(head, sizeof head);
    m_lock.unlock();
    if (!read) {
        result = kUnsupported;
    } else if (head[5] == kFamilyN4) {
        m_lock.lock();
        m_family = kFamilyN4;
        m_lock.unlock();
        applyFamily(kFamilyN4);
        KxVariant dictionary;
        getDeviceInfo(dictionary);
        // Only now is the product known to be an N4, so the callback is asked again with the real
        // name and may still refuse it. Without a callback the product is accepted.
        result = m_environmentCallback != nullptr && !m_environmentCallback(dictionary) ? kUnsupported
                                                                                        : KxERRSUCCESS;
    } else if (head[5] == kFamilyTransmitter) {
        m_lock.lock();
        m_family = kFamilyTransmitter;
        m_lock.unlock();
        result = applyFamily(kFamilyTransmitter);
    } else {
        KxDebugTrace("KxWirelessSendrixTxDevice::verifyUserFlash() - user flash id (0x%x) unexpected\n",
                     head[5]);
        result = kUnexpectedFlash;
    }
    m_lock.lock();
    if (m_controlPort != nullptr) {
        m_controlPort->close();
    }
    m_lock.unlock();
    return result;
}

// Translates the family into the name shown and the midi id that prepareForUpdating() checks. An
// unknown family returns kUnsupported and changes nothing.
KxErr KxWirelessSendrixTxDevice::applyFamily(std::uint8_t family) {
    const char* name = nullptr;
    std::uint32_t midiId = 0;
    switch (family) {
    case kFamilyN4:
        name = "SENDRIX N4";
        midiId = kMidiN4;
        break;
    case kFamilyTransmitter:
        name = "SENDRIX NB9 Transmitter";
        midiId = kMidiTransmitter;
        break;
    case kFamilyBlank:
        name = "SENDRIX";
        midiId = kMidiBlank;
        break;
    default:
        return kUnsupported;
    }
    m_lock.lock();
    // A blank family must not wipe out the identity of a device waiting for its update; a real
    // family replaces it in any state.
    if (family != kFamilyBlank || m_state != kStateUpdateRequired) {
        m_deviceModel = m_deviceName = m_deviceOfficialName = name;
        m_midiId = midiId;
    }
    m_lock.unlock();
    return KxERRSUCCESS;
}

// Reads the bridge side first and, on an N4 only, the radio module after it. The result is the
// first read's alone: a module that is absent or fails to give its version does not make the
// device fail.
KxErr KxWirelessSendrixTxDevice::getStatus() {
    const KxErr result = getTxStatus();
    if (result != KxERRSUCCESS || family() != kFamilyN4) {
        return result;
    }
    // The module's exchange runs without the device's lock (it pauses between reads): the token
    // keeps every other user of the bridge away meanwhile.
    m_lock.lock();
    Z9TX* module = m_z9;
    const bool connected = m_z9Connected;
    m_lock.unlock();
    const bool present = module != nullptr ? module->readStatus(&m_z9Info) : connected;
    if (present) {
        m_lock.lock();
        // The flag is only raised here. Lowering it belongs to z9Round(), which also clears the
        // transmitter's version and tells the center.
        m_z9Connected = true;
        m_lock.unlock();
    }
    if (present) {
        KxDebugTrace("Z9_TX appears to be connected\n");
        getZ9TxStatus();
    } else {
        KxDebugTrace("Z9_TX not connected\n");
    }
    return result;
}

// Reads the transmitter's logic version through the radio module. The caller holds the token, and
// the serial port is left open for close() to shut.
KxErr KxWirelessSendrixTxDevice::getZ9TxStatus() {
    KxDebugTrace(
        "############################################################## getZ9TxStatus(fOkToGetCpldStatus - "
        "%s)\n",
        yesNo(m_okToGetCpldStatus));
    m_lock.lock();
    closePorts();
    // A transmitter whose update failed keeps its marker: reading a version here would overwrite
    // the string that says so.
    if (!m_okToGetCpldStatus || m_transmitterVersionString == kUpdateRequired) {
        m_lock.unlock();
        KxDebugTrace(
            "######################################## KxWirelessSendrixTxDevice::getZ9TxStatus() : skipping "
            "CPLD status\n");
        return KxERRSUCCESS;
    }
    const KxErr result = m_serialPort != nullptr ? m_serialPort->open() : KxErr(-1);
    MACHXO2_I2C* logic = m_n4Logic;
    m_lock.unlock();
    if (result < 0) {
        return -1;
    }
    bool done = false;
    // A logic that does not answer holds no configuration either.
    if (logic == nullptr || !logic->waitForDone(&done) || !done) {
        // The raw version becomes 0, 0, 0 and a blank, while the transmitter's version number and
        // string keep their values. The caller gets the open's result, since a logic without a
        // configuration is a valid finding.
        std::uint8_t* v = m_z9Info.logicVersion;
        v[0] = v[1] = v[2] = 0;
        v[3] = ' ';
        return result;
    }
    if (logic->readSoftProcessorVersion(m_z9Info.logicVersion)) {
        const std::uint8_t* v = m_z9Info.logicVersion;
        // A zero fourth byte means no suffix letter and is turned into a blank, so that no
        // terminator lands inside the version text.
        const char letter = v[3] == 0 ? ' ' : static_cast<char>(v[3]);
        m_lock.lock();
        m_transmitterVersion = KxWirelessVersion(v[0], v[1], v[2], letter, m_transmitterVersionString);
        m_lock.unlock();
    } else {
        KxDebugTrace(
            "###################################### KxWirelessSendrixTxDevice::getZ9TxStatus() : noting ## "
            "KxERR_DEVLIB_DEVICE_QUARROW_CPLD_ERROR ##\n");
    }
    return result;
}

// Gets the bridge's version word over the control port, then the logic's version with the serial
// port open. The ports are used one after the other, hence closePorts() at the start. The serial
// port stays open on return for close() to shut.
KxErr KxWirelessSendrixTxDevice::getTxStatus() {
    KxDebugTrace(
        "############################################################## getTxStatus(fOkToGetCpldStatus - "
        "%s)\n",
        yesNo(m_okToGetCpldStatus));
    m_lock.lock();
    closePorts();
    KxErr result = m_controlPort != nullptr ? m_controlPort->open() : KxErr(-1);
    std::uint8_t word[4] = {};
    if (result >= 0) {
        // A vendor request towards the host that fills four bytes: major, minor, build and suffix,
        // as decoded below for the transmitter family.
        result = m_controlPort->ControlRequest(
            kStatusRequest, KxUsbControlEndpointItf::kTypeVendor, KxUsbControlEndpointItf::kDeviceToHost,
            KxUsbControlEndpointItf::kRecipientDevice, 0, 0, word, sizeof word);
        m_controlPort->close();
    }
    m_lock.unlock();
    if (result != KxERRSUCCESS) {
        return result;
    }
    // Set to false by an earlier failed logic read. The status then succeeds without touching the
    // logic, and the versions keep the values they had, until a completed update sets the flag
    // again.
    if (!m_okToGetCpldStatus) {
        KxDebugTrace(
            "######################################## KxWirelessSendrixTxDevice::getTxStatus() : skipping "
            "CPLD status\n");
        return KxERRSUCCESS;
    }
    m_lock.lock();
    result = m_serialPort != nullptr ? m_serialPort->open() : KxErr(-1);
    if (result < 0) {
        m_lock.unlock();
        return -1;
    }
    const bool read = m_logic != nullptr && m_logic->readSoftProcessorVersion(m_info.logicVersion);
    m_lock.unlock();
    if (!read) {
        // Stops later reads from trying this logic again. Only the first failure is therefore
        // reported as kLogicError, which makes prepareForDeviceInfo() demand an update;
        // firmwareUpdateStateChange() lifts the block after a successful one.
        m_okToGetCpldStatus = false;
        KxDebugTrace(
            "###################################### KxWirelessSendrixTxDevice::getTxStatus() : noting ## "
            "KxERR_DEVLIB_DEVICE_QUARROW_CPLD_ERROR ##\n");
        return kLogicError;
    }
    m_lock.lock();
    if (m_family == kFamilyN4) {
        // An N4 has no single firmware version: its receiver and transmitter are reported
        // separately, so the common fields are emptied.
        m_firmwareVersion = 0;
        m_deviceFirmwareVersionString = KxString();
        const std::uint8_t* v = m_info.logicVersion;
        const char letter = v[3] == 0 ? ' ' : static_cast<char>(v[3]);
        m_receiverVersion = KxWirelessVersion(v[0], v[1], v[2], letter, m_receiverVersionString);
    } else if (m_family == kFamilyTransmitter) {
        // The word is assembled with its lowest byte first, so a value below 0x1000000 means that
        // the fourth byte is zero. Bytes 2, 1, 5, 0 give 0x050102 and a blank suffix; with 0x61 as
        // the fourth byte the word is 0x61050102 and the suffix is the letter a.
        const std::uint32_t w = std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 |
                                std::uint32_t(word[2]) << 16 | std::uint32_t(word[3]) << 24;
        PsocVersion& app = m_info.appVersion;
        app.major = word[0];
        app.minor = word[1];
        app.build = word[2];
        app.suffix = w < 0x1000000 ? ' ' : static_cast<char>(word[3]);
        m_firmwareVersion =
            KxWirelessVersion(app.major, app.minor, app.build, app.suffix, m_deviceFirmwareVersionString);
    } else {
        // The version cannot be assigned to a part without a known family, so this counts as a
        // logic error.
        result = kLogicError;
    }
    m_lock.unlock();
    return result;
}

// Marks the versions as unknown and reads them again. During an update only the counter moves,
// because the engine owns the ports and the token.
KxErr KxWirelessSendrixTxDevice::refreshDeviceInfo(const KxDeviceDescriptor* /*descriptor*/) {
    KxDebugTrace("############################################################## refreshDeviceInfo()\n");
    ++m_refreshCount;
    if (m_updateInProgress) {
        return KxERRSUCCESS;
    }
    m_lock.lock();
    // Reset without a check, unlike the two below: prepareForDeviceInfo() writes the demand back
    // here while the state of a device that is not an N4 still asks for an update.
    m_deviceFirmwareVersionString = "Unknown";
    if (m_receiverVersionString != kUpdateRequired) {
        m_receiverVersionString = "Unknown";
    }
    // A failed transmitter update is remembered in this string alone, as m_state does not change
    // for it, so nothing could restore the marker once it was overwritten.
    if (m_transmitterVersionString != kUpdateRequired) {
        m_transmitterVersionString = "Unknown";
    }
    m_lock.unlock();
    return prepareForDeviceInfo();
}

// Takes the token and rebuilds the ports and drivers for an update. On success the token stays
// taken and finishUpdate() gives it back; each failure after takeToken() releases it here.
KxErr KxWirelessSendrixTxDevice::prepareForUpdating() {
    // finishUpdate() leaves the last engine alive, since it can run inside that engine's own
    // callback. The engine is therefore dropped here, before the next one is made.
    deleteEngines();
    if (!takeToken()) {
        KxDebugTrace(
            "KxWirelessSendrixTxDevice::prepareForUpdating() Z9Tx-- updater unable to grab hwToken\n");
        return kTokenBusy;
    }
    KxDebugTrace("KxWirelessSendrixTxDevice::prepareForUpdating() Z9Tx-- updater has hwToken\n");
    // m_updateInProgress is not set yet, so this really tears everything down, and the connection
    // below starts with new ports and drivers.
    disconnect();
    const std::uint32_t midi = midiId();
    if (midi != kMidiTransmitter && midi != kMidiN4) {
        KxDebugTrace("KxWirelessSendrixTxDevice::prepareForUpdating() update--: unrecognized midiId 0x%x\n",
                     midi);
        // Kept, the token would lock the status thread and every later attempt out.
        m_hwToken.release();
        return KxERR_DEVICE_NOT_SUPPORTED;
    }
    KxErr result = connectWithObjHelper(kCySerialMode, kCyApiMode);
    if (result >= 0) {
        result = open();
    }
    if (result == KxERRSUCCESS) {
        KxDebugTrace(
            "KxWirelessSendrixTxDevice::prepareForUpdating() update--: able to put device into update "
            "mode\n");
    } else {
        KxDebugTrace(
            "KxWirelessSendrixTxDevice::prepareForUpdating() update--: unable to put device into update "
            "mode, response %d\n",
            result);
        // A device in bootloader mode may fail the transfer and still be updated, so this one
        // failure counts as ready. Other failures give the token back.
        if (result == kTransferFailed && productId() == kBootloaderProduct) {
            KxDebugTrace(
                "KxWirelessSendrixTxDevice::prepareForUpdating() update--: BRICKED, able to put device "
                "into update mode\n");
            result = KxERRSUCCESS;
        } else {
            m_hwToken.release();
            // The port's open asked for a forced update: this is passed on as kDemandsUpdate and,
            // where setState() allows it, as the device's state.
            if (result == kOpenForced) {
                setState(kStateUpdateForced, 20);
                return kDemandsUpdate;
            }
            return result;
        }
    }
    setState(kStateUpdateMode, 10);
    if (IDevicePort* port = getPort(kCySerialMode)) {
        port->notifyObservers("WillBeginUpdate", KxVariant());
    }
    return KxERRSUCCESS;
}

// Returns 1 once an engine has started and a negative code otherwise. The update then runs on its
// own, and its outcome arrives through firmwareUpdateStateChange().
KxErr KxWirelessSendrixTxDevice::startUpdate(const KxBuffer& image, COMPHANDLE component) {
    KxDebugTrace("update-- KxWirelessSendrixTxDevice::startUpdate() : imageSize %d\n", int(image.length()));
    // The engine is handed a pointer into m_image, which the device owns, and not into the
    // caller's buffer.
    if (!replaceImageCopy(m_image, image)) {
        return -2;
    }
    KxErr result = prepareForUpdating();
    if (result < 0) {
        KxDebugTrace("KxWirelessSendrixTxDevice::startUpdate() - prepareForUpdating() failed, response %d\n",
                     result);
        return result;
    }
    m_updateInProgress = true;
    // From here the token and the update's flag are held: a failure before the engine runs must
    // end the update, or nothing would let them go and every later update would be refused.
    auto fail = [this](KxErr error) {
        finishUpdate(false);
        return error;
    };
    KxCySerialMsgPort* serial = m_serialPort;
    IDevicePort* control = getPort(kCyApiMode);
    if (getPort(kCySerialMode) == nullptr || control == nullptr) {
        KxDebugTrace(
            "update-- KxWirelessSendrixTxDevice::startUpdate() unable to obtain the update port from the "
            "device\n");
        return fail(KxERRFAIL);
    }
    // firmwareUpdateProgress() measures its steps from this value, so a new update must not start
    // from the end of the last one.
    m_lastProgress = 0;
    // The choice of engine works on one consistent snapshot, as the polling thread can change the
    // module's flag until it sees the token taken.
    m_lock.lock();
    const std::uint8_t family = m_family;
    const bool recovery = m_state == kStateUpdateRequired;
    const bool z9 = m_z9Connected;
    const std::uint32_t midi = m_midiId;
    m_lock.unlock();
    if (family == kFamilyTransmitter) {
        // Remembered as a midi id, not as the caller's handle. This family has a single part, so
        // the component argument is not looked at.
        m_component = std::int32_t(midi);
        m_txEngine = new (std::nothrow) KxWirelessSendrixTxUpdateEngine(midi);
        if (m_txEngine == nullptr) {
            return fail(-2);
        }
        m_txEngine->setup(this, m_configAddress, m_softProcessorAddress, &m_info, m_logic, m_bridge,
                          recovery);
        m_txEngine->setListener(this);
        result = m_txEngine->startUpdate(serial, control, m_image->data(), std::uint32_t(m_image->length()));
    } else if (family == kFamilyN4) {
        MACHXO2_I2C* logic = nullptr;
        PsocAppInfo* record = nullptr;
        // Handle 0 is the receiver, with the bridge's logic and record; handle 1 is the
        // transmitter, with the module's. Handle 1 is refused while the module is not connected,
        // since its logic is reached through the module.
        if (component == 0) {
            m_component = std::int32_t(midi);
            logic = m_logic;
            record = &m_info;
        } else if (component == 1 && z9) {
            m_component = std::int32_t(kMidiN4Transmitter);
            logic = m_n4Logic;
            record = &m_z9Info;
        } else {
            return fail(kNoSuchComponent);
        }
        m_n4Engine = new (std::nothrow) KxWirelessSendrixN4UpdateEngine(std::uint32_t(m_component));
        if (m_n4Engine == nullptr) {
            return fail(-2);
        }
        m_n4Engine->setup(this, m_configAddress, m_softProcessorAddress, record, logic, m_bridge);
        m_n4Engine->setListener(this);
        result = m_n4Engine->startUpdate(serial, control, m_image->data(), std::uint32_t(m_image->length()));
    } else {
        return fail(KxERRFAIL);
    }
    // An engine that did not start sends no end state.
    return result < 0 ? fail(result) : 1;
}

// Ends an update in a fixed order: tear down, wait for the device to return, release the token,
// read again if asked, and clear the update flag last. It is used for success, for failure and by
// startUpdate() when no engine could run.
KxErr KxWirelessSendrixTxDevice::finishUpdate(bool refresh) {
    disconnectHelper();
    // The device may be off the bus after an update. The wait is bounded by kReturnChecks pauses
    // of kReturnPauseMs, and the rest goes on even if the device has not come back.
    for (int check = 0; check < kReturnChecks && !m_center->isOnConnectedList(getDescriptor()); ++check) {
        Sleep(kReturnPauseMs);
    }
    // Released before the refresh because prepareForDeviceInfo() takes the token itself and would
    // otherwise give up with kTokenBusy.
    m_hwToken.release();
    // refreshDeviceInfo() would return at once here, because the update flag is still set, so the
    // read is called directly.
    const KxErr result = refresh ? prepareForDeviceInfo() : KxERRSUCCESS;
    m_lock.lock();
    m_component = -1;
    m_lock.unlock();
    // Cleared only after the read: until then disconnect() and refreshDeviceInfo() calls from
    // elsewhere do nothing and cannot disturb it.
    m_updateInProgress = false;
    return result;
}

// Replaces the contents of records with the driver entries and returns their number. Their order
// matters to verifyEnvironment(), which checks providers by position.
int KxWirelessSendrixTxDevice::readDrivers(KxVariant& records) {
    records.setToArray();
    getDeviceDriverInfo(records);
    const int count = records.arrayValue()->count();
    if (count == 0) {
        KxDebugTrace("%sdevice driver info yielded no records\n", kVerifyPrefix);
        return 0;
    }
    KxDebugTrace("%sdevice driver info yielded %d records\n", kVerifyPrefix, count);
    for (int i = 0; i < count; ++i) {
        KxVariant& record = records.arrayValue()->at(i);
        KxDebugTrace("%sDriver[%d] : provider %s, version %s (0x%08x)\n", kVerifyPrefix, i,
                     record.valueForKey("DeviceDriverProviderString").toString().c_str(),
                     record.valueForKey("DeviceDriverVersionString").toString().c_str(),
                     record.valueForKey("DeviceDriverVersion").toUInt32());
    }
    return count;
}

// Carries the check one step further on each call. From idle in normal mode it checks the drivers
// and sends the bridge to its bootloader; on the return it checks the bootloader's driver and
// resets the bridge; back in normal mode it marks the environment valid and reads the device.
// KxDEVICE_VERIFYING is also the answer after a failed check, so the state tells the two apart.
KxErr KxWirelessSendrixTxDevice::verifyEnvironment() {
    if (m_descriptor.payload == nullptr) {
        KxDebugTrace("%sno platform object\n", kVerifyPrefix);
        return kNoEnvironment;
    }
    if (m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        KxDebugTrace("%swrong platform object type\n", kVerifyPrefix);
        return kNoEnvironment;
    }
    const std::uint16_t product = productId();
    const std::int32_t current = state();
    KxDebugTrace(
        "KxWirelessSendrixTxDevice::verifyEnvironment() *** Environment-- check, pid 0x%04x, state %d\n",
        product, current);
    auto provider = [](KxVariant& records, int i) {
        return records.arrayValue()->at(i).valueForKey("DeviceDriverProviderString").toString();
    };
    switch (current) {
    case kStateIdle: {
        // The check has to begin in normal mode. A device found in another one is sent back there,
        // and the state stays idle so that its next arrival starts the check.
        if (product != kNormalProduct) {
            KxDebugTrace("%sinvalid pid (0x%04x) for this state (DeviceDisconnected)\n", kVerifyPrefix,
                         product);
            prepareToSwitchToNormalMode();
            return KxDEVICE_VERIFYING;
        }
        KxVariant records;
        const int count = readDrivers(records);
        if (count == 0) {
            setState(kStateEnvironmentInvalid, 100);
        } else if (count != 3) {
            KxDebugTrace("%sunexpected driver configuration, DeviceDisconnected\n", kVerifyPrefix);
            setState(kStateEnvironmentInvalid, 100);
        } else if (!providerMatches(provider(records, 1))) {
            KxDebugTrace("%sunexpected driver configuration, position 1\n", kVerifyPrefix);
            setState(kStateEnvironmentInvalid, 100);
        } else if (!providerMatches(provider(records, 2))) {
            KxDebugTrace("%sunexpected driver configuration, position 2\n", kVerifyPrefix);
            setState(kStateEnvironmentInvalid, 100);
        } else {
            KxDebugTrace("%snormal mode environment ok, transition to VerifyingDeviceEnvironment\n",
                         kVerifyPrefix);
            // Set before the bridge is switched: switchBridge() ends with a disconnect, which
            // would otherwise put the state back to idle, and the next arrival has to find the
            // verifying state.
            setState(kStateEnvironmentVerifying, 100);
            if (prepareToVerifyBootloaderEnvironment() == KxERRSUCCESS) {
                KxDebugTrace("KxWirelessSendrixTxDevice::verifyEnvironment() - transitioned to bootloader\n");
                m_normalModeEnvironmentVerified = true;
            } else {
                KxDebugTrace(
                    "KxWirelessSendrixTxDevice::verifyEnvironment() - unable to transition to bootloader\n");
                setState(kStateEnvironmentInvalid, 100);
            }
        }
        return KxDEVICE_VERIFYING;
    }
    case kStateEnvironmentVerifying: {
        // The bootloader's driver was already accepted earlier, so neither the product id nor the
        // drivers are checked again.
        if (m_bootloaderModeEnvironmentVerified) {
            KxDebugTrace("%shrm VerifyingDeviceEnvironment bootloaderModeEnvironmentVerified already true, "
                         "transitioning to VerifiedDeviceEnvironment\n",
                         kVerifyPrefix);
            setState(kStateEnvironmentVerified, 100);
            return KxDEVICE_VERIFYING;
        }
        if (product != kBootloaderProduct) {
            KxDebugTrace("%sinvalid pid (0x%04x) for this state (VerifyingDeviceEnvironment)\n",
                         kVerifyPrefix, product);
            setState(kStateEnvironmentInvalid, 100);
            return KxDEVICE_VERIFYING;
        }
        KxVariant records;
        const int count = readDrivers(records);
        if (count == 0) {
            setState(kStateEnvironmentInvalid, 100);
        } else if (count != 1) {
            KxDebugTrace("%sunexpected driver configuration, VerifyingDeviceEnvironment\n", kVerifyPrefix);
            setState(kStateEnvironmentInvalid, 100);
        } else if (!providerMatches(provider(records, 0))) {
            KxDebugTrace("%sunexpected driver configuration, position 0\n", kVerifyPrefix);
            setState(kStateEnvironmentInvalid, 100);
        } else {
            KxDebugTrace("%sbootloader mode environment ok, transitioning to VerifiedDeviceEnvironment\n",
                         kVerifyPrefix);
            // The flag and the state are both set before the reset, because the device's next
            // arrival in normal mode is judged by them.
            m_bootloaderModeEnvironmentVerified = true;
            setState(kStateEnvironmentVerified, 100);
            if (prepareToSwitchToNormalMode() == KxERRSUCCESS) {
                KxDebugTrace("%stransitioned back to normal mode\n", kVerifyPrefix);
            } else {
                KxDebugTrace("%sunable to transition back to normal mode\n", kVerifyPrefix);
                setState(kStateEnvironmentInvalid, 100);
            }
        }
        return KxDEVICE_VERIFYING;
    }
    case kStateEnvironmentVerified:
        if (m_normalModeEnvironmentVerified && m_bootloaderModeEnvironmentVerified) {
            KxDebugTrace("%sboo yah, environment is verified\n", kVerifyPrefix);
            m_lock.lock();
            // This has to come before the refresh: prepareForDeviceInfo() skips the hardware as
            // long as the environment is not valid.
            m_environmentValid = 1;
            m_lock.unlock();
            const KxErr result = refreshDeviceInfo(getDescriptor());
            if (result == KxERRSUCCESS) {
                // The polling thread is allowed to look for the module, and the verified notice
                // goes out, only after a first complete read has succeeded.
                m_okForThreadToSearchForTx = true;
                postEnvironmentNotification(kStateEnvironmentVerified);
            }
            return result;
        }
        KxDebugTrace("KxWirelessSendrixTxDevice::vefifyEnvironment() ***** Environment-- both environments "
                     "weren't verified\n");
        setState(kStateEnvironmentInvalid, 100);
        return KxDEVICE_VERIFYING;
    // Nothing is retried from here: the state stays invalid, and the caller is still told
    // KxDEVICE_VERIFYING.
    case kStateEnvironmentInvalid:
        return KxDEVICE_VERIFYING;
    default:
        KxDebugTrace(
            "KxWirelessSendrixTxDevice::verifyEnvironment() *** Environment-- unexpected device state\n");
        return KxDEVICE_VERIFYING;
    }
}

KxErr KxWirelessSendrixTxDevice::prepareToVerifyBootloaderEnvironment() {
    return switchBridge(true);
}

KxErr KxWirelessSendrixTxDevice::prepareToSwitchToNormalMode() {
    return switchBridge(false);
}

// Puts the bridge into its bootloader or resets it back to normal mode. Only a control port is
// requested, as the bridge command is all that is needed. Each way out calls disconnect(), because
// the device is then expected to arrive again under its other product id.
KxErr KxWirelessSendrixTxDevice::switchBridge(bool toBootloader) {
    const char* name = toBootloader ? "prepareToVerifyBootloaderEnvironment" : "prepareToSwitchToNormalMode";
    KxErr result = connectWithObjHelper(kNoMode, kCyApiMode);
    if (result < 0) {
        KxDebugTrace("WirelessSendrixTxDevice::%s() unable to connectWithObjHelper()\n", name);
        disconnect();
        return result;
    }
    result = open();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxWirelessSendrixTxDevice::%s() unable to open device\n", name);
        disconnect();
        return result;
    }
    m_lock.lock();
    CYPRESS_BRIDGE* bridge = m_bridge;
    m_lock.unlock();
    if (bridge == nullptr) {
        KxDebugTrace("KxWirelessSendrixTxDevice::%s() no bridge\n", name);
        disconnect();
        return kNoEnvironment;
    }
    for (int iteration = 0; iteration < kSwitchAttempts; ++iteration) {
        // The pause comes before each attempt, the first one included, so the newly opened bridge
        // gets time as well.
        Sleep(kSwitchPauseMs);
        if (toBootloader ? bridge->EnterBootloader() : bridge->Reset()) {
            if (toBootloader) {
                KxDebugTrace("KxWirelessSendrixTxDevice::%s(iteration %d) bridge entered bootloader mode\n",
                             name, iteration);
            } else {
                KxDebugTrace("KxWirelessSendrixTxDevice::%s(iteration %d) bridge reset\n", name, iteration);
            }
            disconnect();
            return KxERRSUCCESS;
        }
        if (toBootloader) {
            KxDebugTrace("KxWirelessSendrixTxDevice::%s(iteration %d) bridge won't enter bootloader mode\n",
                         name, iteration);
        } else {
            KxDebugTrace("KxWirelessSendrixTxDevice::%s(iteration %d) bridge won't reset\n", name, iteration);
        }
    }
    disconnect();
    // Reached when no attempt was accepted; verifyEnvironment() turns this into an invalid
    // environment, except where it was only leaving a wrong mode.
    return kNoEnvironment;
}

// Decides whether an arriving device is this one and, on a match across modes, rewrites the kept
// record. Without this a switch to the bootloader would look like a different device, and the
// environment check would lose its state. Whatever the base class matches is accepted without
// changing the record here.
bool KxWirelessSendrixTxDevice::matchesObj(const KxDeviceDescriptor* descriptor) {
    if (KxDevice::matchesObj(descriptor)) {
        KxDebugTrace("KxWirelessSendrixTxDevice::matchesObj() matches-- base class matched\n");
        return true;
    }
    if (descriptor == nullptr || descriptor->payload == nullptr ||
        descriptor->kind != KxDeviceDescriptor::kUsb || m_descriptor.payload == nullptr ||
        m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        return false;
    }
    const auto* arriving = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
    m_lock.lock();
    auto* kept = static_cast<KxUsbDeviceRecord*>(m_descriptor.payload);
    bool matched = false;
    if (arriving->vendorId == kBridgeVendor) {
        // Computed before the record is rewritten, as the assignments below would make the ids
        // equal.
        const bool sameIds = kept->vendorId == arriving->vendorId && kept->productId == arriving->productId;
        if (arriving->productId == kNormalProduct) {
            // A device kept as bootloader that arrives as normal is the same one after its reset.
            // The product id and device instance are taken over, so productId() reports the new
            // mode.
            if ((kept->vendorId == kBridgeVendor && kept->productId == kBootloaderProduct) || sameIds) {
                KxDebugTrace(
                    "KxWirelessSendrixTxDevice::matchesObj() ***** Environment-- (B) left hand pid 0x%04x\n",
                    kept->productId);
                kept->productId = arriving->productId;
                kept->devInst = arriving->devInst;
                matched = true;
            }
        } else if (arriving->productId == kBootloaderProduct) {
            if (kept->vendorId == kBridgeVendor && kept->productId == kNormalProduct) {
                KxDebugTrace(
                    "KxWirelessSendrixTxDevice::matchesObj() ***** Environment-- (A) left hand pid 0x%04x\n",
                    kept->productId);
                kept->productId = arriving->productId;
                kept->devInst = arriving->devInst;
                matched = true;
            } else if (sameIds) {
                kept->devInst = arriving->devInst;
                matched = true;
            }
        }
    }
    m_lock.unlock();
    return matched;
}

// Starts the polling thread; a second call while it runs does nothing and succeeds.
KxErr KxWirelessSendrixTxDevice::surpriseArrival() {
    if (m_threadRunning) {
        return KxERRSUCCESS;
    }
    KxDebugTrace(
        "KxWirelessSendrixTxDevice::surpriseArrival() environment-- surprise-- starting Z9 thread.\n");
    // Set before the thread starts, since its loop tests the flag first and would end at once. It
    // is taken back if the start fails, so that a later call can try again.
    m_threadRunning = true;
    unsigned id = 0;
    if (!KxThreadPool::instance()->startThread(statusThread, this, &id)) {
        m_threadRunning = false;
        return KxERRFAIL;
    }
    m_threadId = id;
    return KxERRSUCCESS;
}

// Stops the polling thread and waits for it. It must not be called with m_lock held: a round in
// progress takes that lock, and the join would then wait for a thread that cannot finish.
void KxWirelessSendrixTxDevice::surpriseRemoval() {
    if (!m_threadRunning) {
        return;
    }
    KxDebugTrace(
        "KxWirelessSendrixTxDevice::surpriseRemoval() environment-- surprise-- stopping Z9 thread.\n");
    // Cleared before the join, as this is what ends the loop. A thread that is sleeping notices it
    // after the pause.
    m_threadRunning = false;
    KxThreadPool::instance()->requestCancel(m_threadId);
    KxThreadPool::instance()->join(m_threadId, -1);
    m_threadId = 0;
    KxDebugTrace(
        "KxWirelessSendrixTxDevice::surpriseRemoval() environment-- surprise-- Z9 thread stopped.\n");
}

std::int32_t KxWirelessSendrixTxDevice::statusThread(void* device) {
    auto* self = static_cast<KxWirelessSendrixTxDevice*>(device);
    return self != nullptr ? self->handleZ9TxProcess() : -1;
}

// Wakes every kRoundMs and runs one round if the device is an N4, has been verified and demands no
// update. The flag is tested again after the sleep so that a removal during the pause starts no
// new round.
std::int32_t KxWirelessSendrixTxDevice::handleZ9TxProcess() {
    while (m_threadRunning) {
        Sleep(kRoundMs);
        if (!m_threadRunning || family() != kFamilyN4) {
            continue;
        }
        if (!m_okForThreadToSearchForTx || state() == kStateUpdateRequired) {
            if (!m_updateInProgress) {
                KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- waiting "
                             "!fOkForThreadToSearchForTx\n");
            }
            continue;
        }
        // Tried without waiting: if a read or an update holds the token, this round is skipped and
        // the next one tries again.
        if (!m_hwToken.wait(0)) {
            if (!m_updateInProgress) {
                KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- !hwToken\n");
            }
            continue;
        }
        KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- got hwToken\n");
        z9Round();
        m_hwToken.release();
    }
    return 0;
}

// Looks once whether the radio module is present and reacts when that has changed. The caller
// holds the token. A round that finds no driver only connects and leaves the reading to the next
// one.
void KxWirelessSendrixTxDevice::z9Round() {
    m_lock.lock();
    const bool haveDriver = m_z9 != nullptr;
    m_lock.unlock();
    if (!haveDriver) {
        if (connectWithObjHelper(kCySerialMode, kCyApiMode) >= 0) {
            KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- connection established\n");
        } else {
            KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- unable to connect\n");
        }
        return;
    }
    if (open() != KxERRSUCCESS) {
        // A single failed open is tolerated: the round pauses once, tries again and then gives up
        // until the next turn.
        Sleep(kRoundReopenMs);
        if (open() != KxERRSUCCESS) {
            KxDebugTrace("KxWirelessSendrixTxDevice::handleZ9TxProcess() Z9Tx-- unable to open\n");
            return;
        }
    }
    m_lock.lock();
    Z9TX* module = m_z9;
    m_lock.unlock();
    const bool present = module != nullptr && module->readStatus(&m_z9Info);
    m_lock.lock();
    const bool wasConnected = m_z9Connected;
    bool changed = false;
    // Only a change matters: a module that left loses its version, one that came back is marked
    // connected. The update marker in the string survives the departure, since the module still
    // needs its update when it returns.
    if (wasConnected && !present) {
        m_z9Connected = false;
        if (m_transmitterVersionString != kUpdateRequired) {
            m_transmitterVersionString = KxString();
        }
        m_transmitterVersion = 0;
        changed = true;
    } else if (!wasConnected && present) {
        m_z9Connected = true;
        changed = true;
    }
    m_lock.unlock();
    // The version is read on arrival only, so ordinary rounds cost no logic traffic. It runs after
    // the unlock, as getZ9TxStatus() does its own locking and reads the logic without the lock.
    if (changed && present) {
        getZ9TxStatus();
    }
    close();
    // Told outside the device's lock: the center takes its list's lock and then the device's.
    if (changed) {
        m_center->postDisconnectNotification();
    }
}

// Receives the engine's progress through its states. Only the start and the states with an end
// notice matter; the others are dropped. An end tears the update down first and notifies last, so
// a delegate that reacts finds the device free again.
void KxWirelessSendrixTxDevice::firmwareUpdateStateChange(UpdateEngineState state) {
    KxDebugTrace("KxWirelessSendrixTxDevice::firmwareUpdateStateChange(UpdateEngineState %s)\n",
                 UpdateEngineStateName(state));
    if (state == kUpdateStarted) {
        m_center->notifyDelegate(this, "DeviceUpdateStarting", KxVariant());
        return;
    }
    const char* end = updateEndNotice(state);
    if (end == nullptr) {
        return;
    }
    if (state != kUpdateComplete) {
        // Has to come before finishUpdate(), which resets the component and the update flag that
        // decide which part is marked. No read follows a failure.
        markUpdateRequired();
        finishUpdate(false);
        m_center->postDisconnectNotification();
    } else {
        // Allows the logic to be read again, in time for the refresh in finishUpdate(), after an
        // earlier failure had blocked it.
        m_okToGetCpldStatus = true;
        m_lock.lock();
        // The marker is removed only from the part that was updated. For the transmitter this is
        // needed before the refresh, because getZ9TxStatus() skips a part that still carries it.
        if (m_family != kFamilyN4) {
            m_deviceFirmwareVersionString = KxString();
        } else if (m_component == std::int32_t(kMidiN4)) {
            m_receiverVersionString = KxString();
        } else {
            m_transmitterVersionString = KxString();
        }
        // The demand has to be gone before finishUpdate(true), because prepareForDeviceInfo() does
        // not touch the hardware of a device in that state.
        const bool required = m_state == kStateUpdateRequired;
        m_lock.unlock();
        if (required) {
            // The base rule, which alone may leave state 5.
            setDeviceState(kStateIdle);
        }
        finishUpdate(true);
    }
    m_center->notifyDelegate(this, end, KxVariant());
}

// Passes on a change of at least about one hundredth in either direction, measured from the last
// value sent. Starting at 0, a report of 0.004 is dropped and 0.012 is sent; 0.020 is then
// dropped, as it is only 0.008 further.
void KxWirelessSendrixTxDevice::firmwareUpdateProgress(float fraction) {
    const float step = fraction - m_lastProgress;
    if (step < 0.01f && step > -0.01f) {
        return;
    }
    KxDebugTrace("KxWirelessSendrixTxDevice::firmwareUpdateProgress() %0.2f\n", double(fraction));
    m_lastProgress = fraction;
    m_center->notifyDelegate(this, "DeviceUpdateStatus", KxVariant(fraction));
}

// The device observes its ports but acts on none of their notices; they are only logged.
void KxWirelessSendrixTxDevice::handlePortNotification(IDevicePort* /*port*/, const KxString& name,
                                                       const KxVariant& /*info*/) {
    KxDebugTrace("KxWirelessSendrixTxDevice::handlePortNotification() -- %s\n", name.c_str());
}
