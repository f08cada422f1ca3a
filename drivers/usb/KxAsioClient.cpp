/*
 * Moves audio between the device's transfers and rings in an area shared with the ASIO driver, and
 * keeps the client's buffer size, width and rate in the registry. AttachShared comes first: it
 * checks the layout and fills the private channel records that Process and ProcessOutputsFirst use
 * for their copies; without it they copy nothing. StartFromReady applies the pending format, sets
 * the packets per quantum and starts streaming, and StopAndClear ends it. Ring positions advance
 * under m_lock, and the latency notice goes out after that lock is released.
 */
#include "drivers/usb/KxAsioClient.h"

#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/AsioChannelState.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <cstring>

namespace {

const char16_t kPreferredBufferSize[] = u"AsioPreferredBufferSize";
const char16_t kBitDepth[] = u"AsioBitDepth";
const char16_t kSampleRate[] = u"AsioSampleRate";
const char16_t kDebugFlags[] = u"AsioDebugFlags";
const char16_t kSilenceHead[] = u"AsioSilenceHead";
const char16_t kInputLatencyAdjustment[] = u"InputLatencyAdjustment";
const char16_t kOutputLatencyAdjustment[] = u"OutputLatencyAdjustment";

constexpr KxAudioFormat kDefaultFormat{48000.0f, 1, 24, 0, 3, 0, 0, 0};

// `size` bytes from `offset` lie inside `limit` bytes.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    // Subtracting after the first test avoids forming offset + size, which could wrap round and
    // pass. With a limit of 100, offset 90 and size 10 fit, while size 11 does not.
    return offset <= limit && size <= limit - offset;
}

// Appends `bytes` bytes (zeros without a source) at the ring position, wrapping as often as
// needed; true when the position wrapped.
bool copyIntoRing(UCHAR* ring, ULONG size, ULONG* position, const UCHAR* from, ULONG bytes) {
    // Needs a size above 0 and a position below it; with a size of 0 no step would make progress.
    // For size 1536, position 1440 and 144 bytes, the first step writes 96 bytes and wraps, the
    // second writes 48, and the position ends at 48 with true returned.
    bool wrapped = false;
    for (ULONG done = 0; done < bytes;) {
        const ULONG room = size - *position;
        const ULONG step = bytes - done < room ? bytes - done : room;
        if (from != nullptr) {
            std::memcpy(ring + *position, from + done, step);
        } else {
            std::memset(ring + *position, 0, step);
        }
        done += step;
        *position += step;
        if (*position == size) {
            *position = 0;
            wrapped = true;
        }
    }
    return wrapped;
}

// Takes `bytes` bytes from the ring position (into `to` when given), zeroing them when asked.
void copyFromRing(UCHAR* ring, ULONG size, ULONG* position, UCHAR* to, ULONG bytes, bool zero) {
    for (ULONG done = 0; done < bytes;) {
        const ULONG room = size - *position;
        const ULONG step = bytes - done < room ? bytes - done : room;
        // Without a destination the data is dropped, but the position still advances, so this ring
        // stays in step with the others.
        if (to != nullptr) {
            std::memcpy(to + done, ring + *position, step);
        }
        if (zero) {
            std::memset(ring + *position, 0, step);
        }
        done += step;
        *position = *position + step == size ? 0 : *position + step;
    }
}

} // namespace

KxAsioClient::KxAsioClient(KxUsbAudioDevice* device)
    : KxAudioClient(device, KxUsbAudioDevice::kClientAsio, kDefaultFormat) {
    // ApplyPendingFormat reports a format to the device only when it changes, so the starting
    // format has to be handed over here.
    if (m_device != nullptr) {
        m_device->SetClientFormat(m_kind, m_currentFormat);
    }
    LoadRegistrySettings();
}

KxAsioClient::~KxAsioClient() {
    SaveRegistrySettings();
}

