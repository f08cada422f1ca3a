/*
 * Simulates plugging USB units into and out of a Windows machine: it fills the device tree and the
 * registry's driver keys, and can start a driver on a hosted kernel. An attach call turns a
 * DeviceSpec into nodes, a simulated unit and finally a device interface, and hands back an id,
 * with 0 meaning refusal; removal looks that id up and takes the pieces down again. A unit that
 * leaves by itself goes through a background thread, which removes it, stores its firmware state
 * and attaches it again under a new id. m_mutex guards the lists of attached units and
 * m_returnsMutex the return threads and their results. Neither is recursive, so code holding one
 * must not call a method that locks it.
 */
#include "sim/machine/SimMachine.h"

#include "sim/machine/internal/SimDriverKeys.h"

#include "edlib/presets/KxOrvexModelDefs.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/mme/MmeMidiSystem.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinPower.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/products/SimProductFUsb.h"
#include "sim/usb/SimUsbDevice.h"
#include "sim/usb/SimUsbTestModel.h"
#include "tools/catalogue/KxCatalogueData.h"
#include "tools/catalogue/KxCatalogueDefaultPreset.h"

#include <json/json.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

static void readUpdateState(const std::string& stateFolder, std::uint32_t& firmware, bool& bootloader);
static void writeUpdateState(const std::string& stateFolder, std::uint32_t firmware, bool bootloader);

namespace {

constexpr const GUID& kUsbDeviceInterface = kSimUsbDeviceInterface;

const char16_t* const kUsbClassKey = kSimUsbClassKey;
const char16_t kMediaClassKey[] = u"{4d36e96c-e325-11ce-bfc1-08002be10318}";
const char16_t kClassRoot[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\";
const char16_t kProviderName[] = u"Tarsel";

// The mask keeps the value within 16 bits, so the text is four digits and fits the buffer: 0x4241
// gives "4241", 0x14241 as well.
std::u16string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return WinUtf8ToUtf16(text);
}

std::u16string driverKey(const char16_t* classKey, std::size_t index) {
    return SimMachineDriverKey(classKey, index);
}

void writeDriverValues(const std::u16string& key, const std::string& version) {
    SimMachineWriteDriverValues(key, version, kProviderName);
}

// An unlisted product id still gets a name, so attach() does not refuse a unit for its product id
// here.
const char* descriptionOf(std::uint16_t productId) {
    switch (productId) {
    case 0x4241:
        return "RIVO QS2 Floor";
    case 0x4242:
        return "RIVO QS2 Rack";
    case 0x4244:
        return "RIVO QS2 LT";
    default:
        return "RIVO QS2";
    }
}

} // namespace

// Both ids are padded to four upper-case digits: product 0x42 ends the text with "PID_0042".
std::u16string SimVidPid(std::uint16_t vendorId, std::uint16_t productId) {
    char text[32];
    std::snprintf(text, sizeof text, "VID_%04X&PID_%04X", vendorId, productId);
    return WinUtf8ToUtf16(text);
}

// Builds the class-relative key with a four-digit number: index 7 gives the class key followed by
// "\0007". The modulo holds the width at four digits, so index 10000 comes out as "0000" again.
std::u16string SimMachineDriverKey(const char16_t* classKey, std::size_t index) {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", static_cast<unsigned>(index % 10000));
    return std::u16string(classKey) + u"\\" + WinUtf8ToUtf16(text);
}

// The key is relative to the class root, in the form SimMachineDriverKey() returns; passing a full
// registry path would put the root in front twice.
void SimMachineWriteDriverValues(const std::u16string& key, const std::string& version,
                                 const std::u16string& provider) {
    WinRegistryStore store(kClassRoot + key);
    store.assignString(u"DriverVersion", WinUtf8ToUtf16(version));
    store.assignString(u"ProviderName", provider);
}

// The machine is allocated on first use and not destroyed at exit, so a return thread that still
// holds its pointer does not see it go away during static destruction.
SimMachine& SimMachine::instance() {
    static SimMachine* machine = new SimMachine;
    return *machine;
}

