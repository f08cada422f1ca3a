#include "devlib/devices/KxDeviceCenter_Win.h"

#include "devlib/bus/MsgRouter.h"
#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "devlib/vaderadado/KxVaderadadoLibrary.h"
#include "foundation/KxFile.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinDeviceNotify.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPower.h"
#include "platform/win32/WinSetupApi.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <new>

namespace {

constexpr GUID kUsbDeviceInterface = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// System away mode.
constexpr GUID kAwayModePowerSetting = {
    0x98A7F580, 0x01F7, 0x48AA, {0x9C, 0x0F, 0x44, 0x35, 0x2C, 0x29, 0xE5, 0xC0}};

const char16_t kWindowClass[] = u"KxUSBNOTIFY";
const char16_t kWindowName[] = u"KxUSBDEVNOTIFY";
const char kLibraryFolder[] = "\\Tarsel\\Vaderadado\\";
const char kLibraryName[] = "Vaderadado.dll";

constexpr std::uint32_t kRouterAddress = 8192;
// More descriptors than any machine holds: a count above it is not believed.
constexpr std::uint32_t kMostDescriptors = 1024;

std::mutex gInstanceMutex;
KxDeviceCenter_Win* gInstance = nullptr;

void ignoreConnectNotice(void*, const std::uint8_t*) {}

} // namespace

KxDeviceCenter_Win* KxDeviceCenter_Win::getInstance() {
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (gInstance == nullptr) {
        gInstance = new (std::nothrow) KxDeviceCenter_Win;
    }
    return gInstance;
}

void KxDeviceCenter_Win::releaseInstance(KxDeviceCenter_Win* center) {
    delete center;
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    gInstance = nullptr;
}

#ifdef KX_DEVLIB_UPDATER
// The updater's factory (instanceDevice) makes its own classes; a maker is only a test's.
KxDeviceCenter_Win::KxDeviceCenter_Win() : m_deviceMaker(nullptr) {}
#else
KxDeviceCenter_Win::KxDeviceCenter_Win() : m_deviceMaker(&KxDeviceFactory::makeFloorUnit) {}
#endif

KxDeviceCenter_Win::~KxDeviceCenter_Win() {
    // The device-change thread uses the center to its last step, so it must end first.
    if (m_monitoring) {
        if (HWND window = m_notificationWindow) {
            PostMessageW(window, WM_QUIT, 0, 0);
        }
        KxThreadPool::instance()->join(m_notificationThreadId, -1);
    }
}

void KxDeviceCenter_Win::setDeviceMaker(KxDeviceMaker maker) {
    m_deviceMaker = maker;
}

HWND KxDeviceCenter_Win::notificationWindow() const {
    return m_notificationWindow;
}

bool KxDeviceCenter_Win::isLibraryLoaded() const {
    return m_vaderadadoModule != nullptr;
}

void KxDeviceCenter_Win::log(int, const char* format, ...) {
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line - 1, format, arguments);
    va_end(arguments);
#ifdef KX_DEVLIB_UPDATER
    // The updater writes every device-library line to the debugger output.
    KxDebugTrace("%s", line);
#endif
}

KxErr KxDeviceCenter_Win::initialize(int reserved, EnvironmentCallback callback) {
    if (callback == nullptr) {
        return KxERR_DEVICE_NO_CALLBACK;
    }
    if (m_initialized) {
        return KxERRSUCCESS;
    }
    KxErr result = loadVaderadado();
    if (result == KxERR_DEVICE_NO_LIBRARY) {
        log(0, "KxDeviceCenter_Win::initialize() - Unable to find Vaderadado dll");
        result = KxERRSUCCESS;
    } else if (result < 0) {
        return result;
    }
    if (m_vaderadadoModule != nullptr) {
        const KxVaderadadoLibrary::Result init = KxVaderadadoLibrary::init();
        if (KxVaderadadoLibrary::failed(init)) {
            return static_cast<KxErr>(init);
        }
        // The library refuses a connect callback without a pipe; the center needs none.
        KxVaderadadoLibrary::registerCallback(nullptr, ignoreConnectNotice, this,
                                              KxVaderadadoLibrary::kCallbackConnect, 0);
        result = MsgRouter_Init(kRouterAddress);
        if (result != 0) {
            KxVaderadadoLibrary::cleanup();
            return result;
        }
        m_servicesHeld = true;
        m_initialized = true;
    }
    if (m_monitoring) {
        // A later try after a start without the library: the thread runs already, so scan only.
        refreshDeviceLists(true);
        return KxERRSUCCESS;
    }
    m_monitoring = true;
    startMonitoring(reserved, callback, true);
    return KxERRSUCCESS;
}

