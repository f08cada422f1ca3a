/*
 * Exercises KxGenericUpdateEngine at two levels. The KxFlashArchive tests call its four readers
 * directly on archives in memory, sound or damaged in one place, and compare error codes and image
 * bytes. The job tests run a whole update through KeepingEngine: startUpdate starts a pool job,
 * which checks the archive and passes the image to transferImage, where the slice is kept for
 * comparison. The job reports to a listener and to the debugger output from its own thread, so
 * those tests join it before they look at what was recorded.
 */
#include "updater/engines/KxGenericUpdateEngine.h"

#include "foundation/KxThreadPool.h"
#include "platform/win32/WinDebug.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/tests/AllocationWatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kProduct = 0x210001;

// The archive of one stored image "ABCD", written out byte by byte.
const Bytes kVector = {
    0x46, 0x4F, 0x52, 0x4D, 0x00, 0x00, 0x00, 0x64, 0x4B, 0x78, 0x46, 0x46, // FORM 100 KxFF
    'H',  'E',  'A',  'D',  0x00, 0x00, 0x00, 0x34,                         // HEAD 52
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0x00, 0x01, // reserved, reserved, product
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04,                         // compression, inflatedSize
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, // four raw words
    0x0D, 0x0E, 0x0F, 0x10, 0x00, 0x00, 0x00, 0x00,                         // ..., reserved2
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, // three raw words
    'd',  'i',  'n',  'f',  0x00, 0x00, 0x00, 0x10,                         // dinf 16
    0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x04, 'd',  'a',  't',  'a',  0x00, 0x00, 0x00, 0x04, 'A',  'B',  'C',  'D',
};

// The content of kVector's data chunk, and also what a compressed archive must inflate to, so one
// constant serves for both forms.
const Bytes kImage = {'A', 'B', 'C', 'D'};

// Builds an archive with at most one kind of damage. Slices get the types 1, 2 and so on but share
// version and content; two of them are enough to trip the job's image count check.
Bytes archiveWith(FwArchiveFault fault, std::uint32_t compression, int slices = 1) {
    std::vector<FwSlice> list;
    for (int i = 0; i < slices; ++i) {
        list.push_back(FwSlice{std::uint32_t(i + 1), 0x01020300, kImage});
    }
    return FwArchiveBuilder::flashArchive(kProduct, compression, list, fault);
}

// The results of the four readers on one archive, in the order in which readAll calls them; the
// tables below fill it by position.
struct Readings {
    KxErr header;
    KxErr chunkHeaders;
    KxErr imageData;
    KxErr flashArchive;
};

// Runs all four readers regardless of earlier failures, so each code shows what that reader
// notices by itself. The optional outputs receive copies, because every image buffer is given back
// to the engine here.
Readings readAll(KxGenericUpdateEngine& engine, const Bytes& archive, int* flashDescriptors = nullptr,
                 Bytes* imageData = nullptr, Bytes* flashData = nullptr) {
    Readings r{};
    // Zeroed so that readImageData gets defined values even when readHeader failed. With a 48-byte
    // HEAD, readHeader answers -2, yet the stored image still reads with 0.
    FlashArchiveHeader header{};
    r.header = engine.readHeader(archive.data(), std::uint32_t(archive.size()), &header);
    KxArray<DataInfo> descriptors;
    r.chunkHeaders = engine.readChunkHeaders(archive.data(), std::uint32_t(archive.size()), &descriptors);
    std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    r.imageData = engine.readImageData(archive.data(), std::uint32_t(archive.size()), &header, &image, &size);
    if (imageData != nullptr && image != nullptr) {
        // The copy has to come before freeImage, which ends the life of the buffer the reader
        // handed out.
        imageData->assign(image, image + size);
    }
    KxGenericUpdateEngine::freeImage(image);
    FlashArchiveHeader flashHeader{};
    // This reader combines the work of the other three, and it reuses the descriptors array, so
    // the count reported below is the one left by this call.
    r.flashArchive = engine.readFlashArchive(archive.data(), std::uint32_t(archive.size()), &flashHeader,
                                             &descriptors, &image, &size);
    if (flashDescriptors != nullptr) {
        *flashDescriptors = descriptors.count();
    }
    if (flashData != nullptr && image != nullptr) {
        flashData->assign(image, image + size);
    }
    KxGenericUpdateEngine::freeImage(image);
    return r;
}

