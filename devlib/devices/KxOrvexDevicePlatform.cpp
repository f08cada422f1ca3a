// The half of the floor unit's class that the editor's and the updater's builds share: the
// platform record, the interlock, the connection with its ports, and the device-information
// refresh.

#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/bus/MsgRouter.h"
#include "devlib/devices/KxDeviceCenterBase.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxFile.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Remote endpoint numbers for the port plans in connectWithObjHelper. The local indexes there (2,
// 0 and 1) are a separate numbering and do not follow the order of these.
constexpr std::uint16_t kEditorEndpoint = 1005;
constexpr std::uint16_t kLibrarianEndpoint = 1007;
constexpr std::uint16_t kNotifyEndpoint = 1008;

using Lib = KxVaderadadoLibrary;

KxErr asCode(Lib::Result result) {
    return static_cast<KxErr>(result);
}

// A port that counts the observers besides its device: the services that still read it.
class SharedPort : public KxOrvexMsgPort {
public:
    // The device is handed in at construction because addObserver and removeObserver must tell its
    // own registration from a service's.
    SharedPort(KxPortMode mode, std::uint32_t localIndex, std::uint16_t remote, std::uint32_t timeout,
               std::uint32_t interval, IDevicePortObserver* device)
        : KxOrvexMsgPort(mode, localIndex, remote, timeout, interval), m_device(device) {}

    // Adds and removals must come in pairs for each service, since the count is kept here and not
    // read back from the base class.
    void addObserver(IDevicePortObserver* observer) override {
        KxOrvexMsgPort::addObserver(observer);
        // The device observes its own ports from the moment they are made. Counting it would make
        // inUse true for a port that no service reads.
        if (observer != m_device) {
            ++m_users;
        }
    }
    void removeObserver(IDevicePortObserver* observer) override {
        KxOrvexMsgPort::removeObserver(observer);
        if (observer != m_device) {
            --m_users;
        }
    }
    bool inUse() const { return m_users > 0; }

private:
    IDevicePortObserver* const m_device;
    // Atomic, so the count stays whole when services register and leave on different threads.
    std::atomic<int> m_users{0};
};

void closePort(KxOrvexMsgPort* port, KxErr& result) {
    if (port != nullptr) {
        result = port->close();
    }
}

} // namespace

// Gives 0 for a descriptor of another kind or one without a payload, so openPipe receives index 0
// in those cases.
std::uint32_t KxOrvexDevice::descriptorIndex() const {
    return m_descriptor.kind == KxDeviceDescriptor::kVaderadado && m_descriptor.payload != nullptr
               ? Lib::readU32(static_cast<const std::uint8_t*>(m_descriptor.payload), Lib::kDescriptorIndex)
               : 0;
}

// Takes the interlock before initialize, so a unit whose lock is held elsewhere is refused before
// initialize runs. After a failed lock the record stays allocated, and destroyForPlatform frees
// it.
KxErr KxOrvexDevice::initializeForPlatform(const KxDeviceDescriptor* descriptor,
                                           EnvironmentCallback callback) {
    m_platform = new (std::nothrow) KxOrvexPlatformRecord;
    if (m_platform == nullptr) {
        return -2;
    }
    const KxErr result = acquireInterlock();
    if (result < 0) {
        return result;
    }
    return initialize(descriptor, callback);
}

// The lock's file handle lives in the record, so it is released before the delete. The pipe and
// channel are not closed here: disconnectHelper does that through the record, so it has to run
// first. A second call finds null and does nothing.
KxErr KxOrvexDevice::destroyForPlatform() {
    releaseInterlock();
    delete m_platform;
    m_platform = nullptr;
    return KxERRSUCCESS;
}

