#pragma once
// The device service on the unit's Librarian port (channel 2): lists, reads, writes, renames,
// moves and clears the presets of the unit's setlists, reads, writes, renames and deletes its
// impulse responses, and locks its front panel while librarian work runs. Setlist and preset
// names and the IR slot list are cached, so lists are read from the unit once; every change it
// makes on the unit is posted as a "Librarian_" notification (no sender, "onDevice" false).
//
// Every operation is synchronous and returns a library code (mapResult). Indices go out as
// unsigned 8-bit values, names cut to 26 characters the unit can show. Two recursive locks: the
// service mutex, held from the connected check until the last reply of an operation has come,
// and the cache mutex, taken inside it.

#include "devlib/services/OrvexServiceBase.h"
#include "edlib/presets/IKxOrvexSetlistService.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxMutex.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <atomic>
#include <cstdint>

class OrvexNotifyService;

class OrvexLibrarianService : public OrvexServiceBase, public IKxOrvexSetlistService {
public:
    static constexpr std::uint16_t kChannel = 2;
    static constexpr std::uint16_t kNoIndex = 0xFFFF;
    static constexpr int kIrSlots = 128;
    static constexpr int kNameLimit = 26;

    // One cached name; index kNoIndex marks an empty slot.
    struct FILENODE {
        std::uint16_t index = 0;
        KxString name;
        bool nameValid = false;
    };

    struct CACHEDSETLIST {
        std::uint16_t index = 0;
        KxString name;
        bool nameValid = false;
        bool presetsValid = false;
        KxArray<FILENODE> presets;
    };

    OrvexLibrarianService(IOrvexServiceOwner* owner, IDevicePort* port, DEVHANDLE deviceHandle,
                          std::uint32_t firmwareVersion, std::uint32_t serviceValue);
    ~OrvexLibrarianService() override;

    // Clear quiet and the validity of the caches, then the base's.
    std::int32_t open() override;
    std::int32_t close() override;
    // 0 when the transfer-token pool exists, else -1; nothing is sent.
    std::int32_t handshake() override;
    // Under the service mutex, clears the firmware version; 0 with a pool, else -1.
    std::int32_t reset() override;
    // Hands the unpacked reply to the pool; always 0.
    std::int32_t handleMessage(const CommonHeader& header, const std::uint8_t* payload) override;

    // The same device's Notify service, not owned; the operations that ask it to drop their
    // echoes answer -8207 without a request while it is null.
    void setNotify(OrvexNotifyService* notify) { m_notify = notify; }
    // While set, clearPreset and writePreset post nothing.
    void setQuiet(bool quiet) { m_quiet = quiet; }
    bool quiet() const { return m_quiet; }

    // The setlist and bundle transfers' calls: the device id connect was given and the unit's
    // firmware version.
    std::uint32_t deviceId() const override { return deviceHandle(); }
    std::uint32_t deviceFirmwareVersion() const override { return firmwareVersion(); }

    std::int32_t getSetlistCount(std::uint32_t& count) override;
    std::int32_t getSetlistName(std::uint32_t setlist, KxString& name) override;
    std::int32_t getPresetCount(std::uint32_t setlist, std::uint32_t& count) override;
    std::int32_t getPresetName(std::uint32_t setlist, std::uint32_t preset, KxString& name) override;
    // The unit offers none: both outputs 0, -8207 when not connected, else -3.
    std::int32_t getPresetProperties(std::uint32_t setlist, std::uint32_t preset, std::uint32_t out[2]);
    // The slot's blob; an empty slot gives the built-in blank preset and empty = true.
    std::int32_t readPreset(std::uint32_t setlist, std::uint32_t preset, KxBuffer& blob,
                            bool& empty) override;
    // Op 5, or op 8 with the name when one is given.
    std::int32_t writePreset(std::uint32_t setlist, std::uint32_t preset, const KxBuffer& blob,
                             const KxString* name) override;
    std::int32_t renamePreset(std::uint32_t setlist, std::uint32_t preset, const KxString& name);
    std::int32_t renameSetlist(std::uint32_t setlist, const KxString& name) override;
    std::int32_t clearPreset(std::uint32_t setlist, std::uint32_t preset) override;
    // The preset at source goes to target, those between move one place towards source.
    std::int32_t movePreset(std::uint32_t setlist, std::uint32_t source, std::uint32_t target);
    // Names the setlist's presets in their current order; beyond names, a preset keeps its name.
    std::int32_t renamePresets(std::uint32_t setlist, const KxArray<KxString>& names) override;
    // Counted: only the first lock is sent, up to 4 times 250 ms apart (-8216 when refused).
    std::int32_t lockDeviceUi();
    // Sends the unlock when the count is 1 (force sets it to 1 first).
    std::int32_t unlockDeviceUi(bool force);

