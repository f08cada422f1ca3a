// Firmware updates of an amp through the center: the control port's engine over vendor requests
// to the amp's control face, on the stand-in library and through the driver chain; the amp
// leaving and coming back with the new firmware, or in its bootloader after a cut.

#include "updater/devices/tests/AmpBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Transport = SimMachine::Transport;

// Printed as 1.05 and 1.06; the tests below look for the second string to see that the update took
// effect.
constexpr std::uint32_t kOldFirmware = 0x01050000;
constexpr std::uint32_t kNewFirmware = 0x01060000;

// The notices of an update with runs of "DeviceUpdateStatus" folded into one, states by value.
std::vector<std::string> shape(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& note : notes) {
        std::string name = note.name;
        if (name == "DeviceState") {
            name += " " + std::to_string(note.value);
        }
        // Drops a name only when it is a status that follows a status. Two equal states in a row
        // would both stay, so a doubled state change still fails the comparison.
        if (out.empty() || out.back() != name || name != "DeviceUpdateStatus") {
            out.push_back(name);
        }
    }
    return out;
}

// What two runs are compared by: the update requests in the order the amp saw them, and the
// checksum of each image it committed.
struct Outcome {
    std::vector<SimAmpControl::Request> requests;
    std::vector<std::uint32_t> commitCrcs;
};

// One whole update of a ZQ550 on that transport, checked as it goes.
Outcome updateOnce(Transport transport) {
    Outcome outcome;
    AmpBench bench(transport);
    bench.up();
    const DEVHANDLE handle = bench.bringUp(0x5062, kOldFirmware);
    EXPECT_NE(handle, 0u);
    // GoogleTest's ASSERT macros need a void function, so this one checks with EXPECT and leaves
    // by hand, shutting the bench down first.
    if (handle == 0) {
        bench.down();
        return outcome;
    }
    const auto amp = bench.amp();
    // The log already holds the version read of the bring-up. This count marks where the requests
    // of the update begin.
    const std::size_t before = amp->requests().size();
    bench.notes().take();
    const AmpArchive archive;
    // The 1 says only that the update was started. How it ended comes later through the notes,
    // which is why waitForEnd() follows.
    EXPECT_EQ(bench.update(handle, archive.bytes()), 1);
    EXPECT_EQ(bench.waitForEnd(), "DeviceUpdateFinished");
    const std::vector<Note> notes = bench.notes().peek();
    EXPECT_THAT(shape(notes),
                testing::ElementsAre("DeviceState 3", "DeviceUpdateStatus", "DeviceUpdateStarting",
                                     "DeviceUpdateStatus", "DeviceState 0", "DeviceUpdateFinished"));
    std::vector<float> progress;
    for (const Note& note : notes) {
        if (note.name == "DeviceUpdateStatus") {
            progress.push_back(note.progress);
        }
    }
    // Progress may stand still but must not go back, from the first status before the start to the
    // final 1.0.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // Logged only on a change of 0.01 or more: at most once per hundredth, fewer than posted.
    const std::size_t logged = bench.logLines("KxVeloqDevice::firmwareUpdateProgress()").size();
    EXPECT_GE(logged, 2u);
    EXPECT_LE(logged, 101u);
    EXPECT_LT(logged, progress.size());
    const std::shared_ptr<const SimUpdateCore> core = amp->lastUpdate();
    EXPECT_NE(core, nullptr);
    if (core == nullptr) {
        bench.down();
        return outcome;
    }
    // One status for every progress report, the one before the start among them.
    EXPECT_GT(progress.size(), core->chunkWords().size());
    // 512 bytes a chunk at most: 128 four-byte words of image 0, 256 two-byte words of image 1.
    const std::vector<std::uint32_t>& chunks = core->chunkWords();
    // Division rounded up. With 300 words, for example, (300 + 127) / 128 is 3: chunks of 128, 128
    // and 44.
    const std::size_t mainChunks = (archive.mainWords + 127) / 128;
    EXPECT_EQ(chunks.size(), mainChunks + (archive.secondWords + 255) / 256);
    // Tested again after the EXPECT, which does not stop the function: with too few chunks the
    // iterators below would run past the end.
    if (chunks.size() == mainChunks + (archive.secondWords + 255) / 256) {
        // The last chunk of each image may be shorter, so it is left out of the check for full
        // size.
        EXPECT_TRUE(std::all_of(chunks.begin(), chunks.begin() + mainChunks - 1,
                                [](std::uint32_t w) { return w == 128; }));
        EXPECT_TRUE(std::all_of(chunks.begin() + mainChunks, chunks.end() - 1,
                                [](std::uint32_t w) { return w == 256; }));
    }
    const std::vector<FwImage> images = archive.images();
    const std::vector<SimUpdateCore::Commit> commits = amp->commits();
    EXPECT_EQ(commits.size(), 2u);
    // Bounded by both lists, so that a missing commit is reported by the count above and does not
    // read out of range. Images must be committed in the order of the archive.
    for (std::size_t i = 0; i < commits.size() && i < images.size(); ++i) {
        EXPECT_EQ(commits[i].id, images[i].id);
        EXPECT_EQ(commits[i].words, AmpArchive::wordsOf(images[i]));
        outcome.commitCrcs.push_back(commits[i].crc32());
    }
    // Every update request is a piece of at most 64 bytes with value and index 0.
    const std::vector<SimAmpControl::Request> requests = amp->requests();
    // Copied before the amp is back. Its return brings a new version read, which is request 1 and
    // would break the check for 0x68 below.
    outcome.requests.assign(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end());
    for (const SimAmpControl::Request& request : outcome.requests) {
        EXPECT_EQ(request.request, 0x68);
        EXPECT_TRUE(request.requestType == 0xC0 || request.requestType == 0x40);
        EXPECT_LE(request.length, 64);
        EXPECT_FALSE(request.stalled);
    }
    if (transport == Transport::StandIn) {
        // IM_BLOCK_AUDIO once, before the first update request.
        EXPECT_EQ(amp->blockAudioAt(), (std::vector<std::size_t>{0}));
    }
    // Back 2000 ms later with the new firmware, under the same handle.
    EXPECT_TRUE(bench.waitForReturn(handle, kNewFirmware));
    // Looked up again through the handle, as the amp has been away in the meantime and the device
    // object may be another one.
    KxVeloqDevice* device = bench.device(handle);
    EXPECT_NE(device, nullptr);
    if (device != nullptr) {
        EXPECT_EQ(device->firmwareVersionString(), "1.06");
        EXPECT_FALSE(device->updateInProgress());
    }
    EXPECT_EQ(amp->firmware(), kNewFirmware);
    EXPECT_FALSE(amp->isBootloader());
    bench.down();
    return outcome;
}

} // namespace

