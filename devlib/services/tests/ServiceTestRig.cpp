#include "devlib/services/tests/ServiceTestRig.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "foundation/KxThreadPool.h"
#include "sim/machine/SimMachine.h"

namespace {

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

std::int32_t RequestService::handshake() {
    m_mutex.lock();
    const std::int32_t result = tokenPool() != nullptr ? 0 : -1;
    m_mutex.unlock();
    return result;
}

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
    if (!isConnected(true)) {
        return -8207;
    }
    const std::int32_t result = tokenPool()->transact(6, opcode, body, reply);
    unlock();
    return result;
}

ServiceTestRig::ServiceTestRig() {
    m_editor = std::make_unique<KxOrvexMsgPort>(kEditorMode, 2, SimFloorUnitBus::kEditorEndpoint, 4000, 1000);
    m_notify = std::make_unique<KxOrvexMsgPort>(kOrvexNotificationMode, 1, SimFloorUnitBus::kNotifyEndpoint,
                                                4000, 1000);
    for (int id = 1; id < 10000; ++id) {
        if (SimMachine::instance().isAttached(id) &&
            SimMachine::instance().floorUnit(id).get() == &m_rig.unit()) {
            m_deviceId = id;
            break;
        }
    }
}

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
    return check();
}
