#include "vaderadado/library/VaderadadoDeviceManager.h"

#include "vaderadado/common/VaderadadoConnectMessage.h"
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

namespace {

// Never given twice in the process, also across initialisations.
std::atomic<std::uintptr_t> gNextPipeHandle{1};

class ManagerLock {
public:
    explicit ManagerLock(kxdrv::CriticalSection& section) : section_(section) { section_.enter(); }
    ~ManagerLock() { section_.leave(); }
    ManagerLock(const ManagerLock&) = delete;
    ManagerLock& operator=(const ManagerLock&) = delete;

private:
    kxdrv::CriticalSection& section_;
};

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
    return true;
}

} // namespace

VaderadadoDeviceManager::~VaderadadoDeviceManager() {
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        delete node->value;
    }
    for (auto* node = devices_.head; node != nullptr; node = node->next) {
        delete node->value;
    }
    for (auto* node = connectCallbacks_.head; node != nullptr; node = node->next) {
        delete node->value;
    }
}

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
        if (!haveProduct || !haveLibrary) {
            continue;
        }
        if (!VaderadadoDeviceProxy_Win::isPlainLibraryName(library.c_str())) {
            vaderadadoTrace(
                "VaderadadoDeviceManager::readConfigFile() - refused library \"%s\" for 0x%04X in %s",
                library.c_str(), static_cast<unsigned>(productId), filePath.c_str());
            continue;
        }
        ManagerLock lock(lock_);
        productMap_[productId] = library;
        vaderadadoTrace("VaderadadoDeviceManager::readConfigFile() - product 0x%04X: %s",
                        static_cast<unsigned>(productId), library.c_str());
    }
}

bool VaderadadoDeviceManager::findBackendLibrary(std::uint32_t productId, kxdrv::KxStringEx& library) {
    ManagerLock lock(lock_);
    auto* node = productMap_.find(productId);
    if (node == nullptr) {
        return false;
    }
    library = node->value;
    return true;
}

