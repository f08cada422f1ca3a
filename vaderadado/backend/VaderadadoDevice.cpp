/*
 * Common base of the back-end's devices: it keeps the callback registrations, a pool of message
 * buffers and the thread that reads callbacks. enableCallbacks reads the capabilities and starts
 * the reader, which calls readCallbacks until that fails; dispatchCallback then passes a message
 * to the matching registrations. m_lock guards the pool, registrations and capabilities, but is
 * released around user callbacks. close wakes and stops the reader before it empties the lists.
 * The transport's part is left to overrides, for which the base gives neutral answers.
 */
#include "vaderadado/backend/VaderadadoDevice.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinThread.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr std::size_t kPooledBuffers = 4;

// The format must take exactly one unsigned value; text beyond 159 characters is cut off.
void trace(const char* text, unsigned value) {
    char line[160];
    std::snprintf(line, sizeof line, text, value);
    OutputDebugStringA(line);
}

// Scoped hold on the section, so early returns and exceptions release it too.
class DeviceLock {
public:
    explicit DeviceLock(kxdrv::CriticalSection& section) : m_section(section) { m_section.enter(); }
    ~DeviceLock() { m_section.leave(); }
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;

private:
    kxdrv::CriticalSection& m_section;
};

} // namespace

VaderadadoDevice::VaderadadoDevice() {
    m_callDone.create(false, false);
    m_callDone.reset();
}

// The reader holds the device, so none runs here; what close left is freed with the members.
VaderadadoDevice::~VaderadadoDevice() = default;

