/*
 * Plays the kernel driver for tests, behind the simulated Windows device tree. Opening the
 * interface itself creates a context with its own id; opening the callback name gives a file whose
 * requests carry that id. Each context pairs a queue of undelivered messages with a list of
 * waiting callback requests, and deliverLocked matches the two whenever either grows. Handlers set
 * by serve() answer ordinary messages. One mutex guards this state, and the handlers run outside
 * it.
 */
#include "vaderadado/backend/tests/FakeVaderadadoDriver.h"

#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

// The driver's statuses as user mode sees them.
namespace {
constexpr DWORD kInvalidDeviceRequest = ERROR_INVALID_FUNCTION;
constexpr DWORD kInvalidParameter = ERROR_INVALID_PARAMETER;
constexpr DWORD kDeviceNotReady = ERROR_NOT_READY;
constexpr DWORD kBufferTooSmall = ERROR_INSUFFICIENT_BUFFER;
} // namespace

// Stands for one open message handle. It fixes the context id for its requests, keeps the driver
// alive through the shared pointer and removes the context when it is closed.
class FakeVaderadadoDriver::MessageFile : public WinDeviceFile {
public:
    MessageFile(std::shared_ptr<FakeVaderadadoDriver> driver, std::uint32_t contextId)
        : m_driver(std::move(driver)), m_contextId(contextId) {}

    void control(const std::shared_ptr<WinDeviceRequest>& request) override {
        m_driver->message(m_contextId, request);
    }

    void close() override { m_driver->closeContext(m_contextId); }

private:
    std::shared_ptr<FakeVaderadadoDriver> m_driver;
    std::uint32_t m_contextId;
};

// Belongs to no context: each request names one in its input. It does not override close(), so
// closing the callback handle leaves the contexts in place.
class FakeVaderadadoDriver::CallbackFile : public WinDeviceFile {
public:
    explicit CallbackFile(std::shared_ptr<FakeVaderadadoDriver> driver) : m_driver(std::move(driver)) {}

    void control(const std::shared_ptr<WinDeviceRequest>& request) override {
        if (request->controlCode() != KX_IOCTL_CALLBACK) {
            request->complete(kInvalidDeviceRequest);
            return;
        }
        m_driver->callback(request);
    }

private:
    std::shared_ptr<FakeVaderadadoDriver> m_driver;
};

std::shared_ptr<FakeVaderadadoDriver> FakeVaderadadoDriver::create() {
    return std::shared_ptr<FakeVaderadadoDriver>(new FakeVaderadadoDriver);
}

std::u16string FakeVaderadadoDriver::attach(DEVINST devInst) {
    std::u16string path = WinDeviceTree::instance().addInterface(
        devInst, kVaderadadoDriverInterfaceClass, kVaderadadoDriverReference, shared_from_this());
    // The tree was called before taking the mutex. A non-empty m_path is what lets open() accept
    // files.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_path = path;
    m_devInst = devInst;
    return path;
}

void FakeVaderadadoDriver::detach() {
    std::u16string path;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying m_path first makes open() refuse new files before the existing contexts are
        // told to end. Those contexts stay until their message files close.
        path.swap(m_path);
    }
    WinDeviceTree::instance().removeInterface(path);
    // Works on a copy of the ids, because endCallbacks takes the mutex itself and std::mutex must
    // not be locked twice by one thread.
    for (std::uint32_t id : contextIds()) {
        endCallbacks(id);
    }
}

void FakeVaderadadoDriver::serve(std::uint32_t code, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second handler for the same code replaces the first. The code also appears among the
    // reported capabilities.
    m_handlers[code] = std::move(handler);
}

void FakeVaderadadoDriver::announceCallback(std::uint32_t type) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Changes the reported capabilities and nothing else; callbacks are sent by queueCallback.
    m_callbackTypes.insert(type);
}

void FakeVaderadadoDriver::setStarted(bool started) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = started;
}

// Sets the byte count reported for a capability or application id reply. With 2 for
// KX_IOCTL_GET_APP_CONTEXT, the back-end's getAppId sees 2 instead of 4 bytes and fails. The count
// must not exceed the full reply, whose buffer is no larger.
void FakeVaderadadoDriver::cutReply(std::uint32_t controlCode, std::uint32_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cutReplies[controlCode] = bytes;
}

std::uint32_t FakeVaderadadoDriver::replySize(std::uint32_t controlCode, std::uint32_t size) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_cutReplies.find(controlCode);
    return it == m_cutReplies.end() ? size : it->second;
}

// Returns false for an unknown context. A message with no request waiting for it stays queued, and
// the order of the messages is kept.
bool FakeVaderadadoDriver::queueCallback(std::uint32_t contextId, const Bytes& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(contextId);
    if (it == m_contexts.end()) {
        return false;
    }
    it->second.queue.push_back(message);
    deliverLocked(it->second);
    return true;
}

