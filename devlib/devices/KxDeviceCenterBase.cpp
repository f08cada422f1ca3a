/*
 * Keeps the found devices on three lists, connected, disconnected and transitioning, and moves
 * them between lists under an unchanged handle. A refresh parks the connected devices on the
 * transitioning list, lets scanDevices claim back those still present, and disconnects the rest.
 * Queries turn a handle into a device and pass the question on to it. m_refreshMutex spans a whole
 * refresh, while m_listMutex guards the lists and the active device; where both are taken here,
 * the refresh mutex comes first. Some methods take m_listMutex again while holding it, so it has
 * to be recursive.
 */
#include "devlib/devices/KxDeviceCenterBase.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "foundation/KxThreadPool.h"

namespace {

// Scoped hold of a KxMutex.
class Hold {
public:
    explicit Hold(KxMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~Hold() { m_mutex.unlock(); }
    // A copy would unlock the same mutex a second time.
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    KxMutex& m_mutex;
};

// Three codes count as opened; any other counts as a failure, whatever its sign.
bool isOpenSuccess(KxErr result) {
    return result == KxERRSUCCESS || result == KxDEVICE_OPEN_ALSO_A || result == KxDEVICE_OPEN_ALSO_B;
}

// Plain function for the thread pool, which passes the center back as a bare pointer; the center
// must therefore outlive the thread.
std::int32_t notificationThreadMain(void* center) {
    static_cast<KxDeviceCenterBase*>(center)->runNotificationThread();
    return 0;
}

} // namespace

KxDeviceCenterBase::KxDeviceCenterBase() = default;

KxDeviceCenterBase::~KxDeviceCenterBase() = default;

// Asks each device whether the descriptor is its own and stops at the first that agrees. The
// handle is written only on a match. The caller holds m_listMutex, since the walk and the returned
// entry depend on the list staying as it is.
KxDevice* KxDeviceCenterBase::findMatching(const DeviceList& list, const KxDeviceDescriptor* descriptor,
                                           unsigned* handle) {
    for (DeviceList::Iterator it = list.begin(); !it.isEnd(); ++it) {
        if (it.value()->matchesObj(descriptor)) {
            if (handle != nullptr) {
                *handle = it.key();
            }
            return it.value();
        }
    }
    return nullptr;
}

// Looks for this very object by pointer, unlike findMatching, which compares descriptors. It
// leaves the handle alone when the device is absent, so callers set it to 0 beforehand.
bool KxDeviceCenterBase::holds(const DeviceList& list, const KxDevice* device, unsigned* handle) {
    for (DeviceList::Iterator it = list.begin(); !it.isEnd(); ++it) {
        if (it.value() == device) {
            if (handle != nullptr) {
                *handle = it.key();
            }
            return true;
        }
    }
    return false;
}

int KxDeviceCenterBase::countOf(const DeviceList& list) {
    return list.count();
}

// Waits for a running refresh to end before it frees devices. The lists hold plain pointers, so
// the deletion is explicit, and each list is then replaced by an empty one so that no freed
// pointer can be found again.
KxErr KxDeviceCenterBase::shutdown() {
    Hold refresh(m_refreshMutex);
    Hold list(m_listMutex);
    // Cleared first, because it points at a device that one of the lists owns.
    m_activeDevice = nullptr;
    for (DeviceList* devices : {&m_connectedDevices, &m_disconnectedDevices}) {
        for (DeviceList::Iterator it = devices->begin(); !it.isEnd(); ++it) {
            delete it.value();
        }
        *devices = DeviceList();
    }
    return KxERRSUCCESS;
}

void KxDeviceCenterBase::setNotificationDelegate(IKxDeviceLibNotificationDelegate* delegate, void* context) {
    // Both fields change under one lock, so notifyDelegate cannot pair a new delegate with the old
    // context.
    m_delegateLock.lock();
    m_delegate = delegate;
    m_delegateContext = context;
    m_delegateLock.unlock();
}

KxErr KxDeviceCenterBase::reservedA(int) {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

KxErr KxDeviceCenterBase::reservedB() {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

KxErr KxDeviceCenterBase::enterBackground() {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

KxErr KxDeviceCenterBase::enterForeground() {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

KxErr KxDeviceCenterBase::getConnectedDevices(KxArray<unsigned>& handles) {
    handles.removeAll();
    // Without this, a call during a refresh could find the connected devices parked on the
    // transitioning list and report too few.
    Hold refresh(m_refreshMutex);
    {
        Hold list(m_listMutex);
        for (DeviceList::Iterator it = m_connectedDevices.begin(); !it.isEnd(); ++it) {
            KxDevice* device = it.value();
            const std::int32_t state = device->state();
            const KxString model = device->deviceModel();
            // State 100 is always left out and state 101 until the device reports a valid
            // environment; the other states are listed. With handles 1, 2 and 3 in states 2, 100
            // and 101 and the third not yet valid, only handle 1 is returned.
            if (state == KxDevice::kStateVerifying) {
                KxDebugTrace("KxDeviceCenterBase::getConnectedDevices() environment-- EXCLUDING- device (%s) "
                             "state == %d",
                             model.c_str(), state);
            } else if (state == KxDevice::kStateVerifyingListed && !device->isEnvironmentValid()) {
                KxDebugTrace("KxDeviceCenterBase::getConnectedDevices() environment-- EXCLUDING- device (%s) "
                             "state == %d, waiting on flag",
                             model.c_str(), state);
            } else {
                handles.append(it.key());
                KxDebugTrace("KxDeviceCenterBase::getConnectedDevices() environment-- INCLUDING- device (%s) "
                             "state == %d",
                             model.c_str(), state);
            }
        }
    }
    KxDebugTrace("KxDeviceCenterBase - returning connected device list with %d elements", handles.count());
    return KxERRSUCCESS;
}

// Goes by the filtered list, so a device still being verified counts as not connected even though
// its handle already answers other queries. It also waits for a running refresh.
bool KxDeviceCenterBase::isDeviceConnected(DEVHANDLE handle) {
    KxArray<unsigned> handles;
    getConnectedDevices(handles);
    return handles.indexOf(handle) >= 0;
}

bool KxDeviceCenterBase::supportsComponentUpdates(DEVHANDLE handle) {
    KxDevice* device = deviceForHandle(handle);
    return device != nullptr && device->supportsComponentUpdates();
}

std::int32_t KxDeviceCenterBase::getDeviceState(DEVHANDLE handle) {
    KxDevice* device = deviceForHandle(handle);
    // The 0 for an unknown handle is the same value as kStateIdle, so the caller cannot tell the
    // two apart by it.
    return device == nullptr ? 0 : device->state();
}

KxErr KxDeviceCenterBase::getDeviceInfo(DEVHANDLE handle, KxVariant& info) {
    info.setToDictionary();
    if (KxDevice* device = deviceForHandle(handle)) {
        device->getDeviceInfo(info);
    }
    return KxERRSUCCESS;
}

KxErr KxDeviceCenterBase::getDeviceCompositeInfo(DEVHANDLE handle, KxVariant& info) {
    // Must come before the device is asked: KxDevice appends only to an array and returns at once
    // for any other type.
    info.setToArray();
    KxDebugTrace("KxDeviceCenterBase::getDeviceCompositeInfo() Environment-- for DEVHANDLE %u", handle);
    if (KxDevice* device = deviceForHandle(handle)) {
        device->getDeviceCompositeInfo(info);
    }
    return KxERRSUCCESS;
}

KxErr KxDeviceCenterBase::getDeviceDriverInfo(DEVHANDLE handle, KxVariant& info) {
    info.setToArray();
    KxDebugTrace("KxDeviceCenterBase::getDeviceDriverInfo() Environment-- for DEVHANDLE %u", handle);
    if (KxDevice* device = deviceForHandle(handle)) {
        device->getDeviceDriverInfo(info);
    }
    return KxERRSUCCESS;
}

bool KxDeviceCenterBase::isEnvironmentValid(DEVHANDLE handle) {
    KxDebugTrace("KxDeviceCenterBase::isEnvironmentValid() Environment-- for DEVHANDLE %u", handle);
    KxDevice* device = deviceForHandle(handle);
    return device != nullptr && device->isEnvironmentValid();
}

void KxDeviceCenterBase::setClientValue(std::uint32_t value) {
    m_clientValue = value;
}

KxErr KxDeviceCenterBase::reservedC() {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

// A caller that already holds m_refreshMutex passes true. Handle 0 or an unknown handle becomes a
// null device, which closes the active one and leaves none.
KxErr KxDeviceCenterBase::setActiveDevice(DEVHANDLE handle, bool refreshMutexHeld) {
    if (!refreshMutexHeld) {
        m_refreshMutex.lock();
    }
    KxDebugTrace("KxDeviceCenterBase::setActiveDevice(DEVHANDLE)");
    const KxErr result = setActiveDevice(deviceForHandle(handle), true);
    if (!refreshMutexHeld) {
        m_refreshMutex.unlock();
    }
    return result;
}

KxErr KxDeviceCenterBase::reservedD() {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

// Holds the list mutex across the lookup, which takes it once more, so the active device cannot
// change or switch lists in between.
DEVHANDLE KxDeviceCenterBase::getActiveDevice() {
    Hold list(m_listMutex);
    return handleForDevice(m_activeDevice);
}

IDevicePort* KxDeviceCenterBase::getDevicePort(DEVHANDLE handle, KxPortMode mode) {
    KxDevice* device = deviceForHandle(handle);
    return device == nullptr ? nullptr : device->getPort(mode);
}

#ifdef KX_DEVLIB_UPDATER
KxErr KxDeviceCenterBase::startUpdate(DEVHANDLE, const KxBuffer&, void*, void*, COMPHANDLE) {
    return KxERR_DEVICE_NOT_SUPPORTED;
}
#else
KxErr KxDeviceCenterBase::startUpdate(DEVHANDLE, std::int32_t, void*, void*, std::int32_t) {
    return KxERR_DEVICE_NOT_SUPPORTED;
}
#endif

KxErr KxDeviceCenterBase::reservedE(int) {
    return KxERR_DEVICE_NOT_SUPPORTED;
}

// Each use defines one handle query that forwards to the KxDevice method of the same name and
// answers false when the handle names no device.
#define KX_DEVICE_PREDICATE(name)                                                                            \
    bool KxDeviceCenterBase::name(DEVHANDLE handle) {                                                        \
        KxDevice* device = deviceForHandle(handle);                                                          \
        return device != nullptr && device->name();                                                          \
    }
KX_DEVICE_PREDICATE(isVeloq)
KX_DEVICE_PREDICATE(isVeloqModelC)
KX_DEVICE_PREDICATE(isVeloqModelA)
KX_DEVICE_PREDICATE(isVeloqFxModel)
KX_DEVICE_PREDICATE(isVeloqModelD)
KX_DEVICE_PREDICATE(isVeloqModelB)
KX_DEVICE_PREDICATE(isTalvane)
KX_DEVICE_PREDICATE(isTalvaneModelB)
KX_DEVICE_PREDICATE(isTalvaneModelA)
#undef KX_DEVICE_PREDICATE

bool KxDeviceCenterBase::getAuxiliaryFlag(DEVHANDLE handle) {
    KxDevice* device = deviceForHandle(handle);
    return device != nullptr && device->auxiliaryFlag();
}

// Starts the notification thread, waits until it reports ready and then, if asked, makes the first
// scan under the refresh mutex.
KxErr KxDeviceCenterBase::startMonitoring(int, EnvironmentCallback callback, bool scanNow) {
    m_environmentCallback = callback;
    // Reset before the thread starts; a reset afterwards could wipe out its ready signal and leave
    // the wait below hanging.
    m_threadReadyEvent.reset();
    if (!KxThreadPool::instance()->startThread(notificationThreadMain, this, &m_notificationThreadId)) {
        // Returns before the wait, which no thread would be there to end.
        return KxERRSUCCESS;
    }
    m_threadReadyEvent.wait(-1);
    if (scanNow) {
        Hold refresh(m_refreshMutex);
        scanDevices(true);
    }
    return KxERRSUCCESS;
}

void KxDeviceCenterBase::notifyThreadReady() {
    m_threadReadyEvent.set();
}

// Names no device, so the delegate receives handle 0 with this "DeviceDisconnect".
void KxDeviceCenterBase::postDisconnectNotification() {
    notifyDelegate(nullptr, "DeviceDisconnect", KxVariant());
}

// Closes the old active device, installs the new one, opens it if asked and posts "ActiveDevice".
// The list mutex is held only around reads and writes of m_activeDevice, not while a device opens
// or closes or the delegate runs.
KxErr KxDeviceCenterBase::setActiveDevice(KxDevice* device, bool open) {
    {
        Hold list(m_listMutex);
        // Nothing to do if the device is already active and either no opening is wanted or it is
        // open. An active device that is closed goes on and is opened; a null device with open set
        // also goes on, so the notification is posted even if none was active.
        if (device == m_activeDevice && (!open || (device != nullptr && device->isOpened()))) {
            return KxERRSUCCESS;
        }
    }
    KxDebugTrace("KxDeviceCenterBase::setActiveDevice()");
    closeActiveDevice();
    KxErr result = KxERRSUCCESS;
    {
        Hold list(m_listMutex);
        // Set before opening, because openActiveDevice takes its device from this field.
        m_activeDevice = device;
    }
    if (device != nullptr && open) {
        result = openActiveDevice();
        const KxString name = device->deviceName();
        if (isOpenSuccess(result)) {
            KxDebugTrace("%s is the new active device", name.c_str());
        } else {
            KxDebugTrace("%s failed to open.", name.c_str());
            Hold list(m_listMutex);
            m_activeDevice = nullptr;
        }
    }
    // Read again, since a failed opening has cleared it; the delegate then gets handle 0.
    KxDevice* active = nullptr;
    {
        Hold list(m_listMutex);
        active = m_activeDevice;
    }
    notifyDelegate(active, "ActiveDevice", KxVariant());
    return result;
}

KxErr KxDeviceCenterBase::getDisconnectedDevices(KxArray<unsigned>& handles) {
    handles.removeAll();
    Hold refresh(m_refreshMutex);
    Hold list(m_listMutex);
    for (DeviceList::Iterator it = m_disconnectedDevices.begin(); !it.isEnd(); ++it) {
        handles.append(it.key());
    }
    return KxERRSUCCESS;
}

void KxDeviceCenterBase::handleDeviceCrashed(KxDevice*) {}

bool KxDeviceCenterBase::isOnConnectedList(const KxDeviceDescriptor* descriptor) {
    Hold list(m_listMutex);
    return findMatching(m_connectedDevices, descriptor, nullptr) != nullptr;
}

bool KxDeviceCenterBase::isOnDisconnectedList(const KxDeviceDescriptor* descriptor) {
    Hold list(m_listMutex);
    return findMatching(m_disconnectedDevices, descriptor, nullptr) != nullptr;
}

bool KxDeviceCenterBase::isOnTransitioningList(const KxDeviceDescriptor* descriptor) {
    Hold list(m_listMutex);
    return findMatching(m_transitioningDevices, descriptor, nullptr) != nullptr;
}

// Tells whether a device removed since the last refresh began asked for another scan.
bool KxDeviceCenterBase::needsArrivalRescan() {
    return m_rescanAfterRemoval;
}

// A refresh relies on the scan to move present devices off the transitioning list. With this empty
// body, a refresh would end with every connected device on the disconnected list.
void KxDeviceCenterBase::scanDevices(bool) {}

// The index counts all connected devices in list order, including those getConnectedDevices leaves
// out, so it is not a position in that array. A negative or too large index matches nothing and
// gives KxERRFAIL.
KxErr KxDeviceCenterBase::setActiveDeviceByIndex(int index, bool open) {
    KxDevice* device = nullptr;
    {
        Hold list(m_listMutex);
        int at = 0;
        for (DeviceList::Iterator it = m_connectedDevices.begin(); !it.isEnd(); ++it, ++at) {
            if (at == index) {
                device = it.value();
                break;
            }
        }
    }
    // Made active after listMutex is let go: the delegate it calls may take refreshMutex.
    return device == nullptr ? KxERRFAIL : setActiveDevice(device, open);
}

// Takes the first connected device in list order when several share the name.
KxErr KxDeviceCenterBase::setActiveDeviceByName(const KxString& name, bool open) {
    KxDevice* device = nullptr;
    {
        Hold list(m_listMutex);
        for (DeviceList::Iterator it = m_connectedDevices.begin(); !it.isEnd(); ++it) {
            if (it.value()->deviceName() == name) {
                device = it.value();
                break;
            }
        }
    }
    return device == nullptr ? KxERRFAIL : setActiveDevice(device, open);
}

KxErr KxDeviceCenterBase::openActiveDevice() {
    KxDevice* active = nullptr;
    {
        Hold list(m_listMutex);
        active = m_activeDevice;
    }
    if (active == nullptr) {
        return KxERRSUCCESS;
    }
    const KxErr result = active->open();
    if (!isOpenSuccess(result)) {
        KxDebugTrace("device FAILED connection, forcing disconnect");
        // Closes and disconnects the device but leaves m_activeDevice set; setActiveDevice clears
        // it when it sees the failure.
        closeActiveDevice();
        return result;
    }
    Hold list(m_listMutex);
    unsigned handle = 0;
    // Handles on the disconnected list can be activated too. A device that opens from there has
    // proved to be present, so it changes lists under its old handle; no "DeviceConnect" is posted
    // for it here.
    if (!holds(m_connectedDevices, active, nullptr) && holds(m_disconnectedDevices, active, &handle)) {
        m_disconnectedDevices.remove(handle);
        m_connectedDevices[handle] = active;
    }
    return result;
}

// Copies the pointer under the lock and closes outside it, so a slow device does not block the
// lists. The field itself stays as it was for the caller to replace.
KxErr KxDeviceCenterBase::closeActiveDevice() {
    KxDevice* active = nullptr;
    {
        Hold list(m_listMutex);
        active = m_activeDevice;
    }
    if (active != nullptr) {
        active->close();
        active->disconnect();
    }
    return KxERRSUCCESS;
}

bool KxDeviceCenterBase::isNameOnConnectedList(const KxString& name) {
    Hold list(m_listMutex);
    for (DeviceList::Iterator it = m_connectedDevices.begin(); !it.isEnd(); ++it) {
        if (it.value()->deviceName() == name) {
            return true;
        }
    }
    return false;
}

bool KxDeviceCenterBase::isActiveDeviceNamed(const KxString& name) {
    Hold list(m_listMutex);
    return m_activeDevice != nullptr && m_activeDevice->deviceName() == name;
}

// Brings back a known device that has returned, keeping its handle. It moves only if it accepts
// the arrival and then refreshes its information or, with an invalid environment, starts out
// through verifyEnvironment without error. Otherwise it stays disconnected and the result is
// false.
bool KxDeviceCenterBase::moveDisconnectedDeviceToConnectedList(const KxDeviceDescriptor* descriptor) {
    KxDevice* moved = nullptr;
    {
        Hold list(m_listMutex);
        for (DeviceList::Iterator it = m_disconnectedDevices.begin(); !it.isEnd(); ++it) {
            KxDevice* device = it.value();
            if (!device->matchesObj(descriptor)) {
                KxDebugTrace(
                    "KxDeviceCenterBase::moveDisconnectedDeviceToConnectedList() environment-- no match");
                continue;
            }
            KxErr result = device->surpriseArrival();
            if (result >= 0) {
                result = device->isEnvironmentValid() ? device->refreshDeviceInfo(descriptor)
                                                      : device->verifyEnvironment();
                if (result < 0) {
                    KxDebugTrace("KxDeviceCenterBase::moveDisconnectedDeviceToConnectedList() environment-- "
                                 "device could not refresh");
                }
            }
            if (result >= 0) {
                // Copied before the removal, which takes away the entry the iterator stands on;
                // for the same reason the loop ends after the first match.
                const unsigned handle = it.key();
                m_disconnectedDevices.remove(handle);
                m_connectedDevices[handle] = device;
                moved = device;
            }
            break;
        }
    }
    if (moved != nullptr) {
        KxDebugTrace("KxDeviceCenterBase::moveDisconnectedDeviceToConnectedList() environment-- "
                     "kNotify_DeviceConnect");
        // Posted after the move and outside this method's hold, so the delegate gets the device's
        // handle and can query the lists.
        notifyDelegate(moved, "DeviceConnect", KxVariant());
    }
    return moved != nullptr;
}

bool KxDeviceCenterBase::moveConnectedDeviceToDisconnectedList(const KxDeviceDescriptor* descriptor) {
    KxDevice* moved = nullptr;
    {
        Hold list(m_listMutex);
        unsigned handle = 0;
        moved = findMatching(m_connectedDevices, descriptor, &handle);
        if (moved != nullptr) {
            // Only ever raises the flag, so one device's wish for a rescan is not undone by the
            // next device; refreshDeviceLists clears it.
            if (moved->needsRescanAfterRemoval()) {
                m_rescanAfterRemoval = true;
            }
            moved->disconnect();
            m_connectedDevices.remove(handle);
            m_disconnectedDevices[handle] = moved;
        }
    }
    if (moved != nullptr) {
        KxDebugTrace("KxDeviceCenterBase::moveConnectedDeviceToDisconnectedList() environment-- "
                     "kNotify_DeviceDisconnect");
        notifyDelegate(moved, "DeviceDisconnect", KxVariant());
    }
    return moved != nullptr;
}

// Used when a scan finds a parked device still present. No "DeviceConnect" is posted, as the
// device never left from the application's point of view.
bool KxDeviceCenterBase::moveTransitioningDeviceToConnectedList(const KxDeviceDescriptor* descriptor) {
    Hold list(m_listMutex);
    unsigned handle = 0;
    KxDevice* device = findMatching(m_transitioningDevices, descriptor, &handle);
    if (device == nullptr) {
        return false;
    }
    m_transitioningDevices.remove(handle);
    // Listed before the calls below, because handleForDevice does not search the transitioning
    // list: a notification raised during them would otherwise carry handle 0. Their results do not
    // affect the move.
    m_connectedDevices[handle] = device;
    if (!device->isEnvironmentValid()) {
        device->verifyEnvironment();
    }
    if (device->needsInfoRefresh()) {
        device->refreshDeviceInfo(descriptor);
    }
    return true;
}

// Disconnects one parked device without asking safeToDisconnect and without posting a
// notification, unlike moveAllTransitioningToDisconnected.
bool KxDeviceCenterBase::moveTransitioningDeviceToDisconnectedList(const KxDeviceDescriptor* descriptor) {
    Hold list(m_listMutex);
    unsigned handle = 0;
    KxDevice* device = findMatching(m_transitioningDevices, descriptor, &handle);
    if (device == nullptr) {
        return false;
    }
    if (device->needsRescanAfterRemoval()) {
        m_rescanAfterRemoval = true;
    }
    device->surpriseRemoval();
    device->disconnect();
    m_transitioningDevices.remove(handle);
    m_disconnectedDevices[handle] = device;
    return true;
}

bool KxDeviceCenterBase::moveAllConnectedToTransitioning() {
    Hold list(m_listMutex);
    // Takes the first entry afresh each time, since the removal changes the list being walked.
    while (!m_connectedDevices.begin().isEnd()) {
        DeviceList::Iterator lowest = m_connectedDevices.begin();
        const unsigned handle = lowest.key();
        KxDevice* device = lowest.value();
        m_transitioningDevices[handle] = device;
        m_connectedDevices.remove(handle);
    }
    return true;
}

// Whatever is still parked after the scan is gone: each device is told, moved and announced in
// turn. The mutex is released around each notification, so the loop starts again from the first
// remaining entry rather than keeping an iterator.
bool KxDeviceCenterBase::moveAllTransitioningToDisconnected() {
    m_listMutex.lock();
    while (!m_transitioningDevices.begin().isEnd()) {
        DeviceList::Iterator lowest = m_transitioningDevices.begin();
        const unsigned handle = lowest.key();
        KxDevice* device = lowest.value();
        if (device->needsRescanAfterRemoval()) {
            m_rescanAfterRemoval = true;
        }
        // A negative answer skips only the removal calls; the device is still moved and reported
        // as disconnected.
        if (device->safeToDisconnect() >= 0) {
            device->surpriseRemoval();
            device->disconnect();
        }
        // Done before the notification so that handleForDevice finds the device and the delegate
        // gets its real handle.
        m_disconnectedDevices[handle] = device;
        m_transitioningDevices.remove(handle);
        m_listMutex.unlock();
        notifyDelegate(device, "DeviceDisconnect", KxVariant());
        m_listMutex.lock();
    }
    m_listMutex.unlock();
    return true;
}

// With handles 1 and 2 connected and a scan that claims back only 2, handle 2 returns silently
// while 1 is disconnected and announced. The three steps must keep this order under the refresh
// mutex.
void KxDeviceCenterBase::refreshDeviceLists(bool isDeviceArrival) {
    Hold refresh(m_refreshMutex);
    KxDebugTrace("KxDeviceCenterBase::refreshDeviceLists(isDeviceArrival %s)",
                 isDeviceArrival ? "true" : "false");
    m_rescanAfterRemoval = false;
    {
        Hold list(m_listMutex);
        KxDebugTrace("connectedCount %d, disconnectedCount %d, transitioningCount %d",
                     countOf(m_connectedDevices), countOf(m_disconnectedDevices),
                     countOf(m_transitioningDevices));
    }
    // Skips a single refresh and then rearms; the rescan flag has been cleared by then even so.
    if (m_ignoreNextRefresh) {
        KxDebugTrace("fIgnoreDeviceRefresh");
        m_ignoreNextRefresh = false;
        return;
    }
    moveAllConnectedToTransitioning();
    scanDevices(isDeviceArrival);
    moveAllTransitioningToDisconnected();
}

// Searches connected and disconnected devices, so a removed device still answers by its handle.
// Parked devices are not searched. The mutex covers the lookup only, not later use of the returned
// pointer.
KxDevice* KxDeviceCenterBase::deviceForHandle(DEVHANDLE handle) {
    Hold list(m_listMutex);
    for (DeviceList* devices : {&m_connectedDevices, &m_disconnectedDevices}) {
        DeviceList::Iterator found = devices->find(handle);
        if (!found.isEnd()) {
            return found.value();
        }
    }
    return nullptr;
}

// Gives 0 for null and for a device on neither of the two lists searched.
DEVHANDLE KxDeviceCenterBase::handleForDevice(KxDevice* device) {
    if (device == nullptr) {
        return 0;
    }
    Hold list(m_listMutex);
    unsigned handle = 0;
    if (holds(m_connectedDevices, device, &handle) || holds(m_disconnectedDevices, device, &handle)) {
        return handle;
    }
    return 0;
}

void KxDeviceCenterBase::notifyDelegate(KxDevice* device, const KxString& name, const KxVariant& info) {
    // Copies the pair and lets the lock go before calling, so the delegate may itself call
    // setNotificationDelegate. A delegate must outlive any call already under way when it is
    // replaced.
    m_delegateLock.lock();
    IKxDeviceLibNotificationDelegate* delegate = m_delegate;
    void* context = m_delegateContext;
    m_delegateLock.unlock();
    if (delegate != nullptr) {
        delegate->handleKxDeviceLibNotification(handleForDevice(device), name, info, context);
    }
}
