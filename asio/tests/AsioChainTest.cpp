// The driver through the real chain: the interface library, its back-end and the USB driver in
// the kernel stand-in, with the floor unit's own USB face on the simulated bus. The host loads
// the driver module through the COM loader, as an ASIO host does.

#include "asio/AsioZeVadezideruDrv.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxSampleRateConverter.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/asio/KxAsioHost.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/WinEventTrace.h"
#include "platform/win32/WinMessageBox.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinProcess.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxAsioDriverInstall.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/library/Vaderadado.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::string machineRoot() {
    // KX_MACHINE_ROOT must be set in the environment, since a std::string cannot be made from a
    // null pointer.
    return std::getenv("KX_MACHINE_ROOT");
}

std::uint32_t load24(const std::uint8_t* p) {
    // Little-endian and not sign-extended: the bytes 01 02 03 give 0x030201, and the result stays
    // within 0 to 0xFFFFFF.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16;
}

// What the host writes: channel c, frame f of switch k.
std::uint32_t hostSample(std::uint64_t k, std::int32_t channel, std::int32_t frame, std::int32_t frames) {
    // The channel sits from bit 20 upwards and a running frame count lies below it, so a swapped
    // channel, a gap or a repeat each changes the value. Channel 2, switch 1, frame 0 of 64 gives
    // 0x200041. The added 1 makes channel 0's first sample non-zero, which lets the checks tell it
    // from the silence before it.
    return (static_cast<std::uint32_t>(channel) << 20 | static_cast<std::uint32_t>(k * frames + frame + 1)) &
           0xFFFFFF;
}

// Gives each test a running simulated machine with the unit attached and the driver installed, but
// with the host still closed, so a test can change the unit's format or the registry first.
// TearDown then checks that neither the USB device nor the unit's face counted a protocol error
// and that no kernel device is left behind.
class AsioChain : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        m_face = m_machine.face();
        ASSERT_NE(nullptr, m_face);
        // The stream tests compare what the unit played through outSamples after the host has
        // stopped, so the samples have to be kept from the start.
        m_face->keepOutSamples(true);
        ASSERT_TRUE(KxInstallAsioDriver(machineRoot(), KX_LIBRARY_MODULE, KX_ASIO_MODULE));
    }
    void TearDown() override {
        // The order matters: the host lets go of the driver first, the error counters are read
        // while the machine still runs, and the kernel devices are counted once it has stopped.
        // Closing here also covers tests that leave early on a failed assertion.
        m_host.close();
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        // A test may have pulled the unit out, and then there may be no device left to ask.
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
            EXPECT_EQ(0u, m_face->malformedOutPackets());
        }
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
    }

    IASIO* open() {
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. Callers therefore test the returned pointer themselves before using it.
        EXPECT_TRUE(m_host.open()) << m_host.lastError();
        return m_host.driver();
    }

    // The ASIO area, from the first input's half 0.
    std::uint8_t* area() const {
        // Steps back from the first buffer to the start of the area, where the header lies. It
        // needs buffers to exist and the first of them to be an input, whose half 0 lies 0x100000
        // bytes in.
        return static_cast<std::uint8_t*>(m_host.buffers().front().buffers[0]) - 0x100000;
    }

    // Members are built in this order and destroyed in reverse, so the machine and the host live
    // entirely inside the virtual time scope, and the host goes before the machine it talks to.
    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, true, true};
    std::shared_ptr<SimFloorUnitUsb> m_face;
    KxAsioHost m_host;
};

TEST_F(AsioChain, InitBindsTheUnitAndAnswersTheQueries) {
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(ASIOTrue, driver->init(nullptr));
    char name[32];
    driver->getDriverName(name);
    EXPECT_STREQ("ASIO Orvex", name);
    EXPECT_EQ(0x01000000, driver->getDriverVersion());

    std::int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    ASSERT_EQ(ASE_OK, driver->getBufferSize(&minimum, &maximum, &preferred, &granularity));
    EXPECT_EQ(64, minimum);
    EXPECT_EQ(2048, maximum);
    EXPECT_EQ(512, preferred);
    // In ASIO a granularity of -1 means that the sizes between minimum and maximum are powers of
    // two, here 64, 128 and so on up to 2048.
    EXPECT_EQ(-1, granularity);
    EXPECT_EQ(ASE_InvalidParameter, driver->getBufferSize(nullptr, &maximum, &preferred, &granularity));

    struct Rate {
        double rate;
        ASIOError result;
    } rates[] = {{44100, ASE_OK}, {48000, ASE_OK},       {88200, ASE_OK},
                 {96000, ASE_OK}, {192000, ASE_NoClock}, {32000, ASE_NoClock}};
    for (const Rate& row : rates) {
        EXPECT_EQ(row.result, driver->canSampleRate(row.rate)) << row.rate;
    }
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    EXPECT_EQ(48000.0, rate);
    // Counted before and after, because asking for the rate already in force must not send the
    // unit another clock request.
    const std::uint32_t clockRequests = m_face->clockCurRequests();
    EXPECT_EQ(ASE_OK, driver->setSampleRate(48000));
    EXPECT_EQ(clockRequests, m_face->clockCurRequests());
    EXPECT_EQ(ASE_NoClock, driver->setSampleRate(192000));

    std::int32_t inputs = 0, outputs = 0;
    ASSERT_EQ(ASE_OK, driver->getChannels(&inputs, &outputs));
    EXPECT_EQ(8, inputs);
    EXPECT_EQ(8, outputs);
    std::int32_t inLatency = -1, outLatency = -1;
    EXPECT_EQ(ASE_OK, driver->getLatencies(&inLatency, &outLatency));
    EXPECT_GT(inLatency, 0);
    EXPECT_GT(outLatency, 0);

    ASIOChannelInfo info{};
    // Channels run from 0 to 7, so 8 is the first one refused. Names count from one, which is why
    // channel 7 is "Output 8". No buffers exist yet, so the channel is inactive.
    info.channel = 8;
    info.isInput = ASIOFalse;
    EXPECT_EQ(ASE_InvalidParameter, driver->getChannelInfo(&info));
    info.channel = 7;
    ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
    EXPECT_EQ(ASIOSTInt24LSB, info.type);
    EXPECT_STREQ("Output 8", info.name);
    EXPECT_EQ(ASIOFalse, info.isActive);

    ASIOClockSource clock{};
    std::int32_t clocks = 0;
    ASSERT_EQ(ASE_OK, driver->getClockSources(&clock, &clocks));
    EXPECT_EQ(1, clocks);
    EXPECT_STREQ("Internal", clock.name);
    EXPECT_EQ(-1, clock.associatedChannel);
    EXPECT_EQ(ASE_NotPresent, driver->setClockSource(1));
    // future() reports support with ASE_SUCCESS, a different value from the ASE_OK of the ordinary
    // calls, so the two cannot be swapped here.
    EXPECT_EQ(ASE_SUCCESS, driver->future(kAsioCanTimeInfo, nullptr));
    EXPECT_EQ(ASE_NotPresent, driver->future(kAsioCanTimeCode, nullptr));
    EXPECT_EQ(ASE_NotPresent, driver->outputReady());
}