// Compares the logs entry by entry, so the pieces must have the same sizes and come in the same
// order whichever way they travelled.
TEST(AmpUpdate, TheSameUpdateOnBothTransportsLeavesTheAmpTheSameLogAndTheNewFirmware) {
    const Outcome standIn = updateOnce(Transport::StandIn);
    const Outcome driver = updateOnce(Transport::Driver);
    // Two runs that both failed early would have equal, empty logs. This line keeps them from
    // passing.
    EXPECT_FALSE(standIn.requests.empty());
    EXPECT_EQ(standIn.requests, driver.requests);
    EXPECT_EQ(standIn.commitCrcs, driver.commitCrcs);
}

namespace {

class AmpUpdateFailure : public AmpTransportTest {
protected:
    // Counts request 0x68 alone, so that version reads do not pass for update traffic.
    std::size_t updateRequests() const {
        const auto requests = m_bench->amp()->requests();
        return static_cast<std::size_t>(
            std::count_if(requests.begin(), requests.end(),
                          [](const SimAmpControl::Request& r) { return r.request == 0x68; }));
    }
};

} // namespace

TEST_P(AmpUpdateFailure, ArchivesAndAmpsThatFailTheUpdateEndItFailedAndTheDeviceDisconnected) {
    // Beside the fault, each case says what the amp must have seen: sent means that at least one
    // update request reached it, left that it has gone off the bus.
    struct Case {
        const char* name;
        SimAmpControl::Switches switches;
        int slices;
        bool sent;
        bool left;
    };
    SimAmpControl::Switches decline;
    decline.declineNegotiation = true;
    SimAmpControl::Switches shortReply;
    shortReply.shortReplyAt = 0;
    SimAmpControl::Switches corrupt;
    corrupt.corruptChunk = 2;
    // The cases run one after another on the same amp. The corrupted chunk stands last because the
    // amp leaves in it; the two descriptors are refused before the first request goes out.
    const Case cases[] = {
        {"two descriptors", {}, 2, false, false},
        {"a declined negotiation", decline, 1, true, false},
        {"a reply one byte short", shortReply, 1, true, false},
        {"a corrupted chunk", corrupt, 1, true, true},
    };
    const DEVHANDLE handle = m_bench->bringUp(0x5062, kOldFirmware);
    ASSERT_NE(handle, 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_bench->amp()->setSwitches(c.switches);
        // The amp's log grows from case to case, so each case needs a fresh starting count.
        const std::size_t before = updateRequests();
        m_bench->notes().take();
        AmpArchive archive;
        archive.slices = c.slices;
        ASSERT_EQ(m_bench->update(handle, archive.bytes()), 1);
        EXPECT_EQ(m_bench->waitForEnd(), "DeviceUpdateFailed");
        EXPECT_EQ(updateRequests() > before, c.sent);
        EXPECT_EQ(m_bench->amp()->left(), c.left);
        // After a failure the device is still found under its handle, idle and disconnected, which
        // is what lets the next case start another update on it.
        EXPECT_EQ(m_bench->device(handle)->state(), 0);
        EXPECT_FALSE(m_bench->device(handle)->updateInProgress());
        // A failure must not be reported as a cancelled update as well.
        for (const Note& note : m_bench->notes().peek()) {
            EXPECT_NE(note.name, "DeviceUpdateCancelled");
        }
    }
}

