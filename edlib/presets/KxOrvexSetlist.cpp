/*
 * Keeps a row of owned preset pointers and moves it between the device service, a variant tree and
 * memory. Both loads fill a local slot list first and swap it in after the last step that can
 * fail, so an error leaves the old presets, name and device in place. Saving to the device goes
 * slot by slot, stops at the first negative KxErr and sends names only afterwards. Preset blobs
 * are converted through withContext, and a null pointer stands for an empty slot throughout.
 */
#include "edlib/presets/KxOrvexSetlist.h"

#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/internal/KxOrvexSetlistFile.h"

#include <algorithm>

namespace {

const KxVariant& nameKey() {
    static const KxVariant key("name");
    return key;
}

const KxVariant& fileMetaGroup() {
    static const KxVariant key(KxEdLibPresetV5::kFileMetaGroup);
    return key;
}

// One blob conversion under the librarian's context lock, with the current context's device
// context, or none when there is no current context.
template <typename Convert> KxErr withContext(IKxOrvexSetlistLibrarian* librarian, Convert convert) {
    if (librarian == nullptr) {
        // Without a librarian there is no lock to take, so the conversion runs at once with a null
        // context.
        return convert(nullptr);
    }
    KxOrvexPresetContext context;
    // The unlock below runs whether or not a current context was found, so the lock counts as held
    // in both cases and the two calls must stay paired.
    const bool current = librarian->lockCurrentContext(context);
    const KxErr result = convert(current ? &context : nullptr);
    librarian->unlockCurrentContext();
    return result;
}

} // namespace

KxOrvexSetlist::KxOrvexSetlist(IKxOrvexSetlistLibrarian* librarian, std::uint32_t device,
                               std::uint32_t deviceVersion)
    : m_librarian(librarian), m_device(device), m_deviceVersion(deviceVersion) {}

KxOrvexSetlist::~KxOrvexSetlist() {
    deleteSlots(m_presets);
}

void KxOrvexSetlist::setDevice(std::uint32_t device, std::uint32_t deviceVersion) {
    m_device = device;
    m_deviceVersion = deviceVersion;
}

// The slots own their presets. Deleting a null slot does nothing, and the list is emptied
// afterwards so that no freed pointer stays reachable.
void KxOrvexSetlist::deleteSlots(Slots& slots) {
    for (int i = 0; i < slots.count(); ++i) {
        delete slots.at(i);
    }
    slots.removeAll();
}

KxOrvexPreset* KxOrvexSetlist::presetAt(int index) const {
    return index >= 0 && index < m_presets.count() ? m_presets.at(index) : nullptr;
}

void KxOrvexSetlist::deleteAllPresets() {
    deleteSlots(m_presets);
}

KxErr KxOrvexSetlist::loadFromDevice(IKxOrvexSetlistService* service, std::uint32_t setlist,
                                     KxVariant& progress, bool quiet) {
    if (service == nullptr) {
        return KxERR_ORVEX_SERVICE_OFFLINE;
    }
    KxString setlistName;
    KxErr result = service->getSetlistName(setlist, setlistName);
    if (result < 0) {
        return result;
    }
    std::uint32_t count = 0;
    result = service->getPresetCount(setlist, count);
    if (result < 0) {
        return result;
    }
    // Under quiet the steps further down still post, counting on from the "progress" value already
    // in the caller's dictionary.
    if (!quiet) {
        KxOrvexPostProgress(m_librarian, progress, 0, std::int32_t(count), 1);
    }
    Slots slots;
    result = 0;
    for (std::uint32_t i = 0; i < count && result >= 0; ++i) {
        // A name that cannot be read ends the transfer like a blob that cannot: the slot would
        // otherwise come back unnamed.
        KxString presetName;
        result = service->getPresetName(setlist, i, presetName);
        KxBuffer blob;
        bool empty = false;
        // The blob is requested only after its name was read, so the error of a failed name
        // request is the one returned.
        if (result >= 0) {
            result = service->readPreset(setlist, i, blob, empty);
        }
        if (result < 0) {
            break;
        }
        if (empty) {
            // The null keeps the place of the empty slot: if device slot 1 of 3 is empty, the
            // third preset still lands at index 2.
            slots.append(nullptr);
        } else {
            auto* preset = new KxOrvexPreset(kUnknownDevice, 0);
            result = withContext(m_librarian, [&](const KxOrvexPresetContext* context) {
                return preset->importDevicePreset(context, blob.data(), blob.length(), true);
            });
            if (result < 0) {
                // This preset is not in the slot list yet, so the cleanup after the loop would not
                // reach it.
                delete preset;
                break;
            }
            // The name travels apart from the blob. It is stored under the same group and key that
            // saveToDevice reads when it collects the names.
            preset->setMetaValue(fileMetaGroup(), nameKey(), KxVariant(presetName));
            slots.append(preset);
        }
        KxOrvexPostProgressStep(m_librarian, progress);
    }
    if (result < 0) {
        // Only the presets gathered by this call are freed; m_presets has not been touched so far.
        deleteSlots(slots);
        return result;
    }
    // From here on no step returns an error. The old presets must be freed before the assignment
    // below overwrites their pointers.
    deleteSlots(m_presets);
    m_name = setlistName;
    // Unlike fromVariant, a device transfer replaces the device and version even when they were
    // already known.
    setDevice(service->deviceId(), service->deviceFirmwareVersion());
    m_presets = slots;
    // m_presets owns the presets now. The local list only drops its pointers and must not go
    // through deleteSlots.
    slots.removeAll();
    return 0;
}