// Unpacks major from the top byte, two minor digits from the next two nibbles, then the build and
// a mark character. 0x01230520 gives 1, 2, 3, 5 and a space, so "1.23.5"; 0x01230020 gives "1.23".
// With 0x62 as the low byte, 0x01230562 gives "1.23.5b", followed by the build hash in hexadecimal
// on a second line.
KxString KxOrvexDevice::firmwareVersionText(std::uint32_t version, std::uint32_t buildHash) {
    const int major = static_cast<int>(version >> 24);
    const int minorHigh = static_cast<int>((version >> 20) & 0xF);
    const int minorLow = static_cast<int>((version >> 16) & 0xF);
    const int build = static_cast<int>((version >> 8) & 0xFF);
    const char mark = static_cast<char>(version & 0xFF);
    char text[64];
    // A space as the mark means there is no letter to show. Only then is the hash left out, and a
    // build of 0 dropped.
    if (mark == ' ') {
        if (build == 0) {
            std::snprintf(text, sizeof text, "%d.%d%d", major, minorHigh, minorLow);
        } else {
            std::snprintf(text, sizeof text, "%d.%d%d.%d", major, minorHigh, minorLow, build);
        }
    } else {
        std::snprintf(text, sizeof text, "%d.%d%d.%d%c \n(SHA: %x)", major, minorHigh, minorLow, build, mark,
                      buildHash);
    }
    return KxString(text);
}

KxErr KxOrvexDevice::connectWithObj(const KxDeviceDescriptor*) {
    m_opened = 0;
    return connectWithObjHelper(kEditorMode, kLibrarianMode, kOrvexNotificationMode);
}

// Needs an open pipe. The request is 12 bytes with its own length at offset 0 and the message code
// at 4, and the answer is read at offset 12 of the 16-byte reply. A failed message yields the
// default size, so the connection goes on without the driver's figure.
std::uint32_t KxOrvexDevice::GetBulkMtuFromDriver() {
    std::uint8_t request[12] = {};
    Lib::writeU32(request, 0, 12);
    Lib::writeU32(request, 4, Lib::kMessageBulkMtu);
    std::uint8_t reply[16] = {};
    if (Lib::failed(Lib::message(m_platform->pipe, request, reply, sizeof reply, nullptr))) {
        return kDefaultBulkMtu;
    }
    return Lib::readU32(reply, 12);
}

// Builds the connection from the bottom up: pipe, transfer size, channel, router entries, then one
// port for each mode that is not kNoMode. Each stage runs only while result is still KxERRSUCCESS,
// and a failure at any stage ends in disconnectHelper. The ports are created here but opened by
// openHelper.
KxErr KxOrvexDevice::connectWithObjHelper(KxPortMode editorMode, KxPortMode librarianMode,
                                          KxPortMode notificationMode) {
    if (m_platform == nullptr) {
        return -2;
    }
    KxErr result = KxERRSUCCESS;
    // A pipe that is already open is kept, and its application id with it.
    if (m_platform->pipe == nullptr) {
        const Lib::Result opened = Lib::openPipe(descriptorIndex(), &m_platform->pipe);
        // A shared pipe (1) is a pipe as good as a new one.
        if (Lib::failed(opened)) {
            m_platform->pipe = nullptr;
            result = asCode(opened);
        } else {
            // The value 1 of a shared pipe is not copied into result, because the stages below
            // compare with KxERRSUCCESS and would skip their work.
            Lib::getApplicationId(m_platform->pipe, &m_platform->applicationId);
        }
    }
    BspRouter* router = MsgRouter_Get();
    if (m_platform->pipe != nullptr && result == KxERRSUCCESS) {
        m_bulkMtu = GetBulkMtuFromDriver();
        // Without the router (the center starts it) there is nothing to route through.
        if (router == nullptr) {
            result = kBspFailed;
        } else {
            m_platform->channel =
                new (std::nothrow) WindowsUsbBulkMsgChannel(m_platform->pipe, router, m_bulkMtu);
            result = m_platform->channel == nullptr ? -2 : m_platform->channel->initialize();
        }
        // A null channel has already set result to -2, so the channel is not dereferenced here or
        // in the next two steps.
        if (result == KxERRSUCCESS) {
            result = MsgRouter_AddChannel(router, m_platform->channel->channelRecord());
        }
        if (result == KxERRSUCCESS) {
            result =
                MsgRouter_AddRoutingEntry(router, 0x0000, 0x0FFF, 1, m_platform->channel->channelRecord());
        }
        if (result == KxERRSUCCESS) {
            result = m_platform->channel->Open();
        }
    }
    if (result == KxERRSUCCESS) {
        struct PortPlan {
            KxPortMode mode;
            std::uint32_t localIndex;
            std::uint16_t remote;
            KxOrvexMsgPort** slot;
        };
        const PortPlan plans[] = {{editorMode, 2, kEditorEndpoint, &m_editorPort},
                                  {librarianMode, 0, kLibrarianEndpoint, &m_librarianPort},
                                  {notificationMode, 1, kNotifyEndpoint, &m_notificationPort}};
        for (const PortPlan& plan : plans) {
            if (plan.mode == kNoMode) {
                continue;
            }
            *plan.slot = new (std::nothrow) SharedPort(plan.mode, plan.localIndex, plan.remote,
                                                       m_heartbeatTimeout, m_heartbeatInterval, this);
            // Ports made in earlier rounds stay in their slots, where disconnectHelper finds and
            // retires them.
            if (*plan.slot == nullptr) {
                result = -2;
                break;
            }
            (*plan.slot)->addObserver(this);
        }
    }
    // The return value of the teardown is ignored so that the caller sees the error that stopped
    // the connection.
    if (result != KxERRSUCCESS) {
        disconnectHelper();
    }
    return result;
}