// Returns the new id, or 0 when the spec is refused. The order matters: nodes and driver values
// come first, then the unit and its entry in m_devices, then the driver if one is wanted, and the
// device interface last.
int SimMachine::attach(const DeviceSpec& deviceSpec) {
    // The serial becomes the last part of the instance id and a part of the driver key name, so it
    // may not be empty or hold a character that separates such parts.
    if (deviceSpec.serial.empty() || deviceSpec.serial.find_first_of("\\/#") != std::string::npos) {
        return 0;
    }
    if (deviceSpec.kind == Kind::MidiUnit) {
        return attachMidiUnit(deviceSpec);
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only the pair of product and serial must be unique. Two products may share a serial, because
    // the product id is in the instance id too.
    for (const Device& device : m_devices) {
        if (device.deviceSpec.productId == deviceSpec.productId &&
            device.deviceSpec.serial == deviceSpec.serial) {
            return 0;
        }
    }
    // One driver key index per serial, so a re-plug finds its driver where it left it.
    const std::string keyName = deviceSpec.serial + "/" + std::to_string(deviceSpec.productId);
    // The position in m_driverKeySerials is the index. Entries are appended and stay after a
    // detach, so the indexes of other units do not shift. The "/" cannot occur in a serial, which
    // keeps serial and product apart in the name.
    std::size_t index = 0;
    while (index < m_driverKeySerials.size() && m_driverKeySerials[index] != keyName) {
        ++index;
    }
    if (index == m_driverKeySerials.size()) {
        m_driverKeySerials.push_back(keyName);
    }

    const std::u16string vidPid = u"VID_" + hex4(kVendorId) + u"&PID_" + hex4(deviceSpec.productId);
    const std::u16string serial = WinUtf8ToUtf16(deviceSpec.serial);
    Device device;
    device.deviceSpec = deviceSpec;
    device.description = descriptionOf(deviceSpec.productId);
    device.instanceId = u"USB\\" + vidPid + u"\\" + serial;
    WinDeviceTree& tree = WinDeviceTree::instance();
    // Each index owns three consecutive key numbers: index 2 gives 6 for the composite device, 7
    // for audio and 8 for control. The audio one is filed under the media class, the other two
    // under the USB class.
    const std::u16string usbKey = driverKey(kUsbClassKey, index * 3);
    device.usbNode = tree.addNode(WinDeviceTree::kRoot, device.instanceId,
                                  {u"USB\\" + vidPid + u"&REV_0100", u"USB\\" + vidPid},
                                  WinUtf8ToUtf16(device.description), usbKey);
    if (device.usbNode == 0) {
        return 0;
    }
    writeDriverValues(usbKey, deviceSpec.driverVersion);
    // The composite device's functions: audio and the vendor-specific bulk interface.
    const std::u16string functions[2][2] = {{u"&MI_00", u"Audio"}, {u"&MI_02", u"Control"}};
    DEVINST audioNode = 0;
    for (int f = 0; f < 2; ++f) {
        // f is 0 for audio and 1 for control, so the numbers follow directly on the parent's: with
        // index 0 they are 1 and 2.
        const std::u16string key = driverKey(f == 0 ? kMediaClassKey : kUsbClassKey, index * 3 + 1 + f);
        const DEVINST node = tree.addNode(
            device.usbNode, u"USB\\" + vidPid + functions[f][0] + u"\\" + serial + u"&0000",
            {u"USB\\" + vidPid + u"&REV_0100" + functions[f][0], u"USB\\" + vidPid + functions[f][0]},
            WinUtf8ToUtf16(device.description) + u" " + functions[f][1], key);
        if (f == 0) {
            // Kept for the driver transport below, where the kernel device is started on the audio
            // function and not on the composite parent.
            audioNode = node;
        }
        writeDriverValues(key, deviceSpec.driverVersion);
    }
    SimFloorUnit::Identity identity;
    // The spec gives the starting values; a readable state file replaces both, so a unit that was
    // updated earlier comes back with its updated firmware. Code further down must use these
    // locals, not the spec's fields.
    std::uint32_t firmware = deviceSpec.firmware;
    bool bootloader = deviceSpec.bootloader;
    readUpdateState(deviceSpec.stateFolder, firmware, bootloader);
    if (deviceSpec.kind == Kind::Amp) {
        // The same model on both transports and across returns: it keeps what it took.
        auto amp = std::dynamic_pointer_cast<SimProductFUsb>(deviceSpec.usbModel);
        // A missing model, or one of another type, is replaced. The new one is stored in the
        // device's own spec, because a return attaches from a copy of that spec and ampControl()
        // looks for the model there.
        if (!amp) {
            amp = std::make_shared<SimProductFUsb>();
            device.deviceSpec.usbModel = amp;
        }
        // An empty configuration means the caller gave no descriptors, so they are derived from
        // the product id; given ones are kept.
        if (device.deviceSpec.usbDescriptors.configuration.empty()) {
            device.deviceSpec.usbDescriptors = SimProductFUsb::descriptors(deviceSpec.productId);
        }
        amp->controlFace()->arrive(firmware, bootloader);
        // This is the id the device receives further down. The two agree because the lock is held
        // throughout and nothing between them advances m_nextId.
        const int ampId = m_nextId;
        amp->controlFace()->setLeaveHandler([this, ampId](bool toBootloader, std::uint32_t word) {
            SimFloorUnit::Return back;
            back.bootloader = toBootloader;
            back.firmware = word;
            scheduleReturn(ampId, back);
        });
    }
    identity.updateImages = deviceSpec.updateImages;
    identity.bootloader = bootloader;
    identity.productId = deviceSpec.productId;
    identity.serial = deviceSpec.serial;
    identity.firmware = firmware;
    identity.buildHash = deviceSpec.buildHash;
    identity.mtu = deviceSpec.mtu;
    identity.unit.stateFolder = deviceSpec.stateFolder;
    identity.unit.counts = {deviceSpec.setlists, deviceSpec.presets, deviceSpec.irs};
    identity.unit.context.device = deviceSpec.presetDevice;
    identity.unit.context.deviceVersion = deviceSpec.presetDeviceVersion;
    identity.unit.context.symbols = deviceSpec.symbols;
    // Symbols given directly win over a catalogue folder. A catalogue's symbols are passed by
    // pointer, which stays valid because m_catalogues keeps the loaded object.
    if (deviceSpec.symbols == nullptr && !deviceSpec.catalogue.empty()) {
        if (const KxCatalogueData* catalogue = catalogueAt(deviceSpec.catalogue)) {
            identity.unit.context.symbols = &catalogue->symbols();
            // Zero stands for a preset device not given; device and version are then set together,
            // so that they describe the same model.
            if (identity.unit.context.device == 0) {
                identity.unit.context.device = kKxCatalogueDevice;
                identity.unit.context.deviceVersion = kKxCatalogueDeviceVersion;
            }
        } else {
            OutputDebugStringA(
                "SimMachine::attach() - the catalogue does not load; the unit keeps blobs as they come");
        }
    }
    // Amps get a floor unit as well, so floorUnit() and the wait in returnThread() work for both
    // kinds.
    device.unit = std::make_shared<SimFloorUnit>(identity);
    device.id = m_nextId++;
    {
        const int unitId = device.id;
        // The handler captures the id, not the Device, since the entry is copied into a vector
        // that may move or drop it.
        device.unit->setLeaveHandler(
            [this, unitId](const SimFloorUnit::Return& back) { scheduleReturn(unitId, back); });
    }
    // From here other threads can find the device by its id, with its interface path still empty
    // until the end of this method.
    m_devices.push_back(device);
    const int id = device.id;
    const DEVINST usbNode = device.usbNode;
    const std::shared_ptr<SimFloorUnit> unit = device.unit;
    const std::shared_ptr<SimUsbModel> usbModel = device.deviceSpec.usbModel;
    const SimUsbDescriptors usbDescriptors = device.deviceSpec.usbDescriptors;
    if (deviceSpec.transport == Transport::Driver) {
        // The kernel calls into the device tree and the drivers: not under the machine's lock.
        lock.unlock();
        std::shared_ptr<SimUsbDevice> usb;
        // A given USB model comes first, then the unit's own USB face if the spec asks for it, and
        // the test model is the fallback. An amp always takes the first branch, as its model was
        // set above.
        if (usbModel) {
            usb = SimUsbDevice::create(usbDescriptors, usbModel);
        } else if (deviceSpec.usbFace) {
            usb = SimUsbDevice::create(SimFloorUnitUsb::descriptors(deviceSpec.productId), unit->usb());
        } else {
            usb = SimUsbDevice::create(
                SimUsbTestModel::descriptors(deviceSpec.productId, SimUsbTestModel::Options{}),
                std::make_shared<SimUsbTestModel>());
        }
        KxKernelHost::DeviceSpec kernelSpec;
        kernelSpec.devInst = audioNode;
        kernelSpec.drivers = {u"kxqs300.sys"};
        if (deviceSpec.streamFilter) {
            kernelSpec.drivers.push_back(u"StreamFilter.sys");
        }
        kernelSpec.bus = usb->busDispatch();
        NTSTATUS status = STATUS_SUCCESS;
        const KxKernelHost::DeviceId kernelDevice = KxKernelHost::addDevice(kernelSpec, &status);
        // A driver that fails to start does not undo the attach: the unit stays listed and its id
        // is returned. The zero kernel id tells remove() that there is no kernel device to take
        // down.
        if (kernelDevice == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "SimMachine::attach() - the driver did not start: 0x%08X",
                          static_cast<unsigned>(status));
            OutputDebugStringA(text);
        }
        lock.lock();
        // Filed even after a failed start, so that usbDevice() still finds the USB side.
        m_driverTransports[id] = {usb, kernelDevice};
    }
    // Registered last, on the driver transport after the driver's own interface: the arrival
    // notice tells of a device that is complete, which the interface library lists only with its
    // driver's interface.
    const std::u16string interfacePath =
        tree.addInterface(usbNode, kUsbDeviceInterface, u"", std::make_shared<SimClosedUsbInterface>());
    // The entry is looked up by id because the list may have changed while the lock was released
    // for the driver start.
    for (Device& filed : m_devices) {
        if (filed.id == id) {
            filed.interfacePath = interfacePath;
        }
    }
    return id;
}

