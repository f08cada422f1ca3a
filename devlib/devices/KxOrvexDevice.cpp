#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/bus/MsgRouter.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/devices/internal/KxOrvexDeviceShared.h"
#include "foundation/KxFile.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using Lib = KxVaderadadoLibrary;
using KxOrvexShared::kDeviceInfoLength;
using KxOrvexShared::productIdOf;

} // namespace

KxOrvexDevice::KxOrvexDevice(KxDeviceCenterBase* center) : KxDevice(center) {}

KxOrvexDevice::~KxOrvexDevice() {
    disconnect();
    destroyForPlatform();
    sweepRetiredPorts(true);
}

KxErr KxOrvexDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    const KxErr base = KxDevice::initialize(descriptor, callback);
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
    if (m_environmentCallback != nullptr && !m_environmentCallback(info)) {
        return KxERR_DEVICE_REFUSED;
    }
    result = connectWithObj(&m_descriptor);
    if (result != KxERRSUCCESS) {
        disconnect();
    }
    return result;
}

KxErr KxOrvexDevice::prepareForDeviceInfo() {
    m_manufacturer = "Tarsel";
    if (m_descriptor.payload == nullptr) {
        return KxERR_DEVICE_NO_PAYLOAD;
    }
    if (m_descriptor.kind != KxDeviceDescriptor::kVaderadado &&
        m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        return KxERR_DEVICE_BAD_KIND;
    }
    const std::uint32_t productId = productIdOf(m_descriptor);
    if (productId != 0x4241 && productId != 0x4242 && productId != 0x4244) {
        return KxERR_DEVICE_REFUSED;
    }
    m_deviceModel = "RIVO_QS2";
    m_deviceName = subModelCode(static_cast<std::uint16_t>(productId));
    m_firmwareVersion = 0;

    KxErr result = connectWithObjHelper(kNoMode, kDeviceInfoMode, kNoMode);
    if (result == KxERRSUCCESS) {
        result = open();
        // A unit that gives no usable device information is still the unit: its version stays
        // unknown. Only a failure to reach it refuses it.
        if (result == kPortEmptyReply || result == kPortShortReply || result == kPortShortWrite) {
            result = KxERRSUCCESS;
        }
    }
    if ((result == KxERRSUCCESS || result == -9100) && m_librarianPort != nullptr) {
        const std::uint8_t* reply = m_librarianPort->replyBuffer();
        if (Lib::readU32(reply, 4) == kDeviceInfoLength) {
            for (int i = 0; i < 6; ++i) {
                m_deviceInfo[i] =
                    Lib::readU32(reply, KxOrvexMsgPort::kFrameHeader + 4 * static_cast<std::uint32_t>(i));
            }
            m_firmwareVersion = m_deviceInfo[4];
            m_deviceFirmwareVersionString = firmwareVersionText(m_deviceInfo[4], m_deviceInfo[5]);
            Sleep(kDeviceInfoWaitMs);
        }
    }
    close();
    disconnect();
    return result;
}

KxErr KxOrvexDevice::open() {
    m_lock.lock();
    if (m_opened != 0) {
        m_lock.unlock();
        return KxERRSUCCESS;
    }
    // A device closed and disconnected has no ports; opening it must not succeed without them.
    KxErr result = KxERRSUCCESS;
    if (m_editorPort == nullptr && m_librarianPort == nullptr && m_notificationPort == nullptr) {
        result = connectWithObj(&m_descriptor);
        if (result != KxERRSUCCESS) {
            m_lock.unlock();
            return result;
        }
    }
    result = openHelper();
    if (result == KxERRSUCCESS) {
        m_opened = 1;
    } else {
        closeHelper();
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
    m_lock.lock();
    closeHelper();
    const KxErr result = disconnectHelper();
    m_lock.unlock();
    setDeviceState(kStateIdle);
    return result;
}

KxErr KxOrvexDevice::disconnectAndClearRefresh() {
    const KxErr result = disconnect();
    m_refreshInfoOnReturn = 0;
    return result;
}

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

void KxOrvexDevice::surpriseRemoval() {
    m_failureToken.wait(0);
    releaseInterlock();
}

KxErr KxOrvexDevice::surpriseArrival() {
    return acquireInterlock();
}

void KxOrvexDevice::handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant&) {
    if (name == KxString("HandshakeFailed") || name == KxString("ConnectionFailed")) {
        if (m_failureToken.wait(0)) {
            setDeviceState(kStateFailed);
            m_center->handleDeviceCrashed(this);
        }
    } else if (name == KxString("HandshakeSucceeded") && port == m_editorPort) {
        setDeviceState(kStateConnected);
    }
}
