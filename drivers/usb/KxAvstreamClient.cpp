/*
 * Moves audio between the two rings shared with the stream driver and the per-channel buffers of
 * each device transfer. AttachShared checks a ring and stores its place, StartPin adopts the index
 * found in the ring header and sets the pin's bit, and from then on Process runs Render or Capture
 * for that pin until StopPin clears the bit. Ring positions, pin bits, channel counts and
 * thresholds are shared between these calls and change under m_lock, which Process holds for a
 * whole transfer. The first pin started starts the engine and the last one stopped stops it.
 */
#include "drivers/usb/KxAvstreamClient.h"

#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxAvstreamBufferRecord.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"

#include <cstring>

namespace {

const char16_t kOutputGateCount[] = u"OutputGateCount";
const char16_t kDefeat2ChannelOutputReposition[] = u"Defeat2ChannelOutputReposition";

constexpr KxAudioFormat kDefaultFormat{44100.0f, 1, 16, 0, 2, 0, 0, 0};

// Tests the range without forming offset + size, so large values cannot wrap round. The first
// comparison must come first, as it keeps the subtraction from going below zero. With a limit of
// 100, offset 90 and size 20 fail because only 10 bytes remain.
bool fits(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
    return offset <= limit && size <= limit - offset;
}

} // namespace

KxAvstreamClient::KxAvstreamClient(KxUsbAudioDevice* device)
    : KxAudioClient(device, KxUsbAudioDevice::kClientAvstream, kDefaultFormat) {
    if (m_device != nullptr) {
        m_device->SetClientFormat(m_kind, m_currentFormat);
    }
    // Called from a constructor, this resolves to this class's own version, even if a further
    // derived class overrides it.
    LoadRegistrySettings();
}

KxAvstreamClient::~KxAvstreamClient() {
    if (m_device != nullptr) {
        m_device->FlushCaptureThresholdRequests();
        m_device->FlushRenderPositionRequests();
    }
}

