/*
 * Runs the librarian requests of a connected unit: it lists, reads, writes, renames and reorders
 * setlists, presets and impulse responses, and locks the front panel. A typical call looks in the
 * cache, builds a keyed dictionary, sends it through runRequest, lets a read callback check the
 * reply's type, then updates the cache and posts a change to the owner's notification center. Jobs
 * that need several requests in one piece hold m_mutex themselves and call transact. The caches
 * have their own m_cacheMutex, which is released before a request is sent; where both are held,
 * m_mutex is taken first, and new code must keep that order.
 */
#include "devlib/services/OrvexLibrarianService.h"

#include "devlib/codec/KxVariantMsgPack.h"
#include "devlib/services/KxOrvexIrChecksum.h"
#include "devlib/services/OrvexNotifyService.h"
#include "devlib/services/OrvexServiceErr.h"
#include "edlib/KxEdLibNotificationCenter.h"
#include "edlib/presets/KxOrvexDefaultBlob.h"
#include "edlib/presets/KxOrvexModelHelpers.h"
#include "foundation/KxThreadPool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The opcode goes out with each request on kChannel. One list request serves several callers:
// opcode 0 answers both the setlist count and the setlist names, and opcode 1 answers the preset
// count, the preset names and the list that a reorder starts from.
constexpr std::uint8_t kOpSetlists = 0;
constexpr std::uint8_t kOpPresets = 1;
constexpr std::uint8_t kOpPresetOrder = 2;
constexpr std::uint8_t kOpRenameSetlist = 3;
constexpr std::uint8_t kOpReadPreset = 4;
constexpr std::uint8_t kOpWritePreset = 5;
constexpr std::uint8_t kOpRenamePreset = 6;
constexpr std::uint8_t kOpWriteNamedPreset = 8;
constexpr std::uint8_t kOpWriteIr = 9;
constexpr std::uint8_t kOpRenameIr = 10;
constexpr std::uint8_t kOpIrSamples = 11;
constexpr std::uint8_t kOpIrInfo = 12;
constexpr std::uint8_t kOpIrList = 13;
constexpr std::uint8_t kOpDeleteIr = 15;
constexpr std::uint8_t kOpClearPreset = 16;
constexpr std::uint8_t kOpUnlockUi = 254;
constexpr std::uint8_t kOpLockUi = 255;

// Dictionary keys shared by requests and replies. Name, channels and length code are written by
// writeIr and read back by readIr, so both directions must use the same numbers.
constexpr std::uint32_t kKeySetlist = 107;
constexpr std::uint32_t kKeyPreset = 108;
constexpr std::uint32_t kKeyName = 109;
constexpr std::uint32_t kKeyData = 110;
constexpr std::uint32_t kKeyIr = 112;
constexpr std::uint32_t kKeyChecksum = 113;
constexpr std::uint32_t kKeyChannels = 114;
constexpr std::uint32_t kKeyLengthCode = 115;
constexpr std::uint32_t kKeyReplyKind = 103;

// Negative results mean failure throughout, and callers test for below zero. These values are
// raised here; most pass through a read callback or mapResult before the caller sees them.
constexpr std::int32_t kIndexBeyond = -3;
constexpr std::int32_t kLockRefused = -6;
constexpr std::int32_t kNoMemory = -9;
constexpr std::int32_t kBadReply = -2002;
// Covers more than an index past the last slot: writeIr also returns it for a null record and for
// a sample count that has no length code.
constexpr std::int32_t kIrBeyondCache = -4;
constexpr std::int32_t kIrSlotEmpty = -8215;

constexpr std::uint32_t kPresetRenamed = 6;
constexpr std::uint32_t kSetlistRenamed = 2;
constexpr std::uint64_t kEchoWindowMs = 2000;

constexpr int kLockTries = 4;
constexpr std::int32_t kLockRetryMs = 250;
// The number of blank setlist entries made at construction. It lets preset lists of setlists 0 to
// 7 be cached before the setlist list itself has been read.
constexpr int kInitialSetlists = 8;
// The most setlists a request can name: an index goes out as 8 bits.
constexpr std::uint32_t kWireIndices = 256;

// The impulse-response record: name[32], length, channels, samples, 4 zero bytes.
constexpr std::uint32_t kIrNameSize = 32;
constexpr std::uint32_t kIrLengthOffset = 32;
constexpr std::uint32_t kIrChannelsOffset = 36;
constexpr std::uint32_t kIrSamplesOffset = 40;
// Bytes of a record besides the samples: the 40 that come before them and the 4 zero bytes after.
// A record of 1024 samples takes 44 + 4 * 1024 = 4140 bytes.
constexpr std::uint32_t kIrRecordExtra = 44;

// Returns the value slot for a field so that the caller can assign to it. The order number is
// packed into the key beside the id, so callers number the fields in the order they belong in;
// gaps are allowed, as writeIr shows by going from 1 to 3. A fresh variant may be passed, since
// anything that is not a dictionary is turned into one, losing its old value.
KxVariant& entry(KxVariant& dictionary, int order, std::uint32_t id) {
    if (dictionary.type() != KxVariant::TypeDictionary) {
        dictionary.setToDictionary();
    }
    return dictionary.valueForKey(KxVariantMakeKey(order, static_cast<int>(id)));
}

// Keeps the low 8 bits without complaint: 255 stays 255, but 256 becomes 0 and 300 becomes 44. A
// caller that must not reach another slot has to check the range first.
KxVariant u8(std::uint32_t value) {
    return KxVariant(static_cast<std::uint8_t>(value));
}

KxVariant bytesOf(const void* data, std::uint32_t length) {
    KxVariant bytes;
    bytes.setToBuffer();
    bytes.setBufferData(data, length);
    return bytes;
}

KxVariant emptyDictionary() {
    KxVariant dictionary;
    dictionary.setToDictionary();
    return dictionary;
}

// Setlist and preset take orders 0 and 1, so fields added to this body start at order 2.
KxVariant location(std::uint32_t setlist, std::uint32_t preset) {
    KxVariant request;
    entry(request, 0, kKeySetlist) = u8(setlist);
    entry(request, 1, kKeyPreset) = u8(preset);
    return request;
}