NTSTATUS KxAsioClient::LoadRegistrySettings() {
    if (m_device == nullptr) {
        return STATUS_SUCCESS;
    }
    // The member still holds its present value when the registry has none, and that value is what
    // gets stored.
    NTSTATUS status = m_device->ReadRegistryValue(kPreferredBufferSize, &m_preferredBufferFrames);
    if (status == KxUsbAudioDevice::kValueAbsent) {
        status = m_device->WriteRegistryValue(kPreferredBufferSize, m_preferredBufferFrames);
    }
    ULONG bits = 0;
    // A failed read and a stored 0 are treated alike: the width in use is written back and nothing
    // becomes pending.
    if (m_device->ReadRegistryValue(kBitDepth, &bits) != STATUS_SUCCESS || bits == 0) {
        m_device->WriteRegistryValue(kBitDepth, m_currentFormat.bitsPerSample);
    } else {
        // A stored width the converters cannot take is left out, as a message's would be.
        KxAudioClient::SetBitDepth(bits);
    }
    ULONG rate = 0;
    if (m_device->ReadRegistryValue(kSampleRate, &rate) == KxUsbAudioDevice::kValueAbsent) {
        m_device->WriteRegistryValue(kSampleRate, static_cast<ULONG>(m_currentFormat.sampleRate));
    } else {
        // The base version is named so that this class's override does not run: that one would
        // write the settings back while they are being loaded. A rate of 0 is accepted there and
        // changes nothing.
        KxAudioClient::SetSampleRate(rate);
    }
    m_device->ReadRegistryValue(kDebugFlags, &m_debugFlags);
    m_device->ReadRegistryValue(kSilenceHead, &m_silenceHead);
    KX_TRACE("KxAsioClient::LoadRegistrySettings - preferred %u frames, debug flags 0x%X, silence head %u",
             static_cast<unsigned>(m_preferredBufferFrames), static_cast<unsigned>(m_debugFlags),
             static_cast<unsigned>(m_silenceHead));
    return status == KxUsbAudioDevice::kValueAbsent ? STATUS_SUCCESS : status;
}

NTSTATUS KxAsioClient::SaveRegistrySettings() {
    if (m_device == nullptr) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = m_device->WriteRegistryValue(kPreferredBufferSize, m_preferredBufferFrames);
    m_lock.Acquire();
    // Copied under the lock so that width and rate belong together; the registry writes then run
    // without the spin lock.
    const KxAudioFormat pending = m_pendingFormat;
    m_lock.Release();
    // A zero field means no change is pending, so the value already in the registry is left alone.
    // That is the usual case once ApplyPendingFormat has cleared the pending format.
    if (pending.bitsPerSample != 0) {
        status = m_device->WriteRegistryValue(kBitDepth, pending.bitsPerSample);
    }
    // Kernel code has to preserve the floating-point state around its own use of it, so the
    // conversion to an integer sits between Save and Restore and the rest works on the integer.
    KxFpuGuard fpu;
    fpu.Save();
    const ULONG rate = pending.sampleRate > 0.0f ? static_cast<ULONG>(pending.sampleRate) : 0;
    fpu.Restore();
    if (rate != 0) {
        status = m_device->WriteRegistryValue(kSampleRate, rate);
    }
    return status;
}

void KxAsioClient::RequestReset() {
    m_device->RequestReset();
}

NTSTATUS KxAsioClient::SetBitDepth(ULONG bits) {
    // This is the width in use, not the pending one. The base call only records a request, so the
    // comparison below tells whether a running stream now differs from what was asked for.
    const ULONG before = m_currentFormat.bitsPerSample;
    const NTSTATUS status = KxAudioClient::SetBitDepth(bits);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (bits != 0 && IsRunning() && bits != before) {
        m_device->NotifyClients(kNoticeBitsChanged);
    }
    // Runs after the base call because it stores the pending width, which that call has just set.
    // The stream itself keeps its old width until it is stopped and StartFromReady applies the new
    // one.
    SaveRegistrySettings();
    return STATUS_SUCCESS;
}

