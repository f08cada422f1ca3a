/*
 * Pairs requests with replies so that a caller can block until the answer to its own request
 * arrives. transact numbers and encodes the request, moves a token from the free to the busy list,
 * writes the frame and waits on the token's semaphore; handleReply finds the busy token by its
 * number, fills it and signals it. The lists, the flags and the results change under m_mutex,
 * which is not held during the write or the wait for the reply. m_available counts the free
 * tokens, so it is waited on before the free list is touched and released after the token is back.
 */
#include "devlib/services/OrvexXferTokenPool.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/OrvexServiceErr.h"
#include "foundation/KxThreadPool.h"

#include <mutex>
#include <new>

namespace {

constexpr std::uint32_t kKeySequence = 102;
constexpr std::uint32_t kKeyOpcode = 100;
constexpr std::uint32_t kKeyRequest = 101;
constexpr std::uint32_t kKeyReplyKind = 103;
constexpr std::uint32_t kKeyPayload = 104;
constexpr std::uint32_t kKeyResult = 111;
constexpr std::uint16_t kKindRequest = 1;

// Low byte first: 300 is stored as 0x2C, 0x01.
void putU16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

} // namespace

OrvexXferTokenPool::~OrvexXferTokenPool() {
    destroy();
}

std::int32_t OrvexXferTokenPool::init(IDevicePort* port, std::int32_t count) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_initialized) {
        return -1;
    }
    m_tokens = new (std::nothrow) orvexXferToken[static_cast<std::size_t>(count)];
    if (m_tokens == nullptr || !m_available.init(count)) {
        delete[] m_tokens;
        m_tokens = nullptr;
        return -9;
    }
    // A token joins the free list only with a working semaphore. On a failure midway the list is
    // emptied before the array goes, because its entries point into the array.
    for (std::int32_t i = 0; i < count; ++i) {
        if (!m_tokens[i].semaphore.init(1) || !m_free.append(&m_tokens[i])) {
            while (m_free.first() != nullptr) {
                m_free.removeLast();
            }
            delete[] m_tokens;
            m_tokens = nullptr;
            return -9;
        }
        m_tokens[i].onFreeList = true;
    }
    m_port = port;
    m_count = count;
    m_sequence = kFirstSequence;
    m_initialized = true;
    return 0;
}

void OrvexXferTokenPool::removeFrom(KxList<orvexXferToken*>& list, orvexXferToken* token) {
    for (auto* node = list.first(); node != nullptr; node = node->next) {
        if (node->value == token) {
            list.remove(node);
            return;
        }
    }
}

std::uint16_t OrvexXferTokenPool::nextSequence() {
    std::lock_guard<KxMutex> lock(m_mutex);
    return m_sequence;
}

void OrvexXferTokenPool::setNextSequence(std::uint16_t sequence) {
    std::lock_guard<KxMutex> lock(m_mutex);
    m_sequence = sequence == 0 ? 1 : sequence;
}

void OrvexXferTokenPool::forgetPort() {
    std::lock_guard<KxMutex> lock(m_mutex);
    m_port = nullptr;
}

std::int32_t OrvexXferTokenPool::transact(std::uint16_t channel, std::uint8_t opcode,
                                          const KxVariant& request, KxVariant& reply) {
    std::uint16_t sequence;
    IDevicePort* port;
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        sequence = m_sequence;
        // 65535 is followed by 1: a reply numbered 0 would be ignored.
        m_sequence = static_cast<std::uint16_t>(m_sequence == 0xFFFF ? 1 : m_sequence + 1);
        // Copied under the lock because forgetPort may clear the member meanwhile; a null copy
        // ends in -25 below.
        port = m_port;
    }
    KxVariant dictionary;
    dictionary.setToDictionary();
    dictionary.valueForKey(KxVariantMakeKey(0, kKeySequence)) = KxVariant(sequence);
    dictionary.valueForKey(KxVariantMakeKey(1, kKeyOpcode)) = KxVariant(opcode);
    dictionary.valueForKey(KxVariantMakeKey(2, kKeyRequest)) = request;
    KxBuffer payload;
    if (!KxVariantToMsgPack(dictionary, &payload, 0)) {
        return kServiceEncodeFailed;
    }
    std::uint8_t header[8];
    putU16(header, kKindRequest);
    putU16(header + 2, channel);
    const std::uint32_t length = payload.length();
    for (int i = 0; i < 4; ++i) {
        header[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }

    m_available.wait(-1);
    orvexXferToken* token = nullptr;
    {
        std::lock_guard<KxMutex> lock(m_mutex);
        if (m_free.first() != nullptr) {
            auto* node = m_free.first();
            token = node->value;
            m_free.remove(node);
            token->onFreeList = false;
        }
        if (token == nullptr) {
            // The count goes back, or each such failure would shrink the pool for good.
            m_available.release();
            return kServiceNoToken;
        }
        token->sequence = sequence;
        // Uses up a signal left from an earlier transaction, such as a reply that came just as its
        // wait ran out. It would end the new wait at once, before any reply.
        while (token->semaphore.wait(0)) {
        }
        token->reply = KxVariant();
        token->result = 0;
        if (m_busy.append(token)) {
            token->onBusyList = true;
        }
    }

    std::int32_t result;
    bool replied = false;
    if (port == nullptr || port->write(header, sizeof header) != static_cast<std::int32_t>(sizeof header) ||
        port->write(payload.data(), static_cast<std::int32_t>(length)) != static_cast<std::int32_t>(length)) {
        result = kServiceShortWrite;
    } else if (token->semaphore.wait(kReplyTimeoutMs)) {
        std::lock_guard<KxMutex> lock(m_mutex);
        replied = true;
        result = token->result;
        if (result >= 0) {
            reply = token->reply;
        }
    } else {
        result = kServiceTimeout;
    }

    {
        std::lock_guard<KxMutex> lock(m_mutex);
        // After a reply or a release the token has left the busy list already. After a time-out or
        // a short write it is still there and would be listed twice once it is used again.
        if (!replied && token->onBusyList) {
            removeFrom(m_busy, token);
            token->onBusyList = false;
        }
        token->reply = KxVariant();
        token->result = 0;
        // releaseAll may have put the token back already; a second entry would give one token to
        // two transactions.
        if (!token->onFreeList && m_free.append(token)) {
            token->onFreeList = true;
        }
    }
    // Comes last, so that whoever gets past the wait on m_available finds the token on the free
    // list.
    m_available.release();
    return result;
}

