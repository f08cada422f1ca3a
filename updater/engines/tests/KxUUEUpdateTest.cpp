/*
 * Runs whole updates from an archive in memory through the engine into a simulated device core,
 * then inspects what the core received and committed. The fixture's run() builds a new core from
 * m_config, writes and reloads the nodes as an archive, and calls KxUUE::update over a CoreLink.
 * Tests therefore set m_config first and look at core() afterwards, even when the update threw.
 * Progress records the reports and can cancel at a chosen check. Command numbers in the expected
 * sequences show how far an update got.
 */
#include "updater/engines/KxUUEUpdateEngine.h"

#include "sim/updatecore/SimUpdateCore.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxUUEException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::ElementsAre;

// The host's stream straight into the simulated core.
class CoreLink {
public:
    explicit CoreLink(SimUpdateCore& core) : m_core(core) {}
    // The context is this link, so it must live until the update returns; run() keeps both as
    // locals around the call.
    KxUUE::IoStream stream() { return KxUUE::IoStream{&kFunctions, this}; }

private:
    static std::int32_t read(void* context, void* buffer, std::uint32_t length) {
        return static_cast<CoreLink*>(context)->m_core.read(buffer, length);
    }
    static std::int32_t write(void* context, const void* buffer, std::uint32_t length) {
        return static_cast<CoreLink*>(context)->m_core.write(buffer, length);
    }
    static std::int32_t flush(void* context, std::int32_t) {
        return static_cast<CoreLink*>(context)->m_core.flush();
    }

    static constexpr KxUUE::IoStreamFunctions kFunctions = {&CoreLink::read, &CoreLink::write, nullptr,
                                                            &CoreLink::flush};
    SimUpdateCore& m_core;
};

constexpr KxUUE::IoStreamFunctions CoreLink::kFunctions;

class Progress : public KxUUE::IProgress {
public:
    void progress(std::uint64_t done, std::uint64_t total, bool indeterminate) override {
        // Indeterminate reports are skipped, so the last real counts survive for the checks.
        if (!indeterminate) {
            m_lastDone = done;
            m_lastTotal = total;
        }
    }
    void message(const char* text) override { m_messages.push_back(text); }
    void setPhase(int index, int count) override { m_phases.emplace_back(index, count); }
    // Answers true at exactly one check, counted from 1, so the default 0 never cancels. Later
    // checks answer false again, which means the engine has to act on the first true.
    bool isCancelled() override { return ++m_checks == m_cancelAt; }

    int m_cancelAt = 0;
    int m_checks = 0;
    std::uint64_t m_lastDone = 0;
    std::uint64_t m_lastTotal = 0;
    std::vector<std::string> m_messages;
    std::vector<std::pair<int, int>> m_phases;
};

FwImage counting(std::uint32_t id, std::uint32_t version, std::uint32_t wordSize, std::uint32_t count) {
    FwImage image;
    image.id = id;
    image.version = version;
    image.wordSize = wordSize;
    // Different values derived from the id let a test notice swapped parameters or parameters of
    // another image.
    image.param0 = 0x100 + id;
    image.param1 = 0x200 + id;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Width 4 has its own mask because shifting a 32-bit value by 32 is undefined. At width 2
        // the mask is 0xFFFF, so word 1 becomes 0x79B1. The product wraps as unsigned arithmetic.
        image.words.push_back((i * 2654435761u) & (wordSize == 4 ? 0xFFFFFFFFu : (1u << (8 * wordSize)) - 1));
    }
    return image;
}

SimUpdateCore::Image deviceImage(std::uint8_t state, std::uint32_t version, std::uint8_t wordSize) {
    SimUpdateCore::Image image;
    image.state = state;
    image.version = version;
    image.wordSize = wordSize;
    return image;
}

// The words as the device keeps them: host order, wordSize bytes each.
Bytes hostWords(const FwImage& image) {
    Bytes bytes;
    for (std::uint32_t word : image.words) {
        // Low byte first: the two-byte word 0x79B1 becomes B1 79.
        for (std::uint32_t k = 0; k < image.wordSize; ++k) {
            bytes.push_back(std::uint8_t(word >> (8 * k)));
        }
    }
    return bytes;
}