KxVariant setlistRequest(std::uint32_t setlist) {
    KxVariant request;
    entry(request, 0, kKeySetlist) = u8(setlist);
    return request;
}

// The index must be one taken from the IR list, or one already checked against the slots, because
// it is cut to 8 bits here.
KxVariant irRequest(std::uint16_t index) {
    KxVariant request;
    entry(request, 0, kKeyIr) = u8(index);
    return request;
}

// Names in list replies count as present only in this form. A value of TypeString is not accepted
// by parseNameEntry and leaves the name invalid.
bool isRawString(const KxVariant& value) {
    return value.type() == KxVariant::TypeBuffer;
}

// A null reply, or a string without data: what the unit answers for nothing.
bool isNothing(const KxVariant& value) {
    return value.isNull() || (value.type() == KxVariant::TypeBuffer && value.count() == 0) ||
           (value.type() == KxVariant::TypeString && value.stringValue().isEmpty());
}

// The base of most change posts. Callers add their own indices and names to the copy they get.
KxVariant changeInfo() {
    KxVariant info;
    info.setToDictionary();
    info.valueForKey("onDevice") = KxVariant(false);
    return info;
}

KxVariant presetInfo(std::uint32_t setlist, std::uint32_t preset) {
    KxVariant info = changeInfo();
    info.valueForKey("setlistIndex") = KxVariant(setlist);
    info.valueForKey("presetIndex") = KxVariant(preset);
    return info;
}

// Names pass through here before they are sent, and the same cleaned text is used in the post that
// follows, so listeners see what went to the unit and not what the caller typed.
KxString sanitized(const KxString& name) {
    return KxOrvexSanitizePresetName(name, OrvexLibrarianService::kNameLimit);
}

} // namespace

// The cache starts with blank entries and m_setlistsValid false, so the first question about
// setlists goes to the unit.
OrvexLibrarianService::OrvexLibrarianService(IOrvexServiceOwner* owner, IDevicePort* port,
                                             DEVHANDLE deviceHandle, std::uint32_t firmwareVersion,
                                             std::uint32_t serviceValue)
    : OrvexServiceBase(owner, port, deviceHandle, firmwareVersion, serviceValue) {
    setName("Librarian");
    resetSetlistCache(kInitialSetlists);
}

OrvexLibrarianService::~OrvexLibrarianService() {
    // The receive thread calls handleMessage: it ends before the caches go.
    close();
    // Frees entries that were cached after close() emptied the list. If there were none, the loop
    // has nothing to delete.
    clearSetlistCache();
}

// Answers from an earlier connection must not be served on the new one, so the flags drop before
// the base class opens. The setlist entries stay as places for preset lists to be cached in.
std::int32_t OrvexLibrarianService::open() {
    m_quiet = false;
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        m_setlistsValid = false;
        m_irsValid = false;
    }
    return OrvexServiceBase::open();
}

// Deletes the setlist entries together with the preset lists they hold. The IR entries stay in
// memory but are marked invalid, which is enough to make ensureIrList read them again.
std::int32_t OrvexLibrarianService::close() {
    clearSetlistCache();
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        m_irsValid = false;
    }
    m_quiet = false;
    return OrvexServiceBase::close();
}

std::int32_t OrvexLibrarianService::handshake() {
    return handshakeWithPool();
}

std::int32_t OrvexLibrarianService::reset() {
    return resetWithPool();
}

std::int32_t OrvexLibrarianService::handleMessage(const CommonHeader& header, const std::uint8_t* payload) {
    return handleReplyMessage(header, payload);
}

// Passes a late reply to the token pool, changing its kind on the way when the pool would misread
// it. Without a pool there is no request to complete, so the payload is dropped.
void OrvexLibrarianService::handleDeferredReply(const KxVariant& payload) {
    OrvexXferTokenPool* pool = tokenPool();
    if (pool == nullptr) {
        return;
    }
    if (payload.valueForKey(kKeyReplyKind).toUInt32() != 1) {
        pool->handleReply(payload);
        return;
    }
    // A direct reply of kind 1 only says "accepted"; a deferred one of any kind but 0 is a
    // refusal, which the pool completes for every kind from 2 up.
    KxVariant refusal = payload;
    refusal.valueForKey(kKeyReplyKind) = KxVariant(static_cast<std::uint32_t>(2));
    pool->handleReply(refusal);
}

// Sends one request and waits for its reply without taking m_mutex or checking the connection.
// Callers do both first, and the token pool must exist, as the pointer is used without a test.
std::int32_t OrvexLibrarianService::transact(std::uint8_t opcode, const KxVariant& request,
                                             KxVariant& reply) {
    return tokenPool()->transact(kChannel, opcode, request, reply);
}

// Does nothing when there is no owner or the owner has no center, so callers can post without
// checking.
void OrvexLibrarianService::postChange(const char* name, const KxVariant& info) {
    KxEdLibNotificationCenter* center = m_owner != nullptr ? m_owner->notificationCenter() : nullptr;
    if (center != nullptr) {
        center->postNotification(name, nullptr, &info, false);
    }
}

// Fills in the channel, opcode and body only. Callers that need a precondition, a step before
// sending or a look at the reply set ready, before and read on the result.
OrvexServiceBase::Request OrvexLibrarianService::makeRequest(std::uint8_t opcode, KxVariant body) {
    Request request;
    request.channel = kChannel;
    request.opcode = opcode;
    request.body = std::move(body);
    return request;
}

// ---- Setlists and presets

