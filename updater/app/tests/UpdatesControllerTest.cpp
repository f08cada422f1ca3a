// The "Updates" controller end to end: the real device center with simulated floor units, the
// local web service over TLS, the download into the temporary file, the installation on the
// unit, and the unit coming back with the new firmware. The main scenario is one table; every
// product line adds its row.

// Before any Qt header: the simulated world names a function emit.
#include "sim/machine/SimMachine.h"
#include "sim/products/SimAmpControl.h"
#include "sim/products/SimReceiver.h"
#include "sim/products/SimUsbSerialBridge.h"
#include "sim/products/SimWirelessImages.h"

#include "app/controllayer/QIntProperty.h"
#include "app/controllayer/QObjectListModel.h"
#include "app/controllayer/QRealProperty.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxThreadPool.h"
#include "platform/kernel/IoWdm.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinVersion.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/app/Device.h"
#include "updater/app/DeviceComponent.h"
#include "updater/app/FirmwareUpdatesModel.h"
#include "updater/app/UpdatesController.h"
#include "updater/app/tests/UpdaterLayerFixture.h"
#include "updater/devices/KxWirelessSendrixTxDevice.h"
#include "updater/devices/tests/KxBridgeBootloader.h"

#include <QElapsedTimer>
#include <QUrl>

#include <json/value.h>

#include <algorithm>
#include <array>
#include <fstream>

// The driver's entry point is linked into the test program. SetUp registers it as the entry of a
// module when a test runs over the driver.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds an image whose first word is given and whose other words follow from their index, so that
// a misplaced block shows up as different data. A count of 0 still gives one word, because the
// first is pushed before the loop.
FwImage counting(std::uint32_t id, std::uint32_t wordSize, std::uint32_t count, std::uint32_t first) {
    FwImage image;
    image.id = id;
    image.version = first;
    image.wordSize = wordSize;
    image.words.push_back(first);
    // Four-byte words are handled apart because shifting a 32-bit value by 32 is undefined. For
    // two bytes the mask is 0xFFFF, so the word at index 1 is 2654435761, or 0x9E3779B1, cut to
    // 0x79B1.
    const std::uint32_t mask = wordSize == 4 ? 0xFFFFFFFFu : (1u << (8 * wordSize)) - 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        image.words.push_back((i * 2654435761u) & mask);
    }
    return image;
}

// The floor unit's flash archive: its main image starting with the new firmware word, and a
// second one of half words.
constexpr std::uint32_t kMainWords = 9 * 8192 + 100;
// The main image above has 9 * 8192 + 100 = 73828 words and this one 20000. The scenario compares
// both numbers with the word counts the unit commits.
constexpr std::uint32_t kSecondWords = 20000;

// Image 0 has four-byte words and starts with newFirmware, the word the unit is expected to report
// after the update. Image 1 has two-byte words and starts with 7. Both travel in one node inside a
// single slice.
Bytes floorUnitArchive(std::uint32_t midiId, std::uint32_t newFirmware) {
    const FwNode node{0, 0, {counting(0, 4, kMainWords, newFirmware), counting(1, 2, kSecondWords, 7)}};
    const Bytes image = FwArchiveBuilder::imageArchive({node}, 2, FwArchiveFault::None);
    return FwArchiveBuilder::flashArchive(midiId, 1, {FwSlice{1, 1, image}});
}

// The USB MIDI lines: the unit made for a row's run, its archive (the dumped file names the new
// application version), the version it reports after the update.
struct MidiLine {
    SimMidiUnit::Line line;
    const char* newVersion;
};
std::shared_ptr<SimMidiUnit> gMidiUnit;

// The unit is shared between the machine and gMidiUnit, so the scenario can still ask it about
// completed dumps after the installation. Each call replaces the unit of the previous row.
int attachMidiUnit(const MidiLine& line, const std::string& serial) {
    gMidiUnit = std::make_shared<SimMidiUnit>(line.line);
    SimMachine::DeviceSpec setup;
    setup.kind = SimMachine::Kind::MidiUnit;
    setup.serial = serial;
    setup.midiUnit = gMidiUnit;
    return SimMachine::instance().attach(setup);
}

Bytes midiArchive(std::uint32_t midiId, const MidiLine& line) {
    return FwArchiveBuilder::flashArchive(midiId, 1,
                                          {FwSlice{1, 1, SimMidiUnit::firmwareFile(line.newVersion, 9000)}});
}

// One product line of the scenario.
struct ProductRow {
    // The name becomes part of the test's name with blanks turned into underscores. It must be
    // unique in the table and hold only letters, digits and blanks.
    const char* name;
    SimMachine::Transport transport;
    std::uint16_t usbProductId;
    // The product id above, this word, the transport and the kind are used to attach the device
    // only when both other and midi are null. Those two kinds of row attach a device of their own.
    std::uint32_t firmware;
    std::uint32_t midiId;
    const char* officialName;
    const char* installed;
    // The release offered for it.
    const char* releaseId;
    const char* version;
    const char* postPage;
    // For rows without other and midi this word starts the archive's main image and is compared
    // with the firmware of the unit that came back.
    std::uint32_t newFirmware;
    const char* updated;
    // Another product line than the floor unit: how its device is attached, the archive it is
    // offered and what its simulated device shows after the update.
    const struct OtherProduct* other = nullptr;
    // A MIDI product line.
    const MidiLine* midi = nullptr;
    SimMachine::Kind kind = SimMachine::Kind::FloorUnit;
    // The component updated ("SelectedComponent"), -1 for the whole device.
    int component = -1;
};

// The members are plain function pointers, so the lambdas assigned to them cannot capture
// anything. That is why the simulated devices live in the globals gReceiver and gBridge, which
// attach fills and verify reads. attach returns the machine's id for the device, which must be
// above 0.
struct OtherProduct {
    int (*attach)();
    Bytes (*archive)();
    void (*verify)();
    // Run once the device is listed, before it is selected.
    void (*prepare)() = nullptr;
    // The device comes back as a new unit of the machine after its update.
    bool returns = true;
};

// The GUI thread's events with virtual time let run between passes, until check holds (false
// after a real minute: a hang, not a timing).
bool pumpUntil(const std::function<bool()>& check) {
    // This timer runs on real time while KxSleep below moves virtual time, so the limit still ends
    // a wait whose condition does not come true.
    QElapsedTimer timer;
    timer.start();
    while (!check()) {
        if (timer.elapsed() > 60000) {
            return false;
        }
        // One pass over what is queued: the clock timers re-arm at once on virtual time, so a pass
        // bounded by time instead would spin to its bound and hold time back.
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        // Each pass moves virtual time on by 20 ms. A delay of 2000 ms is therefore reached after
        // about 100 passes, without waiting that long in reality.
        KxSleep(20);
    }
    return true;
}

// The upper half of the firmware word matches the version text: 0x0280 is shown as 2.80 and 0x0281
// as 2.81. A changed word needs its text changed with it.
const ProductRow kFloorUnit{"floor unit", SimMachine::Transport::StandIn,
                            0x4241,       0x02800020,
                            0x210001,     "Orvex",
                            "2.80",       "7",
                            "2.81",       "https://pages.tarsel.example/orvex/post.html",
                            0x02810020,   "2.81"};

