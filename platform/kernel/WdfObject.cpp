/*
 * Implements the object tree beneath the framework's handles, along with typed contexts, memory
 * objects and the current-device scope. kxWdfAttach gives an object its callbacks, context and
 * parent; kxWdfDelete removes its children, then runs the cleanup callback, teardown, the
 * unlinking and the destroy callback, in that order, before releasing the storage. One global lock
 * guards the parent and child links, and m_childCount mirrors the length of the child list so that
 * it can be read without the lock.
 */
#include "platform/kernel/WdfObject.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxWdfInternal.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace {

// The size is the larger of the type's own and the override: 16 with an override of 64 gives 64,
// with an override of 8 it stays 16. The memory starts zeroed.
bool addContext(KxWdfObject* object, PWDF_OBJECT_ATTRIBUTES attributes, void** memory) {
    const WDF_OBJECT_CONTEXT_TYPE_INFO* info = attributes->ContextTypeInfo;
    SIZE_T size = info->ContextSize;
    if (attributes->ContextSizeOverride > size) {
        size = attributes->ContextSizeOverride;
    }
    // Asks for at least one byte, because calloc may return null for size zero and that would look
    // like exhausted memory.
    void* context = std::calloc(1, size == 0 ? 1 : size);
    if (context == nullptr) {
        return false;
    }
    object->m_contexts.push_back(KxWdfObject::Context{info, context});
    if (memory != nullptr) {
        *memory = context;
    }
    return true;
}

} // namespace

// Contexts are freed only here, so both the cleanup and the destroy callback can still read them.
KxWdfObject::~KxWdfObject() {
    for (const Context& context : m_contexts) {
        std::free(context.memory);
    }
}

// A function-local static is built on first use, so the lock does not depend on the order in which
// globals are initialised.
KxSpinMutex& kxWdfTreeLock() {
    static KxSpinMutex lock;
    return lock;
}

// An explicit parent in the attributes overrides the default one. Failure comes only from the
// context allocation, before linking, so a failed object is in no child list; its callbacks are
// already stored, though, and run if the caller uses kxWdfDelete.
bool kxWdfAttach(KxWdfObject* object, PWDF_OBJECT_ATTRIBUTES attributes, KxWdfObject* defaultParent,
                 void (*underTreeLock)(KxWdfObject* object)) {
    KxWdfObject* parent = defaultParent;
    if (attributes != nullptr) {
        object->m_cleanup = attributes->EvtCleanupCallback;
        object->m_destroy = attributes->EvtDestroyCallback;
        if (attributes->ParentObject != nullptr) {
            parent = kxWdf<KxWdfObject>(attributes->ParentObject);
        }
        if (attributes->ContextTypeInfo != nullptr && !addContext(object, attributes, nullptr)) {
            return false;
        }
    }
    std::lock_guard<KxSpinMutex> lock(kxWdfTreeLock());
    object->m_parent = parent;
    if (parent != nullptr) {
        parent->m_children.push_back(object);
        parent->m_childCount.store(parent->m_children.size(), std::memory_order_release);
    }
    // Runs under the same lock as the linking, so others who take the lock see both steps or
    // neither.
    if (underTreeLock != nullptr) {
        underTreeLock(object);
    }
    return true;
}

void kxWdfDelete(KxWdfObject* object) {
    // An object without children (a request, mostly) skips the lock; a child attached while its
    // parent is being deleted is not deleted with it either way.
    while (object->m_childCount.load(std::memory_order_acquire) != 0) {
        KxWdfObject* youngest = nullptr;
        {
            // Held only while picking a child: the recursive delete takes this lock itself to
            // unlink that child, which also lets the loop end.
            std::lock_guard<KxSpinMutex> lock(kxWdfTreeLock());
            if (object->m_children.empty()) {
                break;
            }
            // Last attached goes first, so a child may rely on older siblings during its cleanup.
            youngest = object->m_children.back();
        }
        kxWdfDelete(youngest);
    }
    if (object->m_cleanup != nullptr) {
        object->m_cleanup(kxHandle<WDFOBJECT>(object));
    }
    // Comes after the cleanup callback, so that callback can still use what teardown releases,
    // such as a memory object's buffer.
    object->teardown();
    {
        std::lock_guard<KxSpinMutex> lock(kxWdfTreeLock());
        kxWdfUnlinkLocked(object);
    }
    kxWdfDestroy(object);
}