std::int32_t OrvexLibrarianService::getSetlistCount(std::uint32_t& count) {
    count = 0;
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        if (m_setlistsValid) {
            count = static_cast<std::uint32_t>(m_setlists.count());
            return 0;
        }
    }
    Request request = makeRequest(kOpSetlists, KxVariant());
    // The callback captures locals by reference, so it must have run by the time runRequest
    // returns. That holds for the other read callbacks here too.
    request.read = [&](KxVariant& reply) {
        if (reply.type() != KxVariant::TypeArray) {
            return kBadReply;
        }
        count = static_cast<std::uint32_t>(reply.count());
        cacheSetlistList(reply);
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexLibrarianService::getSetlistName(std::uint32_t setlist, KxString& name) {
    name = KxString();
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        // The list can be valid while a single name is not: renameSetlist clears just that name's
        // flag, and the next call for it reads the list again.
        if (m_setlistsValid && setlist < static_cast<std::uint32_t>(m_setlists.count()) &&
            m_setlists.at(static_cast<int>(setlist))->nameValid) {
            name = m_setlists.at(static_cast<int>(setlist))->name;
            return 0;
        }
    }
    Request request = makeRequest(kOpSetlists, KxVariant());
    request.read = [&](KxVariant& reply) {
        if (reply.type() != KxVariant::TypeArray) {
            return kBadReply;
        }
        // The index is checked against the fresh reply, so with 8 setlists an index of 8 gives
        // kIndexBeyond, while 7 is the last one accepted.
        if (setlist >= static_cast<std::uint32_t>(reply.count())) {
            return kIndexBeyond;
        }
        const KxVariant& element = reply.itemAt(static_cast<int>(setlist));
        const FILENODE node = parseNameEntry(element);
        // An entry without a usable name fails the call before cacheSetlistList runs, so the cache
        // keeps what it had.
        if (element.type() != KxVariant::TypeDictionary || !node.nameValid) {
            return kBadReply;
        }
        name = node.name;
        cacheSetlistList(reply);
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexLibrarianService::getPresetCount(std::uint32_t setlist, std::uint32_t& count) {
    count = 0;
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        // m_setlistsValid is not asked for here. Preset lists carry their own flag and can be
        // cached while the setlist names are still unknown.
        if (setlist < static_cast<std::uint32_t>(m_setlists.count()) &&
            m_setlists.at(static_cast<int>(setlist))->presetsValid) {
            count = static_cast<std::uint32_t>(m_setlists.at(static_cast<int>(setlist))->presets.count());
            return 0;
        }
    }
    Request request = makeRequest(kOpPresets, setlistRequest(setlist));
    request.read = [&](KxVariant& reply) {
        if (reply.type() != KxVariant::TypeArray) {
            return kBadReply;
        }
        count = static_cast<std::uint32_t>(reply.count());
        cachePresetList(setlist, reply);
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexLibrarianService::getPresetName(std::uint32_t setlist, std::uint32_t preset,
                                                  KxString& name) {
    name = KxString();
    // A miss gives a node whose name is not valid, so an unknown setlist, a preset past the end
    // and an invalidated name all lead to the same request.
    const FILENODE cached = getCachedPresetEntry(setlist, preset);
    if (cached.nameValid) {
        name = cached.name;
        return 0;
    }
    Request request = makeRequest(kOpPresets, setlistRequest(setlist));
    request.read = [&](KxVariant& reply) {
        if (reply.type() != KxVariant::TypeArray) {
            return kBadReply;
        }
        if (preset >= static_cast<std::uint32_t>(reply.count())) {
            return kIndexBeyond;
        }
        const KxVariant& element = reply.itemAt(static_cast<int>(preset));
        if (element.type() != KxVariant::TypeDictionary) {
            return kBadReply;
        }
        // The list is cached before the wanted name is checked. One nameless entry then fails this
        // call but still leaves the other names and the count usable.
        cachePresetList(setlist, reply);
        const FILENODE node = parseNameEntry(element);
        if (!node.nameValid) {
            return kBadReply;
        }
        name = node.name;
        return 0;
    };
    return runRequest(request);
}

std::int32_t OrvexLibrarianService::getPresetProperties(std::uint32_t, std::uint32_t, std::uint32_t out[2]) {
    out[0] = 0;
    out[1] = 0;
    std::lock_guard<KxMutex> lock(m_mutex);
    return isConnected(false) ? kIndexBeyond : kLibNotConnected;
}

// Appends the preset's data to blob and reports through empty whether the slot held any. For an
// empty slot the caller still gets a usable preset, the default blob.
std::int32_t OrvexLibrarianService::readPreset(std::uint32_t setlist, std::uint32_t preset, KxBuffer& blob,
                                               bool& empty) {
    // The result is appended, so old content is cleared first or it would stand before the new
    // data. A read-only buffer is left as it is.
    if (!blob.isReadOnly()) {
        blob.reset();
    }
    empty = false;
    Request request = makeRequest(kOpReadPreset, location(setlist, preset));
    request.read = [&](KxVariant& reply) {
        if (reply.type() == KxVariant::TypeBuffer && reply.count() > 0) {
            return blob.append(reply.binaryData(), static_cast<std::uint32_t>(reply.count())) ? 0 : kNoMemory;
        }
        // A buffer of zero length gets this far and counts as an empty slot. A reply with real
        // content of another type is an error and is not taken for an empty one.
        if (!isNothing(reply)) {
            return kBadReply;
        }
        if (!blob.append(KxOrvexDefaultBlob, KxOrvexDefaultBlobLength)) {
            return kNoMemory;
        }
        empty = true;
        return 0;
    };
    return runRequest(request);
}

// A null name means data only and selects the plain write opcode. With a name, the request also
// carries key 109 and uses the opcode for a named write.
std::int32_t OrvexLibrarianService::writePreset(std::uint32_t setlist, std::uint32_t preset,
                                                const KxBuffer& blob, const KxString* name) {
    const KxString deviceName = name != nullptr ? sanitized(*name) : KxString();
    KxVariant body = location(setlist, preset);
    if (name != nullptr) {
        entry(body, 2, kKeyName) = KxVariant(deviceName);
    }
    entry(body, 3, kKeyData) = bytesOf(blob.data(), blob.length());
    Request request = makeRequest(name != nullptr ? kOpWriteNamedPreset : kOpWritePreset, std::move(body));
    // The callback captures this local copy, so the pointer tested for ready is the same one that
    // before uses. before must not run when ready is false, as it does not test for null.
    OrvexNotifyService* notify = m_notify;
    request.ready = notify != nullptr;
    // Asks the notify service to pass over the unit's rename notification for 2000 ms. Listeners
    // hear of the change from the posts below, and would otherwise risk hearing of it twice.
    request.before = [notify] { notify->ignoreNotification(kPresetRenamed, true, kEchoWindowMs); };
    const std::int32_t result = runRequest(request);
    if (result >= 0) {
        // Done even when no name was sent and even when m_quiet is set. The flag silences the
        // posts, but the cached name has to be read again either way.
        invalidatePresetName(setlist, preset);
        if (!m_quiet) {
            postChange("Librarian_OrvexPresetChanged", presetInfo(setlist, preset));
            if (name != nullptr) {
                KxVariant info = presetInfo(setlist, preset);
                info.valueForKey("name") = KxVariant(deviceName);
                postChange("Librarian_OrvexPresetRenamed", info);
            }
        }
    }
    return result;
}

// Differs from a named write in that it sends no data and posts its change whatever m_quiet says.
std::int32_t OrvexLibrarianService::renamePreset(std::uint32_t setlist, std::uint32_t preset,
                                                 const KxString& name) {
    const KxString deviceName = sanitized(name);
    KxVariant body = location(setlist, preset);
    entry(body, 2, kKeyName) = KxVariant(deviceName);
    Request request = makeRequest(kOpRenamePreset, std::move(body));
    OrvexNotifyService* notify = m_notify;
    request.ready = notify != nullptr;
    request.before = [notify] { notify->ignoreNotification(kPresetRenamed, true, kEchoWindowMs); };
    const std::int32_t result = runRequest(request);
    if (result >= 0) {
        // The cached name is marked invalid and not replaced, so the next getPresetName takes it
        // from the unit.
        invalidatePresetName(setlist, preset);
        KxVariant info = presetInfo(setlist, preset);
        info.valueForKey("name") = KxVariant(deviceName);
        postChange("Librarian_OrvexPresetRenamed", info);
    }
    return result;
}

std::int32_t OrvexLibrarianService::renameSetlist(std::uint32_t setlist, const KxString& name) {
    const KxString deviceName = sanitized(name);
    KxVariant body = setlistRequest(setlist);
    entry(body, 1, kKeyName) = KxVariant(deviceName);
    Request request = makeRequest(kOpRenameSetlist, std::move(body));
    OrvexNotifyService* notify = m_notify;
    request.ready = notify != nullptr;
    request.before = [notify] { notify->ignoreNotification(kSetlistRenamed, true, kEchoWindowMs); };
    const std::int32_t result = runRequest(request);
    if (result >= 0) {
        invalidateSetlistName(setlist);
        KxVariant info = changeInfo();
        info.valueForKey("setlistIndex") = KxVariant(setlist);
        info.valueForKey("name") = KxVariant(deviceName);
        postChange("Librarian_OrvexSetlistRenamed", info);
    }
    return result;
}

std::int32_t OrvexLibrarianService::clearPreset(std::uint32_t setlist, std::uint32_t preset) {
    Request request = makeRequest(kOpClearPreset, location(setlist, preset));
    OrvexNotifyService* notify = m_notify;
    request.ready = notify != nullptr;
    request.before = [notify] { notify->ignoreNotification(kPresetRenamed, true, kEchoWindowMs); };
    const std::int32_t result = runRequest(request);
    if (result >= 0) {
        // The post below names the preset "New Preset", but that text is not put in the cache. A
        // later getPresetName asks the unit what the cleared slot is called.
        invalidatePresetName(setlist, preset);
        if (!m_quiet) {
            postChange("Librarian_OrvexPresetChanged", presetInfo(setlist, preset));
            KxVariant info = presetInfo(setlist, preset);
            info.valueForKey("name") = KxVariant("New Preset");
            postChange("Librarian_OrvexPresetRenamed", info);
        }
    }
    return result;
}

// Gives the full list with a valid name for each preset, from the cache or from the unit. The
// caller must hold m_mutex and have checked the connection, because transact is used directly. On
// kBadReply the list may be partly filled and must not be used.
std::int32_t OrvexLibrarianService::presetList(std::uint32_t setlist, KxArray<FILENODE>& list) {
    if (copyCachedPresetList(setlist, list)) {
        return 0;
    }
    KxVariant reply;
    const std::int32_t result = transact(kOpPresets, setlistRequest(setlist), reply);
    if (result < 0) {
        return result;
    }
    if (reply.type() != KxVariant::TypeArray) {
        return kBadReply;
    }
    cachePresetList(setlist, reply);
    // Read from the reply itself, which the cache may not hold (a setlist beyond 255).
    list.removeAll();
    for (int i = 0; i < reply.count(); ++i) {
        const FILENODE node = parseNameEntry(reply.itemAt(i));
        if (!node.nameValid) {
            return kBadReply;
        }
        list.append(node);
    }
    return result;
}

// Sends a whole setlist back to the unit. The place in the array gives the new order and the key
// in each one-pair dictionary gives the preset's listed index: moving the first of A, B, C to the
// end sends 1: B, 2: C, 0: A.
std::int32_t OrvexLibrarianService::sendPresetList(std::uint32_t setlist, const KxArray<FILENODE>& list) {
    KxVariant order;
    order.setToArray();
    for (int i = 0; i < list.count(); ++i) {
        KxVariant element;
        element.setToDictionary();
        element.valueForKey(KxVariant(list.at(i).index)) = KxVariant(list.at(i).name);
        if (!order.arrayValue()->append(element)) {
            return kIndexBeyond;
        }
    }
    KxBuffer packed;
    // The list is packed on its own and travels as a byte string inside the request. Values and
    // keys use fixed-width encoding, so small indices are not shortened.
    if (!KxVariantToMsgPack(order, &packed, KxMsgPackFixedWidthValues | KxMsgPackFixedWidthKeys)) {
        return kIndexBeyond;
    }
    KxVariant request = setlistRequest(setlist);
    entry(request, 1, kKeyData) = bytesOf(packed.data(), packed.length());
    KxVariant reply;
    return transact(kOpPresetOrder, request, reply);
}

namespace {

// The entry at source goes to target; those between move one place towards source.
template <typename T> void rotate(KxArray<T>& list, std::uint32_t source, std::uint32_t target) {
    // A copy is needed because the first step of either loop overwrites this place. With A, B, C,
    // D, source 0 and target 2 give B, C, A, D, while source 3 and target 1 give A, D, B, C.
    const T moved = list.at(static_cast<int>(source));
    if (source < target) {
        for (std::uint32_t i = source; i < target; ++i) {
            list.at(static_cast<int>(i)) = list.at(static_cast<int>(i + 1));
        }
    } else {
        // Runs downwards so that each entry is copied before its own place is overwritten.
        for (std::uint32_t i = source; i > target; --i) {
            list.at(static_cast<int>(i)) = list.at(static_cast<int>(i - 1));
        }
    }
    list.at(static_cast<int>(target)) = moved;
}

} // namespace

std::int32_t OrvexLibrarianService::movePreset(std::uint32_t setlist, std::uint32_t source,
                                               std::uint32_t target) {
    if (source == target) {
        return 0;
    }
    // Held from reading the list until the new order is sent. If another request could change the
    // list in between, the old names and order would be written over that change.
    std::unique_lock<KxMutex> lock(m_mutex);
    if (!isConnected(false)) {
        return kLibNotConnected;
    }
    KxArray<FILENODE> list;
    std::int32_t result = presetList(setlist, list);
    if (result >= 0 && list.count() > 0) {
        const auto count = static_cast<std::uint32_t>(list.count());
        if (source >= count || target >= count) {
            result = kIndexBeyond;
        } else {
            rotate(list, source, target);
            result = sendPresetList(setlist, list);
        }
    }
    // Unlocked before the cache is updated and the change is posted, so listeners are not called
    // while requests are blocked.
    lock.unlock();
    result = mapResult(result);
    if (result >= 0) {
        // The cached list gets the same rotation that was sent, which spares a new read.
        cacheMovePreset(setlist, source, target);
        KxVariant info = changeInfo();
        info.valueForKey("setlistIndex") = KxVariant(setlist);
        info.valueForKey("source") = KxVariant(source);
        info.valueForKey("target") = KxVariant(target);
        postChange("Librarian_OrvexPresetMoved", info);
    }
    return result;
}

// Renames many presets with one message by sending the list back in its old order with new names.
// Names are matched by position, and the cached list is dropped afterwards. It posts no change.
std::int32_t OrvexLibrarianService::renamePresets(std::uint32_t setlist, const KxArray<KxString>& names) {
    std::unique_lock<KxMutex> lock(m_mutex);
    if (!isConnected(false)) {
        return kLibNotConnected;
    }
    KxArray<FILENODE> list;
    std::int32_t result = presetList(setlist, list);
    if (result >= 0 && list.count() > 0) {
        // Stops at the shorter of the two. With 3 presets and 2 names the third keeps its name,
        // and extra names are ignored.
        for (int i = 0; i < list.count() && i < names.count(); ++i) {
            list.at(i).name = sanitized(names.at(i));
        }
        result = sendPresetList(setlist, list);
    }
    lock.unlock();
    result = mapResult(result);
    if (result >= 0) {
        invalidatePresetList(setlist);
    }
    return result;
}

// ---- Front panel

std::int32_t OrvexLibrarianService::lockDeviceUi() {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (m_uiLockCount != 0) {
        ++m_uiLockCount;
        return 0;
    }
    if (!isConnected(false)) {
        return kLibNotConnected;
    }
    std::int32_t result = kLockRefused;
    // Makes up to 4 tries with 250 ms between them, so a unit that keeps refusing costs 750 ms of
    // waiting on top of the requests. m_mutex is held all that time and other requests wait.
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
        if (attempt > 0) {
            KxSleep(kLockRetryMs);
        }
        KxVariant reply;
        // Success here is exactly 0. Any other result counts as a refusal and is replaced by
        // kLockRefused once the tries are used up.
        if (transact(kOpLockUi, emptyDictionary(), reply) == 0) {
            result = 0;
            break;
        }
    }
    result = mapResult(result);
    if (result >= 0) {
        ++m_uiLockCount;
    }
    return result;
}

// Takes back one lock and sends the request when the last one goes: a count of 3 drops to 2 with
// nothing sent, and a count of 1 sends it. A call with no lock held returns 0.
std::int32_t OrvexLibrarianService::unlockDeviceUi(bool force) {
    std::lock_guard<KxMutex> lock(m_mutex);
    if (force) {
        // Makes the step below treat this as the last lock, whatever the count was. The request
        // goes out even if nothing was locked here, and the count ends at 0.
        m_uiLockCount = 1;
    }
    const std::int32_t result =
        m_uiLockCount == 1 ? runRequest(makeRequest(kOpUnlockUi, emptyDictionary())) : 0;
    // The count drops whatever the request returned, and the test keeps it from falling below 0.
    if (m_uiLockCount > 0) {
        --m_uiLockCount;
    }
    return result;
}

// ---- Impulse responses

std::int32_t OrvexLibrarianService::refreshIrList() {
    KxVariant list;
    Request request = makeRequest(kOpIrList, KxVariant());
    request.read = [&](KxVariant& reply) {
        // A unit without impulse responses answers with nothing. That is a success: list stays
        // null and the cache becomes valid with all slots empty.
        if (isNothing(reply)) {
            return 0;
        }
        if (reply.type() != KxVariant::TypeArray) {
            return kBadReply;
        }
        list = std::move(reply);
        return 0;
    };
    const std::int32_t result = runRequest(request);
    cacheIrList(result >= 0 ? &list : nullptr);
    return result;
}

std::int32_t OrvexLibrarianService::ensureIrList() {
    bool valid;
    {
        // The flag is copied and the lock released before the request, so m_cacheMutex is not held
        // while waiting for the unit.
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        valid = m_irsValid;
    }
    return valid ? 0 : refreshIrList();
}

// The common first step of reading, renaming and deleting. It separates an index outside the slots
// (kIrBeyondCache) from a slot that holds nothing (kIrSlotEmpty), so on 0 the caller has an index
// the unit listed.
std::int32_t OrvexLibrarianService::irEntry(std::uint32_t index, FILENODE& entry) {
    const std::int32_t listed = ensureIrList();
    if (listed < 0) {
        return listed;
    }
    if (!getCachedIr(index, entry)) {
        return kIrBeyondCache;
    }
    return entry.index == kNoIndex ? kIrSlotEmpty : 0;
}

// Used after a write or a delete, when a slot may have been filled or emptied. The next irEntry
// reads the whole list again.
void OrvexLibrarianService::dropIrCache() {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    m_irs.removeAll();
    m_irsValid = false;
}

// Counts slots, not stored impulse responses: the cache is filled to kIrSlots entries whatever the
// unit lists, so empty slots are included.
std::int32_t OrvexLibrarianService::getIrCount(std::uint32_t& count) {
    count = 0;
    {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        if (m_irsValid) {
            count = static_cast<std::uint32_t>(m_irs.count());
            return 0;
        }
    }
    const std::int32_t result = refreshIrList();
    if (result >= 0) {
        std::lock_guard<KxMutex> lock(m_cacheMutex);
        count = static_cast<std::uint32_t>(m_irs.count());
    }
    return result;
}

std::int32_t OrvexLibrarianService::getIrInfo(std::uint32_t index, KxString& name) {
    name = KxString();
    FILENODE node;
    std::int32_t result = irEntry(index, node);
    if (result < 0) {
        return result;
    }
    // The list may give an index without a name. In that case the name is requested by itself and
    // put in the cache for the next call.
    if (node.nameValid) {
        name = node.name;
        return 0;
    }
    Request request = makeRequest(kOpIrInfo, irRequest(node.index));
    request.read = [&](KxVariant& reply) {
        name = KxStringFromBinaryVariant(reply.valueForKey(kKeyName));
        cacheIrName(index, name);
        return 0;
    };
    return runRequest(request);
}

namespace {

// The unit describes a sample count by a code, and codeOfLength is the reverse. A new size must be
// added to both; 0 stands for unknown on either side.
std::uint32_t lengthOfCode(std::uint32_t code) {
    switch (code) {
    case 1:
        return 512;
    case 2:
        return 1024;
    case 3:
        return 2048;
    default:
        return 0;
    }
}

std::uint8_t codeOfLength(std::int32_t length) {
    switch (length) {
    case 512:
        return 1;
    case 1024:
        return 2;
    case 2048:
        return 3;
    default:
        return 0;
    }
}

} // namespace

// Builds one block from two replies, the info and the samples. On success the caller owns the
// block, which comes from calloc and must go to free. On failure record stays null and size 0.
std::int32_t OrvexLibrarianService::readIr(std::uint32_t index, std::uint8_t*& record, std::int32_t& size) {
    record = nullptr;
    size = 0;
    FILENODE node;
    std::int32_t result = irEntry(index, node);
    if (result < 0) {
        return result;
    }
    // One lock covers both requests, so no other request made under m_mutex can replace the
    // impulse response between its info and its samples.
    std::unique_lock<KxMutex> lock(m_mutex);
    if (!isConnected(false)) {
        return kLibNotConnected;
    }
    KxVariant info;
    result = transact(kOpIrInfo, irRequest(node.index), info);
    if (result < 0) {
        return mapResult(result);
    }
    const KxString name = KxStringFromBinaryVariant(info.valueForKey(kKeyName));
    const std::uint32_t channels = info.valueForKey(kKeyChannels).toUInt32();
    const std::uint32_t length = lengthOfCode(info.valueForKey(kKeyLengthCode).toUInt32());
    KxVariant samples;
    result = transact(kOpIrSamples, irRequest(node.index), samples);
    lock.unlock();
    if (result < 0) {
        return mapResult(result);
    }
    // Checked before the copy, which takes 4 * length bytes from the reply. A longer reply is
    // accepted and the rest ignored. With an unknown length code the need is 0 bytes and the
    // record has no samples.
    if (samples.type() != KxVariant::TypeBuffer || static_cast<std::uint32_t>(samples.count()) < 4 * length) {
        return mapResult(kBadReply);
    }
    const std::uint32_t bytes = kIrRecordExtra + 4 * length;
    // Zeroed memory supplies the end of the name, the padding after it and the 4 bytes behind the
    // samples, none of which are written below.
    auto* block = static_cast<std::uint8_t*>(std::calloc(1, bytes));
    if (block == nullptr) {
        return mapResult(kNoMemory);
    }
    // At most 31 bytes, so the 32-byte field keeps a zero at the end. A longer name is cut by
    // bytes, not by characters.
    const std::uint32_t nameLength =
        name.byteLength() < kIrNameSize - 1 ? name.byteLength() : kIrNameSize - 1;
    std::memcpy(block, name.c_str(), nameLength);
    const auto recordLength = static_cast<std::int32_t>(length);
    // Copied bytewise, as are the other numbers, because a byte block promises no alignment for
    // wider types. writeIr reads them the same way.
    std::memcpy(block + kIrLengthOffset, &recordLength, sizeof recordLength);
    std::memcpy(block + kIrChannelsOffset, &channels, sizeof channels);
    if (length > 0) {
        std::memcpy(block + kIrSamplesOffset, samples.binaryData(), 4 * length);
    }
    record = block;
    size = static_cast<std::int32_t>(bytes);
    return mapResult(result);
}

// Sends a record laid out as readIr builds it. There is no size argument, so the caller must
// supply at least 40 + 4 * length bytes, where length is the number stored in the record.
std::int32_t OrvexLibrarianService::writeIr(std::uint32_t index, const std::uint8_t* record) {
    if (record == nullptr) {
        return kIrBeyondCache;
    }
    std::int32_t length;
    std::memcpy(&length, record + kIrLengthOffset, sizeof length);
    const std::uint8_t code = codeOfLength(length);
    // The record is checked before the IR list is read, so a record the unit cannot take costs
    // no request.
    if (code == 0) {
        return kIrBeyondCache;
    }
    // Without the list the asked index would go out cut to 8 bits, into another slot.
    const std::int32_t listed = ensureIrList();
    if (listed < 0) {
        return listed;
    }
    FILENODE node;
    // An empty slot is a valid target here, unlike in irEntry, which is why the cache is asked
    // directly.
    if (!getCachedIr(index, node)) {
        return kIrBeyondCache;
    }
    // An empty slot has no index of its own, so the asked one is used. getCachedIr has already
    // refused anything past the last slot.
    const std::uint32_t deviceIndex = node.index == kNoIndex ? index : node.index;
    std::uint32_t channels;
    std::memcpy(&channels, record + kIrChannelsOffset, sizeof channels);
    const std::uint8_t* samples = record + kIrSamplesOffset;
    // Searches 31 bytes and not 32. A name without an end mark is then cut at 31, the same limit
    // readIr applies, and the search stays inside the field.
    const void* nameEnd = std::memchr(record, 0, kIrNameSize - 1);
    const std::size_t nameLength =
        nameEnd != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nameEnd) - record)
                           : kIrNameSize - 1;
    KxString recordName;
    recordName.assignBytes(reinterpret_cast<const char*>(record), nameLength);
    const KxString deviceName = sanitized(recordName);

    KxVariant body;
    entry(body, 0, kKeyIr) = u8(deviceIndex);
    // Taken over the samples alone, so a changed name or channel count does not alter it.
    entry(body, 1, kKeyChecksum) = KxVariant(KxOrvexIrChecksum(samples, static_cast<std::uint32_t>(length)));
    entry(body, 3, kKeyName) = KxVariant(deviceName);
    entry(body, 4, kKeyChannels) = u8(channels);
    entry(body, 5, kKeyLengthCode) = KxVariant(code);
    entry(body, 6, kKeyData) = bytesOf(samples, 4 * static_cast<std::uint32_t>(length));
    const std::int32_t result = runRequest(makeRequest(kOpWriteIr, std::move(body)));
    if (result >= 0) {
        // The slot may have been empty before, so the whole list is read again rather than one
        // name patched.
        dropIrCache();
        KxVariant info = changeInfo();
        info.valueForKey("index") = KxVariant(index);
        postChange("Librarian_OrvexIRChanged", info);
        info.valueForKey("name") = KxVariant(deviceName);
        postChange("Librarian_OrvexIRRenamed", info);
    }
    return result;
}