// The wireless receiver: both chips programmed, back as its application with the new versions.
std::shared_ptr<SimReceiver> gReceiver;
// 16 * 40 = 640 bytes that follow from their index, cut to eight bits: index 0 gives 3, index 1
// gives 14, and index 23 gives 256 and so 0. The archive carries them and verify expects to find
// exactly them in the logic chip.
const std::vector<std::uint8_t> kReceiverLogic = [] {
    std::vector<std::uint8_t> cfg(16 * 40);
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        cfg[i] = static_cast<std::uint8_t>(i * 11 + 3);
    }
    return cfg;
}();
const OtherProduct kReceiverProduct{
    [] {
        gReceiver = std::make_shared<SimReceiver>(SimReceiver::Identity{});
        return SimMachine::instance().attachReceiver(gReceiver, "QS0001");
    },
    [] {
        std::vector<SimMcuRow> rows;
        // 60 rows of 128 bytes, each filled with its own index. The verification expects 60
        // programmed rows, so the two numbers have to change together.
        for (std::uint16_t i = 0; i < 60; ++i) {
            rows.push_back(SimMcuRow{0, i, std::vector<std::uint8_t>(128, std::uint8_t(i))});
        }
        const std::uint16_t version = SimReceiver::packVersion(1, 3, 0, ' ');
        // The packed version 1.3 goes into the first two bytes of the last row, low byte first.
        // The row's expected text after the update is 1.03.
        rows.back().data[0] = std::uint8_t(version);
        rows.back().data[1] = std::uint8_t(version >> 8);
        return FwArchiveBuilder::flashArchive(
            0x190100, 1,
            {FwSlice{0, 0x103, SimMcuImage(0x04, SimMcuDataFile(0x2E123069, 0, 0, rows))},
             FwSlice{1, 0x103, SimLogicImage(0x04, kReceiverLogic, {})}});
    },
    [] {
        // Checks the device itself and not only what the controller shows: the logic data arrived
        // unchanged, all rows were programmed and the receiver has left its bootloader. The global
        // is dropped at the end so that this unit does not live on into the next row.
        EXPECT_EQ(gReceiver->logic().cfg(), kReceiverLogic);
        EXPECT_EQ(gReceiver->rowsProgrammed(), 60);
        EXPECT_FALSE(gReceiver->inBootloader());
        EXPECT_EQ(gReceiver->protocolErrors(), 0);
        gReceiver.reset();
    }};
const ProductRow kReceiver{"wireless receiver",
                           SimMachine::Transport::Hid,
                           0x5749,
                           0,
                           0x190100,
                           "SENDRIX N6 Receiver",
                           "1.02",
                           "8",
                           "1.03",
                           "https://pages.tarsel.example/sendrix/post.html",
                           0x01030020,
                           "1.03",
                           &kReceiverProduct};
// The amps take the floor unit's archive: their image table has the same two images.
const ProductRow kVeloqZq550{"Veloq ZQ550",
                             SimMachine::Transport::StandIn,
                             0x5062,
                             0x01050000,
                             0x200003,
                             "Veloq ZQ550",
                             "1.05",
                             "8",
                             "1.06",
                             "https://pages.tarsel.example/veloq-zq550/post.html",
                             0x01060000,
                             "1.06",
                             nullptr,
                             nullptr,
                             SimMachine::Kind::Amp};

// The products behind the USB-serial bridge: the transmitter, in its normal order and after a
// failed reflash left its bridge in the bootloader, and the N4's two components.
std::shared_ptr<SimUsbSerialBridge> gBridge;
// This is the version the new logic image carries. The N4 rows expect it as 1.04, while the
// transmitter rows expect 2.05 from the bridge's own program.
const std::uint8_t kBridgeLogicNew[4] = {1, 4, 0, 0};
// The family byte separates the transmitter rows (0x83) from the N4 rows (0x06). The versions set
// here are the ones the table expects before the update: 1.03 for the receiver in the bridge's
// logic chip and 1.02 for the transmitter reached by radio.
int attachBridge(std::uint8_t family) {
    // A fresh bridge for every row, so the commit and request counts that the verification reads
    // start from nothing.
    gBridge = std::make_shared<SimUsbSerialBridge>();
    std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
    flash[5] = family;
    gBridge->setUserFlash(flash);
    const std::uint8_t receiver[4] = {1, 3, 0, 0};
    const std::uint8_t transmitter[4] = {1, 2, 0, 0};
    gBridge->logic().setVersion(receiver);
    gBridge->radio().transmitter().setVersion(transmitter);
    SimMachine::BridgeSetup setup;
    setup.serial = "BR0001";
    return SimMachine::instance().attachBridge(gBridge, setup);
}
// The bridge's new firmware starts with the word it reports afterwards: 2.05.
Bytes bridgeArchive() {
    Bytes program(5000, 0x11);
    program[0] = 2;
    program[1] = 5;
    program[2] = 0;
    program[3] = 0;
    // The archive holds one slice for the bridge's own program and one for the logic chip behind
    // it. The number 0x205 goes with the 2.05 the rows expect, as 0x104 goes with 1.04 in the N4
    // archives.
    return FwArchiveBuilder::flashArchive(
        0x190102, 1,
        {FwSlice{0, 0x205, SimBridgeImage(0x83, 0x00020000, program, Bytes(512, 0x3C))},
         FwSlice{1, 0x205, SimLogicImage(0x83, SimLogicCfg(3, kBridgeLogicNew), {})}});
}
// The seed must be the one the row's archive was built with: 3 for the transmitter, 7 for the N4
// receiver and 9 for the N4 transmitter. The expected commits are 1 when the archive contains a
// bridge program and 0 when it has a logic image only.
void verifyBridge(const SimLogicChip& logic, std::uint8_t seed, int commits) {
    EXPECT_EQ(logic.cfg(), SimLogicCfg(seed, kBridgeLogicNew));
    EXPECT_EQ(gBridge->commits(), commits);
    // The bridge must be back under its normal product id. While it sits in the bootloader it
    // shows 0x00FA, which the recovery row waits for in its preparation.
    EXPECT_EQ(gBridge->productId(), 0x0004);
    EXPECT_EQ(gBridge->protocolErrors(), 0);
}
// The same device stays connected after this update, so returns is false and the scenario looks
// for the new version in the list instead of for a new unit.
const OtherProduct kTransmitterProduct{[] { return attachBridge(0x83); }, bridgeArchive,
                                       [] { verifyBridge(gBridge->logic(), 3, 1); }, nullptr, false};
// A reflash that failed: the device requires an update and the bridge sits in its bootloader.
const OtherProduct kBrickedTransmitterProduct{
    [] { return attachBridge(0x83); }, bridgeArchive,
    [] {
        verifyBridge(gBridge->logic(), 3, 1);
        int entries = 0;
        for (const SimUsbSerialBridge::Request& request : gBridge->requests()) {
            entries += request.request == 0xBE ? 1 : 0;
        }
        // The verification's and the failed reflash's: the recovery did not enter it again.
        EXPECT_EQ(entries, 2);
    },
    [] {
        // The device is looked up in the center and not in the controller's list, because the
        // preparation needs the library's own object. Exactly one device may be connected, since
        // the first handle is taken.
        KxArray<unsigned> handles;
        KxDeviceCenter_Win::getInstance()->getConnectedDevices(handles);
        ASSERT_EQ(handles.count(), 1);
        auto* device = dynamic_cast<KxWirelessSendrixTxDevice*>(
            KxDeviceCenter_Win::getInstance()->deviceForHandle(handles.at(0)));
        ASSERT_NE(device, nullptr);
        // The mark makes the device show "Update Required" instead of a version, which is the
        // installed text of this row. The scenario waits for that text after the preparation.
        device->markUpdateRequired();
        ASSERT_EQ(sendBridgeToBootloader(), 0);
        // The switch to the bootloader takes effect only after some virtual time and events. Going
        // on earlier would let the update start from the normal mode, which the plain transmitter
        // row already covers.
        ASSERT_TRUE(pumpUntil([device] { return device->productId() == 0x00FA; }));
    },
    false};
// Only the logic chip gets an image here, so the bridge's own program stays as it is and the
// verification expects 0 commits.
const OtherProduct kN4ReceiverProduct{
    [] { return attachBridge(0x06); },
    [] {
        return FwArchiveBuilder::flashArchive(
            0x190104, 1, {FwSlice{1, 0x104, SimLogicImage(0x06, SimLogicCfg(7, kBridgeLogicNew), {})}});
    },
    [] { verifyBridge(gBridge->logic(), 7, 0); }, nullptr, false};