bool SimMachine::detach(int id) {
    return remove(id, false);
}

bool SimMachine::surpriseRemove(int id) {
    return remove(id, true);
}

// Called by attach() before it takes the lock, since this method locks m_mutex itself. The MIDI
// unit must come from the caller; without one the attach is refused.
int SimMachine::attachMidiUnit(const DeviceSpec& deviceSpec) {
    const std::shared_ptr<SimMidiUnit> unit = deviceSpec.midiUnit;
    if (!unit) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stricter than for the other kinds: a serial may occur only once among MIDI units, whatever
    // the product, and one unit object cannot be plugged in twice.
    for (const MidiAttachment& attached : m_midiUnits) {
        if (attached.deviceSpec.midiUnit == unit || attached.deviceSpec.serial == deviceSpec.serial) {
            return 0;
        }
    }
    const std::u16string vidPid = u"VID_" + hex4(kVendorId) + u"&PID_" + hex4(unit->usbProductId());
    WinDeviceTree& tree = WinDeviceTree::instance();
    const std::u16string name = WinUtf8ToUtf16(unit->portName());
    // MIDI units number their driver keys from 9000 up. The other kinds stay below that while
    // their index is under 3000: index 2999 uses 8997 to 8999.
    const DEVINST node =
        tree.addNode(WinDeviceTree::kRoot, u"USB\\" + vidPid + u"\\" + WinUtf8ToUtf16(deviceSpec.serial),
                     {u"USB\\" + vidPid + u"&REV_0100", u"USB\\" + vidPid}, name,
                     driverKey(kUsbClassKey, 9000 + m_midiUnits.size()));
    if (node == 0) {
        return 0;
    }
    // The MIDI devices are listed before the arrival notice, as the system lists a unit's
    // function with its arrival.
    const std::uint64_t key = MmeMidiSystem::addDevice(name, unit);
    // The unit learns the key its MIDI devices are filed under; removeMidiUnit() resets it to 0.
    unit->plugged(key);
    const int id = m_nextId++;
    m_midiUnits.push_back({id, node, key, deviceSpec});
    tree.addInterface(node, kUsbDeviceInterface, u"", std::make_shared<SimClosedUsbInterface>());
    return id;
}

