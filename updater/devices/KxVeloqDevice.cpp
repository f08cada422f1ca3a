/*
 * Manages one amp from identification to firmware update. Initialization finds the model by
 * product id, reads the firmware version over a temporary port, derives the channel settings and
 * identity from both, and then leaves a new, still closed port in place. An update copies the
 * image, opens a fresh port and hands both to an engine, whose callbacks come back as state and
 * progress notices. m_lock guards the port and engine pointers and the identity fields. A port
 * that a running engine may be using is parked in m_enginePort and freed only after the engine's
 * job has been joined.
 */
#include "updater/devices/KxVeloqDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "foundation/KxThreadPool.h"
#include "updater/devices/KxUpdateEndNotice.h"
#include "updater/devices/KxUsbControlEndpointMsgPort.h"
#include "updater/engines/KxVeloqUsbControlPortUpdateEngine.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace {

using Lib = KxVaderadadoLibrary;

// Negative, yet open() returns it with the port left open, so a caller that needs only the
// connection has to accept it beside success.
constexpr KxErr kDemandsUpdate = -9100;
constexpr KxErr kOpenDemandsUpdate = -9101;
constexpr std::int32_t kStateReady = 2;
constexpr std::int32_t kStateUpdateMode = 3;
constexpr std::int32_t kStateUpdateForced = 6;

// The product ids and the models they stand for; the rest of the identity follows the model.
struct ModelRow {
    std::uint16_t productId;
    const char* model;
};

constexpr ModelRow kModels[] = {
    {0x5061, "Veloq_60"}, {0x5062, "Veloq_ZQ550"},  {0x5063, "Talvane_FX"},
    {0x5064, "Veloq_KD"}, {0x5065, "Talvane_2200"}, {0x5066, "Veloq_20"},
};

// Bits 24 to 31 are the major number, the next two nibbles two digits, bits 8 to 15 the patch and
// the low byte an optional letter. The patch is two separate digits for a Talvane but one decimal
// number otherwise: 0x01001200 reads "1.00.12" for the first and "1.00.18" for the second.
std::string versionText(std::uint32_t v, bool talvane) {
    const int major = static_cast<int>(v >> 24);
    const int tens = static_cast<int>((v >> 20) & 0xF);
    const int units = static_cast<int>((v >> 16) & 0xF);
    const std::uint32_t letter = v & 0xFF;
    char text[48];
    if (talvane) {
        const int high = static_cast<int>((v >> 12) & 0xF);
        const int low = static_cast<int>((v >> 8) & 0xF);
        // The letter is tested first so that a zero patch is still printed in front of it:
        // 0x01000061 gives "1.00.00a" here and "1.00.0a" in the other branch. Without a letter a
        // zero patch is dropped, giving "1.00".
        if (letter != 0) {
            std::snprintf(text, sizeof text, "%d.%d%d.%d%d%c", major, tens, units, high, low,
                          static_cast<char>(letter));
        } else if (((v >> 8) & 0xFF) != 0) {
            std::snprintf(text, sizeof text, "%d.%d%d.%d%d", major, tens, units, high, low);
        } else {
            std::snprintf(text, sizeof text, "%d.%d%d", major, tens, units);
        }
    } else {
        const int patch = static_cast<int>((v >> 8) & 0xFF);
        if (letter != 0) {
            std::snprintf(text, sizeof text, "%d.%d%d.%d%c", major, tens, units, patch,
                          static_cast<char>(letter));
        } else if (patch != 0) {
            std::snprintf(text, sizeof text, "%d.%d%d.%d", major, tens, units, patch);
        } else {
            std::snprintf(text, sizeof text, "%d.%d%d", major, tens, units);
        }
    }
    return text;
}

} // namespace

KxVeloqDevice::KxVeloqDevice(KxDeviceCenterBase* center) : KxDevice(center) {}

KxVeloqDevice::~KxVeloqDevice() {
    // Goes first because the engine's job may still be using the port and reading the image; both
    // are freed only once it has been joined.
    deleteEngine();
    m_lock.lock();
    delete m_port;
    m_port = nullptr;
    m_lock.unlock();
    delete m_image;
}

// The tracker goes into the trace only, to tell which call made the change.
void KxVeloqDevice::setState(std::int32_t state, int tracker) {
    KxDebugTrace("Device %s changing state (tracker %d) from %d to %d\n", deviceName().c_str(), tracker,
                 this->state(), state);
    setDeviceState(state);
}