// The image is meant for the chip at the other end of the radio link. The verification therefore
// reads the transmitter's logic and also asks for more than 20 forwards, which shows that the data
// went over the radio.
const OtherProduct kN4TransmitterProduct{
    [] { return attachBridge(0x06); },
    [] {
        return FwArchiveBuilder::flashArchive(
            0x190103, 1, {FwSlice{1, 0x104, SimLogicImage(0x84, SimLogicCfg(9, kBridgeLogicNew), {})}});
    },
    [] {
        verifyBridge(gBridge->radio().transmitter(), 9, 0);
        EXPECT_GT(gBridge->radio().forwards(), 20);
    },
    nullptr, false};
// Fills the values that the bridge products have in common. Both firmware words are 0 because
// these rows bring their own attach and archive functions, which do not read them.
ProductRow bridgeRow(const char* name, std::uint32_t midiId, const char* officialName, const char* installed,
                     const char* version, const char* updated, const OtherProduct* other, int component) {
    ProductRow row{name,      SimMachine::Transport::StandIn,
                   0x0004,    0,
                   midiId,    officialName,
                   installed, "8",
                   version,   "https://pages.tarsel.example/sendrix/post.html",
                   0,         updated,
                   other};
    // Set by name because midi and kind lie between other and component, and the list above leaves
    // them at their defaults.
    row.component = component;
    return row;
}

// A row that differs only in its transport is made as a copy, so the floor unit and the amp run
// the same expectations over the driver as they do without it.
std::vector<ProductRow> productRows() {
    ProductRow driver = kFloorUnit;
    driver.name = "floor unit over the driver";
    driver.transport = SimMachine::Transport::Driver;
    ProductRow zq550Driver = kVeloqZq550;
    zq550Driver.name = "Veloq ZQ550 over the driver";
    zq550Driver.transport = SimMachine::Transport::Driver;
    // The rows keep pointers to these two values and outlive this call, so the values must be
    // static.
    static const MidiLine foot{SimMidiUnit::Line::FootController, "1.3.0.0.0"};
    static const MidiLine surface{SimMidiUnit::Line::ControlSurface, "1.3.1.0.0"};
    const ProductRow kelto{"foot controller",
                           SimMachine::Transport::StandIn,
                           0x5067,
                           0,
                           0x110003,
                           "Kelto 5",
                           "1.23.4",
                           "8",
                           "1.30",
                           "https://pages.tarsel.example/kelto/post.html",
                           0,
                           "1.30",
                           nullptr,
                           &foot};
    const ProductRow control{"control surface",
                             SimMachine::Transport::StandIn,
                             0x4243,
                             0,
                             0x210003,
                             "Orvex Control",
                             "1.23.4",
                             "9",
                             "1.31",
                             "https://pages.tarsel.example/control/post.html",
                             0,
                             "1.31",
                             nullptr,
                             &surface};
    return {kFloorUnit,
            driver,
            kReceiver,
            kelto,
            control,
            kVeloqZq550,
            zq550Driver,
            bridgeRow("transmitter", 0x190102, "SENDRIX NB9 Transmitter", "1.02", "2.05", "2.05",
                      &kTransmitterProduct, -1),
            bridgeRow("transmitter recovery", 0x190102, "SENDRIX NB9 Transmitter", "Update Required", "2.05",
                      "2.05", &kBrickedTransmitterProduct, -1),
            bridgeRow("N4 receiver", 0x190104, "SENDRIX N4", "1.03", "1.04", "1.04", &kN4ReceiverProduct, 0),
            bridgeRow("N4 transmitter", 0x190103, "SENDRIX N4", "1.02", "1.04", "1.04",
                      &kN4TransmitterProduct, 1)};
}