TEST(AsioChannelNames, AHostNamedSonarInAnyCaseSeesPairNames) {
    const AsioDriverConfig& config = asioFloorUnitConfig();
    // The match looks at the file name alone and ignores case: a folder called sonar does not
    // count, and "Sona.exe" lacks the last letter. A pair name covers the even channel and the one
    // after it, so channel 3 gives "Input 3-4" and channel 6 gives "Output 7-8".
    struct Row {
        const char* host;
        bool input;
        std::int32_t channel;
        const char* name;
    } rows[] = {
        {"C:\\Program Files\\Cakewalk\\SONAR.EXE", true, 0, "Input 1-2"},
        {"/opt/daw/sonarX1", true, 3, "Input 3-4"},
        {"C:\\sonar\\host.exe", true, 0, "Input 1"},
        {"Sona.exe", false, 7, "Output 8"},
        {"SoNaR", false, 6, "Output 7-8"},
    };
    for (const Row& row : rows) {
        char name[32];
        kxasio::channelName(config, row.input, row.channel, row.host, name);
        EXPECT_STREQ(row.name, name) << row.host;
    }
}

TEST_F(AsioChain, BuffersAreLaidOutAsTheKernelReadsThem) {
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    KxAsioHost::Options options;
    options.inputs = 2;
    options.outputs = 2;
    options.bufferFrames = 256;
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    const std::uint8_t* a = area();
    AsioSharedBufferHeader header;
    ASSERT_TRUE(AsioSharedBufferHeader::read(a, AsioSharedBufferHeader::kSize, header));
    EXPECT_EQ(3u, header.version);
    EXPECT_EQ(0xAA123455u, header.magic);
    EXPECT_NE(0u, header.kernelActive);
    EXPECT_EQ(4u, header.channelsRequested);
    // 256 frames of 3 bytes each.
    EXPECT_EQ(768u, header.bytesPerHalf);
    EXPECT_DOUBLE_EQ(256.0 / 48000.0 * 1000.0, header.bufferDurationMs);
    // The descriptor tables follow one another at 48 bytes a channel: two inputs take 124 to 220,
    // two outputs take 220 to 316, and the host records start there.
    EXPECT_EQ(124u, header.inputDescriptorsOffset);
    EXPECT_EQ(220u, header.outputDescriptorsOffset);
    EXPECT_EQ(316u, header.hostRecordsOffset);
    // In each row the second half lies 0x300 (768) bytes after the first, and 0x400 bytes are left
    // free behind each block. The first input ends at 0x100600, so the second starts at 0x100A00.
    // An output's ring comes between its halves and the next channel: the first output's halves
    // end at 0x101A00, its ring runs from 0x101E00 to 0x102A00, and the second output follows at
    // 0x102E00.
    const std::uint32_t halves[4][2] = {
        {0x100000, 0x100300}, {0x100A00, 0x100D00}, {0x101400, 0x101700}, {0x102E00, 0x103100}};
    for (std::size_t i = 0; i < 4; ++i) {
        const ASIOBufferInfo& buffer = m_host.buffers()[i];
        EXPECT_EQ(a + halves[i][0], buffer.buffers[0]) << i;
        EXPECT_EQ(a + halves[i][1], buffer.buffers[1]) << i;
    }
    AsioSharedChannelDescriptor output;
    ASSERT_TRUE(AsioSharedChannelDescriptor::read(a + 220, 48, false, output));
    EXPECT_EQ(0x101E00u, output.ringOffset);
    // Four halves of 768 bytes.
    EXPECT_EQ(3072u, output.ringSize);
    AsioSharedChannelDescriptor input;
    // 172 is the second input's descriptor, one 48-byte entry after 124. Its ring of 144000 bytes
    // equals one second of 24-bit samples at 48 kHz.
    ASSERT_TRUE(AsioSharedChannelDescriptor::read(a + 172, 48, true, input));
    EXPECT_EQ(0x723280u, input.ringOffset);
    EXPECT_EQ(144000u, input.ringSize);

    // A channel is active just while it has a buffer: input 1 is among the two created, input 2 is
    // not, and after disposeBuffers input 1 is inactive again.
    ASIOChannelInfo info{};
    info.channel = 1;
    info.isInput = ASIOTrue;
    ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
    EXPECT_EQ(ASIOTrue, info.isActive);
    info.channel = 2;
    ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
    EXPECT_EQ(ASIOFalse, info.isActive);
    EXPECT_EQ(ASE_OK, m_host.disposeBuffers());
    info.channel = 1;
    ASSERT_EQ(ASE_OK, driver->getChannelInfo(&info));
    EXPECT_EQ(ASIOFalse, info.isActive);
}

TEST_F(AsioChain, ChannelNumbersOutsideTheirDirectionOrAskedTwiceAreRefusedBeforeAnythingIsWritten) {
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    KxAsioHost::Options options;
    options.inputs = 1;
    options.outputs = 1;
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    // Taken while the buffers exist, because area() works from the host's buffer list. The driver
    // stays open, and the test goes on using the address after the buffers are disposed of.
    std::uint8_t* a = area();
    ASSERT_EQ(ASE_OK, m_host.disposeBuffers());
    // A known pattern over the start of the area, where the header and descriptors go. A refused
    // createBuffers must leave each of these bytes alone, which shows that the channels are
    // checked before the layout is written.
    std::memset(a, 0x5A, 4096);

    // The callbacks can stay empty because nothing is started. The size of 64 is one the driver
    // accepts, so the refusals come from the channel numbers: 8, 20 and -1 lie outside 0 to 7, and
    // the last row asks for output 3 twice.
    ASIOCallbacks callbacks{};
    struct Row {
        ASIOBufferInfo infos[2];
        std::int32_t count;
    } rows[] = {
        {{{ASIOTrue, 8, {}}, {}}, 1},
        {{{ASIOFalse, 20, {}}, {}}, 1},
        {{{ASIOTrue, -1, {}}, {}}, 1},
        {{{ASIOFalse, 3, {}}, {ASIOFalse, 3, {}}}, 2},
    };
    for (Row& row : rows) {
        EXPECT_EQ(ASE_InvalidParameter, driver->createBuffers(row.infos, row.count, 64, &callbacks));
        EXPECT_EQ(nullptr, row.infos[0].buffers[0]);
    }
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(0x5A, a[i]) << i;
    }
    // The same input and output channel number is two channels.
    ASIOBufferInfo pair[2] = {{ASIOTrue, 3, {}}, {ASIOFalse, 3, {}}};
    EXPECT_EQ(ASE_OK, driver->createBuffers(pair, 2, 64, &callbacks));
    EXPECT_EQ(ASE_OK, driver->disposeBuffers());
}