// Versions compare as plain integers because the major number is in the top byte. 0x1000400 is
// 1.00.4 and 0x1020000 is 1.02. A minimum of 0 lets every version pass, as no unsigned value is
// below it.
std::uint32_t KxVeloqDevice::minimumFirmware() const {
    if (isVeloq()) {
        return isVeloqFxModel() ? 0x1000400 : 0x1000000;
    }
    if (isTalvane()) {
        return isTalvaneModelB() ? 0x1020000 : 0;
    }
    return 0;
}

// Needs the model to be set already. A Veloq that none of the model tests claims takes the 60/120
// identity, and a device of neither family keeps 0xFFFFFFFF and "Unknown". The values are chosen
// in a local and stored together under the lock; the midi id is later given to the update engine.
void KxVeloqDevice::assignIdentity() {
    struct Identity {
        std::uint32_t midiId;
        const char* officialName;
    } identity{0xFFFFFFFF, "Unknown"};
    if (isVeloq()) {
        if (isVeloqFxModel()) {
            identity = {0x200003, "Veloq ZQ550"};
        } else if (isVeloqModelC()) {
            identity = {0x200007, "Veloq 20"};
        } else if (isVeloqModelD()) {
            identity = {0x200005, "Veloq KD"};
        } else {
            identity = {0x200001, "Veloq 60/120"};
        }
    } else if (isTalvane()) {
        identity = isTalvaneModelB() ? Identity{0x200004, "Talvane FX"} : Identity{0x200006, "Talvane 2200"};
    }
    m_lock.lock();
    m_midiId = identity.midiId;
    m_deviceOfficialName = identity.officialName;
    m_lock.unlock();
}

KxErr KxVeloqDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    if (KxDevice::initialize(descriptor, callback) < 0) {
        return KxERR_DEVICE_NO_DESCRIPTOR;
    }
    // Placeholders, so that the device info logged after an early failure has defined values. The
    // zero firmware version also matters to the first open(), which compares it with the minimum.
    m_lock.lock();
    m_manufacturer = "Tarsel";
    m_deviceName = "Unknown";
    m_deviceModel = "Unknown";
    m_deviceFirmwareVersionString = "Unknown";
    m_firmwareVersion = 0;
    m_lock.unlock();
    KxErr result = prepareForDeviceInfo();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxVeloqDevice::initialize() - Unable to obtain deviceInfo from the device\n");
        logDeviceInfo();
        return result;
    }
    // Has to follow the version read, since the settings depend on the firmware, and precede
    // connectWithObj(), since the port takes its heartbeat values at construction.
    setupMessageChannelParameters();
    assignIdentity();
    KxVariant info;
    getDeviceInfo(info);
    // The callback may veto the device once its info is complete. The temporary port is already
    // gone and the lasting one not yet made, so a refusal has nothing to release.
    if (m_environmentCallback != nullptr && !m_environmentCallback(info)) {
        KxDebugTrace("KxVeloqDevice::initialize() - Unsupported product! %s\n", m_deviceName.c_str());
        logDeviceInfo();
        return KxERR_DEVICE_REFUSED;
    }
    // Makes the lasting port but does not open it.
    result = connectWithObj(getDescriptor());
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxVeloqDevice::initialize() - FAILED to connect, response %d\n", result);
        disconnect();
    } else {
        KxDebugTrace("KxVeloqDevice::initialize() - SUCCEEDED connect, response %d\n", result);
    }
    logDeviceInfo();
    return result;
}

// Success means only that the port object exists. If the mode yields no interface, that comes to
// light when the port is opened, as -9109.
KxErr KxVeloqDevice::makePort(KxPortMode mode) {
    auto* port = new (std::nothrow)
        KxUsbControlEndpointMsgPort(getDescriptor(), mode, m_heartbeatTimeout, m_heartbeatInterval);
    if (port == nullptr) {
        return -2;
    }
    port->addObserver(this);
    m_lock.lock();
    // The old port is dropped and the new one stored under a single lock, and m_opened is reset
    // because it described the old one.
    dropPort();
    m_port = port;
    m_opened = 0;
    m_lock.unlock();
    return KxERRSUCCESS;
}