NTSTATUS KxAsioClient::SetSampleRate(ULONG rate) {
    KxFpuGuard fpu;
    fpu.Save();
    const ULONG before = static_cast<ULONG>(m_currentFormat.sampleRate);
    fpu.Restore();
    const NTSTATUS status = KxAudioClient::SetSampleRate(rate);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Applications are told only when a running stream would have to change; while stopped, the
    // new rate is simply picked up at the next start.
    if (rate != 0 && IsRunning() && rate != before) {
        m_device->NotifyClients(kNoticeRateChanged);
    }
    SaveRegistrySettings();
    return STATUS_SUCCESS;
}

NTSTATUS KxAsioClient::AttachShared(PVOID header, PVOID channelStates) {
    if (header == nullptr || channelStates == nullptr || m_device == nullptr) {
        return kBadParameter;
    }
    auto* area = static_cast<UCHAR*>(header);
    constexpr ULONG areaSize = AsioSharedBufferHeader::kAreaSize;
    AsioSharedBufferHeader layout;
    AsioSharedBufferHeader::read(area, areaSize, layout);
    if (layout.version != AsioSharedBufferHeader::kVersion) {
        return kBadParameter;
    }
    // Everything below is read once and checked: the area is writable by any process that maps
    // the device, and the kernel copies into it at every transfer.
    const ULONG deviceInputs = m_inputChannels < KxChannelBufferRecord::kMaxChannels
                                   ? m_inputChannels
                                   : KxChannelBufferRecord::kMaxChannels;
    const ULONG deviceOutputs = m_outputChannels < KxChannelBufferRecord::kMaxChannels
                                    ? m_outputChannels
                                    : KxChannelBufferRecord::kMaxChannels;
    // The counts are tested first, which also keeps the later sum of both from overflowing. The
    // products are formed in 64 bits for the same reason.
    if (layout.inputCount > deviceInputs || layout.outputCount > deviceOutputs ||
        !fits(layout.inputDescriptorsOffset,
              std::uint64_t{layout.inputCount} * AsioSharedChannelDescriptor::kSize, areaSize) ||
        !fits(layout.outputDescriptorsOffset,
              std::uint64_t{layout.outputCount} * AsioSharedChannelDescriptor::kSize, areaSize)) {
        return kBadParameter;
    }
    // Below the area's start this difference would turn into a huge unsigned number; the pointer
    // comparison that follows rejects that case in its own right.
    const auto statesAt = static_cast<std::uint64_t>(static_cast<UCHAR*>(channelStates) - area);
    if (static_cast<UCHAR*>(channelStates) < area ||
        !fits(statesAt, std::uint64_t{layout.inputCount + layout.outputCount} * AsioChannelState::kSize,
              areaSize)) {
        return kBadParameter;
    }
    // The layout is built in locals, so a bad descriptor found half-way returns without having
    // touched the members or the area.
    Channel inputs[KxChannelBufferRecord::kMaxChannels] = {};
    Channel outputs[KxChannelBufferRecord::kMaxChannels] = {};
    AsioSharedChannelDescriptor descriptors[2 * KxChannelBufferRecord::kMaxChannels];
    const ULONG counts[2] = {layout.inputCount, layout.outputCount};
    const ULONG firsts[2] = {layout.inputDescriptorsOffset, layout.outputDescriptorsOffset};
    const ULONG limits[2] = {deviceInputs, deviceOutputs};
    Channel* const copies[2] = {inputs, outputs};
    // Direction 0 is inputs and 1 is outputs. Output descriptors start at index kMaxChannels
    // whatever the number of inputs, and the code after the loops relies on that.
    for (int direction = 0; direction < 2; ++direction) {
        for (ULONG i = 0; i < counts[direction]; ++i) {
            AsioSharedChannelDescriptor& descriptor =
                descriptors[direction * KxChannelBufferRecord::kMaxChannels + i];
            const ULONG at = firsts[direction] + i * AsioSharedChannelDescriptor::kSize;
            AsioSharedChannelDescriptor::read(area + at, areaSize - at, direction == 0, descriptor);
            // The host channel later indexes the transfer record's buffers, and the ring's size is
            // a divisor and a loop bound, so neither may reach the members unchecked.
            if (descriptor.hostChannel >= limits[direction] || descriptor.ringSize == 0 ||
                !fits(descriptor.ringOffset, descriptor.ringSize, areaSize)) {
                return kBadParameter;
            }
            copies[direction][i] =
                Channel{descriptor.hostChannel, descriptor.ringOffset, descriptor.ringSize, 0};
        }
    }

    // Computed from the client's own width for the input states: 512 frames at 24 bits give 512 *
    // 24 / 8 = 1536 bytes.
    const ULONG bytesPerHalf = layout.bufferFrames * m_currentFormat.bitsPerSample / 8;
    // The whole layout changes under one hold of the lock, so a transfer sees either the previous
    // rings or the new ones, never a mixture.
    m_lock.Acquire();
    m_header = area;
    m_channelStates = static_cast<UCHAR*>(channelStates);
    m_bufferFrames = layout.bufferFrames;
    m_inputCount = layout.inputCount;
    m_outputCount = layout.outputCount;
    std::memcpy(m_inputs, inputs, sizeof inputs);
    std::memcpy(m_outputs, outputs, sizeof outputs);
    for (ULONG k = 0; k < m_outputCount; ++k) {
        // The kernel reads one half behind the ASIO driver's write position.
        m_outputs[k].position = layout.bytesPerHalf % m_outputs[k].ringSize;
    }
    // Kept as an offset so that ProcessOutputs can read the last output's write offset without
    // going through the descriptors again. Without outputs it is 0 and never read, because that
    // loop does not run.
    m_lastOutputWriteOffsetAt = m_outputCount == 0
                                    ? 0
                                    : layout.outputDescriptorsOffset +
                                          (m_outputCount - 1) * AsioSharedChannelDescriptor::kSize +
                                          AsioSharedChannelDescriptor::kOutputRingWriteOffsetAt;
    m_lock.Release();

    // The input write offset and the wrap count restart at 0 to match the input positions, which
    // were just set to 0.
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kKernelWord104At, 0);
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kKernelWord96At, 0);
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kKernelPacketsPerQuantumAt,
                       m_device->GetPacketsPerQuantum());
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kKernelWord100At, 0);
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kInputWriteOffsetAt, 0);
    vaderadadoStoreU64(area + AsioSharedBufferHeader::kLastWrapTimestampAt, 0);
    vaderadadoStoreU32(area + AsioSharedBufferHeader::kInputWrapCountAt, 0);
    for (ULONG i = 0; i < m_inputCount; ++i) {
        AsioChannelState state;
        state.framesPerHalf = layout.bufferFrames;
        state.bytesPerHalf = bytesPerHalf;
        state.bytesPerDoubleBuffer = 2 * bytesPerHalf;
        state.startOffset = bytesPerHalf;
        state.sampleRate = descriptors[i].sampleRate;
        state.ringSize = m_inputs[i].ringSize;
        state.writeOffset = 0;
        state.write(StateAt(i), AsioChannelState::kSize);
    }
    // Every output has the first one's geometry.
    const AsioSharedChannelDescriptor& firstOutput = descriptors[KxChannelBufferRecord::kMaxChannels];
    for (ULONG k = 0; k < m_outputCount; ++k) {
        AsioChannelState state;
        state.framesPerHalf = firstOutput.ringFrames;
        state.bytesPerHalf = firstOutput.ringSize;
        state.bytesPerDoubleBuffer = firstOutput.ringSize;
        state.startOffset = m_outputs[k].position;
        state.ringSize = m_outputs[k].ringSize;
        state.write(StateAt(m_inputCount + k), AsioChannelState::kSize);
    }
    return STATUS_SUCCESS;
}

