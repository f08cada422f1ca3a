/*
 * Finds USB devices through SetupAPI, starts their back-ends and follows plugging and unplugging
 * through a hidden window on its own thread. Listing takes two passes: enumerateDevices adds
 * devices with an accepted vendor and a configured library, and pruneDevices drops those without a
 * usable driver interface. The monitor thread turns window notices into deviceArrived and
 * deviceRemoved, so the connect callbacks they trigger run on that thread. Start-up waits until
 * the monitor reports ready, and shutdown stops it before the base class empties the lists.
 */
#include "vaderadado/library/VaderadadoDeviceManager_Win.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinSetupApi.h"
#include "platform/win32/WinSync.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/foundation/CriticalSectionLock.h"
#include "vaderadado/foundation/KxModuleVersion.h"
#include "vaderadado/library/VaderadadoDeviceProxy_Win.h"
#include "vaderadado/library/internal/VaderadadoModuleName.h"
#include "vaderadado/library/internal/VaderadadoText.h"
#include "vaderadado/library/internal/VaderadadoTrace.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
constexpr GUID kUsbDeviceInterfaceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// {4D1E55B2-F16F-11CF-88CB-001111000030}
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

constexpr char16_t kMonitorClassName[] = u"Vaderadado_HW_MONITOR";
// In UTF-16 units, without the terminator. readInterfacePath refuses a longer path, and
// monitorWindowProc stops collecting a name at this length.
constexpr std::size_t kMaxInterfacePath = 1023;

std::string utf8(const std::u16string& text) {
    kxdrv::KxStringEx converted(text.c_str());
    return converted.c_str();
}

// A registry property of the device as text (the first string of a list); false without one.
bool getDeviceRegistryProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property, std::u16string& out) {
    std::vector<BYTE> buffer(1024);
    DWORD type = 0;
    DWORD required = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(),
                                           static_cast<DWORD>(buffer.size()), &required)) {
        // Only a buffer that was too short is worth a second try, and only when the size asked for
        // is larger than the one already used.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || required <= buffer.size()) {
            return false;
        }
        buffer.assign(required, 0);
        if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &required)) {
            return false;
        }
    }
    out.clear();
    // Two bytes make one UTF-16 unit, low byte first: 0x55 0x00 gives 0x0055, 'U'. The bound i + 1
    // keeps an odd last byte from being paired with one past the end.
    for (std::size_t i = 0; i + 1 < buffer.size(); i += 2) {
        const char16_t unit = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
        if (unit == 0) {
            break;
        }
        out.push_back(unit);
    }
    return true;
}

// "USB\VID_3A9D&PID_4241&REV_0100": the pieces after the bus name, split at '&' and '#'.
void parseHardwareId(const std::u16string& hardwareId, std::uint32_t& vendorId, std::uint32_t& productId) {
    vendorId = 0;
    productId = 0;
    const std::string id = utf8(hardwareId);
    std::size_t start = id.find("USB");
    if (start == std::string::npos) {
        start = id.find("usb");
    }
    // The three letters and the separator are skipped. A bare "USB" has size 3, so 0 + 4 > 3
    // returns here with both ids 0.
    if (start == std::string::npos || start + 4 > id.size()) {
        return;
    }
    std::size_t piece = start + 4;
    // For the id above, piece starts at 4 and the first '&' is at 12, which gives "VID_3A9D" and
    // vendor 0x3A9D. The piece from 13 to 21 gives product 0x4241, and "REV_0100" matches neither
    // prefix. It ends at size 30, so piece becomes 31 and the loop stops.
    while (piece <= id.size()) {
        std::size_t end = id.find_first_of("&#", piece);
        if (end == std::string::npos) {
            end = id.size();
        }
        const std::string text = id.substr(piece, end - piece);
        const std::string lower = vaderadadoLowerAscii(text.c_str());
        if (lower.compare(0, 4, "vid_") == 0) {
            vendorId = vaderadadoParseHex(text.c_str() + 4) & 0xFFFF;
        } else if (lower.compare(0, 4, "pid_") == 0) {
            productId = vaderadadoParseHex(text.c_str() + 4) & 0xFFFF;
        }
        piece = end + 1;
    }
}