// One streaming case. The test body picks its checks from it: 16 bits compares through a
// converter, a tone is measured by frequency and level, and the remaining rows are compared bit
// for bit. `switches` is the number of switches the test waits for.
struct StreamRow {
    const char* name;
    std::int32_t inputs;
    std::int32_t outputs;
    std::int32_t frames;
    std::uint64_t switches;
    bool timeInfo;
    double rate;
    // At 44.1 kHz the unit still runs at 48 kHz behind the driver's rate converter: the host plays
    // a 1 kHz tone at half scale, and the unit must hear it at that frequency and level.
    bool tone = false;
    // 16 bits: set by another application before the host opens the driver.
    std::uint32_t bits = 24;
};

// Sets the unit's ASIO format through the interface library the test holds loaded, as another
// application would.
bool setFormatFromAnotherApplication(std::uint32_t bits, std::uint32_t rate) {
    // GetModuleHandleW finds a module that is already loaded and adds no reference, so this works
    // only while something else holds the library; otherwise the function returns false.
    HMODULE library = GetModuleHandleW(u"Rovuvivero64.dll");
    if (library == nullptr) {
        return false;
    }
    auto init = reinterpret_cast<decltype(&VaderadadoInit)>(GetProcAddress(library, "VaderadadoInit"));
    auto cleanup =
        reinterpret_cast<decltype(&VaderadadoCleanup)>(GetProcAddress(library, "VaderadadoCleanup"));
    auto openPipe =
        reinterpret_cast<decltype(&VaderadadoOpenPipe)>(GetProcAddress(library, "VaderadadoOpenPipe"));
    auto closePipe =
        reinterpret_cast<decltype(&VaderadadoClosePipe)>(GetProcAddress(library, "VaderadadoClosePipe"));
    auto message =
        reinterpret_cast<decltype(&VaderadadoMessage)>(GetProcAddress(library, "VaderadadoMessage"));
    // init() stands last in the chain, so it runs only once all five entry points are found. From
    // there on each path reaches cleanup(), which balances it.
    if (!init || !cleanup || !openPipe || !closePipe || !message || vaderadadoFailed(init())) {
        return false;
    }
    VaderadadoPipe pipe = nullptr;
    bool sent = false;
    if (!vaderadadoFailed(openPipe(0, &pipe))) {
        // Five little-endian 32-bit words: the request's size in bytes, the message code, a zero,
        // the bits per sample and the rate. The size in the first word has to match the array.
        std::uint8_t request[20];
        vaderadadoStoreU32(request, 20);
        vaderadadoStoreU32(request + 4, IM_ASIO_SET_FORMAT);
        vaderadadoStoreU32(request + 8, 0);
        vaderadadoStoreU32(request + 12, bits);
        vaderadadoStoreU32(request + 16, rate);
        std::uint32_t bytes = 0;
        sent = !vaderadadoFailed(message(pipe, request, nullptr, 0, &bytes));
        // Closed whether or not the message succeeded, and before cleanup() ends the library's
        // use.
        closePipe(pipe);
    }
    cleanup();
    return sent;
}

constexpr double kPi = 3.14159265358979323846;

std::uint32_t toneSample(std::uint64_t k, std::int32_t frame, std::int32_t frames, double rate) {
    // Time counts from the start of the stream and not of the buffer, so the sine keeps its phase
    // from one half to the next. Restarting it at each switch would click and spoil the measured
    // frequency.
    const double t =
        static_cast<double>(k * static_cast<std::uint64_t>(frames) + static_cast<std::uint64_t>(frame));
    // 0x400000 is half of the 24-bit full scale 0x800000. The mask keeps negative values as 24-bit
    // two's complement, so -1 becomes 0xFFFFFF.
    return static_cast<std::uint32_t>(std::lround(0x400000 * std::sin(2.0 * kPi * 1000.0 * t / rate))) &
           0xFFFFFF;
}

// Frequency between the first and last upward zero crossings, and the peak level from the RMS.
void measureTone(const std::vector<std::uint32_t>& played, std::size_t from, std::size_t count, double rate,
                 double& frequency, double& level) {
    double power = 0;
    double firstUp = -1;
    double lastUp = -1;
    std::size_t cycles = 0;
    double previous = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Shifting by 8 moves the 24-bit sign into bit 31, and the division scales to the range
        // from -1 up to 1: 0x400000 gives 0.5.
        const double x = static_cast<std::int32_t>(played[from + i] << 8) / 2147483648.0;
        power += x * x;
        if (i > 0 && previous < 0 && x >= 0) {
            // Interpolates the crossing between two samples, which makes the frequency finer than
            // whole frames allow. With previous -0.25 and x 0.75 the crossing lies 0.25 of a frame
            // after sample i - 1.
            const double at = static_cast<double>(i - 1) + previous / (previous - x);
            if (firstUp < 0) {
                // The first crossing starts the span without completing a cycle; each later one
                // closes one.
                firstUp = at;
            } else {
                ++cycles;
            }
            lastUp = at;
        }
        previous = x;
    }
    // Whole cycles over the exact span they took. With fewer than two upward crossings there is no
    // span, and the frequency is 0.
    frequency = lastUp > firstUp ? static_cast<double>(cycles) * rate / (lastUp - firstUp) : 0;
    // A sine's peak is the square root of two times its RMS, so a half-scale tone gives 0.5. Noise
    // or dropouts would move the figure as well.
    level = std::sqrt(2.0 * power / static_cast<double>(count));
}

// The host streams `switches` switches after start's own: the indices alternate 1, 0, 1, the
// position grows by the buffer size, every input carries its channel's sequence from the unit
// with no gap or repeat, and what the host wrote at switch k reaches the unit's OUT bit-exact at
// one constant offset.
class AsioStream : public AsioChain, public ::testing::WithParamInterface<StreamRow> {
protected:
    void checkSixteenBits(const StreamRow& row, const std::vector<std::vector<std::int16_t>>& written,
                          std::int32_t outLatency);
};