bool FakeVaderadadoDriver::endCallbacks(std::uint32_t contextId) {
    Bytes terminate(VaderadadoMessageHeader::kSize);
    // The flag makes the back-end's reader dispatch a reset request before it ends, unlike the
    // plain terminate of wakeCallbackReader.
    VaderadadoMessageHeader{12, IM_CALLBACK_TERMINATE, kVaderadadoTerminateWithReset}.write(terminate.data(),
                                                                                            terminate.size());
    return queueCallback(contextId, terminate);
}

std::vector<std::uint32_t> FakeVaderadadoDriver::contextIds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::uint32_t> ids;
    for (const auto& entry : m_contexts) {
        ids.push_back(entry.first);
    }
    return ids;
}

std::vector<FakeVaderadadoDriver::Received> FakeVaderadadoDriver::received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

std::size_t FakeVaderadadoDriver::pendingCallbackRequests(std::uint32_t contextId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(contextId);
    return it == m_contexts.end() ? 0 : it->second.waiting.size();
}

// Counts the failed handshake request as well: a reader that has started and now blocks gives 2
// here and 1 in pendingCallbackRequests.
std::size_t FakeVaderadadoDriver::callbackRequests(std::uint32_t contextId) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(contextId);
    return it == m_contexts.end() ? 0 : it->second.callbackRequests;
}

std::shared_ptr<WinDeviceFile>
FakeVaderadadoDriver::open(const std::u16string&, const std::u16string& fileName, DWORD, DWORD& error) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_path.empty()) {
        error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (fileName.empty()) {
        const std::uint32_t id = m_nextContextId++;
        // The lookup alone creates the empty context, which closeContext later erases.
        m_contexts[id];
        return std::make_shared<MessageFile>(shared_from_this(), id);
    }
    // The name arrives with its leading backslash, as the back-end appends it to the interface
    // path.
    if (fileName == std::u16string(u"\\") + kVaderadadoCallbackDeviceName) {
        return std::make_shared<CallbackFile>(shared_from_this());
    }
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
}

void FakeVaderadadoDriver::message(std::uint32_t contextId,
                                   const std::shared_ptr<WinDeviceRequest>& request) {
    const Bytes& input = request->input();
    switch (request->controlCode()) {
    case KX_IOCTL_DEV_CAPS: {
        if (request->outputSize() < VaderadadoDevCaps::kSize) {
            request->complete(kInvalidParameter);
            return;
        }
        // The capabilities follow from the test's setup: codes with a handler, announced callback
        // types, and IM_SIMULATE_CALLBACK, which is built in below.
        VaderadadoDevCaps caps;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& entry : m_handlers) {
                caps.enable(entry.first);
            }
            for (std::uint32_t type : m_callbackTypes) {
                caps.enable(type);
            }
        }
        caps.enable(IM_SIMULATE_CALLBACK);
        Bytes bytes(VaderadadoDevCaps::kSize);
        caps.write(bytes.data(), bytes.size());
        // The lock's scope has ended by now, as it must: replySize locks the same mutex.
        request->complete(ERROR_SUCCESS, bytes.data(),
                          replySize(KX_IOCTL_DEV_CAPS, VaderadadoDevCaps::kSize));
        return;
    }
    case KX_IOCTL_GET_APP_CONTEXT: {
        if (request->outputSize() < 4) {
            request->complete(kInvalidParameter);
            return;
        }
        std::uint8_t id[4];
        // The id comes from the file the request was made on, so each message handle learns its
        // own context.
        vaderadadoStoreU32(id, contextId);
        request->complete(ERROR_SUCCESS, id, replySize(KX_IOCTL_GET_APP_CONTEXT, 4));
        return;
    }
    case KX_IOCTL_MESSAGE:
        break;
    default:
        request->complete(kInvalidDeviceRequest);
        return;
    }

    VaderadadoMessageHeader head;
    // The size field must cover at least the header and no more than the input. Surplus input
    // after that size is dropped by the copy below.
    if (!VaderadadoMessageHeader::read(input.data(), input.size(), head) ||
        head.size < VaderadadoMessageHeader::kSize || head.size > input.size()) {
        request->complete(kInvalidParameter);
        return;
    }
    const Bytes message(input.begin(), input.begin() + head.size);
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Applies to messages alone: capability and application id requests were answered above
        // even when the driver is not started.
        if (!m_started) {
            request->complete(kDeviceNotReady);
            return;
        }
        // Recorded before the code is looked up, so received() also lists messages that are then
        // refused for a missing handler or a malformed inner message.
        m_received.push_back(Received{contextId, message});
        if (head.code == IM_SIMULATE_CALLBACK) {
            VaderadadoMessageHeader inner;
            // For the back-end's 28-byte removal notice this leaves 16 bytes, and the inner
            // header's size of 16 just fits. Those 16 bytes are queued without the outer header.
            const std::size_t innerLength = message.size() - VaderadadoMessageHeader::kSize;
            auto context = m_contexts.find(contextId);
            if (!VaderadadoMessageHeader::read(message.data() + VaderadadoMessageHeader::kSize, innerLength,
                                               inner) ||
                inner.size < VaderadadoMessageHeader::kSize || inner.size > innerLength ||
                context == m_contexts.end()) {
                request->complete(kInvalidParameter);
                return;
            }
            const auto begin = message.begin() + VaderadadoMessageHeader::kSize;
            context->second.queue.emplace_back(begin, begin + inner.size);
            deliverLocked(context->second);
            request->complete(ERROR_SUCCESS);
            return;
        }
        auto it = m_handlers.find(head.code);
        if (it == m_handlers.end()) {
            request->complete(kInvalidDeviceRequest);
            return;
        }
        // The handler is copied so that it can run after the lock is released. It may therefore
        // call queueCallback or serve on this driver, and replacing it meanwhile does no harm.
        handler = it->second;
    }
    const Bytes reply = handler(contextId, message);
    // A reply too large for the caller's buffer fails as a whole; it is not shortened.
    if (reply.size() > request->outputSize()) {
        request->complete(kBufferTooSmall);
        return;
    }
    request->complete(ERROR_SUCCESS, reply.data(), static_cast<DWORD>(reply.size()));
}

