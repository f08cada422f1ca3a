// The machine's USB-serial bridge: its node in the mode it runs, the drivers of each mode, and
// its leaving and returning when it changes mode.

#include "sim/machine/SimMachine.h"

#include "platform/cypress/CyBridgeBus.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/machine/internal/SimDriverKeys.h"
#include "sim/products/SimUsbSerialBridge.h"

#include <cstdio>

namespace {

// Driver keys of the bridges, apart from the other devices' and from each other's.
constexpr std::size_t kBridgeKeys = 8000;
// Each bridge has a block of 16 keys, split in two: offsets 0 to 7 for its normal mode, 8 to 15
// for its bootloader, so one mode's driver values do not overwrite the other's.
constexpr std::size_t kKeysPerBridge = 16;

} // namespace

// One attached bridge as the machine keeps it. The machine's map and a running return thread hold
// it strongly, the bridge's leave handler weakly, so a detached face lives just until such a
// thread ends.
struct SimMachine::BridgeFace {
    int id = 0;
    SimMachine* machine = nullptr;
    std::shared_ptr<SimUsbSerialBridge> bridge;
    BridgeSetup bridgeSetup;
    std::size_t keyBase = 0;
    // Guarded by the machine's lock.
    bool gone = false;
    std::uint32_t awayMs = 0;
    unsigned generation = 0;
};

// Builds the node for the mode the bridge is in now, judged by its product id, and updates the
// machine's device record to match. The caller holds the machine's lock, because m_devices is
// changed here. Returns 0 when the tree refuses the node.
DEVINST SimMachine::publishBridgeNode(BridgeFace& face) {
    const std::uint16_t productId = face.bridge->productId();
    const bool bootloader = productId == SimUsbSerialBridge::kBootloaderProduct;
    const std::vector<std::string>& drivers =
        bootloader ? face.bridgeSetup.bootloaderDrivers : face.bridgeSetup.normalDrivers;
    const std::u16string vidPid = SimVidPid(SimUsbSerialBridge::kVendor, productId);
    const std::u16string serial = WinUtf8ToUtf16(face.bridgeSetup.serial);
    const std::u16string description = bootloader ? u"USB-Serial Bridge Bootloader" : u"USB-Serial Bridge";
    std::size_t key = face.keyBase + (bootloader ? kKeysPerBridge / 2 : 0);
    // Besides naming the key it writes the driver's version and provider under it, so the values
    // are there before the node that refers to them. An absent or empty entry gives an empty key
    // and writes nothing.
    auto driverOf = [&](std::size_t entry) {
        if (entry >= drivers.size() || drivers[entry].empty()) {
            return std::u16string();
        }
        const std::u16string name = SimMachineDriverKey(kSimUsbClassKey, key + entry);
        SimMachineWriteDriverValues(name, face.bridgeSetup.driverVersion, WinUtf8ToUtf16(drivers[entry]));
        return name;
    };
    WinDeviceTree& tree = WinDeviceTree::instance();
    const DEVINST node =
        tree.addNode(WinDeviceTree::kRoot, u"USB\\" + vidPid + u"\\" + serial,
                     {u"USB\\" + vidPid + u"&REV_0100", u"USB\\" + vidPid}, description, driverOf(0));
    if (node == 0) {
        return 0;
    }
    // Entry 0 is the device's own driver; the later ones are its functions, so entry 1 becomes
    // MI_00 and entry 2 MI_01. Stopping at 8 keeps the keys inside this mode's half of the block.
    for (std::size_t entry = 1; entry < drivers.size() && entry < kKeysPerBridge / 2; ++entry) {
        char function[16];
        std::snprintf(function, sizeof function, "&MI_%02u", static_cast<unsigned>(entry - 1));
        const std::u16string mi = WinUtf8ToUtf16(function);
        tree.addNode(node, u"USB\\" + vidPid + mi + u"\\" + serial + u"&0000",
                     {u"USB\\" + vidPid + u"&REV_0100" + mi, u"USB\\" + vidPid + mi}, description,
                     driverOf(entry));
    }
    for (Device& device : m_devices) {
        if (device.id == face.id) {
            device.usbNode = node;
            device.deviceSpec.productId = productId;
            device.instanceId = u"USB\\" + vidPid + u"\\" + serial;
        }
    }
    return node;
}

