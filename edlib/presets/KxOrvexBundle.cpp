/*
 * Moves a complete set of setlists between memory, the device and a data file. The bundle owns its
 * setlists through raw pointers, and each setlist transfers or converts its own content while the
 * bundle handles order, device identity and errors. Both loading paths collect new setlists in a
 * local list and touch the members only after the last one has succeeded. The local list is then
 * emptied without deleting, which leaves the bundle as the sole owner.
 */
#include "edlib/presets/KxOrvexBundle.h"

#include "edlib/KxEdLibDataFile.h"
#include "edlib/KxEdLibErr.h"
#include "edlib/presets/KxOrvexErr.h"
#include "edlib/presets/internal/KxOrvexSetlistFile.h"
#include "platform/win32/WinTime.h"

#include <algorithm>

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

KxOrvexBundle::KxOrvexBundle(IKxOrvexSetlistLibrarian* librarian, std::uint32_t device,
                             std::uint32_t deviceVersion)
    : m_librarian(librarian), m_device(device), m_deviceVersion(deviceVersion) {}

KxOrvexBundle::~KxOrvexBundle() {
    deleteSetlists(m_setlists);
}

void KxOrvexBundle::setDevice(std::uint32_t device, std::uint32_t deviceVersion) {
    m_device = device;
    m_deviceVersion = deviceVersion;
}

// The array holds plain pointers, so removing them frees nothing; each setlist has to be deleted
// before the list is emptied.
void KxOrvexBundle::deleteSetlists(Setlists& setlists) {
    for (int i = 0; i < setlists.count(); ++i) {
        delete setlists.at(i);
    }
    setlists.removeAll();
}

KxOrvexSetlist* KxOrvexBundle::setlistAt(int index) const {
    return index >= 0 && index < m_setlists.count() ? m_setlists.at(index) : nullptr;
}

void KxOrvexBundle::deleteAllSetlists() {
    deleteSetlists(m_setlists);
}

KxString KxOrvexBundle::defaultName() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // The month becomes an index into kMonths; a value outside 1 to 12 falls back to January so
    // the table is never overrun.
    const int month = now.wMonth >= 1 && now.wMonth <= 12 ? now.wMonth - 1 : 0;
    // Converts to a 12-hour clock: 0 and 12 both show as 12, and 15 shows as 3.
    const int hour = now.wHour % 12 == 0 ? 12 : now.wHour % 12;
    KxString name;
    name.format("Orvex Bundle %s-%02d-%d %d:%02d:%02d%s", kMonths[month], int(now.wDay), int(now.wYear), hour,
                int(now.wMinute), int(now.wSecond), now.wHour < 12 ? "am" : "pm");
    return name;
}

// Asks for the counts first, so that an unreachable device fails before any setlist is created. A
// device reporting no setlists is a success and leaves the bundle empty.
KxErr KxOrvexBundle::loadFromDevice(IKxOrvexSetlistService* service, KxVariant& progress) {
    if (service == nullptr) {
        return KxERR_ORVEX_SERVICE_OFFLINE;
    }
    std::uint32_t setlists = 0;
    KxErr result = service->getSetlistCount(setlists);
    if (result < 0) {
        return result;
    }
    std::uint32_t presets = 0;
    result = service->getPresetCount(0, presets);
    if (result < 0) {
        return result;
    }
    // The total takes setlist 0 as typical: 2 setlists with 64 presets in the first announce 128
    // steps.
    KxOrvexPostProgress(m_librarian, progress, 0, std::int32_t(setlists * presets), 1);
    Setlists read;
    result = 0;
    for (std::uint32_t i = 0; i < setlists; ++i) {
        auto* setlist = new KxOrvexSetlist(m_librarian, m_device, m_deviceVersion);
        result = setlist->loadFromDevice(service, i, progress, true);
        if (result < 0) {
            // The failed setlist is not in the local list yet, so the cleanup after the loop would
            // miss it.
            delete setlist;
            break;
        }
        read.append(setlist);
    }
    if (result < 0) {
        deleteSetlists(read);
        return result;
    }
    deleteSetlists(m_setlists);
    setDevice(service->deviceId(), service->deviceFirmwareVersion());
    m_name = defaultName();
    // Ownership passes here: the pointers are copied to the member, then dropped from the local
    // list without being deleted.
    m_setlists = read;
    read.removeAll();
    return 0;
}