// The caller must hold m_lock. m_port is null afterwards, whether the port was deleted or parked.
void KxVeloqDevice::dropPort() {
    if (m_port == nullptr) {
        return;
    }
    // The engine's thread may be inside a request on this port (a removal during an update): it
    // stays until the engine is deleted.
    if (m_engine != nullptr && !m_engineEnded && m_enginePort == nullptr) {
        // Only the first port dropped during an update is parked, as that is the one the engine
        // was given. Later ones are unknown to the engine and are deleted at once.
        m_enginePort = m_port;
    } else {
        m_port->removeObserver(this);
        delete m_port;
    }
    m_port = nullptr;
}

// Leaves no port behind after the version query, so the caller has to connect again before the
// device can be used.
KxErr KxVeloqDevice::prepareForDeviceInfo() {
    const KxDeviceDescriptor* descriptor = getDescriptor();
    KxPortMode mode = kNoMode;
    if (descriptor->kind == KxDeviceDescriptor::kVaderadado) {
        mode = kVaderadadoControlEndpointMode;
    } else if (descriptor->kind == KxDeviceDescriptor::kUsb) {
        mode = kUsbControlEndpointMode;
    } else {
        return KxERR_DEVICE_BAD_KIND;
    }
    if (descriptor->payload == nullptr) {
        return KxERR_DEVICE_NO_PAYLOAD;
    }
    const std::uint16_t productId =
        descriptor->kind == KxDeviceDescriptor::kUsb
            ? static_cast<const KxUsbDeviceRecord*>(descriptor->payload)->productId
            : static_cast<std::uint16_t>(Lib::readU32(static_cast<const std::uint8_t*>(descriptor->payload),
                                                      Lib::kDescriptorProductId));
    const char* model = nullptr;
    for (const ModelRow& row : kModels) {
        if (row.productId == productId) {
            model = row.model;
        }
    }
    m_lock.lock();
    m_manufacturer = "Tarsel";
    m_lock.unlock();
    if (model == nullptr) {
        return KxERR_DEVICE_REFUSED;
    }
    m_lock.lock();
    // Stored before open() and the version query, because the minimum firmware and the version's
    // text format both depend on the model.
    m_deviceModel = model;
    m_deviceName = model;
    m_lock.unlock();
    KxErr result = makePort(mode);
    if (result < 0) {
        return result;
    }
    result = open();
    // On the first read m_firmwareVersion is still 0, which is below any nonzero minimum, so even
    // an up-to-date Veloq answers kDemandsUpdate here. The port is open in both cases and the real
    // version can be read.
    if (result == KxERRSUCCESS || result == kDemandsUpdate) {
        result = queryTimbreFitVersion();
    } else {
        KxDebugTrace("deviceInfo-- open failed\n");
        return result;
    }
    KxDebugTrace("deviceInfo-- calling close()\n");
    // The query's result is kept across the cleanup and returned, so a failed version read still
    // lets the temporary port go.
    close();
    disconnect();
    return result;
}

KxErr KxVeloqDevice::queryTimbreFitVersion() {
    // The lock covers only the pointer read, not the USB transfer that follows.
    m_lock.lock();
    KxUsbControlEndpointMsgPort* port = m_port;
    m_lock.unlock();
    if (port == nullptr) {
        return KxERRFAIL;
    }
    std::uint8_t word[4] = {};
    const KxErr result = port->ControlRequest(
        kVersionRequest, KxUsbControlEndpointItf::kTypeVendor, KxUsbControlEndpointItf::kDeviceToHost,
        KxUsbControlEndpointItf::kRecipientDevice, 0, 0, word, sizeof word);
    // ControlRequest() returns the byte count, 4 here, so success is anything not negative.
    if (result < 0) {
        return result;
    }
    const std::uint32_t v = Lib::readU32(word, 0);
    KxDebugTrace("Veloq device returned 0x%08x to a TIMBREFIT_CMD_VERSION query", v);
    const std::string text = versionText(v, isTalvane());
    // The number and its text change together under the lock, so a reader holding it never sees
    // one without the other.
    m_lock.lock();
    m_firmwareVersion = v;
    m_deviceFirmwareVersionString = text.c_str();
    m_lock.unlock();
    return KxERRSUCCESS;
}

