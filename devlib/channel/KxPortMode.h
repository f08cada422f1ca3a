#pragma once
// The modes of a message port; the floor unit's ports use 2, 3 and 5.

#include <cstdint>

using KxPortMode = std::uint32_t;

constexpr KxPortMode kNoMode = 0;
constexpr KxPortMode kUpdateMode = 1;
constexpr KxPortMode kEditorMode = 2;
constexpr KxPortMode kLibrarianMode = 3;
constexpr KxPortMode kDeviceInfoMode = 4;
constexpr KxPortMode kOrvexNotificationMode = 5;
constexpr KxPortMode kHidMode = 6;
constexpr KxPortMode kCySerialMode = 7;
constexpr KxPortMode kCyApiMode = 8;
constexpr KxPortMode kUsbControlEndpointMode = 9;
constexpr KxPortMode kVaderadadoControlEndpointMode = 10;
constexpr KxPortMode kUsbBulkEndpointMode = 11;
constexpr KxPortMode kDebugMode = 12;

// "kNoMode" ... "kDebugMode", "kUnknownMode" for any other value.
const char* KxPortModeName(KxPortMode mode);
