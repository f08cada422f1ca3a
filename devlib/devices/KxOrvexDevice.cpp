// The floor unit's class as both builds compile it. The updater's build (KX_DEVLIB_UPDATER)
// traces what it does, takes only the floor and rack units, keeps an open that fails as it failed,
// and adds the firmware update (updater/devices/KxOrvexDeviceUpdate.cpp); the platform half is in
// KxOrvexDevicePlatform.cpp.

#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/internal/KxOrvexDeviceShared.h"
#include "platform/win32/WinSync.h"

#include <cstring>

#ifdef KX_DEVLIB_UPDATER
#define KX_ORVEX_TRACE(...) KxDebugTrace(__VA_ARGS__)
#else
// The arguments vanish in this build, so a traced expression must not have side effects the code
// relies on.
#define KX_ORVEX_TRACE(...) static_cast<void>(0)
#endif

namespace {

using Lib = KxVaderadadoLibrary;
using KxOrvexShared::kDeviceInfoLength;
using KxOrvexShared::productIdOf;

bool isOrvexProduct(std::uint32_t productId) {
#ifdef KX_DEVLIB_UPDATER
    // The updater updates the floor and rack units only.
    return productId == 0x4241 || productId == 0x4242;
#else
    return productId == 0x4241 || productId == 0x4242 || productId == 0x4244;
#endif
}

} // namespace

KxOrvexDevice::KxOrvexDevice(KxDeviceCenterBase* center) : KxDevice(center) {}

// The order matters: the engine runs on a thread of its own and must end before its port goes,
// disconnect runs while the platform record still exists, and the sweep comes last to delete every
// retired port, observed or not.
KxOrvexDevice::~KxOrvexDevice() {
#ifdef KX_DEVLIB_UPDATER
    endEngineForDestruction();
#endif
    disconnect();
    destroyForPlatform();
    sweepRetiredPorts(true);
}

void KxOrvexDevice::setState(std::int32_t state, int tracker) {
    KX_ORVEX_TRACE("Device %s changing state (tracker %d) from %d to %d\n", m_deviceName.c_str(), tracker,
                   m_state, state);
    // Keeps the parameter used where the trace macro is empty.
    static_cast<void>(tracker);
    setDeviceState(state);
}

// Connects twice: prepareForDeviceInfo makes a short connection to read identity and version and
// drops it again, then connectWithObj makes the lasting one. The callback decides in between, when
// the device information is known.
KxErr KxOrvexDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    const KxErr base = KxDevice::initialize(descriptor, callback);
    // One token per initialisation: whichever of surpriseRemoval and a failed port notice comes
    // first takes it.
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
        KX_ORVEX_TRACE("KxOrvexDevice::initialize() - Unable to obtain deviceInfo from the device\n");
        logDeviceInfo();
        return result;
    }
    setupMessageChannelParameters();
    if (isRivoQs2()) {
        if (isRivoQs2SubModelB()) {
            m_midiId = 0x210001;
            m_deviceOfficialName = "Orvex";
        } else if (isRivoQs2SubModelC()) {
            m_midiId = 0x210002;
            m_deviceOfficialName = "Orvex Rack";
        } else if (isRivoQs2SubModelA()) {
            m_midiId = 0x210004;
            m_deviceOfficialName = "Orvex LT";
        }
    }
    KxVariant info;
    info.setToDictionary();
    getDeviceInfo(info);
    // Without a callback every product is accepted. A refusal needs no disconnect here, as the
    // information connection is already gone.
    if (m_environmentCallback != nullptr && !m_environmentCallback(info)) {
        KX_ORVEX_TRACE("KxOrvexDevice::initialize() - Unsupported product! %s\n", m_deviceName.c_str());
        logDeviceInfo();
        return KxERR_DEVICE_REFUSED;
    }
    result = connectWithObj(&m_descriptor);
    if (result != KxERRSUCCESS) {
        KX_ORVEX_TRACE("KxOrvexDevice::initialize() - FAILED to connect, response %d\n", result);
        // The connect may have stopped partway, so whatever it did set up is taken down before the
        // error is returned.
        disconnect();
    } else {
        KX_ORVEX_TRACE("KxOrvexDevice::initialize() - SUCCEEDED connect, response %d\n", result);
    }
    logDeviceInfo();
    return result;
}

