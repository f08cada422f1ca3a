// The updater's half of the floor unit's class: its identity and firmware version through the
// device-information port, update mode on the librarian port, the update engine on that port's
// connection, and the engine's callbacks as notifications. The platform half is the editor's
// (devlib/devices/KxOrvexDevicePlatform.cpp).

#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/internal/KxOrvexDeviceShared.h"
#include "foundation/KxBuffer.h"
#include "platform/win32/WinSync.h"
#include "updater/engines/KxBspUpdateEngine.h"

#include <cstring>
#include <new>

namespace {

using Lib = KxVaderadadoLibrary;
using KxOrvexShared::kDeviceInfoLength;
using KxOrvexShared::productIdOf;

constexpr std::int32_t kStateUpdateMode = 3;
constexpr std::int32_t kStateUpdateForced = 6;
constexpr KxErr kExchangeShortWrite = -9301;
constexpr KxErr kExchangeBadReply = -9302;
// Both values are negative, so the result < 0 test in startUpdate stops on them. They stand for
// the two open results prepareForUpdating tells apart: KxDEVICE_OPEN_ALSO_B becomes -9100 and
// KxDEVICE_OPEN_ALSO_A becomes -9101. Of the two, prepareForDeviceInfo accepts -9100 from open()
// as good enough to read the unit's information.
constexpr KxErr kDemandsUpdate = -9100;
constexpr KxErr kOpenDemandsUpdate = -9101;
constexpr std::uint32_t kUpdateModeWaitMs = 25;
// A reply payload longer than this is no update-mode reply and is not read.
constexpr std::uint32_t kLargestExchangeReply = 4096;

} // namespace

KxOrvexDevice::KxOrvexDevice(KxDeviceCenterBase* center) : KxDevice(center) {}

KxOrvexDevice::~KxOrvexDevice() {
    // The engine may be blocked on the unit: its connection is failed first, then its thread is
    // joined before anything it uses goes away. Its last callbacks post nothing any more.
    m_destroying = true;
    if (m_engine != nullptr) {
        m_engine->abort();
    }
    deleteEngine();
    m_lock.lock();
    closeHelper();
    disconnectHelper();
    m_lock.unlock();
    setState(kStateIdle, 8);
    destroyForPlatform();
    sweepRetiredPorts(true);
    // Freed after deleteEngine, because the engine was given a pointer into this buffer rather
    // than a copy of its own.
    delete m_image;
}

// Leaves both pointers null, so repeated calls do nothing. The engine goes first because it works
// on the stream of m_enginePort; the port is retired afterwards, and the destructor sweeps the
// retired ports at its end.
void KxOrvexDevice::deleteEngine() {
    if (m_engine != nullptr) {
        m_engine->release();
        delete m_engine;
        m_engine = nullptr;
    }
    if (m_enginePort != nullptr) {
        retirePort(m_enginePort);
        m_enginePort = nullptr;
    }
}

// The tracker goes into the trace and nowhere else; it tells which transition was taken, for
// example 8 for going idle and 20 for either update demand. Tracing comes before setDeviceState so
// that m_state still holds the old state.
void KxOrvexDevice::setState(std::int32_t state, int tracker) {
    KxDebugTrace("Device %s changing state (tracker %d) from %d to %d\n", m_deviceName.c_str(), tracker,
                 m_state, state);
    setDeviceState(state);
}

void KxOrvexDevice::logDeviceInfo() {
    KxDebugTrace("******************** deviceInfo ******************************\n");
    KxDebugTrace("productName : %s\n", m_deviceName.c_str());
    KxDebugTrace("model       : %s\n", m_deviceModel.c_str());
    KxDebugTrace("serialNumber: %s\n", m_deviceSerialNo.c_str());
    KxDebugTrace("family      : %s\n", m_deviceOfficialName.c_str());
    KxDebugTrace("firmwareRevision  : 0x%x, (v%s)\n", m_firmwareVersion,
                 m_deviceFirmwareVersionString.c_str());
    KxDebugTrace("productId   : 0x%x\n", m_midiId);
    KxDebugTrace("**************************************************************\n");
}

