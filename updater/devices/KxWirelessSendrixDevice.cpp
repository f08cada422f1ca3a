/*
 * Drives a wireless receiver over one USB HID port: works out its identity, reads its firmware
 * state and runs firmware updates on it. initialize() goes through prepareForDeviceInfo(), which
 * connects, opens, reads the status and disconnects again, and then connects once more for use.
 * Connecting builds a chain of helpers on the port, and disconnect() frees the whole chain. An
 * update runs from startUpdate() through prepareForUpdating() into an engine that borrows those
 * helpers and reports back through the listener methods, the last of which disconnects the device.
 * The helpers must therefore outlive the engine's work, and m_updateInProgress marks that time.
 */
#include "updater/devices/KxWirelessSendrixDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxBuffer.h"
#include "platform/cypress/CyBtldr.h"
#include "platform/win32/WinSync.h"
#include "updater/devices/KxFirmwareVersion.h"
#include "updater/devices/KxHidMsgPort.h"
#include "updater/devices/KxImageCopy.h"
#include "updater/devices/KxUpdateEndNotice.h"
#include "updater/engines/KxWirelessSendrixRxUpdateEngine.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/PSOC5.h"

#include <memory>
#include <new>

namespace {

constexpr KxErr kNoPayload = -9001;
constexpr KxErr kDemandsUpdate = -9100;
constexpr KxErr kOpenDemandsUpdate = -9101;
constexpr KxErr kUnsupported = -9102;
constexpr KxErr kNoCopy = -9106;
constexpr KxErr kTransferFailed = -9107;
constexpr KxErr kUpdateRunning = -9113;
// Results of the port's open() that prepareForUpdating() turns into a state change and one of the
// update-demanding codes above.
constexpr KxErr kOpenAlsoA = -2006;
constexpr KxErr kOpenAlsoB = -2008;

// Set from the USB product id in prepareForDeviceInfo(); connectWithObj() picks addresses by them
// and prepareForUpdating() refuses other values.
constexpr std::uint32_t kMidiN6 = 0x190100;
constexpr std::uint32_t kMidiN8 = 0x190101;

} // namespace

KxWirelessSendrixDevice::KxWirelessSendrixDevice(KxDeviceCenterBase* center) : KxDevice(center) {
    m_descriptor.kind = KxDeviceDescriptor::kUsb;
}

// The engine goes first because it was handed the helpers that disconnect() frees and a pointer
// into m_image.
KxWirelessSendrixDevice::~KxWirelessSendrixDevice() {
    deleteEngine();
    disconnect();
    delete m_image;
}

void KxWirelessSendrixDevice::deleteEngine() {
    delete m_engine;
    m_engine = nullptr;
}

// Gives 0 when the descriptor is not USB or carries no record; 0 matches none of the product ids
// tested in this class.
std::uint16_t KxWirelessSendrixDevice::productId() const {
    const auto* record = static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload);
    return m_descriptor.kind == KxDeviceDescriptor::kUsb && record != nullptr ? record->productId : 0;
}

// While an update is demanded, idle and connected are both replaced by update-required. Other
// states, such as kStateUpdateMode, pass through unchanged, so the update itself can still
// proceed.
void KxWirelessSendrixDevice::setState(std::int32_t state, int tracker) {
    // Reading the status ends in a disconnect and the listing in a connect: without this the
    // demanded update would be forgotten before the application sees the device.
    if (m_updateDemanded && (state == kStateIdle || state == kStateConnected)) {
        state = kStateUpdateRequired;
    }
    KxDebugTrace("Device %s changing state (tracker %d) from %d to %d\n", m_deviceName.c_str(), tracker,
                 this->state(), state);
    setDeviceState(state);
}