class UpdatesFixture : public UpdaterLayerFixture {
protected:
    void SetUp() override {
        UpdaterLayerFixture::SetUp();
        m_time = std::make_unique<KxVirtualTimeScope>();
        WinSetDebugOutputHook([](const std::string&) {});
        const std::string folder = m_root.host("ProgramData/Tarsel/Vaderadado");
        std::filesystem::create_directories(folder);
        // Over the driver the library module is installed together with its back end, a
        // configuration file and the registered driver. Otherwise one simulated module takes the
        // library's place under the same file name, so the code that loads it sees no difference.
        if (m_transport == SimMachine::Transport::Driver) {
            const std::string system = m_root.host("Windows/System32");
            std::filesystem::create_directories(system);
            std::filesystem::copy_file(KX_LIBRARY_MODULE, folder + "/Vaderadado.so");
            std::filesystem::copy_file(KX_BACKEND_MODULE, system + "/VaderadadoRivoQs2BackEnd64.so");
            // The configuration names the back end without the "64.so" ending under which it was
            // copied above. It lists 0x4241 and 0x5062, the product ids of the floor unit and the
            // amp, so another product tested over the driver needs its own entry. The temporary
            // stream closes at the end of the statement, which completes the file.
            std::ofstream(system + "/kxconfig.xml")
                << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/>"
                   "<device ProductId=\"0x5062\" library=\"VaderadadoRivoQs2BackEnd\"/></kxconfig>";
            m_driver =
                WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
        } else {
            std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, folder + "/Vaderadado.so");
        }
    }
    void TearDown() override {
        // The controller shuts the device center down before the units go.
        m_layer.reset();
        // The error counts have to be read before detachAll takes the devices off the machine. A
        // device may have no floor unit or no amp control behind it, so both are tested for null.
        for (const SimMachine::Device& device : SimMachine::instance().devices()) {
            if (device.unit) {
                EXPECT_EQ(device.unit->protocolErrors(), 0) << device.deviceSpec.serial;
            }
            if (const auto amp = SimMachine::instance().ampControl(device.id)) {
                EXPECT_EQ(amp->protocolErrors(), 0) << device.deviceSpec.serial;
            }
        }
        SimMachine::instance().detachAll();
        WinSetDebugOutputHook(nullptr);
        if (m_driver != nullptr) {
            WinUnregisterModule(m_driver);
            m_driver = nullptr;
        }
        // Virtual time ends after the layer, the devices and the driver are gone, and before the
        // base class stops the web service.
        m_time.reset();
        UpdaterLayerFixture::TearDown();
    }

    // With only a serial given this attaches a floor unit with the default firmware over the
    // transport of the fixture. The returned id is the one that unit(), lastUpdate() and
    // firmwareOf() take.
    int attach(const std::string& serial, std::uint32_t firmware = SimFloorUnit::kDefaultFirmware,
               std::uint16_t productId = 0x4241, SimMachine::Kind kind = SimMachine::Kind::FloorUnit) {
        SimMachine::DeviceSpec unit;
        unit.kind = kind;
        unit.serial = serial;
        unit.productId = productId;
        unit.firmware = firmware;
        unit.transport = m_transport;
        // The USB face is wanted only for a floor unit over the driver. The amp is attached
        // without it on either transport.
        unit.usbFace = m_transport == SimMachine::Transport::Driver && kind == SimMachine::Kind::FloorUnit;
        return SimMachine::instance().attach(unit);
    }

    static bool pump(const std::function<bool()>& check) { return pumpUntil(check); }
    // Events only: virtual time stands still.
    static void drain() {
        // Used before checks that something has not happened: queued events are handled, but a
        // timer on virtual time gets no nearer to its end.
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    UpdatesController* updates() const { return m_layer->updates(); }
    QIntProperty* index(const char* path) const {
        auto* property = qobject_cast<QIntProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    QRealProperty* real(const char* path) const {
        auto* property = qobject_cast<QRealProperty*>(m_layer->getProperty(path));
        EXPECT_NE(property, nullptr) << path;
        return property;
    }
    int rows() const { return updates()->deviceListModel()->rowCount(); }
    Device* listed(int row) const { return qobject_cast<Device*>(updates()->deviceListModel()->get(row)); }
    // Asks the device library directly. Its answer can differ from rows() while a connect or
    // disconnect notice still waits in the GUI thread's queue.
    std::vector<DEVHANDLE> connected() const {
        KxArray<unsigned> handles;
        // The controller's center: it owns the singleton and lets it go.
        KxDeviceCenter_Win::getInstance()->getConnectedDevices(handles);
        std::vector<DEVHANDLE> out;
        for (int i = 0; i < handles.count(); ++i) {
            out.push_back(handles.at(i));
        }
        return out;
    }
    // The listings for different products share one path, so they are told apart by products_id:
    // "5" for firmware, "4" for drivers and "48" for the check that follows a sign-in.
    std::vector<SimWebServiceRequest> requestsFor(const std::string& path, const std::string& productsId) {
        std::vector<SimWebServiceRequest> found;
        for (const SimWebServiceRequest& request : requestsTo(path)) {
            if (request.param("products_id") == productsId) {
                found.push_back(request);
            }
        }
        return found;
    }

    void signInAndSettle() {
        signIn("anna", "s3cret pass");
        // The flags alone do not prove that the check after the sign-in has run, because
        // IsFetching is also false before it starts. The logged request for product 48 closes that
        // gap.
        ASSERT_TRUE(pump([&] {
            return flag("/Account/IsLoggedIn")->state() && !flag("/Application/IsFetching")->state() &&
                   !requestsFor("/api/rest/v1/release/list", "48").empty();
        }));
    }
    // Must run before the listing is fetched. Without a pre page the release has no such key, and
    // the scenario then expects an empty PreUpdateUrl.
    void offer(const ProductRow& row, const char* pre = "") {
        Json::Value release;
        release["id"] = row.releaseId;
        release["version"] = row.version;
        release["release_date"] = "2026-11-30";
        release["description"] = std::string("Firmware ") + row.version + " for " + row.officialName;
        release["post_update_url"] = row.postPage;
        if (*pre != 0) {
            release["pre_update_url"] = pre;
        }
        m_service.addRelease(UpdatesController::kFirmwareProductsId, row.midiId, release);
        bool isNumber = false;
        // The archive is stored under the number that the release carries as its id, and the
        // download asks for it as rid. An id that is not a number would file it under 0.
        const std::uint64_t rid = QString(row.releaseId).toULongLong(&isNumber);
        // A row's other product comes first, then its MIDI line, then the floor unit's archive.
        // The scenario attaches devices in the same order of choice, and the two must agree.
        m_service.setArchive(isNumber ? rid : 0, row.other != nullptr ? row.other->archive()
                                                 : row.midi != nullptr
                                                     ? midiArchive(row.midiId, *row.midi)
                                                     : floorUnitArchive(row.midiId, row.newFirmware));
    }
    // Row 0 chosen and its releases listed.
    void selectAndFetch(int row = 0) {
        index("/Updates/SelectedDevice")->setValue(row);
        ASSERT_TRUE(flag("/Updates/IsDeviceSelected")->state());
        flag("/Updates/Fetch")->setState(true);
        // IsFetching can be false before the fetch has begun, so the wait also asks for a listed
        // release. At least one must have been offered, or the wait runs into its limit.
        ASSERT_TRUE(pump([&] {
            return !flag("/Updates/IsFetching")->state() && updates()->updateListModel()->rowCount() > 0;
        }));
    }
    // The statuses in the order they were shown.
    void recordStatus() {
        // The properties themselves are the context objects, so the connections end with the
        // layer. Each call adds another connection and changes are then recorded once more, so a
        // test that counts status lines must call this once only.
        QObject::connect(text("/Updates/Status"), &QStringProperty::stringChanged, text("/Updates/Status"),
                         [this] { m_statuses.append(text("/Updates/Status")->string()); });
        QObject::connect(real("/Updates/Progress"), &QRealProperty::normalizedValueChanged,
                         real("/Updates/Progress"),
                         [this] { m_progress.push_back(real("/Updates/Progress")->normalizedValue()); });
    }
    bool installed() {
        // Completion says only that the update has ended. It is also set after a failure or a
        // cancellation, so callers have to read InstallationSucceeded for the outcome.
        return pump([&] { return flag("/Updates/InstallationCompleted")->state(); });
    }
    std::shared_ptr<SimFloorUnit> unit(int id) const { return SimMachine::instance().floorUnit(id); }
    // The update session and the firmware word of whichever kind of device that is.
    std::shared_ptr<const SimUpdateCore> lastUpdate(int id) const {
        // ampControl gives null for a device that is not an amp, and the floor unit is asked
        // instead.
        const auto amp = SimMachine::instance().ampControl(id);
        return amp ? amp->lastUpdate() : unit(id)->lastUpdate();
    }
    std::uint32_t firmwareOf(int id) const {
        const auto amp = SimMachine::instance().ampControl(id);
        return amp ? amp->firmware() : unit(id)->identity().firmware;
    }

    SimMachine::Transport m_transport = SimMachine::Transport::StandIn;
    HMODULE m_driver = nullptr;
    std::unique_ptr<KxVirtualTimeScope> m_time;
    QStringList m_statuses;
    std::vector<double> m_progress;
};

// Gives the system's name from the same platform layer the program runs on, so the expected
// userAgent in the page addresses does not depend on a fixed text.
std::string osName() {
    std::string name;
    DWORD major = 0;
    DWORD minor = 0;
    WinOsNameAndVersion(&name, &major, &minor);
    return name;
}

class UpdatesScenario : public UpdatesFixture, public ::testing::WithParamInterface<ProductRow> {
protected:
    void SetUp() override {
        // Must come before the base SetUp, which reads the transport to decide which modules to
        // copy and whether to register the driver.
        m_transport = GetParam().transport;
        UpdatesFixture::SetUp();
    }
};

// Follows one update from the list to the finished device: attach, sign in, select, fetch, look at
// the page addresses, install, and then check the device by its own record. The last part differs
// by product, so rows with other or midi return early from their own branch.
TEST_P(UpdatesScenario, ListsSelectsFetchesDownloadsAndInstallsTheRelease) {
    const ProductRow& product = GetParam();
    const int id = product.other != nullptr ? product.other->attach()
                   : product.midi != nullptr
                       ? attachMidiUnit(*product.midi, "QS0001")
                       : attach("QS0001", product.firmware, product.usbProductId, product.kind);
    ASSERT_GT(id, 0);
    offer(product);
    makeLayer();
    signInAndSettle();
    // The version shown for what is updated: the device's, or the selected component's.
    auto shown = [&product](const Device* device) {
        // A component of -1 means the device's own version. The N4 rows use 0 for the receiver and
        // 1 for the transmitter, which have separate versions within one listed device.
        if (product.component < 0) {
            return device->firmwareVersionString();
        }
        const DeviceComponent* component = device->componentAt(product.component);
        return component != nullptr ? component->firmwareVersionString() : QString("(none)");
    };
    if (product.other != nullptr && product.other->prepare != nullptr) {
        // The preparation looks the device up among the connected ones, so it must have been
        // listed first. It has to end before the installed text is checked below, because it may
        // change that text.
        ASSERT_TRUE(pump([&] { return rows() == 1; }));
        product.other->prepare();
    }
    // The row count is tested first because listed(0) is null on an empty list. The version is
    // part of the wait, as it may appear later than the row does.
    ASSERT_TRUE(pump([&] { return rows() == 1 && shown(listed(0)) == product.installed; }))
        << (rows() == 1 ? shown(listed(0)).toStdString() : std::to_string(rows()));
    EXPECT_EQ(listed(0)->officialName(), product.officialName);
    EXPECT_TRUE(flag("/Updates/IsDeviceConnected")->state());
    EXPECT_TRUE(flag("/Updates/IsSupportedDeviceConnected")->state());

    // The driver listing follows the selection 2000 ms later, on virtual time.
    Json::Value driver;
    driver["id"] = "70";
    driver["version"] = "9.99";
    // Uses the same midi_id as the firmware release but the drivers' products_id, so it must not
    // turn up in the firmware list, which is expected to hold exactly one row.
    m_service.addRelease(UpdatesController::kDriverProductsId, product.midiId, driver);
    QtMessageCatcher messages;
    index("/Updates/SelectedComponent")->setValue(product.component);
    index("/Updates/SelectedDevice")->setValue(0);
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(updates()->selectedHandle(), listed(0)->handle());
    EXPECT_EQ(shown(updates()->selectedDevice()), product.installed);
    // Stops 10 ms short of the delay. drain then handles what is queued without moving virtual
    // time, so a driver request seen at this point would have been sent too early. The pump that
    // follows lets the remaining time pass.
    KxSleep(UpdatesController::kDriverCheckDelayMs - 10);
    drain();
    EXPECT_TRUE(requestsFor("/api/rest/v1/release/list", "4").empty());
    ASSERT_TRUE(pump([&] { return !messages.linesWith("Latest Driver version: 9.99").isEmpty(); }));
    // No installed driver version is known: the newer driver is not announced.
    EXPECT_EQ(text("/Updates/LatestDriverVersion")->string(), "");
    EXPECT_EQ(requestsFor("/api/rest/v1/release/list", "4")[0].param("midi_id"),
              std::to_string(product.midiId));

    flag("/Updates/Fetch")->setState(true);
    // The property works like a push button: it falls back to false within the call that set it,
    // while IsFetching tells how long the fetch runs.
    EXPECT_FALSE(flag("/Updates/Fetch")->state());
    ASSERT_TRUE(pump([&] {
        return !flag("/Updates/IsFetching")->state() && updates()->updateListModel()->rowCount() == 1;
    }));
    EXPECT_EQ(text("/Updates/FetchError")->string(), "");
    const std::vector<SimWebServiceRequest> listings = requestsFor("/api/rest/v1/release/list", "5");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].param("midi_id"), std::to_string(product.midiId));
    ASSERT_FALSE(m_service.issuedTokens().empty());
    // The listing must carry the token issued last, which belongs to the current sign-in.
    EXPECT_EQ(listings[0].param("token"), m_service.issuedTokens().back());

    const QString agent = "userAgent=" + QString::fromStdString(osName());
    index("/Updates/CurrentUpdateIndex")->setValue(0);
    EXPECT_EQ(text("/Updates/PreUpdateUrl")->string(), "");
    // The installed text is percent-encoded, which matters for the recovery row: "Update Required"
    // becomes "Update%20Required". A plain number such as 1.02 stays as it is.
    EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(),
              QString(product.postPage) + "?fromVersion=" + QUrl::toPercentEncoding(product.installed) +
                  "&toVersion=" + product.version + "&" + agent);
    // The offered release names no page for a failure, so the default page is expected. It gets
    // the userAgent only and no versions.
    EXPECT_EQ(text("/Updates/FailUpdateUrl")->string(),
              UpdatesController::defaultFailedUpdatePage() + "?" + agent);
    flag("/Updates/ConfirmUpdate")->setState(true);
    EXPECT_FALSE(flag("/Updates/ConfirmUpdate")->state());
    EXPECT_EQ(text("/Updates/CurrentUpdateDescription")->string(),
              QString("Firmware ") + product.version + " for " + product.officialName);

    // Connected before the installation starts, because the first status is set early and would be
    // missed otherwise.
    recordStatus();
    flag("/Updates/InstallUpdate")->setState(true);
    EXPECT_FALSE(flag("/Updates/InstallUpdate")->state());
    EXPECT_TRUE(flag("/Updates/IsInstalling")->state());
    // The choice in the list is cleared as soon as the installation begins, yet the version and
    // description of the running update must remain for the pages that show them.
    EXPECT_EQ(index("/Updates/CurrentUpdateIndex")->value(), -1);
    EXPECT_EQ(text("/Updates/CurrentUpdateVersion")->string(), product.version);
    ASSERT_TRUE(installed()) << text("/Updates/Status")->string().toStdString() << " " << m_progress.size()
                             << " " << (m_progress.empty() ? -1.0 : m_progress.back());
    EXPECT_TRUE(flag("/Updates/InstallationSucceeded")->state())
        << text("/Updates/Status")->string().toStdString();
    EXPECT_FALSE(flag("/Updates/IsInstalling")->state());
    EXPECT_FALSE(flag("/Updates/IsDownloadingFirmwareImage")->state());
    ASSERT_GE(m_statuses.size(), 3);
    EXPECT_EQ(m_statuses[0], "Downloading firmware update image...");
    EXPECT_EQ(m_statuses[1], "Installing firmware update...");
    EXPECT_EQ(m_statuses.back(), "Firmware update completed.");
    // Rising: 0 at the download's start, then the unit's steps.
    ASSERT_GE(m_progress.size(), 2u);
    // Equal neighbours are allowed, so a step may be reported twice, but the value may not fall,
    // for example when the download gives way to the installation.
    EXPECT_TRUE(std::is_sorted(m_progress.begin(), m_progress.end()));
    EXPECT_GT(m_progress.back(), 0.0);
    EXPECT_EQ(shown(updates()->selectedDevice()), product.updated);

    const std::vector<SimWebServiceRequest> downloads = requestsTo("/getrelease");
    // One installation makes exactly one download, for the chosen release. A repeated request
    // would show up here.
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0].param("rid"), product.releaseId);
    EXPECT_FALSE(downloads[0].param("usid").empty());

    if (product.other != nullptr) {
        // Runs before the device's return is waited for, because the verification reads the
        // simulated device that took the update through its global.
        product.other->verify();
        if (!product.other->returns) {
            // The same device stays: "Continue" on the completion page goes back to the list,
            // which is read again and shows it once, with the new version.
            index("/Updates/SelectedDevice")->setValue(-1);
            flag("/Updates/IsDeviceSelected")->setState(false);
            EXPECT_EQ(rows(), 1);
            ASSERT_TRUE(pump([&] { return rows() == 1 && shown(listed(0)) == product.updated; }))
                << rows() << " " << (rows() > 0 ? shown(listed(0)).toStdString() : "");
            gBridge.reset();
            return;
        }
        ASSERT_TRUE(pump([&] {
            // The device leaves and comes back as a new unit, so three things have to be true
            // together: one return is recorded, the list shows one row, and that row has the new
            // version. The list alone could still show the old row.
            return SimMachine::instance().returns().size() == 1 && rows() == 1 &&
                   shown(listed(0)) == product.updated;
        })) << rows();
        return;
    }
    if (product.midi != nullptr) {
        // The unit took the whole file and reported its new version before the end was told.
        const std::shared_ptr<SimMidiUnit> midi = std::move(gMidiUnit);
        // Exactly one complete dump: the file was neither cut short nor sent a second time.
        EXPECT_EQ(midi->dumpsCompleted(), 1);
        EXPECT_EQ(midi->applicationVersion(), product.midi->newVersion);
        EXPECT_EQ(midi->protocolErrors(), 0);
        // The unit stays attached: the center's device holds the version read back.
        ASSERT_EQ(connected().size(), 1u);
        KxDevice* device = KxDeviceCenter_Win::getInstance()->deviceForHandle(connected()[0]);
        ASSERT_NE(device, nullptr);
        EXPECT_STREQ(device->firmwareVersionString().c_str(), product.updated);
        return;
    }
    // The unit took both images, and once back its row shows the new firmware.
    const std::shared_ptr<const SimUpdateCore> core = lastUpdate(id);
    ASSERT_NE(core, nullptr);
    // The images are committed in the archive's order, first 73828 words and then 20000. The
    // record belongs to the unit as it was during the update, under its old id.
    ASSERT_EQ(core->commits().size(), 2u);
    EXPECT_EQ(core->commits()[0].id, 0u);
    EXPECT_EQ(core->commits()[0].wordCount, kMainWords);
    EXPECT_EQ(core->commits()[1].id, 1u);
    EXPECT_EQ(core->commits()[1].wordCount, kSecondWords);
    EXPECT_EQ(core->protocolErrors(), 0);
    EXPECT_EQ(unit(id)->protocolErrors(), 0);
    ASSERT_TRUE(pump([&] {
        return SimMachine::instance().returns().size() == 1 && rows() == 1 &&
               listed(0)->firmwareVersionString() == product.updated;
    })) << rows();
    // The second value of the pair is the id under which the unit came back. The old id would not
    // show what the restarted unit reports.
    const int back = SimMachine::instance().returns().back().second;
    EXPECT_EQ(firmwareOf(back), product.newFirmware);
}

