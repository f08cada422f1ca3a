// The driver against a small interface library of the test's own, registered in-process under
// the library's file name: device choice, format and bounds replies, and the failures of
// createBuffers that a real unit does not produce.

#include "asio/AsioZeVadezideruDrv.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "testsupport/KxTestFolder.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

// What the fake library holds and answers.
struct FakeLibrary {
    std::vector<std::uint32_t> productIds;
    // Stays at 0xFFFFFFFF until fakeOpenPipe runs, so a test can tell "no pipe was opened" from
    // any index the fake hands out.
    std::uint32_t openedIndex = 0xFFFFFFFF;
    std::uint32_t bitDepth = 24;
    std::uint32_t rate = 48000;
    bool refusePpq = false;
    // Only the size the reply claims. The memory behind it keeps the full kAreaSize, so a test can
    // report one byte less without moving or shrinking the area.
    std::uint32_t areaSize = AsioSharedBufferHeader::kAreaSize;
    bool nullArea = false;
    // The driver receives this vector's raw address. It must stay allocated for as long as a
    // driver may use the buffers, which is why TearDown drops the driver first.
    std::vector<std::uint8_t> area;
    // Messages counted by code. Reading a missing code with [] inserts a zero entry, so a check
    // with empty() needs a clear() just before the calls it watches.
    std::map<std::uint32_t, int> sent;
    int cleanups = 0;
};

// The library's entry points are plain functions with no context argument, so they reach the
// running test's state through this pointer. It is valid only between SetUp and TearDown.
FakeLibrary* gFake = nullptr;
// Only the address is used, as a non-null pipe handle; the fakes ignore the pipe they are given.
int gPipe = 0;