KxErr KxWirelessSendrixDevice::initialize(const KxDeviceDescriptor* descriptor,
                                          EnvironmentCallback callback) {
    if (KxDevice::initialize(descriptor, callback) < 0) {
        return kNoCopy;
    }
    m_manufacturer = "Tarsel";
    m_deviceName = "Unknown";
    m_deviceModel = "Unknown";
    m_deviceFirmwareVersionString = "Unknown";
    m_firmwareVersion = 0;
    // A demanded update comes back as 0 here, so such a device still gets through initialize() and
    // can be updated.
    KxErr result = prepareForDeviceInfo();
    if (result != 0) {
        KxDebugTrace("KxWirelessSendrixDevice::initialize() - Unable to obtain deviceInfo from the device\n");
        return result;
    }
    KxVariant info;
    getDeviceInfo(info);
    // The callback may veto the device on its info. Nothing needs undoing at this point, since
    // prepareForDeviceInfo() has already disconnected.
    if (callback != nullptr && !callback(info)) {
        KxDebugTrace("KxWirelessSendrixDevice::initialize() - Unsupported product! %s\n",
                     m_deviceName.c_str());
        return kUnsupported;
    }
    KxDebugTrace("******************** deviceInfo ******************************\n");
    KxDebugTrace("productName : %s\n", m_deviceName.c_str());
    KxDebugTrace("model       : %s\n", m_deviceModel.c_str());
    KxDebugTrace("serialNumber: %s\n", m_deviceSerialNo.c_str());
    KxDebugTrace("family      : %s\n", m_deviceOfficialName.c_str());
    KxDebugTrace("firmwareRevision  : 0x%x, (v%s)\n", m_firmwareVersion,
                 m_deviceFirmwareVersionString.c_str());
    KxDebugTrace("productId   : 0x%x\n", m_midiId);
    KxDebugTrace("**************************************************************\n");
    result = connectWithObj(getDescriptor());
    if (result != 0) {
        KxDebugTrace("KxWirelessSendrixDevice::initialize() - FAILED to connect, response %d\n", result);
        disconnect();
    } else {
        KxDebugTrace("KxWirelessSendrixDevice::initialize() - SUCCEEDED connect, response %d\n", result);
    }
    return result;
}

// Needs m_midiId set beforehand, as the addresses passed to the logic helper depend on it. The
// port is created here but not opened. With a port already present only the opened flag and the
// state change, so repeated calls are harmless. On -2 the parts built so far stay in their
// members; initialize() and prepareForDeviceInfo() call disconnect() on failure to free them.
KxErr KxWirelessSendrixDevice::connectWithObj(const KxDeviceDescriptor* /*descriptor*/) {
    KxDebugTrace("KxWirelessSendrixDevice::connectWithObj() Sendrix-- \n");
    m_opened = 0;
    if (m_midiId == kMidiN6 || m_midiId == kMidiN8) {
        m_configAddress = 0x80;
        m_softProcessorAddress = 0x84;
    }
    if (m_hidPort == nullptr) {
        m_hidPort = new (std::nothrow) KxHidMsgPort(&m_descriptor, kHidMode, 64);
        if (m_hidPort == nullptr) {
            return -2;
        }
        m_hidPort->addObserver(this);
        if (m_bootloader == nullptr) {
            // Build order matters: the bootloader talks through the port, the PSOC5 object takes
            // both, and the logic object takes the PSOC5 object.
            m_bootloader = new (std::nothrow) CyBtldr(std::make_unique<KxCyBtldrPortComm>(m_hidPort));
            if (m_bootloader == nullptr) {
                return -2;
            }
        }
        if (m_psoc == nullptr) {
            m_psoc = new (std::nothrow) PSOC5;
            if (m_psoc == nullptr) {
                return -2;
            }
            m_psoc->init(m_bootloader, m_hidPort);
        }
        if (m_logic == nullptr) {
            m_logic = new (std::nothrow) MACHXO2_I2C;
            if (m_logic == nullptr) {
                return -2;
            }
            m_logic->setTransport(m_transportMode, m_psoc, m_configAddress, m_softProcessorAddress);
        }
    }
    setState(kStateConnected, 6);
    return 0;
}

KxErr KxWirelessSendrixDevice::disconnect() {
    KxDebugTrace("KxWirelessSendrixDevice::disconnect() Sendrix-- \n");
    close();
    // Helpers are freed in the reverse of their build order, so none outlives something it was
    // given. The port is detached under the lock but unregistered and deleted after it is
    // released, so neither step runs with m_lock held.
    m_lock.lock();
    delete m_logic;
    m_logic = nullptr;
    delete m_psoc;
    m_psoc = nullptr;
    delete m_bootloader;
    m_bootloader = nullptr;
    KxHidMsgPort* port = m_hidPort;
    m_hidPort = nullptr;
    m_lock.unlock();
    if (port != nullptr) {
        port->removeObserver(this);
        delete port;
    }
    setState(kStateIdle, 8);
    return 0;
}

