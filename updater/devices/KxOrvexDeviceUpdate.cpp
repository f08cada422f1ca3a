// The updater's half of the floor unit's class: update mode on the librarian port, the update
// engine on that port's connection, and the engine's callbacks as notifications. The rest of the
// class is the editor's (devlib/devices/KxOrvexDevice.cpp and KxOrvexDevicePlatform.cpp), built
// with KX_DEVLIB_UPDATER.

#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "foundation/KxBuffer.h"
#include "platform/win32/WinSync.h"
#include "updater/devices/KxImageCopy.h"
#include "updater/engines/KxBspUpdateEngine.h"

#include <new>

namespace {

using Lib = KxVaderadadoLibrary;

constexpr std::int32_t kStateUpdateMode = 3;
constexpr std::int32_t kStateUpdateForced = 6;
constexpr KxErr kExchangeShortWrite = -9301;
constexpr KxErr kExchangeBadReply = -9302;
constexpr KxErr kDemandsUpdate = -9100;
constexpr KxErr kOpenDemandsUpdate = -9101;
constexpr std::uint32_t kUpdateModeWaitMs = 25;
// A reply payload longer than this is no update-mode reply and is not read.
constexpr std::uint32_t kLargestExchangeReply = 4096;

} // namespace

void KxOrvexDevice::endEngineForDestruction() {
    // The engine may be blocked on the unit: its connection is failed first, then its thread is
    // joined before anything it uses goes away.
    m_destroying = true;
    if (m_engine != nullptr) {
        m_engine->abort();
    }
    deleteEngine();
    delete m_image;
    m_image = nullptr;
}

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

void KxOrvexDevice::keepEnginePort() {
    // A refresh while an engine still runs (the unit came back before the engine noticed it left)
    // must not free the connection under it: the connection is failed, which ends the engine.
    if (m_engine != nullptr && m_librarianPort != nullptr && m_enginePort == nullptr &&
        m_librarianPort->stream() != nullptr) {
        m_engine->abort();
        m_enginePort = m_librarianPort;
        m_librarianPort = nullptr;
    }
}

void KxOrvexDevice::getDeviceCompositeInfo(KxVariant& array) {
    array.setToArray();
}

KxErr KxOrvexDevice::enterUpdateMode() {
    IDevicePort* port = m_librarianPort;
    if (port == nullptr) {
        return -1;
    }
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
    if (length > kLargestExchangeReply) {
        return kExchangeBadReply;
    }
    if (length != 0 &&
        port->readExact(nullptr, static_cast<std::int32_t>(length)) != static_cast<std::int32_t>(length)) {
        return kExchangeBadReply;
    }
    return length == 2 ? KxERRSUCCESS : kExchangeBadReply;
}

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
    result = enterUpdateMode();
    setState(kStateUpdateMode, 10);
    m_librarianPort->notifyObservers("WillBeginUpdate", KxVariant());
    return result;
}

KxErr KxOrvexDevice::startUpdate(const KxBuffer& image, COMPHANDLE component) {
    KxDebugTrace("update-- KxOrvexDevice::startUpdate() : imageSize %d, COMPHANDLE %d\n",
                 static_cast<int>(image.length()), static_cast<int>(component));
    if (!replaceImageCopy(m_image, image)) {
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
    m_engine->startUpdate(stream, engineCallback, this, m_image->data(), m_image->length());
    return 1;
}

void KxOrvexDevice::engineCallback(std::int32_t state, float progress, std::int32_t result, void* device) {
    static_cast<KxOrvexDevice*>(device)->handleUpdateEngineCallback(state, progress, result);
}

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
        m_engine->release();
    }
    delete m_image;
    m_image = nullptr;
    m_center->notifyDelegate(this, end, KxVariant(result));
}

KxErr KxOrvexDevice::finishUpdate() {
    const KxErr result = disconnect();
    m_updateInProgress = false;
    return result;
}
