#pragma once
// One setlist of the unit in memory: a name and a row of preset slots, each a preset or empty.
// It moves whole between a setlist of the connected device (preset by preset through the
// Librarian service, with "EdLib_TaskProgress" notices), a "KxSetlist" data file and the
// bundle. A load replaces every slot when it succeeds and leaves the setlist as it was when it
// fails. No lock of its own: one thread at a time; blob conversions run under the librarian's
// context lock.

#include "edlib/presets/IKxOrvexSetlistLibrarian.h"
#include "edlib/presets/IKxOrvexSetlistService.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxErr.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxOrvexPreset;

class KxOrvexSetlist {
public:
    static constexpr std::uint32_t kUnknownDevice = 0xFFFFFFFF;
    static constexpr const char* kSchema = "KxSetlist";
    static constexpr std::uint32_t kVersion = 1;
    static constexpr const char* kProgressNotice = "EdLib_TaskProgress";
    static constexpr const char* kEmptySlotName = "New Preset";

    // An empty name and no slots; device kUnknownDevice and version 0 stand for "not yet known".
    KxOrvexSetlist(IKxOrvexSetlistLibrarian* librarian, std::uint32_t device, std::uint32_t deviceVersion);
    virtual ~KxOrvexSetlist();
    KxOrvexSetlist(const KxOrvexSetlist&) = delete;
    KxOrvexSetlist& operator=(const KxOrvexSetlist&) = delete;

    virtual void setDevice(std::uint32_t device, std::uint32_t deviceVersion);

    // progress is the caller's dictionary with its "task"; the setlist sets "progress",
    // "progress_total" and "status" in it. quiet leaves out only the opening notice.
    KxErr loadFromDevice(IKxOrvexSetlistService* service, std::uint32_t setlist, KxVariant& progress,
                         bool quiet);
    // Writes min(device slots, own slots); -8309 before any request for another device. The
    // names and the setlist's name are sent only when every slot was written.
    KxErr saveToDevice(IKxOrvexSetlistService* service, std::uint32_t setlist, KxVariant& progress,
                       bool quiet);

    // The file's data {"meta": {"name"}, "presets": [tone form or {}]} and its meta.
    KxErr toVariant(KxVariant& data, KxVariant& meta) const;
    // Device and version come from meta only while they are not yet known.
    KxErr fromVariant(const KxVariant& data, const KxVariant& meta);
    // A "KxSetlist" v1 zlib file; the buffer is untouched on failure.
    KxErr saveToBuffer(KxBuffer& buffer) const;
    // Any envelope whose data holds a "presets" array loads.
    KxErr loadFromBuffer(const void* bytes, std::uint32_t length);
    KxErr loadFromBuffer(const KxBuffer& buffer) { return loadFromBuffer(buffer.data(), buffer.length()); }

    int presetCount() const { return m_presets.count(); }
    // Null for an empty slot and for an index outside the slots.
    KxOrvexPreset* presetAt(int index) const;
    void deleteAllPresets();

    const KxString& name() const { return m_name; }
    std::uint32_t device() const { return m_device; }
    std::uint32_t deviceVersion() const { return m_deviceVersion; }

private:
    using Slots = KxArray<KxOrvexPreset*>;
    static void deleteSlots(Slots& slots);

    IKxOrvexSetlistLibrarian* const m_librarian;
    KxString m_name;
    std::uint32_t m_device;
    std::uint32_t m_deviceVersion;
    Slots m_presets;
};
