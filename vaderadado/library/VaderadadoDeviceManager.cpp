/*
 * Holds the listed devices, the product-to-library map, the open pipes and the connect callbacks
 * under one lock, and serves calls on pipe handles from them. Configuration files fill the map,
 * the product id picks the library when a pipe is made, and a device call looks its handle up
 * under the lock, then goes to the pipe's proxy with the lock free. Methods take the lock again
 * while their caller holds it, so it must let the same thread enter repeatedly. Pipes are unlisted
 * before they are ended, so a handle stops working before its back-end is cleaned up.
 */
#include "vaderadado/library/VaderadadoDeviceManager.h"

#include "vaderadado/common/VaderadadoConnectMessage.h"
#include "vaderadado/foundation/CriticalSectionLock.h"
#include "vaderadado/foundation/KxDirectoryWalk.h"
#include "vaderadado/foundation/KxFileSystem.h"
#include "vaderadado/foundation/KxMemoryFile.h"
#include "vaderadado/foundation/KxXMLFactoryFull.h"
#include "vaderadado/foundation/KxXMLParser.h"
#include "vaderadado/library/VaderadadoDeviceProxy_Win.h"
#include "vaderadado/library/internal/VaderadadoSystemFolder.h"
#include "vaderadado/library/internal/VaderadadoText.h"
#include "vaderadado/library/internal/VaderadadoTrace.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

// Never given twice in the process, also across initialisations.
std::atomic<std::uintptr_t> gNextPipeHandle{1};

// Lower-casing first makes the test ignore case: "KxConfig_2.XML" becomes "kxconfig_2.xml" and
// passes both parts. "config.xml" fails the first, as does a name shorter than eight characters,
// which cannot equal the prefix.
bool isConfigFileName(const char* name) {
    const std::string lower = vaderadadoLowerAscii(name);
    return lower.compare(0, 8, "kxconfig") == 0 && lower.find(".xml") != std::string::npos;
}

struct ScanContext {
    VaderadadoDeviceManager* manager;
};

bool visitConfigEntry(const kxdrv::KxStringEx& directory, const kxdrv::KxStringEx& name, bool isDirectory,
                      void* context) {
    kxdrv::KxStringEx file(name);
    if (!isDirectory && isConfigFileName(file.c_str())) {
        static_cast<ScanContext*>(context)->manager->readConfigFile(kxdrv::joinPath(directory, name));
    }
    // The answer is the same whether the entry was skipped, read or passed over, so one bad
    // configuration file does not change how the walk goes on.
    return true;
}

} // namespace

// Calls no endPipe for pipes that are still listed, so shutdown() has to come first if their
// back-ends are to get cleanup().
VaderadadoDeviceManager::~VaderadadoDeviceManager() = default;

VaderadadoResult VaderadadoDeviceManager::initialize() {
    return loadConfiguration();
}

VaderadadoResult VaderadadoDeviceManager::readVersion(std::uint32_t*) {
    return VADERADADO_ERR_NOT_SUPPORTED;
}

VaderadadoResult VaderadadoDeviceManager::loadConfiguration() {
    const kxdrv::KxStringEx folder = vaderadadoSystemFolder();
    if (folder.isEmpty()) {
        return kxdrv::KX_E_WALK_NOT_FOUND;
    }
    ScanContext context{this};
    return kxdrv::walkDirectory(kxdrv::getFileSystem(), folder, false, &visitConfigEntry, &context);
}