KxUUE::UpdateOptions options(std::uint32_t maxChunkBytes = 32768) {
    KxUUE::UpdateOptions o{};
    // Downgrades are allowed unless a test changes this, so a version does not hold an image back
    // by accident.
    o.allowDowngrade = 1;
    o.maxChunkBytes = maxChunkBytes;
    return o;
}

class KxUUEUpdate : public ::testing::Test {
protected:
    // Runs the update of these nodes (written and loaded as an archive) into a core.
    KxUUE::UUEResult run(const std::vector<FwNode>& nodes, const KxUUE::UpdateOptions& o,
                         KxUUE::IProgress* progress = nullptr) {
        // Replaces the core of an earlier run, together with its recorded commands and commits. As
        // a member it outlives an exception from update(), so the tests can examine an aborted
        // run.
        m_core = std::make_unique<SimUpdateCore>(m_config);
        m_archive = KxUUE::ImageArchive();
        const Bytes bytes = FwArchiveBuilder::imageArchive(nodes);
        KxUUE::PlatformMemoryInStream in(bytes.data(), bytes.size());
        m_archive.read(in);
        CoreLink link(*m_core);
        const KxUUE::IoStream stream = link.stream();
        return KxUUE::update(m_archive, &stream, o, progress);
    }
    // Valid only after run() has created a core.
    SimUpdateCore& core() { return *m_core; }
    void TearDown() override {
        // Covers just the core of the last run, so a test with several runs has to check the
        // earlier ones itself. The pointer is null when a test never calls run().
        if (m_core) {
            EXPECT_EQ(m_core->protocolErrors(), 0);
        }
    }

    SimUpdateCore::Config m_config;
    KxUUE::ImageArchive m_archive;

private:
    std::unique_ptr<SimUpdateCore> m_core;
};

TEST_F(KxUUEUpdate, SendsChunksWithinBothLimitsAndTheCoreCommitsTheImage) {
    m_config.images = {deviceImage(1, 0x00010000, 2)};
    m_config.maxChunkSize = 1000;
    const FwImage image = counting(0, 0x00020000, 2, 600);
    Progress progress;
    const KxUUE::UUEResult result = run({FwNode{0, 0, {image}}}, options(512), &progress);
    EXPECT_EQ(result.result, 0u);
    // The host's 512 bytes hold 256 two-byte words, which is tighter than the device's 1000, and
    // 600 words split into 256 + 256 + 88.
    EXPECT_THAT(core().chunkWords(), ElementsAre(256u, 256u, 88u));
    ASSERT_EQ(core().commits().size(), 1u);
    const SimUpdateCore::Commit& commit = core().commits()[0];
    const Bytes expected = hostWords(image);
    EXPECT_EQ(commit.words, expected);
    EXPECT_EQ(commit.wordCount, 600u);
    EXPECT_EQ(commit.param0, 0x100u);
    EXPECT_EQ(commit.param1, 0x200u);
    EXPECT_EQ(commit.crc32(), std::uint32_t(crc32(0, expected.data(), uInt(expected.size()))));
    // Command 4 asks for image info, 5 negotiates, 6 starts the image, 7 carries a chunk, 9 ends
    // the image and 10 closes the session.
    EXPECT_THAT(core().commands(), ElementsAre(1, 3, 2, 4, 5, 6, 7, 7, 7, 9, 10));
    EXPECT_EQ(progress.m_lastDone, 600u);
    EXPECT_EQ(progress.m_lastTotal, 600u);
    EXPECT_THAT(progress.m_phases, ElementsAre(std::make_pair(0, 1)));
    EXPECT_THAT(progress.m_messages, testing::Contains("constraints.maxChunkSize 1000, 256\n"));
    EXPECT_THAT(progress.m_messages, testing::Contains("Sending update, 600 words\n"));
}

