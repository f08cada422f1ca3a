/*
 * Loads driver modules, builds a device stack above a physical device made here, takes the stack
 * through start, restart and removal, and turns opens and control requests of the Win32 device
 * layer into IRPs. addDevice() lets the drivers attach, runs the start callbacks and publishes the
 * interfaces; a Provider then opens File objects, whose control requests enter at the top of the
 * stack and return through controlCompleted(). g_pnpMutex covers g_devices and g_drivers. A
 * removed device stays in g_devices until its last handle closes, and the drivers stay loaded
 * until no device is left.
 */
#include "platform/kernel/KxKernelHost.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/kernel/internal/KxWdfInternal.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinDeviceFile.h"
#include "platform/win32/WinDeviceProvider.h"
#include "platform/win32/WinDeviceRequest.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>

namespace {

// Held by unique_ptr in g_drivers, so its address stays put while the vector grows: the driver
// keeps pointers to `object`, and the object's DriverName points into `name`, which must not
// change after loading.
struct LoadedDriver {
    std::u16string fileName; // lower case, "x.sys"
    HMODULE module = nullptr;
    // The key for the thread wait and the pool check at unload; when dladdr() finds nothing it
    // stays null and both are skipped.
    const void* moduleBase = nullptr;
    DRIVER_OBJECT object{};
    DRIVER_EXTENSION extension{};
    std::u16string name;         // "\Driver\x"
    std::u16string registryPath; // "\Registry\Machine\System\CurrentControlSet\Services\x"
};

class Provider;

// Owned by g_devices. The physical device's extension, each Provider and each File hold plain
// pointers to it, which is why deletion waits for openHandles to reach 0.
struct HostDevice {
    KxKernelHost::DeviceId id = 0;
    KxKernelHost::DeviceSpec deviceSpec;
    PDEVICE_OBJECT pdo = nullptr;
    std::vector<std::u16string> interfacePaths;
    // Written with both mutexes held, so a reader needs just one of them: open() reads it under
    // g_handlesMutex, the PnP operations under g_pnpMutex.
    bool removed = false;
    bool started = false;
    ULONG openHandles = 0; // guarded by g_handlesMutex
};

// PnP operations run one at a time; handle counts have a lock of their own, never held across a
// driver callback.
std::recursive_mutex g_pnpMutex;
std::mutex g_handlesMutex;
std::map<KxKernelHost::DeviceId, std::unique_ptr<HostDevice>> g_devices;
std::vector<std::unique_ptr<LoadedDriver>> g_drivers;
// Starts at 1 because addDevice() returns 0 for failure.
KxKernelHost::DeviceId g_nextId = 1;

// Fills the whole dispatch table before DriverEntry runs, so a major function the driver does not
// set still completes its IRP instead of calling a null pointer.
NTSTATUS invalidRequest(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The bottom of each stack. The device extension holds one pointer, the HostDevice, stored by
// addDevice() right after the physical device is created. When the spec has a bus function,
// completing the IRP is left to it.
NTSTATUS busDispatch(PDEVICE_OBJECT pdo, PIRP irp) {
    auto* device = *static_cast<HostDevice**>(pdo->DeviceExtension);
    if (device->deviceSpec.bus) {
        return device->deviceSpec.bus(pdo, irp);
    }
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_SUPPORTED;
}

// One driver object shared by the physical devices of all stacks, made on first use and kept for
// the life of the process.
DRIVER_OBJECT& busDriver() {
    static DRIVER_OBJECT* driver = [] {
        auto* object = new DRIVER_OBJECT{};
        for (PDRIVER_DISPATCH& dispatch : object->MajorFunction) {
            dispatch = busDispatch;
        }
        return object;
    }();
    return *driver;
}

// Borrows the characters, so `text` must outlive `target` unchanged. The lengths are bytes, and
// the maximum also counts the terminator: "\Driver\x" has 9 characters, giving Length 18 and
// MaximumLength 20.
void setText(UNICODE_STRING& target, const std::u16string& text) {
    target.Buffer = const_cast<WCHAR*>(text.c_str());
    target.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
    target.MaximumLength = static_cast<USHORT>(target.Length + sizeof(WCHAR));
}

std::u16string lower(std::u16string text) {
    for (char16_t& c : text) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return text;
}

void log(const std::string& text) {
    OutputDebugStringA(("KxKernelHost::" + text).c_str());
}

// Returns the driver already loaded under this name, whatever its ASCII case, so DriverEntry runs
// once however many devices use it; `status` is left untouched then. A failure returns null with
// `status` set and adds nothing to g_drivers. Needs g_pnpMutex.
LoadedDriver* loadDriver(const std::u16string& fileName, NTSTATUS& status) {
    const std::u16string key = lower(fileName);
    for (auto& driver : g_drivers) {
        if (driver->fileName == key) {
            return driver.get();
        }
    }
    // Only a plain file name: a driver comes from the drivers folder and nowhere else.
    if (key.empty() || key.find_first_of(u"\\/") != std::u16string::npos || key == u"." || key == u"..") {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    const std::u16string path =
        WinPathFromHost(WinMachineRoot() + "/Windows/System32/drivers/" + WinUtf16ToUtf8(fileName));
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        log("loadDriver() - cannot load " + WinUtf16ToUtf8(fileName));
        status = STATUS_OBJECT_NAME_NOT_FOUND;
        return nullptr;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(GetProcAddress(module, "DriverEntry"));
    if (entry == nullptr) {
        log("loadDriver() - no DriverEntry in " + WinUtf16ToUtf8(fileName));
        FreeLibrary(module);
        status = STATUS_INVALID_PARAMETER;
        return nullptr;
    }
    auto driver = std::make_unique<LoadedDriver>();
    driver->fileName = key;
    driver->module = module;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(entry), &info) != 0) {
        driver->moduleBase = info.dli_fbase;
    }
    // The service name is the file name up to its last dot: "x.sys" gives "x". Without a dot,
    // rfind() returns npos and substr() takes the whole name.
    std::u16string base = fileName.substr(0, fileName.rfind(u'.'));
    driver->name = u"\\Driver\\" + base;
    driver->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + base;
    // Linked before DriverEntry, which stores its AddDevice routine through this pointer;
    // addDevice() reads it from the extension later.
    driver->object.DriverExtension = &driver->extension;
    driver->extension.DriverObject = &driver->object;
    setText(driver->object.DriverName, driver->name);
    for (PDRIVER_DISPATCH& dispatch : driver->object.MajorFunction) {
        dispatch = invalidRequest;
    }
    // This structure is gone after the call, but its buffer belongs to `driver` and lasts as long
    // as the driver is loaded.
    UNICODE_STRING registryPath;
    setText(registryPath, driver->registryPath);
    status = entry(&driver->object, &registryPath);
    if (!NT_SUCCESS(status)) {
        log("loadDriver() - DriverEntry of " + WinUtf16ToUtf8(fileName) + " failed");
        // As in WDM, a DriverEntry that fails gets no DriverUnload call and has to undo its own
        // work first.
        FreeLibrary(module);
        return nullptr;
    }
    g_drivers.push_back(std::move(driver));
    return g_drivers.back().get();
}

// Unloads in the reverse of load order. The order for each driver matters: DriverUnload first, as
// it may end the driver's threads and free its pool, then the wait for threads, then the pool
// check, and FreeLibrary last because all of the driver's code must stay mapped until then.
void unloadDrivers() {
    while (!g_drivers.empty()) {
        std::unique_ptr<LoadedDriver> driver = std::move(g_drivers.back());
        g_drivers.pop_back();
        if (driver->object.DriverUnload != nullptr) {
            driver->object.DriverUnload(&driver->object);
        }
        if (driver->moduleBase != nullptr) {
            kxWaitModuleThreads(driver->moduleBase);
            kxPoolCheckModuleUnload(driver->moduleBase, WinUtf16ToUtf8(driver->fileName));
        }
        FreeLibrary(driver->module);
    }
}

// The framework devices of the stack, bottom first.
std::vector<KxWdfDevice*> frameworkDevices(const HostDevice& device) {
    // A copy of the links rather than a live walk, since deleteDevice() deletes the devices while
    // going through the list. The physical device is left out, as the walk starts above it.
    std::vector<KxWdfDevice*> devices;
    for (PDEVICE_OBJECT at = device.pdo->AttachedDevice; at != nullptr; at = at->AttachedDevice) {
        if (at->KxFramework != nullptr) {
            devices.push_back(static_cast<KxWdfDevice*>(at->KxFramework));
        }
    }
    return devices;
}

// The WDM devices of the stack (those without a framework device), bottom first.
std::vector<PDEVICE_OBJECT> wdmDevices(const HostDevice& device) {
    // Copied for the same reason: a driver detaches and deletes its device while handling
    // IRP_MN_REMOVE_DEVICE, which would break a walk along AttachedDevice.
    std::vector<PDEVICE_OBJECT> devices;
    for (PDEVICE_OBJECT at = device.pdo->AttachedDevice; at != nullptr; at = at->AttachedDevice) {
        if (at->KxFramework == nullptr) {
            devices.push_back(at);
        }
    }
    return devices;
}

NTSTATUS callAndWait(PDEVICE_OBJECT top, PIRP irp);

// Sends one PnP request straight to `device` instead of to the top of the stack, and returns once
// it is completed.
NTSTATUS pnpRequest(PDEVICE_OBJECT device, UCHAR minor) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The starting status WDM asks for in a PnP IRP: a driver that does not handle the request
    // passes it on unchanged, and the sender can tell that nobody answered.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_PNP;
    next->MinorFunction = minor;
    const NTSTATUS status = callAndWait(device, irp);
    IoFreeIrp(irp);
    return status;
}