KxErr KxVeloqDevice::open() {
    m_lock.lock();
    if (m_opened == 0) {
        if (m_port == nullptr) {
            m_lock.unlock();
            return KxERRFAIL;
        }
        const KxErr result = m_port->open();
        if (result != KxERRSUCCESS) {
            m_port->close();
            m_lock.unlock();
            return result;
        }
        m_opened = 1;
    }
    // Tested on every call, also when the port was open before. An old firmware therefore keeps
    // answering kDemandsUpdate until the stored version changes.
    const bool old = m_firmwareVersion < minimumFirmware();
    m_lock.unlock();
    return old ? kDemandsUpdate : KxERRSUCCESS;
}

KxErr KxVeloqDevice::close() {
    m_lock.lock();
    KxErr result = KxERRSUCCESS;
    // m_opened records only what open() did. A port that prepareForUpdating() opened directly is
    // not closed here but by disconnect() or deleteEngine().
    if (m_opened != 0) {
        result = m_port != nullptr ? m_port->close() : KxERRSUCCESS;
        m_opened = 0;
    }
    m_lock.unlock();
    return result;
}

KxErr KxVeloqDevice::disconnect() {
    KxDebugTrace("KxVeloqDevice::disconnect()\n");
    m_lock.lock();
    // The port is closed now if the engine's port is already parked, if there is no engine or if
    // the engine has ended. Otherwise the engine may be in the middle of a request, and dropPort()
    // parks the port still open.
    if (m_port != nullptr && (m_enginePort != nullptr || m_engine == nullptr || m_engineEnded)) {
        m_port->close();
    }
    m_opened = 0;
    dropPort();
    m_lock.unlock();
    setState(kStateIdle, 8);
    return KxERRSUCCESS;
}

// The argument is not used: makePort() takes the device's own descriptor.
KxErr KxVeloqDevice::connectWithObj(const KxDeviceDescriptor*) {
    return makePort(kVaderadadoControlEndpointMode);
}

// The mode is only a filter: all three accepted modes give the same port, which may be null. The
// device keeps ownership, so the pointer is good only until the port is dropped.
IDevicePort* KxVeloqDevice::getPort(KxPortMode mode) {
    if (mode != kUpdateMode && mode != kUsbControlEndpointMode && mode != kVaderadadoControlEndpointMode) {
        return nullptr;
    }
    m_lock.lock();
    IDevicePort* port = m_port;
    m_lock.unlock();
    return port;
}

void KxVeloqDevice::setupMessageChannelParameters() {
    m_heartbeatInterval = 1000;
    if (isVeloq()) {
        // 0x2100100 is version 2.10.1. A Veloq at 2.10 (0x2100000) is below it and gets an mtu of
        // 256 and a timeout of 4000; from 2.10.1 on it gets 240 and 16000. The new values reach a
        // port only when the next one is made.
        const std::uint32_t threshold = isVeloqModelC() ? 0x10000 : 0x2100100;
        const bool early = m_firmwareVersion < threshold;
        m_bulkMtu = early ? 256 : 240;
        m_heartbeatTimeout = early ? 4000 : 16000;
    } else if (isTalvane()) {
        m_bulkMtu = 240;
        m_heartbeatTimeout = 16000;
    }
    KxDebugTrace(
        "KxVeloqDevice::setupMessageChannelParameters() HeartbeatInterval-- : mtu %d, heartbeatTimeout "
        "%d, heartbeatInterval %d \n",
        m_bulkMtu, m_heartbeatTimeout, m_heartbeatInterval);
}

KxErr KxVeloqDevice::refreshDeviceInfo(const KxDeviceDescriptor* descriptor) {
    if (descriptor != nullptr && descriptor->payload != nullptr &&
        descriptor->kind == KxDeviceDescriptor::kVaderadado &&
        m_descriptor.kind == KxDeviceDescriptor::kVaderadado && m_descriptor.payload != nullptr) {
        // Only the index is taken over; the rest of the stored payload stays. It has to be written
        // before the version read, which opens the pipe by index.
        Lib::writeU32(
            static_cast<std::uint8_t*>(m_descriptor.payload), Lib::kDescriptorIndex,
            Lib::readU32(static_cast<const std::uint8_t*>(descriptor->payload), Lib::kDescriptorIndex));
    }
    const KxErr result = prepareForDeviceInfo();
    if (result >= 0) {
        setupMessageChannelParameters();
        // Connected again as after initialize: the version read let its temporary port go, and
        // a listed amp without a port could not be opened.
        connectWithObj(getDescriptor());
    }
    return result;
}