int SimMachine::attachBridge(const std::shared_ptr<SimUsbSerialBridge>& bridge,
                             const BridgeSetup& bridgeSetup) {
    if (!bridge || bridgeSetup.serial.empty() ||
        bridgeSetup.serial.find_first_of("\\/#") != std::string::npos) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (const auto& attached : m_bridgeFaces) {
        if (attached.second->bridge == bridge || attached.second->bridgeSetup.serial == bridgeSetup.serial) {
            return 0;
        }
    }
    Device device;
    device.id = m_nextId++;
    device.deviceSpec.kind = Kind::Bridge;
    device.deviceSpec.serial = bridgeSetup.serial;
    device.description = "USB-Serial Bridge";
    // Filed before publishing, because publishBridgeNode writes the node, product id and instance
    // id into the record it finds by id in m_devices, not into the local copy.
    m_devices.push_back(device);
    auto face = std::make_shared<BridgeFace>();
    face->id = device.id;
    face->machine = this;
    face->bridge = bridge;
    face->bridgeSetup = bridgeSetup;
    // With two bridges attached the next base is 8000 + 2 * 16 = 8032; the modulo keeps bases
    // between 8000 and 9584.
    face->keyBase = kBridgeKeys + (m_bridgeFaces.size() % 100) * kKeysPerBridge;
    bridge->setPresent(true);
    const DEVINST node = publishBridgeNode(*face);
    if (node == 0) {
        m_devices.pop_back();
        return 0;
    }
    m_bridgeFaces[device.id] = face;
    // The bridge keeps this handler and the face keeps the bridge, so a strong pointer here would
    // form a cycle that frees neither.
    std::weak_ptr<BridgeFace> weakFace = face;
    bridge->setLeaveHandler([weakFace](std::uint32_t awayMs) {
        const std::shared_ptr<BridgeFace> held = weakFace.lock();
        if (!held) {
            return;
        }
        held->awayMs = awayMs;
        held->generation = held->machine->m_returnGeneration.load();
        // CreateThread passes one raw pointer, so the shared pointer travels on the heap. The
        // thread takes ownership of it; if none starts, it is deleted here.
        auto* parameter = new std::shared_ptr<BridgeFace>(held);
        HANDLE thread = CreateThread(nullptr, 0, bridgeReturnThread, parameter, 0, nullptr);
        if (thread == nullptr) {
            delete parameter;
            return;
        }
        std::lock_guard<std::mutex> returns(held->machine->m_returnsMutex);
        held->machine->m_returnThreads.push_back(thread);
    });
    CyBridgeBus::attach(bridge);
    const std::u16string path = WinDeviceTree::instance().addInterface(
        node, kSimUsbDeviceInterface, u"", std::make_shared<SimClosedUsbInterface>());
    for (Device& filed : m_devices) {
        if (filed.id == device.id) {
            filed.interfacePath = path;
        }
    }
    return device.id;
}

// Plays the bridge's absence: removes the node, waits, then publishes a new one for the mode the
// bridge has by then. The machine's lock is not held during the sleep, so a detach can come in
// between.
DWORD SimMachine::bridgeReturnThread(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<BridgeFace>> held(static_cast<std::shared_ptr<BridgeFace>*>(parameter));
    const std::shared_ptr<BridgeFace> face = *held;
    SimMachine& machine = *face->machine;
    DEVINST old = 0;
    {
        std::lock_guard<std::mutex> lock(machine.m_mutex);
        if (face->gone) {
            return 0;
        }
        for (const Device& device : machine.m_devices) {
            if (device.id == face->id) {
                old = device.usbNode;
            }
        }
    }
    // The node leaves with the bridge; the host is told of a removal it did not ask for.
    WinDeviceTree::instance().removeNode(old);
    Sleep(face->awayMs);
    // The two checks after the sleep differ: the generation stops the return after a detachAll,
    // gone after this bridge alone was unplugged.
    if (face->generation != machine.m_returnGeneration.load()) {
        return 0;
    }
    DEVINST node = 0;
    {
        std::lock_guard<std::mutex> lock(machine.m_mutex);
        if (face->gone) {
            return 0;
        }
        node = machine.publishBridgeNode(*face);
    }
    if (node != 0) {
        const std::u16string path = WinDeviceTree::instance().addInterface(
            node, kSimUsbDeviceInterface, u"", std::make_shared<SimClosedUsbInterface>());
        std::lock_guard<std::mutex> lock(machine.m_mutex);
        for (Device& device : machine.m_devices) {
            if (device.id == face->id) {
                device.interfacePath = path;
            }
        }
    }
    return 0;
}

// Takes the face out of the map under the lock, then deals with the bridge outside it. An id that
// belongs to no bridge is ignored.
void SimMachine::unplugBridgeFace(int id) {
    std::shared_ptr<BridgeFace> face;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_bridgeFaces.find(id);
        if (found == m_bridgeFaces.end()) {
            return;
        }
        face = found->second;
        m_bridgeFaces.erase(found);
        face->gone = true;
    }
    face->bridge->setLeaveHandler(nullptr);
    face->bridge->setPresent(false);
    CyBridgeBus::detach(face->bridge.get());
}