std::int32_t OrvexLibrarianService::renameIr(std::uint32_t index, const KxString& name) {
    FILENODE node;
    std::int32_t result = irEntry(index, node);
    if (result < 0) {
        return result;
    }
    const KxString deviceName = sanitized(name);
    KxVariant body = irRequest(node.index);
    entry(body, 1, kKeyName) = KxVariant(deviceName);
    result = runRequest(makeRequest(kOpRenameIr, std::move(body)));
    if (result >= 0) {
        // Here the new name goes straight into the cache, since the list itself has not changed.
        // Preset and setlist renames mark the name invalid instead.
        cacheIrName(index, deviceName);
        KxVariant info = changeInfo();
        info.valueForKey("index") = KxVariant(index);
        info.valueForKey("name") = KxVariant(deviceName);
        postChange("Librarian_OrvexIRRenamed", info);
    }
    return result;
}

std::int32_t OrvexLibrarianService::deleteIr(std::uint32_t index) {
    FILENODE node;
    std::int32_t result = irEntry(index, node);
    if (result < 0) {
        return result;
    }
    result = runRequest(makeRequest(kOpDeleteIr, irRequest(node.index)));
    if (result >= 0) {
        dropIrCache();
        KxVariant info;
        info.setToDictionary();
        info.valueForKey("index") = KxVariant(index);
        postChange("Librarian_OrvexIRDeleted", info);
    }
    return result;
}