void KxVeloqDevice::deleteEngine() {
    if (m_engine == nullptr) {
        return;
    }
    // Joined without holding m_lock, because the engine's callbacks take that lock and could then
    // never finish. For the same reason this must not be called from an engine callback, which
    // would wait for its own job.
    KxThreadPool::instance()->join(m_engine->jobId(), -1);
    m_lock.lock();
    // The pointers are detached under the lock and destroyed after it is released, so other
    // threads find either a whole engine or none.
    KxVeloqUsbControlPortUpdateEngine* engine = m_engine;
    KxUsbControlEndpointMsgPort* port = m_enginePort;
    m_engine = nullptr;
    m_enginePort = nullptr;
    m_engineEnded = true;
    m_lock.unlock();
    if (port != nullptr) {
        port->close();
        port->removeObserver(this);
        delete port;
    }
    delete engine;
}

KxErr KxVeloqDevice::prepareForUpdating() {
    deleteEngine();
    disconnect();
    KxErr result = connectWithObj(getDescriptor());
    if (result < 0) {
        KxDebugTrace("KxVeloqDevice::prepareForUpdating() update--: unrecognized midiId 0x%x\n", m_midiId);
        return -3;
    }
    m_lock.lock();
    KxUsbControlEndpointMsgPort* port = m_port;
    m_lock.unlock();
    // Opened on the port itself and not through open(), so the minimum firmware test does not
    // apply: an outdated device is just what an update is for. m_opened stays 0.
    result = port->open();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxVeloqDevice::prepareForUpdating() update--: unable to put device into update mode, "
                     "response %d\n",
                     result);
        // These two open results also move the device into an update state and are translated to
        // -9101 and -9100; other failures pass through unchanged.
        if (result == KxDEVICE_OPEN_ALSO_A) {
            setState(kStateUpdateRequired, 20);
            return kOpenDemandsUpdate;
        }
        if (result == KxDEVICE_OPEN_ALSO_B) {
            setState(kStateUpdateForced, 20);
            return kDemandsUpdate;
        }
        return result;
    }
    setState(kStateUpdateMode, 10);
    port->notifyObservers("WillBeginUpdate", KxVariant());
    return KxERRSUCCESS;
}

KxErr KxVeloqDevice::blockAudio() {
    const std::uint32_t index =
        m_descriptor.kind == KxDeviceDescriptor::kVaderadado && m_descriptor.payload != nullptr
            ? Lib::readU32(static_cast<const std::uint8_t*>(m_descriptor.payload), Lib::kDescriptorIndex)
            : 0;
    // Uses a pipe of its own, beside the one the port holds, and closes it before returning.
    // Without a driver payload the index is 0.
    Lib::Pipe pipe = nullptr;
    Lib::Result result = Lib::openPipe(index, &pipe);
    if (Lib::failed(result) || pipe == nullptr) {
        return Lib::failed(result) ? static_cast<KxErr>(result) : KxERRFAIL;
    }
    // The message is a bare header with its size and code filled in and the rest zero. No reply is
    // expected, hence the null buffer of length 0.
    std::uint8_t message[Lib::kMessageHeaderSize] = {};
    Lib::writeU32(message, 0, Lib::kMessageHeaderSize);
    Lib::writeU32(message, 4, kMessageBlockAudio);
    std::uint32_t returned = 0;
    result = Lib::message(pipe, message, nullptr, 0, &returned);
    Lib::closePipe(pipe);
    return static_cast<KxErr>(result);
}

