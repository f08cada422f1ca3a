/*
 * Sets up an in-process driver for a test, plugs a simulated USB device into it and sends it
 * requests. The constructor registers the driver module and the test makers, and a plug then adds
 * a device node, starts the driver on it and keeps the handles and interface path that the request
 * methods use. Application requests go through a file handle on that path, while internal ones are
 * built as IRPs and sent straight to the functional device. The test family's settings are shared
 * beyond one bench, so they are set before a plug and put back at destruction.
 */
#include "drivers/usb/tests/KxDriverTestBench.h"

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxTestFamilyDevice.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/IoWdm.h"
#include "platform/kernel/KeSync.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDevice.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <gtest/gtest.h>

#include <cstdlib>

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

namespace {

constexpr KxDeviceFamily kFamilies[] = {KxDeviceFamily::A, KxDeviceFamily::F, KxDeviceFamily::G};

} // namespace

KxDriverTestBench::KxDriverTestBench() {
    WinSetDebugOutputHook([](const std::string&) {});
    ::setenv("KX_MACHINE_ROOT", m_folder.host().c_str(), 1);
    // The name has to match the one in the device spec in plug(), which is how the started device
    // finds this DriverEntry.
    m_module = WinRegisterModule(u"kxqs300.sys", {{"DriverEntry", reinterpret_cast<void*>(DriverEntry)}});
    for (KxDeviceFamily family : kFamilies) {
        KxDeviceFactory::setMaker(family, KxMakeTestFamilyDevice);
    }
    // These counts outlive a bench, so each one starts from known values whatever ran before it.
    kxTestFamilyCounts().startStatus = STATUS_SUCCESS;
    kxTestFamilyCounts().streaming = false;
    kxTestFamilyCounts().clients = false;
    kxTestFamilyCounts().outputChannels = 2;
    // The recorder holds this pointer, so the destructor has to clear it before the bench goes.
    KxSetBugCheckRecorder([this](ULONG, const std::string& what) { m_bugChecks.push_back(what); });
}

KxDriverTestBench::~KxDriverTestBench() {
    // The device goes first, because the counts checked below reach zero only once the driver has
    // released what it held for it.
    unplug();
    KxPoolClearInjections();
    KxInjectMapFailure(0);
    kxTestFamilyCounts().startStatus = STATUS_SUCCESS;
    kxTestFamilyCounts().engineLingerMs = 0;
    EXPECT_EQ(0u, KxKernelHost::deviceCount());
    for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
        EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
    }
    EXPECT_EQ(0, kxTestFamilyCounts().live.load());
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(m_bugChecks.empty()) << m_bugChecks.front();
    KxSetBugCheckRecorder(nullptr);
    kxTestFamilyCounts().streaming = false;
    kxTestFamilyCounts().clients = false;
    kxTestFamilyCounts().outputChannels = 2;
    for (KxDeviceFamily family : kFamilies) {
        KxDeviceFactory::setMaker(family, KxDeviceFactory::builtInMaker(family));
    }
    WinUnregisterModule(m_module);
    WinSetDebugOutputHook(nullptr);
    ::unsetenv("KX_MACHINE_ROOT");
}

NTSTATUS KxDriverTestBench::plug(USHORT productId, const SimUsbTestModel::Options& options) {
    return plug(SimUsbDevice::create(SimUsbTestModel::descriptors(productId, options),
                                     std::make_shared<SimUsbTestModel>()));
}