// Connects twice. prepareForDeviceInfo makes a short connection to learn identity and firmware
// version and drops it again; the environment callback then judges the product on that
// information, and connectWithObj makes the lasting connection only if it agrees. A null callback
// accepts the product. Any failure of the first step is returned as it is, including
// kDemandsUpdate from a unit whose information could still be read.
KxErr KxOrvexDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    const KxErr base = KxDevice::initialize(descriptor, callback);
    // Rearmed for each initialize, so that one connection failure can be handled again;
    // surpriseRemoval and handlePortNotification compete for this token.
    m_failureToken.init(1);
    std::memset(m_deviceInfo, 0, sizeof m_deviceInfo);
    if (base != KxERRSUCCESS) {
        return KxERR_DEVICE_NO_DESCRIPTOR;
    }
    m_manufacturer = "Tarsel";
    m_deviceName = "Unknown";
    m_deviceModel = "Unknown";
    m_deviceFirmwareVersionString = "Unknown";
    m_firmwareVersion = 0;
    KxErr result = prepareForDeviceInfo();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxOrvexDevice::initialize() - Unable to obtain deviceInfo from the device\n");
        logDeviceInfo();
        return result;
    }
    setupMessageChannelParameters();
    if (isRivoQs2() && isRivoQs2SubModelB()) {
        m_midiId = 0x210001;
        m_deviceOfficialName = "Orvex";
    } else if (isRivoQs2() && isRivoQs2SubModelC()) {
        m_midiId = 0x210002;
        m_deviceOfficialName = "Orvex Rack";
    }
    KxVariant info;
    info.setToDictionary();
    getDeviceInfo(info);
    if (m_environmentCallback != nullptr && !m_environmentCallback(info)) {
        KxDebugTrace("KxOrvexDevice::initialize() - Unsupported product! %s\n", m_deviceName.c_str());
        logDeviceInfo();
        return KxERR_DEVICE_REFUSED;
    }
    result = connectWithObj(&m_descriptor);
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxOrvexDevice::initialize() - FAILED to connect, response %d\n", result);
        disconnect();
    } else {
        KxDebugTrace("KxOrvexDevice::initialize() - SUCCEEDED connect, response %d\n", result);
    }
    logDeviceInfo();
    return result;
}

// Returns the result of open(), not of the parsing: a reply of unexpected length is just traced,
// leaving m_firmwareVersion at the 0 set here and the call successful. Once the connection was
// made, the exits pass through close() and disconnect(), so no port is left for the caller.
KxErr KxOrvexDevice::prepareForDeviceInfo() {
    m_manufacturer = "Tarsel";
    KxDebugTrace("KxOrvexDevice::prepareForDeviceInfo()\n");
    if (m_descriptor.payload == nullptr) {
        return KxERR_DEVICE_NO_PAYLOAD;
    }
    if (m_descriptor.kind != KxDeviceDescriptor::kVaderadado &&
        m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        return KxERR_DEVICE_BAD_KIND;
    }
    const std::uint32_t productId = productIdOf(m_descriptor);
    // Product 0x4243, the control surface, is refused here as well; it has its own class, which
    // works through MIDI.
    if (productId != 0x4241 && productId != 0x4242) {
        return KxERR_DEVICE_REFUSED;
    }
    m_deviceModel = "RIVO_QS2";
    m_deviceName = subModelCode(static_cast<std::uint16_t>(productId));
    m_firmwareVersion = 0;

    KxErr result = connectWithObjHelper(kNoMode, kDeviceInfoMode, kNoMode);
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxOrvexDevice::prepareForDeviceInfo() unable to connect\n");
        return result;
    }
    result = open();
    // With kDemandsUpdate, open() has already run closeHelper(), so the librarian port and its
    // reply buffer must outlive that call. They are read before disconnect() below for the same
    // reason.
    if ((result == KxERRSUCCESS || result == kDemandsUpdate) && m_librarianPort != nullptr) {
        const std::uint8_t* reply = m_librarianPort->replyBuffer();
        if (Lib::readU32(reply, 4) == kDeviceInfoLength) {
            // Six 32-bit words follow the frame header: word 0 lies at kFrameHeader, word 5 at
            // kFrameHeader + 20. Word 4 alone is the numeric version, while words 4 and 5 together
            // make the version text.
            for (std::uint32_t i = 0; i < 6; ++i) {
                m_deviceInfo[i] = Lib::readU32(reply, KxOrvexMsgPort::kFrameHeader + 4 * i);
            }
            m_firmwareVersion = m_deviceInfo[4];
            m_deviceFirmwareVersionString = firmwareVersionText(m_deviceInfo[4], m_deviceInfo[5]);
            Sleep(kDeviceInfoWaitMs);
        } else {
            KxDebugTrace("KxOrvexDevice::prepareForDeviceInfo() - issue with DeviceInfo response\n");
        }
    } else {
        KxDebugTrace("deviceInfo-- open failed\n");
    }
    close();
    disconnect();
    return result;
}

