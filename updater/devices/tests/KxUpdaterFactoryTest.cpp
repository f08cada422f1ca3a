// The updater's factory through the real center: which found devices become device objects,
// what is said about the others, and the handles.

#include "updater/devices/KxUpdaterDeviceFactory.h"

#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinTime.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Turns each note into its name and handle, as in "DeviceInterlockHeld 0", so that one comparison
// checks the kinds, the order and the number of notes together.
std::vector<std::string> names(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& note : notes) {
        out.push_back(note.name + " " + std::to_string(note.handle));
    }
    return out;
}

using FactoryTest = UpdaterCenterFixture;

// Asks choose() directly, with descriptors made by hand. No unit is attached and the center is not
// started, so the choice of row is tested apart from the building of a device.
TEST_F(FactoryTest, TheRowsOfTheTable) {
    using Row = KxUpdaterDeviceFactory::Row;
    std::uint8_t vaderadado[532] = {};
    // Puts the product id into bytes 12 and 13, low byte first: 0x5061 becomes 0x61, 0x50. The
    // buffer is shared between calls and its other bytes stay zero, so the rows rest on these two
    // bytes alone.
    const auto kind3 = [&vaderadado](std::uint32_t productId) {
        vaderadado[12] = static_cast<std::uint8_t>(productId);
        vaderadado[13] = static_cast<std::uint8_t>(productId >> 8);
        const KxDeviceDescriptor descriptor{KxDeviceDescriptor::kVaderadado, vaderadado};
        return KxUpdaterDeviceFactory::choose(&descriptor);
    };
    // The descriptor points at a record on the stack, which is enough because choose() is finished
    // with it before the lambda returns a plain row value.
    const auto kind4 = [](std::uint16_t vendorId, std::uint16_t productId) {
        KxUsbDeviceRecord record;
        record.vendorId = vendorId;
        record.productId = productId;
        const KxDeviceDescriptor descriptor{KxDeviceDescriptor::kUsb, &record};
        return KxUpdaterDeviceFactory::choose(&descriptor);
    };
    // Both edges of the amp range are tried from either side: 0x5061 and 0x5066 are in, 0x5060 and
    // 0x5067 are out.
    EXPECT_EQ(kind3(0x5060), Row::None);
    EXPECT_EQ(kind3(0x5061), Row::Veloq);
    EXPECT_EQ(kind3(0x5066), Row::Veloq);
    EXPECT_EQ(kind3(0x5067), Row::None);
    EXPECT_EQ(kind3(0x4241), Row::FloorUnit);
    EXPECT_EQ(kind3(0x4242), Row::FloorUnit);
    EXPECT_EQ(kind3(0x4244), Row::None);
    EXPECT_EQ(kind4(0x3A9D, 0x4243), Row::ControlSurface);
    // The kind counts as much as the number: 0x5067 has no row as kind 3 but has one as kind 4. In
    // the same way 0x4241 is a floor unit above and unsupported below.
    EXPECT_EQ(kind4(0x3A9D, 0x5067), Row::KeltoMkIII);
    EXPECT_EQ(kind4(0x3A9D, 0x5749), Row::WirelessReceiver);
    EXPECT_EQ(kind4(0x3A9D, 0x5750), Row::WirelessReceiver);
    EXPECT_EQ(kind4(0x3A9D, 0x5068), Row::Unsupported);
    EXPECT_EQ(kind4(0x3A9D, 0x4241), Row::Unsupported);
    EXPECT_EQ(kind4(0x04B4, 0x0004), Row::WirelessTransmitter);
    EXPECT_EQ(kind4(0x04B4, 0x00FA), Row::WirelessTransmitter);
    EXPECT_EQ(kind4(0x04B4, 0x0005), Row::UnsupportedBridge);
    // A floor unit's product id under an unknown vendor gives no row at all, not even the
    // unsupported one.
    EXPECT_EQ(kind4(0x1234, 0x4241), Row::None);
    // A descriptor without a payload and a missing descriptor both have to be answered with None
    // and not be read.
    const KxDeviceDescriptor empty{KxDeviceDescriptor::kVaderadado, nullptr};
    EXPECT_EQ(KxUpdaterDeviceFactory::choose(&empty), Row::None);
    EXPECT_EQ(KxUpdaterDeviceFactory::choose(nullptr), Row::None);
}