void KxOrvexDevice::retirePort(KxOrvexMsgPort* port) {
    // Closed first, so a service's blocked read ends with an error; a port a service still
    // observes stays until that service lets it go.
    port->close();
    port->removeObserver(this);
    // The cast requires a SharedPort, which is what connectWithObjHelper puts in the slots. The
    // device has already left, so the count covers services alone.
    if (static_cast<SharedPort*>(port)->inUse()) {
        m_retiredPorts.push_back(port);
    } else {
        delete port;
    }
}

// With all set, ports are deleted even while a service still observes them, so the caller must
// know that no service will touch one again.
void KxOrvexDevice::sweepRetiredPorts(bool all) {
    for (auto it = m_retiredPorts.begin(); it != m_retiredPorts.end();) {
        if (all || !static_cast<SharedPort*>(*it)->inUse()) {
            delete *it;
            // erase returns the following element, so the iterator is advanced only in the other
            // branch.
            it = m_retiredPorts.erase(it);
        } else {
            ++it;
        }
    }
}

// Takes down the ports first, then the channel they talk through, then the pipe under the channel.
// The sweep comes before the retiring, so a port that is still observed now waits at least until a
// later sweep. Calling it again with nothing connected changes nothing but the sweep.
KxErr KxOrvexDevice::disconnectHelper() {
    sweepRetiredPorts(false);
    for (KxOrvexMsgPort** port : {&m_notificationPort, &m_librarianPort, &m_editorPort}) {
        if (*port != nullptr) {
            retirePort(*port);
        }
        *port = nullptr;
    }
    // Ports are retired even without a platform record; only the channel and pipe depend on it.
    if (m_platform == nullptr) {
        return KxERRSUCCESS;
    }
    if (m_platform->channel != nullptr) {
        m_platform->channel->Close();
        delete m_platform->channel;
        m_platform->channel = nullptr;
    }
    if (m_platform->pipe != nullptr) {
        Lib::closePipe(m_platform->pipe);
        m_platform->pipe = nullptr;
        m_platform->applicationId = 0;
    }
    return KxERRSUCCESS;
}

// Missing ports are skipped, so a connection made with kNoMode for some of them still opens the
// rest. Only a negative code stops the loop.
KxErr KxOrvexDevice::openHelper() {
    KxErr result = KxERRSUCCESS;
    for (KxOrvexMsgPort* port : {m_editorPort, m_notificationPort, m_librarianPort}) {
        if (port == nullptr) {
            continue;
        }
        result = port->open();
        if (result < 0) {
            // Closes the ports that did open as well, and drops the result of closing so the
            // failed open is what the caller gets.
            closeHelper();
            break;
        }
    }
    return result;
}