// Where frame 0 of `expected` lands in `played`, by their first non-zero samples; -1 when either
// is silent.
std::ptrdiff_t alignedOffset(const std::vector<std::uint32_t>& played,
                             const std::vector<std::uint32_t>& expected) {
    // This aligns two streams that start with the same sound behind different amounts of silence.
    // With the first sound at 300 in the played stream and at 2050 in the expected one the result
    // is -1750: negative, because the expected stream carries more silence in front.
    auto firstSound = [](const std::vector<std::uint32_t>& v) {
        const auto it = std::find_if(v.begin(), v.end(), [](std::uint32_t x) { return x != 0; });
        return it == v.end() ? std::ptrdiff_t(-1) : it - v.begin();
    };
    const std::ptrdiff_t p = firstSound(played);
    const std::ptrdiff_t e = firstSound(expected);
    return p < 0 || e < 0 ? -1 : p - e;
}

// A 16-bit host's outputs reach the unit through the kernel's 16-to-24-bit converter, a
// resampling filter even at equal rates; the same converter, run here over what the host wrote
// behind the silence the kernel read first, gives the unit's OUT bit for bit, at one offset for
// every channel.
void checkSixteenBitOutputs(SimFloorUnitUsb& face, const std::vector<std::vector<std::int16_t>>& written,
                            std::int32_t outLatency) {
    // `lead` is the silence placed before the host's samples, `back` is how far before the host's
    // first frame the comparison starts, and `chunk` is the number of frames converted per call.
    // `lead` is a multiple of `chunk`, so the host's first frame starts a chunk.
    const std::size_t lead = 2048;
    const std::size_t back = 64;
    const ULONG chunk = 64;
    KxAudioFormat source{};
    source.sampleRate = 48000.0f;
    source.bitsPerSample = 16;
    source.bytesPerSample = 2;
    KxAudioFormat device = source;
    device.bitsPerSample = 24;
    device.bytesPerSample = 3;
    std::ptrdiff_t common = -1;
    for (std::size_t pair = 0; pair < written.size(); pair += 2) {
        // The converter takes two channels at once. With an odd number of outputs the last one is
        // paired with itself, and the loop over the sides below skips the duplicate.
        const std::size_t second = std::min(pair + 1, written.size() - 1);
        std::vector<std::int16_t> one(lead, 0);
        std::vector<std::int16_t> two(lead, 0);
        one.insert(one.end(), written[pair].begin(), written[pair].end());
        two.insert(two.end(), written[second].begin(), written[second].end());
        // A fresh converter for each pair, so that no filter history carries over from the
        // channels before.
        KxSampleRateConverter converter;
        ASSERT_TRUE(converter.SetFormat(source, device));
        std::vector<std::uint32_t> expected[2];
        // Room for two output frames of 3 bytes for each input frame and 24 spare bytes. The check
        // on `produced` keeps the reading loop within that limit.
        std::uint8_t out[2][3 * 2 * chunk + 24];
        KxFpuGuard guard;
        guard.Save();
        // Whole chunks only: a remainder shorter than 64 frames at the end is not converted and so
        // not compared.
        for (std::size_t at = 0; at + chunk <= one.size(); at += chunk) {
            ULONG produced = 0;
            ASSERT_EQ(
                0, converter.ConvertPair(one.data() + at, two.data() + at, chunk, out[0], out[1], &produced));
            ASSERT_LE(produced, 2 * chunk);
            for (int side = 0; side < 2; ++side) {
                for (ULONG f = 0; f < produced; ++f) {
                    expected[side].push_back(load24(out[side] + 3 * f));
                }
            }
        }
        guard.Restore();
        for (std::size_t side = 0; side < 2 && pair + side < written.size(); ++side) {
            const std::size_t channel = pair + side;
            SCOPED_TRACE(channel);
            const std::vector<std::uint32_t> played = face.outSamples(static_cast<std::uint32_t>(channel));
            // Where the host's frame 0 (frame `lead` of the expected stream) lands in what the unit played.
            const std::ptrdiff_t aligned = alignedOffset(played, expected[side]);
            // The comparison starts `back` frames before the host's first one. With the offset at
            // least 64, the first index offset + n - lead cannot fall below zero. An alignment of
            // -1750 gives the offset 298.
            ASSERT_GE(aligned + static_cast<std::ptrdiff_t>(lead), std::ptrdiff_t(back));
            const auto offset = static_cast<std::size_t>(aligned + static_cast<std::ptrdiff_t>(lead));
            // The first channel sets the offset and the others must match it; a channel that
            // slipped against the rest fails here even if its own samples are right.
            if (common < 0) {
                common = static_cast<std::ptrdiff_t>(offset);
            }
            EXPECT_EQ(common, static_cast<std::ptrdiff_t>(offset));
            // From a little before the host's first frame (the filter rings ahead of a step) to all
            // but the last few halves the host wrote, which the unit has not played yet.
            const std::size_t end = expected[side].size() - 8 * chunk;
            // The last index read below is offset + end - 1 - lead, so this keeps the loop inside
            // what the unit played.
            ASSERT_GE(played.size() + lead, offset + end);
            for (std::size_t n = lead - back; n < end; ++n) {
                ASSERT_EQ(expected[side][n], played[offset + n - lead]) << "frame " << n - lead;
            }
        }
    }
    // The unit plays the host's first frame no later than the latency the driver reports.
    EXPECT_LE(common, outLatency);
    ::testing::Test::RecordProperty("outputOffsetFrames", static_cast<int>(common));
}

