/*
 * Turns what Windows setup enumeration and the registry say about a USB device into a
 * KxUsbDeviceRecord. A lookup by device node clears the record, walks the present devices of the
 * USB enumerator and fills the record from the matching element. Filling reads the element's text
 * properties, then follows its driver key to the class entry in the registry for version and
 * provider. The text parsers share no state, and failures show up as empty strings or zeros, not
 * as error codes.
 */
#include "devlib/devices/KxUsbDeviceRecord.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinRegistry.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kPropertyBuffer = 1024;
constexpr DWORD kRegistryValueBuffer = 256;

// Accepts lower-case letters only, since KxParseUsbHardwareId lowers the text first. -1 marks the
// end of a number.
int hexDigit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Reads digits up to the first character that is not one. For "vid_12ab&" the value grows 0x1,
// 0x12, 0x12a, 0x12ab and stops at '&'. Beyond four digits only the low 16 bits remain.
std::uint16_t hexAfter(const char* text, const char* marker) {
    const char* at = std::strstr(text, marker);
    if (at == nullptr) {
        return 0;
    }
    std::uint32_t value = 0;
    for (at += std::strlen(marker); hexDigit(*at) >= 0; ++at) {
        value = value << 4 | static_cast<std::uint32_t>(hexDigit(*at));
    }
    return static_cast<std::uint16_t>(value);
}

// A text property of the element, as UTF-8; empty when it is absent or too long.
KxString textProperty(HDEVINFO set, SP_DEVINFO_DATA* element, DWORD property) {
    // One element longer than the size passed to the call and zeroed, so the text ends in a null
    // even when the property fills all 1024 bytes.
    WCHAR buffer[kPropertyBuffer / sizeof(WCHAR) + 1] = {};
    if (!SetupDiGetDeviceRegistryPropertyW(set, element, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                           kPropertyBuffer, nullptr)) {
        return KxString();
    }
    return KxStringFromUtf16(buffer);
}

KxString registryText(HKEY key, const char16_t* name) {
    // Registry strings may be stored without their terminator. The extra zeroed element supplies
    // it; a value over 256 bytes fails the query and reads as empty.
    WCHAR buffer[kRegistryValueBuffer / sizeof(WCHAR) + 1] = {};
    DWORD size = kRegistryValueBuffer;
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
        return KxString();
    }
    return KxStringFromUtf16(buffer);
}

} // namespace

void KxParseUsbHardwareId(const KxString& hardwareId, std::uint16_t& vendorId, std::uint16_t& productId) {
    std::string text(hardwareId.c_str());
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    vendorId = hexAfter(text.c_str(), "vid_");
    productId = hexAfter(text.c_str(), "pid_");
}

// Clears all four numbers first, so a short or broken text leaves no old values behind: "6.1"
// gives 6, 1, 0, 0. Blanks and a sign are allowed before each number.
void KxParseDriverVersion(const KxString& text, std::uint32_t version[4]) {
    for (int i = 0; i < 4; ++i) {
        version[i] = 0;
    }
    const char* at = text.c_str();
    for (int i = 0; i < 4; ++i) {
        while (*at == ' ' || *at == '\t') {
            ++at;
        }
        bool negative = false;
        if (*at == '+' || *at == '-') {
            negative = *at == '-';
            ++at;
        }
        if (*at < '0' || *at > '9') {
            return;
        }
        // Held inside the range of an int, as "%d" reads it.
        long long value = 0;
        for (; *at >= '0' && *at <= '9'; ++at) {
            value = value * 10 + (*at - '0');
            // Capping after each digit keeps the next multiplication by ten well inside a long
            // long, however many digits follow.
            if (value > INT_MAX) {
                value = INT_MAX;
            }
        }
        // A negative number is stored as its unsigned bit pattern, so -1 becomes 0xFFFFFFFF, and
        // KxFormatDriverVersion casts it back to print -1.
        version[i] = static_cast<std::uint32_t>(static_cast<int>(negative ? -value : value));
        if (*at != '.') {
            return;
        }
        ++at;
    }
}

KxString KxFormatDriverVersion(const KxUsbDeviceRecord& record) {
    KxString text;
    text.format("%d.%d.%d.%d", static_cast<int>(record.driverVersion[0]),
                static_cast<int>(record.driverVersion[1]), static_cast<int>(record.driverVersion[2]),
                static_cast<int>(record.driverVersion[3]));
    return text;
}

void KxFillUsbDeviceRecord(KxUsbDeviceRecord& record, HDEVINFO set, SP_DEVINFO_DATA* element) {
    record.devInst = element->DevInst;
    // A multi-string: its first id is read.
    KxParseUsbHardwareId(textProperty(set, element, SPDRP_HARDWAREID), record.vendorId, record.productId);
    record.description = textProperty(set, element, SPDRP_DEVICEDESC);
    const KxString driverKey = textProperty(set, element, SPDRP_DRIVER);
    // Without a driver key, the version and provider keep what the record held before the call.
    if (driverKey.isEmpty()) {
        return;
    }
    const KxString path = KxString("SYSTEM\\CurrentControlSet\\Control\\Class\\") + driverKey;
    HKEY key = nullptr;
    if (RegOpenKeyW(HKEY_LOCAL_MACHINE, path.toUtf16().c_str(), &key) != ERROR_SUCCESS) {
        return;
    }
    KxParseDriverVersion(registryText(key, u"DriverVersion"), record.driverVersion);
    record.providerName = registryText(key, u"ProviderName");
    RegCloseKey(key);
}

void KxFindUsbDeviceRecord(KxUsbDeviceRecord& record, std::uint32_t devInst) {
    record = KxUsbDeviceRecord();
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA element{};
    // SetupDiEnumDeviceInfo rejects an element whose cbSize is not set.
    element.cbSize = sizeof element;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &element); ++index) {
        if (element.DevInst == devInst) {
            KxFillUsbDeviceRecord(record, set, &element);
            break;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}