VaderadadoResult fakeInit() {
    return VADERADADO_OK;
}
VaderadadoResult fakeCleanup() {
    ++gFake->cleanups;
    return VADERADADO_OK;
}
VaderadadoResult fakeGetVersion(std::uint32_t* version) {
    *version = 0x01040000;
    return VADERADADO_OK;
}
VaderadadoResult fakeCount(std::uint32_t* count, std::uint32_t* size) {
    *count = static_cast<std::uint32_t>(gFake->productIds.size());
    *size = 532;
    return VADERADADO_OK;
}
// Writes one 532-byte record per unit: the record size at 0, the index at 4 and the product id at
// 12. The other bytes stay as the caller left them. The stride must match the size fakeCount
// reports; three units need 1596 bytes, and a shorter buffer is refused before anything is
// written.
VaderadadoResult fakeDescriptors(std::uint8_t* buffer, std::uint32_t length) {
    if (length < gFake->productIds.size() * 532) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    for (std::size_t i = 0; i < gFake->productIds.size(); ++i) {
        vaderadadoStoreU32(buffer + i * 532, 532);
        // Indexes start at 10 so that they differ from list positions: the second unit has index
        // 11, and a driver that opened by position would show up as 1.
        vaderadadoStoreU32(buffer + i * 532 + 4, static_cast<std::uint32_t>(10 + i));
        vaderadadoStoreU32(buffer + i * 532 + 12, gFake->productIds[i]);
    }
    return VADERADADO_OK;
}
VaderadadoResult fakeOpenPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    gFake->openedIndex = index;
    *pipe = &gPipe;
    return VADERADADO_OK;
}
VaderadadoResult fakeClosePipe(VaderadadoPipe) {
    return VADERADADO_OK;
}
// Accepts the registration but keeps no callback, so nothing ever calls back from this library.
VaderadadoResult fakeRegister(VaderadadoPipe, VaderadadoCallbackFunc, void*, std::int32_t, std::uint32_t) {
    return VADERADADO_OK;
}
VaderadadoResult fakeCapsSize(VaderadadoPipe, std::uint32_t* size) {
    *size = 64;
    return VADERADADO_OK;
}
VaderadadoResult fakeCaps(VaderadadoPipe, std::uint8_t*, std::uint32_t) {
    return VADERADADO_OK;
}
// Stands in for the unit's message channel. The code is read at offset 4 of the request and
// counted before it is handled, so refused messages count as well.
VaderadadoResult fakeMessage(VaderadadoPipe, const std::uint8_t* request, std::uint8_t* reply,
                             std::uint32_t size, std::uint32_t*) {
    const std::uint32_t code = vaderadadoLoadU32(request + 4);
    ++gFake->sent[code];
    // Builds a reply from a 12-byte header (total size, code, zero) and the words after it. The
    // bounds {64, 2048, 512} give a size of 12 + 4 * 3 = 24, with the words at 12, 16 and 20.
    auto answer = [&](std::initializer_list<std::uint32_t> words) {
        vaderadadoStoreU32(reply, 12 + 4 * static_cast<std::uint32_t>(words.size()));
        vaderadadoStoreU32(reply + 4, code);
        vaderadadoStoreU32(reply + 8, 0);
        std::uint32_t at = 12;
        for (std::uint32_t word : words) {
            vaderadadoStoreU32(reply + at, word);
            at += 4;
        }
    };
    switch (code) {
    // Read from the fake on each query, so a test can change depth or rate between two driver
    // calls.
    case IM_ASIO_GET_FORMAT:
        answer({gFake->bitDepth, gFake->rate});
        return VADERADADO_OK;
    case IM_ASIO_GET_BUFFER_BOUNDS:
        answer({64, 2048, 512});
        return VADERADADO_OK;
    case IM_AUDIO_GET_PPQ:
        // The refusal leaves the reply untouched; the driver has only the result code to go by.
        if (gFake->refusePpq) {
            return VADERADADO_ERR_NOT_SUPPORTED;
        }
        answer({2});
        return VADERADADO_OK;
    // Written by hand because the address takes 64 bits: area size at 12, address at 16, 24 bytes
    // in all.
    case IM_ASIO_GET_SHARED_BUFFER: {
        if (size < 24) {
            return VADERADADO_ERR_BAD_ARGUMENT;
        }
        // Each request refills the area with 0x77, so a byte the driver writes afterwards stands
        // out. Contents from an earlier request are lost.
        gFake->area.assign(AsioSharedBufferHeader::kAreaSize, 0x77);
        vaderadadoStoreU32(reply, 24);
        vaderadadoStoreU32(reply + 4, code);
        vaderadadoStoreU32(reply + 12, gFake->areaSize);
        vaderadadoStoreU64(reply + 16,
                           gFake->nullArea ? 0 : reinterpret_cast<std::uintptr_t>(gFake->area.data()));
        return VADERADADO_OK;
    }
    // Needs an earlier IM_ASIO_GET_SHARED_BUFFER, since the flag is stored into the area that
    // request allocated.
    case IM_ASIO_SHARED_BUFFER_READY:
        // The kernel takes the layout up.
        vaderadadoStoreU32(gFake->area.data() + AsioSharedBufferHeader::kKernelActiveAt, 1);
        return VADERADADO_OK;
    // Start, stop and setting the format end here: counted and accepted, with no reply written.
    default:
        return VADERADADO_OK;
    }
}

class AsioDriver : public ::testing::Test {
protected:
    // The fake is set before the library is registered, since its functions dereference gFake. The
    // machine root points into the test's own folder.
    void SetUp() override {
        gFake = &m_fake;
        ::setenv("KX_MACHINE_ROOT", m_folder.host("machine").c_str(), 1);
        m_library = WinRegisterModule(
            u"Rovuvivero64.dll", {{"VaderadadoInit", reinterpret_cast<void*>(&fakeInit)},
                                  {"VaderadadoCleanup", reinterpret_cast<void*>(&fakeCleanup)},
                                  {"VaderadadoGetVersion", reinterpret_cast<void*>(&fakeGetVersion)},
                                  {"VaderadadoGetDescriptorCount", reinterpret_cast<void*>(&fakeCount)},
                                  {"VaderadadoGetDescriptors", reinterpret_cast<void*>(&fakeDescriptors)},
                                  {"VaderadadoOpenPipe", reinterpret_cast<void*>(&fakeOpenPipe)},
                                  {"VaderadadoClosePipe", reinterpret_cast<void*>(&fakeClosePipe)},
                                  {"VaderadadoRegisterCallback", reinterpret_cast<void*>(&fakeRegister)},
                                  {"VaderadadoGetDevCapsSize", reinterpret_cast<void*>(&fakeCapsSize)},
                                  {"VaderadadoGetDevCaps", reinterpret_cast<void*>(&fakeCaps)},
                                  {"VaderadadoMessage", reinterpret_cast<void*>(&fakeMessage)}});
    }
    // The driver goes first, while the library is still registered and gFake still points at the
    // fake, in case its destruction calls into either. A test that unregistered the library itself
    // leaves m_library null.
    void TearDown() override {
        m_driver.reset();
        if (m_library != nullptr) {
            WinUnregisterModule(m_library);
        }
        ::unsetenv("KX_MACHINE_ROOT");
        gFake = nullptr;
    }
    // Made on first use, so a test can fill m_fake beforehand. After m_driver.reset() the next
    // call yields a fresh, unbound driver.
    AsioZeVadezideruDrv& driver() {
        if (!m_driver) {
            m_driver = std::make_unique<AsioZeVadezideruDrv>(&asioFloorUnitConfig(), nullptr);
        }
        return *m_driver;
    }