// A reply numbered 0 or of kind 1 completes nothing. Kind 0 means success and another kind a
// refusal, but a result under key 111 overrides both: kind 0 with {111: -7} gives -7, while kind 2
// without key 111 gives -1000 and a null reply.
std::int32_t OrvexXferTokenPool::handleReply(const KxVariant& reply) {
    const std::uint16_t sequence = reply.valueForKey(kKeySequence).toUInt16();
    if (sequence == 0) {
        return 0;
    }
    const std::uint32_t kind = reply.valueForKey(kKeyReplyKind).toUInt32();
    if (kind == 1) {
        return 0;
    }
    std::lock_guard<KxMutex> lock(m_mutex);
    orvexXferToken* token = nullptr;
    for (auto* node = m_busy.first(); node != nullptr; node = node->next) {
        if (node->value->sequence == sequence) {
            token = node->value;
            // Off the busy list at once, so a second reply with the same number finds no token.
            m_busy.remove(node);
            token->onBusyList = false;
            break;
        }
    }
    if (token == nullptr) {
        return 0;
    }
    const KxVariant& payload = reply.valueForKey(kKeyPayload);
    const bool hasResult =
        payload.type() == KxVariant::TypeDictionary && !payload.valueForKey(kKeyResult).isNull();
    if (hasResult) {
        token->result = payload.valueForKey(kKeyResult).toInt32();
    } else {
        token->result = kind == 0 ? 0 : kServiceRefused;
    }
    token->reply = kind == 0 ? payload : KxVariant();
    token->semaphore.release();
    return 0;
}

void OrvexXferTokenPool::releaseAll() {
    std::lock_guard<KxMutex> lock(m_mutex);
    // m_available is not released here: the woken transaction still does that itself as its last
    // step.
    while (auto* node = m_busy.first()) {
        orvexXferToken* token = node->value;
        m_busy.remove(node);
        token->onBusyList = false;
        // The transaction did not complete: it must not read as done with an empty reply.
        token->result = kServiceStreamEnded;
        token->reply = KxVariant();
        token->semaphore.release();
        if (!token->onFreeList && m_free.append(token)) {
            token->onFreeList = true;
        }
    }
}

void OrvexXferTokenPool::drainWait() {
    for (;;) {
        {
            // Held for one look only, so that replies and time-outs can empty the list during the
            // sleep.
            std::lock_guard<KxMutex> lock(m_mutex);
            if (m_busy.first() == nullptr) {
                return;
            }
        }
        KxSleep(100);
    }
}

void OrvexXferTokenPool::forgetBusy() {
    std::lock_guard<KxMutex> lock(m_mutex);
    while (auto* node = m_busy.first()) {
        node->value->onBusyList = false;
        m_busy.remove(node);
    }
}

void OrvexXferTokenPool::destroy() {
    std::lock_guard<KxMutex> lock(m_mutex);
    // Both lists point into the token array, so they are emptied before it is deleted.
    while (m_busy.first() != nullptr) {
        m_busy.removeLast();
    }
    while (m_free.first() != nullptr) {
        m_free.removeLast();
    }
    delete[] m_tokens;
    m_tokens = nullptr;
    m_initialized = false;
    m_port = nullptr;
}
