#pragma once
// The modes of a message port; the floor unit's ports use 2, 3 and 5.

#include <cstdint>

enum KxPortMode : std::int32_t {
    kNoMode = 0,
    kUpdateMode = 1,
    kEditorMode = 2,
    kLibrarianMode = 3,
    kDeviceInfoMode = 4,
    kOrvexNotificationMode = 5,
    kHidMode = 6,
    kCySerialMode = 7,
    kCyApiMode = 8,
    kUsbControlEndpointMode = 9,
    kVaderadadoControlEndpointMode = 10,
    kUsbBulkEndpointMode = 11,
    kDebugMode = 12,
};

// "kNoMode" ... "kDebugMode", "kUnknownMode" for any other value.
const char* KxPortModeName(KxPortMode mode);