// Returns false for an id that is not a MIDI unit's, which lets remove() try it before the other
// devices.
bool SimMachine::removeMidiUnit(int id) {
    // An id of 0 marks "not found", which works because 0 is the refusal value of attach().
    MidiAttachment found{0, 0, 0, DeviceSpec{}};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_midiUnits.begin(); it != m_midiUnits.end(); ++it) {
            if (it->id == id) {
                found = *it;
                m_midiUnits.erase(it);
                break;
            }
        }
    }
    if (found.id == 0) {
        return false;
    }
    // The entry is already out of the list and the lock released, so these calls run on a private
    // copy. The MIDI devices go before the node, the reverse of the attach order.
    MmeMidiSystem::removeDevice(found.key);
    found.deviceSpec.midiUnit->plugged(0);
    return WinDeviceTree::instance().removeNode(found.node);
}

std::shared_ptr<SimMidiUnit> SimMachine::midiUnit(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const MidiAttachment& attached : m_midiUnits) {
        if (attached.id == id) {
            return attached.deviceSpec.midiUnit;
        }
    }
    return nullptr;
}

// Both kinds of unit draw their ids from m_nextId, so an id belongs to one list at most. The
// entries are taken out under the lock and torn down after it; a second call for the same id finds
// nothing and returns false.
bool SimMachine::remove(int id, bool surprise) {
    if (removeMidiUnit(id)) {
        return true;
    }
    DEVINST node = 0;
    DriverTransport transport;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_devices.begin(); it != m_devices.end(); ++it) {
            if (it->id == id) {
                node = it->usbNode;
                m_devices.erase(it);
                break;
            }
        }
        auto found = m_driverTransports.find(id);
        if (found != m_driverTransports.end()) {
            transport = found->second;
            m_driverTransports.erase(found);
        }
    }
    // On the driver transport the interfaces leave with the kernel's device, before the node.
    if (transport.usb && surprise) {
        transport.usb->surpriseRemove();
    }
    // Zero covers two cases: a unit without the driver transport and one whose driver did not
    // start.
    if (transport.kernelDevice != 0) {
        KxKernelHost::removeDevice(static_cast<KxKernelHost::DeviceId>(transport.kernelDevice), surprise);
    }
    // The result depends on the node alone; the faces below are unplugged by id whether or not the
    // node was found.
    const bool removed = node != 0 && WinDeviceTree::instance().removeNode(node);
    unplugHidFace(id);
    unplugBridgeFace(id);
    return removed;
}