void VaderadadoDeviceManager::readConfigFile(const kxdrv::KxStringEx& path) {
    kxdrv::KxStringEx filePath(path);
    kxdrv::KxMemoryFile file;
    if (kxdrv::kxFailed(file.loadFromFile(filePath.c_str(), true))) {
        return;
    }
    kxdrv::KxXMLFactoryFull factory;
    kxdrv::KxXMLObject* root = nullptr;
    const kxdrv::KxResult parsed = kxdrv::parseXmlFile(&file, &factory, &root, false, true);
    // Takes ownership before the result is looked at, so a tree the parser left behind on failure
    // is freed as well.
    std::unique_ptr<kxdrv::KxXMLObject> tree(root);
    if (kxdrv::kxFailed(parsed) || root == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < root->childCount(); ++i) {
        kxdrv::KxXMLObject* child = root->child(i);
        bool haveProduct = false;
        bool haveLibrary = false;
        std::uint32_t productId = 0;
        kxdrv::KxStringEx library;
        for (std::uint32_t a = 0; a < child->attributeCount(); ++a) {
            kxdrv::KxStringEx name = child->attributeName(a);
            if (std::strcmp(name.c_str(), "ProductId") == 0) {
                kxdrv::KxStringEx value = child->attributeValue("ProductId");
                productId = vaderadadoParseHex(value.c_str());
                haveProduct = true;
            } else if (std::strcmp(name.c_str(), "library") == 0) {
                library = child->attributeValue("library");
                haveLibrary = true;
            }
        }
        // The flags decide, not the values: 0 is a usable key, so a productId of 0 could not stand
        // for a missing attribute.
        if (!haveProduct || !haveLibrary) {
            continue;
        }
        // Checked before the name enters the map, because findOrCreatePipe later hands on the
        // stored name without looking at it again. A refused entry leaves a library set earlier
        // for the same product in place.
        if (!VaderadadoDeviceProxy_Win::isPlainLibraryName(library.c_str())) {
            vaderadadoTrace(
                "VaderadadoDeviceManager::readConfigFile() - refused library \"%s\" for 0x%04X in %s",
                library.c_str(), static_cast<unsigned>(productId), filePath.c_str());
            continue;
        }
        // Taken for one entry at a time, not while the file is read and parsed. Assignment
        // replaces: if two entries name product 0x4241, the one read last wins, in one file or
        // across several.
        kxdrv::CriticalSectionLock lock(m_lock);
        m_productMap[productId] = library;
        vaderadadoTrace("VaderadadoDeviceManager::readConfigFile() - product 0x%04X: %s",
                        static_cast<unsigned>(productId), library.c_str());
    }
}

bool VaderadadoDeviceManager::findBackendLibrary(std::uint32_t productId, kxdrv::KxStringEx& library) {
    kxdrv::CriticalSectionLock lock(m_lock);
    auto* node = m_productMap.find(productId);
    if (node == nullptr) {
        return false;
    }
    library = node->value;
    return true;
}

VaderadadoResult VaderadadoDeviceManager::getDescriptorCount(std::uint32_t* count,
                                                             std::uint32_t* descriptorSize) {
    kxdrv::CriticalSectionLock lock(m_lock);
    *count = m_devices.count;
    *descriptorSize = VaderadadoDeviceDescriptor::kSize;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::getDescriptors(std::uint8_t* buffer, std::uint32_t byteLength) {
    std::vector<VaderadadoDeviceDescriptor> copied;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        // Widened to 64 bits before multiplying, since a 32-bit product could wrap and let a short
        // buffer pass. With an empty list the need is 0 bytes, so this test passes and the next
        // one answers.
        if (static_cast<std::uint64_t>(byteLength) <
            static_cast<std::uint64_t>(m_devices.count) * VaderadadoDeviceDescriptor::kSize) {
            return VADERADADO_ERR_BAD_ARGUMENT;
        }
        if (m_devices.count == 0) {
            return VADERADADO_OK_NOTHING_TO_COPY;
        }
        std::uint8_t* slot = buffer;
        for (auto* node = m_devices.head; node != nullptr; node = node->next) {
            node->value->descriptor.write(slot, VaderadadoDeviceDescriptor::kSize);
            slot += VaderadadoDeviceDescriptor::kSize;
            try {
                copied.push_back(node->value->descriptor);
            } catch (const std::bad_alloc&) {
                // The trace lines are left out; the copy to the caller is complete.
            }
        }
    }
    for (const VaderadadoDeviceDescriptor& d : copied) {
        vaderadadoTrace("VaderadadoDeviceManager::getDescriptors() - %u: %04X:%04X devnode %u \"%s\" %s",
                        static_cast<unsigned>(d.index), static_cast<unsigned>(d.vendorId),
                        static_cast<unsigned>(d.productId), static_cast<unsigned>(d.devNode),
                        d.description.c_str(), d.devicePath.c_str());
    }
    return VADERADADO_OK;
}

