/*
 * Tests the capture side of the stream filter driver at two levels. The KxCaptureFormat tests call
 * the format check and the intersection directly, with hand-built byte records and the static
 * range tables. The KxCapturePin tests go through the audio graph instead: they open the filter,
 * create a pin, change its state and submit frames, while the test plays the USB driver's part by
 * writing into the shared ring and completing thresholds. The range tables and the kernel version
 * are process-wide, so KxCaptureFormat sets the limits before each test and puts the version back
 * afterwards.
 */
#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamCaptureFilter.h"
#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamPinDescriptors.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxAvsmTestDriver.h"
#include "drivers/avstream/tests/KxGraphTest.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/KxChannelParameters.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// A wave format with the given tag and shape after a 64-byte header; `size` cuts or pads it.
Bytes format(const GUID& specifier, USHORT tag, ULONG channels, ULONG rate, ULONG bits, ULONG size,
             ULONG blockAlign = 0) {
    // `size` must cover at least the 64-byte header, which is copied without a check. What follows
    // the WAVEFORMATEX stays zero, so an extensible format made here has its tag but an empty mask
    // and subformat.
    Bytes bytes(size, 0);
    KSDATAFORMAT header{size, 0, 0, 0, KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM, specifier};
    std::memcpy(bytes.data(), &header, sizeof header);
    // The byte rate follows the real shape even when `blockAlign` is overridden: 48000 * 2 * 24 /
    // 8 = 288000, with a natural block align of 6. A bad block align is therefore the only thing
    // wrong in such a format.
    WAVEFORMATEX wave{tag,
                      static_cast<USHORT>(channels),
                      rate,
                      rate * channels * bits / 8,
                      static_cast<USHORT>(blockAlign != 0 ? blockAlign : channels * bits / 8),
                      static_cast<USHORT>(bits),
                      0};
    // The DSOUND form has 8 bytes of buffer description between the header and the wave format,
    // which moves the latter from 64 to 72.
    const ULONG at = KxIsEqualGuid(specifier, KSDATAFORMAT_SPECIFIER_DSOUND) ? 72 : 64;
    // A wave format that does not fit whole is left out. It takes 18 bytes, so 64 + 18 = 82 is the
    // smallest size that carries one, or 72 + 18 = 90 for DSOUND.
    if (size >= at + sizeof wave) {
        std::memcpy(bytes.data() + at, &wave, sizeof wave);
    }
    return bytes;
}

// Points into the live table, so a limit a test has just changed takes effect in the next call.
const KSDATARANGE* captureRange(ULONG index) {
    return &KxAvstreamDataRanges::capture[index].DataRange;
}

// The defaults are the WAVEFORMATEX range and the streaming pin; range 1 is the DSOUND one.
NTSTATUS check(const Bytes& bytes, ULONG range = 0, ULONG pinId = 0) {
    return KxAvstreamCaptureFilter::CheckFormat(pinId, reinterpret_cast<const KSDATAFORMAT*>(bytes.data()),
                                                captureRange(range));
}

class KxCaptureFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // Limits are set here, not taken from the loaded image, so the expected shapes hold
        // whatever ran before: two channels and at most 96000 Hz.
        for (KSDATARANGE_AUDIO& range : KxAvstreamDataRanges::capture) {
            range.MaximumChannels = 2;
            range.MaximumSampleFrequency = 96000;
        }
        KxReadOsVersion();
    }
    // Puts version 10 back and has it read again; otherwise the version 5 test would change the
    // results of the tests after it.
    void TearDown() override {
        KxSetKernelMajorVersion(10);
        KxReadOsVersion();
    }
};

} // namespace