// ---- Caches

OrvexLibrarianService::FILENODE OrvexLibrarianService::parseNameEntry(const KxVariant& element) {
    FILENODE node;
    if (element.type() != KxVariant::TypeDictionary || element.count() == 0) {
        return node;
    }
    KxVariant::Array keys;
    element.getKeys(keys);
    node.index = keys.at(0).toUInt16();
    const KxVariant& value = element.valueForKey(keys.at(0));
    if (isRawString(value)) {
        node.name = KxStringFromBinaryVariant(value);
        node.nameValid = true;
    }
    return node;
}

// Replaces all entries with blank ones, so cached preset lists are lost as well. It calls
// clearSetlistCache with m_cacheMutex already held, which works only because KxMutex can be locked
// again by the same thread.
void OrvexLibrarianService::resetSetlistCache(int count) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    clearSetlistCache();
    for (int i = 0; i < count; ++i) {
        m_setlists.append(new CACHEDSETLIST);
    }
    m_setlistsValid = false;
}

// The array holds plain pointers that this class owns, so each is deleted before the array is
// emptied. No pointer to an entry may be kept beyond the lock.
void OrvexLibrarianService::clearSetlistCache() {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    for (int i = 0; i < m_setlists.count(); ++i) {
        delete m_setlists.at(i);
    }
    m_setlists.removeAll();
    m_setlistsValid = false;
}

