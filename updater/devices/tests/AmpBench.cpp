/*
 * Drives a simulated amp through a firmware update and builds the archives that update feeds on. A
 * test calls up, then bringUp, which attaches the amp and yields the handle that update and
 * waitForReturn take, and finally down. The simulated machine is one shared instance, and its list
 * of returns links an amp's id before a restart to the id it has afterwards.
 */
#include "updater/devices/tests/AmpBench.h"

#include "foundation/KxBuffer.h"
#include "sim/products/SimProductFUsb.h"
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

void AmpBench::up() {
    SetUp();
    if (m_transport == SimMachine::Transport::Driver) {
        std::ofstream config(m_root + "/Windows/System32/kxconfig.xml", std::ios::trunc);
        config << "<kxconfig><device ProductId=\"0x4241\" library=\"VaderadadoRivoQs2BackEnd\"/>";
        for (unsigned id = SimProductFUsb::kFirstProductId; id <= SimProductFUsb::kLastProductId; ++id) {
            // With a four-digit id the entry takes 63 characters and a terminator, so 96 bytes
            // suffice; snprintf would silently cut a longer library name.
            char entry[96];
            std::snprintf(entry, sizeof entry,
                          "<device ProductId=\"0x%04X\" library=\"VaderadadoRivoQs2BackEnd\"/>", id);
            config << entry;
        }
        config << "</kxconfig>";
    }
}

// The error counts are read before TearDown, while the devices are still attached; a device
// lacking either model skips that check.
void AmpBench::down() {
    for (const SimMachine::Device& device : SimMachine::instance().devices()) {
        if (const auto control = SimMachine::instance().ampControl(device.id)) {
            EXPECT_EQ(control->protocolErrors(), 0) << device.deviceSpec.serial;
            EXPECT_EQ(device.deviceSpec.usbModel->protocolErrors(), 0u) << device.deviceSpec.serial;
        }
        if (const auto usb = SimMachine::instance().usbDevice(device.id)) {
            EXPECT_EQ(usb->protocolErrors(), 0u) << device.deviceSpec.serial;
        }
    }
    TearDown();
}

int AmpBench::attachAmp(std::uint16_t productId, std::uint32_t firmware,
                        const SimAmpControl::Switches& switches) {
    SimMachine::DeviceSpec deviceSpec;
    deviceSpec.kind = SimMachine::Kind::Amp;
    deviceSpec.serial = "AMP0001";
    deviceSpec.productId = productId;
    deviceSpec.firmware = firmware;
    deviceSpec.transport = m_transport;
    m_id = SimMachine::instance().attach(deviceSpec);
    if (const auto control = amp()) {
        control->setSwitches(switches);
    }
    return m_id;
}

DEVHANDLE AmpBench::bringUp(std::uint16_t productId, std::uint32_t firmware,
                            const SimAmpControl::Switches& switches) {
    // The order matters: the amp is attached before the center starts, and a failure at any step
    // skips the rest and gives handle 0.
    if (attachAmp(productId, firmware, switches) == 0 || start(acceptEveryDevice) != 0 ||
        !waitUntil([&] { return connected().size() == 1; })) {
        return 0;
    }
    return connected()[0];
}

// One pass follows a chain of returns if they are listed oldest first: from id 1, the pairs (1, 2)
// and (2, 3) lead to 3.
std::shared_ptr<SimAmpControl> AmpBench::amp() const {
    int id = m_id;
    for (const auto& back : SimMachine::instance().returns()) {
        if (back.first == id) {
            id = back.second;
        }
    }
    return SimMachine::instance().ampControl(id);
}

KxErr AmpBench::update(DEVHANDLE handle, const std::vector<std::uint8_t>& archive) {
    // Counted before the update starts, so that waitForReturn can demand exactly one more return.
    m_returnsBefore = SimMachine::instance().returns().size();
    const KxBuffer image(archive.data(), static_cast<std::uint32_t>(archive.size()));
    return m_center->startUpdate(handle, image, nullptr, nullptr, 0);
}

// Gives the first closing note in list order, or an empty string if the wait ends without one.
std::string AmpBench::waitForEnd() {
    std::string end;
    waitUntil([&] {
        for (const Note& note : m_notes.peek()) {
            if (note.name == "DeviceUpdateFinished" || note.name == "DeviceUpdateFailed" ||
                note.name == "DeviceUpdateCancelled") {
                end = note.name;
                return true;
            }
        }
        return false;
    });
    return end;
}

bool AmpBench::waitForReturn(DEVHANDLE handle, std::uint32_t firmware) {
    return waitUntil([&] {
        const auto filed = connected();
        // Looked up again on each poll, as the device may be absent while the amp restarts.
        KxVeloqDevice* amp = device(handle);
        return SimMachine::instance().returns().size() == m_returnsBefore + 1 && amp != nullptr &&
               std::find(filed.begin(), filed.end(), handle) != filed.end() &&
               amp->firmwareVersion() == firmware;
    });
}

std::vector<FwImage> AmpArchive::images() const {
    return {FwArchiveBuilder::countingImage(0, 4, mainWords, firmware),
            FwArchiveBuilder::countingImage(1, 2, secondWords, 7)};
}

std::vector<std::uint8_t> AmpArchive::bytes() const {
    const std::vector<std::uint8_t> image = FwArchiveBuilder::imageArchive({FwNode{0, 0, images()}});
    std::vector<FwSlice> list;
    for (int i = 0; i < slices; ++i) {
        list.push_back(FwSlice{1, 1, image});
    }
    return FwArchiveBuilder::flashArchive(midiId, 1, list);
}

std::vector<std::uint8_t> AmpArchive::wordsOf(const FwImage& image) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t word : image.words) {
        for (std::uint32_t i = 0; i < image.wordSize; ++i) {
            // Low byte first: 0x1234 with a word size of 2 gives 0x34, 0x12. Sizes above 4 would
            // shift a 32-bit word too far.
            bytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        }
    }
    return bytes;
}