TEST_F(KxCaptureFormat, TheCheckTakesTheRangesShapeAndTheBlockAlign) {
    const GUID& wave = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    const GUID& dsound = KSDATAFORMAT_SPECIFIER_DSOUND;
    struct Row {
        const char* what;
        Bytes bytes;
        ULONG range;
        ULONG pinId;
        NTSTATUS status;
    };
    // The size rows sit on both sides of the limit: 82 and 81 bytes, and for DSOUND 90 and 89. Two
    // channels of 24 bits make a block of 6, so 4 and 5 are refused for PCM and extensible, while
    // tag 3 passes with 5 because its block align is not checked. Lying between accepted rates is
    // not enough: 50000 is refused although 48000 and 88200 pass. The last two rows show that a
    // good format is still refused on pins 1 and 2.
    const Row rows[] = {
        {"stereo 48k 24", format(wave, WAVE_FORMAT_EXTENSIBLE, 2, 48000, 24, 104), 0, 0, STATUS_SUCCESS},
        {"PCM in 82 bytes", format(wave, WAVE_FORMAT_PCM, 2, 44100, 16, 82), 0, 0, STATUS_SUCCESS},
        {"81 bytes", format(wave, WAVE_FORMAT_PCM, 2, 44100, 16, 81), 0, 0, STATUS_NO_MATCH},
        {"DSOUND in 90 bytes", format(dsound, WAVE_FORMAT_PCM, 2, 96000, 24, 90), 1, 0, STATUS_SUCCESS},
        {"DSOUND in 89 bytes", format(dsound, WAVE_FORMAT_PCM, 2, 96000, 24, 89), 1, 0, STATUS_NO_MATCH},
        {"specifier not the range's", format(dsound, WAVE_FORMAT_PCM, 2, 48000, 24, 112), 0, 0,
         STATUS_NO_MATCH},
        {"3 channels", format(wave, WAVE_FORMAT_EXTENSIBLE, 3, 48000, 24, 104), 0, 0, STATUS_NO_MATCH},
        {"rate 32000", format(wave, WAVE_FORMAT_PCM, 2, 32000, 16, 82), 0, 0, STATUS_NO_MATCH},
        {"rate 88200", format(wave, WAVE_FORMAT_PCM, 2, 88200, 16, 82), 0, 0, STATUS_SUCCESS},
        {"rate 50000", format(wave, WAVE_FORMAT_PCM, 2, 50000, 16, 82), 0, 0, STATUS_NO_MATCH},
        {"32 bits", format(wave, WAVE_FORMAT_PCM, 2, 48000, 32, 82), 0, 0, STATUS_NO_MATCH},
        {"bad block align", format(wave, WAVE_FORMAT_PCM, 2, 48000, 24, 82, 4), 0, 0, STATUS_NO_MATCH},
        {"bad block align, extensible", format(wave, WAVE_FORMAT_EXTENSIBLE, 2, 48000, 24, 104, 5), 0, 0,
         STATUS_NO_MATCH},
        {"other tag, any block align", format(wave, 3, 2, 48000, 24, 82, 5), 0, 0, STATUS_SUCCESS},
        {"the bridge pin", format(wave, WAVE_FORMAT_PCM, 2, 48000, 24, 82), 0, 1, STATUS_NO_MATCH},
        {"no such pin", format(wave, WAVE_FORMAT_PCM, 2, 48000, 24, 82), 0, 2, STATUS_NO_MATCH},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.status, check(row.bytes, row.range, row.pinId)) << row.what;
    }
}

// Each refused format differs from the accepted stereo one in a single value: bits, rate or
// channels. The last shows that the range's channel limit still applies under version 5, and mono
// stays allowed.
TEST_F(KxCaptureFormat, VersionFiveTakesOnly24BitsAt48k) {
    KxSetKernelMajorVersion(5);
    KxReadOsVersion();
    const GUID& wave = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    EXPECT_EQ(STATUS_SUCCESS, check(format(wave, WAVE_FORMAT_PCM, 2, 48000, 24, 82)));
    EXPECT_EQ(STATUS_SUCCESS, check(format(wave, WAVE_FORMAT_PCM, 1, 48000, 24, 82)));
    EXPECT_EQ(STATUS_NO_MATCH, check(format(wave, WAVE_FORMAT_PCM, 2, 48000, 16, 82)));
    EXPECT_EQ(STATUS_NO_MATCH, check(format(wave, WAVE_FORMAT_PCM, 2, 44100, 24, 82)));
    EXPECT_EQ(STATUS_NO_MATCH, check(format(wave, WAVE_FORMAT_PCM, 3, 48000, 24, 82)));
}

