/*
 * Identifies a USB MIDI device by the texts of its status reply and updates its firmware through a
 * KxMidiFileDumpUpdateEngine. initialize() opens a port just long enough to read the versions and
 * releases it again, so an idle device holds none. startUpdate() connects a new port in update
 * mode and hands it to the engine, whose reports come back through firmwareUpdateStateChange() and
 * firmwareUpdateProgress(). m_engineRunning keeps disconnect() from deleting a port the engine
 * still uses, and finishUpdate() clears it before letting the port go. m_lock guards the port
 * pointer while it is swapped, and the version fields.
 */
#include "updater/devices/KxMidiDevice.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxBuffer.h"
#include "platform/win32/WinSync.h"
#include "updater/devices/KxFirmwareVersion.h"
#include "updater/devices/KxImageCopy.h"
#include "updater/devices/KxUpdateEndNotice.h"
#include "updater/engines/KxMidiErr.h"
#include "updater/engines/KxMidiFileDumpUpdateEngine.h"
#include "updater/engines/KxSystemMidiMsgPort.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::int32_t kStateDisconnected = 0;
constexpr std::int32_t kStateUpdateMode = 3;
constexpr KxErr kNoMemory = -2;
constexpr KxErr kNoUpdateMode = -3;
constexpr std::uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr std::uint8_t kManufacturer[3] = {0x00, 0x02, 0x7A};
constexpr std::int32_t kReplyBuffer = 128;
constexpr std::size_t kNameSkip = 12;
constexpr std::size_t kVersionSkip = 10;

// A text no longer than the prefix gives an empty string, which later turns into version "Unknown"
// and word 0.
std::string after(const std::string& text, std::size_t skip) {
    return text.size() > skip ? text.substr(skip) : std::string();
}

} // namespace

KxMidiDevice::KxMidiDevice(KxDeviceCenterBase* center, const KxMidiDeviceProfile& profile)
    : KxDevice(center), m_profile(profile) {}

KxMidiDevice::~KxMidiDevice() {
    // Set before cancelling, so that an end report from the engine neither calls the device center
    // nor runs finishUpdate() on an object being destroyed.
    m_destroying = true;
    if (m_engine != nullptr) {
        m_engine->CancelUpdate();
    }
    // The engine goes before the port and the image because its threads may use both until they
    // are joined.
    deleteEngine();
    disconnect();
    delete m_image;
}

void KxMidiDevice::trace(const char* format, ...) {
    // Longer messages are cut to 511 characters before the class name is put in front.
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    KxDebugTrace("%s%s", m_profile.className, text);
}

// The tracker number tells the callers apart in the trace: 8 is disconnect(), 10 is
// prepareForUpdating().
void KxMidiDevice::setState(std::int32_t state, int tracker) {
    KxDebugTrace("Device %s changing state (tracker %d) from %d to %d\n", m_deviceName.c_str(), tracker,
                 m_state, state);
    setDeviceState(state);
}

KxString KxMidiDevice::bootloaderVersionString() const {
    // The copy is made under the lock because takeStatus() may be replacing the string on another
    // thread.
    m_lock.lock();
    KxString copy = m_bootloaderVersionString;
    m_lock.unlock();
    return copy;
}

KxErr KxMidiDevice::initialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    if (KxDevice::initialize(descriptor, callback) != KxERRSUCCESS) {
        return KxERR_DEVICE_NO_DESCRIPTOR;
    }
    // Defaults are set first, so a failure further down leaves "Unknown" and 0 rather than values
    // from an earlier run.
    m_manufacturer = "Tarsel";
    m_deviceName = "Unknown";
    m_deviceModel = "Unknown";
    m_deviceFirmwareVersionString = "Unknown";
    m_firmwareVersion = 0;
    m_bootloaderVersionString = "Unknown";
    m_bootloaderVersion = 0;
    KxErr result = prepareForDeviceInfo();
    if (result != KxERRSUCCESS) {
        trace("::initialize() - Unable to obtain deviceInfo from the device\n");
        logDeviceInfo();
        return result;
    }
    setupMessageChannelParameters();
    // Profiles without midiIdFromDeviceInfo get their MIDI id and official name here, after the
    // status read; the others got them in prepareForDeviceInfo().
    if (!m_profile.midiIdFromDeviceInfo && isRivoQs2() &&
        std::strcmp(m_deviceName.c_str(), m_profile.name) == 0) {
        m_midiId = m_profile.midiId;
        m_deviceOfficialName = m_profile.officialName;
    }
    KxVariant info;
    info.setToDictionary();
    getDeviceInfo(info);
    // The callback sees the collected information and can turn the product down. Without a
    // callback each product is accepted. The port used for the status read is already released
    // here.
    if (m_environmentCallback != nullptr && !m_environmentCallback(info)) {
        trace("::initialize() - Unsupported product! %s\n", m_deviceName.c_str());
        logDeviceInfo();
        return KxERR_DEVICE_REFUSED;
    }
    result = connectWithObj(&m_descriptor);
    if (result != KxERRSUCCESS) {
        trace("::initialize() - FAILED to connect, response %d\n", result);
        disconnect();
    } else {
        trace("::initialize() - SUCCEEDED connect, response %d\n", result);
    }
    logDeviceInfo();
    return result;
}