// Other products on the interface library build nothing and the factory says nothing of them;
// their USB nodes (kind 4) are logged as unsupported, but for the foot controller's.
TEST_F(FactoryTest, OtherProductsBuildNothing) {
    attachUnit("QS0001", 0x4244);
    attachUnit("QS0002", 0x5060);
    attachUnit("QS0003", 0x5067);
    attachUnit("QS0004", 0x5068);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    // The test expects that nothing is built, so there is no event to wait for. The fixed pause
    // has to be long enough for the foot controller's search to give up as well.
    KxSleep(3000);
    EXPECT_TRUE(connected().empty());
    EXPECT_TRUE(m_notes.take().empty());
    // 0x5067 is the foot controller's row: its class looks for MIDI devices that a floor unit's
    // node never brings, and the factory rejects it once the search gives up.
    ASSERT_EQ(lines("rejecting").size(), 1u);
    EXPECT_NE(lines("rejecting")[0].find("rejecting device K5F"), std::string::npos);
    EXPECT_EQ(lines("failed to initialize device, response -9403").size(), 1u);
    EXPECT_TRUE(lines("adding device").empty());
    // Four units but three lines, because 0x5067 has a row of its own and is reported as a
    // rejected device instead.
    EXPECT_EQ(lines("Unsupported tarsel device").size(), 3u);
    for (const char* pid : {"0x4244", "0x5060", "0x5068"}) {
        EXPECT_EQ(lines(std::string("Unsupported tarsel device vid 0x3a9d, pid ") + pid).size(), 1u) << pid;
    }
}

TEST_F(FactoryTest, TheFloorUnitIsFiledAndItsUsbNodeIsLoggedAsUnsupported) {
    attachUnit("QS0001");
    ASSERT_EQ(start(acceptEveryDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    // One unit is found twice: through the interface library, which makes the device, and as a
    // plain USB node, which leaves this line.
    EXPECT_EQ(lines("Unsupported tarsel device vid 0x3a9d, pid 0x4241").size(), 1u);
    EXPECT_EQ(lines("instanceDevice(CONNECT) - adding device QS2F, model RIVO_QS2 (midi 0x210001)").size(),
              1u);
    const std::vector<Note> notes = m_notes.take();
    ASSERT_FALSE(notes.empty());
    // Only the last note is fixed. Others may come before it, but the connect note closes the
    // sequence and carries the handle that the center lists.
    EXPECT_EQ(notes.back().name, "DeviceConnect");
    EXPECT_EQ(notes.back().handle, connected()[0]);
}

// A refused rack takes no handle: the next floor unit gets the one after the first unit's.
TEST_F(FactoryTest, ARejectedDeviceLeavesTheNextHandleToTheNextDevice) {
    const int first = attachUnit("QS0001");
    ASSERT_EQ(start(acceptFloorUnitOnly), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    const DEVHANDLE firstHandle = connected()[0];
    // Unplugged, the first unit lets the interlock go.
    SimMachine::instance().detach(first);
    // The rack may be attached only when the first unit is gone from the center, as the interlock
    // is still held until then.
    ASSERT_TRUE(waitUntil([&] { return connected().empty(); }));
    attachUnit("QS0002", 0x4242);
    ASSERT_TRUE(waitUntil([&] { return !lines("rejecting device QS2R").empty(); }));
    EXPECT_EQ(lines("failed to initialize device, response -9102").size(), 1u);
    attachUnit("QS0003");
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    // Two things follow from the +1: the rejected rack used up no number, and the number of the
    // unplugged unit was not given out again.
    EXPECT_EQ(connected()[0], firstHandle + 1);
}

// A second process takes the interlock before the unit is attached, so the factory has to give up
// before it talks to the unit.
TEST_F(FactoryTest, AHelperHoldingTheInterlockGivesInterlockHeldAndFilesNothing) {
    const std::string release = m_root + "/release";
    std::filesystem::create_directories(m_root + "/ProgramData/Tarsel");
    const std::string command = std::string(KX_INTERLOCK_HOLDER) + " " + release;
    FILE* holder = popen(command.c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char word[16] = {};
    // Blocks until the helper has printed its word, which puts the lock before the attach. fgets()
    // keeps the line end, hence "locked\n" in the comparison.
    ASSERT_NE(std::fgets(word, sizeof word, holder), nullptr);
    ASSERT_STREQ(word, "locked\n");
    attachUnit("QS0001");
    ASSERT_EQ(start(acceptEveryDevice), 0);
    // peek() leaves the notes in place, so that take() can compare the whole list below.
    ASSERT_TRUE(waitUntil([&] { return !m_notes.peek().empty(); }));
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // pclose() starts to wait for the helper to end.
    std::ofstream(release) << "go";
    pclose(holder);
    // Handle 0 because the device was not filed and so was given none.
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{"DeviceInterlockHeld 0"});
    EXPECT_TRUE(connected().empty());
    EXPECT_EQ(lines("failed to initialize device, response -9115").size(), 1u);
    const std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().devices()[0].unit;
    EXPECT_TRUE(unit->handshakes().empty()) << "the unit is never reached";
}

} // namespace