// Null for an unknown id and for a unit that does not use the driver transport.
std::shared_ptr<SimUsbDevice> SimMachine::usbDevice(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_driverTransports.find(id);
    return found == m_driverTransports.end() ? nullptr : found->second.usb;
}

namespace {

constexpr DWORD kLastReplyMs = 1000;

} // namespace

// What a return thread needs, passed through its single parameter. The generation is the value at
// scheduling time, to be compared with the machine's after the wait.
struct SimMachine::PendingReturn {
    SimMachine* machine;
    int id;
    SimFloorUnit::Return back;
    unsigned generation;
};

// Removal and re-attach run on a thread of their own, so the unit is not torn down from inside its
// own call to the leave handler. The handle is kept for detachAll() to wait on.
void SimMachine::scheduleReturn(int id, const SimFloorUnit::Return& back) {
    auto* pending = new PendingReturn{this, id, back, m_returnGeneration.load()};
    HANDLE thread = CreateThread(nullptr, 0, returnThread, pending, 0, nullptr);
    // Ownership passes to the thread only if it starts; otherwise the record is freed here and the
    // unit simply stays attached.
    if (thread == nullptr) {
        delete pending;
        return;
    }
    std::lock_guard<std::mutex> lock(m_returnsMutex);
    m_returnThreads.push_back(thread);
}