INSTANTIATE_TEST_SUITE_P(Products, UpdatesScenario, ::testing::ValuesIn(productRows()),
                         [](const ::testing::TestParamInfo<ProductRow>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "floor unit over the driver" becomes
                             // "floor_unit_over_the_driver".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// Every failure ends in the failure outcome with its own text.
struct FailureRow {
    const char* name;
    // Called after the release has been listed and before the installation starts, so the fault
    // hits the download or the unit and not the steps leading up to it.
    std::function<void(SimWebService&, SimFloorUnit&)> arm;
    const char* status;
    // The download failed: the unit is never reached.
    bool downloadFails;
    // The library refused the archive: the unit gets no update-protocol frame.
    bool noFrame;
};

std::vector<FailureRow> failureRows() {
    const auto web = [](const char* key, SimWebFault fault, std::size_t cutAfter = 0) {
        // The values are captured by copy because the returned function is called long after web
        // has returned. The key names a whole endpoint, as "getrelease" does, or a single release,
        // as "rid#7" does for the floor unit's release 7.
        return [key, fault, cutAfter](SimWebService& service, SimFloorUnit&) {
            SimWebFaultSwitch choice;
            choice.fault = fault;
            choice.cutAfter = cutAfter;
            service.setFault(key, choice);
        };
    };
    return {
        {"a 404", web("getrelease", SimWebFault::Http404), "", true, true},
        {"a cut download", web("getrelease", SimWebFault::CutBody, 5000), "", true, true},
        {"a broken zlib check", web("rid#7", SimWebFault::BrokenZlibCheck),
         "Error while installing firmware update", false, true},
        {"the exchange switch",
         [](SimWebService&, SimFloorUnit& unit) {
             unit.setExchangeFault(SimFloorUnit::ExchangeFault::NoReply);
         },
         "Failed to start firmware update. Error code: -9302", false, true},
        {"a declined negotiation",
         [](SimWebService&, SimFloorUnit& unit) {
             unit.setUpdateConfigEdit([](SimUpdateCore::Config& c) { c.declineNegotiation = true; });
         },
         "Error while installing firmware update", false, false},
        {"an unplug during installation", [](SimWebService&, SimFloorUnit& unit) { unit.setCutAtChunk(3); },
         "Error while installing firmware update", false, false},
    };
}

class UpdatesFailure : public UpdatesFixture, public ::testing::WithParamInterface<int> {};

TEST_P(UpdatesFailure, EndsInTheFailureOutcomeWithItsText) {
    // The parameter is an index into a table that is built anew for each test. The range below
    // takes its end from the table's size, so an added row is run without further changes.
    const FailureRow failure = failureRows()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(failure.name);
    // Held here: the unit may leave the machine.
    const std::shared_ptr<SimFloorUnit> theUnit = unit(attach("QS0001"));
    ASSERT_NE(theUnit, nullptr);
    offer(kFloorUnit);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    selectAndFetch();
    // Armed only now, so that the sign-in and the listing run undisturbed and the unit is still
    // whole when it is selected.
    failure.arm(m_service, *theUnit);
    index("/Updates/CurrentUpdateIndex")->setValue(0);
    recordStatus();
    flag("/Updates/InstallUpdate")->setState(true);
    ASSERT_TRUE(installed());
    EXPECT_FALSE(flag("/Updates/InstallationSucceeded")->state());
    EXPECT_FALSE(flag("/Updates/IsInstalling")->state());
    EXPECT_FALSE(flag("/Updates/IsDownloadingFirmwareImage")->state());
    const QString status = text("/Updates/Status")->string();
    if (failure.downloadFails) {
        // The client's own text, not a disk error.
        EXPECT_TRUE(status.startsWith("Error while downloading firmware update: ")) << status.toStdString();
        EXPECT_NE(status, "Error while downloading firmware update: Can not write to file");
        // The text must be longer than its prefix, so a failure without a reason does not pass.
        // The status may be shown only once, even though a broken transfer could be noticed in
        // more than one place.
        EXPECT_GT(status.size(), QString("Error while downloading firmware update: ").size());
        EXPECT_EQ(m_statuses.filter("Error while downloading").size(), 1)
            << m_statuses.join("|").toStdString();
        EXPECT_EQ(theUnit->updateSessions(), 0);
    } else {
        EXPECT_EQ(status, failure.status);
    }
    // There may be no update session at all or one without a single command. Both mean that no
    // update frame has reached the unit.
    if (failure.noFrame && theUnit->lastUpdate() != nullptr) {
        EXPECT_TRUE(theUnit->lastUpdate()->commands().empty());
    }
    EXPECT_EQ(theUnit->protocolErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdatesFailure, ::testing::Range(0, static_cast<int>(failureRows().size())));

TEST_F(UpdatesFixture, CancelUpdateEndsTheUpdateAndNothingReachesTheUnit) {
    const int id = attach("QS0001");
    offer(kFloorUnit);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    selectAndFetch();
    SimWebFaultSwitch hold;
    hold.hold = true;
    m_service.setFault("getrelease", hold);
    index("/Updates/CurrentUpdateIndex")->setValue(0);
    QtMessageCatcher messages;
    flag("/Updates/InstallUpdate")->setState(true);
    // The cancellation is to hit a running download, so the test waits until the service really
    // holds the request. Cancelling earlier could stop the update before it had asked for
    // anything.
    ASSERT_TRUE(m_service.waitForHeld(1));
    flag("/Updates/CancelUpdate")->setState(true);
    EXPECT_FALSE(flag("/Updates/CancelUpdate")->state());
    // The outcome is there as soon as the flag is set, with no event loop run in between and while
    // the download is still held.
    EXPECT_EQ(text("/Updates/Status")->string(), "Firmware update has been canceled");
    EXPECT_TRUE(flag("/Updates/InstallationCompleted")->state());
    EXPECT_FALSE(flag("/Updates/InstallationSucceeded")->state());
    EXPECT_FALSE(flag("/Updates/IsInstalling")->state());

    // The image that arrives afterwards is not installed.
    m_service.clearFaults();
    m_service.releaseHeld();
    // The log line shows that the late image was delivered. Only then do the 3000 ms of virtual
    // time give a wrongly started installation the chance to show itself.
    ASSERT_TRUE(pump([&] { return !messages.linesWith("onDownloadFinished").isEmpty(); }));
    KxSleep(3000);
    drain();
    EXPECT_EQ(text("/Updates/Status")->string(), "Firmware update has been canceled");
    EXPECT_TRUE(flag("/Updates/InstallationCompleted")->state());
    EXPECT_EQ(unit(id)->updateSessions(), 0);
    // An installed update would make the unit restart and be recorded as a return.
    EXPECT_TRUE(SimMachine::instance().returns().empty());
}

// A local image file, without signing in: nothing reaches the service.
class UpdatesOffline : public UpdatesFixture {
protected:
    // Starts an installation from a path given as a file URL and checks what must be true right
    // away: the path is used up and the texts and pages fall back to their defaults. It does not
    // wait for the end, so each caller checks the outcome itself.
    void install(const std::string& path) {
        text("/Updates/LocalFilePath")
            ->setString(QUrl::fromLocalFile(QString::fromStdString(path)).toString());
        EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(), "");
        recordStatus();
        flag("/Updates/InstallUpdate")->setState(true);
        EXPECT_FALSE(flag("/Updates/InstallUpdate")->state());
        EXPECT_EQ(text("/Updates/LocalFilePath")->string(), "");
        EXPECT_EQ(text("/Updates/CurrentUpdateVersion")->string(), "Not available");
        EXPECT_EQ(text("/Updates/CurrentUpdateDescription")->string(), "Update description is not available");
        EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(), UpdatesController::defaultPostUpdatePage());
        EXPECT_EQ(text("/Updates/FailUpdateUrl")->string(), UpdatesController::defaultFailedUpdatePage());
        ASSERT_FALSE(m_statuses.isEmpty());
        EXPECT_EQ(m_statuses[0], "Installing Firmware update");
    }
};

TEST_F(UpdatesOffline, InstallsALocalFileWithTheDefaultPages) {
    const int id = attach("QS0001");
    makeLayer();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    index("/Updates/SelectedDevice")->setValue(0);
    const std::string path = m_root.host("update.qxf");
    const Bytes bytes = floorUnitArchive(0x210001, 0x02810020);
    // The temporary stream is closed at the end of this statement, so the file is complete on disk
    // before install names it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    install(path);
    ASSERT_TRUE(installed());
    EXPECT_TRUE(flag("/Updates/InstallationSucceeded")->state())
        << text("/Updates/Status")->string().toStdString();
    // A local file comes with no release version, so after the update the device shows the same
    // "Not available" that install saw in CurrentUpdateVersion.
    EXPECT_EQ(updates()->selectedDevice()->firmwareVersionString(), "Not available");
    EXPECT_EQ(unit(id)->lastUpdate()->commits().size(), 2u);
    EXPECT_TRUE(m_service.requests().empty());
}

TEST_F(UpdatesOffline, AnEmptyOrMissingFileGivesItsText) {
    const int id = attach("QS0001");
    makeLayer();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    index("/Updates/SelectedDevice")->setValue(0);
    const std::string empty = m_root.host("empty.qxf");
    std::ofstream(empty).close();
    const struct {
        std::string path;
        const char* status;
    } cases[] = {
        {empty, "Firmware update failed: archive file appears to have no data."},
        {m_root.host("missing.qxf"), "Firmware update failed: failed to open image archive file"},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.path);
        // install expects its own first status at position 0, so the lines of the previous case
        // must go.
        m_statuses.clear();
        install(failure.path);
        // No events are pumped before this check: a file that cannot be used is reported within
        // the call that starts the installation.
        EXPECT_EQ(text("/Updates/Status")->string(), failure.status);
        EXPECT_TRUE(flag("/Updates/InstallationCompleted")->state());
        EXPECT_FALSE(flag("/Updates/InstallationSucceeded")->state());
        EXPECT_FALSE(flag("/Updates/IsInstalling")->state());
        // Set back by hand, so that the completion seen in the next case is its own and not left
        // over from this one.
        flag("/Updates/InstallationCompleted")->setState(false);
    }
    EXPECT_EQ(unit(id)->updateSessions(), 0);
    EXPECT_TRUE(m_service.requests().empty());
}

