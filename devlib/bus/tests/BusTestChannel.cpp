/*
 * Plays the device side of the router for tests: packets handed to deliver are flattened, recorded
 * and queued, and one worker thread takes them off the queue and completes them. In the other
 * direction inject wraps bytes in a heap buffer that belongs to the router until it comes back
 * through release. One lock guards the queue, the counters and the recorded results, and one
 * condition variable serves both the worker and waitUntil, so each sleeper tests its own condition
 * again after a wake.
 */
#include "devlib/bus/tests/BusTestChannel.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"

#include <algorithm>

BusTestChannel::BusTestChannel(BspRouter* router, std::uint32_t mtu, SimFloorUnitBus* unit) : m_unit(unit) {
    m_channel = MsgChannel{router, mtu, deliver, release, this};
    // The lock and the condition must exist before the thread starts, since run takes the lock at
    // once.
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_changed);
    m_thread = CreateThread(nullptr, 0, threadMain, this, 0, nullptr);
    if (m_unit != nullptr) {
        m_unit->setTransport([this](const std::uint8_t* data, std::size_t size) {
            inject(std::vector<std::uint8_t>(data, data + size));
        });
    }
}

BusTestChannel::~BusTestChannel() {
    // The unit is cut off first so that it adds no more buffers. The hold is lifted next, because
    // held packets would stay in m_pending and the wait below would run for its full 60 seconds.
    if (m_unit != nullptr) {
        m_unit->setTransport(nullptr);
    }
    holdCompletions(false);
    // The router gives every buffer back before the channel goes.
    waitUntil([this] { return m_pending.empty() && m_inFlight == 0 && m_buffersOut == 0; }, 60000);
    EnterCriticalSection(&m_lock);
    m_stop = true;
    WakeAllConditionVariable(&m_changed);
    LeaveCriticalSection(&m_lock);
    // m_inFlight reaches zero before the last MsgPacket_Complete has run, so this join is what
    // covers that call.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    DeleteCriticalSection(&m_lock);
}

void BusTestChannel::inject(const std::vector<std::uint8_t>& bytes, std::uint32_t type) {
    MsgBuffer* buffer = new MsgBuffer;
    buffer->type = type;
    buffer->channel = &m_channel;
    buffer->length = static_cast<std::uint32_t>(bytes.size());
    buffer->data = new std::uint8_t[bytes.size() + 1];
    std::copy(bytes.begin(), bytes.end(), buffer->data);
    buffer->outstanding = 0;
    // Counted before the hand-over, because release may run before that call returns and would
    // otherwise take the count to -1.
    EnterCriticalSection(&m_lock);
    ++m_buffersOut;
    LeaveCriticalSection(&m_lock);
    MsgChannel_HandleInPacket(m_channel.router, buffer);
}

void BusTestChannel::holdCompletions(bool hold) {
    EnterCriticalSection(&m_lock);
    m_hold = hold;
    WakeAllConditionVariable(&m_changed);
    LeaveCriticalSection(&m_lock);
}

std::int32_t BusTestChannel::deliver(MsgChannel* channel, MsgPacket* packet) {
    BusTestChannel* self = static_cast<BusTestChannel*>(channel->owner);
    std::vector<std::uint8_t> bytes(packet->totalLength);
    MsgPacket_Read(packet, 0, bytes.data(), packet->totalLength);
    // Rounds up to a multiple of 4 with zero bytes: 9 becomes 12, and 12 stays 12.
    bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    EnterCriticalSection(&self->m_lock);
    self->m_delivered.push_back(bytes);
    self->m_pending.push_back(Pending{packet, std::move(bytes)});
    // The peak is taken after the increment, so a third uncompleted packet raises it to 3.
    self->m_mostInFlight = std::max(self->m_mostInFlight, ++self->m_inFlight);
    WakeAllConditionVariable(&self->m_changed);
    LeaveCriticalSection(&self->m_lock);
    return 0;
}