// Calling it again while open succeeds without touching the ports. On failure closeHelper() undoes
// whatever openHelper() had opened, and m_opened stays 0, so a later close() has nothing to do.
KxErr KxOrvexDevice::open() {
    m_lock.lock();
    if (m_opened != 0) {
        m_lock.unlock();
        KxDebugTrace("KxOrvexDevice::open(), already opened\n");
        return KxERRSUCCESS;
    }
    const KxErr result = openHelper();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxOrvexDevice::open() was not able to open msg port(s)\n");
        closeHelper();
    } else {
        m_opened = 1;
    }
    m_lock.unlock();
    return result;
}

KxErr KxOrvexDevice::close() {
    m_lock.lock();
    KxErr result = KxERRSUCCESS;
    if (m_opened != 0) {
        result = closeHelper();
        m_opened = 0;
    }
    m_lock.unlock();
    return result;
}

KxErr KxOrvexDevice::disconnect() {
    KxDebugTrace("KxOrvexDevice::disconnect()\n");
    m_lock.lock();
    // A refresh while an engine still runs (the unit came back before the engine noticed it
    // left) must not free the connection under it: the connection is failed, which ends the
    // engine, and its port kept until the engine is deleted.
    if (m_engine != nullptr && m_librarianPort != nullptr && m_enginePort == nullptr &&
        m_librarianPort->stream() != nullptr) {
        m_engine->abort();
        m_enginePort = m_librarianPort;
        m_librarianPort = nullptr;
    }
    // If the librarian port was moved to m_enginePort above, the member is null by now, so the
    // helpers can't reach the port the engine still uses.
    closeHelper();
    const KxErr result = disconnectHelper();
    m_lock.unlock();
    setState(kStateIdle, 8);
    return result;
}

KxErr KxOrvexDevice::disconnectAndClearRefresh() {
    const KxErr result = disconnect();
    m_refreshInfoOnReturn = 0;
    return result;
}

// Three modes share the librarian port, so the update mode has no port of its own. The pointer
// stays owned by the device and may be null, which startUpdate checks.
IDevicePort* KxOrvexDevice::getPort(KxPortMode mode) {
    switch (mode) {
    case kEditorMode:
        return m_editorPort;
    case kUpdateMode:
    case kLibrarianMode:
    case kDeviceInfoMode:
        return m_librarianPort;
    case kOrvexNotificationMode:
        return m_notificationPort;
    default:
        return nullptr;
    }
}

void KxOrvexDevice::setupMessageChannelParameters() {
    m_heartbeatTimeout = 4000;
    m_heartbeatInterval = 1000;
}

void KxOrvexDevice::getDeviceCompositeInfo(KxVariant& array) {
    array.setToArray();
}

// Taking the token here means a port failure reported after the removal finds none left, and
// handlePortNotification then doesn't report the unit as crashed. The interlock is released
// whether or not the token was still there; surpriseArrival acquires it again.
void KxOrvexDevice::surpriseRemoval() {
    if (m_failureToken.wait(0)) {
        KxDebugTrace("KxOrvexDevice::surpriseRemoval() disconnecting--\n");
    }
    releaseInterlock();
}

KxErr KxOrvexDevice::surpriseArrival() {
    return acquireInterlock();
}

