#pragma once
// The framework's objects behind the handles, shared by its parts and the kernel host.

#include "platform/kernel/KxDpcThread.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfRequest.h"
#include "platform/kernel/WdfUsb.h"
#include "platform/kernel/internal/KxSpinMutex.h"
#include "platform/win32/WinRegistryStore.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class KxWdfType { Driver, Device, Queue, Request, FileObject, IoTarget, Memory, Key, UsbInterface };

class KxWdfObject {
public:
    explicit KxWdfObject(KxWdfType type) : m_type(type) {}
    virtual ~KxWdfObject();
    KxWdfObject(const KxWdfObject&) = delete;
    KxWdfObject& operator=(const KxWdfObject&) = delete;

    KxWdfType m_type;
    KxWdfObject* m_parent = nullptr;
    std::vector<KxWdfObject*> m_children;
    // The size of m_children, changed with it under the tree's lock and read without it.
    std::atomic<std::size_t> m_childCount{0};
    struct Context {
        const WDF_OBJECT_CONTEXT_TYPE_INFO* info;
        void* memory;
    };
    std::vector<Context> m_contexts;
    PFN_WDF_OBJECT_CONTEXT_CLEANUP m_cleanup = nullptr;
    PFN_WDF_OBJECT_CONTEXT_DESTROY m_destroy = nullptr;
    // Made in memory the object does not own (an IRP's request room): destroyed, not freed.
    bool m_inPlace = false;

    // What the type must undo after its children and its cleanup callback are gone.
    virtual void teardown() {}
};

// The lock of the object tree: parents and children change under it, and so does the request
// layer's list of live requests.
KxSpinMutex& kxWdfTreeLock();
// Takes the attributes (callbacks, context, parent, else `defaultParent`); false without memory.
// `underTreeLock` runs with the tree's lock held once the object is linked to its parent.
bool kxWdfAttach(KxWdfObject* object, PWDF_OBJECT_ATTRIBUTES attributes, KxWdfObject* defaultParent,
                 void (*underTreeLock)(KxWdfObject* object) = nullptr);
void kxWdfDelete(KxWdfObject* object);
// The last two steps of a delete, for a caller that unlinks the object in a tree-lock section of
// its own: taking the object from its parent (with the tree's lock held), then its destroy
// callback and its memory.
void kxWdfUnlinkLocked(KxWdfObject* object);
void kxWdfDestroy(KxWdfObject* object);

template <class T, class H> T* kxWdf(H handle) {
    return reinterpret_cast<T*>(handle);
}
template <class H, class T> H kxHandle(T* object) {
    return reinterpret_cast<H>(static_cast<KxWdfObject*>(object));
}

class KxWdfDevice;
class KxWdfQueue;

class KxWdfDriver : public KxWdfObject {
public:
    KxWdfDriver() : KxWdfObject(KxWdfType::Driver) {}
    PDRIVER_OBJECT m_wdm = nullptr;
    WDF_DRIVER_CONFIG m_config{};
    std::u16string m_registryPath;
};

class KxWdfFileObject : public KxWdfObject {
public:
    KxWdfFileObject() : KxWdfObject(KxWdfType::FileObject) {}
    KxWdfDevice* m_device = nullptr;
    PFILE_OBJECT m_wdm = nullptr;
};

class KxWdfIoTarget : public KxWdfObject {
public:
    KxWdfIoTarget() : KxWdfObject(KxWdfType::IoTarget) {}
    KxWdfDevice* m_device = nullptr; // whose DPC thread runs the completions
    PDEVICE_OBJECT m_target = nullptr;
    // Guarded by the clock's mutex: a stopped target refuses sends; requests sent and not yet
    // through their completion routine.
    bool m_stopped = false;
    ULONG m_sent = 0;
    // Completions posted to the DPC thread and not yet finished with the target.
    ULONG m_completing = 0;
    // Bulk and interrupt pipes: a completion the bus makes inside a sender's call runs on that
    // sender's thread once the call returns, in place of a hand-off to the DPC thread.
    bool m_completesInSender = false;
    // Guarded by the clock's mutex: the sender's list that holds this target's completions, so a
    // later one queues behind them.
    void* m_inSender = nullptr;

    void teardown() override;
};

class KxWdfMemory : public KxWdfObject {
public:
    KxWdfMemory() : KxWdfObject(KxWdfType::Memory) {}
    void teardown() override;
    void* m_buffer = nullptr;
    SIZE_T m_size = 0;
    ULONG m_tag = 0;
    bool m_owned = false;
};

class KxWdfKey : public KxWdfObject {
public:
    explicit KxWdfKey(std::u16string path) : KxWdfObject(KxWdfType::Key), m_store(std::move(path)) {}
    // The same store the user-mode registry calls read.
    WinRegistryStore m_store;
};

class KxWdfRequest : public KxWdfObject {
public:
    KxWdfRequest() : KxWdfObject(KxWdfType::Request) {}
    void teardown() override;

    KxWdfDevice* m_device = nullptr;
    PIRP m_irp = nullptr;
    bool m_incoming = false;
    KxWdfQueue* m_queue = nullptr;
    KxWdfFileObject* m_file = nullptr;
    WDF_REQUEST_TYPE m_requestType = WdfRequestTypeOther;
    ULONG_PTR m_information = 0;
    NTSTATUS m_status = STATUS_SUCCESS;
    PFN_WDF_REQUEST_CANCEL m_cancel = nullptr;
    // On the live list; changed under its lock, read without it by the request's own teardown.
    std::atomic<bool> m_live{false};