// Ends the life of a buffer made by inject: its bytes are copied for lastReleased before both
// allocations are freed.
void BusTestChannel::release(MsgChannel* channel, MsgBuffer* buffer, std::int32_t result) {
    BusTestChannel* self = static_cast<BusTestChannel*>(channel->owner);
    EnterCriticalSection(&self->m_lock);
    self->m_releases.push_back(result);
    self->m_lastReleased.assign(buffer->data, buffer->data + buffer->length);
    --self->m_buffersOut;
    WakeAllConditionVariable(&self->m_changed);
    LeaveCriticalSection(&self->m_lock);
    delete[] buffer->data;
    delete buffer;
}

DWORD BusTestChannel::threadMain(LPVOID self) {
    static_cast<BusTestChannel*>(self)->run();
    return 0;
}

void BusTestChannel::run() {
    EnterCriticalSection(&m_lock);
    for (;;) {
        // A stop ends the wait even while completions are held; a hold only keeps queued packets
        // where they are.
        while (!m_stop && (m_pending.empty() || m_hold)) {
            SleepConditionVariableCS(&m_changed, &m_lock, INFINITE);
        }
        if (m_stop) {
            break;
        }
        Pending pending = std::move(m_pending.front());
        m_pending.pop_front();
        // Counted out before the completion, which may let the sender hand in the next packet.
        --m_inFlight;
        WakeAllConditionVariable(&m_changed);
        // The lock is free during the next calls, since the unit may answer through inject and a
        // completion may lead to another deliver.
        LeaveCriticalSection(&m_lock);
        if (m_unit != nullptr) {
            m_unit->receiveTransfer(pending.bytes.data(), pending.bytes.size());
        }
        MsgPacket_Complete(pending.packet, 0);
        EnterCriticalSection(&m_lock);
    }
    LeaveCriticalSection(&m_lock);
}

// check runs with the lock held and at least once, even with a timeout of 0. It may call the
// getters below, because a critical section can be entered again by the thread that owns it.
bool BusTestChannel::waitUntil(const std::function<bool()>& check, DWORD timeoutMs) {
    std::uint64_t deadline = GetTickCount64() + timeoutMs;
    EnterCriticalSection(&m_lock);
    bool ok = true;
    while (!check()) {
        std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            ok = false;
            break;
        }
        // Only the time left is slept: a 1000 ms wait woken after 300 ms sleeps at most 700 ms
        // more.
        SleepConditionVariableCS(&m_changed, &m_lock, static_cast<DWORD>(deadline - now));
    }
    LeaveCriticalSection(&m_lock);
    return ok;
}

// The getters return copies taken under the lock, so a test can walk the result while the worker
// goes on.
std::vector<std::vector<std::uint8_t>> BusTestChannel::delivered() {
    EnterCriticalSection(&m_lock);
    std::vector<std::vector<std::uint8_t>> copy = m_delivered;
    LeaveCriticalSection(&m_lock);
    return copy;
}

std::size_t BusTestChannel::deliveredCount() {
    EnterCriticalSection(&m_lock);
    std::size_t count = m_delivered.size();
    LeaveCriticalSection(&m_lock);
    return count;
}

int BusTestChannel::inFlight() {
    EnterCriticalSection(&m_lock);
    int count = m_inFlight;
    LeaveCriticalSection(&m_lock);
    return count;
}

int BusTestChannel::mostInFlight() {
    EnterCriticalSection(&m_lock);
    int count = m_mostInFlight;
    LeaveCriticalSection(&m_lock);
    return count;
}

std::vector<std::int32_t> BusTestChannel::releases() {
    EnterCriticalSection(&m_lock);
    std::vector<std::int32_t> copy = m_releases;
    LeaveCriticalSection(&m_lock);
    return copy;
}

std::vector<std::uint8_t> BusTestChannel::lastReleased() {
    EnterCriticalSection(&m_lock);
    std::vector<std::uint8_t> copy = m_lastReleased;
    LeaveCriticalSection(&m_lock);
    return copy;
}