// Expects an empty bench: a second plug without unplug() would overwrite the ids needed to remove
// the first device.
NTSTATUS KxDriverTestBench::plug(std::shared_ptr<SimUsbDevice> usb) {
    m_usb = std::move(usb);
    // Static, so node names stay distinct across benches in one process: USB\BENCH\0, then
    // USB\BENCH\1.
    static int serial = 0;
    m_node = WinDeviceTree::instance().addNode(WinDeviceTree::kRoot,
                                               u"USB\\BENCH\\" + WinUtf8ToUtf16(std::to_string(serial++)),
                                               {u"USB\\BENCH"}, u"Driver test device");
    KxKernelHost::DeviceSpec deviceSpec;
    deviceSpec.devInst = m_node;
    deviceSpec.drivers = {u"kxqs300.sys"};
    deviceSpec.bus = m_usb->busDispatch();
    // Preset to a failure, so the caller never sees success unless the host reports it.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_id = KxKernelHost::addDevice(deviceSpec, &status);
    // After a failed start the node and the USB device stay set, and unplug() still removes them.
    if (m_id != 0) {
        // fdo() relies on m_id, which was set just above.
        m_device = reinterpret_cast<WDFDEVICE>(fdo()->KxFramework);
        auto interfaces = WinDeviceTree::instance().interfaces(kVaderadadoDriverInterfaceClass, m_node);
        m_interfaces = interfaces.size();
        if (!interfaces.empty()) {
            m_path = interfaces[0].path;
            m_reference = interfaces[0].referenceString;
        }
    }
    return status;
}

WinRegistryStore KxDriverTestBench::parameters() {
    return WinRegistryStore(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\kxqs300\\Parameters");
}

NTSTATUS KxDriverTestBench::plugStreaming(const SimUsbTestModel::Options& options) {
    // Set before the plug because the family allocates its transfers at the start. The setting
    // holds for later plugs on this bench too.
    kxTestFamilyCounts().streaming = true;
    return plug(0x4241, options);
}

NTSTATUS KxDriverTestBench::plugClients(ULONG outputs) {
    kxTestFamilyCounts().streaming = true;
    kxTestFamilyCounts().clients = true;
    kxTestFamilyCounts().outputChannels = outputs;
    auto model = std::make_shared<SimUsbTestModel>();
    // 36 bytes a packet: the 6 frames of a microframe at 6 bytes each.
    model->setInPacketLength(6 * 2 * 3);
    auto usb = SimUsbDevice::create(SimUsbTestModel::descriptors(0x4241, {}), model);
    usb->keepBytes(true);
    return plug(std::move(usb));
}

// Each step has its own guard, so it can run after a failed start or a second time, as it does
// when a test unplugs before the destructor.
void KxDriverTestBench::unplug(bool surprise) {
    if (m_id != 0) {
        if (surprise && m_usb) {
            m_usb->surpriseRemove();
        }
        KxKernelHost::removeDevice(m_id, surprise);
        m_id = 0;
        m_device = nullptr;
    }
    if (m_node != 0) {
        WinDeviceTree::instance().removeNode(m_node);
        m_node = 0;
    }
    if (m_usb) {
        // Read after the removal, so errors during the driver's teardown count as well.
        EXPECT_EQ(0u, m_usb->protocolErrors());
        m_usb.reset();
    }
    m_interfaces = 0;
}

HANDLE KxDriverTestBench::open(bool callback) const {
    return open(callback ? u"\\" + std::u16string(kVaderadadoCallbackDeviceName) : std::u16string());
}

HANDLE KxDriverTestBench::open(const std::u16string& suffix) const {
    // An empty suffix opens the interface itself. A failed open gives INVALID_HANDLE_VALUE, not
    // null.
    return CreateFileW((m_path + suffix).c_str(), 0xC0000000, 0, nullptr, 3, 0, nullptr);
}

KxUsbAudioDevice* KxDriverTestBench::object() const {
    return m_device != nullptr ? KxGetDeviceContext(m_device)->device : nullptr;
}

// The device attached directly above the bus's physical device; null when nothing is plugged.
PDEVICE_OBJECT KxDriverTestBench::fdo() const {
    return m_id != 0 ? KxKernelHost::physicalDevice(m_id)->AttachedDevice : nullptr;
}

KxDriverTestBench::Reply KxDriverTestBench::control(HANDLE handle, ULONG code,
                                                    const std::vector<std::uint8_t>& input,
                                                    DWORD outputLength) {
    Reply reply;
    reply.data.assign(outputLength, 0);
    // DeviceIoControl takes a non-const input pointer, hence the copy.
    std::vector<std::uint8_t> in = input;
    reply.ok = DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                               reply.data.empty() ? nullptr : reply.data.data(), outputLength, &reply.bytes,
                               nullptr) != FALSE;
    // Read straight after the call, before another one can replace the thread's last error.
    reply.error = reply.ok ? 0 : GetLastError();
    // Cut to what was returned: 16 bytes into a 64-byte buffer leave 16. A failure leaves no data.
    reply.data.resize(reply.ok ? reply.bytes : 0);
    return reply;
}

