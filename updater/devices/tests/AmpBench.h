#pragma once
// The updater's center over simulated amps, on either transport: the stand-in interface library,
// or the real library, back-end and family F driver over the simulated USB bus. A bench, not a
// test: a test may run one per transport in turn and compare what the amps saw.

#include "sim/products/SimAmpControl.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/KxVeloqDevice.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <memory>
#include <string>
#include <vector>

class AmpBench : public UpdaterCenterFixture {
public:
    explicit AmpBench(SimMachine::Transport transport) { m_transport = transport; }
    void TestBody() override {}

    // Set up, with the amps' product ids given to the back-end on the driver transport.
    void up();
    // Checks that no amp counted a protocol error, then tears down.
    void down();

    int attachAmp(std::uint16_t productId, std::uint32_t firmware,
                  const SimAmpControl::Switches& switches = {});
    // One amp attached and filed by the started center; 0 when it was not.
    DEVHANDLE bringUp(std::uint16_t productId, std::uint32_t firmware,
                      const SimAmpControl::Switches& switches = {});
    // The amp attached last, under the id it came back with after its returns.
    std::shared_ptr<SimAmpControl> amp() const;
    KxVeloqDevice* device(DEVHANDLE handle) {
        return dynamic_cast<KxVeloqDevice*>(m_center->deviceForHandle(handle));
    }
    KxDeviceCenter_Win* center() const { return m_center; }
    NoteRecorder& notes() { return m_notes; }
    std::vector<DEVHANDLE> filed() { return connected(); }
    static bool waitFor(const std::function<bool()>& check, int limitMs = 60000) {
        return waitUntil(check, limitMs);
    }
    SimMachine::Transport transport() const { return m_transport; }
    std::vector<std::string> logLines(const std::string& containing) { return lines(containing); }

    KxErr update(DEVHANDLE handle, const std::vector<std::uint8_t>& archive);
    // The end notice of the update ("" when none came within a virtual minute).
    std::string waitForEnd();
    // Waits until the amp came back after leaving and the center refreshed the device.
    bool waitForReturn(DEVHANDLE handle, std::uint32_t firmware);

private:
    int m_id = 0;
    std::size_t m_returnsBefore = 0;
};

// A test on one transport, the parameter: the bench set up before the body and checked after it.
class AmpTransportTest : public ::testing::TestWithParam<SimMachine::Transport> {
protected:
    void SetUp() override {
        m_bench = std::make_unique<AmpBench>(GetParam());
        m_bench->up();
    }
    void TearDown() override {
        m_bench->down();
        m_bench.reset();
    }
    std::unique_ptr<AmpBench> m_bench;
};

// A flash archive for the amps of that midi id: image 0 of `mainWords` 4-byte words starting
// with the new firmware word, image 1 of `secondWords` 2-byte words, in `slices` slices.
struct AmpArchive {
    std::uint32_t midiId = 0x200003;
    std::uint32_t firmware = 0x01060000;
    std::uint32_t mainWords = 2000;
    std::uint32_t secondWords = 1000;
    int slices = 1;

    std::vector<FwImage> images() const;
    std::vector<std::uint8_t> bytes() const;
    // An image's words as the amp commits them.
    static std::vector<std::uint8_t> wordsOf(const FwImage& image);
};
