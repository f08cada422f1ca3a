// The machine's HID products: the receiver's nodes, its HID interface and its re-enumerations.

#include "sim/machine/SimMachine.h"

#include "sim/machine/internal/SimDriverKeys.h"

#include "platform/hid/WinHidDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/products/SimReceiver.h"

#include <cstdio>

namespace {

constexpr const GUID& kUsbDeviceInterface = kSimUsbDeviceInterface;

// Away from the bus while the microcontroller restarts.
constexpr DWORD kLeaveMs = 50;
constexpr DWORD kAwayMs = 400;

std::u16string vidPidOf(std::uint16_t productId) {
    return SimVidPid(SimMachine::kVendorId, productId);
}

const char* receiverName(std::uint16_t productId) {
    return productId == 0x5750 ? "SENDRIX N8 Receiver" : "SENDRIX N6 Receiver";
}

} // namespace

// One attached receiver as the machine keeps it. The receiver's re-enumeration callback refers to
// it weakly; a re-enumeration thread holds it strongly, so the face can outlive a detach until
// that thread ends.
struct SimMachine::HidFace {
    int id = 0;
    SimMachine* machine = nullptr;
    std::shared_ptr<SimReceiver> receiver;
    DEVINST usbNode = 0;
    std::u16string serial;
    // When false only the function node is published: no HID child, no WinHidDevice and no sink.
    bool hidNode = true;
    // Guarded by the machine's lock.
    DEVINST functionNode = 0;
    std::shared_ptr<WinHidDevice> hid;
    bool gone = false;
    // Into the application the whole device re-plugs and the host meets it anew; into the
    // bootloader only its interface returns, the USB device staying in place.
    bool toApplication = false;
    // The machine's return generation when the re-enumeration began: a detachAll meanwhile
    // cancels the return.
    unsigned generation = 0;
};

// Adds the function node below the USB node, the HID node below that, and joins the receiver to a
// new WinHidDevice in both directions. Callers hold the machine's lock. The product id is read
// each time, so after a change of mode the nodes carry the id the receiver then has.
void SimMachine::publishHidFunction(const std::shared_ptr<HidFace>& face) {
    WinDeviceTree& tree = WinDeviceTree::instance();
    const std::u16string vidPid = vidPidOf(face->receiver->productId());
    const std::u16string description = WinUtf8ToUtf16(receiverName(face->receiver->productId()));
    face->functionNode =
        tree.addNode(face->usbNode, u"USB\\" + vidPid + u"&MI_00\\" + face->serial + u"&0000",
                     {u"USB\\" + vidPid + u"&REV_0100&MI_00", u"USB\\" + vidPid + u"&MI_00"}, description);
    if (face->functionNode == 0 || !face->hidNode) {
        return;
    }
    const DEVINST hidNode =
        tree.addNode(face->functionNode, u"HID\\" + vidPid + u"&MI_00\\" + face->serial + u"&0000",
                     {u"HID\\" + vidPid + u"&MI_00"}, description + u" HID");
    // Weak both ways: the HID device does not keep the receiver alive, nor the receiver the
    // device. With the receiver gone an output report fails; with the device gone an input report
    // is dropped.
    std::weak_ptr<SimReceiver> weakReceiver = face->receiver;
    auto hid = std::make_shared<WinHidDevice>(65, [weakReceiver](const std::vector<std::uint8_t>& report) {
        const std::shared_ptr<SimReceiver> receiver = weakReceiver.lock();
        return receiver && receiver->outputReport(report);
    });
    std::weak_ptr<WinHidDevice> weakHid = hid;
    face->receiver->setSink([weakHid](const std::vector<std::uint8_t>& report) {
        if (const std::shared_ptr<WinHidDevice> device = weakHid.lock()) {
            device->inputReport(report);
        }
    });
    face->hid = hid;
    tree.addInterface(hidNode, GUID_DEVINTERFACE_HID, u"", hid);
}