UCHAR* KxAsioClient::StateAt(ULONG index) const {
    // Input states come first and output states follow, so output k is at index m_inputCount + k.
    return m_channelStates + index * AsioChannelState::kSize;
}

void KxAsioClient::DetachShared() {
    if (m_header != nullptr) {
        vaderadadoStoreU32(m_header + AsioSharedBufferHeader::kKernelActiveAt, 0);
    }
}

NTSTATUS KxAsioClient::StartFromReady() {
    // Arms the measurement: the first transfer through Process after this computes the output
    // latency once and clears m_firstPeriod.
    m_lock.Acquire();
    m_measuredOutputLatency = 0;
    m_firstPeriod = 1;
    m_lock.Release();
    NTSTATUS status = CheckNotBlocked();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Has to come before Start, since a running client refuses to change its format.
    ApplyPendingFormat();
    // A client that is already running keeps its packets per quantum and its input positions;
    // resetting them in mid-stream would break the sequence the ASIO driver is reading.
    if (IsAttached() && !IsRunning()) {
        m_device->SetConfiguredPacketsPerQuantum(PpqForBufferFrames(m_bufferFrames));
        // The ASIO driver's start reads every input ring from 0 again.
        m_lock.Acquire();
        for (ULONG i = 0; i < m_inputCount; ++i) {
            m_inputs[i].position = 0;
        }
        m_lock.Release();
    }
    return Start();
}