// Only reports; disconnect() itself does not check. Callers should ask first, because
// disconnecting frees the port and helpers a running engine works with.
KxErr KxWirelessSendrixDevice::safeToDisconnect() {
    m_lock.lock();
    const bool running = m_updateInProgress;
    m_lock.unlock();
    if (running) {
        KxDebugTrace("KxWirelessSendrixDevice::safeToDisconnect() Sendrix-- NO, "
                     "KxERR_DEVLIB_DEVICE_UPDATE_IN_PROGRESS\n");
        return kUpdateRunning;
    }
    KxDebugTrace("KxWirelessSendrixDevice::safeToDisconnect() Sendrix-- YES\n");
    return 0;
}

KxErr KxWirelessSendrixDevice::open() {
    return openHelper();
}

// m_opened makes a second call return 0 without touching the port. A failed open leaves it 0, so
// the next call tries again.
KxErr KxWirelessSendrixDevice::openHelper() {
    m_lock.lock();
    KxErr result = 0;
    if (m_opened == 0) {
        if (m_hidPort != nullptr) {
            result = m_hidPort->open();
            if (result == 0) {
                m_opened = 1;
            } else {
                KxDebugTrace(
                    "KxWirelessSendrixDevice::openHelper() - pHidPort failed to open, response = %d\n",
                    result);
                KxDebugTrace("device was not able to open msg port(s)\n");
            }
        } else {
            m_opened = 1;
        }
    }
    m_lock.unlock();
    return result;
}

// Clears the flag only; the port object lives on until disconnect(), and the next open() calls the
// port's open() again.
KxErr KxWirelessSendrixDevice::close() {
    KxDebugTrace("KxWirelessSendrixDevice::close() close--\n");
    m_lock.lock();
    m_opened = 0;
    m_lock.unlock();
    return 0;
}

// The port stays owned by this device and is gone after disconnect(); before a connect the result
// is null in kHidMode too.
IDevicePort* KxWirelessSendrixDevice::getPort(KxPortMode mode) {
    return mode == kHidMode ? m_hidPort : nullptr;
}

// Wider than what prepareForDeviceInfo() accepts: 0x0004 and 0x00FA match here, yet get
// kUnsupported there.
bool KxWirelessSendrixDevice::matchesWirelessProductId() const {
    if (m_descriptor.kind != KxDeviceDescriptor::kUsb || m_descriptor.payload == nullptr) {
        return false;
    }
    const std::uint16_t id = productId();
    return id == 0x0004 || id == 0x00FA || id == 0x5749 || id == 0x5750;
}

// Returns 0 with the version filled in, kTransferFailed when a read fails, which the caller
// retries, or kDemandsUpdate when the device answers but needs new firmware. m_firmwareVersion
// changes only on 0.
KxErr KxWirelessSendrixDevice::getStatus() {
    if (m_psoc == nullptr || m_logic == nullptr || !m_psoc->getInfo(&m_info) ||
        !m_logic->readDeviceId(&m_logicId)) {
        return kTransferFailed;
    }
    const PsocVersion& app = m_info.appVersion;
    // For example, app version 0.2.7 with a nonzero suffix in otherVersion demands an update,
    // while 1.2.7 goes on to the logic check.
    if (app.major == 0 && app.minor != 0 && app.build != 0 && m_info.otherVersion.suffix != 0) {
        return kDemandsUpdate;
    }
    bool done = false;
    // A failed wait counts the same as a logic part that is not done: both demand an update rather
    // than a retry.
    if (!m_logic->waitForDone(&done) || !done) {
        return kDemandsUpdate;
    }
    if (!m_logic->readSoftProcessorVersion(m_info.logicVersion)) {
        return kTransferFailed;
    }
    m_firmwareVersion =
        KxWirelessVersion(app.major, app.minor, app.build, app.suffix, m_deviceFirmwareVersionString);
    return 0;
}

