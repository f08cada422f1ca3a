/*
 * Finds the HID interface that belongs to a USB device and moves message bytes over it as reports.
 * The constructor searches the present HID devices for one whose chain of parents contains the
 * descriptor's node, and builds a KxHIDImpl_Win on its path. open() and close() run under
 * m_portMutex and tell the observers; read() and write() pass to the interface only while m_open
 * is set. The port owns the interface and deletes it in its destructor.
 */
#include "updater/devices/KxHidMsgPort.h"

#include "devlib/devices/KxDebugTrace.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "platform/hid/WinHidDevice.h"
#include "platform/win32/WinSync.h"
#include "updater/devices/KxHIDImpl_Win.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// Climbs from each element of the set towards the root until it meets devInst. The element is
// zeroed first, so it holds no stale data when nothing matches.
bool KxFindDeviceInfoByAncestor(HDEVINFO set, DEVINST devInst, SP_DEVINFO_DATA* element) {
    std::memset(element, 0, sizeof *element);
    SP_DEVINFO_DATA candidate{};
    candidate.cbSize = sizeof candidate;
    for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &candidate); ++index) {
        DEVINST node = candidate.DevInst;
        while (node != 0) {
            if (node == devInst) {
                *element = candidate;
                return true;
            }
            DEVINST parent = 0;
            // The root has no parent, so the call fails there and the search moves on to the next
            // element.
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
                break;
            }
            node = parent;
        }
    }
    return false;
}

bool KxGetDeviceInterfacePath(HDEVINFO set, SP_DEVINFO_DATA* element, const GUID& interfaceClass,
                              char16_t* path, std::uint32_t maximum) {
    if (maximum == 0) {
        return false;
    }
    path[0] = 0;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiEnumDeviceInterfaces(set, element, &interfaceClass, 0, &interfaceData)) {
        return false;
    }
    DWORD size = 0;
    // This call has no buffer and is expected to fail; it is made only to learn the size needed.
    SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
        return false;
    }
    // Released on every path.
    std::vector<std::uint8_t> buffer(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
    // The API wants the size of the fixed structure here, not that of the buffer, and rejects the
    // call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, size, nullptr, nullptr)) {
        return false;
    }
    // Counts the characters that fit between DevicePath and the end of the buffer, so the copy
    // stays inside it even without a terminator.
    const std::size_t room = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
    std::uint32_t i = 0;
    for (; i + 1 < maximum && i < room && detail->DevicePath[i] != 0; ++i) {
        path[i] = detail->DevicePath[i];
    }
    path[i] = 0;
    return true;
}

KxHidMsgPort::KxHidMsgPort(const KxDeviceDescriptor* descriptor, KxPortMode mode, std::uint32_t packetSize)
    : KxMsgPort(mode, packetSize, 0, 0), m_descriptor(descriptor) {
    // The result is dropped: after a failed search m_hid stays null, and the other methods test
    // for that.
    initializeForPlatform();
}

KxHidMsgPort::~KxHidMsgPort() {
    // The interface must still exist here, because close() uses it and tells the observers.
    close();
    delete m_hid;
}

KxErr KxHidMsgPort::initializeForPlatform() {
    if (m_hid != nullptr || m_descriptor == nullptr || m_descriptor->kind != KxDeviceDescriptor::kUsb ||
        m_descriptor->payload == nullptr) {
        return -1;
    }
    const auto* record = static_cast<const KxUsbDeviceRecord*>(m_descriptor->payload);
    HDEVINFO set =
        SetupDiGetClassDevsW(&GUID_DEVINTERFACE_HID, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return -1;
    }
    KxErr result = -1;
    SP_DEVINFO_DATA element{};
    char16_t path[kPathCharacters];
    if (KxFindDeviceInfoByAncestor(set, record->devInst, &element) &&
        KxGetDeviceInterfacePath(set, &element, GUID_DEVINTERFACE_HID, path, kPathCharacters)) {
        m_hid = new (std::nothrow) KxHIDImpl_Win(path);
        result = m_hid != nullptr ? 0 : -1;
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

std::int32_t KxHidMsgPort::open() {
    std::lock_guard<KxMutex> lock(m_portMutex);
    KxDebugTrace("KxHidMsgPort::open()\n");
    // The answer 2 is not negative, so a caller that tests only for values below 0 takes it as
    // success.
    if (m_open || m_hid == nullptr) {
        return 2;
    }
    // Sent once before all attempts. If every one fails, no "DidOpen" follows.
    notifyObservers("WillOpen", KxVariant());
    int result = 0;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        result = m_hid->open();
        if (result >= 0) {
            notifyObservers("DidOpen", KxVariant());
            m_open = true;
            break;
        }
        KxDebugTrace("KxHidMsgPort::open() Sendrix-- pHidItf->open() failed (%d of %d)\n", attempt,
                     kOpenAttempts);
        // The pause also follows the last failure, and the mutex is held throughout, so another
        // thread's close() can wait 1.25 seconds for the pauses alone.
        Sleep(kOpenPauseMs);
    }
    return result;
}

std::int32_t KxHidMsgPort::close() {
    std::lock_guard<KxMutex> lock(m_portMutex);
    KxDebugTrace("KxHidMsgPort::close()\n");
    // The test keeps the two notices paired and sends them only for a port that was open.
    if (m_open && m_hid != nullptr) {
        notifyObservers("WillClose", KxVariant());
        m_hid->close();
        m_open = false;
        notifyObservers("DidClose", KxVariant());
    }
    return 0;
}

std::int32_t KxHidMsgPort::read(void* buffer, std::int32_t count) {
    // Above 64 the caller would be handed bytes past the report.
    if (m_hid == nullptr || !m_open || count <= 0 || count > std::int32_t(KxUSBHIDItf::kReportDataBytes) ||
        buffer == nullptr) {
        return -1;
    }
    std::uint8_t report[KxUSBHIDItf::kReportDataBytes];
    // The whole report is requested whatever the count, and the prefill shows where it was short:
    // with 10 data bytes and a count of 16, the last 6 returned are 0xFF and the result is still
    // 16.
    std::memset(report, 0xFF, sizeof report);
    std::uint8_t reportId = 0;
    std::uint32_t length = sizeof report;
    const int result = m_hid->readReport(&reportId, report, &length);
    if (result < 0) {
        return result;
    }
    std::memcpy(buffer, report, static_cast<std::size_t>(count));
    return count;
}

std::int32_t KxHidMsgPort::write(const void* data, std::int32_t count) {
    if (m_hid == nullptr || !m_open || count < 0) {
        return -1;
    }
    // Report id 0 is used for each message. The interface refuses null data and more than 64
    // bytes, and success is its 0, not the number of bytes written.
    return m_hid->writeReport(0, static_cast<const std::uint8_t*>(data), static_cast<std::uint32_t>(count));
}
