/*
 * Lends buffers from a fixed set, posts them into the router and queues the packets routed here
 * until a consumer takes them. A buffer goes from GetFreeBuffer through PostBuffer to the router;
 * the receiving port queues its packet, and TakeReceived followed by CompleteReceived releases it,
 * after which SendCompleteTrampoline leads to OnSendComplete and the free list. One lock guards
 * both lists and the free count, while the status and the count of outstanding sends use
 * interlocked calls. The lock and the buffers exist only between Open and Close.
 */
#include "drivers/usb/lib/KxMessagePort.h"

#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxPackedHeader.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "drivers/usb/lib/KxRouterEngine.h"
#include "platform/kernel/KxTrace.h"

#include <cstddef>
#include <cstring>

KxMessagePort::KxMessagePort(ULONG bufferCount) : m_bufferCount(bufferCount) {
    m_received.Initialize();
    m_free.Initialize();
    m_receiveEvent.Initialize();
    m_record.port = this;
}

KxMessagePort::~KxMessagePort() {
    Close();
}

bool KxMessagePort::IsOpen() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_status), 0, 0) == kOpen;
}

LONG KxMessagePort::OutstandingSends() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_outstanding), 0, 0);
}

LONG KxMessagePort::Open(void* owner, KxRouterEngine* engine, ULONG maximumMessage, USHORT id, USHORT mask,
                         LONG reserved, const char* name) {
    if (!m_receiveEvent.Initialize()) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (owner == nullptr || engine == nullptr) {
        return kMissingArgument;
    }
    if (IsOpen()) {
        // Closed before the fields below are overwritten, because Close needs the old engine to
        // withdraw the handler and the old lock to drain the queue.
        Close();
    }
    m_owner = owner;
    m_engine = engine;
    if (KxLockHandle::Create(&m_lock) != 0) {
        return kRefused;
    }
    m_received.Initialize();
    m_free.Initialize();
    m_freeCount = 0;
    m_maximumMessage = maximumMessage;
    m_id = id;
    m_mask = mask;
    m_reserved = reserved;
    std::memset(m_name, 0, sizeof(m_name));
    if (name != nullptr) {
        std::strncpy(m_name, name, kNameChars);
    }
    m_record.handler = KxHandlerRecord{0, maximumMessage, &KxMessagePort::ReceiveTrampoline};
    m_record.owner = KxRouterOwner{engine->Router(), 0, nullptr, &KxMessagePort::SendCompleteTrampoline};
    // Set before the steps that can fail below: Close returns at once unless the port is open, and
    // a failed registration relies on it to free the buffers.
    InterlockedExchange(&m_status, kOpen);
    m_scratch = static_cast<UCHAR*>(KxAllocate(maximumMessage));
    m_buffers = m_bufferCount != 0 ? static_cast<Slot*>(KxAllocate(sizeof(Slot) * m_bufferCount)) : nullptr;
    if (m_scratch == nullptr || m_buffers == nullptr) {
        // Open without buffers: every GetFreeBuffer answers none.
        KX_TRACE("KxMessagePort::Open - %s: no buffers", m_name);
        KxFree(m_scratch);
        KxFree(m_buffers);
        m_scratch = nullptr;
        m_buffers = nullptr;
        return kOpen;
    }
    for (ULONG i = 0; i < m_bufferCount; ++i) {
        m_buffers[i].port = this;
        m_free.PushBack(&m_buffers[i].container.link);
    }
    m_freeCount = m_bufferCount;
    // Registered last, since a packet may arrive as soon as the router knows the record, and it
    // needs the lock, the lists and the size limit in place.
    const LONG status = engine->RegisterHandler(id, mask, reserved, &m_record.handler);
    if (status != 0) {
        Close();
        return status;
    }
    m_registered = true;
    return kOpen;
}