void KxOrvexDevice::handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant&) {
    KxDebugTrace("KxOrvexDevice::handlePortNotification() -- %s\n", name.c_str());
    if (name == KxString("HandshakeFailed") || name == KxString("ConnectionFailed")) {
        // One lost connection can bring several failure notifications, from more than one port.
        // The zero timeout keeps this from blocking, and just the call that gets the token sets
        // the failed state and tells the center.
        if (m_failureToken.wait(0)) {
            KxDebugTrace("KxOrvexDevice::handlePortNotification() disconnecting-- failed\n");
            setState(kStateFailed, 41);
            m_center->handleDeviceCrashed(this);
        }
    } else if (name == KxString("HandshakeSucceeded") && port == m_editorPort && port != nullptr) {
        // The null test matters because a null port would otherwise equal an m_editorPort that
        // isn't connected. Handshakes of the other ports don't make the device count as connected.
        setState(kStateConnected, 50);
    }
}

// Sends one frame and checks its reply synchronously on the librarian port, which must be open
// already. Success means a reply payload of exactly 2 bytes; its contents aren't looked at.
KxErr KxOrvexDevice::enterUpdateMode() {
    IDevicePort* port = m_librarianPort;
    if (port == nullptr) {
        return -1;
    }
    // The 10 bytes are an 8-byte header and a 2-byte payload left at zero. The length field at
    // offset 4 counts the payload alone, hence 2.
    std::uint8_t request[10] = {};
    Lib::writeU32(request, 0, 1); // u16 kind 1, u16 channel 0
    Lib::writeU32(request, 4, 2);
    if (port->write(request, sizeof request) != static_cast<std::int32_t>(sizeof request)) {
        return kExchangeShortWrite;
    }
    std::uint8_t header[KxOrvexMsgPort::kFrameHeader] = {};
    if (port->readExact(header, sizeof header) != static_cast<std::int32_t>(sizeof header)) {
        return kExchangeBadReply;
    }
    const std::uint32_t length = Lib::readU32(header, 4);
    // The bound is tested before the cast to a signed length, so the cast can't turn negative. A
    // length of 5000 is refused with its payload unread.
    if (length > kLargestExchangeReply) {
        return kExchangeBadReply;
    }
    // The payload is consumed even when its length is wrong: for a length of 6, all 6 bytes are
    // read and then kExchangeBadReply is returned. A length of 0 skips the read and is also a bad
    // reply.
    if (length != 0 &&
        port->readExact(nullptr, static_cast<std::int32_t>(length)) != static_cast<std::int32_t>(length)) {
        return kExchangeBadReply;
    }
    return length == 2 ? KxERRSUCCESS : kExchangeBadReply;
}