NTSTATUS KxAvstreamClient::LoadRegistrySettings() {
    if (m_device == nullptr) {
        return STATUS_SUCCESS;
    }
    // The gate count is used when a render pin next starts, as StartPin copies it into the
    // countdown. The reposition flag is read again in each transfer that takes frames from the
    // ring.
    m_device->ReadRegistryValue(kOutputGateCount, &m_outputGateCount);
    m_device->ReadRegistryValue(kDefeat2ChannelOutputReposition, &m_defeat2ChannelReposition);
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamClient::SetBitDepth(ULONG bits) {
    // The format of a running stream is fixed, so only 0 (no change) or the present value
    // succeeds. An idle client leaves the value to the base as the pending one, which StartPin
    // takes up.
    if (IsRunning()) {
        return bits == 0 || bits == m_currentFormat.bitsPerSample ? STATUS_SUCCESS
                                                                  : STATUS_INVALID_DEVICE_REQUEST;
    }
    return KxAudioClient::SetBitDepth(bits);
}

NTSTATUS KxAvstreamClient::SetSampleRate(ULONG rate) {
    if (IsRunning()) {
        // The rate is held as a float, so converting it to an integer uses floating-point
        // registers. Kernel code has to preserve them, hence the save and restore around this one
        // conversion.
        KxFpuGuard fpu;
        fpu.Save();
        const ULONG current = static_cast<ULONG>(m_currentFormat.sampleRate);
        fpu.Restore();
        return rate == 0 || rate == current ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
    }
    return KxAudioClient::SetSampleRate(rate);
}

void KxAvstreamClient::SetCaptureChannels(ULONG channels) {
    // Process holds this lock for a whole transfer, so the channel count cannot change between two
    // frames of one transfer.
    m_lock.Acquire();
    m_inputChannels = channels;
    m_lock.Release();
}

void KxAvstreamClient::SetRenderChannels(ULONG channels) {
    m_lock.Acquire();
    m_outputChannels = channels;
    m_lock.Release();
}

ULONG KxAvstreamClient::ActivePins() {
    m_lock.Acquire();
    const ULONG pins = m_activePins;
    m_lock.Release();
    return pins;
}

NTSTATUS KxAvstreamClient::AttachShared(ULONG pinKind, PVOID ringHeader) {
    if ((pinKind != kCapturePin && pinKind != kRenderPin) || ringHeader == nullptr) {
        return kBadParameter;
    }
    auto* header = static_cast<UCHAR*>(ringHeader);
    KxAvstreamRingHeader layout;
    // The checks below work on this local copy of the header fields, not on repeated reads of
    // shared memory.
    KxAvstreamRingHeader::read(header, kHalfSize, layout);
    if (layout.version != KxAvstreamRingHeader::kVersion) {
        return kBadParameter;
    }
    // A capture ring is described by a single record whatever the channel count says, since
    // Capture interleaves the channels into one ring. Render has one record per channel.
    const ULONG records = pinKind == kCapturePin ? 1 : layout.channelCount;
    if (records == 0 || records > KxChannelBufferRecord::kMaxChannels ||
        !fits(layout.recordsOffset, std::uint64_t{records} * KxAvstreamBufferRecord::kSize, kHalfSize) ||
        !fits(layout.recordAreaOffset, std::uint64_t{records} * KxAvstreamBufferRecord::kSize, kHalfSize)) {
        return kBadParameter;
    }
    // Every record's ring must lie in the half; the first one's is the ring the kernel uses.
    KxAvstreamBufferRecord first;
    for (ULONG i = 0; i < records; ++i) {
        KxAvstreamBufferRecord record;
        // The range check above keeps this offset inside the half, so kHalfSize - at cannot wrap.
        const ULONG at = layout.recordsOffset + i * KxAvstreamBufferRecord::kSize;
        KxAvstreamBufferRecord::read(header + at, kHalfSize - at, record);
        // A ring size of zero must be refused, because the size is later the divisor in Fill and
        // StartPin.
        if (record.ringSize == 0 || !fits(record.offset, record.ringSize, kHalfSize)) {
            return kBadParameter;
        }
        if (i == 0) {
            first = record;
        }
        KxAvstreamBufferRecord state{record.samplesPerSecond, record.ringSize, 0};
        state.write(header + layout.recordAreaOffset + i * KxAvstreamBufferRecord::kSize,
                    KxAvstreamBufferRecord::kSize);
    }
    // The ring is stored only after every record has passed, so a refused attach leaves the
    // earlier ring in place. Position 0 is provisional, as StartPin replaces it with the index in
    // the header.
    Ring ring{header, header + first.offset, first.ringSize, 0};
    m_lock.Acquire();
    (pinKind == kCapturePin ? m_capture : m_render) = ring;
    m_lock.Release();
    return STATUS_SUCCESS;
}

void KxAvstreamClient::DetachShared() {
    m_lock.Acquire();
    // A ring that was never attached still has its initial null header and is skipped.
    for (Ring* ring : {&m_capture, &m_render}) {
        if (ring->header != nullptr) {
            KxSetRingWord(ring->header, KxAvstreamRingHeader::kReadyAt, 0);
        }
    }
    m_lock.Release();
}

NTSTATUS KxAvstreamClient::StartPin(ULONG pinKind) {
    KX_TRACE("KxAvstreamClient::StartPin - %s", KxPinKindName(pinKind));
    NTSTATUS status = CheckNotBlocked();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Refused when the other pin already runs the client; the second pin then joins in the current
    // format.
    ApplyPendingFormat();
    KxFpuGuard fpu;
    fpu.Save();
    m_lock.Acquire();
    m_streamRate = static_cast<ULONG>(m_currentFormat.sampleRate);
    m_lock.Release();
    fpu.Restore();
    // Only the first pin starts the engine. Transfers that arrive before the bit is set below pass
    // this pin by, and a failed start returns with the bit still clear.
    if (ActivePins() == 0) {
        status = Start();
        if (!NT_SUCCESS(status) && status != STATUS_PENDING) {
            return status;
        }
    }
    m_lock.Acquire();
    if (pinKind == kRenderPin) {
        // Reloaded at each start of a render pin. With a count of 1, the first transfer that finds
        // data plays silence and the second begins to take frames.
        m_gateCountdown = static_cast<LONG>(m_outputGateCount);
        // The ring starts where the stream driver's reader left it.
        if (m_render.header != nullptr) {
            // The index comes from shared memory, so the remainder keeps it inside the ring: 5000
            // in a ring of 4096 bytes becomes 904.
            m_render.position =
                KxRingWord(m_render.header, KxAvstreamRingHeader::kReadIndexAt) % m_render.size;
        }
    } else if (pinKind == kCapturePin && m_capture.header != nullptr) {
        // For capture the kernel is the writer, so it carries on from the write index.
        m_capture.position =
            KxRingWord(m_capture.header, KxAvstreamRingHeader::kWriteIndexAt) % m_capture.size;
    }
    // Set last and under the same lock, so the first transfer that sees the pin also sees its
    // position and countdown.
    m_activePins |= pinKind;
    m_lock.Release();
    return status;
}

NTSTATUS KxAvstreamClient::StopPin(ULONG pinKind) {
    KX_TRACE("KxAvstreamClient::StopPin - %s", KxPinKindName(pinKind));
    m_lock.Acquire();
    // Once the lock is released, no later transfer touches this pin's ring. If the other pin is
    // still active, the engine keeps running for it.
    m_activePins &= ~pinKind;
    const bool last = m_activePins == 0;
    m_lock.Release();
    NTSTATUS status = STATUS_SUCCESS;
    if (last) {
        status = Stop();
    }
    // Flushed after the bit is cleared, since the stopped pin's transfers will no longer complete
    // these requests.
    if (pinKind == kCapturePin) {
        m_device->FlushCaptureThresholdRequests();
    } else if (pinKind == kRenderPin) {
        m_device->FlushRenderPositionRequests();
    }
    return status;
}

void KxAvstreamClient::SetCaptureThreshold(ULONG bytes) {
    m_lock.Acquire();
    // Compared with the bytes waiting in the capture ring. Zero is met by each capture transfer,
    // while a value of the ring size or more is never met, as Fill stays below the size.
    m_captureThreshold = bytes;
    m_lock.Release();
}

void KxAvstreamClient::SetSecondThreshold(ULONG value) {
    m_lock.Acquire();
    m_secondThreshold = value;
    m_lock.Release();
}

void KxAvstreamClient::SetDefeat2ChannelOutputReposition(ULONG value) {
    m_lock.Acquire();
    m_defeat2ChannelReposition = value;
    m_lock.Release();
}

ULONG KxAvstreamClient::Fill(ULONG write, ULONG read, ULONG size) {
    // Reducing both indices first keeps the subtraction from going below zero. Write 100 and read
    // 4000 in a ring of 4096 give 196 bytes. Equal indices mean an empty ring, so a fill level can
    // be at most size - 1. The size must not be zero.
    return (write % size + size - read % size) % size;
}

bool KxAvstreamClient::Process(KxChannelBufferRecord* record) {
    CountTransfer(100);
    if (record == nullptr) {
        return true;
    }
    m_lock.Acquire();
    const ULONG sampleBytes = m_currentFormat.bytesPerSample;
    if (sampleBytes == 0) {
        m_lock.Release();
        return true;
    }
    ULONG consumed = 0;
    if ((m_activePins & kRenderPin) != 0 && m_render.header != nullptr) {
        // Render takes less than a full ring in one call, so the distance between the old and new
        // positions is exactly the bytes consumed.
        const ULONG before = m_render.position;
        Render(record, sampleBytes);
        consumed = Fill(m_render.position, before, m_render.size);
    }
    bool threshold = false;
    if ((m_activePins & kCapturePin) != 0 && m_capture.header != nullptr) {
        Capture(record, sampleBytes);
        const ULONG read = KxRingWord(m_capture.header, KxAvstreamRingHeader::kReadIndexAt);
        threshold = Fill(m_capture.position, read, m_capture.size) >= m_captureThreshold;
    }
    m_lock.Release();
    // The results are carried out in locals so that the device is called with the lock released.
    if (consumed != 0) {
        m_device->AdvanceRenderPosition(consumed);
    }
    if (threshold) {
        m_device->CompleteCaptureThresholdRequest();
    }
    return true;
}

void KxAvstreamClient::Render(KxChannelBufferRecord* record, ULONG sampleBytes) {
    const ULONG frames = record->frameCount;
    const ULONG clientChannels = m_outputChannels;
    const ULONG deviceChannels = m_device->OutputChannels() < KxChannelBufferRecord::kMaxChannels
                                     ? m_device->OutputChannels()
                                     : KxChannelBufferRecord::kMaxChannels;
    const ULONG frameBytes = sampleBytes * clientChannels;
    const ULONG write = KxRingWord(m_render.header, KxAvstreamRingHeader::kWriteIndexAt);
    // Only whole frames count: 10 bytes of 16-bit stereo are 2 frames, and the odd 2 bytes stay in
    // the ring. Zero channels give no frames instead of a division by zero.
    const ULONG available = frameBytes != 0 ? Fill(write, m_render.position, m_render.size) / frameBytes : 0;
    ULONG taken = 0;
    // The gate is spent only by transfers that find data, and that data stays in the ring. An
    // empty ring plays silence without using up the count.
    if (m_gateCountdown > 0 || available == 0) {
        if (available != 0) {
            --m_gateCountdown;
        }
    } else {
        taken = frames < available ? frames : available;
        const bool run = KxRingWord(m_render.header, KxAvstreamRingHeader::kRenderStateAt) ==
                         KxAvstreamRingHeader::kRenderRun;
        // A stereo stream plays on the last two outputs unless the registry defeats it.
        const ULONG firstOutput =
            clientChannels == 2 && m_defeat2ChannelReposition == 0 && deviceChannels >= 2 ? deviceChannels - 2
                                                                                          : 0;
        for (ULONG frame = 0; frame < taken; ++frame) {
            // Clearing every output first silences those that get no stream channel, and the whole
            // frame when the ring is not in the run state.
            for (ULONG output = 0; output < deviceChannels; ++output) {
                UCHAR* to = record->playback[output];
                if (to != nullptr) {
                    std::memset(to + frame * sampleBytes, 0, sampleBytes);
                }
            }
            for (ULONG channel = 0; channel < clientChannels; ++channel) {
                const ULONG output = firstOutput + channel;
                UCHAR* to = output < deviceChannels ? record->playback[output] : nullptr;
                // The sample is taken whether or not it is played: the ring is consumed.
                for (ULONG byte = 0; byte < sampleBytes; ++byte) {
                    if (run && to != nullptr) {
                        to[frame * sampleBytes + byte] = m_render.data[m_render.position];
                    }
                    m_render.position = m_render.position + 1 == m_render.size ? 0 : m_render.position + 1;
                }
            }
        }
        const std::uint64_t played = KxRingPlayedBytes(m_render.header, KxAvstreamRingHeader::kPlayedBytesAt);
        // Frames taken while not in the run state count too. Taking 48 frames of 16-bit stereo
        // adds 192.
        KxSetRingPlayedBytes(m_render.header, KxAvstreamRingHeader::kPlayedBytesAt,
                             played + std::uint64_t{taken} * clientChannels * sampleBytes);
        // Written after the copy, because advancing it gives the space back to the ring's writer.
        KxSetRingWord(m_render.header, KxAvstreamRingHeader::kReadIndexAt, m_render.position);
    }
    for (ULONG output = 0; output < deviceChannels; ++output) {
        UCHAR* to = record->playback[output];
        // Silences the rest of a short transfer: with 30 of 48 frames taken, the last 18 are
        // cleared. When the gate is closed or the ring is empty, taken is 0 and the whole buffer
        // is cleared.
        if (to != nullptr && taken < frames) {
            std::memset(to + taken * sampleBytes, 0, (frames - taken) * sampleBytes);
        }
    }
}

void KxAvstreamClient::Capture(KxChannelBufferRecord* record, ULONG sampleBytes) {
    const ULONG channels = m_inputChannels < KxChannelBufferRecord::kMaxChannels
                               ? m_inputChannels
                               : KxChannelBufferRecord::kMaxChannels;
    for (ULONG frame = 0; frame < record->frameCount; ++frame) {
        for (ULONG channel = 0; channel < channels; ++channel) {
            const UCHAR* from = record->capture[channel];
            for (ULONG byte = 0; byte < sampleBytes; ++byte) {
                // A channel without a buffer is written as zeros, so that the later channels keep
                // their place in the interleaved frame.
                m_capture.data[m_capture.position] = from != nullptr ? from[frame * sampleBytes + byte] : 0;
                m_capture.position = m_capture.position + 1 == m_capture.size ? 0 : m_capture.position + 1;
            }
        }
    }
    // Stored once after the last frame, so the reader is not shown a partly written transfer.
    KxSetRingWord(m_capture.header, KxAvstreamRingHeader::kWriteIndexAt, m_capture.position);
}