// Connects the librarian port alone in device-information mode, lets open run the exchange, reads
// the answer from the port's reply buffer, and ends closed and disconnected whether or not that
// worked.
KxErr KxOrvexDevice::prepareForDeviceInfo() {
    m_manufacturer = "Tarsel";
    KX_ORVEX_TRACE("KxOrvexDevice::prepareForDeviceInfo()\n");
    if (m_descriptor.payload == nullptr) {
        return KxERR_DEVICE_NO_PAYLOAD;
    }
    if (m_descriptor.kind != KxDeviceDescriptor::kVaderadado &&
        m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        return KxERR_DEVICE_BAD_KIND;
    }
    const std::uint32_t productId = productIdOf(m_descriptor);
    if (!isOrvexProduct(productId)) {
        return KxERR_DEVICE_REFUSED;
    }
    m_deviceModel = "RIVO_QS2";
    m_deviceName = subModelCode(static_cast<std::uint16_t>(productId));
    m_firmwareVersion = 0;

    KxErr result = connectWithObjHelper(kNoMode, kDeviceInfoMode, kNoMode);
    if (result != KxERRSUCCESS) {
        KX_ORVEX_TRACE("KxOrvexDevice::prepareForDeviceInfo() unable to connect\n");
    } else {
        result = open();
#ifndef KX_DEVLIB_UPDATER
        // A unit that gives no usable device information is still the unit: its version stays
        // unknown. Only a failure to reach it refuses it.
        if (result == kPortEmptyReply || result == kPortShortReply || result == kPortShortWrite) {
            result = KxERRSUCCESS;
        }
#endif
        // With -9100 the reply is still read, so the version gets filled in, but the code itself
        // is returned and initialize stops on it.
        if ((result == KxERRSUCCESS || result == -9100) && m_librarianPort != nullptr) {
            const std::uint8_t* reply = m_librarianPort->replyBuffer();
            // The word at offset 4 must match the expected length before the six words after the
            // frame header are trusted. Word 4, at header + 16, is the firmware version and word
            // 5, at header + 20, the build hash.
            if (Lib::readU32(reply, 4) == kDeviceInfoLength) {
                for (std::uint32_t i = 0; i < 6; ++i) {
                    m_deviceInfo[i] = Lib::readU32(reply, KxOrvexMsgPort::kFrameHeader + 4 * i);
                }
                m_firmwareVersion = m_deviceInfo[4];
                m_deviceFirmwareVersionString = firmwareVersionText(m_deviceInfo[4], m_deviceInfo[5]);
                // Blocks the calling thread for a second while the connection is still open.
                Sleep(kDeviceInfoWaitMs);
            } else {
                KX_ORVEX_TRACE("KxOrvexDevice::prepareForDeviceInfo() - issue with DeviceInfo response\n");
            }
        } else {
            KX_ORVEX_TRACE("deviceInfo-- open failed\n");
        }
    }
    // Both results are dropped so that the caller sees the connect or open result. After a failed
    // connect or open, close does nothing, because m_opened is not set.
    close();
    disconnect();
    return result;
}

// Opening twice is harmless: the second call returns success without touching the ports.
KxErr KxOrvexDevice::open() {
    m_lock.lock();
    if (m_opened != 0) {
        m_lock.unlock();
        KX_ORVEX_TRACE("KxOrvexDevice::open(), already opened\n");
        return KxERRSUCCESS;
    }
    KxErr result = KxERRSUCCESS;
#ifndef KX_DEVLIB_UPDATER
    // A device closed and disconnected has no ports; opening it must not succeed without them.
    // (The updater connects only what an update needs and never opens a disconnected unit.)
    if (m_editorPort == nullptr && m_librarianPort == nullptr && m_notificationPort == nullptr) {
        result = connectWithObj(&m_descriptor);
        if (result != KxERRSUCCESS) {
            m_lock.unlock();
            return result;
        }
    }
#endif
    result = openHelper();
    if (result == KxERRSUCCESS) {
        m_opened = 1;
    } else {
        KX_ORVEX_TRACE("KxOrvexDevice::open() was not able to open msg port(s)\n");
        // Some ports may have opened before one failed, so all are closed and m_opened stays 0.
        closeHelper();
    }
    m_lock.unlock();
    return result;
}

// Leaves disconnectHelper to disconnect; closing a device that is not open returns success.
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
    KX_ORVEX_TRACE("KxOrvexDevice::disconnect()\n");
    m_lock.lock();
#ifdef KX_DEVLIB_UPDATER
    keepEnginePort();
#endif
    // Runs without looking at m_opened, unlike close, so ports that were connected but never
    // marked open are closed too.
    closeHelper();
    // Its ports are closed and gone: a device left marked open would take the next open (the
    // device information read on its return) as done, read nothing and report firmware 0.
    m_opened = 0;
    const KxErr result = disconnectHelper();
    m_lock.unlock();
    // Set after the lock is released, so the state change does not run under it.
    setState(kStateIdle, 8);
    return result;
}

KxErr KxOrvexDevice::disconnectAndClearRefresh() {
    const KxErr result = disconnect();
    // Cleared last, so it is 0 on return even when the disconnect reports an error.
    m_refreshInfoOnReturn = 0;
    return result;
}

// Three modes share the librarian port. The device keeps ownership, and the result is null while
// the port in question is not connected.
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

// initialize calls this before the lasting connect. With 4000 and 1000, four heartbeat intervals
// fit into one timeout.
void KxOrvexDevice::setupMessageChannelParameters() {
    m_heartbeatTimeout = 4000;
    m_heartbeatInterval = 1000;
}

void KxOrvexDevice::surpriseRemoval() {
    // Taking the token is the point, not the trace: a later failure notice finds none and does not
    // report a crash for a unit that was unplugged. The interlock is released in either case.
    if (m_failureToken.wait(0)) {
        KX_ORVEX_TRACE("KxOrvexDevice::surpriseRemoval() disconnecting--\n");
    }
    releaseInterlock();
}

KxErr KxOrvexDevice::surpriseArrival() {
    return acquireInterlock();
}

void KxOrvexDevice::handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant&) {
    KX_ORVEX_TRACE("KxOrvexDevice::handlePortNotification() -- %s\n", name.c_str());
    if (name == KxString("HandshakeFailed") || name == KxString("ConnectionFailed")) {
        // Several ports can fail together. The first notice takes the token, sets the failed state
        // and then tells the center; later ones do nothing until initialize refills it.
        if (m_failureToken.wait(0)) {
            KX_ORVEX_TRACE("KxOrvexDevice::handlePortNotification() disconnecting-- failed\n");
            setState(kStateFailed, 41);
            m_center->handleDeviceCrashed(this);
        }
    } else if (name == KxString("HandshakeSucceeded") && port == m_editorPort && port != nullptr) {
        // Only the editor port's handshake makes the device connected. The null test matters
        // because a null port would equal m_editorPort when there is no editor port.
        setState(kStateConnected, 50);
    }
}