    std::int32_t getIrCount(std::uint32_t& count);
    std::int32_t getIrInfo(std::uint32_t index, KxString& name);
    // A record of 44 + 4 x length bytes (name[32], length, channels, samples, 4 zero bytes),
    // allocated with malloc for the caller to free.
    std::int32_t readIr(std::uint32_t index, std::uint8_t*& record, std::int32_t& size);
    // A record of that form with 512, 1024 or 2048 samples, else -4.
    std::int32_t writeIr(std::uint32_t index, const std::uint8_t* record);
    std::int32_t renameIr(std::uint32_t index, const KxString& name);
    std::int32_t deleteIr(std::uint32_t index);
    // Leaves 128 slots behind, empty unless the unit named them; valid only on success.
    std::int32_t refreshIrList();

    // The final reply of a request the unit accepted, delivered as Notify code 1: completes the
    // waiting transaction of its sequence number.
    void handleDeferredReply(const KxVariant& payload);

    // Cache helpers, under the cache mutex; indices beyond the cache are ignored.
    void resetSetlistCache(int count);
    void clearSetlistCache();
    FILENODE getCachedSetlistEntry(std::uint32_t setlist);
    FILENODE getCachedPresetEntry(std::uint32_t setlist, std::uint32_t preset);
    bool copyCachedPresetList(std::uint32_t setlist, KxArray<FILENODE>& list);
    void invalidatePresetName(std::uint32_t setlist, std::uint32_t preset);
    void invalidatePresetList(std::uint32_t setlist);
    void invalidateSetlistName(std::uint32_t setlist);
    void cacheIrName(std::uint32_t index, const KxString& name);
    void cacheMovePreset(std::uint32_t setlist, std::uint32_t source, std::uint32_t target);
    void cacheSetlistList(const KxVariant& list);
    void cachePresetList(std::uint32_t setlist, const KxVariant& list);
    bool getCachedIr(std::uint32_t index, FILENODE& entry);
    // 128 empty slots, then each entry of the list below 128 in its slot; valid only with a list
    // (null after a failed read).
    void cacheIrList(const KxVariant* list);

    // An entry of a setlist, preset or IR list: the dictionary's smallest key and its raw name.
    static FILENODE parseNameEntry(const KxVariant& entry);

private:
    // The IR list from the cache, read first when it is not valid.
    std::int32_t ensureIrList();
    static Request makeRequest(std::uint8_t opcode, KxVariant body);
    // One transaction on channel 2 for the operations that send several under one hold of the
    // service mutex; the caller holds the service mutex and checked the connection.
    std::int32_t transact(std::uint8_t opcode, const KxVariant& request, KxVariant& reply);
    // The preset list, from the cache or by op 1; the caller holds the service mutex.
    std::int32_t presetList(std::uint32_t setlist, KxArray<FILENODE>& list);
    // Op 2 with the packed list; -3 when it cannot be packed.
    std::int32_t sendPresetList(std::uint32_t setlist, const KxArray<FILENODE>& list);
    // The refresh when the IR list is not valid, then the slot: -4 beyond or out of step with the
    // cache, -8215 when empty.
    std::int32_t irEntry(std::uint32_t index, FILENODE& entry);
    void dropIrCache();
    void postChange(const char* name, const KxVariant& info);

    std::atomic<OrvexNotifyService*> m_notify{nullptr};
    std::atomic<bool> m_quiet{false};
    KxMutex m_cacheMutex;
    KxArray<CACHEDSETLIST*> m_setlists;
    bool m_setlistsValid = false;
    KxArray<FILENODE> m_irs;
    bool m_irsValid = false;
    // Guarded by the service mutex.
    std::int32_t m_uiLockCount = 0;
};