KxErr KxWirelessSendrixDevice::prepareForDeviceInfo() {
    KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo(top)\n");
    if (m_descriptor.payload == nullptr) {
        return kNoPayload;
    }
    m_manufacturer = "Tarsel";
    // The identity comes from the product id alone and is settled before connecting, because
    // connectWithObj() reads m_midiId. Product id 0x5749, for instance, gives 0x190100.
    switch (productId()) {
    case 0x5749:
        m_deviceModel = m_deviceName = m_deviceOfficialName = "SENDRIX N6 Receiver";
        m_midiId = kMidiN6;
        break;
    case 0x5750:
        m_deviceModel = m_deviceName = m_deviceOfficialName = "SENDRIX N8 Receiver";
        m_midiId = kMidiN8;
        break;
    default:
        return kUnsupported;
    }
    KxErr result = connectWithObj(getDescriptor());
    if (result != 0) {
        KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo() unable to connect\n");
        disconnect();
        return result;
    }
    KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo() connected, about to open\n");
    result = open();
    if (result != 0 || m_hidPort == nullptr) {
        KxDebugTrace("deviceInfo-- open failed\n");
    } else {
        KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo() getting status\n");
        // Only kTransferFailed leads to another attempt. If every attempt fails, that code is what
        // the method returns.
        for (int attempt = 1; attempt <= kStatusAttempts; ++attempt) {
            result = getStatus();
            if (result >= 0) {
                KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo() status obtained!\n");
                break;
            }
            if (result == kDemandsUpdate) {
                KxDebugTrace("KxWirelessSendrixDevice::prepareForDeviceInfo() status obtained, "
                             "KxERR_DEVLIB_DEVICE_FORCE_UPDATE!\n");
                m_deviceFirmwareVersionString = "Update Required";
                // Must be set before the disconnect() below, whose change to idle would otherwise
                // overwrite the update-required state.
                m_updateDemanded = true;
                setState(kStateUpdateRequired, 20);
                result = 0;
                break;
            }
            KxDebugTrace(
                "KxWirelessSendrixDevice::prepareForDeviceInfo() unable to obtain status, %d of 10\n",
                attempt);
            Sleep(kStatusPauseMs);
        }
    }
    KxDebugTrace("deviceInfo-- calling close()\n");
    // Runs on success as well, so callers that want to use the device must connect again.
    close();
    disconnect();
    return result;
}

KxErr KxWirelessSendrixDevice::refreshDeviceInfo(const KxDeviceDescriptor* /*descriptor*/) {
    const bool running = m_updateInProgress;
    KxDebugTrace("KxWirelessSendrixDevice::refreshDeviceInfo() Sendrix-- updateInProgress %s\n",
                 running ? "true" : "false");
    // Reading the status ends in disconnect(), which would delete the port under the running
    // engine, so during an update only the port is refreshed.
    if (running) {
        if (m_hidPort != nullptr) {
            m_hidPort->refresh();
        }
        return 0;
    }
    m_deviceFirmwareVersionString = "Unknown";
    return prepareForDeviceInfo();
}

KxErr KxWirelessSendrixDevice::prepareForUpdating() {
    // An engine from an earlier update is kept after it ends, since its end notice arrives through
    // the engine's own listener call; it is freed here or in the destructor.
    deleteEngine();
    // When an update is demanded the state never reads as connected, so this connects even if the
    // port exists, which keeps the existing port. A missing port shows up below as -1.
    if (state() != kStateConnected) {
        connectWithObj(getDescriptor());
    }
    if (m_midiId != kMidiN6 && m_midiId != kMidiN8) {
        KxDebugTrace("KxWirelessSendrixDevice::prepareForUpdating() update--: unrecognized midiId 0x%x\n",
                     m_midiId);
        return -3;
    }
    // Calls the port directly instead of open(), so m_opened cannot cause the step to be skipped.
    const KxErr result = m_hidPort != nullptr ? m_hidPort->open() : -1;
    if (result != 0) {
        KxDebugTrace(
            "KxWirelessSendrixDevice::prepareForUpdating() update--: unable to put device into update mode, "
            "response %d\n",
            result);
        // Two open results carry their own meaning: -2006 sets update-required and returns -9101,
        // -2008 sets update-forced and returns -9100. Others are returned unchanged.
        if (result == kOpenAlsoA) {
            setState(kStateUpdateRequired, 20);
            return kOpenDemandsUpdate;
        }
        if (result == kOpenAlsoB) {
            setState(kStateUpdateForced, 20);
            return kDemandsUpdate;
        }
        return result;
    }
    KxDebugTrace(
        "KxWirelessSendrixDevice::prepareForUpdating() update--: able to put device into update mode\n");
    setState(kStateUpdateMode, 10);
    m_hidPort->notifyObservers("WillBeginUpdate", KxVariant());
    return 0;
}

