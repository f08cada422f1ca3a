/*
 * Translates numeric codes into text for trace lines. Both functions return pointers to string
 * literals, so callers must not free them, and an unlisted value gets a fixed text rather than
 * null, which keeps the result usable with %s.
 */
#include "drivers/avstream/KxAvstreamNames.h"

const char* KxNtStatusName(NTSTATUS status) {
    // NTSTATUS is signed; the cast lets error values such as 0xC0000010 match their unsigned case
    // labels.
    switch (static_cast<ULONG>(status)) {
    case 0:
        return "STATUS_SUCCESS";
    case 0x103:
        return "STATUS_PENDING";
    case 0x80000005:
        return "*** STATUS_BUFFER_OVERFLOW ***";
    case 0xC0000010:
        return "STATUS_INVALID_DEVICE_REQUEST";
    case 0xC0000011:
        return "STATUS_END_OF_FILE";
    case 0xC0000023:
        return "*** STATUS_BUFFER_TOO_SMALL ***";
    case 0xC0000034:
        return "*** STATUS_OBJECT_NAME_NOT_FOUND ***";
    case 0xC00000A3:
        return "STATUS_DEVICE_NOT_READY";
    case 0xC0000225:
        return "*** STATUS_NOT_FOUND ***";
    case 0xC0000230:
        return "*** STATUS_PROPSET_NOT_FOUND ***";
    case 0xC0000272:
        return "*** STATUS_NO_MATCH ***";
    case 0xC00002D3:
        return "STATUS_POWER_STATE_INVALID";
    default:
        return "*** Unknown status ***";
    }
}

const char* KxKsStateName(ULONG state) {
    switch (state) {
    case 0:
        return "KSSTATE_STOP";
    case 1:
        return "KSSTATE_ACQUIRE";
    case 2:
        return "KSSTATE_PAUSE";
    case 3:
        return "KSSTATE_RUN";
    default:
        return "Unknown";
    }
}