TEST_F(KxUUEUpdate, FollowsTheDevicesNextChunkSizeAndCommitsEveryNode) {
    m_config.images = {deviceImage(1, 0, 4), deviceImage(1, 0, 1)};
    m_config.sizeWidth = 2;
    m_config.valueWidth = 2;
    m_config.nextChunkWords = {10, 0};
    const FwImage first = counting(0, 1, 4, 600);
    const FwImage second = counting(1, 1, 1, 5);
    EXPECT_EQ(run({FwNode{0, 0, {first}}, FwNode{0, 0, {second}}}, options(1024)).result, 0u);
    // The limit is 1024 / 4 = 256 words. After the first chunk the device asks for 10, and its
    // next answer, 0, brings back the limit: 256 + 10 + 256 leaves 78 of the 600 words. The last 5
    // belong to the second node.
    EXPECT_THAT(core().chunkWords(), ElementsAre(256u, 10u, 256u, 78u, 5u));
    ASSERT_EQ(core().commits().size(), 2u);
    EXPECT_EQ(core().commits()[0].words, hostWords(first));
    EXPECT_EQ(core().commits()[1].words, hostWords(second));
}

TEST_F(KxUUEUpdate, AnEmptyImageIsNegotiatedStartedAndEndedWithoutChunks) {
    m_config.images = {deviceImage(1, 0, 2)};
    EXPECT_EQ(run({FwNode{0, 0, {counting(0, 1, 2, 0)}}}, options()).result, 0u);
    // The same sequence as for a filled image but with no command 7. The core still commits, with
    // a word count of 0.
    EXPECT_THAT(core().commands(), ElementsAre(1, 3, 2, 4, 5, 6, 9, 10));
    ASSERT_EQ(core().commits().size(), 1u);
    EXPECT_EQ(core().commits()[0].wordCount, 0u);
}

