#include "devlib/channel/KxPortMode.h"

const char* KxPortModeName(KxPortMode mode) {
    static const char* const kNames[] = {"kNoMode",
                                         "kUpdateMode",
                                         "kEditorMode",
                                         "kLibrarianMode",
                                         "kDeviceInfoMode",
                                         "kOrvexNotificationMode",
                                         "kHidMode",
                                         "kCySerialMode",
                                         "kCyApiMode",
                                         "kUsbControlEndpointMode",
                                         "kVaderadadoControlEndpointMode",
                                         "kUsbBulkEndpointMode",
                                         "kDebugMode"};
    return mode >= kNoMode && mode <= kDebugMode ? kNames[mode] : "kUnknownMode";
}