// Returns a copy, which stays good after the lock is released. A miss is marked by kNoIndex.
OrvexLibrarianService::FILENODE OrvexLibrarianService::getCachedSetlistEntry(std::uint32_t setlist) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    FILENODE node;
    if (m_setlistsValid && setlist < static_cast<std::uint32_t>(m_setlists.count())) {
        const CACHEDSETLIST* cached = m_setlists.at(static_cast<int>(setlist));
        node.index = cached->index;
        node.name = cached->name;
        node.nameValid = cached->nameValid;
    } else {
        node.index = kNoIndex;
    }
    return node;
}

// Works from the preset list's own flag, so it can answer while the setlist names are invalid. The
// caller must still check nameValid, since a cached preset may have lost its name to a rename.
OrvexLibrarianService::FILENODE OrvexLibrarianService::getCachedPresetEntry(std::uint32_t setlist,
                                                                            std::uint32_t preset) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist < static_cast<std::uint32_t>(m_setlists.count())) {
        const CACHEDSETLIST* cached = m_setlists.at(static_cast<int>(setlist));
        if (cached->presetsValid && preset < static_cast<std::uint32_t>(cached->presets.count())) {
            return cached->presets.at(static_cast<int>(preset));
        }
    }
    FILENODE node;
    node.index = kNoIndex;
    return node;
}