namespace {

// `wave` stays zero unless the call succeeds with a complete wave format, so a failed proposal
// cannot pass for a real one.
struct Proposal {
    NTSTATUS status = STATUS_PENDING;
    ULONG written = 0;
    Bytes data;
    WAVEFORMATEXTENSIBLE wave{};
};

Proposal intersect(const Bytes& caller, const KSDATARANGE* ours, ULONG bufferSize) {
    Proposal proposal;
    // One byte more than the callee is told about: if it still reads 0xEE afterwards, nothing was
    // written past the end. The fill also tells bytes written as zero from bytes never written.
    proposal.data.assign(bufferSize + 1, 0xEE);
    // The first three arguments are null, so the result depends on the two ranges and the buffer
    // size alone.
    proposal.status = KxAvstreamAudioFilter::IntersectDataFormat(
        nullptr, nullptr, nullptr, reinterpret_cast<const KSDATARANGE*>(caller.data()), ours, bufferSize,
        proposal.data.data(), &proposal.written);
    if (proposal.status == STATUS_SUCCESS && proposal.written >= 104) {
        // The extensible wave format is the last 40 bytes of both forms, at 64 of 104 and at 72 of
        // 112, so counting back from the end serves both.
        std::memcpy(&proposal.wave, proposal.data.data() + proposal.written - 40, sizeof proposal.wave);
    }
    return proposal;
}

} // namespace

TEST_F(KxCaptureFormat, IntersectionProposesTheSmallerShapeInTheSizeOfItsForm) {
    const Bytes caller8 =
        KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 8, 16, 24, 44100, 48000);
    // A zero buffer size is a question about the size: the answer is an overflow status with the
    // 104 bytes needed. A buffer that is merely too short, such as 103, gets a different status.
    Proposal sized = intersect(caller8, captureRange(0), 0);
    EXPECT_EQ(STATUS_BUFFER_OVERFLOW, sized.status);
    EXPECT_EQ(104u, sized.written);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, intersect(caller8, captureRange(0), 103).status);
    Proposal made = intersect(caller8, captureRange(0), 104);
    ASSERT_EQ(STATUS_SUCCESS, made.status);
    EXPECT_EQ(104u, made.written);
    EXPECT_EQ(0xEE, made.data[104]) << "nothing written past the form";
    KSDATAFORMAT header;
    std::memcpy(&header, made.data.data(), sizeof header);
    EXPECT_EQ(104u, header.FormatSize);
    // Two channels of 3 bytes make a sample of 6, and 48000 * 6 gives the 288000 bytes per second
    // below. The cbSize of 22 is what the extensible form adds to the 18 bytes of WAVEFORMATEX.
    EXPECT_EQ(6u, header.SampleSize);
    EXPECT_EQ(WAVE_FORMAT_EXTENSIBLE, made.wave.Format.wFormatTag);
    EXPECT_EQ(2u, made.wave.Format.nChannels) << "the caller's 8 against our 2";
    EXPECT_EQ(48000u, made.wave.Format.nSamplesPerSec);
    EXPECT_EQ(24u, made.wave.Format.wBitsPerSample);
    EXPECT_EQ(6u, made.wave.Format.nBlockAlign);
    EXPECT_EQ(288000u, made.wave.Format.nAvgBytesPerSec);
    EXPECT_EQ(22u, made.wave.Format.cbSize);
    EXPECT_EQ(24u, made.wave.wValidBitsPerSample);
    EXPECT_EQ(0x3u, made.wave.dwChannelMask);
    EXPECT_TRUE(KxIsEqualGuid(KSDATAFORMAT_SUBTYPE_PCM, made.wave.SubFormat));

    const Bytes dsound = KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_DSOUND, 2, 16, 16, 44100, 44100);
    // The 104 bytes of the other form plus the 8 of the buffer description.
    EXPECT_EQ(112u, intersect(dsound, captureRange(1), 0).written);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, intersect(dsound, captureRange(1), 111).status);
    Proposal buffered = intersect(dsound, captureRange(1), 112);
    ASSERT_EQ(STATUS_SUCCESS, buffered.status);
    EXPECT_EQ(112u, buffered.written);
    EXPECT_EQ(44100u, buffered.wave.Format.nSamplesPerSec);
    EXPECT_EQ(16u, buffered.wave.Format.wBitsPerSample);
    // The buffer was filled with 0xEE, so zeros at offset 64 show that the description was really
    // written.
    ULONG description[2] = {1, 1};
    std::memcpy(description, buffered.data.data() + 64, sizeof description);
    EXPECT_EQ(0u, description[0]);
    EXPECT_EQ(0u, description[1]);

    const Bytes bridge = KxAudioGraph::audioRange(KSDATAFORMAT_WILDCARD, 0, 0, 0, 0, 0,
                                                  KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_WILDCARD);
    // The analog range yields a bare 64-byte header with no wave format behind it.
    EXPECT_EQ(64u, intersect(bridge, &KxAvstreamPinDescriptors::analogRange, 0).written);
}

