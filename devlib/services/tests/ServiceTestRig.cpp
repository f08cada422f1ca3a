/*
 * Supplies the service tests with a simulated unit and its ports, recorders for what services
 * announce, a minimal request service and a builder for msgpack values. Announcements can come
 * from a service's receive thread, so both recorders store them under a mutex and hand out copies.
 * RequestService sends through its token pool and gives decoded frames back to the same pool,
 * which matches them to the waiting transaction. Msg builds a tree of values that a test packs
 * into the payload of a scripted reply.
 */
#include "devlib/services/tests/ServiceTestRig.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "foundation/KxThreadPool.h"
#include "sim/machine/SimMachine.h"

#include <msgpack.h>

namespace {

// Keeps a missing or null info apart from a zero: a result of 0 gives hasInfo true and value 0, a
// null pointer gives false and 0.
Posted postedOf(const KxString& name, const KxVariant* info) {
    return Posted{name.c_str(), info != nullptr && !info->isNull(), info != nullptr ? info->toInt32() : 0};
}

} // namespace

RecordingOwner::RecordingOwner() {
    for (const char* name : {"Service_HandshakeComplete", "Service_Closing", "Service_Aborting"}) {
        m_center.addObserver(this, name, nullptr);
    }
}

RecordingOwner::~RecordingOwner() {
    // Must name the same notifications as the constructor. The center is a member and still exists
    // while this body runs.
    for (const char* name : {"Service_HandshakeComplete", "Service_Closing", "Service_Aborting"}) {
        m_center.removeObserver(this, name, nullptr);
    }
}

void RecordingOwner::handleNotification(const KxString& name, const KxVariant* payload, void*) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_posted.push_back(postedOf(name, payload));
}

std::vector<Posted> RecordingOwner::posted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_posted;
}

void PortRecorder::handlePortNotification(IDevicePort*, const KxString& name, const KxVariant& info) {
    const std::string text = name.c_str();
    // rfind from position 0 matches only at the start of the text, so it is a prefix test. Notices
    // with other names are dropped, which keeps the tests' counts exact.
    if (text.rfind("Handshake", 0) == 0 || text == "ConnectionFailed") {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notices.push_back(postedOf(name, &info));
    }
}

std::vector<Posted> PortRecorder::notices() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notices;
}

RequestService::RequestService(IOrvexServiceOwner* owner, IDevicePort* port)
    : OrvexServiceBase(owner, port, 1, 0x02800020, 0) {
    setName("Request");
}

// Exchanges nothing with the unit: it succeeds if the token pool already exists and fails with -1
// if not.
std::int32_t RequestService::handshake() {
    m_mutex.lock();
    const std::int32_t result = tokenPool() != nullptr ? 0 : -1;
    m_mutex.unlock();
    return result;
}

// An empty payload, one that does not decode and a null value are all dropped, and the return is 0
// in each case. The pool must exist for as long as messages can arrive.
std::int32_t RequestService::handleMessage(const CommonHeader& header, const std::uint8_t* payload) {
    if (payload != nullptr && header.length != 0) {
        KxVariant reply;
        if (KxVariantFromMsgPack(payload, header.length, reply) != 0 && !reply.isNull()) {
            tokenPool()->handleReply(reply);
        }
    }
    return 0;
}

std::int32_t RequestService::request(std::uint8_t opcode, const KxVariant& body, KxVariant& reply) {
    // With true, a successful check leaves the service locked, and unlock() below releases it
    // after the transaction. The early return has nothing to release.
    if (!isConnected(true)) {
        return -8207;
    }
    const std::int32_t result = tokenPool()->transact(6, opcode, body, reply);
    unlock();
    return result;
}

ServiceTestRig::ServiceTestRig(const ChannelTestRig::Blobs& blobs) : m_rig(512, true, blobs) {
    m_editor = std::make_unique<KxOrvexMsgPort>(kEditorMode, 2, SimFloorUnitBus::kEditorEndpoint, 4000, 1000);
    m_notify = std::make_unique<KxOrvexMsgPort>(kOrvexNotificationMode, 1, SimFloorUnitBus::kNotifyEndpoint,
                                                4000, 1000);
    // Finds the id by comparing unit addresses, since the tests need it to unplug this very unit.
    // It stays 0 if none of the ids 1 to 9999 matches.
    for (int id = 1; id < 10000; ++id) {
        if (SimMachine::instance().isAttached(id) &&
            SimMachine::instance().floorUnit(id).get() == &m_rig.unit()) {
            m_deviceId = id;
            break;
        }
    }
}

// Frees the ports while the channel rig still exists, the editor port first. Services on these
// ports must be gone by then.
ServiceTestRig::~ServiceTestRig() {
    m_editor.reset();
    m_notify.reset();
}

bool waitUntil(const std::function<bool()>& check) {
    for (int i = 0; i < 1000; ++i) {
        if (check()) {
            return true;
        }
        KxSleep(10);
    }
    // One last look, for a condition that came true during the final sleep.
    return check();
}

Msg Msg::bin(std::vector<std::uint8_t> bytes) {
    Msg value;
    value.m_kind = Kind::Bin;
    value.m_bytes = std::move(bytes);
    return value;
}

Msg Msg::array(std::vector<Msg> items) {
    Msg value;
    value.m_kind = Kind::Array;
    value.m_items = std::move(items);
    return value;
}

Msg Msg::map(std::initializer_list<std::pair<std::uint32_t, Msg>> entries) {
    Msg value;
    value.m_kind = Kind::Map;
    for (const auto& entry : entries) {
        value.with(entry.first, entry.second);
    }
    return value;
}

// Turns a default value into a map. Key i belongs to item i, so both lists must grow together; a
// repeated key is not merged but written twice.
Msg& Msg::with(std::uint32_t key, Msg value) {
    m_kind = Kind::Map;
    m_keys.push_back(key);
    m_items.push_back(std::move(value));
    return *this;
}

std::vector<std::uint8_t> Msg::pack() const {
    return SimFrameLayer::pack([this](msgpack_packer* packer) { write(packer); });
}

SimFrameLayer::Reply Msg::reply() const {
    SimFrameLayer::Reply reply;
    // A nil value leaves the payload empty instead of packing a nil byte.
    if (m_kind != Kind::Nil) {
        reply.payload = pack();
    }
    return reply;
}

void Msg::write(msgpack_packer* packer) const {
    switch (m_kind) {
    case Kind::Nil:
        msgpack_pack_nil(packer);
        break;
    case Kind::Int:
        msgpack_pack_int64(packer, m_int);
        break;
    case Kind::Bool:
        m_int != 0 ? msgpack_pack_true(packer) : msgpack_pack_false(packer);
        break;
    case Kind::Float:
        msgpack_pack_float(packer, m_float);
        break;
    case Kind::Str:
    case Kind::Bin:
        // The raw form has no separate type for binary data, so text and bytes look alike on the
        // wire. Text includes its zero byte: "ab" has length 3 and becomes A3 61 62 00.
        msgpack_pack_v4raw(packer, m_bytes.size());
        msgpack_pack_v4raw_body(packer, m_bytes.data(), m_bytes.size());
        break;
    case Kind::Array:
        msgpack_pack_array(packer, m_items.size());
        for (const Msg& item : m_items) {
            item.write(packer);
        }
        break;
    case Kind::Map:
        // The header gives the number of pairs, and each key must come directly before its value.
        msgpack_pack_map(packer, m_items.size());
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            msgpack_pack_uint32(packer, m_keys[i]);
            m_items[i].write(packer);
        }
        break;
    }
}