NTSTATUS KxAsioClient::StopAndClear() {
    // With both values cleared, the next GetExpectedOutputLatency works out a fresh estimate
    // instead of returning the last run's measurement.
    m_lock.Acquire();
    m_measuredOutputLatency = 0;
    m_expectedOutputLatency = 0;
    m_lock.Release();
    return Stop();
}

LONG KxAsioClient::MeasuredOutputLatency() {
    m_lock.Acquire();
    const LONG measured = m_measuredOutputLatency;
    m_lock.Release();
    return measured;
}

bool KxAsioClient::Process(KxChannelBufferRecord* record) {
    CountTransfer(10000);
    if (record == nullptr) {
        return true;
    }
    m_lock.Acquire();
    if (m_header == nullptr) {
        m_lock.Release();
        return true;
    }
    // Bytes for one channel: 48 frames at 3 bytes per sample make 144.
    const ULONG bytes = record->frameCount * m_currentFormat.bytesPerSample;
    ProcessInputs(record, bytes);
    const LONG expected = m_expectedOutputLatency;
    // Read before ProcessOutputs, which clears m_firstPeriod once it has measured; reading it
    // afterwards would hide the first period.
    const bool first = m_firstPeriod != 0;
    ProcessOutputs(record, bytes, true);
    const bool mismatch = first && m_outputCount != 0 && m_measuredOutputLatency != expected;
    m_lock.Release();
    // The ASIO driver may have been given the estimate. If the first measurement differs from it,
    // applications are told that the latencies have changed.
    if (mismatch) {
        m_device->NotifyClients(kNoticeLatenciesChanged);
    }
    return true;
}

bool KxAsioClient::ProcessOutputsFirst(KxChannelBufferRecord* record) {
    CountTransfer(1000);
    if (record == nullptr) {
        return true;
    }
    m_lock.Acquire();
    if (m_header != nullptr) {
        const ULONG bytes = record->frameCount * m_currentFormat.bytesPerSample;
        // Takes the outputs before the inputs and does not measure, so m_firstPeriod stays set and
        // no latency notice results.
        ProcessOutputs(record, bytes, false);
        ProcessInputs(record, bytes);
    }
    m_lock.Release();
    return true;
}