void KxMessagePort::Close() {
    if (!IsOpen()) {
        return;
    }
    if (m_registered) {
        m_engine->RemoveHandler(&m_record.handler);
        m_registered = false;
    }
    // Packets nobody took go back to their senders, whose buffers would otherwise never return.
    for (KxMessageBlock* packet = TakeReceived(); packet != nullptr; packet = TakeReceived()) {
        CompleteReceived(packet, kErrorDoesNotReceive);
    }
    KxLockHandle::Destroy(m_lock);
    m_lock = nullptr;
    KxFree(m_scratch);
    KxFree(m_buffers);
    m_scratch = nullptr;
    m_buffers = nullptr;
    m_free.Initialize();
    m_received.Initialize();
    m_freeCount = 0;
    InterlockedExchange(&m_status, kClosed);
}

// Valid only for the start of a slot's bytes, as GetFreeBuffer hands it out; a pointer moved on to
// the packet would give a wrong slot.
KxMessagePort::Slot* KxMessagePort::SlotOf(UCHAR* buffer) {
    return reinterpret_cast<Slot*>(buffer - offsetof(Slot, bytes));
}

ULONG KxMessagePort::RecordLength(const UCHAR* packet) {
    return KxPackedHeader::Footprint(KxPackedHeader::Decode(packet).length);
}

UCHAR* KxMessagePort::GetFreeBuffer() {
    if (m_lock == nullptr) {
        return nullptr;
    }
    KxLockHandle::Acquire(m_lock);
    UCHAR* buffer = nullptr;
    // With 128 buffers at most 127 are out at once, and a port built with one buffer never lends
    // it.
    if (m_freeCount >= 2) {
        KxLink* link = m_free.PopFront();
        if (link != nullptr) {
            --m_freeCount;
            buffer = reinterpret_cast<Slot*>(link)->bytes;
        }
    }
    KxLockHandle::Release(m_lock);
    return buffer;
}

void KxMessagePort::ReturnBuffer(UCHAR* buffer) {
    if (buffer == nullptr || m_lock == nullptr) {
        return;
    }
    KxLockHandle::Acquire(m_lock);
    m_free.PushBack(&SlotOf(buffer)->container.link);
    ++m_freeCount;
    KxLockHandle::Release(m_lock);
}

ULONG KxMessagePort::FreeCount() {
    if (m_lock == nullptr) {
        return 0;
    }
    KxLockHandle::Acquire(m_lock);
    const ULONG count = m_freeCount;
    KxLockHandle::Release(m_lock);
    return count;
}

bool KxMessagePort::HasReceived() {
    if (m_lock == nullptr) {
        return false;
    }
    KxLockHandle::Acquire(m_lock);
    const bool any = !m_received.IsEmpty();
    KxLockHandle::Release(m_lock);
    return any;
}

KxMessageBlock* KxMessagePort::TakeReceived() {
    if (m_lock == nullptr) {
        return nullptr;
    }
    KxLockHandle::Acquire(m_lock);
    KxLink* link = m_received.PopFront();
    KxLockHandle::Release(m_lock);
    return reinterpret_cast<KxMessageBlock*>(link);
}

void KxMessagePort::SignalIfReceived() {
    if (HasReceived()) {
        m_receiveEvent.Set();
    }
}

// The result goes no further than the trace, since release takes only the packet. The packet must
// not be touched afterwards, as its block may already be back in the pool.
LONG KxMessagePort::CompleteReceived(KxMessageBlock* packet, int result) {
    if (packet == nullptr) {
        return kMissingArgument;
    }
    if (result != 0) {
        KX_TRACE("KxMessagePort::CompleteReceived - %s: packet completed with %d", m_name, result);
    }
    packet->release(packet);
    return kOpen;
}

int KxMessagePort::OnReceive(KxMessageBlock*) {
    return kErrorDoesNotReceive;
}

void KxMessagePort::OnSendComplete(UCHAR*, int) {}

LONG KxMessagePort::Send(UCHAR*) {
    return kDoesNotSend;
}