// Carries one return through: wait for the last reply, remove the unit, store its new state,
// pause, attach again. The pair of old and new id is filed last, so seeing it in returns() means
// the attach has finished.
DWORD SimMachine::returnThread(LPVOID parameter) {
    std::unique_ptr<PendingReturn> pending(static_cast<PendingReturn*>(parameter));
    SimMachine& machine = *pending->machine;
    DeviceSpec deviceSpec;
    bool found = false;
    // devices() hands out a copy, and the spec is copied from that, because the entry is gone once
    // the unit is removed below.
    for (const Device& device : machine.devices()) {
        if (device.id == pending->id) {
            deviceSpec = device.deviceSpec;
            found = true;
        }
    }
    if (!found) {
        return 0;
    }
    // The unit's last reply reaches the host first.
    if (const std::shared_ptr<SimFloorUnit> unit = machine.floorUnit(pending->id)) {
        // At most 1000 rounds of one millisecond or slightly more, so a host that never fetches
        // the reply delays the return but cannot block it.
        for (DWORD waited = 0; waited < kLastReplyMs && !unit->delivered(); ++waited) {
            Sleep(1);
        }
    }
    Sleep(kLastReplyMs / 10);
    // Leaving in the middle of a transfer is a removal the host did not ask for.
    machine.surpriseRemove(pending->id);
    deviceSpec.firmware = pending->back.firmware;
    deviceSpec.bootloader = pending->back.bootloader;
    // This must precede the attach, which reads the same file and lets it override the spec: an
    // older file would bring the previous firmware back. Without a state folder the values travel
    // in the spec alone.
    writeUpdateState(deviceSpec.stateFolder, deviceSpec.firmware, deviceSpec.bootloader);
    Sleep(kUpdateReturnMs);
    // detachAll() raises the generation, so a unit still away at that moment stays away. The check
    // stands after the pause in order to catch a change during it.
    if (pending->generation != machine.m_returnGeneration.load()) {
        return 0;
    }
    // The unit gets a new id but its old driver keys, since serial and product are unchanged. A
    // refused attach is filed too, with 0 as the second number.
    const int id = machine.attach(deviceSpec);
    std::lock_guard<std::mutex> lock(machine.m_returnsMutex);
    machine.m_returns.emplace_back(pending->id, id);
    return 0;
}

std::vector<std::pair<int, int>> SimMachine::returns() const {
    std::lock_guard<std::mutex> lock(m_returnsMutex);
    return m_returns;
}

// The generation is raised first so that waiting returns give up, then their threads are joined,
// and only then are the units detached. A thread already past its check may still attach its unit;
// the join makes sure that unit is in the list read below.
void SimMachine::detachAll() {
    ++m_returnGeneration;
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> lock(m_returnsMutex);
        threads.swap(m_returnThreads);
        m_returns.clear();
    }
    // The wait runs without m_returnsMutex, because a thread that completes its return needs that
    // lock to finish. The pause in returnThread() is not cut short, so this can take the rest of
    // it.
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    for (const Device& device : devices()) {
        detach(device.id);
    }
    // The ids are collected first because removeMidiUnit() locks m_mutex and erases from the list
    // being walked.
    std::vector<int> midiIds;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const MidiAttachment& attached : m_midiUnits) {
            midiIds.push_back(attached.id);
        }
    }
    for (int id : midiIds) {
        removeMidiUnit(id);
    }
}

// Only the power notice is sent; attached units and their drivers are not touched here.
void SimMachine::suspend() {
    WinPowerBroadcast(PBT_APMSUSPEND);
}

void SimMachine::resume() {
    WinPowerBroadcast(PBT_APMRESUMESUSPEND);
}

// A snapshot: the list can be walked without the lock, while the units in it are shared with the
// machine and may be detached meanwhile.
std::vector<SimMachine::Device> SimMachine::devices() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices;
}

// Looks through both lists, whereas devices() does not report MIDI units.
bool SimMachine::isAttached(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Device& device : m_devices) {
        if (device.id == id) {
            return true;
        }
    }
    for (const MidiAttachment& attached : m_midiUnits) {
        if (attached.id == id) {
            return true;
        }
    }
    return false;
}

// The shared pointer keeps the unit alive for the caller even after a detach. MIDI units are not
// found here; midiUnit() serves those.
std::shared_ptr<SimFloorUnit> SimMachine::floorUnit(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Device& device : m_devices) {
        if (device.id == id) {
            return device.unit;
        }
    }
    return nullptr;
}

std::shared_ptr<SimAmpControl> SimMachine::ampControl(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Device& device : m_devices) {
        if (device.id == id && device.deviceSpec.kind == Kind::Amp) {
            const auto amp = std::dynamic_pointer_cast<SimProductFUsb>(device.deviceSpec.usbModel);
            return amp ? amp->controlFace() : nullptr;
        }
    }
    return nullptr;
}