// Follows one amp through two updates: the first is cut off and leaves it in the bootloader, the
// second runs from there to the new firmware.
TEST_P(AmpUpdateFailure, AfterACutTheAmpReturnsInItsBootloaderAndASecondUpdateRecoversIt) {
    SimAmpControl::Switches cut;
    cut.cutAtChunk = 3;
    const DEVHANDLE handle = m_bench->bringUp(0x5062, kOldFirmware, cut);
    ASSERT_NE(handle, 0u);
    const AmpArchive archive;
    ASSERT_EQ(m_bench->update(handle, archive.bytes()), 1);
    EXPECT_EQ(m_bench->waitForEnd(), "DeviceUpdateFailed");
    // The bootloader reports version 0, so 0 is what the return is recognised by. The empty commit
    // list shows that the cut came before the first image was complete.
    ASSERT_TRUE(m_bench->waitForReturn(handle, 0));
    EXPECT_TRUE(m_bench->amp()->isBootloader());
    EXPECT_TRUE(m_bench->amp()->commits().empty());
    KxVeloqDevice* device = m_bench->device(handle);
    EXPECT_EQ(device->firmwareVersionString(), "0.00");
    // Version 0 is below the minimum, so opening demands an update again. The device is left open
    // by that and is closed before the next attempt.
    EXPECT_EQ(device->open(), -9100);
    EXPECT_EQ(device->close(), 0);

    // The cut would otherwise strike again at the same chunk.
    m_bench->amp()->setSwitches({});
    // Clears away the "DeviceUpdateFailed" of the first attempt, so that the wait below is about
    // the second one.
    m_bench->notes().take();
    ASSERT_EQ(m_bench->update(handle, archive.bytes()), 1);
    EXPECT_EQ(m_bench->waitForEnd(), "DeviceUpdateFinished");
    ASSERT_TRUE(m_bench->waitForReturn(handle, kNewFirmware));
    EXPECT_FALSE(m_bench->amp()->isBootloader());
    // The list was empty after the cut, so both images come from the second update.
    EXPECT_EQ(m_bench->amp()->commits().size(), 2u);
    EXPECT_EQ(m_bench->device(handle)->firmwareVersionString(), "1.06");
}

INSTANTIATE_TEST_SUITE_P(Amps, AmpUpdateFailure, ::testing::Values(Transport::StandIn, Transport::Driver),
                         [](const auto& info) {
                             return info.param == Transport::Driver ? "Driver" : "StandIn";
                         });