// A negative result means that no engine was started. Once an engine has been given the work the
// answer is 1, even if it refuses at once; that failure arrives as a notice instead.
KxErr KxVeloqDevice::startUpdate(const KxBuffer& image, COMPHANDLE) {
    KxDebugTrace("update-- KxVeloqDevice::startUpdate() : imageSize %d\n", static_cast<int>(image.length()));
    // A previous engine may still read the image it was given: it ends before the image goes.
    deleteEngine();
    delete m_image;
    // The engine's job reads the image after this call has returned, so the device keeps its own
    // copy until the next update or its destruction. A copy of a different length counts as a
    // failed allocation.
    m_image = new (std::nothrow) KxBuffer(image);
    if (m_image == nullptr || m_image->length() != image.length()) {
        delete m_image;
        m_image = nullptr;
        return -2;
    }
    KxErr result = prepareForUpdating();
    if (result < 0) {
        KxDebugTrace("KxVeloqDevice::startUpdate() - prepareForUpdating() failed, response %d\n", result);
        return result;
    }
    // The result is not looked at; the update goes on even if this message fails.
    blockAudio();
    m_updateInProgress = true;
    auto* port = static_cast<KxUsbControlEndpointMsgPort*>(getPort(kUpdateMode));
    if (port == nullptr) {
        KxDebugTrace(
            "update-- KxVeloqDevice::startUpdate() unable to obtain the update port from the device\n");
        return KxERRFAIL;
    }
    auto* engine = new (std::nothrow) KxVeloqUsbControlPortUpdateEngine(m_midiId);
    if (engine == nullptr) {
        return -2;
    }
    engine->initialize();
    engine->setListener(this);
    // Published before the engine starts, so that a disconnect during the job finds it and parks
    // the port instead of deleting it.
    m_lock.lock();
    m_engine = engine;
    m_engineEnded = false;
    m_lastProgress = 0;
    m_lock.unlock();
    if (engine->startUpdate(static_cast<KxControlEndpointPort*>(port), m_image->data(), m_image->length()) <
        0) {
        // No job runs, so no end state would ever come: the failure is reported here.
        firmwareUpdateStateChange(kUpdateFailed);
    }
    return 1;
}

// The engine and image are left alone, since this may run inside the engine's own callback. The
// next deleteEngine() frees the engine.
KxErr KxVeloqDevice::finishUpdate() {
    const KxErr result = disconnect();
    m_updateInProgress = false;
    return result;
}

void KxVeloqDevice::firmwareUpdateStateChange(UpdateEngineState state) {
    KxDebugTrace("KxVeloqDevice::firmwareUpdateStateChange(UpdateEngineState %s)\n",
                 UpdateEngineStateName(state));
    if (state == kUpdateStarted) {
        m_center->notifyDelegate(this, "DeviceUpdateStarting", KxVariant());
        return;
    }
    const char* end = updateEndNotice(state);
    // Intermediate states have no notice and change nothing here.
    if (end == nullptr) {
        return;
    }
    m_lock.lock();
    // Set before finishUpdate(), whose disconnect() would otherwise take the engine as still
    // running and park the port instead of closing it.
    m_engineEnded = true;
    m_lock.unlock();
    finishUpdate();
    // Sent last, so the device is already disconnected and idle when the delegate hears of the
    // end.
    m_center->notifyDelegate(this, end, KxVariant());
}

void KxVeloqDevice::firmwareUpdateProgress(float fraction) {
    // Limits the trace only; the notice goes out on every call. The last value moves only when
    // traced, so small steps add up: after 0.50, 0.505 is skipped and 0.515 is written.
    if (std::fabs(fraction - m_lastProgress) >= 0.01f) {
        KxDebugTrace("KxVeloqDevice::firmwareUpdateProgress() %0.2f\n", static_cast<double>(fraction));
        m_lastProgress = fraction;
    }
    m_center->notifyDelegate(this, "DeviceUpdateStatus", KxVariant(fraction));
}

void KxVeloqDevice::handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant&) {
    KxDebugTrace("KxVeloqDevice::handlePortNotification() -- %s\n", name.c_str());
    const bool handshake =
        name == "HandshakeFailed" || name == "ConnectionFailed" || name == "HandshakeSucceeded";
    // Opening and closing notices leave here, before m_lock is taken. They can arrive while
    // open(), close() or disconnect() holds it.
    if (!handshake) {
        return;
    }
    m_lock.lock();
    // A parked or replaced port may still report, but only the current one may change the device's
    // state. The cast brings both pointers to the same base class before they are compared.
    const bool ours = port != nullptr && port == static_cast<IDevicePort*>(m_port);
    m_lock.unlock();
    if (!ours) {
        return;
    }
    if (name == "HandshakeFailed" || name == "ConnectionFailed") {
        setState(kStateFailed, 41);
    } else if (name == "HandshakeSucceeded") {
        setState(kStateReady, 50);
    }
}
