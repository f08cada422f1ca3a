/*
 * Turns a port mode into its name by indexing a table with the mode's number, after checking it
 * against the range this build knows.
 */
#include "devlib/channel/KxPortMode.h"

const char* KxPortModeName(KxPortMode mode) {
    // A name's position must equal its enum value, so index 3 gives "kLibrarianMode"; the enum and
    // this table have to change together.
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
#ifdef KX_DEVLIB_UPDATER
    // The updater's build has no debug mode.
    const KxPortMode last = kUsbBulkEndpointMode;
#else
    const KxPortMode last = kDebugMode;
#endif
    // Both bounds are tested before the table is read, so -1 or 13 gives "kUnknownMode".
    return mode >= kNoMode && mode <= last ? kNames[mode] : "kUnknownMode";
}
