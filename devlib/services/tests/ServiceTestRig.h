#pragma once
// The services over the real stack: the channel's rig (stand-in library, simulated unit, router,
// bulk channel), the unit's three ports, an owner whose notification center records what the
// services post, a recorder of port notices, and the smallest request service: the handshake and
// reply path that the Editor and Librarian services share.

#include "devlib/channel/KxOrvexMsgPort.h"
#include "devlib/channel/tests/ChannelTestRig.h"
#include "devlib/services/OrvexServiceBase.h"
#include "edlib/KxEdLibNotificationCenter.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct Posted {
    std::string name;
    bool hasInfo;
    std::int32_t value;
};

class RecordingOwner : public IOrvexServiceOwner, public KxEdLibNotificationHandler {
public:
    RecordingOwner();
    ~RecordingOwner() override;
    KxEdLibNotificationCenter* notificationCenter() override { return &m_center; }
    void handleNotification(const KxString& name, const KxVariant* payload, void* sender) override;
    std::vector<Posted> posted();

private:
    KxEdLibNotificationCenter m_center;
    std::mutex m_mutex;
    std::vector<Posted> m_posted;
};

class PortRecorder : public IDevicePortObserver {
public:
    void handlePortNotification(IDevicePort* port, const KxString& name, const KxVariant& info) override;
    // The service notices only ("Handshake...", "ConnectionFailed").
    std::vector<Posted> notices();

private:
    std::mutex m_mutex;
    std::vector<Posted> m_notices;
};

class RequestService : public OrvexServiceBase {
public:
    RequestService(IOrvexServiceOwner* owner, IDevicePort* port);
    std::int32_t handshake() override;
    std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) override;
    // A transaction on channel 6 as the services run one: -8207 when not connected.
    std::int32_t request(std::uint8_t opcode, const KxVariant& body, KxVariant& reply);
};

class ServiceTestRig {
public:
    explicit ServiceTestRig(const ChannelTestRig::Blobs& blobs = ChannelTestRig::Blobs());
    ~ServiceTestRig();

    SimFloorUnit& unit() { return m_rig.unit(); }
    SimFrameLayer& frames() { return m_rig.unit().frames(); }
    KxOrvexMsgPort& editorPort() { return *m_editor; }
    KxOrvexMsgPort& notifyPort() { return *m_notify; }
    RecordingOwner& owner() { return m_owner; }
    int deviceId() const { return m_deviceId; }

private:
    ChannelTestRig m_rig;
    RecordingOwner m_owner;
    std::unique_ptr<KxOrvexMsgPort> m_editor;
    std::unique_ptr<KxOrvexMsgPort> m_notify;
    int m_deviceId = 0;
};

// Sleeps on the platform clock in 10 ms steps until the check holds; false after 10 s.
bool waitUntil(const std::function<bool()>& check);

// A msgpack value for a scripted reply or a notification body, written as the unit writes its own:
// integers in their smallest form, strings as raw values with their zero byte.
class Msg {
public:
    enum class Kind { Nil, Int, Bool, Float, Str, Bin, Array, Map };

    Msg() = default;
    Msg(int value) : m_kind(Kind::Int), m_int(value) {}
    Msg(std::int64_t value) : m_kind(Kind::Int), m_int(value) {}
    Msg(bool value) : m_kind(Kind::Bool), m_int(value ? 1 : 0) {}
    Msg(float value) : m_kind(Kind::Float), m_float(value) {}
    Msg(const char* text)
        : m_kind(Kind::Str), m_bytes(text, text + std::char_traits<char>::length(text) + 1) {}

    static Msg bin(std::vector<std::uint8_t> bytes);
    static Msg array(std::vector<Msg> items);
    static Msg map(std::initializer_list<std::pair<std::uint32_t, Msg>> entries);
    // Adds an entry to a map.
    Msg& with(std::uint32_t key, Msg value);

    std::vector<std::uint8_t> pack() const;
    // A final reply carrying the value.
    SimFrameLayer::Reply reply() const;

private:
    void write(msgpack_packer* packer) const;

    Kind m_kind = Kind::Nil;
    std::int64_t m_int = 0;
    float m_float = 0;
    std::vector<std::uint8_t> m_bytes;
    std::vector<std::uint32_t> m_keys;
    std::vector<Msg> m_items;
};