// At 16 bits the converter keeps about each sample's top 16 bits on the way in (it rounds, so a
// value may flicker by one where the top bits step).
void checkSixteenBitsImpl(KxAsioHost& host, SimFloorUnitUsb& face, const StreamRow& row,
                          const std::vector<std::vector<std::int16_t>>& written, std::int32_t outLatency) {
    const std::size_t frames = static_cast<std::size_t>(row.frames);
    // One half less than the number of switches waited for. Start's own half comes on top and is
    // skipped when reading, so the stream must hold switches + 1 halves of 2-byte samples.
    const std::size_t checked = (row.switches - 1) * frames;
    for (std::int32_t channel = 0; channel < row.inputs; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<std::uint8_t> stream = host.inputStream(channel);
        ASSERT_GE(stream.size(), (row.switches + 1) * frames * 2);
        // Reads little-endian 16-bit sample n, counted from the half after start's own.
        auto at = [&](std::size_t n) {
            const std::size_t i = (frames + n) * 2;
            return static_cast<std::uint32_t>(stream[i] | stream[i + 1] << 8);
        };
        // The 24-bit sequence's top 16 bits, once the converter has settled: the channel's bits
        // and a count that moves by at most one a frame and gains one every 256 frames.
        const std::size_t settle = 256;
        for (std::size_t n = settle + 1; n < checked; ++n) {
            // In the 24-bit sequence the channel sits from bit 21 upwards, so after dropping the
            // low 8 bits it starts at bit 13. 0xE000 masks those three bits; channel 3 must read
            // 0x6000.
            ASSERT_EQ(static_cast<std::uint32_t>(channel) << 13, at(n) & 0xE000) << "frame " << n;
            ASSERT_LE(std::abs(static_cast<int>(at(n)) - static_cast<int>(at(n - 1))), 1) << "frame " << n;
        }
        // The test above would also pass on a count that stands still, so the total rise is
        // checked too. For 300 switches of 64 frames, `checked` is 19136 and the expected rise is
        // 18879 / 256, about 73.7, with 1.5 allowed for rounding at both ends.
        const std::uint32_t steps = at(checked - 1) - at(settle);
        EXPECT_NEAR(static_cast<double>(checked - 1 - settle) / 256.0, steps, 1.5);
    }
    checkSixteenBitOutputs(face, written, outLatency);
}

TEST_P(AsioStream, TheHostStreamsWithTheUnit) {
    const StreamRow row = GetParam();
    // The format has to change before open(), so that the driver already finds 16 bits when it
    // binds to the unit.
    if (row.bits != 24) {
        ASSERT_TRUE(setFormatFromAnotherApplication(row.bits, 48000));
    }
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    ASSERT_EQ(ASE_OK, driver->setSampleRate(row.rate));
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    ASSERT_EQ(row.rate, rate);
    KxAsioHost::Options options;
    options.inputs = row.inputs;
    options.outputs = row.outputs;
    options.bufferFrames = row.frames;
    options.timeInfo = row.timeInfo;
    // At 16 bits the host writes each sample's top 16 bits, and keeps what it wrote.
    auto written =
        std::make_shared<std::vector<std::vector<std::int16_t>>>(static_cast<std::size_t>(row.outputs));
    // The callback holds its own copy of the row but shares `written`, so whichever copy of the
    // callback the host runs, the samples arrive in the vectors that this test compares later.
    options.writeOutput = [row, written](std::uint64_t k, std::int32_t channel, void* half,
                                         std::int32_t frames, ASIOSampleType type) {
        for (std::int32_t f = 0; f < frames; ++f) {
            // The tone is the same on each output; the other pattern carries the channel number.
            const std::uint32_t value =
                row.tone ? toneSample(k, f, frames, row.rate) : hostSample(k, channel, f, frames);
            if (type == ASIOSTInt16LSB) {
                // Drops the low 8 of the 24 bits: 0xABCDEF is stored as 0xABCD.
                const auto top = static_cast<std::int16_t>(value >> 8);
                KxAsioHost::storeSample(half, f, type, top);
                (*written)[static_cast<std::size_t>(channel)].push_back(top);
            } else {
                // Shifting up and back extends the 24-bit sign, so 0xFFFFFF is stored as -1.
                KxAsioHost::storeSample(half, f, type, static_cast<std::int32_t>(value << 8) >> 8);
            }
        }
    };
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    EXPECT_EQ(row.bits == 16 ? ASIOSTInt16LSB : ASIOSTInt24LSB, m_host.sampleType());
    ASSERT_EQ(ASE_OK, m_host.start());
    ASSERT_TRUE(m_host.waitForSwitches(row.switches, 600000));
    // The 16-bit stream passes a resampling filter in both directions, so it gets its own checks
    // and returns before the bit-exact ones.
    if (row.bits == 16) {
        ASSERT_EQ(ASE_OK, m_host.stop());
        std::int32_t inLatency = 0;
        std::int32_t outLatency = 0;
        ASSERT_EQ(ASE_OK, driver->getLatencies(&inLatency, &outLatency));
        ASSERT_EQ(ASE_OK, m_host.disposeBuffers());
        EXPECT_EQ(0u, m_host.resetRequests());
        checkSixteenBits(row, *written, outLatency);
        return;
    }
    // At 44.1 kHz the samples are resampled on their way to the unit and cannot be compared one by
    // one, so the tone's frequency and level stand in for them.
    if (row.tone) {
        m_host.stop();
        m_host.disposeBuffers();
        for (std::int32_t channel = 0; channel < row.outputs; ++channel) {
            const std::vector<std::uint32_t> played = m_face->outSamples(static_cast<std::uint32_t>(channel));
            std::size_t first = 0;
            while (first < played.size() && played[first] == 0) {
                ++first;
            }
            // 9600 frames are 200 ms at the unit's 48 kHz, about 200 cycles of the tone. The 2000
            // frames skipped after the first sound keep the filter's start-up out of the
            // measurement.
            const std::size_t count = 9600;
            ASSERT_GT(played.size(), first + 2000 + count) << channel;
            double frequency = 0;
            double level = 0;
            measureTone(played, first + 2000, count, 48000.0, frequency, level);
            EXPECT_NEAR(1000.0, frequency, 2.0) << channel;
            EXPECT_NEAR(0.5, level, 0.02) << channel;
        }
        EXPECT_EQ(0u, m_host.resetRequests());
        return;
    }
    ASSERT_EQ(ASE_OK, m_host.stop());
    std::int32_t inLatency = 0;
    std::int32_t outLatency = 0;
    ASSERT_EQ(ASE_OK, driver->getLatencies(&inLatency, &outLatency));
    ASSERT_EQ(ASE_OK, m_host.disposeBuffers());

    const std::vector<KxAsioHost::Switch> switches = m_host.switches();
    ASSERT_GE(switches.size(), row.switches + 1);
    // Entry 0 is the switch that start makes itself, with index 0 and position 0. With 64 frames,
    // entry 3 must have index 1 and position 192.
    for (std::size_t j = 0; j < switches.size(); ++j) {
        ASSERT_EQ(j == 0 ? 0 : static_cast<std::int32_t>(j % 2), switches[j].index) << "switch " << j;
        ASSERT_EQ(static_cast<double>(row.frames) * static_cast<double>(j), switches[j].samplePosition)
            << "switch " << j;
    }
    EXPECT_EQ(0u, m_host.resetRequests());

    const std::size_t frames = static_cast<std::size_t>(row.frames);
    // Leaves out the last half waited for. With start's own half in front, the size check asks for
    // switches + 1 halves of 3-byte samples.
    const std::size_t checked = (row.switches - 1) * frames;
    for (std::int32_t channel = 0; channel < row.inputs; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<std::uint8_t> stream = m_host.inputStream(channel);
        ASSERT_GE(stream.size(), (row.switches + 1) * frames * 3);
        // Start's own half carries nothing yet; the unit's sequence runs on from the next one.
        const std::uint64_t base = load24(stream.data() + frames * 3) & 0x1FFFFF;
        // The base comes from the first frame after start's half, since the unit's counter was
        // running before the host began. From there each frame must be exactly one further, so a
        // lost or doubled half fails at its first frame.
        for (std::size_t n = 0; n < checked; ++n) {
            ASSERT_EQ(SimFloorUnitUsb::sequenceSample(static_cast<std::uint32_t>(channel), base + n),
                      load24(stream.data() + (frames + n) * 3))
                << "frame " << n;
        }
    }

    std::size_t offset = 0;
    for (std::int32_t channel = 0; channel < row.outputs; ++channel) {
        SCOPED_TRACE(channel);
        const std::vector<std::uint32_t> played = m_face->outSamples(static_cast<std::uint32_t>(channel));
        std::size_t first = 0;
        // Finds the host's first frame in what the unit played. That works because hostSample is
        // non-zero there on each channel.
        while (first < played.size() && played[first] == 0) {
            ++first;
        }
        // Channel 0 sets the offset; the next check demands it of the others, so the outputs stay
        // aligned with each other.
        if (channel == 0) {
            offset = first;
        }
        EXPECT_EQ(offset, first);
        // The unit has played all but the last few halves the host wrote.
        const std::size_t heard = checked - std::min<std::size_t>(checked, 8 * frames);
        ASSERT_GE(played.size(), first + heard);
        for (std::size_t n = 0; n < heard; ++n) {
            // Switch 0 with a frame number that runs past the buffer size gives the same value as
            // the real switch and frame, because hostSample uses just their combined count. One
            // index therefore covers the whole stream.
            ASSERT_EQ(hostSample(0, channel, static_cast<std::int32_t>(n), row.frames), played[first + n])
                << "frame " << n;
        }
    }
    // The unit plays the host's first half no later than the latency the driver reports (the
    // unit's stream starts a little before the host's first switch, so the offset runs short of it).
    if (row.outputs > 0) {
        EXPECT_LE(static_cast<std::int32_t>(offset), outLatency);
    }
    RecordProperty("outputOffsetFrames", static_cast<int>(offset));
    RecordProperty("outputLatencyFrames", outLatency);
}