// Returns 1 once the engine is started, not when the update is finished; the outcome arrives in
// firmwareUpdateStateChange(). The image is copied because the engine gets a bare pointer to the
// data, so the caller need not keep its buffer.
KxErr KxWirelessSendrixDevice::startUpdate(const KxBuffer& image, COMPHANDLE /*component*/) {
    KxDebugTrace("update-- KxWirelessSendrixDevice::startUpdate() : imageSize %d\n",
                 static_cast<int>(image.length()));
    if (!replaceImageCopy(m_image, image)) {
        return -2;
    }
    const KxErr result = prepareForUpdating();
    if (result < 0) {
        KxDebugTrace("KxWirelessSendrixDevice::startUpdate() - prepareForUpdating() failed, response %d\n",
                     result);
        return result;
    }
    IDevicePort* port = getPort(kHidMode);
    if (port == nullptr) {
        KxDebugTrace(
            "update-- KxWirelessSendrixDevice::startUpdate() unable to obtain the update port from the "
            "device\n");
        return -1;
    }
    // Set before the engine starts, so safeToDisconnect() and refreshDeviceInfo() already hold
    // back when it begins to use the port.
    m_updateInProgress = true;
    m_engine = new (std::nothrow) KxWirelessSendrixRxUpdateEngine(m_midiId);
    if (m_engine == nullptr) {
        m_updateInProgress = false;
        return -2;
    }
    // Helpers, listener and progress are all in place before the start, as the engine may report
    // back from then on.
    m_engine->setup(m_configAddress, m_softProcessorAddress, &m_info, m_psoc, m_logic, m_bootloader);
    m_engine->setListener(this);
    m_lastProgress = 0;
    m_engine->startUpdate(port, m_image->data(), static_cast<std::uint32_t>(m_image->length()));
    return 1;
}

// The flag is cleared only after the disconnect, so safeToDisconnect() keeps refusing until the
// port and helpers are gone.
KxErr KxWirelessSendrixDevice::finishUpdate() {
    KxDebugTrace("KxWirelessSendrixDevice::finishUpdate()\n");
    const KxErr result = disconnect();
    m_updateInProgress = false;
    KxDebugTrace("KxWirelessSendrixDevice::finishUpdate() complete\n");
    return result;
}

void KxWirelessSendrixDevice::firmwareUpdateStateChange(UpdateEngineState state) {
    KxDebugTrace("KxWirelessSendrixDevice::firmwareUpdateStateChange(UpdateEngineState %s)\n",
                 UpdateEngineStateName(state));
    if (state == kUpdateStarted) {
        m_center->notifyDelegate(this, "DeviceUpdateStarting", KxVariant());
        return;
    }
    // States without an end notice are ignored. For the others the device is disconnected and no
    // longer marked as updating before the delegate hears of it, so the delegate can refresh the
    // device at once.
    const char* end = updateEndNotice(state);
    if (end == nullptr) {
        return;
    }
    finishUpdate();
    m_center->notifyDelegate(this, end, KxVariant());
}

void KxWirelessSendrixDevice::firmwareUpdateProgress(float fraction) {
    m_lastProgress = fraction;
    m_center->notifyDelegate(this, "DeviceUpdateStatus", KxVariant(fraction));
}

// The device observes its own port, so the "WillBeginUpdate" sent by prepareForUpdating() also
// arrives here; it is only traced.
void KxWirelessSendrixDevice::handlePortNotification(IDevicePort* /*port*/, const KxString& name,
                                                     const KxVariant& /*info*/) {
    KxDebugTrace("KxWirelessSendrixDevice::handlePortNotification() -- %s\n", name.c_str());
}
