#pragma once
// A stand-in of the kernel driver's user-mode face for the back-end's tests: it registers the
// driver's interface on a device node, makes an application context per open, and serves the
// four control codes as the driver does. Tests choose the message codes it serves and the
// callback types it announces, queue callbacks, end a context's callbacks, and read the log of
// the messages it received.

#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinSetupApi.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class WinDeviceRequest;

class FakeVaderadadoDriver : public WinDeviceProvider,
                             public std::enable_shared_from_this<FakeVaderadadoDriver> {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Answers one message of a served code for a context: the reply bytes.
    using Handler = std::function<Bytes(std::uint32_t contextId, const Bytes& message)>;

    struct Received {
        std::uint32_t contextId;
        Bytes message;
    };

    static std::shared_ptr<FakeVaderadadoDriver> create();

    // Registers the driver's interface on the node and returns its path.
    std::u16string attach(DEVINST devInst);
    // Takes the interface out of the tree and ends every context's callbacks, as on removal.
    void detach();

    // Serves a message code; IM_SIMULATE_CALLBACK is always served.
    void serve(std::uint32_t code, Handler handler);
    // Announces a callback type in the capabilities.
    void announceCallback(std::uint32_t type);
    // While not started, message requests are refused.
    void setStarted(bool started);
    // Answers the capability or application-context request with this many bytes instead of
    // the record's size, as a faulty driver would.
    void cutReply(std::uint32_t controlCode, std::uint32_t bytes);

    // Queues a callback message for the context's next callback request.
    bool queueCallback(std::uint32_t contextId, const Bytes& message);
    // Ends the context's callbacks: {12, 1, 1} goes to its next callback request.
    bool endCallbacks(std::uint32_t contextId);

    std::vector<std::uint32_t> contextIds() const;
    std::vector<Received> received() const;
    // The callback requests of the context now waiting in the driver, and all it received.
    std::size_t pendingCallbackRequests(std::uint32_t contextId) const;
    std::size_t callbackRequests(std::uint32_t contextId) const;

    std::shared_ptr<WinDeviceFile> open(const std::u16string& interfacePath, const std::u16string& fileName,
                                        DWORD desiredAccess, DWORD& error) override;

private:
    struct Context {
        std::size_t callbackRequests = 0;
        std::deque<Bytes> queue;
        std::deque<std::shared_ptr<WinDeviceRequest>> waiting;
    };
    class MessageFile;
    class CallbackFile;

    FakeVaderadadoDriver() = default;

    void message(std::uint32_t contextId, const std::shared_ptr<WinDeviceRequest>& request);
    void callback(const std::shared_ptr<WinDeviceRequest>& request);
    void closeContext(std::uint32_t contextId);
    std::uint32_t replySize(std::uint32_t controlCode, std::uint32_t size) const;
    // With the lock held: hands queued messages to waiting requests.
    void deliverLocked(Context& context);

    mutable std::mutex m_mutex;
    std::u16string m_path;
    DEVINST m_devInst = 0;
    bool m_started = true;
    std::map<std::uint32_t, std::uint32_t> m_cutReplies;
    std::uint32_t m_nextContextId = 0x1001;
    std::map<std::uint32_t, Context> m_contexts;
    std::map<std::uint32_t, Handler> m_handlers;
    std::set<std::uint32_t> m_callbackTypes;
    std::vector<Received> m_received;
};