KxErr KxOrvexDevice::closeHelper() {
    KxErr result = KxERRSUCCESS;
    closePort(m_notificationPort, result);
    closePort(m_librarianPort, result);
    closePort(m_editorPort, result);
    return result;
}

KxErr KxOrvexDevice::refreshDeviceInfo(const KxDeviceDescriptor* descriptor) {
    // The library may number the device differently now.
    if (descriptor != nullptr && descriptor->payload != nullptr &&
        descriptor->kind == KxDeviceDescriptor::kVaderadado &&
        m_descriptor.kind == KxDeviceDescriptor::kVaderadado && m_descriptor.payload != nullptr) {
        // Only the four index bytes are replaced. The rest of the stored payload keeps the values
        // it had when the descriptor was taken.
        std::memcpy(static_cast<std::uint8_t*>(m_descriptor.payload) + Lib::kDescriptorIndex,
                    static_cast<const std::uint8_t*>(descriptor->payload) + Lib::kDescriptorIndex, 4);
    }
    KxErr result = prepareForDeviceInfo();
    if (result >= 0) {
        setupMessageChannelParameters();
        result = connectWithObj(&m_descriptor);
        if (result != KxERRSUCCESS) {
            disconnect();
        }
    }
    return result;
}

KxErr KxOrvexDevice::acquireInterlock() {
    if (m_platform == nullptr) {
        return -2;
    }
    // Taking it twice would refuse this device its own lock.
    if (m_platform->interlockLocked != 0) {
        return KxERRSUCCESS;
    }
    KxString path;
    if (KxGetSpecialFolder(KxSpecialFolderApplicationData, KxSpecialFolderAllUsers, path) < 0) {
        return KxERR_DEVICE_INTERLOCK_UNAVAILABLE;
    }
    path.append("\\Tarsel\\OrvexInterlock");
    // Sharing for read and write lets a second process open the same file. It then fails at
    // LockFile and reports the lock as held, instead of failing here and reporting it as
    // unavailable.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return KxERR_DEVICE_INTERLOCK_UNAVAILABLE;
    }
    // LockFile returns at once when the range is taken, so a second program is refused and does
    // not wait. releaseInterlock must unlock the same offset and length.
    if (!LockFile(file, 0, 0, kInterlockBytes, 0)) {
        CloseHandle(file);
        m_platform->interlockFile = nullptr;
        return KxERR_DEVICE_INTERLOCK_HELD;
    }
    // The handle and flag are stored only once the lock is held, so releaseInterlock has nothing
    // to undo after a refusal.
    m_platform->interlockFile = file;
    m_platform->interlockLocked = 1;
    return KxERRSUCCESS;
}

// Does nothing when no lock file is open, so it can follow a failed acquire. The range is unlocked
// before the handle that owns the lock is closed.
KxErr KxOrvexDevice::releaseInterlock() {
    if (m_platform != nullptr && m_platform->interlockFile != nullptr) {
        if (m_platform->interlockLocked != 0) {
            UnlockFile(m_platform->interlockFile, 0, 0, kInterlockBytes, 0);
        }
        m_platform->interlockLocked = 0;
        CloseHandle(m_platform->interlockFile);
        m_platform->interlockFile = nullptr;
    }
    return KxERRSUCCESS;
}

// Uses a pipe of its own, so it needs neither the platform record nor a connection, and closes it
// whether or not the message succeeded. The request has the same layout as in
// GetBulkMtuFromDriver, but no reply is asked for.
KxErr KxOrvexDevice::blockAudio() {
    Lib::Pipe pipe = nullptr;
    const Lib::Result opened = Lib::openPipe(descriptorIndex(), &pipe);
    if (Lib::failed(opened)) {
        return asCode(opened);
    }
    std::uint8_t request[12] = {};
    Lib::writeU32(request, 0, 12);
    Lib::writeU32(request, 4, Lib::kMessageBlockAudio);
    const Lib::Result result = Lib::message(pipe, request, nullptr, 0, nullptr);
    Lib::closePipe(pipe);
    return asCode(result);
}