bool OrvexLibrarianService::copyCachedPresetList(std::uint32_t setlist, KxArray<FILENODE>& list) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist >= static_cast<std::uint32_t>(m_setlists.count())) {
        return false;
    }
    const CACHEDSETLIST* cached = m_setlists.at(static_cast<int>(setlist));
    if (!cached->presetsValid) {
        return false;
    }
    for (int i = 0; i < cached->presets.count(); ++i) {
        // One invalid name rejects the whole list. movePreset sends all the names back, so a name
        // left over from before a rename would undo that rename on the unit.
        if (!cached->presets.at(i).nameValid) {
            return false;
        }
    }
    list = cached->presets;
    return true;
}

void OrvexLibrarianService::invalidatePresetName(std::uint32_t setlist, std::uint32_t preset) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist < static_cast<std::uint32_t>(m_setlists.count())) {
        CACHEDSETLIST* cached = m_setlists.at(static_cast<int>(setlist));
        if (preset < static_cast<std::uint32_t>(cached->presets.count())) {
            // Clears the flag and keeps the entry, so the preset count can still come from the
            // cache.
            cached->presets.at(static_cast<int>(preset)).nameValid = false;
        }
    }
}

void OrvexLibrarianService::invalidatePresetList(std::uint32_t setlist) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist < static_cast<std::uint32_t>(m_setlists.count())) {
        m_setlists.at(static_cast<int>(setlist))->presetsValid = false;
    }
}