// The caller must hold the tree lock. The search runs backwards because deletion usually removes
// the youngest child.
void kxWdfUnlinkLocked(KxWdfObject* object) {
    if (object->m_parent != nullptr) {
        auto& siblings = object->m_parent->m_children;
        auto it = std::find(siblings.rbegin(), siblings.rend(), object);
        if (it != siblings.rend()) {
            // A reverse iterator's base is one past its element. For the last of three siblings
            // base() is end(), so stepping once more first gives the element itself.
            siblings.erase(std::next(it).base());
            object->m_parent->m_childCount.store(siblings.size(), std::memory_order_release);
        }
    }
}

void kxWdfDestroy(KxWdfObject* object) {
    if (object->m_destroy != nullptr) {
        object->m_destroy(kxHandle<WDFOBJECT>(object));
    }
    // An in-place object lives in storage it does not own, so only its destructor runs; deleting
    // it would free memory that was not allocated that way.
    if (object->m_inPlace) {
        object->~KxWdfObject();
    } else {
        delete object;
    }
}

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT object, const WDF_OBJECT_CONTEXT_TYPE_INFO* typeInfo) {
    if (object == nullptr) {
        return nullptr;
    }
    for (const KxWdfObject::Context& context : kxWdf<KxWdfObject>(object)->m_contexts) {
        // Types are matched by the address of their info record, not by name or size.
        if (context.info == typeInfo) {
            return context.memory;
        }
    }
    return nullptr;
}

NTSTATUS WdfObjectAllocateContext(WDFOBJECT object, PWDF_OBJECT_ATTRIBUTES attributes, PVOID* context) {
    if (attributes == nullptr || attributes->ContextTypeInfo == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // An object holds one context per type; asking for a second is refused, and the first stays as
    // it was.
    if (WdfObjectGetTypedContextWorker(object, attributes->ContextTypeInfo) != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return addContext(kxWdf<KxWdfObject>(object), attributes, context) ? STATUS_SUCCESS
                                                                       : STATUS_INSUFFICIENT_RESOURCES;
}

void WdfObjectDelete(WDFOBJECT object) {
    if (object != nullptr) {
        kxWdfDelete(kxWdf<KxWdfObject>(object));
    }
}

// A preallocated buffer belongs to the caller, so only an owned one goes back to the pool.
void KxWdfMemory::teardown() {
    if (m_owned) {
        ExFreePoolWithTag(m_buffer, m_tag);
    }
}

NTSTATUS WdfMemoryCreate(PWDF_OBJECT_ATTRIBUTES attributes, POOL_TYPE poolType, ULONG tag, SIZE_T size,
                         WDFMEMORY* memory, PVOID* buffer) {
    if (size == 0 || memory == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    void* block = ExAllocatePoolWithTag(poolType, size, tag);
    if (block == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* object = new KxWdfMemory;
    object->m_buffer = block;
    object->m_size = size;
    object->m_tag = tag;
    // Set before the attach, so that if attaching fails, kxWdfDelete frees the block through
    // teardown.
    object->m_owned = true;
    if (!kxWdfAttach(object, attributes, kxWdf<KxWdfObject>(WdfGetDriver()))) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *memory = kxHandle<WDFMEMORY>(object);
    if (buffer != nullptr) {
        *buffer = block;
    }
    return STATUS_SUCCESS;
}

// The buffer must outlive the memory object, which only points to it.
NTSTATUS WdfMemoryCreatePreallocated(PWDF_OBJECT_ATTRIBUTES attributes, PVOID buffer, SIZE_T size,
                                     WDFMEMORY* memory) {
    if (buffer == nullptr || size == 0 || memory == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* object = new KxWdfMemory;
    object->m_buffer = buffer;
    object->m_size = size;
    if (!kxWdfAttach(object, attributes, kxWdf<KxWdfObject>(WdfGetDriver()))) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *memory = kxHandle<WDFMEMORY>(object);
    return STATUS_SUCCESS;
}

PVOID WdfMemoryGetBuffer(WDFMEMORY memory, SIZE_T* size) {
    auto* object = kxWdf<KxWdfMemory>(memory);
    if (size != nullptr) {
        *size = object->m_size;
    }
    return object->m_buffer;
}

// Saves the previous device so that scopes can nest: when an inner scope for a second device ends,
// the first is current again. WdfGetDriver depends on this setting.
KxWdfDeviceScope::KxWdfDeviceScope(KxWdfDevice* device) : m_previous(kxCurrentDevice()) {
    kxSetCurrentDevice(device);
}

KxWdfDeviceScope::~KxWdfDeviceScope() {
    kxSetCurrentDevice(m_previous);
}