    // Requests the driver made and sends.
    PFN_WDF_REQUEST_COMPLETION_ROUTINE m_completion = nullptr;
    WDFCONTEXT m_completionContext = nullptr;
    KxWdfIoTarget* m_target = nullptr;
    WDF_REQUEST_COMPLETION_PARAMS m_params{};
    void* m_outputBuffer = nullptr;
    SIZE_T m_outputLength = 0;
    SIZE_T m_inputLength = 0;
    // Guarded by the clock's mutex.
    bool m_outstanding = false;
    bool m_done = false;
    bool m_timedOut = false;
    bool m_synchronous = false;
    std::uint64_t m_timerTicket = 0;

    // A request formatted for a URB: the URB (the request's own or the driver's), and what the
    // USB layer fills in at the completion.
    PURB m_urb = nullptr;
    std::unique_ptr<URB> m_ownUrb;
    void (*m_urbCompleted)(KxWdfRequest* request) = nullptr;
    WDF_USB_REQUEST_COMPLETION_PARAMS m_usbParams{};
};

// Formats `request` for an internal IOCTL_INTERNAL_USB_SUBMIT_URB to `target`.
NTSTATUS kxWdfFormatUrb(KxWdfRequest* request, KxWdfIoTarget* target, PURB urb);

class KxWdfQueue : public KxWdfObject {
public:
    KxWdfQueue() : KxWdfObject(KxWdfType::Queue) {}
    void teardown() override;

    // Presents the request (parallel) or keeps it (manual, at the head when `atHead`).
    void add(KxWdfRequest* request, bool atHead);
    // Takes every request of `file` that waits in the queue and cancels it.
    void cancelFile(KxWdfFileObject* file);
    // Completes a request taken from the queue as cancelled, through EvtIoCanceledOnQueue if set.
    void cancelled(KxWdfRequest* request);

    KxWdfDevice* m_device = nullptr;
    WDF_IO_QUEUE_CONFIG m_config{};
    KSPIN_LOCK m_lock = 0;
    std::deque<KxWdfRequest*> m_waiting;
};

struct WDFDEVICE_INIT {
    KxWdfDriver* driver = nullptr;
    PDEVICE_OBJECT physicalDevice = nullptr;
    WDF_PNPPOWER_EVENT_CALLBACKS pnp{};
    bool hasRequestAttributes = false;
    WDF_OBJECT_ATTRIBUTES requestAttributes{};
    WDF_FILEOBJECT_CONFIG fileConfig{};
    bool hasFileAttributes = false;
    WDF_OBJECT_ATTRIBUTES fileAttributes{};
    WDF_DEVICE_IO_TYPE ioType = WdfDeviceIoBuffered;
    ULONG deviceType = FILE_DEVICE_UNKNOWN;
    PFN_WDF_IO_IN_CALLER_CONTEXT inCallerContext = nullptr;
    bool powerPolicyOwner = true;
    bool filter = false;
};

class KxWdfDevice : public KxWdfObject {
public:
    KxWdfDevice() : KxWdfObject(KxWdfType::Device) {}
    void teardown() override;

    KxWdfDriver* m_driver = nullptr;
    PDEVICE_OBJECT m_fdo = nullptr;
    PDEVICE_OBJECT m_lower = nullptr;
    WDFDEVICE_INIT m_init;
    WDF_DEVICE_PNP_CAPABILITIES m_capabilities{};
    struct Interface {
        GUID interfaceClass;
        std::u16string referenceString;
    };
    std::vector<Interface> m_interfaces;
    KxWdfQueue* m_defaultQueue = nullptr;
    std::map<WDF_REQUEST_TYPE, KxWdfQueue*> m_dispatch;
    std::vector<KxWdfQueue*> m_queues;
    KxWdfIoTarget* m_ioTarget = nullptr;
    // Started by the first completion or timer posted to it, so a device that sends nothing keeps
    // no idle thread waking at every change of the platform's waitable state.
    KxDpcThread& dpc();

private:
    std::once_flag m_dpcStarted;
    std::unique_ptr<KxDpcThread> m_dpc;
};

// Sets the calling thread's current device for the span of a framework callback.
class KxWdfDeviceScope {
public:
    explicit KxWdfDeviceScope(KxWdfDevice* device);
    ~KxWdfDeviceScope();
    KxWdfDeviceScope(const KxWdfDeviceScope&) = delete;
    KxWdfDeviceScope& operator=(const KxWdfDeviceScope&) = delete;

private:
    void* m_previous;
};

// The framework's dispatch of every IRP that reaches one of its devices.
NTSTATUS kxWdfDispatch(PDEVICE_OBJECT device, PIRP irp);
// Sends the request to the queue configured for its type, else the default queue.
void kxWdfEnqueue(KxWdfDevice* device, KxWdfRequest* request);
KxWdfRequest* kxWdfIncomingRequest(KxWdfDevice* device, PIRP irp);
void kxWdfDriverUnload(PDRIVER_OBJECT driver);