LONG KxMessagePort::PostBuffer(UCHAR* buffer) {
    if (buffer == nullptr || !IsOpen() || m_buffers == nullptr) {
        return kRefused;
    }
    // The packet starts at byte 44, and 44 + 4096 = 4140 is the whole buffer. A length field of
    // 4088 gives 4096 and passes; 4089 gives 4100 and is refused.
    const ULONG length = RecordLength(buffer + kPacketOffset);
    if (length > kMaxPacket) {
        // The record would run past the buffer.
        ReturnBuffer(buffer);
        return kRefused;
    }
    Slot* slot = SlotOf(buffer);
    // The same link threads the free list and the router's queue, so the buffer must be a borrowed
    // one when its container is cleared.
    std::memset(&slot->container, 0, sizeof(slot->container));
    slot->container.kind = KX_CONTAINER_PACKED;
    slot->container.owner = &m_record.owner;
    slot->container.data = buffer + kPacketOffset;
    slot->container.length = length;
    // Counted before the post: the router may complete it before Post returns.
    KxInterlockedIncrement(&m_outstanding);
    if (m_engine->Router()->Post(&slot->container) != 0) {
        KxInterlockedDecrement(&m_outstanding);
        ReturnBuffer(buffer);
        return kRefused;
    }
    return kOpen;
}

// Answers 0 once the packet is queued; a negative answer makes the router free the block. The size
// counts the 8-byte header but no padding, so a maximum of 512 takes 504 data bytes and refuses
// 505. After the push another thread may take and complete the packet, so the caller must not use
// it again.
int KxMessagePort::QueuePacket(KxMessageBlock* packet) {
    if (packet->size > m_maximumMessage) {
        return kErrorTooLarge;
    }
    if (m_lock == nullptr) {
        return kErrorDoesNotReceive;
    }
    KxLockHandle::Acquire(m_lock);
    m_received.PushBack(&packet->link);
    KxLockHandle::Release(m_lock);
    return 0;
}

void KxMessagePort::TakeBack(UCHAR* buffer) {
    KxInterlockedDecrement(&m_outstanding);
    ReturnBuffer(buffer);
}

int KxMessagePort::ReceiveTrampoline(KxHandlerRecord* record, KxMessageBlock* block) {
    auto* receive = reinterpret_cast<ReceiveRecord*>(record);
    return receive->port->OnReceive(block);
}

void KxMessagePort::SendCompleteTrampoline(KxRouterOwner* owner, KxMessageContainer* container, int status) {
    // The owner sits behind the handler in ReceiveRecord, so its offset is subtracted; the
    // container opens its slot and needs only a cast.
    auto* receive =
        reinterpret_cast<ReceiveRecord*>(reinterpret_cast<char*>(owner) - offsetof(ReceiveRecord, owner));
    auto* slot = reinterpret_cast<Slot*>(container);
    receive->port->OnSendComplete(slot->bytes, status);
}

// Closing here, not just in the base destructor, lets completions set off by the drain still reach
// this class's OnSendComplete.
KxAppMessagePort::~KxAppMessagePort() {
    Close();
}

// The consumer is told only after the packet is queued, so it finds it on waking; a refused packet
// tells nobody.
int KxAppMessagePort::OnReceive(KxMessageBlock* packet) {
    const int status = QueuePacket(packet);
    if (status == 0 && m_arrived != nullptr) {
        m_arrived(m_arrivedContext);
    } else if (status == 0 && m_portEvent != nullptr) {
        m_portEvent->Set();
    }
    return status;
}

void KxAppMessagePort::OnSendComplete(UCHAR* buffer, int) {
    TakeBack(buffer);
}

KxChannelMessagePort::~KxChannelMessagePort() {
    Close();
}

int KxChannelMessagePort::OnReceive(KxMessageBlock* packet) {
    const int status = QueuePacket(packet);
    if (status == 0 && m_arrived != nullptr) {
        m_arrived(Owner());
    } else if (status == 0) {
        ReceiveEvent().Set();
    }
    return status;
}

void KxChannelMessagePort::OnSendComplete(UCHAR* buffer, int) {
    TakeBack(buffer);
    // Woken after the buffer is back on the free list, so the owner's next GetFreeBuffer can count
    // it.
    if (m_wake != nullptr) {
        m_wake(Owner());
    }
}
