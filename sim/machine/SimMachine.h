#pragma once
// The simulated computer: devices are attached to and detached from it, published in the device
// tree (a USB device node with its hardware ids, the USB device interface, child nodes with
// driver keys, the driver's values in the registry), and served by the transport each device
// names: the stand-in interface library (sim/vaderadado) serves it directly, or the driver
// (kxqs300 loaded by the kernel stand-in) serves it over the simulated USB bus, with its driver
// interface on the audio function's node. A shared library, so the modules a process loads and
// the program see one machine.

#include "platform/win32/WinSetupApi.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/products/SimMidiUnit.h"
#include "sim/usb/SimUsbDescriptors.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KxCatalogueData;
class SimReceiver;
class SimUsbSerialBridge;
class SimAmpControl;
class SimUsbDevice;
class SimUsbModel;

class SimMachine {
public:
    static constexpr std::uint16_t kVendorId = 0x3A9D;

    enum class Kind {
        FloorUnit,
        // A product behind its HID interface (attachReceiver).
        Receiver,
        // A USB device node whose MIDI function the system's MIDI devices list under the unit's
        // name while it is attached; it is not among devices().
        MidiUnit,
        // The amps 0x5061-0x5066: family F's USB face with its control face (sim/products); without
        // a usbModel the machine makes one, which stays with the device across its returns.
        Amp,
        // The transmitter's USB-serial bridge (attachBridge).
        Bridge,
    };
    // Hid: a product behind its HID interface (attachReceiver).
    enum class Transport { StandIn, Driver, Hid };

    struct DeviceSpec {
        Kind kind = Kind::FloorUnit;
        std::uint16_t productId = 0x4241;
        std::string serial;
        std::string stateFolder;
        // "DriverVersion" of the device's driver keys.
        std::string driverVersion = "1.0.0.0";
        Transport transport = Transport::StandIn;
        // On the driver transport: the unit's own USB face on the bus instead of the generic
        // test model.
        bool usbFace = false;
        // On the driver transport: the stream filter driver (StreamFilter) above the USB driver.
        bool streamFilter = false;
        // On the driver transport: another product's USB face and its descriptors (API only),
        // in place of either.
        std::shared_ptr<SimUsbModel> usbModel{};
        SimUsbDescriptors usbDescriptors{};
        // The floor unit's bulk MTU, firmware version word and build hash.
        std::uint32_t mtu = SimFloorUnit::kDefaultMtu;
        std::uint32_t firmware = SimFloorUnit::kDefaultFirmware;
        std::uint32_t buildHash = 0x1a2b;
        // The floor unit's setlists, presets per setlist and IR slots (at most 8, 128, 128).
        int setlists = 8;
        int presets = 128;
        int irs = 128;
        // The blobs' device, version and symbol table (API only).
        std::uint32_t presetDevice = 0;
        std::uint32_t presetDeviceVersion = 0;
        const OrvexSymbolTable* symbols = nullptr;
        // The editor's catalogue folder (model definitions and orvex.sym). Without a symbol table
        // above, the unit numbers its blobs with the catalogue's, for the floor unit's device.
        std::string catalogue = std::string();
        // The floor unit's update image table (empty: its default) and whether it runs its
        // bootloader. What an update leaves is kept in "firmware.json" of the state folder.
        std::vector<SimUpdateCore::Image> updateImages = {};
        bool bootloader = false;
        // Kind::MidiUnit: the unit, which keeps its state across a detach and a new attach.
        std::shared_ptr<SimMidiUnit> midiUnit{};
    };

    // How long a unit stays away after an update session that started an image.
    static constexpr DWORD kUpdateReturnMs = 2000;

    struct Device {
        int id = 0;
        DeviceSpec deviceSpec;
        DEVINST usbNode = 0;
        std::u16string instanceId;
        std::u16string interfacePath;
        std::string description;
        // The unit behind the device, made when it is attached; it lives on for those who still
        // hold it after a detach.
        std::shared_ptr<SimFloorUnit> unit;
    };

    static SimMachine& instance();

    // The device's id (from 1, never given twice), 0 when a device of that product and serial is
    // attached already, the serial is empty or holds a backslash, or the tree refuses the node.
    int attach(const DeviceSpec& deviceSpec);
    // An orderly unplug and a surprise removal look the same to the host: the node leaves the
    // tree with its interfaces, and the removal notices follow. False for an unknown id.
    bool detach(int id);
    bool surpriseRemove(int id);
    void detachAll();

    // A wireless receiver: its USB node, an interface child and the HID grandchild below it
    // (without `hidNode`, none), its reports through the HID class stand-in. When it re-enumerates
    // the child and grandchild leave and come back under the same ids; its unplug handler
    // surprise-removes it. The receiver's state lives on in the object, for a later attach.
    int attachReceiver(const std::shared_ptr<SimReceiver>& receiver, const std::string& serial,
                       bool hidNode = true);