// Matches the descriptor's own index, not the position in the list, because removals leave gaps:
// with 0, 2 and 3 listed, 1 is not found and 2 gives the second node. The record still belongs to
// the list, so use the pointer only while the lock is held.
VaderadadoResult VaderadadoDeviceManager::findDevice(std::uint32_t index, VaderadadoDeviceRecord** record) {
    kxdrv::CriticalSectionLock lock(m_lock);
    for (auto* node = m_devices.head; node != nullptr; node = node->next) {
        if (node->value->descriptor.index == index) {
            *record = node->value.get();
            return VADERADADO_OK;
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::findOrCreatePipe(const VaderadadoDeviceRecord& record,
                                                           VaderadadoPipeContext** pipe) {
    kxdrv::CriticalSectionLock lock(m_lock);
    // One pipe serves a descriptor index: a second open shares the first one's handle and
    // back-end, and the raised count makes closePipe keep them.
    for (auto* node = m_pipes.head; node != nullptr; node = node->next) {
        if (node->value->record.descriptor.index == record.descriptor.index) {
            ++node->value->refs;
            *pipe = node->value.get();
            return VADERADADO_OK_NOTHING_NEW;
        }
    }
    kxdrv::KxStringEx library;
    if (!findBackendLibrary(record.descriptor.productId, library)) {
        return VADERADADO_ERR_NO_BACKEND;
    }
    try {
        auto context = std::make_unique<VaderadadoPipeContext>();
        // The pipe has its own copy of the record, so deviceRemoved can still match it by index
        // after the device has been taken off the list.
        context->record = record;
        context->library = library;
        // The handle is a running number, not an address. validatePipe just compares it, so a
        // stale handle ends in a failed search and not in a wild pointer. Counting from 1 leaves
        // null free to mean no pipe.
        context->handle = reinterpret_cast<VaderadadoPipe>(gNextPipeHandle.fetch_add(1));
        *pipe = m_pipes.append(std::move(context))->value.get();
    } catch (const std::bad_alloc&) {
        return VADERADADO_ERR_FAIL;
    } catch (...) {
        return VADERADADO_ERR_EXCEPTION;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::listPipeLocked(std::uint32_t index,
                                                         VaderadadoPipeContext** context) {
    VaderadadoDeviceRecord* record = nullptr;
    if (vaderadadoFailed(findDevice(index, &record))) {
        return VADERADADO_ERR_NOT_FOUND;
    }
    const VaderadadoResult result = findOrCreatePipe(*record, context);
    // Failures are narrowed: a missing back-end and a failed allocation both come out as
    // VADERADADO_ERR_FAIL. The success codes pass through, because openPipe has to tell a shared
    // pipe from a new one.
    return vaderadadoFailed(result) ? VADERADADO_ERR_FAIL : result;
}

VaderadadoResult VaderadadoDeviceManager::openPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    *pipe = nullptr;
    // Spans the lookup and the reading of the handle, since another thread could otherwise close
    // the pipe in between. No back-end is started here, so device calls on a new handle end in
    // VADERADADO_ERR_DEVICE_IO.
    kxdrv::CriticalSectionLock lock(m_lock);
    VaderadadoPipeContext* context = nullptr;
    const VaderadadoResult result = listPipeLocked(index, &context);
    if (!vaderadadoFailed(result)) {
        *pipe = context->handle;
    }
    return result;
}

VaderadadoResult VaderadadoDeviceManager::validatePipe(VaderadadoPipe pipe, VaderadadoPipeContext** context) {
    kxdrv::CriticalSectionLock lock(m_lock);
    for (auto* node = m_pipes.head; node != nullptr; node = node->next) {
        if (node->value->handle == pipe) {
            *context = node->value.get();
            return VADERADADO_OK;
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

// Compares addresses without looking inside pipe, so a pointer that is no longer listed gives null
// instead of being read through.
std::unique_ptr<VaderadadoPipeContext> VaderadadoDeviceManager::takePipeLocked(VaderadadoPipeContext* pipe) {
    for (auto* node = m_pipes.head; node != nullptr; node = node->next) {
        if (node->value.get() == pipe) {
            return m_pipes.take(node);
        }
    }
    return nullptr;
}

VaderadadoResult VaderadadoDeviceManager::removePipe(VaderadadoPipeContext* pipe) {
    std::unique_ptr<VaderadadoPipeContext> taken;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        taken = takePipeLocked(pipe);
    }
    return taken ? VADERADADO_OK : VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::endPipe(std::unique_ptr<VaderadadoPipeContext> pipe,
                                                  bool surpriseRemoval) {
    VaderadadoResult result = VADERADADO_OK;
    // An empty pipe, a missing proxy and a proxy whose init was not called all give VADERADADO_OK.
    // deviceRemoved relies on this when the device was not open and it passes a null pipe.
    if (pipe && pipe->proxy && pipe->proxy->initCalled()) {
        if (surpriseRemoval) {
            pipe->proxy->surpriseRemoval();
        }
        result = pipe->proxy->cleanup();
    }
    return result;
}

VaderadadoResult VaderadadoDeviceManager::closePipe(VaderadadoPipe pipe) {
    std::unique_ptr<VaderadadoPipeContext> ended;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        VaderadadoPipeContext* context = nullptr;
        if (vaderadadoFailed(validatePipe(pipe, &context))) {
            return VADERADADO_ERR_NOT_FOUND;
        }
        // With refs at 2, the first close leaves 1 and returns; the second reaches 0 and goes on
        // to end the pipe. Counting and unlisting happen under the same lock, so no open can start
        // sharing the pipe between them.
        if (--context->refs != 0) {
            return VADERADADO_OK;
        }
        ended = takePipeLocked(context);
    }
    return endPipe(std::move(ended), false);
}

// A failure is not reported: without a proxy or an answer, pipe->appId stays as it was.
// startBackend then goes on to enableCallbacks with that value.
VaderadadoResult VaderadadoDeviceManager::queryApplicationId(VaderadadoPipeContext* pipe) {
    std::uint32_t appId = 0;
    if (pipe->proxy && !vaderadadoFailed(pipe->proxy->getAppId(&appId))) {
        pipe->appId = appId;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::getApplicationId(VaderadadoPipe pipe, std::uint32_t* appId) {
    kxdrv::CriticalSectionLock lock(m_lock);
    VaderadadoPipeContext* context = nullptr;
    const VaderadadoResult result = validatePipe(pipe, &context);
    if (vaderadadoFailed(result)) {
        return result;
    }
    *appId = context->appId;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::proxyForCall(VaderadadoPipe pipe,
                                                       std::shared_ptr<VaderadadoDeviceProxy>& proxy) {
    kxdrv::CriticalSectionLock lock(m_lock);
    VaderadadoPipeContext* context = nullptr;
    const VaderadadoResult result = validatePipe(pipe, &context);
    if (vaderadadoFailed(result)) {
        return result;
    }
    // A listed pipe without a proxy gets a different code from an unknown handle; the base
    // openPipe can leave such pipes.
    if (!context->proxy) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    proxy = context->proxy;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::getDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size) {
    std::shared_ptr<VaderadadoDeviceProxy> proxy;
    const VaderadadoResult result = proxyForCall(pipe, proxy);
    return vaderadadoFailed(result) ? result : proxy->getDevCapsSize(size);
}

VaderadadoResult VaderadadoDeviceManager::getDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer,
                                                     std::uint32_t size) {
    std::shared_ptr<VaderadadoDeviceProxy> proxy;
    const VaderadadoResult result = proxyForCall(pipe, proxy);
    return vaderadadoFailed(result) ? result : proxy->getDevCaps(buffer, size);
}

VaderadadoResult VaderadadoDeviceManager::message(VaderadadoPipe pipe, const std::uint8_t* request,
                                                  std::uint8_t* reply, std::uint32_t replySize,
                                                  std::uint32_t* bytesReturned) {
    std::shared_ptr<VaderadadoDeviceProxy> proxy;
    const VaderadadoResult result = proxyForCall(pipe, proxy);
    return vaderadadoFailed(result) ? result : proxy->message(request, reply, replySize, bytesReturned);
}

VaderadadoResult VaderadadoDeviceManager::registerCallback(VaderadadoPipe pipe,
                                                           VaderadadoCallbackFunc function, void* user,
                                                           std::int32_t type, std::uint32_t key) {
    // Connect callbacks belong to the manager, so pipe is ignored for this type and may be null.
    // They can be registered before a device is opened.
    if (type == static_cast<std::int32_t>(IM_CALLBACK_CONNECT_RECONNECT)) {
        kxdrv::CriticalSectionLock lock(m_lock);
        for (auto* node = m_connectCallbacks.head; node != nullptr; node = node->next) {
            // The key alone identifies a registration. A null function removes it; another
            // function under a known key changes nothing, and the first function and user pointer
            // stay. Removing an unknown key also gives VADERADADO_OK.
            if (node->value.key == key) {
                if (function == nullptr) {
                    m_connectCallbacks.remove(node);
                }
                return VADERADADO_OK;
            }
        }
        if (function != nullptr) {
            try {
                m_connectCallbacks.append(
                    VaderadadoCallbackEntry{IM_CALLBACK_CONNECT_RECONNECT, key, user, function});
            } catch (const std::bad_alloc&) {
                return VADERADADO_ERR_FAIL;
            }
        }
        return VADERADADO_OK;
    }
    if (pipe == nullptr) {
        return VADERADADO_ERR_BAD_ARGUMENT;
    }
    std::shared_ptr<VaderadadoDeviceProxy> proxy;
    const VaderadadoResult result = proxyForCall(pipe, proxy);
    return vaderadadoFailed(result)
               ? result
               : proxy->registerCallback(function, user, static_cast<std::uint32_t>(type), key);
}

VaderadadoResult
VaderadadoDeviceManager::notifyConnectCallbacks(std::uint32_t state,
                                                const VaderadadoDeviceDescriptor& descriptor) {
    VaderadadoConnectMessage message;
    message.state = state;
    message.descriptor = descriptor;
    // Filled once, and the same stack buffer goes to each callback. It is gone when this method
    // returns, so a callback that needs the data later has to copy it.
    std::uint8_t bytes[VaderadadoConnectMessage::kSize];
    if (!message.write(bytes, sizeof bytes)) {
        return VADERADADO_ERR_FAIL;
    }
    // With a copy to walk, a callback can register or unregister, which changes
    // m_connectCallbacks, without upsetting the loop below.
    std::vector<VaderadadoCallbackEntry> entries;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        try {
            for (auto* node = m_connectCallbacks.head; node != nullptr; node = node->next) {
                entries.push_back(node->value);
            }
        } catch (const std::bad_alloc&) {
            return VADERADADO_ERR_FAIL;
        }
    }
    for (const VaderadadoCallbackEntry& entry : entries) {
        if (entry.type == IM_CALLBACK_CONNECT_RECONNECT) {
            entry.function(entry.user, bytes);
        }
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::deviceArrived(const char16_t*) {
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::deviceRemoved(const char16_t* interfacePath) {
    if (interfacePath == nullptr) {
        return VADERADADO_OK;
    }
    const std::string path = vaderadadoLowerAscii(kxdrv::KxStringEx(interfacePath).c_str());
    std::unique_ptr<VaderadadoDeviceRecord> record;
    std::unique_ptr<VaderadadoPipeContext> pipe;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        for (auto* node = m_devices.head; node != nullptr; node = node->next) {
            if (vaderadadoLowerAscii(node->value->descriptor.devicePath.c_str()) == path) {
                // Taken out and not just removed, so that the descriptor lives on for the
                // callbacks below.
                record = m_devices.take(node);
                break;
            }
        }
        if (!record) {
            vaderadadoTrace("VaderadadoDeviceManager::deviceRemoved() - not listed: %s", path.c_str());
            return VADERADADO_OK;
        }
        // One match is enough, since findOrCreatePipe makes a single pipe per index. Openers that
        // still hold the handle get VADERADADO_ERR_NOT_FOUND from a later closePipe.
        for (auto* node = m_pipes.head; node != nullptr; node = node->next) {
            if (node->value->record.descriptor.index == record->descriptor.index) {
                pipe = m_pipes.take(node);
                break;
            }
        }
    }
    // Callbacks hear of the removal before the back-end is cleaned up, but the pipe is already
    // unlisted, so a call on its handle from a callback fails. The value returned is that of the
    // clean-up; a failed notification is not reported.
    notifyConnectCallbacks(1, record->descriptor);
    return endPipe(std::move(pipe), true);
}

void VaderadadoDeviceManager::shutdown() {
    // The pipes move to this private list under the lock, so their handles are already invalid
    // when the back-ends are cleaned up without it.
    PipeList ended;
    {
        kxdrv::CriticalSectionLock lock(m_lock);
        while (m_pipes.head != nullptr) {
            ended.append(m_pipes.take(m_pipes.head));
        }
        m_devices.clear();
        m_connectCallbacks.clear();
    }
    while (ended.head != nullptr) {
        endPipe(ended.take(ended.head), false);
    }
}