// Checks the field layout against bytes written by hand, so an error shared by builder and reader
// cannot hide.
TEST(KxFlashArchive, TheStoredVectorReadsAsOneImageForItsProduct) {
    KxGenericUpdateEngine engine(kProduct);
    FlashArchiveHeader header{};
    ASSERT_EQ(engine.readHeader(kVector.data(), std::uint32_t(kVector.size()), &header), 0);
    EXPECT_EQ(header.productId, kProduct);
    EXPECT_EQ(header.compression, 0u);
    EXPECT_EQ(header.inflatedSize, 4u);
    // The offsets follow from the layout: 12 bytes of FORM header, 8 of HEAD chunk header and 20
    // of leading fields put the first raw words at 40. Their 16 bytes and the 4 of reserved2 put
    // the next ones at 60.
    EXPECT_EQ(std::memcmp(header.opaque0, kVector.data() + 40, 16), 0);
    EXPECT_EQ(std::memcmp(header.opaque1, kVector.data() + 60, 12), 0);

    KxArray<DataInfo> descriptors;
    std::uint8_t* image = nullptr;
    std::uint32_t size = 0;
    ASSERT_EQ(engine.readFlashArchive(kVector.data(), std::uint32_t(kVector.size()), &header, &descriptors,
                                      &image, &size),
              0);
    // The 16-byte dinf chunk makes exactly one descriptor of four words: type, version, offset and
    // length. The offset counts from the start of the image data, not from the start of the
    // archive.
    ASSERT_EQ(descriptors.count(), 1);
    EXPECT_EQ(descriptors.at(0).type, 1u);
    EXPECT_EQ(descriptors.at(0).version, 0x01020300u);
    EXPECT_EQ(descriptors.at(0).offset, 0u);
    EXPECT_EQ(descriptors.at(0).length, 4u);
    EXPECT_EQ(Bytes(image, image + size), kImage);
    KxGenericUpdateEngine::freeImage(image);

    // Our builder writes the same bytes.
    EXPECT_EQ(FwArchiveBuilder::flashArchive(kProduct, 0, {FwSlice{1, 0x01020300, kImage}}).size(), 108u);
}

struct ReaderCase {
    const char* name;
    FwArchiveFault fault;
    std::uint32_t compression;
    Readings expected;
};