KxErr KxMidiDevice::reinitialize(const KxDeviceDescriptor* descriptor, EnvironmentCallback callback) {
    return initialize(descriptor, callback);
}

// Opens nothing: it only marks the device as not opened. The real connection is made by
// connectWithObjHelper() when a port is needed.
KxErr KxMidiDevice::connectWithObj(const KxDeviceDescriptor*) {
    m_opened = 0;
    return KxERRSUCCESS;
}

// Builds a port and searches for its MIDI endpoints up to kPortSearches times, a second apart.
// m_port is overwritten without deleting what it held, so an earlier port must have been released
// through disconnect().
KxErr KxMidiDevice::connectWithObjHelper(KxPortMode mode) {
    trace("::connectWithObjHelper() : instancing midi port as %s\n", KxPortModeName(mode));
    if (mode == kNoMode) {
        return KxERRSUCCESS;
    }
    auto* port =
        new (std::nothrow) KxSystemMidiMsgPort(&m_descriptor, mode, m_midiInputName, m_midiOutputName);
    if (port == nullptr) {
        return kNoMemory;
    }
    KxErr result = KxERRSUCCESS;
    for (int attempt = 1; attempt <= kPortSearches; ++attempt) {
        result = port->initializeForPlatform();
        if (result >= 0) {
            break;
        }
        trace("::connectWithObjHelper() unable to initialize KxSystemMidiMsgPort attempt %d of %d \n",
              attempt, kPortSearches);
        Sleep(1000);
    }
    port->addObserver(this);
    if (result < 0) {
        port->removeObserver(this);
        delete port;
        return result;
    }
    // The port is published only once it is usable; after a failed search m_port is untouched.
    m_lock.lock();
    m_port = port;
    m_lock.unlock();
    return KxERRSUCCESS;
}

KxErr KxMidiDevice::open() {
    m_lock.lock();
    if (m_opened != 0) {
        m_lock.unlock();
        trace("::open(), already opened\n");
        return KxERRSUCCESS;
    }
    if (m_port == nullptr) {
        m_lock.unlock();
        return KxERR_MIDI_NO_DEVICE;
    }
    const KxErr result = m_port->open();
    if (result != KxERRSUCCESS) {
        trace("::open() was not able to open msg port(s)\n");
        // A failed open may have opened part of the port, so it is closed again; m_opened stays 0
        // and the call can be repeated.
        m_port->close();
        m_lock.unlock();
        return result;
    }
    m_opened = 1;
    m_lock.unlock();
    return KxERRSUCCESS;
}

KxErr KxMidiDevice::close() {
    m_lock.lock();
    if (m_opened != 0) {
        if (m_port != nullptr) {
            m_port->close();
        }
        m_opened = 0;
    }
    m_lock.unlock();
    return KxERRSUCCESS;
}

KxErr KxMidiDevice::disconnect() {
    trace("::disconnect()\n");
    KxSystemMidiMsgPort* retired = nullptr;
    m_lock.lock();
    // While the engine runs it still uses the port; its end (finishUpdate) lets the port go.
    if (!m_engineRunning.load()) {
        // The pointer is taken out under the lock, and the port is closed and deleted after it is
        // released. Other threads then find null, and the port's close notices do not run with
        // m_lock held.
        retired = m_port;
        m_port = nullptr;
        m_opened = 0;
    }
    m_lock.unlock();
    if (retired != nullptr) {
        retired->close();
        retired->removeObserver(this);
        delete retired;
    }
    if (!m_destroying.load()) {
        setState(kStateDisconnected, 8);
    }
    return KxERRSUCCESS;
}