void KxAsioClient::ProcessInputs(KxChannelBufferRecord* record, ULONG bytes) {
    for (ULONG i = 0; i < m_inputCount; ++i) {
        Channel& channel = m_inputs[i];
        // A missing capture buffer writes zeros, so the ring still advances by the full length and
        // the channels stay aligned.
        const bool wrapped = copyIntoRing(m_header + channel.ringOffset, channel.ringSize, &channel.position,
                                          record->capture[channel.hostChannel], bytes);
        // A copy for the ASIO driver; the next transfer continues from channel.position and never
        // reads this value back.
        vaderadadoStoreU32(StateAt(i) + 24, channel.position);
        // The header is updated once per transfer, by the last input. The pending count goes up
        // after every ring has been filled, so whoever sees it rise finds all channels complete.
        if (i + 1 != m_inputCount) {
            continue;
        }
        // The header carries the ring position itself: a write that wraps part-way leaves it at
        // the bytes written after the wrap, not at 0.
        vaderadadoStoreU32(m_header + AsioSharedBufferHeader::kInputWriteOffsetAt, channel.position);
        if (wrapped) {
            InterlockedIncrement(
                reinterpret_cast<volatile LONG*>(m_header + AsioSharedBufferHeader::kInputWrapCountAt));
            vaderadadoStoreU64(m_header + AsioSharedBufferHeader::kLastWrapTimestampAt,
                               static_cast<std::uint64_t>(m_device->LastTransferTime()));
        }
        InterlockedIncrement(
            reinterpret_cast<volatile LONG*>(m_header + AsioSharedBufferHeader::kPendingPeriodsAt));
    }
}

void KxAsioClient::ProcessOutputs(KxChannelBufferRecord* record, ULONG bytes, bool measure) {
    for (ULONG k = 0; k < m_outputCount; ++k) {
        Channel& channel = m_outputs[k];
        if (measure && k + 1 == m_outputCount && m_firstPeriod != 0) {
            // This offset comes from the shared area, so the remainder brings it inside the ring
            // before it is used.
            const ULONG written = vaderadadoLoadU32(m_header + m_lastOutputWriteOffsetAt) % channel.ringSize;
            // Adding the ring size first keeps the unsigned difference from going below zero when
            // the writer has wrapped. With a ring of 3072, written 288 and position 2880, the fill
            // is 480 bytes, or 160 frames at 3 bytes; at 48000 Hz one millisecond is 48 frames, so
            // the latency is 112.
            const ULONG fill = (written + channel.ringSize - channel.position) % channel.ringSize;
            const ULONG sampleBytes =
                m_currentFormat.bytesPerSample != 0 ? m_currentFormat.bytesPerSample : 1;
            KxFpuGuard fpu;
            fpu.Save();
            const LONG framesPerMs = static_cast<LONG>(m_currentFormat.sampleRate) / 1000;
            fpu.Restore();
            m_measuredOutputLatency = static_cast<LONG>(fill / sampleBytes) - framesPerMs;
            m_firstPeriod = 0;
        }
        copyFromRing(m_header + channel.ringOffset, channel.ringSize, &channel.position,
                     record->playback[channel.hostChannel], bytes, m_silenceHead != 0);
        vaderadadoStoreU32(StateAt(m_inputCount + k) + 12, channel.position);
    }
}

NTSTATUS KxAsioClient::SetPreferredBufferSize(ULONG frames) {
    if (frames < kMinBufferFrames || frames > kMaxBufferFrames) {
        return kBadParameter;
    }
    // Only the preference changes; an attached area keeps the buffer size it was attached with.
    m_preferredBufferFrames = frames;
    SaveRegistrySettings();
    return STATUS_SUCCESS;
}

ULONG KxAsioClient::DefaultBufferFrames() const {
    const ULONG ppq = KxUsbAudioDevice::ClampPacketsPerQuantum(m_device->GetConfiguredPacketsPerQuantum());
    // Doubles with each step, so 4 packets per quantum give 64 << 3 = 512 frames. The clamped
    // value must be at least 1, or the shift count would wrap.
    return kMinBufferFrames << (ppq - 1);
}

ULONG KxAsioClient::BufferFramesForPpq(ULONG ppq) {
    // Entry 0 repeats the smallest size, so a value of 0 still yields a usable buffer; 6 and above
    // give 2048.
    static const ULONG frames[] = {64, 64, 128, 256, 512, 1024};
    return ppq < 6 ? frames[ppq] : 2048;
}

ULONG KxAsioClient::PpqForBufferFrames(ULONG frames) {
    // Finds the smallest step whose buffer holds the frames, stopping at 6. For 512 frames the
    // limits 64, 128 and 256 are exceeded and 512 is not, giving 4; for 513 it gives 5.
    ULONG ppq = 1;
    for (ULONG limit = 64; ppq < 6 && frames > limit; limit <<= 1) {
        ++ppq;
    }
    return ppq;
}

