/*
 * Supplies the silent client's fixed 48 kHz format and starts it: a blocked client returns before
 * anything changes, then the pending format is applied, and the converters are formatted on the
 * first start only.
 */
#include "drivers/usb/KxFauxClient.h"

#include "drivers/usb/KxUsbAudioDevice.h"

namespace {

constexpr KxAudioFormat kDefaultFormat{48000.0f, 1, 24, 0, 3, 0, 0, 0};

} // namespace

KxFauxClient::KxFauxClient(KxUsbAudioDevice* device)
    : KxAudioClient(device, KxUsbAudioDevice::kClientSilent, kDefaultFormat) {}

NTSTATUS KxFauxClient::StartFromReady() {
    const NTSTATUS status = CheckNotBlocked();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ApplyPendingFormat();
    // Nothing formatted this kind's converters at construction.
    if (!m_formatted) {
        m_device->SetClientFormat(m_kind, m_currentFormat);
        m_formatted = true;
    }
    return Start();
}