// The path of an interface of the set; empty when it cannot be read or is too long to keep.
std::u16string readInterfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interfaceData) {
    DWORD required = 0;
    // Called without a buffer to learn the size, so its failure is expected and not checked. If no
    // size comes back, required stays 0 and the next test refuses it.
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    const std::size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath);
    // DevicePath starts at byte 4, so the largest size accepted is 4 + 1024 * 2 = 2052 bytes: 1023
    // units and the terminator.
    if (required <= pathOffset || required > pathOffset + (kMaxInterfacePath + 1) * sizeof(char16_t)) {
        return {};
    }
    // required can be smaller than the structure, which may have padding after DevicePath. The
    // placement new writes the whole structure, so the buffer must hold at least that much.
    std::vector<BYTE> buffer(std::max<std::size_t>(required, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)));
    auto* detail = new (buffer.data()) SP_DEVICE_INTERFACE_DETAIL_DATA_W{};
    // SetupAPI expects the size of the fixed structure here; the size of the buffer is passed
    // separately as required.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, nullptr)) {
        return {};
    }
    std::u16string path;
    for (std::size_t offset = pathOffset; offset + 1 < buffer.size(); offset += 2) {
        char16_t unit;
        std::memcpy(&unit, buffer.data() + offset, sizeof unit);
        if (unit == 0) {
            break;
        }
        path.push_back(unit);
    }
    return path;
}

bool equalNoCase(const std::u16string& a, const std::u16string& b) {
    return vaderadadoLowerAscii(utf8(a).c_str()) == vaderadadoLowerAscii(utf8(b).c_str());
}

// The kernel driver's interface of the class that belongs to the USB device or a device below it.
bool findDriverInterfacePath(const GUID& interfaceClass, DEVINST usbDevice, VaderadadoDeviceRecord& record) {
    HDEVINFO set =
        SetupDiGetClassDevsW(&interfaceClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool found = false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        DEVINST walk = device.DevInst;
        // Climbs from the interface's device towards the root until it meets usbDevice. A driver
        // on the USB device itself takes no step, one on a child device takes one or more. At the
        // root CM_Get_Parent fails, and the candidate belongs to some other device.
        while (walk != usbDevice) {
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, walk, 0) != CR_SUCCESS) {
                break;
            }
            walk = parent;
        }
        if (walk != usbDevice) {
            continue;
        }
        char16_t instanceId[1024] = {};
        if (CM_Get_Device_IDW(device.DevInst, instanceId, 1023, 0) != CR_SUCCESS) {
            break;
        }
        // A second set, limited by instance id to the device just matched, so that its interface 0
        // belongs to that device. The first set covers the whole machine.
        HDEVINFO own =
            SetupDiGetClassDevsW(&interfaceClass, instanceId, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (own == INVALID_HANDLE_VALUE) {
            break;
        }
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        if (SetupDiEnumDeviceInterfaces(own, nullptr, &interfaceClass, 0, &interfaceData)) {
            const std::string path = utf8(readInterfacePath(own, interfaceData));
            // A cut path would open nothing: a path the record cannot hold counts as not found.
            if (!path.empty() && path.size() <= VaderadadoDeviceRecord::kMaxDriverInterfacePath) {
                record.driverInterfacePath = path;
                found = true;
            }
        }
        SetupDiDestroyDeviceInfoList(own);
        // The first device found at or below usbDevice decides, whether or not its path was
        // usable. Leaving by break still reaches the release of set.
        break;
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

} // namespace

const char16_t* VaderadadoDeviceManager_Win::moduleFileName() {
    return kVaderadadoModuleFileName;
}

VaderadadoDeviceManager_Win::~VaderadadoDeviceManager_Win() = default;

VaderadadoResult VaderadadoDeviceManager_Win::initialize() {
    // The order matters: enumerateDevices keeps only products found in the map, so the
    // configuration is read first. The monitor starts last, so its notices do not overlap with
    // this first scan.
    VaderadadoResult result = loadConfiguration();
    if (vaderadadoFailed(result)) {
        return result;
    }
    result = enumerateDevices(nullptr, nullptr, nullptr);
    if (vaderadadoFailed(result)) {
        return result;
    }
    result = pruneDevices();
    m_readyEvent.reset(new (std::nothrow) kxdrv::Event);
    if (!m_readyEvent || !m_readyEvent->create(false, false)) {
        return VADERADADO_ERR_FAIL;
    }
    m_monitorThread.reset(new (std::nothrow) kxdrv::KxThread(&monitorThreadProc, this));
    if (!m_monitorThread) {
        return VADERADADO_ERR_FAIL;
    }
    const VaderadadoResult started = m_monitorThread->start();
    if (vaderadadoFailed(started)) {
        // Without the monitor the library works on the list found now.
        vaderadadoTrace("VaderadadoDeviceManager_Win::initialize() - the monitor did not start: 0x%08X",
                        static_cast<unsigned>(started));
        return result;
    }
    // Waiting without limit works because monitorThreadProc calls ready() on each way out of its
    // set-up, success or failure. A failed set-up is traced there and does not change the result
    // returned here.
    m_readyEvent->wait(INFINITE);
    m_readyEvent->reset();
    return result;
}