TEST_F(KxCaptureFormat, WildcardsAndOpenCallersTakeOurShapeAt48k24) {
    // Raised to 8 so that our channel count can be told from the caller's in the results.
    for (KSDATARANGE_AUDIO& range : KxAvstreamDataRanges::capture) {
        range.MaximumChannels = 8;
    }
    // One channel, 8 bits and 8000 Hz would match nothing we offer. Success shows that a wildcard
    // caller's numbers are not looked at.
    const Bytes wildcard = KxAudioGraph::audioRange(KSDATAFORMAT_WILDCARD, 1, 8, 8, 8000, 8000);
    Proposal any = intersect(wildcard, captureRange(0), 104);
    ASSERT_EQ(STATUS_SUCCESS, any.status);
    EXPECT_EQ(8u, any.wave.Format.nChannels);
    EXPECT_EQ(48000u, any.wave.Format.nSamplesPerSec);
    EXPECT_EQ(24u, any.wave.Format.wBitsPerSample);
    EXPECT_EQ(0xFFu, any.wave.dwChannelMask);

    // Here the caller's numbers do count, but they are wider than ours. Both sides allow 96000 and
    // the proposal is still 48000, so an open caller is not given the highest common rate.
    const Bytes open =
        KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0xFFFFFFFF, 8, 32, 8000, 192000);
    Proposal ours = intersect(open, captureRange(0), 104);
    ASSERT_EQ(STATUS_SUCCESS, ours.status);
    EXPECT_EQ(8u, ours.wave.Format.nChannels);
    EXPECT_EQ(48000u, ours.wave.Format.nSamplesPerSec);
    EXPECT_EQ(24u, ours.wave.Format.wBitsPerSample);

    // A caller GUID of another kind, ranges that do not overlap, a rate outside the set.
    const Bytes music = KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 24, 44100, 48000,
                                                 KSDATAFORMAT_TYPE_MUSIC);
    EXPECT_EQ(STATUS_NO_MATCH, intersect(music, captureRange(0), 104).status);
    // The highest rate, 22050, lies below our lowest. The next range, `thin`, fails on its 8 bits
    // instead, with rates that would fit.
    const Bytes low = KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 24, 8000, 22050);
    EXPECT_EQ(STATUS_NO_MATCH, intersect(low, captureRange(0), 104).status);
    const Bytes thin = KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 8, 8, 44100, 48000);
    EXPECT_EQ(STATUS_NO_MATCH, intersect(thin, captureRange(0), 104).status);
    // The range includes 44100 and 48000 but is refused, because its maximum of 64000 is not a
    // rate we take and no lower one is tried in its place.
    const Bytes odd = KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 2, 16, 24, 44100, 64000);
    EXPECT_EQ(STATUS_NO_MATCH, intersect(odd, captureRange(0), 104).status);
}

