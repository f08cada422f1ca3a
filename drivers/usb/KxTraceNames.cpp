/*
 * Maps numeric client kinds, stream states, message codes, USB descriptor types and pin kinds to
 * constant text. Dense code ranges index a table after a range check, while sparse ones are
 * searched or switched on. A value with no entry gets a fallback string, not null, so a result can
 * go straight into a string format. The functions share no state, and the strings are literals
 * that a caller must not free or change.
 */
#include "drivers/usb/KxTraceNames.h"

const char* KxClientKindName(ULONG kind) {
    static const char* const names[] = {"AUDIO_CLIENT_ASIO", "AUDIO_CLIENT_AVSTREAM", "AUDIO_CLIENT_FAUX"};
    // The kind is unsigned, so the upper bound alone keeps the index inside the table. The 3 is
    // written by hand and has to grow with the table.
    return kind < 3 ? names[kind] : "Unknown client";
}

const char* KxStreamStateName(LONG state) {
    static const char* const names[] = {"StreamIdle", "StreamStarting", "StreamStreaming", "StreamFailure"};
    // The state is signed, so the lower bound matters: -1 would pass the test against 4 and read
    // before the table.
    return state >= 0 && state < 4 ? names[state] : "Unknown state";
}

const char* KxStreamMessageName(ULONG code) {
    static const char* const names[] = {
        "AVSM_SET_FORMAT", "AVSM_GET_SHARED_BUFFER", "AVSM_SHARED_BUFFER_READY", "AVSM_START", "AVSM_STOP",
        "AVSM_GET_PID"};
    // The code's distance from 0x90000000 is the index, so 0x90000003 gives entry 3, AVSM_START.
    // The table must stay in code order without gaps.
    return code >= 0x90000000u && code <= 0x90000005u ? names[code - 0x90000000u] : "Unknown message";
}

const char* KxMessageName(ULONG code) {
    struct Entry {
        ULONG code;
        const char* name;
    };
    // The codes leave wide gaps, such as 5 to 517, so each name carries its code. The order is
    // free, but the first of two equal codes would win.
    static const Entry entries[] = {
        {0, "IM_CALLBACK_KXTSPL"},
        {1, "IM_CALLBACK_TERMINATE"},
        {2, "IM_CALLBACK_DEBUG"},
        {3, "IM_ASIO_CALLBACK"},
        {4, "IM_CALLBACK_FROM_PELLANE"},
        {5, "IM_CALLBACK_KXTSL"},
        {517, "IM_GET_SHARC_FW_VERSION"},
        {519, "IM_USB_CONTROL_PACKET"},
        {576, "IM_GET_DRIVER_VERSION"},
        {577, "IM_AUDIO_GET_FORMAT"},
        {578, "IM_AUDIO_GET_PPQ"},
        {579, "IM_AUDIO_SET_PPQ"},
        {580, "IM_AUDIO_SET_DEFAULT_FORMAT"},
        {581, "IM_AUDIO_GET_DEFAULT_FORMAT"},
        {582, "IM_AUDIO_SET_FORCE_FORMAT"},
        {583, "IM_AUDIO_GET_FORCE_FORMAT"},
        {584, "IM_ASIO_GET_CLIENT"},
        {585, "IM_ASIO_GET_FORMAT"},
        {586, "IM_ASIO_SET_FORMAT"},
        {587, "IM_ASIO_GET_BUFFER_BOUNDS"},
        {588, "IM_ASIO_GET_LATENCIES"},
        {589, "IM_ASIO_SET_PREFERRED_BUFFER_SIZE"},
        {590, "IM_ASIO_GET_SHARED_BUFFER"},
        {591, "IM_ASIO_SHARED_BUFFER_READY"},
        {592, "IM_ASIO_START"},
        {593, "IM_ASIO_STOP"},
        {594, "IM_DEBUG_LOOPBACK"},
        {595, "IM_SIMULATE_CALLBACK"},
        {596, "IM_GENERIC_DEBUG"},
        {597, "IM_GET_DRIVER_DASHBOARD"},
        {598, "IM_BLOCK_AUDIO"},
        {640, "IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN"},
        {641, "IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN"},
        {646, "IM_HWCFG_GET_BSP_MTU"},
        {1152, "IM_KX_TSPL"},
        {1153, "IM_KX_PELLANE"},
        {1154, "IM_KX_TSL"},
        {1155, "IM_KX_BSP_RAW"},
    };
    for (const Entry& entry : entries) {
        if (entry.code == code) {
            return entry.name;
        }
    }
    return "Unknown message";
}

const char* KxUsbDescriptorTypeName(UCHAR type) {
    switch (type) {
    case 1:
        return "Device Descriptor";
    case 2:
        return "Configuration Descriptor";
    case 3:
        return "String Descriptor";
    case 4:
        return "Interface Descriptor";
    case 5:
        return "Endpoint Descriptor";
    // The spelling is the one the trace readers match.
    case 6:
        return "Device Qualifer Descriptor";
    case 7:
        return "Config Power Descriptor";
    case 8:
        return "Interface Power Descriptor";
    case 11:
        return "Interface Association Descriptor";
    // Class-specific types are the standard type plus 0x20: 0x24 is interface (4) plus 0x20. Only
    // the type byte is known here, so another class's descriptor in this range gets an audio name
    // too.
    case 0x20:
        return "Audio Class : CS_UNDEFINED";
    case 0x21:
        return "Audio Class : CS_DEVICE";
    case 0x22:
        return "Audio Class : CS_CONFIGURATION";
    case 0x23:
        return "Audio Class : CS_STRING";
    case 0x24:
        return "Audio Class : CS_INTERFACE";
    case 0x25:
        return "Audio Class : CS_ENDPOINT";
    default:
        return "Unknown descriptor";
    }
}

const char* KxPinKindName(ULONG kind) {
    // The kinds are single bits but are compared whole, so a combination such as 3 gives
    // "Unknown".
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