// Adds the receiver to the machine and returns its new id, or 0 for a null receiver, an unusable
// serial, a product and serial already attached, or a node the tree refuses. The re-enumeration
// thread calls it again for a receiver's return to its application.
int SimMachine::attachReceiver(const std::shared_ptr<SimReceiver>& receiver, const std::string& serial,
                               bool hidNode) {
    if (!receiver || serial.empty() || serial.find_first_of("\\/#") != std::string::npos) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (const Device& device : m_devices) {
        if (device.deviceSpec.productId == receiver->productId() && device.deviceSpec.serial == serial) {
            return 0;
        }
    }
    Device device;
    device.deviceSpec.kind = Kind::Receiver;
    device.deviceSpec.transport = Transport::Hid;
    device.deviceSpec.productId = receiver->productId();
    device.deviceSpec.serial = serial;
    device.description = receiverName(receiver->productId());
    const std::u16string vidPid = vidPidOf(receiver->productId());
    const std::u16string serial16 = WinUtf8ToUtf16(serial);
    device.instanceId = u"USB\\" + vidPid + u"\\" + serial16;
    WinDeviceTree& tree = WinDeviceTree::instance();
    device.usbNode = tree.addNode(WinDeviceTree::kRoot, device.instanceId,
                                  {u"USB\\" + vidPid + u"&REV_0100", u"USB\\" + vidPid},
                                  WinUtf8ToUtf16(device.description));
    if (device.usbNode == 0) {
        return 0;
    }
    // Taken after the tree accepted the node, so a refused attach uses up no id.
    device.id = m_nextId++;
    auto face = std::make_shared<HidFace>();
    face->id = device.id;
    face->machine = this;
    face->receiver = receiver;
    face->usbNode = device.usbNode;
    face->serial = serial16;
    face->hidNode = hidNode;
    // The receiver has power before the host can reach its HID interface; unplugHidFace keeps the
    // reverse order.
    receiver->powerOn();
    publishHidFunction(face);
    m_hidFaces[device.id] = face;
    std::weak_ptr<HidFace> weakFace = face;
    receiver->setReenumerate([weakFace](bool toApplication) {
        const std::shared_ptr<HidFace> held = weakFace.lock();
        if (!held) {
            return;
        }
        // The flag and the generation are stored before the thread exists, since the thread picks
        // its path by the one and checks the other after its wait.
        held->toApplication = toApplication;
        held->generation = held->machine->m_returnGeneration.load();
        auto* parameter = new std::shared_ptr<HidFace>(held);
        HANDLE thread = CreateThread(nullptr, 0, reenumerateThread, parameter, 0, nullptr);
        if (thread == nullptr) {
            delete parameter;
            return;
        }
        std::lock_guard<std::mutex> returns(held->machine->m_returnsMutex);
        held->machine->m_returnThreads.push_back(thread);
    });
    const int id = device.id;
    receiver->setUnplug([this, id] {
        // Not on the host's thread, which is inside a transfer of the receiver's.
        auto* parameter = new std::pair<SimMachine*, int>(this, id);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                std::unique_ptr<std::pair<SimMachine*, int>> target(
                    static_cast<std::pair<SimMachine*, int>*>(p));
                target->first->surpriseRemove(target->second);
                return 0;
            },
            parameter, 0, nullptr);
        if (thread == nullptr) {
            delete parameter;
            return;
        }
        std::lock_guard<std::mutex> returns(m_returnsMutex);
        m_returnThreads.push_back(thread);
    });
    m_devices.push_back(device);
    const std::u16string interfacePath = tree.addInterface(device.usbNode, kUsbDeviceInterface, u"",
                                                           std::make_shared<SimClosedUsbInterface>());
    for (Device& filed : m_devices) {
        if (filed.id == id) {
            filed.interfacePath = interfacePath;
        }
    }
    return id;
}

// Brings the receiver back in one of two ways. Towards the application the whole device is removed
// and attached again under a new id; towards the bootloader the USB node and id stay and just the
// HID function is replaced. Either way it begins 50 ms after the request and stays away 400 ms.
DWORD SimMachine::reenumerateThread(LPVOID parameter) {
    std::unique_ptr<std::shared_ptr<HidFace>> held(static_cast<std::shared_ptr<HidFace>*>(parameter));
    const std::shared_ptr<HidFace> face = *held;
    SimMachine& machine = *face->machine;
    Sleep(kLeaveMs);
    if (face->toApplication) {
        if (machine.surpriseRemove(face->id)) {
            Sleep(kAwayMs);
            if (face->generation != machine.m_returnGeneration.load()) {
                return 0;
            }
            const int id =
                machine.attachReceiver(face->receiver, WinUtf16ToUtf8(face->serial), face->hidNode);
            std::lock_guard<std::mutex> lock(machine.m_returnsMutex);
            // Pairs the old id with the new one, since the return is a new device to the machine.
            // The new id is 0 if the attach was refused.
            machine.m_returns.emplace_back(face->id, id);
        }
        return 0;
    }
    std::shared_ptr<WinHidDevice> hid;
    {
        std::lock_guard<std::mutex> lock(machine.m_mutex);
        if (face->gone) {
            return 0;
        }
        WinDeviceTree::instance().removeNode(face->functionNode);
        face->functionNode = 0;
        // Moved out under the lock and unplugged after it is released, so unplug() does not run
        // with the machine's lock held.
        hid.swap(face->hid);
    }
    if (hid) {
        hid->unplug();
    }
    Sleep(kAwayMs);
    std::lock_guard<std::mutex> lock(machine.m_mutex);
    // A detach during the wait has set gone, and the function must not be published under a USB
    // node that has left.
    if (!face->gone) {
        machine.publishHidFunction(face);
    }
    return 0;
}

// Cuts the receiver off from the host and powers it down. The face leaves the map and is marked
// gone in one locked step, so a re-enumeration thread that takes the lock sees which it is; the
// receiver is called after the lock is released. An id without a HID face is ignored.
void SimMachine::unplugHidFace(int id) {
    std::shared_ptr<WinHidDevice> hid;
    std::shared_ptr<HidFace> face;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_hidFaces.find(id);
        if (found == m_hidFaces.end()) {
            return;
        }
        face = found->second;
        m_hidFaces.erase(found);
        face->gone = true;
        hid.swap(face->hid);
    }
    // The callbacks go first, so the receiver can start no new re-enumeration or unplug thread
    // during the teardown.
    face->receiver->setReenumerate(nullptr);
    face->receiver->setUnplug(nullptr);
    face->receiver->setSink(nullptr);
    // The host's handles fail first, so nothing reaches the receiver once its power is gone.
    if (hid) {
        hid->unplug();
    }
    face->receiver->powerOff();
}