// Order matters: deleteEngine() joins the previous engine and retires its port, so disconnect()
// finds no engine to protect and can drop the old connection before a new one is made. The new
// connection has the librarian port alone, opened directly instead of through open(), so m_opened
// isn't set by it.
KxErr KxOrvexDevice::prepareForUpdating() {
    deleteEngine();
    disconnect();
    KxErr result = connectWithObjHelper(kNoMode, kUpdateMode, kNoMode);
    if (result < 0) {
        KxDebugTrace(
            "KxOrvexDevice::prepareForUpdating() update--: connectWithObjHelper() failed, response %d\n",
            result);
        return -3;
    }
    result = m_librarianPort->open();
    if (result != KxERRSUCCESS) {
        KxDebugTrace("KxOrvexDevice::prepareForUpdating() update--: unable to put device into update mode, "
                     "response %d\n",
                     result);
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
    Sleep(kUpdateModeWaitMs);
    // The state change and the notification follow whatever the exchange returned. Its result is
    // handed back afterwards, and a negative one makes startUpdate stop before creating an engine.
    result = enterUpdateMode();
    setState(kStateUpdateMode, 10);
    m_librarianPort->notifyObservers("WillBeginUpdate", KxVariant());
    return result;
}

// Returns 1 once the engine has been started, which says nothing about the outcome; that arrives
// later through engineCallback. Negative results mean no engine was started.
KxErr KxOrvexDevice::startUpdate(const KxBuffer& image, COMPHANDLE component) {
    KxDebugTrace("update-- KxOrvexDevice::startUpdate() : imageSize %d, COMPHANDLE %d\n",
                 static_cast<int>(image.length()), static_cast<int>(component));
    delete m_image;
    m_image = nullptr;
    try {
        m_image = new KxBuffer(image);
    } catch (...) {
        return -2;
    }
    KxErr result = prepareForUpdating();
    if (result < 0) {
        KxDebugTrace("KxOrvexDevice::startUpdate() - prepareForUpdating() failed, response %d\n", result);
        return result;
    }
    blockAudio();
    m_updateInProgress = true;
    IDevicePort* port = getPort(kUpdateMode);
    if (port == nullptr) {
        KxDebugTrace(
            "update-- KxOrvexDevice::startUpdate() unable to obtain the update port from the device\n");
        return -1;
    }
    BspConnection* stream = port->stream();
    if (stream == nullptr) {
        KxDebugTrace(
            "update-- KxOrvexDevice::startUpdate() unable to obtain the stream port from the message "
            "port\n");
        return -1;
    }
    m_engine = new (std::nothrow) KxBspUpdateEngine(m_midiId);
    if (m_engine == nullptr) {
        return -2;
    }
    m_lastProgress = 0;
    // The engine gets raw pointers to the stream, this device and the image copy. All three must
    // stay valid until it ends, which is why disconnect() sets the port aside and the image is
    // freed at an end state.
    m_engine->startUpdate(stream, engineCallback, this, m_image->data(), m_image->length());
    return 1;
}

// Plain function the engine can call; the last argument is the this pointer given to startUpdate.
void KxOrvexDevice::engineCallback(std::int32_t state, float progress, std::int32_t result, void* device) {
    static_cast<KxOrvexDevice*>(device)->handleUpdateEngineCallback(state, progress, result);
}

// Start and progress return early, and unknown states are ignored. The four end states share the
// code after the switch, which releases the engine, frees the image and sends one notification
// carrying the engine's result. An error and a cancellation give the same notification name, so
// the delegate can tell them apart only by that result.
void KxOrvexDevice::handleUpdateEngineCallback(std::int32_t state, float progress, std::int32_t result) {
    if (m_destroying) {
        return;
    }
    const char* end = nullptr;
    switch (state) {
    case KxBspUpdateEngine::kUpdateError:
        KxDebugTrace("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateError\n");
        end = "DeviceUpdateCancelled";
        break;
    case KxBspUpdateEngine::kUpdateStarted:
        KxDebugTrace("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateStarted\n");
        return;
    case KxBspUpdateEngine::kUpdateProgress:
        // The engine reports a fraction already; it is passed on as it is.
        m_lastProgress = progress;
        // Thins the notifications to one in five: counts 0, 5 and 10 are passed on, 1 to 4 and 6
        // to 9 are not. m_lastProgress is updated each time regardless.
        if (m_progressCalls++ % 5 == 0) {
            m_center->notifyDelegate(this, "DeviceUpdateStatus", KxVariant(progress));
        }
        return;
    case KxBspUpdateEngine::kUpdateCancelled:
        KxDebugTrace("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateCancelled\n");
        end = "DeviceUpdateCancelled";
        break;
    case KxBspUpdateEngine::kUpdateFailed:
        KxDebugTrace("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateFailed\n");
        end = "DeviceUpdateFailed";
        break;
    case KxBspUpdateEngine::kUpdateComplete:
        KxDebugTrace("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateComplete\n");
        end = "DeviceUpdateFinished";
        break;
    default:
        return;
    }
    // On the engine's thread join and release do not wait for it; the next prepareForUpdating or
    // the destructor joins it.
    if (m_engine != nullptr) {
        if (state == KxBspUpdateEngine::kUpdateFailed || state == KxBspUpdateEngine::kUpdateComplete) {
            m_engine->join();
        }
        // The engine object is kept and m_engine stays set, since this may be running on its own
        // thread; deleteEngine() deletes it later.
        m_engine->release();
    }
    delete m_image;
    m_image = nullptr;
    m_center->notifyDelegate(this, end, KxVariant(result));
}

// Doesn't delete the engine. If its port still has a stream, disconnect() aborts the engine and
// parks the port in m_enginePort until the next deleteEngine(). The progress flag is cleared last,
// so it still reads true during the disconnect.
KxErr KxOrvexDevice::finishUpdate() {
    const KxErr result = disconnect();
    m_updateInProgress = false;
    return result;
}