    // The driver providers of the bridge's node in each of its modes: the node's own first, then
    // one interface child per further entry, each with its driver key and values.
    static constexpr const char* kBridgeProvider = "Zypress Serial Bridge";
    struct BridgeSetup {
        std::string serial;
        std::vector<std::string> normalDrivers{"Tarsel USB Composite", kBridgeProvider, kBridgeProvider};
        std::vector<std::string> bootloaderDrivers{kBridgeProvider};
        std::string driverVersion = "3.4.7.0";
    };

    // The transmitter's USB-serial bridge: on the bridge bus while attached, and in the device
    // tree as the USB node of the mode it runs (VID_04B4&PID_0004 or &PID_00FA, with their
    // drivers). When a request sends it to the other mode its node leaves at once and a new one
    // arrives, in the mode it comes back in, once it is back on the bus.
    int attachBridge(const std::shared_ptr<SimUsbSerialBridge>& bridge, const BridgeSetup& bridgeSetup);

    // WM_POWERBROADCAST to every window of the process.
    void suspend();
    void resume();

    // The attached devices in the order they were attached.
    std::vector<Device> devices() const;
    bool isAttached(int id) const;
    // The simulated USB device of a device on the driver transport, else null.
    std::shared_ptr<SimUsbDevice> usbDevice(int id) const;
    // The unit of an attached device, null for an unknown id.
    std::shared_ptr<SimFloorUnit> floorUnit(int id) const;
    // The control face of an attached amp, null for an unknown id or another kind.
    std::shared_ptr<SimAmpControl> ampControl(int id) const;

    // The MIDI unit of an attached device, null for another id.
    std::shared_ptr<SimMidiUnit> midiUnit(int id) const;

    // Ids a unit came back under after leaving for an update: (old id, new id), in order.
    std::vector<std::pair<int, int>> returns() const;

    // Attaches the devices of $KX_MACHINE_ROOT/sim/machine.json at the first call for that machine
    // root; later calls do nothing. False when the file is there and not a machine file (nothing is attached
    // then).
    bool loadMachineFileOnce();

    // {"devices": [{"kind": "floorunit" (or "amp"), "productId": 16961, "serial": "...", "stateFolder":
    // "...",
    //               "transport": "stand-in" or "driver" (optional, "stand-in" when absent),
    //               "usbFace": true (on the driver transport, the unit's own USB face; optional),
    //               "mtu": 512, "firmware": 41943072 (the unit's, both optional),
    //               "setlists": 8, "presets": 128, "irs": 128 (smaller counts, optional),
    //               "bootloader": false, "updateImages": [{"state": 1, "version": 41943072,
    //               "wordSize": 4, "kind": 0, "gated": 0}] (the update side, optional)}],
    //  "catalogue": "<folder>" (optional, for every unit of the file)}
    static bool parseMachineFile(const std::string& text, std::vector<DeviceSpec>& out);

private:
    struct PendingReturn;

    SimMachine() = default;
    // From the unit's leave handler: the unit leaves now and comes back later, on a thread.
    void scheduleReturn(int id, const SimFloorUnit::Return& back);
    static DWORD returnThread(LPVOID pending);
    bool remove(int id, bool surprise);
    int attachMidiUnit(const DeviceSpec& deviceSpec);
    bool removeMidiUnit(int id);
    // The catalogue of the folder, loaded at its first use and kept for the machine's life (the
    // units hold its symbol table); null when it does not load. Called under m_mutex.
    const KxCatalogueData* catalogueAt(const std::string& folder);

    struct BridgeFace;
    // The bridge's node for the mode it runs now; called under m_mutex.
    DEVINST publishBridgeNode(BridgeFace& face);
    static DWORD bridgeReturnThread(LPVOID face);
    void unplugBridgeFace(int id);
    std::map<int, std::shared_ptr<BridgeFace>> m_bridgeFaces;

    struct HidFace;
    void publishHidFunction(const std::shared_ptr<HidFace>& face);
    static DWORD reenumerateThread(LPVOID face);
    void unplugHidFace(int id);

    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;
    std::map<int, std::shared_ptr<HidFace>> m_hidFaces;
    struct DriverTransport {
        std::shared_ptr<SimUsbDevice> usb;
        unsigned long kernelDevice = 0;
    };
    std::map<int, DriverTransport> m_driverTransports;
    struct MidiAttachment {
        int id;
        DEVINST node;
        std::uint64_t key;
        DeviceSpec deviceSpec;
    };
    std::vector<MidiAttachment> m_midiUnits;
    std::vector<std::string> m_driverKeySerials;
    int m_nextId = 1;
    // The machine root whose file was read.
    std::string m_fileLoadedFor;
    std::map<std::string, std::unique_ptr<KxCatalogueData>> m_catalogues;
    // The return threads (joined by detachAll, which also cancels the returns they would make)
    // and the returns made; their own lock, never held while calling out.
    mutable std::mutex m_returnsMutex;
    std::vector<HANDLE> m_returnThreads;
    std::vector<std::pair<int, int>> m_returns;
    std::atomic<unsigned> m_returnGeneration{0};
};