// Fills the pool ahead of use. When memory runs out, the buffers already made stay in the pool
// until close, so a failed open has to be followed by close.
VaderadadoResult VaderadadoDevice::open(const VaderadadoDeviceRecord&) {
    try {
        DeviceLock lock(m_lock);
        for (std::size_t i = 0; i < kPooledBuffers; ++i) {
            m_pool.push_back(std::make_unique<VaderadadoCallbackBuffer>());
        }
    } catch (const std::bad_alloc&) {
        return VADERADADO_ERR_FAIL;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDevice::enableCallbacks(std::uint32_t appId) {
    m_appId = appId;
    const VaderadadoResult result = startCallbacks();
    if (vaderadadoFailed(result)) {
        trace("VaderadadoDevice::enableCallbacks() - starting callbacks failed: 0x%08X", result);
    }
    return result;
}

VaderadadoResult VaderadadoDevice::startCallbacks() {
    // m_thread doubles as the sign that the reader was started. A second enableCallbacks therefore
    // changes the application id and nothing else.
    if (m_thread) {
        trace("VaderadadoDevice::startCallbacks() - the callback reader runs already: 0x%08X", VADERADADO_OK);
        return VADERADADO_OK;
    }
    std::uint32_t capsSize = 0;
    VaderadadoResult result = getDevCapsSize(&capsSize);
    if (vaderadadoFailed(result) || capsSize > VaderadadoDevCaps::kSize) {
        trace("VaderadadoDevice::startCallbacks() - no capability size: 0x%08X", result);
    } else {
        std::uint8_t bytes[VaderadadoDevCaps::kSize];
        result = getDevCaps(bytes, sizeof bytes);
        // Taken after the query, so the device is not locked while it answers; registerCallback
        // reads m_caps under the same lock.
        DeviceLock lock(m_lock);
        if (vaderadadoFailed(result)) {
            trace("VaderadadoDevice::startCallbacks() - reading the capabilities failed: 0x%08X", result);
            m_caps = VaderadadoDevCaps{};
            m_caps.size = 0;
        } else {
            VaderadadoDevCaps::read(bytes, sizeof bytes, m_caps);
        }
    }

    try {
        m_startEvent = std::make_unique<kxdrv::Event>();
        // The thread takes a single void pointer, so a shared reference on the heap carries the
        // ownership across. If the start fails, self frees it here; after a successful start the
        // reader frees it, perhaps before release() is reached, which is harmless because
        // release() does not touch the object.
        auto self = std::make_unique<std::shared_ptr<VaderadadoDevice>>(shared_from_this());
        m_thread = std::make_unique<kxdrv::KxThread>(&VaderadadoDevice::callbackThreadProc, self.get());
        if (!m_startEvent->create(false, false) || !m_startEvent->reset() ||
            vaderadadoFailed(m_thread->start())) {
            m_thread.reset();
            m_startEvent.reset();
            return VADERADADO_ERR_FAIL;
        }
        // The running reader owns its reference from here on.
        self.release();
    } catch (const std::bad_alloc&) {
        m_thread.reset();
        m_startEvent.reset();
        return VADERADADO_ERR_FAIL;
    }
    // Blocks until signalStart sets the event. The result returned below is that of the capability
    // query, not of the thread's start.
    m_startEvent->wait(0xFFFFFFFF);
    m_startEvent->reset();
    return result;
}

// Runs on the reader thread. Its reference keeps the device alive even after the table and all
// callers have let go, and is dropped on return.
std::uint32_t VaderadadoDevice::callbackThreadProc(void* parameter) {
    std::unique_ptr<std::shared_ptr<VaderadadoDevice>> self(
        static_cast<std::shared_ptr<VaderadadoDevice>*>(parameter));
    VaderadadoResult result;
    do {
        result = (*self)->readCallbacks();
    } while (!vaderadadoFailed(result));
    trace("VaderadadoDevice::callbackThreadProc() - the callback reader ended: 0x%08X", result);
    return result;
}

// The reader is woken first so that stop does not have to sit out a blocking read. m_lock is not
// held while stopping, because the reader needs it to finish a dispatch.
VaderadadoResult VaderadadoDevice::close() {
    if (m_thread) {
        wakeCallbackReader();
        if (m_thread->stop(kReaderStopTimeoutMs) == VADERADADO_ERR_THREAD_TIMEOUT) {
            // The thread manager leaves the reader running on its own; it holds no lock, keeps
            // the device alive, finds no entry left to call and ends once its callback returns.
            trace("VaderadadoDevice::close() - the callback reader did not stop: 0x%08X",
                  VADERADADO_ERR_THREAD_TIMEOUT);
        }
        m_thread.reset();
    }
    m_startEvent.reset();
    DeviceLock lock(m_lock);
    m_pool.clear();
    m_entries.clear();
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDevice::getDevCapsSize(std::uint32_t* size) {
    if (size == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    *size = VaderadadoDevCaps::kSize;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDevice::getDevCaps(std::uint8_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size < VaderadadoDevCaps::kSize) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    std::memset(buffer, 0, VaderadadoDevCaps::kSize);
    return VADERADADO_OK;
}

// A null function removes the entry with this type and key; any other function adds one. The pair
// must be unique, so adding it twice, or removing one that is absent, gives the conflict error.
VaderadadoResult VaderadadoDevice::registerCallback(VaderadadoCallbackFunc function, void* user,
                                                    std::uint32_t type, std::uint32_t key) {
    DeviceLock lock(m_lock);
    auto it = m_entries.begin();
    while (it != m_entries.end() && !(it->entry.type == type && it->entry.key == key)) {
        ++it;
    }
    if (function == nullptr) {
        if (it == m_entries.end()) {
            return VADERADADO_ERR_ENTRY_CONFLICT;
        }
        // Copied because erase invalidates the iterator. The wait is skipped on the calling thread
        // itself: a callback that removes its own entry would otherwise wait for its own return.
        const std::uint64_t serial = it->serial;
        m_entries.erase(it);
        // Callers free what the user pointer points to once removal returns.
        while (m_callingSerial == serial && m_callingThread != GetCurrentThreadId()) {
            // Reset while the lock is still held. dispatchCallback sets the event under that lock,
            // so a set that comes between leave and wait is not lost.
            m_callDone.reset();
            m_lock.leave();
            m_callDone.wait(0xFFFFFFFF);
            m_lock.enter();
        }
        return VADERADADO_OK;
    }
    // Checked for additions only, so an entry can still be removed when its type is not enabled.
    if (!m_caps.isEnabled(type)) {
        return VADERADADO_ERR_NOT_SUPPORTED;
    }
    if (it != m_entries.end()) {
        return VADERADADO_ERR_ENTRY_CONFLICT;
    }
    try {
        // The serial tells this registration from an earlier one with the same type and key, so a
        // dispatch under way does not take one for the other.
        m_entries.push_back(Registration{VaderadadoCallbackEntry{type, key, user, function}, m_nextSerial++});
    } catch (const std::bad_alloc&) {
        return VADERADADO_ERR_FAIL;
    }
    return VADERADADO_OK;
}

// The caller must hold m_lock.
bool VaderadadoDevice::isRegisteredLocked(std::uint64_t serial) const {
    for (const Registration& r : m_entries) {
        if (r.serial == serial) {
            return true;
        }
    }
    return false;
}

// The failure ends the reader's loop after one pass; a device with callbacks overrides this.
VaderadadoResult VaderadadoDevice::readCallbacks() {
    return VADERADADO_ERR_NOT_IMPLEMENTED;
}

VaderadadoResult VaderadadoDevice::wakeCallbackReader() {
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDevice::deviceControl(std::uint32_t, const void*, std::uint32_t, void*,
                                                 std::uint32_t, std::uint32_t* bytesReturned) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    return VADERADADO_ERR_NOT_SUPPORTED;
}

// Works in two steps: it copies the matching registrations under the lock, then calls them one by
// one without it. A callback may therefore register or remove entries without disturbing the walk.
VaderadadoResult VaderadadoDevice::dispatchCallback(const std::uint8_t* message) {
    VaderadadoMessageHeader head;
    VaderadadoMessageHeader::read(message, VaderadadoMessageHeader::kSize, head);
    std::vector<Registration> targets;
    {
        DeviceLock lock(m_lock);
        for (const Registration& r : m_entries) {
            const VaderadadoCallbackEntry& e = r.entry;
            if (e.type != head.code) {
                continue;
            }
            // Key 0 takes every message of its type. Key 3 takes only an IM_CALLBACK_KXTSPL
            // message whose byte 15 is 3; the size test comes first, since a message of 15 bytes
            // ends at byte 14.
            if (e.key == 0 || (head.code == IM_CALLBACK_KXTSPL && head.size > 15 && e.key == message[15])) {
                targets.push_back(r);
            }
        }
    }
    for (const Registration& r : targets) {
        {
            DeviceLock lock(m_lock);
            // An earlier callback or another thread may have removed the entry since the copy was
            // made. Checking and marking the call under one lock means a removal is either seen
            // here or finds the call marked and waits for it.
            if (!isRegisteredLocked(r.serial)) {
                continue;
            }
            m_callingSerial = r.serial;
            m_callingThread = GetCurrentThreadId();
        }
        r.entry.function(r.entry.user, message);
        DeviceLock lock(m_lock);
        m_callingSerial = 0;
        m_callingThread = 0;
        m_callDone.set();
    }
    return VADERADADO_OK;
}

// Takes the oldest pooled buffer, or allocates one outside the lock when the pool is empty. Null
// means there was no memory.
std::unique_ptr<VaderadadoCallbackBuffer> VaderadadoDevice::takeBuffer() {
    {
        DeviceLock lock(m_lock);
        if (!m_pool.empty()) {
            std::unique_ptr<VaderadadoCallbackBuffer> buffer = std::move(m_pool.front());
            m_pool.pop_front();
            return buffer;
        }
    }
    try {
        return std::make_unique<VaderadadoCallbackBuffer>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Extra buffers join the pool as well, so after five were out at once it holds five until close.
void VaderadadoDevice::giveBackBuffer(std::unique_ptr<VaderadadoCallbackBuffer> buffer) {
    DeviceLock lock(m_lock);
    m_pool.push_back(std::move(buffer));
}

// Ends the wait in startCallbacks; with no start event there is nobody to wake.
void VaderadadoDevice::signalStart() {
    if (m_startEvent) {
        m_startEvent->set();
    }
}