// Choosing the listed unit. The device library admits one floor unit at a time (the machine's
// interlock), so the list's rows and the library's order can part only while a notice waits.
class UpdatesSelection : public UpdatesFixture {
protected:
    // An ASSERT leaves only the function it stands in, so the tests wrap this call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void oneUnit() {
        m_unit = attach("QS0001");
        makeLayer();
        ASSERT_TRUE(pump([&] { return rows() == 1; }));
    }
    int m_unit = 0;
};

TEST_F(UpdatesSelection, TheClickedRowIsTheUnitChosenAlsoBeforeAQueuedNotice) {
    ASSERT_NO_FATAL_FAILURE(oneUnit());
    const DEVHANDLE handle = listed(0)->handle();
    // The unit leaves; its notice waits in the queue while the user clicks its row.
    ASSERT_TRUE(SimMachine::instance().detach(m_unit));
    // Moves virtual time without handling any GUI events, for at most 3000 ms. The library thus
    // drops the unit while the controller has not yet heard of it, which is the state the click
    // has to meet.
    for (int i = 0; i < 3000 && !connected().empty(); i += 20) {
        KxSleep(20);
    }
    ASSERT_TRUE(connected().empty());
    index("/Updates/SelectedDevice")->setValue(0);
    // The handle comes from the clicked row. A lookup by position in the library's order would
    // find nothing, because that list is already empty.
    EXPECT_EQ(updates()->selectedHandle(), handle);
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    // The notice then drops the selection and rebuilds the list.
    ASSERT_TRUE(pump([&] { return !flag("/Updates/IsDeviceSelected")->state(); }));
    EXPECT_EQ(updates()->selectedHandle(), 0u);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(flag("/Updates/IsDeviceConnected")->state());
}