void KxMidiDevice::surpriseRemoval() {
    trace("::surpriseRemoval()\n");
    // Only asks the engine to stop. The port is not touched here; finishUpdate() releases it when
    // the end state arrives.
    if (m_updateInProgress.load() && m_engine != nullptr) {
        m_engine->CancelUpdate();
    }
}

IDevicePort* KxMidiDevice::getPort(KxPortMode mode) {
    return mode == kUpdateMode ? m_port : nullptr;
}

// Fills in the profile's names, then connects, opens, reads the status and disconnects again. The
// result is that of the status read, so the device counts as identified only if it answered.
KxErr KxMidiDevice::prepareForDeviceInfo() {
    m_manufacturer = "Tarsel";
    trace("::prepareForDeviceInfo()\n");
    // The kind is tested before the payload is cast, as only a USB descriptor carries a
    // KxUsbDeviceRecord.
    if (m_descriptor.kind != KxDeviceDescriptor::kUsb) {
        return KxERR_DEVICE_BAD_KIND;
    }
    if (m_descriptor.payload == nullptr) {
        return KxERR_DEVICE_NO_PAYLOAD;
    }
    if (static_cast<const KxUsbDeviceRecord*>(m_descriptor.payload)->productId != m_profile.usbProductId) {
        return KxERR_DEVICE_REFUSED;
    }
    m_deviceModel = m_profile.model;
    m_deviceName = m_profile.name;
    m_firmwareVersion = 0;
    m_midiInputName = m_profile.portName;
    m_midiOutputName = m_profile.portName;
    if (m_profile.midiIdFromDeviceInfo) {
        m_midiId = m_profile.midiId;
        m_deviceOfficialName = m_profile.officialName;
    }
    KxErr result = connectWithObjHelper(kUpdateMode);
    if (result < 0) {
        trace("::prepareForDeviceInfo() unable to connect\n");
        return result;
    }
    result = open();
    if (result != KxERRSUCCESS) {
        trace("::prepareForDeviceInfo() unable to open\n");
    } else {
        result = getStatus();
        if (result >= 0) {
            trace("::prepareForDeviceInfo() status obtained!\n");
        }
        close();
    }
    disconnect();
    return result;
}

bool KxMidiDevice::isIdentityReply(const std::uint8_t* message, std::int32_t length) {
    // The exact length is tested first, which makes the fixed offsets below readable. Byte 2 is
    // left out of the comparison.
    return message != nullptr && length == 17 && message[1] == 0x7E && message[3] == 0x06 &&
           message[4] == 0x02 && std::memcmp(message + 5, kManufacturer, 3) == 0;
}

// Checks the header, then reads four zero-terminated texts in a row from offset 10. On false some
// of the texts may already be filled in; a later successful call overwrites all four.
bool KxMidiDevice::parseStatusReply(const std::uint8_t* message, std::int32_t length,
                                    std::uint8_t productCode, std::string texts[4]) {
    if (message == nullptr || length <= 11 || std::memcmp(message + 1, kManufacturer, 3) != 0 ||
        message[4] != productCode || message[5] != 0x03 || message[8] != 0x06 || message[9] != 0x02) {
        return false;
    }
    // Each text must end inside the bytes read: a reply cut short names nothing.
    std::int32_t at = 10;
    for (int i = 0; i < 4; ++i) {
        const auto* start = reinterpret_cast<const char*>(message + at);
        const void* end = std::memchr(start, 0, static_cast<std::size_t>(length - at));
        if (end == nullptr) {
            return false;
        }
        texts[i].assign(start, static_cast<const char*>(end));
        // Steps over the text and its terminator: "ab" at 10 puts the next text at 13. Only the
        // fourth text may end exactly at the end of the message.
        at += static_cast<std::int32_t>(texts[i].size()) + 1;
        if (i < 3 && at >= length) {
            return false;
        }
    }
    return true;
}