KxErr KxDeviceCenter_Win::loadVaderadado() {
    if (m_vaderadadoModule != nullptr) {
        return KxERRSUCCESS;
    }
    // Only the maker's folder: a module of that name in the working folder is never loaded, and a
    // failed folder query loads nothing.
    KxString folder;
    if (KxGetSpecialFolder(KxSpecialFolderApplicationData, KxSpecialFolderAllUsers, folder) < 0) {
        log(8, "KxDeviceCenter_Win::loadVaderadado() - Unable to load module.");
        return KxERR_DEVICE_NO_LIBRARY;
    }
    const KxString path = folder + kLibraryFolder + kLibraryName;
    log(0, "KxDeviceCenter_Win::loadVaderadado() - Trying to load module : %s", path.c_str());
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        log(8, "KxDeviceCenter_Win::loadVaderadado() - Unable to load module.");
        return KxERR_DEVICE_NO_LIBRARY;
    }
    if (!KxVaderadadoLibrary::bind(module)) {
        log(8, "KxDeviceCenter_Win::loadVaderadado() - Unable to load module.");
        FreeLibrary(module);
        return KxERR_DEVICE_NO_LIBRARY;
    }
    m_vaderadadoModule = module;
    return KxERRSUCCESS;
}

KxErr KxDeviceCenter_Win::shutdown() {
    if (HWND window = m_notificationWindow) {
        PostMessageW(window, WM_QUIT, 0, 0);
    }
    const KxErr result = KxDeviceCenterBase::shutdown();
    if (m_servicesHeld) {
        m_servicesHeld = false;
        MsgRouter_Term();
        KxVaderadadoLibrary::cleanup();
    }
    return result;
}

KxErr KxDeviceCenter_Win::enterBackground() {
    m_refreshMutex.lock();
    bool active = false;
    {
        m_listMutex.lock();
        active = m_activeDevice != nullptr;
        m_listMutex.unlock();
    }
    if (active) {
        setActiveDevice(DEVHANDLE(0), false);
    }
    m_ignoreNextRefresh = true;
    moveAllConnectedToTransitioning();
    moveAllTransitioningToDisconnected();
    m_refreshMutex.unlock();
    return KxERRSUCCESS;
}

KxErr KxDeviceCenter_Win::enterForeground() {
    m_ignoreNextRefresh = false;
    refreshDeviceLists(true);
    return KxERRSUCCESS;
}