TEST_F(UpdatesSelection, TheChosenUnitLeavingWhileIdleClearsTheSelectionAndRebuilds) {
    ASSERT_NO_FATAL_FAILURE(oneUnit());
    index("/Updates/SelectedComponent")->setValue(-1);
    index("/Updates/SelectedDevice")->setValue(0);
    ASSERT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    ASSERT_TRUE(SimMachine::instance().detach(m_unit));
    // Handling the notice clears the device, the component and the handle together, and the list
    // becomes empty. Checking them all guards against a half-cleared selection.
    ASSERT_TRUE(pump([&] { return !flag("/Updates/IsDeviceSelected")->state(); }));
    EXPECT_EQ(index("/Updates/SelectedDevice")->value(), -1);
    EXPECT_EQ(index("/Updates/SelectedComponent")->value(), -1);
    EXPECT_EQ(updates()->selectedHandle(), 0u);
    EXPECT_EQ(rows(), 0);
    // Back again: the rebuilt list shows it.
    m_unit = attach("QS0001");
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    EXPECT_TRUE(flag("/Updates/IsDeviceConnected")->state());
}

TEST_F(UpdatesSelection, ADisconnectNoticeHandledOnceTheChosenUnitIsBackKeepsTheChoice) {
    ASSERT_NO_FATAL_FAILURE(oneUnit());
    index("/Updates/SelectedDevice")->setValue(0);
    const DEVHANDLE handle = updates()->selectedHandle();
    ASSERT_NE(handle, 0u);
    // A device that switches its firmware mode leaves and comes back under its handle; the GUI
    // may handle the leaving notice only once it is back.
    updates()->onDeviceDisconnected(handle);
    // The unit was not detached in this test, so the library still knows the handle when the
    // notice is handled. The selection and the row stay, and only the status text tells of the
    // notice.
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(updates()->selectedHandle(), handle);
    EXPECT_EQ(index("/Updates/SelectedDevice")->value(), 0);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(text("/Status/Text")->string(), "Orvex has been disconnected.");
}

TEST_F(UpdatesSelection, AConnectNoticeWhileAUnitIsChosenAppends) {
    ASSERT_NO_FATAL_FAILURE(oneUnit());
    index("/Updates/SelectedDevice")->setValue(0);
    Device* chosen = listed(0);
    QStringList statuses;
    QObject::connect(updates(), &UpdatesController::statusText, updates(),
                     [&statuses](const QString& status) { statuses.append(status); });
    // The handle is already listed, so the list grows from one row to two. The unchanged pointer
    // in row 0 shows that the row was kept and not made again, which matters because the selection
    // refers to it.
    updates()->onDeviceConnected(chosen->handle());
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(listed(0), chosen) << "appended, not rebuilt";
    EXPECT_EQ(listed(1)->handle(), chosen->handle());
    EXPECT_EQ(statuses, QStringList{"Orvex has been connected."});
    EXPECT_EQ(text("/Status/Text")->string(), "Orvex has been connected.");
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
}