void FakeVaderadadoDriver::callback(const std::shared_ptr<WinDeviceRequest>& request) {
    const Bytes& input = request->input();
    if (input.size() < 4) {
        request->complete(kInvalidParameter);
        return;
    }
    // This is the id the back-end got from KX_IOCTL_GET_APP_CONTEXT. Once the message file is
    // closed its context is gone, and requests naming it fail.
    const std::uint32_t contextId = vaderadadoLoadU32(input.data());
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(contextId);
    if (it == m_contexts.end()) {
        request->complete(kInvalidParameter);
        return;
    }
    Context& context = it->second;
    // The first callback request of a context fails at once: the back-end's start handshake.
    if (context.callbackRequests++ == 0) {
        request->complete(kInvalidDeviceRequest);
        return;
    }
    // The routine is handed to the request, so a strong pointer to that request would make it keep
    // itself alive. Weak pointers also let the driver go first.
    std::weak_ptr<FakeVaderadadoDriver> weakDriver = shared_from_this();
    std::weak_ptr<WinDeviceRequest> weakRequest = request;
    request->setCancelRoutine([weakDriver, weakRequest, contextId] {
        auto driver = weakDriver.lock();
        auto cancelled = weakRequest.lock();
        if (!driver || !cancelled) {
            return;
        }
        // The mutex is held by callback() until the request is in the list, so a cancel on another
        // thread waits and then finds it.
        std::lock_guard<std::mutex> lock(driver->m_mutex);
        auto found = driver->m_contexts.find(contextId);
        if (found != driver->m_contexts.end()) {
            auto& waiting = found->second.waiting;
            for (auto w = waiting.begin(); w != waiting.end(); ++w) {
                if (*w == cancelled) {
                    waiting.erase(w);
                    break;
                }
            }
        }
    });
    context.waiting.push_back(request);
    // Messages queued while no request was waiting go out at once.
    deliverLocked(context);
}

void FakeVaderadadoDriver::closeContext(std::uint32_t contextId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_contexts.find(contextId);
    if (it == m_contexts.end()) {
        return;
    }
    // Callback requests still waiting for this context learn that its callbacks ended.
    Bytes terminate(VaderadadoMessageHeader::kSize);
    VaderadadoMessageHeader{12, IM_CALLBACK_TERMINATE, kVaderadadoTerminateWithReset}.write(terminate.data(),
                                                                                            terminate.size());
    // Replaces the queue, so undelivered messages are dropped and the next thing a waiting request
    // receives is the terminate. It must be delivered before the context is erased.
    it->second.queue.assign(1, terminate);
    deliverLocked(it->second);
    m_contexts.erase(it);
}

// The caller must hold m_mutex. Each round uses up one waiting request, so the loop ends; with two
// messages and one request, the first message is delivered and the second stays queued.
void FakeVaderadadoDriver::deliverLocked(Context& context) {
    while (!context.queue.empty() && !context.waiting.empty()) {
        std::shared_ptr<WinDeviceRequest> request = context.waiting.front();
        context.waiting.pop_front();
        const Bytes& message = context.queue.front();
        if (message.size() > request->outputSize()) {
            // The request fails but the message stays at the front for a request with a larger
            // buffer.
            request->complete(kBufferTooSmall);
            continue;
        }
        // The message leaves the queue only when the request took it; if complete() reports false,
        // the next waiting request gets the same message.
        if (request->complete(ERROR_SUCCESS, message.data(), static_cast<DWORD>(message.size()))) {
            context.queue.pop_front();
        }
    }
}