// Called from attach() with m_mutex held, which is what guards m_catalogues; it takes no lock
// itself. A failed load is cached as null, so a folder that does not load is read and reported
// once and stays unavailable afterwards.
const KxCatalogueData* SimMachine::catalogueAt(const std::string& folder) {
    auto found = m_catalogues.find(folder);
    if (found == m_catalogues.end()) {
        auto catalogue = std::make_unique<KxCatalogueData>();
        std::string error;
        if (!catalogue->load(folder, error)) {
            OutputDebugStringA(("SimMachine - " + error).c_str());
            catalogue.reset();
        }
        found = m_catalogues.emplace(folder, std::move(catalogue)).first;
    }
    // The preset model's definitions are process-wide; a program that installed its own keeps
    // them. Checked at every attach, not only at the catalogue's first load: an editor library
    // that went clears its own, and a unit attached after it would build its blobs without any.
    if (found->second && KxOrvexModelDefinitions() == nullptr) {
        KxOrvexSetModelDefinitions(&found->second->definitions());
    }
    return found->second.get();
}

namespace {

std::string updateStatePath(const std::string& stateFolder) {
    return stateFolder + "/firmware.json";
}

} // namespace

// Both values change together or not at all. No folder or no file is the normal case of a unit
// never updated and passes silently; content that does not fit is reported and leaves the caller's
// values.
static void readUpdateState(const std::string& stateFolder, std::uint32_t& firmware, bool& bootloader) {
    if (stateFolder.empty()) {
        return;
    }
    std::ifstream in(updateStatePath(stateFolder));
    if (!in) {
        return;
    }
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The object test stands before the lookups, as JsonCpp does not allow lookup by name on other
    // values such as an array. An absent member reads as null and fails its type test.
    if (Json::parseFromStream(builder, in, &root, &errors) && root.isObject() && root["firmware"].isUInt() &&
        root["bootloader"].isBool()) {
        firmware = root["firmware"].asUInt();
        bootloader = root["bootloader"].asBool();
    } else {
        OutputDebugStringA("SimMachine - the unit's firmware.json is damaged; it keeps its given firmware");
    }
}

// Replaces the whole file with the two values that readUpdateState() expects. An empty folder
// means the state is not kept on disk.
static void writeUpdateState(const std::string& stateFolder, std::uint32_t firmware, bool bootloader) {
    if (stateFolder.empty()) {
        return;
    }
    Json::Value root;
    root["firmware"] = firmware;
    root["bootloader"] = bootloader;
    std::ofstream out(updateStatePath(stateFolder), std::ios::trunc);
    out << Json::writeString(Json::StreamWriterBuilder(), root);
}