void AsioStream::checkSixteenBits(const StreamRow& row, const std::vector<std::vector<std::int16_t>>& written,
                                  std::int32_t outLatency) {
    checkSixteenBitsImpl(m_host, *m_face, row, written, outLatency);
}

// Larger buffers get fewer switches, which keeps the streams of similar length: 2000 halves of 64
// frames are 128000 frames, and 40 halves of 2048 are 81920. The 44.1 kHz row sets `tone`, and the
// last row spells out `tone` as false to reach `bits`.
const StreamRow kStreamRows[] = {
    {"EightByEightAt64", 8, 8, 64, 2000, true, 48000},
    {"OutputsOnly", 0, 8, 64, 500, true, 48000},
    {"At256", 8, 8, 256, 300, true, 48000},
    {"At2048", 2, 2, 2048, 40, true, 48000},
    {"WithoutTimeInfo", 8, 8, 64, 300, false, 48000},
    {"At44100", 2, 2, 64, 400, true, 44100, true},
    {"SixteenBits", 8, 8, 64, 300, true, 48000, false, 16},
};

// The row's name becomes part of the test's name, so gtest needs it unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AsioStream, ::testing::ValuesIn(kStreamRows),
                         [](const ::testing::TestParamInfo<StreamRow>& info) { return info.param.name; });

TEST_F(AsioChain, StartTakesTheQuantumAndKeepsOneTimerForTwoStarts) {
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    // Starting without buffers is refused.
    EXPECT_EQ(ASE_NotPresent, driver->start());
    KxAsioHost::Options options;
    options.inputs = 2;
    options.outputs = 2;
    options.bufferFrames = 256;
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    ASSERT_EQ(ASE_OK, m_host.start());
    // The timer and the quantum are not part of IASIO, so the test looks at the driver object
    // behind the interface.
    auto* object = static_cast<AsioZeVadezideruDrv*>(driver);
    const std::uint32_t timer = object->timerId();
    EXPECT_NE(0u, timer);
    const std::uint32_t ppq = object->packetsPerQuantum();
    EXPECT_GE(ppq, 1u);
    EXPECT_LE(ppq, 6u);
    // The period follows from the packets per quantum and the buffer size, with a floor of 1 in
    // case idleTime comes out as 0.
    EXPECT_EQ(std::max<std::uint32_t>(kxasio::idleTime(ppq, 256), 1), object->timerPeriod());
    // A second start must succeed and keep the running timer; the unchanged id shows that no other
    // one was made.
    EXPECT_EQ(ASE_OK, m_host.start());
    EXPECT_EQ(timer, object->timerId());
    ASSERT_TRUE(m_host.waitForSwitches(20, 10000));
    EXPECT_EQ(ASE_OK, m_host.stop());
    // The switches are counted again after 100 ms to show that none arrives once stop has
    // returned.
    const std::size_t stopped = m_host.switches().size();
    Sleep(100);
    EXPECT_EQ(stopped, m_host.switches().size());
    // The sample position splits into words.
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(ASE_OK, driver->getSamplePosition(&position, &stamp));
    EXPECT_EQ(0u, position.hi);
    // The first recorded switch is at position 0, so the position after n switches is 256 * (n -
    // 1): 21 switches give 5120. The high word is 0, so the low word holds all of it.
    EXPECT_EQ(256.0 * static_cast<double>(stopped - 1), static_cast<double>(position.lo));
    EXPECT_EQ(ASE_InvalidParameter, driver->getSamplePosition(nullptr, &stamp));
    EXPECT_EQ(ASE_OK, m_host.disposeBuffers());
}