#ifdef KX_DEVLIB_UPDATER
KxErr KxDeviceCenter_Win::startUpdate(DEVHANDLE handle, const KxBuffer& first, void*, void*,
                                      COMPHANDLE second) {
#else
KxErr KxDeviceCenter_Win::startUpdate(DEVHANDLE handle, std::int32_t first, void*, void*,
                                      std::int32_t second) {
#endif
    KxDevice* device = deviceForHandle(handle);
    if (device == nullptr) {
        return KxERR_DEVICE_NO_DEVICE;
    }
    if (!device->isEnvironmentValid()) {
        return KxERR_DEVICE_ENVIRONMENT_INVALID;
    }
    return device->startUpdate(first, second);
}

void KxDeviceCenter_Win::handleDeviceCrashed(KxDevice*) {
    log(8, "KxDeviceCenter_Win::handleDeviceCrashed() - ???????");
}

void KxDeviceCenter_Win::runNotificationThread() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    const ATOM atom = RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, kWindowClass, kWindowName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                  windowClass.hInstance, this);
    m_notificationWindow = window;
    HDEVNOTIFY deviceNotices = nullptr;
    HPOWERNOTIFY powerNotices = nullptr;
    if (window != nullptr) {
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kUsbDeviceInterface;
        deviceNotices = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        powerNotices = RegisterPowerSettingNotification(window, &kAwayModePowerSetting,
                                                        DEVICE_NOTIFY_WINDOW_HANDLE_POWER);
    }
    // Also without a window, so initialize never waits for ever.
    notifyThreadReady();
    if (window != nullptr) {
        MSG message;
        while (GetMessageW(&message, window, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    if (powerNotices != nullptr) {
        UnregisterPowerSettingNotification(powerNotices);
    }
    if (deviceNotices != nullptr) {
        UnregisterDeviceNotification(deviceNotices);
    }
    if (window != nullptr) {
        DestroyWindow(window);
    }
    if (atom != 0) {
        UnregisterClassW(kWindowClass, windowClass.hInstance);
    }
    m_notificationWindow = nullptr;
}

LRESULT KxDeviceCenter_Win::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcW(window, message, wParam, lParam);
    }
    auto* center = reinterpret_cast<KxDeviceCenter_Win*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (message == WM_POWERBROADCAST && center != nullptr) {
        if (wParam == PBT_APMSUSPEND) {
            center->enterBackground();
        } else if (wParam == PBT_APMRESUMESUSPEND) {
            center->enterForeground();
        }
    } else if (message == WM_DEVICECHANGE &&
               (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) && lParam != 0 &&
               center != nullptr) {
        const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam);
        // The class is read only from a notice long enough to hold it.
        const bool ofUsbDevices =
            notice->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
            notice->dbcc_size >= offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_classguid) + sizeof(GUID) &&
            notice->dbcc_classguid == kUsbDeviceInterface;
        if (ofUsbDevices) {
            const bool arrival = wParam == DBT_DEVICEARRIVAL;
            center->refreshDeviceLists(arrival);
            if (!arrival && center->needsArrivalRescan()) {
                center->refreshDeviceLists(true);
            }
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void KxDeviceCenter_Win::scanDevices(bool) {
    enumerateUsbDevices();
    enumerateVaderadadoDevices();
}

void KxDeviceCenter_Win::enumerateUsbDevices() {
    HDEVINFO set =
        SetupDiGetClassDevsW(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) {
        return;
    }
    SP_DEVINFO_DATA element{};
    element.cbSize = sizeof element;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &element); ++index) {
        KxUsbDeviceRecord record;
        KxFillUsbDeviceRecord(record, set, &element);
        KxDeviceDescriptor descriptor{KxDeviceDescriptor::kUsb, &record};
        if (addDeviceWithDescriptor(&descriptor)) {
            log(0, "KxDeviceCenter_Win::enumerateUsbDevices() - device: vid 0x%x, pid 0x%x added",
                record.vendorId, record.productId);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
}

void KxDeviceCenter_Win::enumerateVaderadadoDevices() {
    log(0, "KxDeviceCenter_Win::enumerateVaderadadoDevices(), scanning for devices....");
    if (m_vaderadadoModule == nullptr) {
        return;
    }
    std::uint32_t count = 0;
    std::uint32_t size = 0;
    KxVaderadadoLibrary::Result result = KxVaderadadoLibrary::getDescriptorCount(&count, &size);
    if (KxVaderadadoLibrary::failed(result)) {
        log(8, "KxDeviceCenter_Win::scanDevices() - VaderadadoGetDescriptorCount() FAILED, response %d",
            static_cast<int>(result));
        return;
    }
    if (count == 0) {
        log(8, "KxDeviceCenter_Win::enumerateVaderadadoDevices() - Vaderadado is reporting %d descriptors",
            0);
        return;
    }
    // Descriptors are read 532 bytes apart: a library that reports another size, or more devices
    // than any machine holds, is not read at all.
    if (size != KxVaderadadoLibrary::kDescriptorSize || count > kMostDescriptors) {
        log(8,
            "KxDeviceCenter_Win::enumerateVaderadadoDevices() - Vaderadado is reporting %u descriptors of %u "
            "bytes",
            count, size);
        return;
    }
    log(0, "KxDeviceCenter_Win::enumerateVaderadadoDevices() - Vaderadado is reporting %u descriptors",
        count);
    const std::uint32_t length = count * size;
    std::uint8_t* buffer = new (std::nothrow) std::uint8_t[length];
    if (buffer == nullptr) {
        return;
    }
    result = KxVaderadadoLibrary::getDescriptors(buffer, length);
    if (KxVaderadadoLibrary::failed(result)) {
        log(8,
            "KxDeviceCenter_Win::enumerateVaderadadoDevices() - VaderadadoGetDescriptors() FAILED, response "
            "%d",
            static_cast<int>(result));
        delete[] buffer;
        return;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* at = buffer + i * KxVaderadadoLibrary::kDescriptorSize;
        const std::uint32_t vendorId =
            KxVaderadadoLibrary::readU32(at, KxVaderadadoLibrary::kDescriptorVendorId);
        const std::uint32_t productId =
            KxVaderadadoLibrary::readU32(at, KxVaderadadoLibrary::kDescriptorProductId);
        log(0,
            "KxDeviceCenter_Win::enumerateVaderadadoDevices() - Vaderadado reporting device: vid 0x%x, pid "
            "0x%x",
            vendorId, productId);
        KxDeviceDescriptor descriptor{KxDeviceDescriptor::kVaderadado, at};
        const bool added = addDeviceWithDescriptor(&descriptor);
        log(0, "KxDeviceCenter_Win::enumerateVaderadadoDevices() - device: vid 0x%x, pid 0x%x %s", vendorId,
            productId, added ? "added" : "NOT added");
    }
    delete[] buffer;
}

bool KxDeviceCenter_Win::addDeviceWithDescriptor(const KxDeviceDescriptor* descriptor) {
    log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - Adding device");
    if (descriptor->kind == KxDeviceDescriptor::kUsb) {
        const auto* record = static_cast<const KxUsbDeviceRecord*>(descriptor->payload);
        if (record->vendorId == KxDeviceFactory::kVendorId ||
            record->vendorId == KxDeviceFactory::kOtherVendorId) {
            m_listMutex.lock();
            const int connected = countOf(m_connectedDevices);
            log(0,
                "KxDeviceCenter_Win::addDeviceWithDescriptor() vid 0x%x, pid 0x%x : connected %d, "
                "disconnected %d, "
                "transitioning %d",
                record->vendorId, record->productId, connected, countOf(m_disconnectedDevices),
                countOf(m_transitioningDevices));
            m_listMutex.unlock();
            if (connected > 0) {
                log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - debug stop");
            }
        }
    }
    if (isOnConnectedList(descriptor)) {
        log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - Device already on connected list");
        return true;
    }
    log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - device not on connected list");
    if (isOnTransitioningList(descriptor)) {
        log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - device found on transitioning list, moving "
               "back to "
               "connected");
        moveTransitioningDeviceToConnectedList(descriptor);
        return false;
    }
    log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - device not on transitioning list");
    if (isOnDisconnectedList(descriptor)) {
        log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - device found on disconnected list, moving "
               "back to "
               "connected");
        moveDisconnectedDeviceToConnectedList(descriptor);
        return false;
    }
    log(0, "KxDeviceCenter_Win::addDeviceWithDescriptor() - Device not on disconnected list");
    return instanceDevice(descriptor) != nullptr;
}