// The statuses are dropped on purpose of the order alone: these requests take a stack down, and a
// driver's refusal must not keep the devices below from getting theirs.
void pnpRequestTopDown(const HostDevice& device, UCHAR minor) {
    std::vector<PDEVICE_OBJECT> devices = wdmDevices(device);
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        pnpRequest(*it, minor);
    }
}

// Goes bottom first, so a device starts after those it relies on. The first failure ends the walk
// and leaves the devices above it without a start request.
NTSTATUS startWdmDevices(const HostDevice& device) {
    for (PDEVICE_OBJECT wdm : wdmDevices(device)) {
        const NTSTATUS status = pnpRequest(wdm, IRP_MN_START_DEVICE);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}

// Each framework device gets PrepareHardware and D0Entry before the next one up gets either, so an
// upper driver finds the lower one already running. A callback that is not set counts as success.
// The first failure ends the start; cleaning up is the caller's task.
NTSTATUS prepareAndEnter(const HostDevice& device) {
    for (KxWdfDevice* wdf : frameworkDevices(device)) {
        KxWdfDeviceScope scope(wdf);
        const WDF_PNPPOWER_EVENT_CALLBACKS& pnp = wdf->m_init.pnp;
        WDFDEVICE handle = kxHandle<WDFDEVICE>(wdf);
        NTSTATUS status = pnp.EvtDevicePrepareHardware != nullptr
                              ? pnp.EvtDevicePrepareHardware(handle, nullptr, nullptr)
                              : STATUS_SUCCESS;
        if (NT_SUCCESS(status) && pnp.EvtDeviceD0Entry != nullptr) {
            // The argument is the power state the device comes from. It is the same after a
            // restart, since exitD0() named D3Final as the target.
            status = pnp.EvtDeviceD0Entry(handle, WdfPowerDeviceD3Final);
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return startWdmDevices(device);
}

// Undoes prepareAndEnter() in reverse: the WDM devices first, then the framework devices from the
// top down. A surprise removal changes the PnP request and adds SurpriseRemoval just before the
// same device's D0Exit.
void exitD0(const HostDevice& device, bool surprise) {
    pnpRequestTopDown(device, surprise ? IRP_MN_SURPRISE_REMOVAL : IRP_MN_STOP_DEVICE);
    std::vector<KxWdfDevice*> devices = frameworkDevices(device);
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        KxWdfDeviceScope scope(*it);
        const WDF_PNPPOWER_EVENT_CALLBACKS& pnp = (*it)->m_init.pnp;
        if (surprise && pnp.EvtDeviceSurpriseRemoval != nullptr) {
            pnp.EvtDeviceSurpriseRemoval(kxHandle<WDFDEVICE>(*it));
        }
        if (pnp.EvtDeviceD0Exit != nullptr) {
            pnp.EvtDeviceD0Exit(kxHandle<WDFDEVICE>(*it), WdfPowerDeviceD3Final);
        }
    }
}

// Kept apart from exitD0() because open handles can delay it: D0Exit runs at removal, this step
// only once the last handle has closed. Needs g_pnpMutex, as the stack must not change meanwhile.
void releaseHardware(const HostDevice& device) {
    std::vector<KxWdfDevice*> devices = frameworkDevices(device);
    for (auto it = devices.rbegin(); it != devices.rend(); ++it) {
        KxWdfDeviceScope scope(*it);
        if ((*it)->m_init.pnp.EvtDeviceReleaseHardware != nullptr) {
            (*it)->m_init.pnp.EvtDeviceReleaseHardware(kxHandle<WDFDEVICE>(*it), nullptr);
        }
    }
}

// Deletes the stack top down and, with the last device, every driver.
void deleteDevice(KxKernelHost::DeviceId id) {
    // The caller holds g_pnpMutex and `id` must be in the map, since the iterator is used
    // unchecked.
    auto it = g_devices.find(id);
    HostDevice& device = *it->second;
    pnpRequestTopDown(device, IRP_MN_REMOVE_DEVICE);
    std::vector<KxWdfDevice*> devices = frameworkDevices(device);
    for (auto wdf = devices.rbegin(); wdf != devices.rend(); ++wdf) {
        // A system thread of the device could still use it after deletion, so this ends in a bug
        // check instead of a wait.
        if (kxDeviceThreads(*wdf) > 0) {
            KxBugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, "device deleted while its system thread runs");
        }
        kxWdfDelete(*wdf);
    }
    // The physical device goes last, as the rest of the stack was attached above it.
    IoDeleteDevice(device.pdo);
    // Destroys the HostDevice, so neither `device` nor a caller's reference to it may be used from
    // here on.
    g_devices.erase(it);
    if (g_devices.empty()) {
        unloadDrivers();
    }
}

// Gives back the count Provider::open() took, for a closed file and for a refused open alike. The
// last handle of a removed device finishes the removal that removeDevice() had to leave open.
void handleClosed(HostDevice* device) {
    bool last = false;
    {
        // Let go before g_pnpMutex is taken. removeDevice() takes g_handlesMutex while holding
        // g_pnpMutex, so holding both in the opposite order here could deadlock.
        std::lock_guard<std::mutex> lock(g_handlesMutex);
        last = --device->openHandles == 0;
    }
    std::lock_guard<std::recursive_mutex> lock(g_pnpMutex);
    if (last && device->removed && g_devices.count(device->id) == 1) {
        releaseHardware(*device);
        deleteDevice(device->id);
    }
}

// Sends an IRP the kernel made and waits for it to come back; the caller frees it.
struct Waiter {
    // Read and written under the kernel lock.
    bool done = false;
};

// Sets the flag and notifies under the lock the waiting thread tests it with, so the wakeup cannot
// fall between its test and its sleep. The Waiter is on that thread's stack and may be gone once
// the lock is released.
void signalWaiter(PIRP, PVOID context) {
    KxKernelLock lock;
    static_cast<Waiter*>(context)->done = true;
    kxKernelNotify();
}

// The result is read from the IRP, because IofCallDriver() may return STATUS_PENDING. An IRP
// completed inside the call has already set `done` when the wait begins. There is no deadline, and
// PnP callers hold g_pnpMutex meanwhile, so a driver must not need another thread to enter a PnP
// operation before it completes the IRP.
NTSTATUS callAndWait(PDEVICE_OBJECT top, PIRP irp) {
    Waiter waiter;
    irp->KxOnCompleted = signalWaiter;
    irp->KxOnCompletedContext = &waiter;
    IofCallDriver(top, irp);
    KxKernelLock lock;
    kxKernelWait(lock, KxClock::kNoDeadline, [&waiter] { return waiter.done; });
    return irp->IoStatus.Status;
}

// Carries create, cleanup and close. Unlike the PnP requests these go to the top of the stack, so
// each driver in it can see the file come and go.
NTSTATUS fileRequest(PDEVICE_OBJECT top, PFILE_OBJECT file, UCHAR major) {
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->FileObject = file;
    const NTSTATUS status = callAndWait(top, irp);
    IoFreeIrp(irp);
    return status;
}

// One control request of a handle on its way, kept in the IRP's own block. The IRP, the
// handle's cancel routine and the sending call each hold the block once. The caller of
// DeviceIoControl keeps the request until it is completed or cancelled, which covers every
// completion inside the sending call; only an IRP that outlives that call makes the block keep
// the request too, since a close may cancel it and let it go while the driver still has the IRP.
struct Pending {
    WinDeviceRequest* request = nullptr;
    // Empty for an IRP that completes inside the sending call, which spares that path the
    // reference count.
    std::shared_ptr<WinDeviceRequest> keep;
    PIRP irp = nullptr;
    std::atomic<int> holds{3};
    // Set with release order after the request got its result; cancelPending() and the sending
    // call read it with acquire order.
    std::atomic<bool> done{false};
    // What setCancelRoutine() returned. When false, the routine will not run and its hold has to
    // be dropped by the completion.
    bool cancelHeld = false;
    // Completed on the sending thread inside IofCallDriver with the cancel routine out of the
    // way: the block is the sending call's alone, which frees it without an exchange.
    bool completedInCall = false;
};

// The block whose IRP the calling thread is sending, while IofCallDriver runs.
thread_local Pending* t_sending __attribute__((tls_model("initial-exec"))) = nullptr;

// Rounds up to the strictest ordinary alignment. With an alignment of 16, 40 gives 55 / 16 * 16 =
// 48, and 48 stays 48.
constexpr std::size_t roundUp(std::size_t size) {
    return (size + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);
}

// The block after the IRP's stack locations: the Pending, room for the framework request the
// driver's device makes for the IRP (deleted at its completion, before the IRP is back), then
// the system buffer.
constexpr std::size_t kRequestOffset = roundUp(sizeof(Pending));
constexpr std::size_t kBufferOffset = kRequestOffset + roundUp(sizeof(KxWdfRequest));
static_assert(alignof(KxWdfRequest) <= alignof(std::max_align_t), "the request room fits any alignment");

// fetch_sub() returns the count before the subtraction, so equality means these were the last
// holds. From 3, a completion dropping 2 sees 3 and leaves; the sender dropping 1 then sees 1 and
// frees. The IRP pointer is read first because the Pending lives inside the IRP's block and is
// destroyed before it.
void releasePending(Pending* pending, int holds) {
    if (pending->holds.fetch_sub(holds, std::memory_order_acq_rel) == holds) {
        PIRP irp = pending->irp;
        pending->~Pending();
        IoFreeIrp(irp);
    }
}

// Runs when the driver has completed the IRP, on whatever thread that happens. It passes the
// result to the request and then settles who frees the block. The request is not touched after
// complete(), since its owner may let go of it from then on.
void controlCompleted(PIRP irp, PVOID context) {
    auto* pending = static_cast<Pending*>(context);
    const NTSTATUS status = irp->IoStatus.Status;
    const DWORD error = KxWin32ErrorFromNtStatus(status);
    WinDeviceRequest* request = pending->request;
    const ULONG outputLength = request->outputSize();
    bool completed = false;
    if (error == ERROR_SUCCESS) {
        // Caps the driver's byte count at the caller's output size: with room for 16 bytes and 24
        // reported, 16 are returned. A larger count could read beyond the system buffer.
        const ULONG_PTR bytes =
            irp->IoStatus.Information < outputLength ? irp->IoStatus.Information : outputLength;
        completed = request->complete(error, irp->AssociatedIrp.SystemBuffer, static_cast<DWORD>(bytes));
    } else {
        completed = request->complete(error);
    }
    pending->done.store(true, std::memory_order_release);
    // A completion that found the request pending dropped its cancel routine, which can no
    // longer run; otherwise the cancel took the routine, which lets go of its own hold.
    const bool cancelGone = completed || !pending->cancelHeld;
    // The comparison fails on another thread and also when this thread is already sending a nested
    // request; both take the counted path below.
    if (cancelGone && t_sending == pending) {
        pending->completedInCall = true;
        return;
    }
    // Two holds when the cancel routine can no longer run, its own and the completion's; one when
    // cancelPending() has run or will run and drops its own.
    releasePending(pending, cancelGone ? 2 : 1);
}

// Only asks the driver to give the IRP up; the IRP still comes back through controlCompleted().
// The routine's hold keeps the block alive during IoCancelIrp(), even if the IRP completes at that
// moment. It may run before the IRP is sent, which then goes out already marked as cancelled.
void cancelPending(void* context) {
    auto* pending = static_cast<Pending*>(context);
    if (!pending->done.load(std::memory_order_acquire)) {
        IoCancelIrp(pending->irp);
    }
    releasePending(pending, 1);
}

// One open handle. It owns the FILE_OBJECT and the name that object points into, and its count in
// openHandles keeps the device and the stack alive until close().
class File : public WinDeviceFile {
public:
    File(HostDevice* device, PDEVICE_OBJECT top, PFILE_OBJECT file, std::unique_ptr<std::u16string> name)
        : m_device(device), m_top(top), m_file(file), m_name(std::move(name)) {}
    ~File() override { delete m_file; }

    void control(const std::shared_ptr<WinDeviceRequest>& request) override {
        const std::vector<BYTE>& input = request->input();
        // Input and output share one system buffer, sized for the larger: 8 bytes in and 64 out
        // give 64, where the driver reads the first 8 and may overwrite them with its answer.
        const std::size_t length = std::max<std::size_t>(input.size(), request->outputSize());
        void* extra = nullptr;
        // Only the IRP is zeroed. The Pending and the request room get their constructors; the
        // system buffer is left as the I/O manager leaves it: past the input only the bytes the
        // driver reports writing are read back, and a callback request's output is large
        // (zeroing it cost more than the rest of the request).
        PIRP irp = kxAllocateIrp(m_top->StackSize, kBufferOffset + length, &extra, 0);
        if (irp == nullptr) {
            request->complete(ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
        auto* pending = new (extra) Pending;
        pending->request = request.get();
        pending->irp = irp;
        irp->KxRequestRoom = static_cast<char*>(extra) + kRequestOffset;
        // With neither input nor output the pointer stays null, as the IRP was zeroed.
        if (length > 0) {
            irp->AssociatedIrp.SystemBuffer = static_cast<char*>(extra) + kBufferOffset;
        }
        if (!input.empty()) {
            std::memcpy(irp->AssociatedIrp.SystemBuffer, input.data(), input.size());
        }
        // Marks the request as coming from a user-mode caller, which drivers may check before they
        // trust pointers or grant access.
        irp->RequestorMode = UserMode;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        next->FileObject = m_file;
        next->Parameters.DeviceIoControl.IoControlCode = request->controlCode();
        next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
        next->Parameters.DeviceIoControl.OutputBufferLength = request->outputSize();
        irp->KxOnCompleted = controlCompleted;
        irp->KxOnCompletedContext = pending;
        // A close on another thread may run the routine at once.
        pending->cancelHeld = request->setCancelRoutine(cancelPending, pending);
        // A driver may send another control request from its dispatch routine on this thread, so
        // the outer block is put back afterwards.
        Pending* const outer = t_sending;
        t_sending = pending;
        IofCallDriver(m_top, irp);
        t_sending = outer;
        // A plain flag is enough, as it is set on this same thread while IofCallDriver() runs. All
        // three holds are accounted for then, so the block is freed directly.
        if (pending->completedInCall) {
            pending->~Pending();
            IoFreeIrp(irp);
            return;
        }
        // Not back yet, or back on another thread: a completion still to come needs the request.
        if (!pending->done.load(std::memory_order_acquire)) {
            pending->keep = request;
        }
        // Must come after `keep` is set: once this hold is gone, a completion on another thread
        // may free the block.
        releasePending(pending, 1);
    }

    // Cleanup comes before close, as WDM requires. handleClosed() comes last because it may delete
    // the stack that m_top belongs to, and m_device with it.
    void close() override {
        fileRequest(m_top, m_file, IRP_MJ_CLEANUP);
        fileRequest(m_top, m_file, IRP_MJ_CLOSE);
        handleClosed(m_device);
    }

private:
    HostDevice* m_device;
    PDEVICE_OBJECT m_top;
    PFILE_OBJECT m_file;
    // Held by pointer so that handing it over from open() leaves the characters where
    // FileName.Buffer points; moving a short string by value would move them.
    std::unique_ptr<std::u16string> m_name;
};

// Serves the opens of one published interface. removeDevice() takes it out of the device tree
// before it marks the device removed.
class Provider : public WinDeviceProvider {
public:
    Provider(HostDevice* device, std::u16string referenceString)
        : m_device(device), m_reference(std::move(referenceString)) {}

    std::shared_ptr<WinDeviceFile> open(const std::u16string&, const std::u16string& fileName, DWORD,
                                        DWORD& error) override {
        // An open without a file name gets the interface's reference string instead: "wave"
        // becomes "\wave", so the driver can tell from FileName which interface was opened.
        auto name = std::make_unique<std::u16string>(
            fileName.empty() && !m_reference.empty() ? u"\\" + m_reference : fileName);
        {
            // The test and the count share one lock hold, as do the mark and the read in
            // removeDevice(). So either this open is refused, or the removal sees the handle and
            // puts off the deletion.
            std::lock_guard<std::mutex> lock(g_handlesMutex);
            if (m_device->removed) {
                error = ERROR_DEVICE_NOT_CONNECTED;
                return nullptr;
            }
            ++m_device->openHandles;
        }
        PDEVICE_OBJECT top = IoGetAttachedDevice(m_device->pdo);
        auto* file = new FILE_OBJECT{};
        file->DeviceObject = top;
        setText(file->FileName, *name);
        const NTSTATUS status = fileRequest(top, file, IRP_MJ_CREATE);
        if (!NT_SUCCESS(status)) {
            // The framework keeps no file object for a refused open past its own close.
            fileRequest(top, file, IRP_MJ_CLOSE);
            delete file;
            handleClosed(m_device);
            error = KxWin32ErrorFromNtStatus(status);
            return nullptr;
        }
        return std::make_shared<File>(m_device, top, file, std::move(name));
    }

private:
    HostDevice* m_device;
    std::u16string m_reference;
};

void addInterfaces(HostDevice& device) {
    for (KxWdfDevice* wdf : frameworkDevices(device)) {
        for (const KxWdfDevice::Interface& entry : wdf->m_interfaces) {
            std::u16string path = WinDeviceTree::instance().addInterface(
                device.deviceSpec.devInst, entry.interfaceClass, entry.referenceString,
                std::make_shared<Provider>(&device, entry.referenceString));
            // An empty path leaves removeInterfaces() nothing to take back.
            if (!path.empty()) {
                device.interfacePaths.push_back(path);
            }
        }
    }
}

void removeInterfaces(HostDevice& device) {
    for (const std::u16string& path : device.interfacePaths) {
        WinDeviceTree::instance().removeInterface(path);
    }
    device.interfacePaths.clear();
}

} // namespace

// Runs the whole start under g_pnpMutex and undoes it on failure. A failed load returns early,
// before a device exists; later failures meet at the common cleanup below.
KxKernelHost::DeviceId KxKernelHost::addDevice(const DeviceSpec& deviceSpec, NTSTATUS* status) {
    std::lock_guard<std::recursive_mutex> lock(g_pnpMutex);
    NTSTATUS result = STATUS_SUCCESS;
    std::vector<LoadedDriver*> drivers;
    for (const std::u16string& name : deviceSpec.drivers) {
        LoadedDriver* driver = loadDriver(name, result);
        if (driver == nullptr) {
            // Drivers this call has already loaded would have no device to unload them later. With
            // other devices present they stay until the last one goes.
            if (g_devices.empty()) {
                unloadDrivers();
            }
            if (status != nullptr) {
                *status = result;
            }
            return 0;
        }
        drivers.push_back(driver);
    }
    auto device = std::make_unique<HostDevice>();
    device->id = g_nextId++;
    device->deviceSpec = deviceSpec;
    result = IoCreateDevice(&busDriver(), sizeof(HostDevice*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                            &device->pdo);
    // Taken before the unique_ptr moves into the map; the code below needs the device on either
    // path.
    HostDevice* raw = device.get();
    if (NT_SUCCESS(result)) {
        *static_cast<HostDevice**>(device->pdo->DeviceExtension) = raw;
        device->pdo->Flags &= ~DO_DEVICE_INITIALIZING;
        g_devices[raw->id] = std::move(device);
        for (LoadedDriver* driver : drivers) {
            if (driver->extension.AddDevice == nullptr) {
                continue;
            }
            // Called in list order, function driver first, so each driver that attaches lands on
            // top of the earlier ones.
            result = driver->extension.AddDevice(&driver->object, raw->pdo);
            if (!NT_SUCCESS(result)) {
                break;
            }
        }
        if (NT_SUCCESS(result)) {
            result = prepareAndEnter(*raw);
            if (!NT_SUCCESS(result)) {
                releaseHardware(*raw);
            }
        }
    }
    if (!NT_SUCCESS(result)) {
        log("addDevice() - the device did not start");
        // Tells a device that reached the map from one whose physical device could not be created,
        // which has no stack to delete.
        if (raw->pdo != nullptr && g_devices.count(raw->id) == 1) {
            deleteDevice(raw->id);
        } else if (g_devices.empty()) {
            unloadDrivers();
        }
        if (status != nullptr) {
            *status = result;
        }
        return 0;
    }
    raw->started = true;
    // Last, so that no open can reach the stack before its start has succeeded.
    addInterfaces(*raw);
    if (status != nullptr) {
        *status = STATUS_SUCCESS;
    }
    return raw->id;
}

// Returns false for an unknown device and for one already removed. With a handle open, the device
// leaves D0 now but stays in g_devices, and the handle's close releases and deletes it.
bool KxKernelHost::removeDevice(DeviceId id, bool surprise) {
    std::unique_lock<std::recursive_mutex> lock(g_pnpMutex);
    auto it = g_devices.find(id);
    if (it == g_devices.end() || it->second->removed) {
        return false;
    }
    HostDevice& device = *it->second;
    // First, so that the tree leads no new open to a device on its way out.
    removeInterfaces(device);
    bool unused = false;
    {
        std::lock_guard<std::mutex> handles(g_handlesMutex);
        device.removed = true;
        unused = device.openHandles == 0;
    }
    exitD0(device, surprise);
    if (unused) {
        releaseHardware(device);
        deleteDevice(id);
    }
    return true;
}

// Keeps the device objects, interfaces and open handles and repeats just the power and hardware
// steps. If the new start fails, its status is returned and the device stays in g_devices for
// removeDevice().
NTSTATUS KxKernelHost::restartDevice(DeviceId id) {
    std::lock_guard<std::recursive_mutex> lock(g_pnpMutex);
    auto it = g_devices.find(id);
    if (it == g_devices.end() || it->second->removed) {
        return STATUS_INVALID_DEVICE_STATE;
    }
    exitD0(*it->second, false);
    releaseHardware(*it->second);
    return prepareAndEnter(*it->second);
}

// Also finds a removed device that still has open handles. The lock ends with the call, so the
// pointer holds only until the device is deleted.
PDEVICE_OBJECT KxKernelHost::physicalDevice(DeviceId id) {
    std::lock_guard<std::recursive_mutex> lock(g_pnpMutex);
    auto it = g_devices.find(id);
    return it == g_devices.end() ? nullptr : it->second->pdo;
}

ULONG KxKernelHost::deviceCount() {
    std::lock_guard<std::recursive_mutex> lock(g_pnpMutex);
    return static_cast<ULONG>(g_devices.size());
}