TEST_F(KxUUEUpdate, ChoosesImagesByStateKindGateAndVersion) {
    struct Case {
        const char* name;
        std::uint8_t state;
        std::uint32_t deviceVersion;
        std::uint8_t kind;
        std::uint8_t gated;
        std::uint32_t archiveVersion;
        std::uint8_t allowDowngrade;
        std::uint8_t allowGated;
        std::uint8_t updateKindSeven;
        bool sent;
    };
    // States 4 and 5 override the gate and the version, and state 3 blocks an image whatever the
    // options say. Otherwise kind 7 needs its own option and then ignores the version, a gated
    // image needs allowGated, and an older one needs allowDowngrade. Equal versions are sent.
    const Case cases[] = {
        {"state 4 even when older", 4, 0x00020000, 0, 0, 0x00010000, 0, 0, 0, true},
        {"state 5 even when gated", 5, 0x00020000, 0, 1, 0x00010000, 0, 0, 0, true},
        {"state 3 never", 3, 0, 0, 0, 0x00010000, 1, 1, 1, false},
        {"kind 7 not asked for", 1, 0, 7, 0, 0x00010000, 1, 0, 0, false},
        {"kind 7 asked for, older", 1, 0x00020000, 7, 0, 0x00010000, 0, 0, 1, true},
        {"gated, not allowed", 1, 0, 0, 1, 0x00010000, 1, 0, 0, false},
        {"gated, allowed and newer", 1, 0, 0, 1, 0x00010000, 0, 1, 0, true},
        {"older, no downgrade", 1, 0x00010001, 0, 0, 0x00010000, 0, 0, 0, false},
        {"older, downgrade allowed", 1, 0x00010001, 0, 0, 0x00010000, 1, 0, 0, true},
        {"equal versions", 1, 0x00010000, 0, 0, 0x00010000, 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimUpdateCore::Image device = deviceImage(c.state, c.deviceVersion, 2);
        device.kind = c.kind;
        device.gated = c.gated;
        m_config.images = {device};
        KxUUE::UpdateOptions o = options();
        o.allowDowngrade = c.allowDowngrade;
        o.allowGated = c.allowGated;
        o.updateKindSeven = c.updateKindSeven;
        // An image that is passed over is no error: the update returns 0 with nothing committed.
        EXPECT_EQ(run({FwNode{0, 0, {counting(0, c.archiveVersion, 2, 3)}}}, o).result, 0u);
        EXPECT_EQ(core().commits().size(), c.sent ? 1u : 0u);
        // Needed on each pass, because the next run() discards this core before TearDown could see
        // it.
        EXPECT_EQ(core().protocolErrors(), 0);
    }
}

TEST_F(KxUUEUpdate, StateFourAndFiveImagesGoFirstAndUnknownIdsGiveOne) {
    m_config.images = {deviceImage(1, 0, 2), deviceImage(5, 0, 2)};
    const KxUUE::UUEResult result =
        run({FwNode{0, 0, {counting(0, 1, 2, 3), counting(7, 1, 2, 3), counting(1, 1, 2, 3)}}}, options());
    // The unknown id 7 is reported through the returned result, not an exception, and the other
    // two images are still committed. Image 1 is in state 5 and so goes ahead of image 0, although
    // the archive lists it last.
    EXPECT_EQ(result.result, KxUUE::kResultUnknownImage);
    ASSERT_EQ(core().commits().size(), 2u);
    EXPECT_EQ(core().commits()[0].id, 1u);
    EXPECT_EQ(core().commits()[1].id, 0u);
}

TEST_F(KxUUEUpdate, ASilentImageInfoAbortsTheNodeWithoutClosing) {
    m_config.images = {deviceImage(1, 0, 2)};
    m_config.silentCommand = 4;
    try {
        run({FwNode{0, 0, {counting(0, 1, 2, 3)}}}, options());
        // FAIL records the failure and returns from the test, so the catch below cannot hide it.
        FAIL() << "no exception";
    } catch (const KxUUE::UpdateException& error) {
        EXPECT_EQ(error.code(), KxUUE::kResultTransferFailed);
    }
    // The sequence stops at the unanswered command 4, without a closing command 10.
    EXPECT_THAT(core().commands(), ElementsAre(1, 3, 2, 4));
}

TEST_F(KxUUEUpdate, WordSizeMismatchAndCorruptChunks) {
    m_config.images = {deviceImage(1, 0, 4)};
    try {
        // The archive image has two-byte words and the device reports four, so the update ends
        // before any session close.
        run({FwNode{0, 0, {counting(0, 1, 2, 3)}}}, options());
        FAIL() << "no exception";
    } catch (const KxUUE::UpdateException& error) {
        EXPECT_EQ(error.code(), KxUUE::kResultFailure);
        EXPECT_STREQ(error.what(), "Image word size mismatch");
    }
    EXPECT_THAT(core().commands(), testing::Not(testing::Contains(10)));

    m_config.corruptChunk = 1;
    try {
        // At 4096 bytes and four-byte words a chunk holds 1024 words, so 3000 words would need
        // three. One recorded chunk shows that the update stops at the checksum refusal and does
        // not resend.
        run({FwNode{0, 0, {counting(0, 1, 4, 3000)}}}, options(4096));
        FAIL() << "no exception";
    } catch (const KxUUE::DeviceException& error) {
        EXPECT_EQ(error.code(), KxUUE::kResultDeviceError);
        EXPECT_EQ(error.deviceResult(), std::uint32_t(SimUpdateCore::kResultBadChecksum));
    }
    EXPECT_THAT(core().chunkWords(), ElementsAre(1024u));
    EXPECT_TRUE(core().commits().empty());
}

TEST_F(KxUUEUpdate, EachCancelPointStopsTheUpdate) {
    m_config.images = {deviceImage(1, 0, 2)};
    // Checks: before negotiating, before starting, after each chunk.
    const std::vector<std::uint8_t> lastCommand = {4, 5, 7};
    for (int point = 1; point <= 3; ++point) {
        SCOPED_TRACE(point);
        Progress progress;
        progress.m_cancelAt = point;
        try {
            run({FwNode{0, 0, {counting(0, 1, 2, 600)}}}, options(512), &progress);
            FAIL() << "no exception";
        } catch (const KxUUE::UpdateException& error) {
            EXPECT_EQ(error.code(), KxUUE::kResultCancelled);
        }
        ASSERT_FALSE(core().commands().empty());
        EXPECT_EQ(core().commands().back(), lastCommand[std::size_t(point - 1)]);
        EXPECT_TRUE(core().commits().empty());
    }
}

TEST_F(KxUUEUpdate, TheCoresSwitchesEndTheUpdateWithTheirCodes) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*apply)(SimUpdateCore::Config&);
        std::uint32_t code;
        // How often the query command is expected. A reply with an impossible width is asked for a
        // second time, while a wrong interface version, silence or a cut connection ends the
        // update after one query.
        int queries;
    };
    const Case cases[] = {
        {"size width 0", [](SimUpdateCore::Config& c) { c.sizeWidth = 0; }, KxUUE::kResultInvalidQueryReply,
         2},
        {"value width 5", [](SimUpdateCore::Config& c) { c.valueWidth = 5; }, KxUUE::kResultInvalidQueryReply,
         2},
        {"interface 2", [](SimUpdateCore::Config& c) { c.interfaceVersion = 2; },
         KxUUE::kResultInvalidQueryReply, 1},
        {"silence", [](SimUpdateCore::Config& c) { c.silentCommand = 1; }, KxUUE::kResultTransferFailed, 1},
        {"cut after 30 bytes", [](SimUpdateCore::Config& c) { c.cutAfterBytes = 30; },
         KxUUE::kResultTransferFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from the defaults, so that one switch does not carry over into the
        // next.
        m_config = SimUpdateCore::Config();
        m_config.images = {deviceImage(1, 0, 2)};
        c.apply(m_config);
        try {
            run({FwNode{0, 0, {counting(0, 1, 2, 3)}}}, options());
            FAIL() << "no exception";
        } catch (const KxUUE::UUEResultEx& error) {
            EXPECT_EQ(error.outcome().result, c.code);
        } catch (const KxUUE::UpdateException& error) {
            EXPECT_EQ(error.code(), c.code);
        }
        EXPECT_EQ(std::count(core().commands().begin(), core().commands().end(), 1), c.queries);
        EXPECT_THAT(core().commands(), testing::Not(testing::Contains(10)));
    }
}