ULONG KxAsioClient::LatencyColumn(ULONG frames) {
    // The tables' columns grow with the buffers from 64 to 2048 frames; reading 64 in column 0
    // (unused) and 2048 one column short would misreport every size.
    for (ULONG column = 1, size = 64; column <= 6; ++column, size <<= 1) {
        if (frames == size) {
            return column;
        }
    }
    return 0;
}

ULONG KxAsioClient::Latency(ULONG ppq, const ULONG (*table)[7], const char16_t* adjustmentName) {
    if (ppq < 1 || ppq > 6 || table == nullptr) {
        return 0;
    }
    // Before an area is attached there is no real buffer size, so the one matching the configured
    // packets per quantum stands in.
    const ULONG frames = IsAttached() ? m_bufferFrames : DefaultBufferFrames();
    const ULONG value = table[ppq - 1][LatencyColumn(frames)];
    ULONG adjustment = 0;
    m_device->ReadRegistryValue(adjustmentName, &adjustment);
    // The names are compared as pointers, not as text, which works because both callers pass the
    // arrays defined at the top.
    LONG& stored =
        adjustmentName == kInputLatencyAdjustment ? m_inputLatencyAdjustment : m_outputLatencyAdjustment;
    stored = static_cast<LONG>(adjustment);
    KxFpuGuard fpu;
    fpu.Save();
    // The sum is scaled from 48000 Hz to the client's rate: a value of 100 with an adjustment of
    // 20 gives 240 at 96000 Hz. An adjustment stored as 0xFFFFFFF6 counts as -10, and a sum at or
    // below zero reports 0.
    const double scaled = (static_cast<double>(value) + stored) * m_currentFormat.sampleRate / 48000.0;
    const ULONG result = scaled > 0.0 ? static_cast<ULONG>(scaled) : 0;
    fpu.Restore();
    return result;
}

ULONG KxAsioClient::GetInputLatency(ULONG ppq, const ULONG (*table)[7]) {
    return Latency(ppq, table, kInputLatencyAdjustment);
}

ULONG KxAsioClient::GetOutputLatency(ULONG ppq, const ULONG (*table)[7]) {
    return Latency(ppq, table, kOutputLatencyAdjustment);
}

LONG KxAsioClient::GetExpectedOutputLatency() {
    KxFpuGuard fpu;
    fpu.Save();
    m_lock.Acquire();
    LONG latency = m_measuredOutputLatency;
    // A measurement takes precedence. Without one, the estimate is three buffers less one
    // millisecond, so 512 frames at 48000 Hz give 1536 - 48 = 1488. It is kept in
    // m_expectedOutputLatency for Process to compare with its first measurement.
    if (latency == 0 && m_header != nullptr &&
        vaderadadoLoadU32(m_header + AsioSharedBufferHeader::kKernelPacketsPerQuantumAt) > 0) {
        const LONG framesPerMs = static_cast<LONG>(m_currentFormat.sampleRate) / 1000;
        m_expectedOutputLatency = static_cast<LONG>(m_bufferFrames * 3) - framesPerMs;
        latency = m_expectedOutputLatency;
    }
    m_lock.Release();
    fpu.Restore();
    return latency;
}

NTSTATUS KxAsioClient::AcquireExclusive() {
    // The exchange tests and sets in one step, so of two simultaneous callers just one succeeds
    // and the other gets kBlocked. The claim is not counted, and a single release ends it.
    return InterlockedExchange(&m_exclusive, 1) != 0 ? kBlocked : STATUS_SUCCESS;
}

void KxAsioClient::ReleaseExclusive() {
    InterlockedExchange(&m_exclusive, 0);
}

bool KxAsioClient::IsExclusive() const {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read; the cast is needed because
    // the call takes a non-const pointer.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_exclusive), 0, 0) != 0;
}