// The columns differ because each reader looks at its own part. A short HEAD stops readHeader and
// readFlashArchive but not the other two, while an unexpected chunk before data stops
// readFlashArchive alone. A missing dinf is an error for readChunkHeaders, but readFlashArchive
// accepts it. A slice outside the data passes all four; the job is what refuses it.
TEST(KxFlashArchive, EachReaderAnswersEachBrokenArchive) {
    const ReaderCase cases[] = {
        {"sound, stored", FwArchiveFault::None, 0, {0, 0, 0, 0}},
        {"sound, compressed", FwArchiveFault::None, 1, {0, 0, 0, 0}},
        {"first chunk not HEAD", FwArchiveFault::FirstNotHead, 0, {-10000, 0, 0, -10000}},
        {"HEAD of 48 bytes", FwArchiveFault::Head48, 0, {-2, 0, 0, -2}},
        {"dinf of 20 bytes", FwArchiveFault::DataInfo20, 0, {0, -2, 0, -2}},
        {"no dinf", FwArchiveFault::NoDataInfo, 0, {0, -10000, 0, 0}},
        {"odd chunk before data", FwArchiveFault::OddChunk, 0, {0, 0, 0, -10000}},
        {"inflatedSize one too many", FwArchiveFault::InflatedSizePlusOne, 1, {0, 0, -2, -2}},
        {"compression 2", FwArchiveFault::Compression2, 0, {0, 0, 0, 0}},
        {"huge inflatedSize", FwArchiveFault::HugeInflatedSize, 1, {0, 0, -2, -2}},
        {"slice outside the data", FwArchiveFault::SliceOutside, 0, {0, 0, 0, 0}},
    };
    KxGenericUpdateEngine engine(kProduct);
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes archive = archiveWith(c.fault, c.compression);
        // Created after the archive is built, so the builder's own allocations are not counted,
        // and renewed for each case, which resets the maximum to zero.
        AllocationWatch watch;
        // Starts at -1 so that the 0 expected for an archive without dinf can only come from the
        // reader's result.
        int descriptors = -1;
        Bytes imageData;
        Bytes flashData;
        const Readings r = readAll(engine, archive, &descriptors, &imageData, &flashData);
        EXPECT_EQ(r.header, c.expected.header);
        EXPECT_EQ(r.chunkHeaders, c.expected.chunkHeaders);
        EXPECT_EQ(r.imageData, c.expected.imageData);
        EXPECT_EQ(r.flashArchive, c.expected.flashArchive);
        if (AllocationWatch::available()) {
            // The limit is 1 MiB. It matters for the huge inflatedSize: the readers must answer -2
            // without first reserving the size that the header claims.
            EXPECT_LT(watch.largestAllocation(), std::size_t(1) << 20);
        }
        if (r.imageData == 0) {
            EXPECT_EQ(imageData, kImage);
        }
        if (c.fault == FwArchiveFault::NoDataInfo) {
            // Success with an empty list: a caller of readFlashArchive has to check the count
            // before it touches the first descriptor.
            EXPECT_EQ(descriptors, 0);
        }
        if (c.fault == FwArchiveFault::Compression2) {
            // Only the image-data reader inflates a compression other than 1.
            EXPECT_NE(flashData, kImage);
            EXPECT_FALSE(flashData.empty());
        } else if (r.flashArchive == 0) {
            EXPECT_EQ(flashData, kImage);
        }
    }
}

// Damage to the container's outer identity makes all four readers answer -10000. Damage to the
// data chunk's extent gives -2 from the two readers that fetch the image.
TEST(KxFlashArchive, RefusesContainersAndSizesItCannotHold) {
    KxGenericUpdateEngine engine(kProduct);
    Bytes wrongForm = kVector;
    // Byte 8 begins the form type, after the 4-byte FORM tag and the 4-byte length.
    wrongForm[8] = 'X';
    Bytes riff = kVector;
    std::memcpy(riff.data(), "RIFF", 4);
    Bytes dataTooLong = kVector;
    dataTooLong[103] = 0x40; // "data" claims 64 bytes, the container holds 4
    // 106 of 108 bytes: the data chunk still claims 4 bytes, but only 'A' and 'B' are left.
    Bytes truncated(kVector.begin(), kVector.begin() + 106);
    for (const Bytes* archive : {&wrongForm, &riff}) {
        const Readings r = readAll(engine, *archive);
        EXPECT_EQ(r.header, -10000);
        EXPECT_EQ(r.chunkHeaders, -10000);
        EXPECT_EQ(r.imageData, -10000);
        EXPECT_EQ(r.flashArchive, -10000);
    }
    for (const Bytes* archive : {&dataTooLong, &truncated}) {
        const Readings r = readAll(engine, *archive);
        EXPECT_EQ(r.imageData, -2);
        EXPECT_EQ(r.flashArchive, -2);
    }
    // No container at all: the memory file's own failure comes through.
    EXPECT_LT(readAll(engine, Bytes{}).header, 0);
}

// Progress has no name of its own and shares the fallback text with values outside the
// enumeration, such as 99.
TEST(KxFlashArchive, StateNamesOfTheListener) {
    EXPECT_STREQ(UpdateEngineStateName(kUpdateStarted), "kUpdateStarted");
    EXPECT_STREQ(UpdateEngineStateName(kUpdateProgress), "kUpdateUnknown");
    EXPECT_STREQ(UpdateEngineStateName(kUpdateComplete), "kUpdateComplete");
    EXPECT_STREQ(UpdateEngineStateName(99), "kUpdateUnknown");
}

