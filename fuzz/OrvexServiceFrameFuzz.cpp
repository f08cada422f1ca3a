// A byte stream from the unit as a service reads it: frames split by readMessage, decoded by the
// Notify service (codes, refinement, ignore tests, dispatch) and, on a second pass, handed as
// replies to a transfer-token pool with no transaction waiting.
#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexNotifyService.h"

#include <cstring>

namespace {

// A port over the input bytes; the stream ends with them.
class BytesPort : public IDevicePort {
public:
    BytesPort(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::int32_t open() override { return 0; }
    std::int32_t close() override { return 0; }
    std::int32_t read(void* buffer, std::int32_t count) override {
        const std::size_t left = m_size - m_at;
        const std::size_t taken =
            left < static_cast<std::size_t>(count) ? left : static_cast<std::size_t>(count);
        if (buffer != nullptr && taken > 0) {
            std::memcpy(buffer, m_data + m_at, taken);
        }
        m_at += taken;
        return static_cast<std::int32_t>(taken);
    }
    std::int32_t readExact(void* buffer, std::int32_t count) override {
        return read(buffer, count) == count ? count : -41;
    }
    std::int32_t write(const void*, std::int32_t count) override { return count; }
    KxPortMode mode() override { return kOrvexNotificationMode; }
    std::int32_t changeMode(KxPortMode) override { return -3; }
    BspConnection* stream() override { return nullptr; }
    void addObserver(IDevicePortObserver*) override {}
    void removeObserver(IDevicePortObserver*) override {}
    void notifyObservers(const KxString&, const KxVariant&) override {}

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

class ReplyService : public OrvexServiceBase {
public:
    explicit ReplyService(IDevicePort* port) : OrvexServiceBase(nullptr, port, 1, 0, 0) {
        m_replies.init(nullptr, 32);
    }
    std::int32_t handshake() override { return 0; }
    std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) override {
        KxVariant reply;
        if (payload != nullptr && KxVariantFromMsgPack(payload, header.length, reply) != 0) {
            m_replies.handleReply(reply);
        }
        return 0;
    }

private:
    OrvexXferTokenPool m_replies;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        BytesPort port(data, size);
        OrvexNotifySvcDelegate delegate;
        OrvexNotifyService notify(nullptr, &port, 1, 0, 0, &delegate);
        notify.ignoreNotification(1005, true, 1000);
        while (notify.readMessage() >= 0) {
        }
    }
    BytesPort port(data, size);
    ReplyService service(&port);
    while (service.readMessage() >= 0) {
    }
    return 0;
}