void OrvexLibrarianService::invalidateSetlistName(std::uint32_t setlist) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist < static_cast<std::uint32_t>(m_setlists.count())) {
        m_setlists.at(static_cast<int>(setlist))->nameValid = false;
    }
}

// Sets the name and its flag together. If the cache was dropped in the meantime the array is empty
// and the name is discarded.
void OrvexLibrarianService::cacheIrName(std::uint32_t index, const KxString& name) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (index < static_cast<std::uint32_t>(m_irs.count())) {
        m_irs.at(static_cast<int>(index)).name = name;
        m_irs.at(static_cast<int>(index)).nameValid = true;
    }
}

void OrvexLibrarianService::cacheMovePreset(std::uint32_t setlist, std::uint32_t source,
                                            std::uint32_t target) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist >= static_cast<std::uint32_t>(m_setlists.count())) {
        return;
    }
    KxArray<FILENODE>& presets = m_setlists.at(static_cast<int>(setlist))->presets;
    const auto count = static_cast<std::uint32_t>(presets.count());
    if (source < count && target < count && source != target) {
        // Entries move whole, so a name marked invalid keeps that mark at its new place. A range
        // check is repeated here because the cached list may be shorter than the one that was
        // sent, or missing.
        rotate(presets, source, target);
    }
}

void OrvexLibrarianService::cacheSetlistList(const KxVariant& list) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    // With an unchanged count the entries are reused and their preset lists survive. With another
    // count everything is rebuilt, and the preset lists have to be read again.
    if (m_setlists.count() != list.count()) {
        resetSetlistCache(list.count());
    }
    for (int i = 0; i < list.count(); ++i) {
        const FILENODE node = parseNameEntry(list.itemAt(i));
        CACHEDSETLIST* cached = m_setlists.at(i);
        cached->index = node.index;
        cached->name = node.name;
        cached->nameValid = node.nameValid;
    }
    m_setlistsValid = true;
}

void OrvexLibrarianService::cachePresetList(std::uint32_t setlist, const KxVariant& list) {
    // The wire names 256 setlists at most; a larger index would only grow the cache.
    if (setlist >= kWireIndices) {
        return;
    }
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    if (setlist >= static_cast<std::uint32_t>(m_setlists.count())) {
        // Growing the cache discards what it held. Caching setlist 5 when there are 3 entries
        // leaves 6 blank ones, without the preset lists of setlists 0 to 2 and with the setlist
        // names invalid.
        resetSetlistCache(static_cast<int>(setlist) + 1);
    }
    CACHEDSETLIST* cached = m_setlists.at(static_cast<int>(setlist));
    cached->presets.removeAll();
    for (int i = 0; i < list.count(); ++i) {
        // Entries without a readable name are stored too, so that positions and the count match
        // the unit.
        cached->presets.append(parseNameEntry(list.itemAt(i)));
    }
    cached->presetsValid = true;
}

// Lays the unit's list out by slot. If it names indices 0 and 5, those two slots are filled and
// the others keep the empty marker. A null list leaves all slots empty and the cache invalid.
void OrvexLibrarianService::cacheIrList(const KxVariant* list) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    m_irs.removeAll();
    m_irsValid = false;
    FILENODE none;
    none.index = kNoIndex;
    // An empty slot counts as having a known name, namely none. What marks it as empty is
    // kNoIndex.
    none.nameValid = true;
    for (int i = 0; i < kIrSlots; ++i) {
        m_irs.append(none);
    }
    if (list == nullptr) {
        return;
    }
    for (int i = 0; i < list->count(); ++i) {
        const FILENODE node = parseNameEntry(list->itemAt(i));
        // An index past the last slot is skipped. If an index appears twice, the later entry
        // replaces the earlier one.
        if (node.index < kIrSlots) {
            m_irs.at(node.index) = node;
        }
    }
    m_irsValid = true;
}

// Call ensureIrList first: with an invalid cache this returns true and a node marked empty, even
// for an index past the last slot, so the caller could not tell that the list was missing.
bool OrvexLibrarianService::getCachedIr(std::uint32_t index, FILENODE& entry) {
    std::lock_guard<KxMutex> lock(m_cacheMutex);
    FILENODE node;
    node.index = kNoIndex;
    if (m_irsValid) {
        if (index >= static_cast<std::uint32_t>(m_irs.count())) {
            return false;
        }
        node = m_irs.at(static_cast<int>(index));
    }
    if (node.index == kNoIndex || node.index == index) {
        entry = node;
        return true;
    }
    // A slot that holds an entry for another index means the cache does not fit the unit's list.
    // Dropping the flag makes the next ensureIrList read it again.
    m_irsValid = false;
    return false;
}