TEST_F(KxCaptureFormat, EachChannelCountHasItsMaskAndOthersNone) {
    struct Row {
        ULONG channels;
        NTSTATUS status;
        ULONG mask;
    };
    // A count without a mask makes no proposal, even when both sides allow it, as with 3 and 20.
    // The masks are not simply the lowest bits: one channel has 0x4, the front centre, and four
    // have 0x107, which is front left, right and centre plus back centre. For 2, 6, 8 and 18 they
    // are, 18 giving 0x3FFFF.
    const Row rows[] = {{1, STATUS_SUCCESS, 0x4},      {2, STATUS_SUCCESS, 0x3},  {3, STATUS_NO_MATCH, 0},
                        {4, STATUS_SUCCESS, 0x107},    {6, STATUS_SUCCESS, 0x3F}, {8, STATUS_SUCCESS, 0xFF},
                        {18, STATUS_SUCCESS, 0x3FFFF}, {20, STATUS_NO_MATCH, 0}};
    for (const Row& row : rows) {
        KxAvstreamDataRanges::capture[0].MaximumChannels = row.channels;
        // The caller offers 32 channels, more than any row, so the table's limit decides the
        // count.
        const Bytes caller =
            KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 32, 16, 24, 44100, 48000);
        Proposal proposal = intersect(caller, captureRange(0), 104);
        EXPECT_EQ(row.status, proposal.status) << row.channels;
        if (row.status == STATUS_SUCCESS) {
            EXPECT_EQ(row.channels, proposal.wave.Format.nChannels);
            EXPECT_EQ(row.mask, proposal.wave.dwChannelMask) << row.channels;
        }
    }
}

namespace {

// One device of the test driver below the filter driver, its capture filter opened in the graph.
class KxCapturePin : public KxGraphOnTestDriverTest {
protected:
    void SetUp() override {
        // A fatal failure inside addDevice returns only from that function. The macro makes SetUp
        // stop as well, before the graph is used.
        ASSERT_NO_FATAL_FAILURE(addDevice(0x414D));
        m_filter = m_graph->openFilter(u"GLOBAL");
        ASSERT_NE(nullptr, m_filter);
    }