    KxTestFolder m_folder;
    FakeLibrary m_fake;
    HMODULE m_library = nullptr;
    std::unique_ptr<AsioZeVadezideruDrv> m_driver;
};

// In the first row 0x5061 is passed over and 0x4242 is bound with index 11, although 0x4241
// follows: library order decides. The row with 0x10004241 shows that the high bits do not keep a
// unit out of the family.
TEST_F(AsioDriver, InitBindsTheFirstUnitOfTheFamilyInLibraryOrder) {
    struct Row {
        std::vector<std::uint32_t> ids;
        ASIOBool result;
        std::uint32_t bound;
        std::uint32_t index;
    } rows[] = {
        {{0x5061, 0x4242, 0x4241}, ASIOTrue, 0x4242, 11},
        {{0x4241, 0x4242}, ASIOTrue, 0x4241, 10},
        {{0x5061}, ASIOFalse, 0, 0xFFFFFFFF},
        {{0x5063, 0x10004241}, ASIOTrue, 0x10004241, 11},
        {{}, ASIOFalse, 0, 0xFFFFFFFF},
    };
    for (const Row& row : rows) {
        m_fake.productIds = row.ids;
        // Back to the sentinel, or a row that binds nothing would see the index of the row before.
        m_fake.openedIndex = 0xFFFFFFFF;
        m_driver.reset();
        EXPECT_EQ(row.result, driver().init(nullptr));
        EXPECT_EQ(row.bound, driver().boundProductId());
        EXPECT_EQ(row.index, m_fake.openedIndex);
    }
    // Once bound, init returns at once.
    m_fake.productIds = {0x4241};
    m_driver.reset();
    ASSERT_EQ(ASIOTrue, driver().init(nullptr));
    m_fake.sent.clear();
    EXPECT_EQ(ASIOTrue, driver().init(nullptr));
    EXPECT_TRUE(m_fake.sent.empty());
}

// Init still succeeds at 192000; the failure appears only when the rate is read or set, and clears
// once the unit reports 48000.
TEST_F(AsioDriver, ARateAboveTheMaximumIsNoRateAtAll) {
    m_fake.productIds = {0x4241};
    m_fake.rate = 192000;
    EXPECT_EQ(ASIOTrue, driver().init(nullptr));
    ASIOSampleRate rate = 0;
    EXPECT_EQ(ASE_HWMalfunction, driver().getSampleRate(&rate));
    EXPECT_EQ(ASE_HWMalfunction, driver().setSampleRate(48000));
    m_fake.rate = 48000;
    EXPECT_EQ(ASE_OK, driver().getSampleRate(&rate));
    EXPECT_EQ(48000.0, rate);
    // Counting starts afresh here. Setting the rate the unit already has sends nothing, so the
    // single set and single get below both belong to the change to 96000.
    m_fake.sent.clear();
    EXPECT_EQ(ASE_OK, driver().setSampleRate(48000));
    EXPECT_TRUE(m_fake.sent.empty());
    EXPECT_EQ(ASE_OK, driver().setSampleRate(96000));
    EXPECT_EQ(1, m_fake.sent[IM_ASIO_SET_FORMAT]);
    EXPECT_EQ(1, m_fake.sent[IM_ASIO_GET_FORMAT]);
    // A depth the driver has no type for.
    m_fake.bitDepth = 20;
    m_driver.reset();
    ASSERT_EQ(ASIOTrue, driver().init(nullptr));
    ASIOChannelInfo info{};
    EXPECT_EQ(ASE_HWMalfunction, driver().getChannelInfo(&info));
}

