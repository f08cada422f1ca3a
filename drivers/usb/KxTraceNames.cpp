#include "drivers/usb/KxTraceNames.h"

const char* KxClientKindName(ULONG kind) {
    static const char* const names[] = {"AUDIO_CLIENT_ASIO", "AUDIO_CLIENT_AVSTREAM", "AUDIO_CLIENT_FAUX"};
    return kind < 3 ? names[kind] : "Unknown client";
}

const char* KxStreamStateName(LONG state) {
    static const char* const names[] = {"StreamIdle", "StreamStarting", "StreamStreaming", "StreamFailure"};
    return state >= 0 && state < 4 ? names[state] : "Unknown state";
}

const char* KxStreamMessageName(ULONG code) {
    static const char* const names[] = {
        "AVSM_SET_FORMAT", "AVSM_GET_SHARED_BUFFER", "AVSM_SHARED_BUFFER_READY", "AVSM_START", "AVSM_STOP",
        "AVSM_GET_PID"};
    return code >= 0x90000000u && code <= 0x90000005u ? names[code - 0x90000000u] : "Unknown message";
}

const char* KxPinKindName(ULONG kind) {
    switch (kind) {
    case 1:
        return "AVSM_AUDIO_CAPTURE_PIN";
    case 2:
        return "AVSM_AUDIO_RENDER_PIN";
    case 4:
        return "AVSM_MIDI_CAPTURE_PIN";
    case 8:
        return "AVSM_MIDI_RENDER_PIN";
    default:
        return "Unknown";
    }
}