    // The format the pin tests count on: 6 bytes per sample frame and 288000 bytes per second.
    void createStereo() {
        NTSTATUS status = STATUS_PENDING;
        m_pin = m_graph->createPin(*m_filter, 0, KxAudioGraph::waveFormat(2, 48000, 24), &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
    }
    KSPIN_CINSTANCES instances() {
        // Eight zero bytes after the property head: pin id 0 and the reserved field.
        std::vector<std::uint8_t> extra(8, 0);
        const KxAudioGraph::Reply reply = m_filter->property(KSPROPSETID_Pin, KSPROPERTY_PIN_CINSTANCES,
                                                             KSPROPERTY_TYPE_GET, extra, Bytes(8));
        KSPIN_CINSTANCES counts{};
        EXPECT_EQ(STATUS_SUCCESS, reply.status);
        // A reply of another size leaves the counts at zero instead of reading past its end.
        if (reply.data.size() == sizeof counts) {
            std::memcpy(&counts, reply.data.data(), sizeof counts);
        }
        return counts;
    }
    UCHAR* header() { return m_device->captureHeader(); }
    // Whole words, as the USB driver moves them while the filter reads.
    ULONG word(ULONG at) { return KxRingWord(header(), at); }
    void setWord(ULONG at, ULONG value) { KxSetRingWord(header(), at, value); }
    // Writes `bytes` into the ring as the USB driver does: at its write index, wrapping.
    void produce(const Bytes& bytes, ULONG ringSize) {
        // The data area begins at an offset stored in the header itself. The read index is not
        // looked at, so a caller must not produce more than the ring has room for.
        UCHAR* data = header() + word(KxAvstreamRingHeader::kDataOffsetAt);
        ULONG write = word(KxAvstreamRingHeader::kWriteIndexAt);
        for (std::uint8_t byte : bytes) {
            data[write] = byte;
            // In a ring of 288000 bytes, index 287999 is followed by 0.
            write = (write + 1) % ringSize;
        }
        // Moved only after the bytes are in place, because the reader takes this index as the end
        // of valid data.
        setWord(KxAvstreamRingHeader::kWriteIndexAt, write);
    }
};

// Steps of 7 repeat only after 256 bytes. A frame of 2880 is not a multiple of that, so
// neighbouring frames differ and a shifted or repeated copy shows up in a comparison.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

} // namespace

TEST_F(KxCapturePin, TheFilterIntersectsAndThePinTakesItsFramingFromTheFormat) {
    EXPECT_EQ(1u, instances().PossibleCount);
    EXPECT_EQ(0u, instances().CurrentCount);
    const KxAudioGraph::Reply proposal = m_graph->intersect(
        *m_filter, 0,
        {KxAudioGraph::audioRange(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 8, 16, 24, 44100, 96000)}, 104);
    ASSERT_EQ(STATUS_SUCCESS, proposal.status);
    ASSERT_EQ(104u, proposal.bytes);
    createStereo();
    EXPECT_EQ(1u, instances().CurrentCount);
    const KxAudioGraph::Reply framing =
        m_pin->property(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX,
                        KSPROPERTY_TYPE_GET, {}, Bytes(sizeof(KSALLOCATOR_FRAMING_EX)));
    ASSERT_EQ(STATUS_SUCCESS, framing.status);
    KSALLOCATOR_FRAMING_EX read{};
    std::memcpy(&read, framing.data.data(), sizeof read);
    // A frame is 10 ms of the pin's format: 288000 / 100 = 2880 bytes. The stepping of 6 is one
    // stereo sample of 24 bits.
    EXPECT_EQ(16u, read.FramingItem[0].Frames);
    EXPECT_EQ(2880u, read.FramingItem[0].FramingRange.Range.MinFrameSize);
    EXPECT_EQ(2880u, read.FramingItem[0].FramingRange.Range.MaxFrameSize);
    EXPECT_EQ(6u, read.FramingItem[0].FramingRange.Range.Stepping);
    EXPECT_EQ(0xFFFFFFFFu, read.FramingItem[0].PhysicalRange.MaxFrameSize);
    // The static framing the other pins start from is untouched.
    EXPECT_EQ(2u, KxAvstreamPinDescriptors::audioFraming.FramingItem[0].Frames);
    // Blocks with the edit tag exist while the pin does: its framing is held in pool memory of its
    // own, not in the shared descriptor checked above.
    EXPECT_NE(0u, KxPoolTagCount(kKxAvstreamEditTag).blocks);

    const KxAudioGraph::Reply latency =
        m_pin->property(KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, KSPROPERTY_TYPE_GET, {}, Bytes(16));
    ASSERT_EQ(STATUS_SUCCESS, latency.status);
    KSTIME time{};
    std::memcpy(&time, latency.data.data(), sizeof time);
    EXPECT_EQ(0, time.Time);
    EXPECT_EQ(1u, time.Numerator);
    EXPECT_EQ(1u, time.Denominator);
}

TEST_F(KxCapturePin, AFormatTheRangesRefuseMakesNoPin) {
    NTSTATUS status = STATUS_PENDING;
    EXPECT_EQ(nullptr,
              m_graph->createPin(*m_filter, 0, KxAudioGraph::waveFormat(3, 48000, 24, 0x7), &status));
    EXPECT_EQ(STATUS_NO_MATCH, status);
    EXPECT_EQ(nullptr, m_graph->createPin(*m_filter, 1, KxAudioGraph::waveFormat(2, 48000, 24), &status));
    // A refused attempt must not be counted as an instance, or later creations would find the pin
    // taken.
    EXPECT_EQ(0u, instances().CurrentCount);
}

TEST_F(KxCapturePin, ASecondInstanceWaitsForTheFirstAndGivesUp) {
    createStereo();
    NTSTATUS status = STATUS_PENDING;
    EXPECT_EQ(nullptr, m_graph->createPin(*m_filter, 0, KxAudioGraph::waveFormat(2, 48000, 24), &status));
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, status);
    EXPECT_EQ(1u, instances().CurrentCount);
    // Letting go of the object closes the pin, as the count shows. Creating it again then proves
    // that the failed second attempt left nothing behind.
    m_pin.reset();
    EXPECT_EQ(0u, instances().CurrentCount);
    createStereo();
}