VaderadadoResult VaderadadoDeviceManager::getDescriptorCount(std::uint32_t* count,
                                                             std::uint32_t* descriptorSize) {
    ManagerLock lock(lock_);
    *count = devices_.count;
    *descriptorSize = VaderadadoDeviceDescriptor::kSize;
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::getDescriptors(std::uint8_t* buffer, std::uint32_t byteLength) {
    kxdrv::LinkedList<VaderadadoDeviceDescriptor> copied;
    {
        ManagerLock lock(lock_);
        if (static_cast<std::uint64_t>(byteLength) <
            static_cast<std::uint64_t>(devices_.count) * VaderadadoDeviceDescriptor::kSize) {
            return VADERADADO_ERR_BAD_ARGUMENT;
        }
        if (devices_.count == 0) {
            return VADERADADO_OK_NOTHING_TO_COPY;
        }
        std::uint8_t* slot = buffer;
        for (auto* node = devices_.head; node != nullptr; node = node->next) {
            node->value->descriptor.write(slot, VaderadadoDeviceDescriptor::kSize);
            slot += VaderadadoDeviceDescriptor::kSize;
            copied.append(node->value->descriptor);
        }
    }
    for (auto* node = copied.head; node != nullptr; node = node->next) {
        const VaderadadoDeviceDescriptor& d = node->value;
        vaderadadoTrace("VaderadadoDeviceManager::getDescriptors() - %u: %04X:%04X devnode %u \"%s\" %s",
                        static_cast<unsigned>(d.index), static_cast<unsigned>(d.vendorId),
                        static_cast<unsigned>(d.productId), static_cast<unsigned>(d.devNode),
                        d.description.c_str(), d.devicePath.c_str());
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::findDevice(std::uint32_t index, VaderadadoDeviceRecord** record) {
    ManagerLock lock(lock_);
    for (auto* node = devices_.head; node != nullptr; node = node->next) {
        if (node->value->descriptor.index == index) {
            *record = node->value;
            return VADERADADO_OK;
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::findOrCreatePipe(const VaderadadoDeviceRecord& record,
                                                           VaderadadoPipeContext** pipe) {
    ManagerLock lock(lock_);
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        if (node->value->record.descriptor.index == record.descriptor.index) {
            ++node->value->refs;
            *pipe = node->value;
            return VADERADADO_OK_NOTHING_NEW;
        }
    }
    kxdrv::KxStringEx library;
    if (!findBackendLibrary(record.descriptor.productId, library)) {
        return VADERADADO_ERR_NO_BACKEND;
    }
    try {
        auto* context = new VaderadadoPipeContext;
        context->record = record;
        context->library = library;
        context->handle = reinterpret_cast<VaderadadoPipe>(gNextPipeHandle.fetch_add(1));
        pipes_.append(context);
        *pipe = context;
    } catch (const std::bad_alloc&) {
        return VADERADADO_ERR_FAIL;
    } catch (...) {
        return VADERADADO_ERR_EXCEPTION;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::openPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    *pipe = nullptr;
    ManagerLock lock(lock_);
    VaderadadoDeviceRecord* record = nullptr;
    if (vaderadadoFailed(findDevice(index, &record))) {
        return VADERADADO_ERR_NOT_FOUND;
    }
    VaderadadoPipeContext* context = nullptr;
    const VaderadadoResult result = findOrCreatePipe(*record, &context);
    if (vaderadadoFailed(result)) {
        return VADERADADO_ERR_FAIL;
    }
    *pipe = context->handle;
    return result;
}

VaderadadoResult VaderadadoDeviceManager::validatePipe(VaderadadoPipe pipe, VaderadadoPipeContext** context) {
    ManagerLock lock(lock_);
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        if (node->value->handle == pipe) {
            *context = node->value;
            return VADERADADO_OK;
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::removePipe(VaderadadoPipeContext* pipe) {
    ManagerLock lock(lock_);
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        if (node->value == pipe) {
            pipes_.remove(node);
            delete pipe;
            return VADERADADO_OK;
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::endPipeLocked(PipeList::Node* node, bool surpriseRemoval) {
    VaderadadoPipeContext* pipe = node->value;
    VaderadadoResult result = VADERADADO_OK;
    if (pipe->proxy) {
        if (surpriseRemoval) {
            pipe->proxy->surpriseRemoval();
        }
        result = pipe->proxy->cleanup();
    }
    pipes_.remove(node);
    delete pipe;
    return result;
}

VaderadadoResult VaderadadoDeviceManager::closePipe(VaderadadoPipe pipe) {
    ManagerLock lock(lock_);
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        if (node->value->handle == pipe) {
            if (--node->value->refs != 0) {
                return VADERADADO_OK;
            }
            return endPipeLocked(node, false);
        }
    }
    return VADERADADO_ERR_NOT_FOUND;
}

VaderadadoResult VaderadadoDeviceManager::queryApplicationId(VaderadadoPipeContext* pipe) {
    std::uint32_t appId = 0;
    if (pipe->proxy && !vaderadadoFailed(pipe->proxy->getAppId(&appId))) {
        pipe->appId = appId;
    }
    return VADERADADO_OK;
}

VaderadadoResult VaderadadoDeviceManager::getApplicationId(VaderadadoPipe pipe, std::uint32_t* appId) {
    ManagerLock lock(lock_);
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
    ManagerLock lock(lock_);
    VaderadadoPipeContext* context = nullptr;
    const VaderadadoResult result = validatePipe(pipe, &context);
    if (vaderadadoFailed(result)) {
        return result;
    }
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
    if (type == static_cast<std::int32_t>(IM_CALLBACK_CONNECT_RECONNECT)) {
        ManagerLock lock(lock_);
        for (auto* node = connectCallbacks_.head; node != nullptr; node = node->next) {
            if (node->value->key == key) {
                if (function == nullptr) {
                    delete node->value;
                    connectCallbacks_.remove(node);
                }
                return VADERADADO_OK;
            }
        }
        if (function != nullptr) {
            auto* entry = new (std::nothrow)
                VaderadadoCallbackEntry{IM_CALLBACK_CONNECT_RECONNECT, key, user, function};
            if (entry == nullptr) {
                return VADERADADO_ERR_FAIL;
            }
            connectCallbacks_.append(entry);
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
    ManagerLock lock(lock_);
    VaderadadoConnectMessage message;
    message.state = state;
    message.descriptor = descriptor;
    std::uint8_t bytes[VaderadadoConnectMessage::kSize];
    if (!message.write(bytes, sizeof bytes)) {
        return VADERADADO_ERR_FAIL;
    }
    for (auto* node = connectCallbacks_.head; node != nullptr; node = node->next) {
        if (node->value->type == IM_CALLBACK_CONNECT_RECONNECT) {
            node->value->function(node->value->user, bytes);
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
    ManagerLock lock(lock_);
    DeviceList::Node* found = nullptr;
    for (auto* node = devices_.head; node != nullptr && found == nullptr; node = node->next) {
        if (vaderadadoLowerAscii(node->value->descriptor.devicePath.c_str()) == path) {
            found = node;
        }
    }
    if (found == nullptr) {
        vaderadadoTrace("VaderadadoDeviceManager::deviceRemoved() - not listed: %s", path.c_str());
        return VADERADADO_OK;
    }
    std::unique_ptr<VaderadadoDeviceRecord> record(found->value);
    devices_.remove(found);
    notifyConnectCallbacks(1, record->descriptor);
    VaderadadoResult result = VADERADADO_OK;
    for (auto* node = pipes_.head; node != nullptr; node = node->next) {
        if (node->value->record.descriptor.index == record->descriptor.index) {
            result = endPipeLocked(node, true);
            break;
        }
    }
    return result;
}

void VaderadadoDeviceManager::shutdown() {
    ManagerLock lock(lock_);
    while (pipes_.head != nullptr) {
        endPipeLocked(pipes_.head, false);
    }
    while (devices_.head != nullptr) {
        delete devices_.head->value;
        devices_.remove(devices_.head);
    }
    while (connectCallbacks_.head != nullptr) {
        delete connectCallbacks_.head->value;
        connectCallbacks_.remove(connectCallbacks_.head);
    }
}