// All or nothing: one bad entry makes it return false, and out is written only after the last
// entry has passed. Numbers out of range are refused, not clamped.
bool SimMachine::parseMachineFile(const std::string& text, std::vector<DeviceSpec>& out) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject() ||
        !root["devices"].isArray() || (root.isMember("catalogue") && !root["catalogue"].isString())) {
        return false;
    }
    std::vector<DeviceSpec> specs;
    for (const Json::Value& entry : root["devices"]) {
        // The object test comes first because the lookups after it need an object. Optional
        // members are tested only when present. MIDI units have no kind here, since they need a
        // live unit object from the caller.
        if (!entry.isObject() || !entry["kind"].isString() ||
            (entry["kind"].asString() != "floorunit" && entry["kind"].asString() != "amp") ||
            !entry["productId"].isUInt() || entry["productId"].asUInt() > 0xFFFF ||
            !entry["serial"].isString() ||
            (entry.isMember("stateFolder") && !entry["stateFolder"].isString()) ||
            (entry.isMember("transport") &&
             (!entry["transport"].isString() ||
              (entry["transport"].asString() != "stand-in" && entry["transport"].asString() != "driver"))) ||
            (entry.isMember("mtu") && (!entry["mtu"].isUInt() || entry["mtu"].asUInt() == 0)) ||
            (entry.isMember("firmware") && !entry["firmware"].isUInt()) ||
            (entry.isMember("bootloader") && !entry["bootloader"].isBool()) ||
            (entry.isMember("updateImages") && !entry["updateImages"].isArray())) {
            return false;
        }
        std::vector<SimUpdateCore::Image> images;
        // Without updateImages this walks a null value, which has no elements, and the list stays
        // empty.
        for (const Json::Value& image : entry["updateImages"]) {
            // Reads a member that must fit one byte, using the fallback if it is absent: 255 is
            // accepted, 256 and -1 are refused.
            const auto byte = [&image](const char* key, std::uint32_t fallback, std::uint8_t& out) {
                const Json::Value& value = image.get(key, fallback);
                if (!value.isUInt() || value.asUInt() > 0xFF) {
                    return false;
                }
                out = static_cast<std::uint8_t>(value.asUInt());
                return true;
            };
            SimUpdateCore::Image parsed;
            if (!image.isObject() || !image.get("version", 0u).isUInt() || !byte("state", 1, parsed.state) ||
                !byte("wordSize", 1, parsed.wordSize) || !byte("kind", 0, parsed.kind) ||
                !byte("gated", 0, parsed.gated) ||
                (parsed.wordSize != 1 && parsed.wordSize != 2 && parsed.wordSize != 4)) {
                return false;
            }
            parsed.version = image.get("version", 0u).asUInt();
            images.push_back(parsed);
        }
        // An absent count keeps the default of DeviceSpec. A present one must lie between 1 and
        // the limit: for presets 128 passes, 0 and 129 are refused.
        const auto count = [&entry](const char* key, int largest, int& out) {
            if (!entry.isMember(key)) {
                return true;
            }
            if (!entry[key].isUInt() || entry[key].asUInt() == 0 || entry[key].asUInt() > unsigned(largest)) {
                return false;
            }
            out = int(entry[key].asUInt());
            return true;
        };
        DeviceSpec deviceSpec;
        if (!count("setlists", 8, deviceSpec.setlists) || !count("presets", 128, deviceSpec.presets) ||
            !count("irs", 128, deviceSpec.irs)) {
            return false;
        }
        deviceSpec.transport = entry.get("transport", "stand-in").asString() == "driver" ? Transport::Driver
                                                                                         : Transport::StandIn;
        // The face is considered only on the driver transport, where attach() chooses the USB
        // model; otherwise the member is not even read.
        deviceSpec.usbFace =
            deviceSpec.transport == Transport::Driver && entry.get("usbFace", false).asBool();
        deviceSpec.kind = entry["kind"].asString() == "amp" ? Kind::Amp : Kind::FloorUnit;
        // Both ends of the range belong to it. Floor units have no such limit beyond the 16 bits
        // checked above.
        if (deviceSpec.kind == Kind::Amp && (entry["productId"].asUInt() < SimProductFUsb::kFirstProductId ||
                                             entry["productId"].asUInt() > SimProductFUsb::kLastProductId)) {
            return false;
        }
        deviceSpec.productId = static_cast<std::uint16_t>(entry["productId"].asUInt());
        deviceSpec.serial = entry["serial"].asString();
        deviceSpec.stateFolder = entry.get("stateFolder", "").asString();
        deviceSpec.mtu = entry.get("mtu", SimFloorUnit::kDefaultMtu).asUInt();
        deviceSpec.firmware = entry.get("firmware", SimFloorUnit::kDefaultFirmware).asUInt();
        // Taken from the root, not the entry: one catalogue folder serves every device of the
        // file.
        deviceSpec.catalogue = root.get("catalogue", "").asString();
        deviceSpec.bootloader = entry.get("bootloader", false).asBool();
        deviceSpec.updateImages = images;
        specs.push_back(deviceSpec);
    }
    out = specs;
    return true;
}

// Loads at most once in a row for the same machine root; a changed root loads again without
// detaching what is there. False means a damaged file, while a missing file counts as success with
// no devices.
bool SimMachine::loadMachineFileOnce() {
    const std::string root = WinMachineRoot();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fileLoadedFor == root) {
            return true;
        }
        // Noted before the file is read, so a missing or damaged file is not tried again and the
        // next call for this root returns true. The lock ends here because attach() takes it for
        // each device.
        m_fileLoadedFor = root;
    }
    std::ifstream in(root + "/sim/machine.json");
    if (!in) {
        return true;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<DeviceSpec> specs;
    if (!parseMachineFile(text.str(), specs)) {
        OutputDebugStringA(
            "SimMachine::loadMachineFileOnce() - the machine file is damaged, no device attached");
        return false;
    }
    for (const DeviceSpec& deviceSpec : specs) {
        // A refused device is only reported; the rest are still attached and the result stays
        // true.
        if (attach(deviceSpec) == 0) {
            OutputDebugStringA("SimMachine::loadMachineFileOnce() - a device of the machine file is refused");
        }
    }
    return true;
}