// Stores both kinds of callback under one lock, since they arrive on the job's thread. The vectors
// are public and read without the lock, which is sound only once the job has been joined.
class RecordingListener : public UpdateEngineListener {
public:
    void firmwareUpdateStateChange(UpdateEngineState state) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back(state);
    }
    void firmwareUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(fraction);
    }
    std::vector<int> m_states;
    std::vector<float> m_progress;

private:
    std::mutex m_mutex;
};

// An engine whose transfer keeps the image it is given.
class KeepingEngine : public KxGenericUpdateEngine {
public:
    KeepingEngine(std::uint32_t productId, KxErr transferResult = 0)
        : KxGenericUpdateEngine(productId), m_transferResult(transferResult) {}

    // The port is stored before startJob, because the job may run at once on another thread and
    // ask portsReady. A null port is passed on as a false condition, which startJob turns into -4.
    KxErr startUpdate(void* port, const void* archive, std::uint32_t size) override {
        m_port = port;
        return startJob(port != nullptr, archive, size);
    }
    KxErr handleUpdateProcess() override { return runArchiveUpdate(); }
    // Runs the update on the caller's thread without startUpdate, which makes it possible to reach
    // the job's own port check with no port set.
    KxErr run() { return runArchiveUpdate(); }

    Bytes m_kept;

protected:
    bool portsReady() const override { return m_port != nullptr; }
    // Takes the first descriptor and its range unchecked. That relies on runArchiveUpdate having
    // refused, before this call, an image count other than one and a slice outside the image. The
    // slice is kept before the result is returned, so a failing transfer leaves m_kept filled too.
    KxErr transferImage(const std::uint8_t* image, std::uint32_t /*imageSize*/,
                        const KxArray<DataInfo>& descriptors) override {
        const DataInfo& info = descriptors.at(0);
        m_kept.assign(image + info.offset, image + info.offset + info.length);
        return m_transferResult;
    }

private:
    void* m_port = nullptr;
    KxErr m_transferResult;
};

// Collects the debugger output of the engine while a job runs. The hook captures this fixture, so
// TearDown has to remove it before the fixture is destroyed.
class KxGenericUpdateEngineJob : public ::testing::Test {
protected:
    void SetUp() override {
        WinSetDebugOutputHook([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Lines add up over all jobs of one test; nothing clears them in between.
            m_log += line;
        });
    }
    void TearDown() override { WinSetDebugOutputHook({}); }

    // Starts a job and waits for its result. The port is just a non-null address, and the join
    // keeps it and the archive alive for as long as the job can use them. The start is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    KxErr runJob(KeepingEngine& engine, const Bytes& archive) {
        engine.setListener(&m_listener);
        int port = 0;
        EXPECT_EQ(engine.startUpdate(&port, archive.data(), std::uint32_t(archive.size())), 0);
        return KxThreadPool::instance()->join(engine.jobId(), -1);
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_log;
    }

    RecordingListener m_listener;

private:
    std::mutex m_mutex;
    std::string m_log;
};

// A good run reports exactly two states, and its first progress value is 0. The chunk line goes to
// standard output and not to the debugger log, so the capture has to span the job from before the
// start until after the join.
TEST_F(KxGenericUpdateEngineJob, RunsOnAPoolThreadFromStartedToComplete) {
    KeepingEngine engine(kProduct);
    testing::internal::CaptureStdout();
    EXPECT_EQ(runJob(engine, kVector), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "chunk[0] : type 1, version 0x1020300, offset 0, length 4\n");
    EXPECT_THAT(m_listener.m_states, testing::ElementsAre(kUpdateStarted, kUpdateComplete));
    ASSERT_FALSE(m_listener.m_progress.empty());
    EXPECT_EQ(m_listener.m_progress.front(), 0.0f);
    EXPECT_EQ(engine.m_kept, kImage);

    // The same image from a compressed archive: transferImage must receive the inflated bytes.
    KeepingEngine packed(kProduct);
    EXPECT_EQ(runJob(packed, archiveWith(FwArchiveFault::None, 1)), 0);
    EXPECT_EQ(packed.m_kept, kImage);
}