void KxMidiDevice::takeStatus(const std::string texts[4]) {
    KxDebugTrace("\t First Image  : %s, %s \n", texts[0].c_str(), texts[1].c_str());
    KxDebugTrace("\t Second Image : %s, %s \n", texts[2].c_str(), texts[3].c_str());
    // The texts are name and version of the first image, then of the second. The images may come
    // in either order; unless the first is named "bootloader", it is taken as the application.
    const bool bootloaderFirst = after(texts[0], kNameSkip) == "bootloader";
    const std::string& application = bootloaderFirst ? texts[3] : texts[1];
    const std::string& bootloader = bootloaderFirst ? texts[1] : texts[3];
    const KxString applicationText = KxFormatFourPartVersion(after(application, kVersionSkip).c_str());
    const KxString bootloaderText = KxFormatFourPartVersion(after(bootloader, kVersionSkip).c_str());
    // Text and word are stored under one lock so that they describe the same version. Past the
    // prefix, "1.2.3.4.a" is stored as "1.23.4a" and 0x01230461.
    m_lock.lock();
    m_deviceFirmwareVersionString = applicationText;
    m_firmwareVersion = KxPackFirmwareVersion(applicationText.c_str());
    m_bootloaderVersionString = bootloaderText;
    m_bootloaderVersion = KxPackFirmwareVersion(bootloaderText.c_str());
    m_lock.unlock();
}

// Needs an open port. It sends one inquiry and then polls in two phases of at most kStatusPolls
// reads each, with 100 ms before every read. The send result is only traced; a lost request ends
// as KxERR_MIDI_ERROR when no status arrives.
KxErr KxMidiDevice::getStatus() {
    Sleep(500);
    KxSystemMidiMsgPort* port = m_port;
    if (port == nullptr) {
        return KxERR_MIDI_ERROR;
    }
    const KxErr sent = port->sendSysEx(kIdentityRequest, sizeof kIdentityRequest);
    if (m_profile.logsStatusReads) {
        trace("::getStatus() sent kSysExDevInquiry, response %d \n", sent);
    }
    std::unique_ptr<std::uint8_t[]> reply(new (std::nothrow) std::uint8_t[kReplyBuffer]);
    if (!reply) {
        return kNoMemory;
    }
    std::string texts[4];
    bool found = false;
    // The identity reply is optional: a status reply met while looking for it is taken (read
    // with the whole buffer, so it arrives whole), as the status phase takes it.
    for (int i = 0; i < kStatusPolls && !found; ++i) {
        Sleep(100);
        std::memset(reply.get(), 0, kReplyBuffer);
        const std::int32_t n = port->readSysEx(reply.get(), kReplyBuffer);
        // The length reported can exceed the buffer, so it is limited to what was really copied
        // before any parsing.
        const std::int32_t copied = n < kReplyBuffer ? n : kReplyBuffer;
        if (n > 0 && isIdentityReply(reply.get(), copied)) {
            break;
        }
        found = n > 0 && parseStatusReply(reply.get(), copied, m_profile.statusProductCode, texts);
    }
    for (int i = 0; i < kStatusPolls && !found; ++i) {
        Sleep(100);
        std::memset(reply.get(), 0, kReplyBuffer);
        const std::int32_t n = port->readSysEx(reply.get(), kReplyBuffer);
        found = n > 0 && parseStatusReply(reply.get(), n < kReplyBuffer ? n : kReplyBuffer,
                                          m_profile.statusProductCode, texts);
    }
    if (!found) {
        return KxERR_MIDI_ERROR;
    }
    takeStatus(texts);
    return KxERRSUCCESS;
}

// Reads the versions again after a two-second pause, from the stored m_descriptor. Unlike
// initialize(), it does not ask the environment callback.
KxErr KxMidiDevice::refreshDeviceInfo(const KxDeviceDescriptor*) {
    Sleep(2000);
    KxErr result = prepareForDeviceInfo();
    if (result < 0) {
        trace("::refreshDeviceInfo() - prepareForDeviceInfo() failed\n");
        return result;
    }
    setupMessageChannelParameters();
    result = connectWithObj(&m_descriptor);
    if (result != KxERRSUCCESS) {
        trace("::refreshDeviceInfo() - FAILED to connect, response %d\n", result);
        disconnect();
    } else {
        trace("::refreshDeviceInfo() - SUCCEEDED connect, response %d\n", result);
    }
    return result;
}

void KxMidiDevice::deleteEngine() {
    // The engine's destructor joins its threads.
    delete m_engine;
    m_engine = nullptr;
}

