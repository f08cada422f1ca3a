#pragma once
// The client with no data path: it keeps the engine running and leaves the engine's buffers as
// the device filled them. Its converters are formatted by its first ApplyPendingFormat.

#include "drivers/usb/KxAudioClient.h"

class KxFauxClient : public KxAudioClient {
public:
    explicit KxFauxClient(KxUsbAudioDevice* device);

    bool Process(KxChannelBufferRecord*) override { return true; }
    // When not blocked: the pending format, then Start.
    virtual NTSTATUS StartFromReady();

private:
    bool m_formatted = false;
};