VaderadadoResult VaderadadoDeviceManager_Win::readVersion(std::uint32_t* version) {
    HMODULE module = GetModuleHandleW(moduleFileName());
    if (module == nullptr) {
        return VADERADADO_ERR_NOT_FOUND;
    }
    *version = kxdrv::readModuleVersion(module);
    return VADERADADO_OK;
}

// Used in two ways: with a null filter it lists what it finds at start-up, and with the path from
// a notice it takes just that interface and reports the index given to it. Pass listed and index
// together or neither, since index is written whenever a device is listed and listed is not null.
// A skipped device is not an error.
VaderadadoResult VaderadadoDeviceManager_Win::enumerateDevices(const char16_t* filter, bool* listed,
                                                               std::uint32_t* index) {
    if (listed != nullptr) {
        *listed = false;
    }
    HDEVINFO set = SetupDiGetClassDevsW(&kUsbDeviceInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return VADERADADO_ERR_NOT_FOUND;
    }
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        SP_DEVICE_INTERFACE_DATA interfaceData{};
        interfaceData.cbSize = sizeof interfaceData;
        for (DWORD j = 0;
             SetupDiEnumDeviceInterfaces(set, &device, &kUsbDeviceInterfaceClass, j, &interfaceData); ++j) {
            const std::u16string path = readInterfacePath(set, interfaceData);
            if (path.empty() || (filter != nullptr && !equalNoCase(path, filter))) {
                continue;
            }
            std::u16string hardwareId;
            std::u16string description;
            if (!getDeviceRegistryProperty(set, device, SPDRP_HARDWAREID, hardwareId) ||
                !getDeviceRegistryProperty(set, device, SPDRP_DEVICEDESC, description)) {
                continue;
            }
            std::uint32_t vendorId = 0;
            std::uint32_t productId = 0;
            parseHardwareId(hardwareId, vendorId, productId);
            kxdrv::KxStringEx library;
            // An id that did not parse leaves vendorId at 0 and is dropped here. A product without
            // a library is left out because it could not be opened.
            if ((vendorId != 0x3A9D && vendorId != 0x1235) || !findBackendLibrary(productId, library)) {
                continue;
            }
            const std::string devicePath = utf8(path);
            // A cut path would match no removal notice: such a device is left out.
            if (devicePath.size() > VaderadadoDeviceDescriptor::kMaxDevicePath) {
                vaderadadoTrace("VaderadadoDeviceManager_Win::enumerateDevices() - path too long: %s",
                                devicePath.c_str());
                continue;
            }
            std::unique_ptr<VaderadadoDeviceRecord> record(new (std::nothrow) VaderadadoDeviceRecord);
            if (!record) {
                continue;
            }
            record->descriptor.vendorId = vendorId;
            record->descriptor.productId = productId;
            record->descriptor.devNode = device.DevInst;
            record->devNode = device.DevInst;
            record->descriptor.setDescription(utf8(description));
            record->descriptor.setDevicePath(devicePath);
            // Taken for one record, not for the scan, so the SetupAPI calls above run with the
            // lock free. The duplicate check, the index and the append share one hold, so two
            // scans cannot both list the same path.
            kxdrv::CriticalSectionLock lock(m_lock);
            bool duplicate = false;
            for (auto* node = m_devices.head; node != nullptr && !duplicate; node = node->next) {
                duplicate = vaderadadoLowerAscii(node->value->descriptor.devicePath.c_str()) ==
                            vaderadadoLowerAscii(devicePath.c_str());
            }
            if (duplicate) {
                continue;
            }
            // Indexes go up and are not handed out again after a removal. If 0 and 1 are listed
            // and 1 is unplugged, it comes back as 2, and the old index finds nothing. Duplicates
            // use up no number, as they were dropped above.
            record->descriptor.index = m_nextIndex++;
            if (listed != nullptr) {
                *listed = true;
                *index = record->descriptor.index;
            }
            m_devices.append(std::move(record));
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager_Win::pruneDevices() {
    kxdrv::CriticalSectionLock lock(m_lock);
    for (auto* node = m_devices.head; node != nullptr;) {
        auto* next = node->next;
        VaderadadoDeviceRecord& record = *node->value;
        // A path found earlier is kept, so after an arrival only records without one are searched.
        // The chain tries the driver's own class, then HID, and stops at the first that fills the
        // path; the record goes only if both fail.
        if (record.driverInterfacePath.empty() &&
            !findDriverInterfacePath(kVaderadadoDriverInterfaceClass, record.devNode, record) &&
            !findDriverInterfacePath(kHidInterfaceClass, record.devNode, record)) {
            m_devices.remove(node);
        }
        node = next;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager_Win::openPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    *pipe = nullptr;
    std::unique_ptr<VaderadadoPipeContext> failed;
    VaderadadoResult result = VADERADADO_OK;
    {
        // Held through the back-end's start, so that nobody shares a pipe whose back-end is still
        // loading; a failed start is cleaned up after the lock.
        kxdrv::CriticalSectionLock lock(m_lock);
        VaderadadoPipeContext* context = nullptr;
        result = listPipeLocked(index, &context);
        if (vaderadadoFailed(result)) {
            return result;
        }
        if (result == VADERADADO_OK_NOTHING_NEW) {
            *pipe = context->handle;
            return result;
        }
        result = startBackend(*context);
        if (!vaderadadoFailed(result)) {
            *pipe = context->handle;
            return result;
        }
        // Unlisted before the lock is released, so no other thread can find the half-started pipe.
        // endPipe then calls cleanup() if init had been called, and otherwise just destroys the
        // pipe.
        failed = takePipeLocked(context);
    }
    endPipe(std::move(failed), false);
    return result;
}

VaderadadoResult VaderadadoDeviceManager_Win::startBackend(VaderadadoPipeContext& context) {
    try {
        // Stored in the context before init, so that after a failed start endPipe can reach the
        // proxy and clean it up.
        context.proxy = std::make_shared<VaderadadoDeviceProxy_Win>(context.record, context.library);
    } catch (...) {
        return VADERADADO_ERR_FAIL;
    }
    VaderadadoResult result = context.proxy->init();
    if (!vaderadadoFailed(result)) {
        queryApplicationId(&context);
        result = context.proxy->enableCallbacks(context.appId);
    }
    // Other success codes become VADERADADO_OK, so a new pipe is not reported with the code that
    // means a shared one.
    return vaderadadoFailed(result) ? result : VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager_Win::deviceArrived(const char16_t* interfacePath) {
    if (interfacePath == nullptr || *interfacePath == 0) {
        return VADERADADO_OK;
    }
    bool listed = false;
    std::uint32_t index = 0;
    const VaderadadoResult result = enumerateDevices(interfacePath, &listed, &index);
    if (vaderadadoFailed(result)) {
        return result;
    }
    // Comes before the notification: a device without a usable driver interface is dropped again
    // here, findDevice below then fails, and no callback hears of it.
    pruneDevices();
    if (!listed) {
        return VADERADADO_OK;
    }
    VaderadadoDeviceDescriptor descriptor;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        VaderadadoDeviceRecord* record = nullptr;
        if (vaderadadoFailed(findDevice(index, &record))) {
            return VADERADADO_OK;
        }
        descriptor = record->descriptor;
    }
    return notifyConnectCallbacks(0, descriptor);
}

std::uint32_t VaderadadoDeviceManager_Win::monitorThreadProc(void* argument) {
    auto* manager = static_cast<VaderadadoDeviceManager_Win*>(argument);
    // Releases initialize, which waits without limit. A new early return in the set-up has to call
    // this first, or start-up hangs.
    const auto ready = [manager] {
        manager->m_readyEvent->reset();
        manager->m_readyEvent->set();
    };
    HMODULE module = nullptr;
    // The library's own module, so that two copies in one process each register their class. No
    // reference is taken: a thread that gave back the last one would return into unmapped code.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&monitorWindowProc), &module)) {
        vaderadadoTrace("VaderadadoDeviceManager_Win::monitorThreadProc() - no module handle");
        ready();
        return VADERADADO_ERR_FAIL;
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &monitorWindowProc;
    windowClass.hInstance = module;
    windowClass.lpszClassName = kMonitorClassName;
    if (RegisterClassW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        vaderadadoTrace("VaderadadoDeviceManager_Win::monitorThreadProc() - no window class: system error %u",
                        static_cast<unsigned>(GetLastError()));
        ready();
        return VADERADADO_ERR_FAIL;
    }
    // Not shown, as WS_VISIBLE is missing. It has to be created on this thread, because Windows
    // delivers a window's messages to the thread that made it.
    HWND window =
        CreateWindowExW(0, kMonitorClassName, u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, module, nullptr);
    if (window == nullptr) {
        vaderadadoTrace("VaderadadoDeviceManager_Win::monitorThreadProc() - no window");
        ready();
        UnregisterClassW(kMonitorClassName, module);
        return VADERADADO_ERR_FAIL;
    }
    // Set after creation, so messages sent during CreateWindowExW find no manager;
    // monitorWindowProc tests for null to allow for that.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(manager));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    HDEVNOTIFY notification = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification == nullptr) {
        vaderadadoTrace("VaderadadoDeviceManager_Win::monitorThreadProc() - no device notifications");
        ready();
        // The window goes before its class, since UnregisterClassW fails while a window of the
        // class exists.
        DestroyWindow(window);
        UnregisterClassW(kMonitorClassName, module);
        return VADERADADO_ERR_FAIL;
    }
    manager->m_monitorWindow = window;
    manager->m_notification = notification;
    ready();
    MSG message{};
    for (;;) {
        // 0 is the WM_QUIT posted after the stop message, -1 an error. Both have to end the loop;
        // a plain truth test would take -1 for a message.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    UnregisterClassW(kMonitorClassName, module);
    return VADERADADO_OK;
}

LRESULT VaderadadoDeviceManager_Win::monitorWindowProc(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam) {
    // This runs on the monitor thread, so a slow connect callback holds up the handling of further
    // notices.
    auto* manager = reinterpret_cast<VaderadadoDeviceManager_Win*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
        lParam != 0 && manager != nullptr) {
        const auto* bytes = reinterpret_cast<const BYTE*>(lParam);
        DEV_BROADCAST_HDR header;
        std::memcpy(&header, bytes, sizeof header);
        const std::size_t nameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
        if (header.dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header.dbch_size > nameOffset) {
            std::u16string name;
            // dbcc_name starts at byte 28, so a dbch_size of 228 leaves 200 bytes, or 100 units.
            // The count bounds the reading even when the name has no terminator.
            const std::size_t units = (header.dbch_size - nameOffset) / sizeof(char16_t);
            for (std::size_t i = 0; i < units && name.size() < kMaxInterfacePath; ++i) {
                char16_t unit;
                std::memcpy(&unit, bytes + nameOffset + i * sizeof unit, sizeof unit);
                if (unit == 0) {
                    break;
                }
                name.push_back(unit);
            }
            if (wParam == DBT_DEVICEARRIVAL) {
                manager->deviceArrived(name.c_str());
            } else {
                manager->deviceRemoved(name.c_str());
            }
        }
    } else if (message == kStopMonitorMessage) {
        // The registration goes with the window, so no notice waits for a window that is gone.
        if (manager != nullptr && manager->m_notification != nullptr) {
            UnregisterDeviceNotification(manager->m_notification);
            manager->m_notification = nullptr;
        }
        // Only the thread that created a window can destroy it, which is why stopMonitor sends a
        // message instead of doing this itself.
        DestroyWindow(window);
        PostQuitMessage(0);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The caller must not hold m_lock: the monitor thread may be waiting for it in deviceArrived or
// deviceRemoved, and SendMessageW would then wait for that thread without end. If the set-up
// failed or the monitor was stopped before, there is no window, and the message is left out.
void VaderadadoDeviceManager_Win::stopMonitor() {
    if (m_monitorWindow != nullptr) {
        // Returns once the window has handled it; the thread then leaves its loop.
        SendMessageW(m_monitorWindow, kStopMonitorMessage, 0, 0);
        m_monitorWindow = nullptr;
    }
    if (m_monitorThread) {
        const kxdrv::KxResult stopped = m_monitorThread->stop(1000);
        if (stopped == kxdrv::KX_E_TIMEOUT) {
            vaderadadoTrace("VaderadadoDeviceManager_Win::shutdown() - the monitor did not stop: 0x%08X",
                            static_cast<unsigned>(stopped));
        }
    }
}

void VaderadadoDeviceManager_Win::shutdown() {
    // The monitor goes first, so that notices do not add devices or call callbacks while the base
    // class empties the lists.
    stopMonitor();
    VaderadadoDeviceManager::shutdown();
}