TEST_F(KxUUEUpdate, DeclinesAndDeviceResultsBecomeExceptions) {
    m_config.images = {deviceImage(1, 0, 2)};
    m_config.declineNegotiation = true;
    try {
        run({FwNode{0, 0, {counting(0, 1, 2, 3)}}}, options());
        FAIL() << "no exception";
    } catch (const KxUUE::UpdateException& error) {
        // A refusal by the device gives the same code as a cancel by the user.
        EXPECT_EQ(error.code(), KxUUE::kResultCancelled);
    }

    for (std::uint8_t code : {2, 6, 7, 9}) {
        // Cast to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(int(code));
        // Must be off again, since commands 6, 7 and 9 are reached only after an accepted
        // negotiation.
        m_config.declineNegotiation = false;
        m_config.failCommand = code;
        m_config.failResult = -77;
        try {
            run({FwNode{0, 0, {counting(0, 1, 2, 3)}}}, options());
            FAIL() << "no exception";
        } catch (const KxUUE::DeviceException& error) {
            // The negative result travels as its 32-bit pattern, so -77 arrives as 4294967219.
            EXPECT_EQ(error.deviceResult(), std::uint32_t(-77));
        }
        EXPECT_THAT(core().commands(), testing::Not(testing::Contains(10)));
    }
}

TEST_F(KxUUEUpdate, EngineCallsWithoutASession) {
    KxUUE::UpdateEngine engine;
    KxUUE::UpdateEngine::ImageList work;
    KxUUE::UpdateEngine::ImageList chosen;
    KxUUE::ImageArchive::Image image;
    KxUUE::MemoryInStream data(nullptr, 0);
    // Selecting and updating report the missing session before they need a device, while ending a
    // session that was never opened gives the general failure code.
    EXPECT_EQ(engine.selectImages(work, &chosen, options()), KxUUE::kResultNoSession);
    EXPECT_EQ(engine.updateImage(image, data, options(), nullptr), KxUUE::kResultNoSession);
    EXPECT_EQ(engine.endSession(), KxUUE::kResultFailure);
}

TEST(SimUpdateCore, CountsMalformedTraffic) {
    SimUpdateCore::Config config;
    config.images = {deviceImage(1, 0, 2)};
    SimUpdateCore core(config);
    const std::uint8_t garbage[] = {0x55, 0xAA, 0x00, 0x00, 0x02};
    // Byte 0x55 is the first error. The complete frame AA 00 00 02 after it is the second, which
    // also shows that the core finds the next frame after a stray byte.
    core.write(garbage, sizeof garbage); // a stray byte, then a command before the query
    EXPECT_EQ(core.protocolErrors(), 2);
    const std::uint8_t unknown[] = {0xAA, 0x00, 0x00, 0x40};
    core.write(unknown, sizeof unknown);
    // The count is cumulative: this single frame adds two errors, and the core has still not been
    // queried.
    EXPECT_EQ(core.protocolErrors(), 4);
}

} // namespace
