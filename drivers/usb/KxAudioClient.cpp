/*
 * Holds what an audio client needs between messages and transfers: a current and a pending format,
 * a running flag and a blocked flag. Setters only record a request in the pending format;
 * ApplyPendingFormat moves it into the current one while the client is stopped and informs the
 * device. Start and Stop pair the running flag with the device's streaming. m_lock guards the
 * pending format and the blocked flag, while m_running is read by interlocked access so that it
 * can be tested with or without the lock.
 */
#include "drivers/usb/KxAudioClient.h"

#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/KxUsbAudioDevice.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "platform/kernel/KxTrace.h"

// Channel counts are taken once, here; without a device both are 0.
KxAudioClient::KxAudioClient(KxUsbAudioDevice* device, ULONG kind, const KxAudioFormat& format)
    : m_device(device), m_kind(kind), m_currentFormat(format),
      m_inputChannels(device != nullptr ? device->InputChannels() : 0),
      m_outputChannels(device != nullptr ? device->OutputChannels() : 0) {
    m_lock.Initialize();
}

bool KxAudioClient::IsRunning() {
    return InterlockedCompareExchange(&m_running, 0, 0) != 0;
}

NTSTATUS KxAudioClient::Start() {
    // The engine's start waits at passive level, so it runs outside the spin lock; starts from
    // messages are serialised by the device's client lock.
    if (IsRunning()) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = m_device->StartStreaming();
    // A pending start counts as running, so a later Stop will end it. After a failure the flag
    // stays 0 and Stop leaves the device alone.
    if (NT_SUCCESS(status) || status == STATUS_PENDING) {
        m_lock.Acquire();
        InterlockedExchange(&m_transferCount, 0);
        InterlockedExchange(&m_running, 1);
        m_lock.Release();
    }
    return status;
}

NTSTATUS KxAudioClient::Stop() {
    m_lock.Acquire();
    // The exchange lets only one of several callers see the flag set, so each successful start is
    // matched by one StopStreaming, called after the lock is released.
    const bool wasRunning = InterlockedExchange(&m_running, 0) != 0;
    m_lock.Release();
    return wasRunning ? m_device->StopStreaming(false) : STATUS_SUCCESS;
}

NTSTATUS KxAudioClient::SetBitDepth(ULONG bits) {
    // Zero stands for no change and succeeds, the same meaning it has in the pending format.
    if (bits == 0) {
        return STATUS_SUCCESS;
    }
    // Converted frames land in fixed buffers sized for these widths.
    if (!IsClientBitDepth(bits)) {
        return kBadParameter;
    }
    m_lock.Acquire();
    m_pendingFormat.bitsPerSample = bits;
    m_lock.Release();
    return STATUS_SUCCESS;
}

NTSTATUS KxAudioClient::SetSampleRate(ULONG rate) {
    if (rate == 0) {
        return STATUS_SUCCESS;
    }
    // A rate far from the device's would convert a transfer into more frames than its buffers hold.
    if (!IsClientRate(rate)) {
        return kBadParameter;
    }
    KxFpuGuard fpu;
    fpu.Save();
    m_lock.Acquire();
    m_pendingFormat.sampleRate = static_cast<float>(rate);
    m_lock.Release();
    fpu.Restore();
    return STATUS_SUCCESS;
}

ULONG KxAudioClient::GetBitDepth() {
    m_lock.Acquire();
    // While stopped, the pending width is what the next start would use, so it is reported; while
    // running, the width in use is.
    const ULONG bits = !IsRunning() && m_pendingFormat.bitsPerSample != 0 ? m_pendingFormat.bitsPerSample
                                                                          : m_currentFormat.bitsPerSample;
    m_lock.Release();
    return bits;
}

ULONG KxAudioClient::GetSampleRate() {
    KxFpuGuard fpu;
    fpu.Save();
    m_lock.Acquire();
    const float rate = !IsRunning() && m_pendingFormat.sampleRate != 0.0f ? m_pendingFormat.sampleRate
                                                                          : m_currentFormat.sampleRate;
    m_lock.Release();
    const ULONG integer = static_cast<ULONG>(rate);
    fpu.Restore();
    return integer;
}

bool KxAudioClient::ApplyPendingFormat() {
    if (IsRunning()) {
        return false;
    }
    KxFpuGuard fpu;
    fpu.Save();
    m_lock.Acquire();
    KxAudioFormat pending = m_pendingFormat;
    // Unrequested fields are filled from the current format: with 48000 Hz and 24 bits in use and
    // only 44100 pending, the result is 44100 Hz and 24 bits.
    if (pending.sampleRate == 0.0f) {
        pending.sampleRate = m_currentFormat.sampleRate;
    }
    if (pending.bitsPerSample == 0) {
        pending.bitsPerSample = m_currentFormat.bitsPerSample;
    }
    // Cleared even when nothing differs, so a request is applied once and does not come back at a
    // later start.
    m_pendingFormat = KxAudioFormat{};
    const bool changed = pending.sampleRate != m_currentFormat.sampleRate ||
                         pending.bitsPerSample != m_currentFormat.bitsPerSample;
    if (changed) {
        m_currentFormat.sampleRate = pending.sampleRate;
        m_currentFormat.bitsPerSample = pending.bitsPerSample;
        // Must follow the width, since transfer lengths are computed from it: 24 bits give 3
        // bytes.
        m_currentFormat.bytesPerSample = pending.bitsPerSample / 8;
    }
    const KxAudioFormat format = m_currentFormat;
    m_lock.Release();
    fpu.Restore();
    // The device gets a copy taken under the lock, but is called after its release.
    if (changed) {
        m_device->SetClientFormat(m_kind, format);
    }
    return true;
}

NTSTATUS KxAudioClient::Block() {
    m_lock.Acquire();
    NTSTATUS status = kBlocked;
    // Testing and setting under one hold of the lock lets only one caller obtain the block. It is
    // not counted, so a single Unblock lifts it.
    if (m_blocked == 0 && !IsRunning()) {
        m_blocked = 1;
        status = STATUS_SUCCESS;
    }
    m_lock.Release();
    return status;
}

void KxAudioClient::Unblock() {
    m_lock.Acquire();
    m_blocked = 0;
    m_lock.Release();
}

NTSTATUS KxAudioClient::CheckNotBlocked() {
    return IsBlocked() ? kBlocked : STATUS_SUCCESS;
}

bool KxAudioClient::IsBlocked() {
    m_lock.Acquire();
    const bool blocked = m_blocked != 0;
    m_lock.Release();
    return blocked;
}

void KxAudioClient::CountTransfer(ULONG traceEvery) {
    const ULONG count = static_cast<ULONG>(InterlockedIncrement(&m_transferCount));
    // traceEvery must not be 0. With 10000, the 10000th and 20000th transfers since the last start
    // are traced.
    if (count % traceEvery == 0) {
        KX_TRACE("KxAudioClient::Process - %s: %u transfers", KxClientKindName(m_kind),
                 static_cast<unsigned>(count));
    }
}