TEST_F(KxCapturePin, TheStateWalkSendsTheMessagesAndSetsUpTheRing) {
    createStereo();
    // Drops what was sent before this point, so that the list below holds the messages of the
    // state change alone.
    KxAvsmTestDriver::messages().clear();
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    EXPECT_EQ(KSSTATE_RUN, m_pin->state());
    // The order matters: the format comes first, then the ring is announced, and only then does
    // the stream start.
    EXPECT_EQ((std::vector<std::uint32_t>{AVSM_SET_FORMAT, AVSM_SHARED_BUFFER_READY, AVSM_START}),
              KxAvsmTestDriver::messages());
    // The test driver writes this mark when it answers AVSM_SHARED_BUFFER_READY, so finding it
    // here shows that the message named the capture pin.
    EXPECT_EQ(0x553412AAu, word(KxAvstreamRingHeader::kReadyAt));
    KxAvstreamBufferRecord record;
    ASSERT_TRUE(KxAvstreamBufferRecord::read(header() + 60, 12, record));
    // Samples are counted over all channels: 48000 * 2 = 96000. At 3 bytes each, the ring size
    // below holds exactly one second.
    EXPECT_EQ(96000u, record.samplesPerSecond);
    EXPECT_EQ(288000u, record.ringSize);
    EXPECT_EQ(word(KxAvstreamRingHeader::kDataOffsetAt), record.offset);
    KxAvsmTestDriver::messages().clear();
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
    EXPECT_EQ((std::vector<std::uint32_t>{AVSM_STOP}), KxAvsmTestDriver::messages());
}