// Stops at the first error, when earlier setlists have already gone to the device. A bundle whose
// device is 0 is accepted by every device.
KxErr KxOrvexBundle::saveToDevice(IKxOrvexSetlistService* service, KxVariant& progress) {
    if (service == nullptr) {
        return KxERR_ORVEX_SERVICE_OFFLINE;
    }
    if (m_device != 0 && m_device != service->deviceId()) {
        return KxERR_PRESET_DEVICE;
    }
    std::uint32_t deviceCount = 0;
    KxErr result = service->getSetlistCount(deviceCount);
    if (result < 0) {
        return result;
    }
    // Extra setlists on either side are left out: 10 in the bundle and 8 on the device means 8 are
    // written. A count of 0 also keeps the next line from reading a first setlist that does not
    // exist.
    const std::uint32_t count = std::min(deviceCount, std::uint32_t(m_setlists.count()));
    const std::uint32_t slots = count > 0 ? std::uint32_t(m_setlists.at(0)->presetCount()) : 0;
    KxOrvexPostProgress(m_librarian, progress, 0, std::int32_t(count * slots), 1);
    result = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        result = m_setlists.at(int(i))->saveToDevice(service, i, progress, true);
        if (result < 0) {
            return result;
        }
    }
    return result;
}

KxErr KxOrvexBundle::toVariant(KxVariant& data, KxVariant& meta) const {
    const KxOrvexSetlist* first = setlistAt(0);
    meta = KxOrvexSetlistFileMeta(m_librarian, m_name, m_device, m_deviceVersion,
                                  first != nullptr ? first->presetAt(0) : nullptr);
    data.setToDictionary();
    KxVariant& setlists = data.valueForKey("setlists");
    setlists.setToArray();
    // Starts as a failure, so a bundle without setlists returns -1 and not an empty file body.
    KxErr result = -1;
    for (int i = 0; i < m_setlists.count(); ++i) {
        KxVariant element;
        KxVariant unused;
        // Each setlist's own meta is discarded; the bundle has a single meta, built above with the
        // first preset of the first setlist.
        result = m_setlists.at(i)->toVariant(element, unused);
        if (result < 0) {
            break;
        }
        setlists.arrayValue()->append(element);
    }
    if (result < 0) {
        data.setToDictionary();
        meta.setToDictionary();
    }
    return result;
}

KxErr KxOrvexBundle::saveToBuffer(KxBuffer& buffer) const {
    return KxOrvexSaveFile(*this, kSchema, kVersion, buffer);
}

KxErr KxOrvexBundle::loadFromBuffer(const void* bytes, std::uint32_t length) {
    return KxOrvexLoadFile(*this, bytes, length);
}

KxErr KxOrvexBundle::fromVariant(const KxVariant& data, const KxVariant& meta) {
    const KxVariant& list = data.valueForKey("setlists");
    const int count = KxOrvexElementCount(list);
    Setlists made;
    // An empty or absent "setlists" list never enters the loop and returns -1, so the current
    // content survives.
    KxErr result = -1;
    for (int i = 0; i < count; ++i) {
        auto* setlist = new KxOrvexSetlist(m_librarian, m_device, m_deviceVersion);
        result = setlist->fromVariant(list.itemAt(i), KxVariant());
        if (result < 0) {
            delete setlist;
            break;
        }
        made.append(setlist);
    }
    if (result < 0) {
        deleteSetlists(made);
        return result;
    }
    deleteSetlists(m_setlists);
    // The bundle's own identity has priority: the file's device is taken only if the bundle's is
    // kUnknownDevice, and the file's version only if the bundle's is 0.
    setDevice(m_device == KxOrvexSetlist::kUnknownDevice ? meta.valueForKey("device").toUInt32() : m_device,
              m_deviceVersion == 0 ? meta.valueForKey("device_version").toUInt32() : m_deviceVersion);
    m_name = meta.valueForKey("name").stringValue();
    m_setlists = made;
    made.removeAll();
    return result;
}