TEST_F(AsioDriver, AnAreaTooSmallOrWithoutAddressFailsBeforeAnythingIsWritten) {
    m_fake.productIds = {0x4241};
    ASSERT_EQ(ASIOTrue, driver().init(nullptr));
    ASIOCallbacks callbacks{};
    ASIOBufferInfo infos[1] = {{ASIOTrue, 0, {}}};
    m_fake.areaSize = AsioSharedBufferHeader::kAreaSize - 1;
    EXPECT_EQ(ASE_NoMemory, driver().createBuffers(infos, 1, 64, &callbacks));
    // Checked before the second createBuffers, whose request would fill the area again and hide a
    // stray write.
    for (std::size_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(0x77, m_fake.area[i]) << i;
    }
    m_fake.areaSize = AsioSharedBufferHeader::kAreaSize;
    m_fake.nullArea = true;
    EXPECT_EQ(ASE_NoMemory, driver().createBuffers(infos, 1, 64, &callbacks));
    // The count covers both attempts: neither got as far as announcing the layout.
    EXPECT_EQ(0, m_fake.sent[IM_ASIO_SHARED_BUFFER_READY]);
}

// Says yes to the time info question alone and 0 to every other selector.
std::int32_t answerTimeInfo(std::int32_t selector, std::int32_t, void*, double*) {
    return selector == kAsioSupportsTimeInfo ? 1 : 0;
}
void ignoreSwitch(std::int32_t, ASIOBool) {}
ASIOTime* ignoreTimeSwitch(ASIOTime*, std::int32_t, ASIOBool) {
    return nullptr;
}

TEST_F(AsioDriver, ARefusedQuantumLeavesOneAndStartStillRuns) {
    m_fake.productIds = {0x4241};
    m_fake.refusePpq = true;
    ASSERT_EQ(ASIOTrue, driver().init(nullptr));
    ASIOCallbacks callbacks{ignoreSwitch, nullptr, answerTimeInfo, ignoreTimeSwitch};
    ASIOBufferInfo infos[1] = {{ASIOFalse, 0, {}}};
    ASSERT_EQ(ASE_OK, driver().createBuffers(infos, 1, 256, &callbacks));
    // Outputs only: the hidden input drives the switch.
    EXPECT_EQ(1u, vaderadadoLoadU32(m_fake.area.data() + AsioSharedBufferHeader::kInputCountAt));
    ASSERT_EQ(ASE_OK, driver().start());
    EXPECT_EQ(1u, driver().packetsPerQuantum());
    // PPQ 1 at 256 frames: table value 5, idle time 2.
    EXPECT_EQ(2u, driver().timerPeriod());
    EXPECT_EQ(1, m_fake.sent[IM_ASIO_START]);
    // No stop() was called, so the one IM_ASIO_STOP counted below comes from disposing of the
    // buffers while running.
    EXPECT_EQ(ASE_OK, driver().disposeBuffers());
    EXPECT_EQ(1, m_fake.sent[IM_ASIO_STOP]);
}

// A library of that name in the host's working folder never runs inside the host.
TEST_F(AsioDriver, InitLoadsTheLibraryOnlyFromTheCommonApplicationDataFolder) {
    // With the fake gone, the name can only be resolved to a file. The pointer is cleared so that
    // TearDown does not unregister it twice.
    WinUnregisterModule(m_library);
    m_library = nullptr;
    const std::string here = m_folder.host("work");
    std::filesystem::create_directories(here);
    std::filesystem::copy_file(KX_LIBRARY_MODULE, here + "/Rovuvivero64.dll");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(here);
    // The working folder belongs to the whole process, so the result is kept and the folder
    // restored before anything is checked.
    const ASIOBool result = driver().init(nullptr);
    std::filesystem::current_path(previous);
    EXPECT_EQ(ASIOFalse, result);
    // Whatever copy of the library the process may hold, none comes from the working folder.
    if (HMODULE loaded = GetModuleHandleW(u"Rovuvivero64.dll")) {
        char16_t path[1024] = {};
        GetModuleFileNameW(loaded, path, 1024);
        EXPECT_EQ(std::u16string::npos, std::u16string(path).find(WinUtf8ToUtf16(here)));
    }
}

} // namespace