TEST_F(AsioChain, TheControlPanelRunsForTheBoundUnitAndIsWaitedFor) {
    const std::string out = machineRoot() + "/panel.txt";
    {
        // A shell script takes the place of the program that hosts control panels. It sleeps
        // before writing its arguments, so a controlPanel() that returned without waiting would
        // find no text yet. The inner block closes the file before it is made executable and run.
        std::ofstream script(WinControlPanelHostPath());
        script << "#!/bin/sh\nsleep 0.2\nprintf '%s|' \"$@\" > " << out << "\n";
    }
    std::filesystem::permissions(WinControlPanelHostPath(), std::filesystem::perms::owner_all);
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    EXPECT_EQ(ASE_OK, driver->controlPanel());
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // printf repeats its format for each argument, so each is followed by a bar, and the text
    // proves both their values and that there are exactly three.
    EXPECT_EQ("KxConduit2RivoQs2ControlPanel.cpl|0|16961|", text.str());

    // Without a bound unit nothing starts.
    HRESULT result = E_FAIL;
    // Made directly and not through the class factory, so the test takes the first reference
    // itself and releases it at the end. init is not called on this object, which leaves it
    // without a unit.
    KxComUnknown* unbound = AsioZeVadezideruDrv::create(nullptr, &result);
    ASSERT_EQ(S_OK, result);
    unbound->NonDelegatingAddRef();
    EXPECT_EQ(ASE_NotPresent, static_cast<AsioZeVadezideruDrv*>(unbound)->controlPanel());
    unbound->NonDelegatingRelease();
}

TEST_F(AsioChain, UnpluggingWhileStreamingAsksTheHostForAReset) {
    ASSERT_NE(nullptr, open());
    KxAsioHost::Options options;
    options.inputs = 2;
    options.outputs = 2;
    options.bufferFrames = 64;
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    ASSERT_EQ(ASE_OK, m_host.start());
    ASSERT_TRUE(m_host.waitForSwitches(10, 10000));
    EXPECT_EQ(0u, m_host.resetRequests());
    ASSERT_TRUE(m_machine.surpriseRemove());
    // Polls for up to 100 rounds of 10 ms, because the removal reaches the host some time after
    // surpriseRemove returns. The check below accepts more than one request.
    for (int i = 0; i < 100 && m_host.resetRequests() == 0; ++i) {
        Sleep(10);
    }
    EXPECT_GE(m_host.resetRequests(), 1u);
    m_host.stop();
    m_host.disposeBuffers();
}

TEST_F(AsioChain, RegistrationWritesTheKeysAndAFailingStoreShowsTheBox) {
    // Empties the record of message boxes, so that the counts below cover this test alone.
    WinTakeMessageBoxes();
    const std::u16string classKey =
        u"\\Registry\\Machine\\SOFTWARE\\Classes\\CLSID\\{7A41C2D9-5E83-4B6F-9D12-C48E07F3A5B6}";
    std::u16string text;
    // "@" names the key's default value. The keys are already there: SetUp installed the driver,
    // and this test has not called the module yet.
    ASSERT_TRUE(WinRegistryStore(classKey + u"\\InprocServer32").queryString(u"@", text));
    EXPECT_NE(std::u16string::npos, text.find(u"KxRivoQs2Asio_ZeVadezideru_x64"));
    ASSERT_TRUE(WinRegistryStore(classKey + u"\\InprocServer32").queryString(u"ThreadingModel", text));
    EXPECT_EQ(u"Apartment", text);
    WinRegistryStore asio(u"\\Registry\\Machine\\SOFTWARE\\ASIO\\ASIO RIVO QS2");
    ASSERT_TRUE(asio.queryString(u"CLSID", text));
    EXPECT_EQ(u"{7A41C2D9-5E83-4B6F-9D12-C48E07F3A5B6}", text);
    ASSERT_TRUE(asio.queryString(u"Description", text));
    EXPECT_EQ(u"ASIO RIVO QS2", text);

    const std::string system = machineRoot() + "/Windows/System32";
    HMODULE module = LoadLibraryW(WinPathFromHost(system + "/KxRivoQs2Asio_ZeVadezideru_x64.dll").c_str());
    ASSERT_NE(nullptr, module);
    // Looks up an export by name and calls it; the three used here take no arguments and return an
    // HRESULT.
    auto call = [&](const char* name) {
        return reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name))();
    };
    EXPECT_EQ(S_OK, call("DllCanUnloadNow"));
    EXPECT_EQ(S_OK, call("DllUnregisterServer"));
    EXPECT_FALSE(WinRegistryStore(classKey).exists());
    EXPECT_FALSE(asio.exists());
    EXPECT_TRUE(WinTakeMessageBoxes().empty());
    // The keys are gone by now, so the second removal fails. The export still returns S_OK and the
    // failure shows in the message box alone, with the Windows code 2, file not found.
    EXPECT_EQ(S_OK, call("DllUnregisterServer"));
    std::vector<WinMessageBoxRecord> boxes = WinTakeMessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Unregister Server failed ! (2)", boxes[0].text);
    EXPECT_EQ("ASIO Orvex", boxes[0].caption);
    EXPECT_EQ(nullptr, boxes[0].owner);

    // A file where the classes' folder belongs: the store cannot make the key.
    const std::string classes = machineRoot() + "/registry/machine/software/classes/clsid";
    // An ordinary file replaces the folder, so no key can be created below it. The box then
    // carries code 5, access denied, while the export again returns S_OK.
    std::filesystem::remove_all(classes);
    std::ofstream(classes) << "in the way";
    EXPECT_EQ(S_OK, call("DllRegisterServer"));
    boxes = WinTakeMessageBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Register Server failed ! (5)", boxes[0].text);
    EXPECT_EQ("ASIO Orvex", boxes[0].caption);
    // Balances LoadLibraryW, so the test leaves no reference to the module.
    FreeLibrary(module);
}

TEST_F(AsioChain, TheModuleUnloadsAfterTheLastReleaseAndTracesWhileHeld) {
    ASSERT_NE(nullptr, open());
    const GUID provider = {0x5B1E7D23, 0x94C0, 0x4F2A, {0x8E, 0x61, 0x3D, 0x0A, 0xB7, 0x42, 0x19, 0xC5}};
    // The interface's first reference, taken as the factory hands it out, registers the provider.
    EXPECT_EQ(1u, WinEventProviderCount(provider));
    IASIO* driver = m_host.driver();
    // A second reference must not register the provider again, and releasing it must not remove
    // it: the count stays at 1 until the last reference goes.
    driver->AddRef();
    EXPECT_EQ(1u, WinEventProviderCount(provider));
    // Loaded by the path the registration wrote: the shared object's own.
    HMODULE module = GetModuleHandleW(u"KxRivoQs2Asio_ZeVadezideru_x64.so");
    ASSERT_NE(nullptr, module);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    // S_FALSE says that the module must stay loaded while the host still holds its interface.
    EXPECT_EQ(S_FALSE, canUnload());
    driver->Release();
    EXPECT_EQ(1u, WinEventProviderCount(provider));
    // close() drops the last reference, which removes the provider and unloads the module. The
    // pointer in `canUnload` is dead from here on.
    EXPECT_TRUE(m_host.close());
    EXPECT_EQ(0u, WinEventProviderCount(provider));
    EXPECT_EQ(nullptr, GetModuleHandleW(u"KxRivoQs2Asio_ZeVadezideru_x64.so"));
}