KxErr KxOrvexSetlist::saveToDevice(IKxOrvexSetlistService* service, std::uint32_t setlist,
                                   KxVariant& progress, bool quiet) {
    if (service == nullptr) {
        return KxERR_ORVEX_SERVICE_OFFLINE;
    }
    // An own device id of 0 skips the comparison and fits every unit. kUnknownDevice has no such
    // exemption and is compared like any other id.
    if (m_device != 0 && m_device != service->deviceId()) {
        return KxERR_PRESET_DEVICE;
    }
    std::uint32_t deviceCount = 0;
    KxErr result = service->getPresetCount(setlist, deviceCount);
    if (result < 0) {
        return result;
    }
    // With 8 device slots and 5 own slots, slots 0 to 4 are written and 5 to 7 are left alone;
    // with 10 own slots, the last two are not sent.
    const std::uint32_t count = std::min(deviceCount, std::uint32_t(m_presets.count()));
    if (!quiet) {
        KxOrvexPostProgress(m_librarian, progress, 0, std::int32_t(count), 1);
    }
    KxArray<KxString> names;
    std::uint32_t written = 0;
    for (; written < count; ++written) {
        KxOrvexPreset* preset = m_presets.at(int(written));
        KxString name;
        if (preset != nullptr) {
            name = preset->getMetaValue(fileMetaGroup(), nameKey()).stringValue();
            KxBuffer blob;
            result = withContext(m_librarian, [&](const KxOrvexPresetContext* context) {
                return preset->exportDevicePreset(context, blob);
            });
            // A failed export skips the write, and its error reaches the shared check below.
            if (result >= 0) {
                result = service->writePreset(setlist, written, blob, nullptr);
            }
        } else {
            // An empty slot is cleared on the device rather than skipped, and still gets a name so
            // that the list of names stays aligned with the slot numbers.
            result = service->clearPreset(setlist, written);
            name = kEmptySlotName;
        }
        names.append(name);
        if (result < 0) {
            break;
        }
        KxOrvexPostProgressStep(m_librarian, progress);
    }
    // Fewer slots written than planned means the loop broke off, and result holds the error that
    // stopped it. A count of 0 passes here and goes on to the rename requests.
    if (written < count) {
        return result;
    }
    // The names go last, in one request, so a transfer that broke off renames nothing.
    result = service->renamePresets(setlist, names);
    if (result < 0) {
        return result;
    }
    return service->renameSetlist(setlist, m_name);
}

KxErr KxOrvexSetlist::toVariant(KxVariant& data, KxVariant& meta) const {
    // The first slot's preset supplies the build_sha of the file meta. When that slot is empty or
    // absent, null is passed and the entry is left out.
    meta = KxOrvexSetlistFileMeta(m_librarian, m_name, m_device, m_deviceVersion, presetAt(0));
    data.setToDictionary();
    KxVariant& dataMeta = data.valueForKey("meta");
    dataMeta.setToDictionary();
    dataMeta.valueForKey("name") = KxVariant(m_name);
    KxVariant& presets = data.valueForKey("presets");
    presets.setToArray();
    // Stays -1 when there are no slots at all, so a setlist without slots reports failure and
    // hands back two empty dictionaries.
    KxErr result = -1;
    for (int i = 0; i < m_presets.count(); ++i) {
        KxVariant element;
        const KxOrvexPreset* preset = m_presets.at(i);
        if (preset != nullptr) {
            result = preset->toVariant(element);
            if (result < 0) {
                break;
            }
        } else {
            // An empty dictionary marks an empty slot, which fromVariant recognizes by its count
            // of 0. Setting result lets a setlist made only of empty slots succeed.
            element.setToDictionary();
            result = 0;
        }
        presets.arrayValue()->append(element);
    }
    if (result < 0) {
        // A preset that failed midway would leave a partial list, so both outputs are reset to
        // empty dictionaries.
        data.setToDictionary();
        meta.setToDictionary();
    }
    return result;
}

KxErr KxOrvexSetlist::saveToBuffer(KxBuffer& buffer) const {
    return KxOrvexSaveFile(*this, kSchema, kVersion, buffer);
}

KxErr KxOrvexSetlist::loadFromBuffer(const void* bytes, std::uint32_t length) {
    return KxOrvexLoadFile(*this, bytes, length);
}

KxErr KxOrvexSetlist::fromVariant(const KxVariant& data, const KxVariant& meta) {
    const KxVariant& presets = data.valueForKey("presets");
    const int count = KxOrvexElementCount(presets);
    Slots slots;
    // A "presets" value that is missing, empty or no array gives a count of 0. The loop then does
    // not run, and -1 is returned with the current slots kept.
    KxErr result = -1;
    for (int i = 0; i < count; ++i) {
        const KxVariant& element = presets.itemAt(i);
        if (element.count() == 0) {
            slots.append(nullptr);
            result = 0;
            continue;
        }
        auto* preset = new KxOrvexPreset(m_device, m_deviceVersion);
        result = preset->fromVariant(element, true, false);
        if (result < 0) {
            delete preset;
            break;
        }
        slots.append(preset);
    }
    if (result < 0) {
        deleteSlots(slots);
        return result;
    }
    deleteSlots(m_presets);
    // Device and version are decided separately: with an unknown device and version 5, the device
    // comes from meta while the version stays 5.
    setDevice(m_device == kUnknownDevice ? meta.valueForKey("device").toUInt32() : m_device,
              m_deviceVersion == 0 ? meta.valueForKey("device_version").toUInt32() : m_deviceVersion);
    // The name is taken from the "meta" inside data, not from the file's own meta, which carries a
    // name as well.
    m_name = data.valueForKey("meta").valueForKey("name").stringValue();
    m_presets = slots;
    slots.removeAll();
    return result;
}
