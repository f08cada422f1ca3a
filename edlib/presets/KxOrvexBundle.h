#pragma once
// The unit's whole preset store in memory: every setlist with every preset, moved between the
// connected device (setlist by setlist, one progress count over all of them) and a
// "KxPresetBundle" data file. Loads replace every setlist on success and leave the bundle as it
// was on failure. No lock of its own: one thread at a time.

#include "edlib/presets/IKxOrvexSetlistLibrarian.h"
#include "edlib/presets/IKxOrvexSetlistService.h"
#include "edlib/presets/KxOrvexSetlist.h"
#include "foundation/KxArray.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxErr.h"
#include "foundation/KxString.h"
#include "foundation/KxVariant.h"

#include <cstdint>

class KxOrvexBundle {
public:
    static constexpr const char* kSchema = "KxPresetBundle";
    static constexpr std::uint32_t kVersion = 1;

    KxOrvexBundle(IKxOrvexSetlistLibrarian* librarian, std::uint32_t device, std::uint32_t deviceVersion);
    virtual ~KxOrvexBundle();
    KxOrvexBundle(const KxOrvexBundle&) = delete;
    KxOrvexBundle& operator=(const KxOrvexBundle&) = delete;

    virtual void setDevice(std::uint32_t device, std::uint32_t deviceVersion);

    // One opening notice with "progress_total" = setlists x presets of setlist 0, then one step
    // per preset.
    KxErr loadFromDevice(IKxOrvexSetlistService* service, KxVariant& progress);
    // Writes min(device setlists, own setlists); -8309 before any request for another device.
    KxErr saveToDevice(IKxOrvexSetlistService* service, KxVariant& progress);

    // data {"setlists": [setlist data]}; meta as a setlist file's.
    KxErr toVariant(KxVariant& data, KxVariant& meta) const;
    KxErr fromVariant(const KxVariant& data, const KxVariant& meta);
    // A "KxPresetBundle" v1 zlib file; the buffer is untouched on failure.
    KxErr saveToBuffer(KxBuffer& buffer) const;
    KxErr loadFromBuffer(const void* bytes, std::uint32_t length);
    KxErr loadFromBuffer(const KxBuffer& buffer) { return loadFromBuffer(buffer.data(), buffer.length()); }

    int setlistCount() const { return m_setlists.count(); }
    // Null for an index outside the setlists.
    KxOrvexSetlist* setlistAt(int index) const;
    void deleteAllSetlists();

    const KxString& name() const { return m_name; }
    std::uint32_t device() const { return m_device; }
    std::uint32_t deviceVersion() const { return m_deviceVersion; }

    // "Orvex Bundle Mar-05-2016 3:07:09pm" for the local time now.
    static KxString defaultName();

private:
    using Setlists = KxArray<KxOrvexSetlist*>;
    static void deleteSetlists(Setlists& setlists);

    IKxOrvexSetlistLibrarian* const m_librarian;
    KxString m_name;
    std::uint32_t m_device;
    std::uint32_t m_deviceVersion;
    Setlists m_setlists;
};