// The device's IM_ASIO_CALLBACK notices, as the interface library's callback thread hands them on.
TEST_F(AsioChain, NoticesReachTheHostAsResetsLatencyChangesAndRates) {
    IASIO* driver = open();
    ASSERT_NE(nullptr, driver);
    KxAsioHost::Options options;
    options.inputs = 2;
    options.outputs = 2;
    options.bufferFrames = 64;
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    ASSERT_EQ(ASE_OK, m_host.start());
    ASSERT_TRUE(m_host.waitForSwitches(10, 10000));
    // Builds a 16-byte notice (its size, the message code, a zero and the value) and hands it to
    // the driver's callback on this thread. The counters can therefore be compared right after
    // each call, without waiting.
    auto notice = [&](std::uint32_t value) {
        std::uint8_t message[16];
        vaderadadoStoreU32(message, 16);
        vaderadadoStoreU32(message + 4, IM_ASIO_CALLBACK);
        vaderadadoStoreU32(message + 8, 0);
        vaderadadoStoreU32(message + 12, value);
        AsioZeVadezideruDrv::vaderadadoCallback(static_cast<AsioZeVadezideruDrv*>(driver), message);
    };
    // The kernel measures the output latency in the first period; it differs from the one
    // expected here, and the host has heard so through the chain.
    const std::uint32_t latencyChanges = m_host.latencyChanges();
    EXPECT_EQ(1u, latencyChanges);
    // Values outside 1 to 6 must change nothing.
    notice(0);
    notice(7);
    EXPECT_EQ(0u, m_host.resetRequests());
    EXPECT_EQ(latencyChanges, m_host.latencyChanges());
    // Each of these four asks for a reset, so the count goes from 0 to 4. Value 5 then reports a
    // latency change and leaves the resets alone.
    for (std::uint32_t value : {1u, 2u, 3u, 4u}) {
        notice(value);
    }
    EXPECT_EQ(4u, m_host.resetRequests());
    notice(5);
    EXPECT_EQ(latencyChanges + 1, m_host.latencyChanges());
    // The rate unchanged: a reset request.
    notice(6);
    EXPECT_EQ(5u, m_host.resetRequests());
    EXPECT_TRUE(m_host.rateChanges().empty());

    // Another application changes the rate while the host streams.
    // Through the interface library the driver loaded, as a second application in this process.
    HMODULE library = GetModuleHandleW(u"Rovuvivero64.dll");
    ASSERT_NE(nullptr, library);
    auto init = reinterpret_cast<decltype(&VaderadadoInit)>(GetProcAddress(library, "VaderadadoInit"));
    auto cleanup =
        reinterpret_cast<decltype(&VaderadadoCleanup)>(GetProcAddress(library, "VaderadadoCleanup"));
    auto openPipe =
        reinterpret_cast<decltype(&VaderadadoOpenPipe)>(GetProcAddress(library, "VaderadadoOpenPipe"));
    auto closePipe =
        reinterpret_cast<decltype(&VaderadadoClosePipe)>(GetProcAddress(library, "VaderadadoClosePipe"));
    auto message =
        reinterpret_cast<decltype(&VaderadadoMessage)>(GetProcAddress(library, "VaderadadoMessage"));
    ASSERT_TRUE(init && cleanup && openPipe && closePipe && message);
    // From here the library has a second user beside the driver; cleanup() below ends that use and
    // must leave the driver's own stream running.
    ASSERT_FALSE(vaderadadoFailed(init()));
    VaderadadoPipe second = nullptr;
    ASSERT_FALSE(vaderadadoFailed(openPipe(0, &second)));
    std::uint8_t request[20];
    vaderadadoStoreU32(request, 20);
    vaderadadoStoreU32(request + 4, IM_ASIO_SET_FORMAT);
    vaderadadoStoreU32(request + 8, 0);
    // The depth stays at 24 bits, so the rate is the one thing that changes.
    vaderadadoStoreU32(request + 12, 24);
    vaderadadoStoreU32(request + 16, 44100);
    std::uint32_t bytes = 0;
    ASSERT_FALSE(vaderadadoFailed(message(second, request, nullptr, 0, &bytes)));
    closePipe(second);
    cleanup();
    // The kernel defers the new rate while the stream runs and asks the host for a reset.
    for (int i = 0; i < 100 && m_host.resetRequests() == 5; ++i) {
        Sleep(10);
    }
    // The five resets counted so far came from the notices sent by hand, so the sixth is the
    // kernel's own. No rate change is reported yet, because the stream still runs at the old rate.
    EXPECT_EQ(6u, m_host.resetRequests());
    EXPECT_TRUE(m_host.rateChanges().empty());
    // What a host does after a reset request: it stops, gives up its buffers, creates them anew
    // and starts again. That gap is where the deferred rate takes effect.
    m_host.stop();
    m_host.disposeBuffers();
    ASSERT_EQ(ASE_OK, m_host.createBuffers(options));
    ASSERT_EQ(ASE_OK, m_host.start());
    ASSERT_TRUE(m_host.waitForSwitches(4, 10000));
    // After the host's reset the rate has changed, and the format notice says so.
    notice(6);
    // The same notice that led to a reset above now reports the new rate, because this time it
    // differs from the one before. Comparing the whole vector also shows that it was reported
    // once.
    EXPECT_EQ(std::vector<double>{44100.0}, m_host.rateChanges());
    ASIOSampleRate rate = 0;
    ASSERT_EQ(ASE_OK, driver->getSampleRate(&rate));
    EXPECT_EQ(44100.0, rate);
    m_host.stop();
    m_host.disposeBuffers();
}

TEST(AsioCapacity, TheAreaHoldsFewerChannelsThanItsCapacity) {
    // At 48 bytes a descriptor, 94 channels would take 4512 bytes, more than the 4096 passed in,
    // so the figure is an upper bound and not a number of channels that fits.
    EXPECT_EQ(94u, AsioSharedLayoutWriter::channelCapacity(4096));
}

} // namespace