KxDriverTestBench::InternalReply KxDriverTestBench::internalControl(ULONG code,
                                                                    const std::vector<std::uint8_t>& input,
                                                                    ULONG outputLength) const {
    // The event and status block live on this stack frame and the IRP points to them, so the
    // method must not return before completion.
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK statusBlock{STATUS_PENDING, 0};
    std::vector<std::uint8_t> in = input;
    std::vector<std::uint8_t> out(outputLength);
    PIRP irp = IoBuildDeviceIoControlRequest(
        code, fdo(), in.empty() ? nullptr : in.data(), static_cast<ULONG>(in.size()),
        out.empty() ? nullptr : out.data(), outputLength, TRUE, &event, &statusBlock);
    InternalReply reply;
    if (irp == nullptr) {
        // The reply still says STATUS_PENDING with 0 bytes, which marks a request that was never
        // sent.
        return reply;
    }
    IofCallDriver(fdo(), irp);
    // Waits even if the driver completed at once; the final status is taken from the status block,
    // not from the call's return value.
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    reply.status = statusBlock.Status;
    reply.bytes = statusBlock.Information;
    // The driver may report more than fits: 40 bytes for a 16-byte buffer give 16 bytes of data,
    // while bytes stays 40.
    out.resize(reply.bytes < out.size() ? reply.bytes : out.size());
    reply.data = std::move(out);
    return reply;
}

std::unique_ptr<KxDriverTestBench::PendingRequest>
KxDriverTestBench::sendInternal(ULONG code, const std::vector<std::uint8_t>& input,
                                ULONG outputLength) const {
    // On the heap, so the addresses given to the IRP stay fixed when the owner moves the pointer.
    // The caller must keep the object until the request completes.
    auto pending = std::make_unique<PendingRequest>();
    KeInitializeEvent(&pending->m_event, NotificationEvent, FALSE);
    pending->m_statusBlock = IO_STATUS_BLOCK{STATUS_PENDING, 0};
    pending->m_input = input;
    pending->m_output.assign(outputLength, 0);
    PIRP irp = IoBuildDeviceIoControlRequest(code, fdo(),
                                             pending->m_input.empty() ? nullptr : pending->m_input.data(),
                                             static_cast<ULONG>(pending->m_input.size()),
                                             pending->m_output.empty() ? nullptr : pending->m_output.data(),
                                             outputLength, TRUE, &pending->m_event, &pending->m_statusBlock);
    if (irp == nullptr) {
        return nullptr;
    }
    IofCallDriver(fdo(), irp);
    return pending;
}

bool KxDriverTestBench::PendingRequest::done() {
    // A zero timeout makes the wait a poll. The notification event stays signalled, so polling
    // does not use up the completion that wait() needs.
    LARGE_INTEGER now{};
    return KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS;
}

KxDriverTestBench::InternalReply KxDriverTestBench::PendingRequest::wait() {
    KeWaitForSingleObject(&m_event, Executive, KernelMode, FALSE, nullptr);
    InternalReply reply;
    reply.status = m_statusBlock.Status;
    reply.bytes = m_statusBlock.Information;
    // Copied rather than moved, so a second wait() gives the same reply.
    reply.data.assign(m_output.begin(),
                      m_output.begin() + (reply.bytes < m_output.size() ? reply.bytes : m_output.size()));
    return reply;
}