TEST_F(UpdatesSelection, ARowBeyondTheListLeavesTheSelectionUnchanged) {
    ASSERT_NO_FATAL_FAILURE(oneUnit());
    // The list has only row 0. An index beyond it selects nothing when nothing was selected, and
    // after a valid choice the index 3 leaves the chosen handle in place.
    index("/Updates/SelectedDevice")->setValue(5);
    EXPECT_FALSE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(updates()->selectedHandle(), 0u);
    index("/Updates/SelectedDevice")->setValue(0);
    const DEVHANDLE handle = updates()->selectedHandle();
    EXPECT_NE(handle, 0u);
    index("/Updates/SelectedDevice")->setValue(3);
    EXPECT_EQ(updates()->selectedHandle(), handle);
    EXPECT_TRUE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(rows(), 1);
}

TEST_F(UpdatesSelection, FetchWithoutADeviceReturnsToFalseAndAsksNothing) {
    makeLayer();
    signInAndSettle();
    drain();
    EXPECT_FALSE(flag("/Updates/IsDeviceConnected")->state());
    flag("/Updates/Fetch")->setState(true);
    // The button falls back to false even though no device is there to fetch for. The request log
    // then confirms that nothing was sent.
    EXPECT_FALSE(flag("/Updates/Fetch")->state());
    EXPECT_FALSE(flag("/Updates/IsFetching")->state());
    drain();
    EXPECT_TRUE(requestsFor("/api/rest/v1/release/list", "5").empty());
}

TEST_F(UpdatesSelection, AFetchWhileOneRunsStartsNothing) {
    attach("QS0001");
    offer(kFloorUnit);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    index("/Updates/SelectedDevice")->setValue(0);
    SimWebFaultSwitch hold;
    hold.hold = true;
    // Holds only the firmware listing of product 5, so the other listings go through and
    // waitForHeld(1) counts exactly the wanted request.
    m_service.setFault("release/list#5", hold);
    flag("/Updates/Fetch")->setState(true);
    ASSERT_TRUE(m_service.waitForHeld(1));
    ASSERT_TRUE(pump([&] { return flag("/Updates/IsFetching")->state(); }));
    flag("/Updates/Fetch")->setState(true);
    // While a listing runs the second push is not taken up, and the flag stays true instead of
    // falling back. The single logged request at the end shows that no second fetch was started.
    EXPECT_TRUE(flag("/Updates/Fetch")->state());
    m_service.clearFaults();
    m_service.releaseHeld();
    ASSERT_TRUE(pump([&] { return !flag("/Updates/IsFetching")->state(); }));
    EXPECT_EQ(requestsFor("/api/rest/v1/release/list", "5").size(), 1u);
    EXPECT_EQ(updates()->updateListModel()->rowCount(), 1);
}

TEST_F(UpdatesSelection, AFailedListingShowsTheClientsText) {
    attach("QS0001");
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    index("/Updates/SelectedDevice")->setValue(0);
    SimWebFaultSwitch missing;
    missing.fault = SimWebFault::Http404;
    m_service.setFault("release/list#5", missing);
    flag("/Updates/Fetch")->setState(true);
    ASSERT_TRUE(pump([&] {
        // All three conditions are needed: the request was sent, the fetch has ended and the text
        // is there. IsFetching alone would also be false before the fetch began.
        return !requestsFor("/api/rest/v1/release/list", "5").empty() &&
               !flag("/Updates/IsFetching")->state() && !text("/Updates/FetchError")->string().isEmpty();
    }));
    const QString error = text("/Updates/FetchError")->string();
    EXPECT_TRUE(error.startsWith("Error while downloading list of updates: ")) << error.toStdString();
    EXPECT_GT(error.size(), QString("Error while downloading list of updates: ").size());
}

TEST_F(UpdatesSelection, SignOutResetsTheUpdatePages) {
    attach("QS0001");
    offer(kFloorUnit);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    selectAndFetch();
    const char* const pages[] = {"/Updates/ShowPreUpdateInstruction", "/Updates/ShowUpdateIsDonePage",
                                 "/Updates/ConfirmUpdate", "/Updates/ShowEULA"};
    // Each page flag is raised and the error text filled first, so the checks after the sign-out
    // see a real change and not the initial values.
    for (const char* page : pages) {
        flag(page)->setState(true);
    }
    text("/Updates/FetchError")->setString("stale");
    flag("/Account/SignOut")->setState(true);
    for (const char* page : pages) {
        EXPECT_FALSE(flag(page)->state()) << page;
    }
    EXPECT_FALSE(flag("/Updates/Fetch")->state());
    EXPECT_FALSE(flag("/Updates/IsDeviceSelected")->state());
    EXPECT_EQ(index("/Updates/SelectedDevice")->value(), -1);
    EXPECT_EQ(updates()->selectedHandle(), 0u);
    EXPECT_EQ(text("/Updates/FetchError")->string(), "");
}

// Page addresses: the versions encoded as the client encodes parameters, the service's pages
// taken only over https.
TEST_F(UpdatesSelection, PageAddressesAreOneEncodedLineAndOnlyHttps) {
    attach("QS0001");
    ProductRow product = kFloorUnit;
    offer(product, "https://pages.tarsel.example/orvex/pre.html");
    Json::Value plain;
    plain["id"] = "8";
    // The blank in the version must arrive as %20 in the address. The three page addresses below
    // use http, javascript and file, so each of them must be refused.
    plain["version"] = "2.82 beta";
    plain["pre_update_url"] = "http://pages.tarsel.example/pre.html";
    plain["post_update_url"] = "javascript:alert(1)";
    plain["fail_update_url"] = "file:///etc/passwd";
    // The same product and midi_id as the floor unit's own release, so one fetch lists both. The
    // good release is at index 0 and this one at index 1.
    m_service.addRelease(5, 0x210001, plain);
    makeLayer();
    signInAndSettle();
    ASSERT_TRUE(pump([&] { return rows() == 1; }));
    index("/Updates/SelectedDevice")->setValue(0);
    flag("/Updates/Fetch")->setState(true);
    ASSERT_TRUE(pump([&] {
        return !flag("/Updates/IsFetching")->state() && updates()->updateListModel()->rowCount() == 2;
    }));
    // A unit whose text holds a letter, a blank, a line feed and a hash in parentheses.
    updates()->selectedDevice()->setFirmwareVersionString("2.80a\n(#1f3c)");
    const QString agent = "&userAgent=" + QString::fromStdString(osName());
    index("/Updates/CurrentUpdateIndex")->setValue(0);
    // The line feed becomes %0A and the hash %23, while the parentheses stay. An unencoded hash
    // would end the query and cut off the parameters behind it.
    const QString query = "?fromVersion=2.80a%0A(%231f3c)&toVersion=2.81";
    EXPECT_EQ(text("/Updates/PreUpdateUrl")->string(),
              "https://pages.tarsel.example/orvex/pre.html" + query + agent);
    EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(), QString(product.postPage) + query + agent);
    EXPECT_FALSE(text("/Updates/PostUpdateUrl")->string().contains('\n'));
    index("/Updates/CurrentUpdateIndex")->setValue(1);
    // A refused pre page leaves the address empty, since there is no default for it. The refused
    // post and failure pages are replaced by the default pages.
    EXPECT_EQ(text("/Updates/PreUpdateUrl")->string(), "");
    EXPECT_EQ(text("/Updates/PostUpdateUrl")->string(),
              UpdatesController::defaultPostUpdatePage() +
                  "?fromVersion=2.80a%0A(%231f3c)&toVersion=2.82%20beta" + agent);
    // agent starts with "&" to follow other parameters. Here it is the first one, so mid(1) drops
    // that character and "?" takes its place.
    EXPECT_EQ(text("/Updates/FailUpdateUrl")->string(),
              UpdatesController::defaultFailedUpdatePage() + "?" + agent.mid(1));
    EXPECT_TRUE(UpdatesController::defaultPostUpdatePage().startsWith("https://www.tarsel.example/"));
}

} // namespace