TEST_F(KxCapturePin, FramesFillFromTheRingAndWaitOnThresholds) {
    createStereo();
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_RUN));
    const ULONG ring = 288000;
    // Start near the ring's end so the second frame's copy crosses it.
    setWord(KxAvstreamRingHeader::kWriteIndexAt, ring - 4000);
    setWord(KxAvstreamRingHeader::kReadIndexAt, ring - 4000);
    // Two frames and 100 bytes more; the surplus is needed for the second frame below.
    const Bytes sound = pattern(2880 * 2 + 100, 3);
    produce(Bytes(sound.begin(), sound.begin() + 2880), ring);
    // Exactly one frame's room: a threshold request for the room instead of a copy.
    KxAvsmTestDriver::controls().clear();
    auto first = m_graph->submitCapture(*m_pin, 2880);
    // The pin may send its threshold from another thread, so the wait has to come before the
    // recorded controls are read.
    ASSERT_EQ(1u, KxAvsmTestDriver::waitForThresholds(1));
    EXPECT_FALSE(first->done());
    ASSERT_EQ(1u, KxAvsmTestDriver::controls().size());
    EXPECT_EQ(static_cast<std::uint32_t>(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD),
              KxAvsmTestDriver::controls()[0].code);
    // The requested amount as a little-endian word: 0x0B40 is 2880.
    EXPECT_EQ((Bytes{0x40, 0x0B, 0, 0}), KxAvsmTestDriver::controls()[0].input);
    // Brings the remaining 2980 bytes. Once the first frame is taken, 2980 are left for a frame of
    // 2880, which is more than its room, so the second one is copied without a threshold.
    produce(Bytes(sound.begin() + 2880, sound.end()), ring);
    EXPECT_EQ(1u, KxAvsmTestDriver::completeThresholds());
    ASSERT_EQ(STATUS_SUCCESS, first->wait());
    auto second = m_graph->submitCapture(*m_pin, 2880);
    ASSERT_EQ(STATUS_SUCCESS, second->wait());
    EXPECT_EQ(2880u, first->header().DataUsed);
    EXPECT_EQ(Bytes(sound.begin(), sound.begin() + 2880), first->data());
    EXPECT_EQ(Bytes(sound.begin() + 2880, sound.begin() + 5760), second->data());
    // 284000 + 5760 - 288000 = 1760; the 100 surplus bytes stay unread.
    EXPECT_EQ((5760u - 4000u), word(KxAvstreamRingHeader::kReadIndexAt)) << "the read index wrapped";
    ASSERT_EQ(STATUS_SUCCESS, m_pin->setState(KSSTATE_STOP));
}

TEST_F(KxCapturePin, TheNodesCacheTheirChannelsAndSendTheCaptureSetCode) {
    std::vector<std::uint8_t> value(4);
    // Levels are in units of 1/65536 dB, so this is -6 dB.
    const LONG volume = -6 * 65536;
    std::memcpy(value.data(), &volume, sizeof volume);
    KxAvsmTestDriver::controls().clear();
    EXPECT_EQ(STATUS_SUCCESS,
              m_filter->nodeProperty(2, 1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, value).status);
    // Exactly one request goes down for one set, carrying the channel and the unchanged level.
    ASSERT_EQ(1u, KxAvsmTestDriver::controls().size());
    EXPECT_EQ(static_cast<std::uint32_t>(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS),
              KxAvsmTestDriver::controls()[0].code);
    KxChannelParameters sent;
    ASSERT_TRUE(KxChannelParameters::read(KxAvsmTestDriver::controls()[0].input.data(), 16, sent));
    EXPECT_EQ(1, sent.channel);
    EXPECT_EQ(2u, sent.flags);
    EXPECT_EQ(volume, sent.volume);
    const KxAudioGraph::Reply read =
        m_filter->nodeProperty(2, 1, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, Bytes(4));
    ASSERT_EQ(STATUS_SUCCESS, read.status);
    LONG back = 0;
    std::memcpy(&back, read.data.data(), sizeof back);
    EXPECT_EQ(volume, back);
    // Channel 1 was accepted above and 2 is refused, so the index is checked on a get as well.
    EXPECT_EQ(
        STATUS_INVALID_PARAMETER,
        m_filter->nodeProperty(2, 2, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, Bytes(4)).status);
    const LONG on = 7; // anything but 1 is "not muted"
    std::memcpy(value.data(), &on, sizeof on);
    // Set through channel -1 and read through channel 0. The 7 is not kept as sent: the get
    // returns 0.
    EXPECT_EQ(STATUS_SUCCESS,
              m_filter->nodeProperty(1, -1, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET, value).status);
    const KxAudioGraph::Reply mute =
        m_filter->nodeProperty(1, 0, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, Bytes(4));
    ASSERT_EQ(STATUS_SUCCESS, mute.status);
    EXPECT_EQ((Bytes{0, 0, 0, 0}), mute.data);
}