KxErr KxMidiDevice::prepareForUpdating() {
    // The old engine is deleted before the port it may refer to, and the old port before
    // connectWithObjHelper() stores a new one.
    deleteEngine();
    disconnect();
    KxErr result = connectWithObjHelper(kUpdateMode);
    if (result < 0) {
        trace("::prepareForUpdating() update--: connectWithObjHelper() failed, response %d\n", result);
        // Replaces the connection error with one fixed code; the original is only in the trace.
        return kNoUpdateMode;
    }
    // The port is opened directly, so m_opened stays 0 and this class's close() leaves it alone
    // during the update. disconnect() is what closes it.
    result = m_port->open();
    if (result != KxERRSUCCESS) {
        trace("::prepareForUpdating() update--: unable to put device into update mode, response %d\n",
              result);
        return result;
    }
    setState(kStateUpdateMode, 10);
    m_port->notifyObservers("WillBeginUpdate", KxVariant());
    return KxERRSUCCESS;
}

// Returns 1 once the engine has started and a negative value on failure. The outcome of the update
// itself arrives later through firmwareUpdateStateChange().
KxErr KxMidiDevice::startUpdate(const KxBuffer& image, COMPHANDLE component) {
    KxDebugTrace("update-- %s::startUpdate() : imageSize %d, COMPHANDLE %d\n", m_profile.className,
                 static_cast<int>(image.length()), static_cast<int>(component));
    if (!replaceImageCopy(m_image, image)) {
        return kNoMemory;
    }
    KxErr result = prepareForUpdating();
    if (result < 0) {
        trace("::startUpdate() - prepareForUpdating() failed, response %d\n", result);
        return result;
    }
    m_updateInProgress = true;
    if (getPort(kUpdateMode) == nullptr) {
        KxDebugTrace("update-- %s::startUpdate() unable to obtain the update port from the device\n",
                     m_profile.className);
        return KxERRFAIL;
    }
    m_engine =
        new (std::nothrow) KxMidiFileDumpUpdateEngine(m_midiId, m_profile.packetDataSize, m_profile.fileName);
    if (m_engine == nullptr) {
        return kNoMemory;
    }
    m_engine->initialize();
    // Listener, progress and running flag are set before the start because the engine may report
    // before startUpdate() returns. Setting the flag afterwards could overwrite the clearing done
    // by an early end state and leave the port held.
    m_engine->setListener(this);
    m_lastProgress = 0;
    m_engineRunning = true;
    result = m_engine->startUpdate(m_port, m_image->data(), static_cast<std::uint32_t>(m_image->length()));
    if (result < 0) {
        // No end state will come for an engine that never started: the update ends here.
        m_engineRunning = false;
        finishUpdate();
        return result;
    }
    return 1;
}

KxErr KxMidiDevice::finishUpdate() {
    // Must come before disconnect(), which otherwise keeps the port. The engine object stays until
    // the next update or the destructor deletes it.
    m_engineRunning = false;
    const KxErr result = disconnect();
    m_updateInProgress = false;
    return result;
}

void KxMidiDevice::firmwareUpdateStateChange(UpdateEngineState state) {
    trace("::firmwareUpdateStateChange(UpdateEngineState %s)\n", UpdateEngineStateName(state));
    const char* notice = updateEndNotice(state);
    if (m_destroying.load()) {
        // The flag is still cleared here so that the destructor's disconnect() can release the
        // port.
        if (notice != nullptr) {
            m_engineRunning = false;
        }
        return;
    }
    if (state == kUpdateStarted) {
        m_center->notifyDelegate(this, "DeviceUpdateStarting", KxVariant());
        return;
    }
    // A state without an end notice is an intermediate one and needs no action.
    if (notice == nullptr) {
        return;
    }
    if (state == kUpdateComplete) {
        // The new versions are read on the port still open, before the end is told.
        m_lock.lock();
        m_deviceFirmwareVersionString = "";
        m_bootloaderVersionString = "";
        m_lock.unlock();
        // Needs the port that finishUpdate() is about to delete. If the read fails, both version
        // texts stay empty.
        getStatus();
    }
    finishUpdate();
    // Told last, so a delegate that reacts at once finds the port released and m_updateInProgress
    // false.
    m_center->notifyDelegate(this, notice, KxVariant());
}

void KxMidiDevice::firmwareUpdateProgress(float fraction) {
    m_lastProgress = fraction;
    m_center->notifyDelegate(this, "DeviceUpdateStatus", KxVariant(fraction));
}

// Port notices are only traced; they change no state of the device.
void KxMidiDevice::handlePortNotification(IDevicePort*, const KxString& name, const KxVariant&) {
    trace("::handlePortNotification() -- %s\n", name.c_str());
}