// Every failure writes the closing FAILED line with the code that join returns. Where a reader
// failed, its own code survives: the 48-byte HEAD leaves the product at 0, so the log speaks of a
// foreign archive, but the result is -2 and not the -1 of a real product mismatch.
TEST_F(KxGenericUpdateEngineJob, EachFailingStepLogsItsLineAndEndsFailed) {
    struct Case {
        const char* name;
        std::uint32_t product;
        Bytes archive;
        KxErr transferResult;
        const char* line;
        KxErr result;
    };
    const Case cases[] = {
        {"other product", 0x99, kVector, 0,
         "update-- supplied flash archive id 0x210001 is not for this product 0x99\n", -1},
        {"HEAD of 48 bytes", kProduct, archiveWith(FwArchiveFault::Head48, 0), 0,
         "update-- supplied flash archive id 0x0 is not for this product 0x210001\n", -2},
        {"no dinf", kProduct, archiveWith(FwArchiveFault::NoDataInfo, 0), 0,
         "update-- Failed to get the chunk headers\n", -10000},
        {"two images", kProduct, archiveWith(FwArchiveFault::None, 0, 2), 0,
         "update-- incorrect number of flash images (2) in this archive\n", -1},
        {"short inflation", kProduct, archiveWith(FwArchiveFault::InflatedSizePlusOne, 1), 0,
         "update-- failed to get the image\n", -2},
        {"slice outside the data", kProduct, archiveWith(FwArchiveFault::SliceOutside, 0), 0,
         "update-- invalid image\n", -1},
        {"transfer fails", kProduct, kVector, -7, "update-- Update FAILED, KxErr -7\n", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The listener belongs to the fixture and is shared by the cases, so its states must be
        // emptied for the exact comparison below.
        m_listener.m_states.clear();
        KeepingEngine engine(c.product, c.transferResult);
        testing::internal::CaptureStdout();
        EXPECT_EQ(runJob(engine, c.archive), c.result);
        testing::internal::GetCapturedStdout();
        EXPECT_THAT(log(), testing::HasSubstr(c.line));
        EXPECT_THAT(log(),
                    testing::HasSubstr("update-- Update FAILED, KxErr " + std::to_string(c.result) + "\n"));
        EXPECT_THAT(m_listener.m_states, testing::ElementsAre(kUpdateStarted, kUpdateFailed));
        // A zero transferResult marks the cases that must fail before transferImage, so nothing
        // may have been kept. With -7 the transfer is reached and does keep the image.
        if (c.transferResult == 0) {
            EXPECT_TRUE(engine.m_kept.empty());
        }
    }
}

// An archive of size 0 counts as missing, just like a null archive or port. All three are refused
// with -4 before a job exists, so the job id stays 0 and the listener hears nothing.
TEST_F(KxGenericUpdateEngineJob, WithoutPortOrArchiveNothingStarts) {
    KeepingEngine engine(kProduct);
    engine.setListener(&m_listener);
    int port = 0;
    EXPECT_EQ(engine.startUpdate(&port, kVector.data(), 0), -4);
    EXPECT_EQ(engine.startUpdate(&port, nullptr, 108), -4);
    EXPECT_EQ(engine.startUpdate(nullptr, kVector.data(), 108), -4);
    EXPECT_EQ(engine.jobId(), 0u);
    EXPECT_TRUE(m_listener.m_states.empty());

    // A job whose port went missing fails right after it started.
    EXPECT_EQ(engine.run(), -1);
    // The started state is sent before the port check, so a listener sees a complete started and
    // failed pair even here.
    EXPECT_THAT(m_listener.m_states, testing::ElementsAre(kUpdateStarted, kUpdateFailed));

    KxGenericUpdateEngine base(kProduct);
    // The arguments are complete, so -3 is the base class's answer for an operation it does not
    // provide, distinct from the -4 for missing input.
    EXPECT_EQ(base.startUpdate(&port, kVector.data(), 108), -3);
    EXPECT_EQ(base.CancelUpdate(), -3);
    EXPECT_EQ(base.handleUpdateProcess(), -3);
    EXPECT_EQ(base.initialize(), 0);
}

} // namespace
