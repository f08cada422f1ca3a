/*
 * Serves the simulated machine's devices through C exports built around pipes, callbacks and
 * framed messages. One Library object holds the shared state: use count, open pipes, registered
 * callbacks and the notifier thread. A caller initialises, reads descriptors, opens a pipe by
 * descriptor index and sends messages, which go to the amp control or floor unit looked up by the
 * pipe's device id. Data from a unit first raises a signal: its listener queues the device id, the
 * notifier thread calls the data callbacks, and the caller then fetches the data with a read
 * message. Where both are needed, callbackLock is taken before mutex.
 */
#include "sim/vaderadado/SimVaderadado.h"

#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "sim/machine/SimMachine.h"
#include "sim/products/SimAmpControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Failures have the top bit set, so a caller can test result & 0x80000000; kShared and
// kNothingToCopy are successes that carry a hint.
constexpr SimVaderadadoResult kOk = 0;
constexpr SimVaderadadoResult kShared = 1;
constexpr SimVaderadadoResult kNothingToCopy = 4;
constexpr SimVaderadadoResult kFail = 0x80000001;
constexpr SimVaderadadoResult kBadArgument = 0x80000002;
constexpr SimVaderadadoResult kNotImplemented = 0x80000004;
constexpr SimVaderadadoResult kNotSupported = 0x80000005;
constexpr SimVaderadadoResult kNotFound = 0x80000008;
constexpr SimVaderadadoResult kNotInitialised = 0x80000009;

// Five 32-bit fields and two text fields: 5 * 4 + 2 * 256 = 532 bytes.
constexpr std::uint32_t kDescriptorSize = 532;
constexpr std::size_t kTextField = 256;
constexpr std::uint32_t kVersion = 0x01040000;
// Three little-endian 32-bit fields open each message: the total size including these 12 bytes,
// the message code, and a third field whose meaning depends on the code.
constexpr std::uint32_t kHeader = 12;
constexpr std::uint32_t kMessageBlockAudio = 598;
constexpr std::uint32_t kMessageControlPacket = 519;
// The message header and the 8-byte USB setup packet behind it: 12 + 8 = 20.
constexpr std::uint32_t kSetupPacket = 20;
constexpr std::uint32_t kMessageMtuQuery = 646;
constexpr std::uint32_t kMessageBspRaw = 1155;
constexpr std::int32_t kCallbackData = 5;
constexpr std::int32_t kCallbackConnect = 6;
constexpr std::int32_t kCallbackTypeLimit = 512;

// One per open device, however many callers opened it; its address is the handle they hold. It is
// deleted when references falls to 0 or at the last cleanup.
struct Pipe {
    int deviceId = 0;
    int references = 0;
    std::uint32_t applicationId = 0;
};

// A registration is identified by pipe, type and key together; function and user are what it
// delivers to. The pipe pointer is borrowed, so entries must go before their pipe is deleted.
struct Callback {
    Pipe* pipe;
    SimVaderadadoCallback function;
    void* user;
    std::int32_t type;
    std::uint32_t key;
};

struct Library {
    Library() {
        InitializeCriticalSection(&callbackLock);
        InitializeCriticalSection(&notifyLock);
        InitializeConditionVariable(&notifyChanged);
    }
    // The notifier thread uses both critical sections, so it has to end before they are deleted.
    // Pipes left open by callers are freed here too.
    ~Library() {
        stopNotifier();
        for (Pipe* pipe : pipes) {
            delete pipe;
        }
        DeleteCriticalSection(&notifyLock);
        DeleteCriticalSection(&callbackLock);
    }

    void stopNotifier();

    // Held around every call of a data callback and every change of the callbacks, so that no
    // call runs once a callback is unregistered. Taken before mutex.
    CRITICAL_SECTION callbackLock;
    // The devices whose data became ready, and the thread that calls their callbacks.
    CRITICAL_SECTION notifyLock;
    // Woken for a newly ready device and for a stop request; the waiter rechecks both.
    CONDITION_VARIABLE notifyChanged;
    // Guarded by notifyLock; holds a device id at most once, however often its data became ready.
    std::vector<int> readyDevices;
    bool notifierStop = false;
    HANDLE notifier = nullptr;

    // Guards the use count, the application id counter, the pipes and the callbacks. It is not
    // held while a callback runs.
    std::mutex mutex;
    int useCount = 0;
    // Starts at 1 and is not reset by a cleanup, so a device opened again gets a new id.
    std::uint32_t nextApplicationId = 1;
    std::vector<Pipe*> pipes;
    std::vector<Callback> callbacks;
};

// An object, not a pointer kept for ever: the module is unloaded and loaded again, and with it
// goes all it holds.
Library& library() {
    // Constructed at the first call, which C++ makes thread-safe, and destroyed when the module is
    // unloaded or the process ends.
    static Library instance;
    return instance;
}

void trace(const char* function, SimVaderadadoResult result) {
    char line[128];
    std::snprintf(line, sizeof line, "SimVaderadado::%s() - result 0x%x", function, result);
    OutputDebugStringA(line);
}

// Little-endian whatever the host's byte order: 532 (0x214) is stored as 14 02 00 00.
void putU32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The bytes are widened to unsigned before the shifts; a top byte of 0x80 or more shifted as an
// int would reach the sign bit.
std::uint32_t getU32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// NUL-terminated and zero-filled; cut to the field, never inside a UTF-8 sequence.
void putText(std::uint8_t* at, const std::string& text) {
    // At most 255 bytes, so that the zero fill leaves a terminating NUL.
    std::size_t length = std::min(text.size(), kTextField - 1);
    // Steps back while the first byte cut off is a continuation byte (10xxxxxx). With a two-byte
    // character at 254 and 255 of a longer text, length goes from 255 to 254, and the character is
    // dropped whole.
    while (length > 0 && length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
        --length;
    }
    std::memset(at, 0, kTextField);
    std::memcpy(at, text.data(), length);
}

// A device on the driver transport is the driver's to serve, through the real interface library.
std::vector<SimMachine::Device> servedDevices() {
    std::vector<SimMachine::Device> served = SimMachine::instance().devices();
    // remove_if keeps the order of the rest, which matters because a device's position in this
    // list is its descriptor index.
    served.erase(std::remove_if(served.begin(), served.end(),
                                [](const SimMachine::Device& device) {
                                    return device.deviceSpec.transport != SimMachine::Transport::StandIn;
                                }),
                 served.end());
    return served;
}

// The caller provides kDescriptorSize bytes. The numbers fill bytes 0 to 19, the description 20 to
// 275 and the interface path 276 to 531.
void writeDescriptor(std::uint8_t* at, std::uint32_t index, const SimMachine::Device& device) {
    putU32(at + 0, kDescriptorSize);
    putU32(at + 4, index);
    putU32(at + 8, SimMachine::kVendorId);
    putU32(at + 12, device.deviceSpec.productId);
    putU32(at + 16, device.usbNode);
    putText(at + 20, device.description);
    putText(at + 276, WinUtf16ToUtf8(device.interfacePath));
}

// Ends the thread and waits for it; without a running thread it does nothing. The caller must hold
// neither callbackLock nor mutex, since the thread may need both before it sees the stop flag, and
// must not be the notifier thread, which would wait for itself.
void Library::stopNotifier() {
    if (notifier == nullptr) {
        return;
    }
    EnterCriticalSection(&notifyLock);
    notifierStop = true;
    WakeAllConditionVariable(&notifyChanged);
    LeaveCriticalSection(&notifyLock);
    WaitForSingleObject(notifier, INFINITE);
    CloseHandle(notifier);
    // With the thread gone, the state is put back so that a later init can start a new one.
    notifier = nullptr;
    notifierStop = false;
    readyDevices.clear();
}

// The data callbacks {12, 5, 0} run on this thread, never on the unit's or the caller's.
DWORD notifierMain(LPVOID) {
    Library& lib = library();
    EnterCriticalSection(&lib.notifyLock);
    for (;;) {
        // The wait releases notifyLock and may return without cause, so the condition is tested
        // again each time.
        while (!lib.notifierStop && lib.readyDevices.empty()) {
            SleepConditionVariableCS(&lib.notifyChanged, &lib.notifyLock, INFINITE);
        }
        // A stop wins over devices still queued; their callbacks are not called.
        if (lib.notifierStop) {
            break;
        }
        std::vector<int> ready;
        // Takes the whole batch and leaves the queue empty, so data that arrives during the
        // callbacks causes another pass.
        ready.swap(lib.readyDevices);
        // Released before callbackLock is taken, so a unit reporting data does not have to wait
        // for a slow callback.
        LeaveCriticalSection(&lib.notifyLock);
        EnterCriticalSection(&lib.callbackLock);
        // The matching callbacks are copied under mutex and called without it, so a callback can
        // use exports that take mutex. callbackLock stays held, which makes another thread's
        // unregister or close wait until the calls are over.
        std::vector<Callback> calls;
        {
            std::lock_guard<std::mutex> lock(lib.mutex);
            for (const Callback& callback : lib.callbacks) {
                if (callback.type == kCallbackData &&
                    std::find(ready.begin(), ready.end(), callback.pipe->deviceId) != ready.end()) {
                    calls.push_back(callback);
                }
            }
        }
        // The message names neither the device nor an amount of data; a callback tells its source
        // by its user pointer. It lives on this stack, so it is gone once the pass ends.
        std::uint8_t message[kHeader];
        putU32(message, kHeader);
        putU32(message + 4, static_cast<std::uint32_t>(kCallbackData));
        putU32(message + 8, 0);
        for (const Callback& callback : calls) {
            callback.function(callback.user, message);
        }
        LeaveCriticalSection(&lib.callbackLock);
        EnterCriticalSection(&lib.notifyLock);
    }
    LeaveCriticalSection(&lib.notifyLock);
    return 0;
}

// Called by the unit with its IN queue locked: only the notifier's lock is taken here.
void dataReady(int deviceId) {
    Library& lib = library();
    EnterCriticalSection(&lib.notifyLock);
    // A device already queued is not added again: one callback pass covers several arrivals, and
    // the reader drains the data itself.
    if (std::find(lib.readyDevices.begin(), lib.readyDevices.end(), deviceId) == lib.readyDevices.end()) {
        lib.readyDevices.push_back(deviceId);
    }
    WakeAllConditionVariable(&lib.notifyChanged);
    LeaveCriticalSection(&lib.notifyLock);
}

// Records a call in the unit's log; when the id has no floor unit, nothing is recorded.
void noteHostCall(int deviceId, const char* call) {
    if (std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(deviceId)) {
        unit->noteHostCall(call);
    }
}

// The listener captures the device id and no pointer, so it does not depend on the life of a Pipe.
// An empty function switches it off.
void listenTo(int deviceId, bool on) {
    if (std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(deviceId)) {
        unit->setInboundListener(on ? std::function<void()>([deviceId] { dataReady(deviceId); })
                                    : std::function<void()>());
    }
}

// An amp's messages: IM_USB_CONTROL_PACKET to its control face, as the driver sends it on
// endpoint 0 and answers (12 + the bytes received), and IM_BLOCK_AUDIO noted.
SimVaderadadoResult ampMessage(SimAmpControl& amp, const std::uint8_t* request, std::uint8_t* reply,
                               std::uint32_t replySize, std::uint32_t* bytesReturned) {
    // The caller has checked that size is at least kHeader.
    const std::uint32_t size = getU32(request);
    const std::uint32_t code = getU32(request + 4);
    if (code == kMessageBlockAudio) {
        amp.noteBlockAudio();
        return kOk;
    }
    if (code != kMessageControlPacket) {
        return kNotImplemented;
    }
    // The setup packet's bytes are read below, so the message must be long enough to hold them.
    if (size < kSetupPacket) {
        amp.protocolError("a control packet message shorter than its setup packet");
        return kBadArgument;
    }
    amp.noteMessage(request, size);
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.bmRequestType = request[12];
    setup.bRequest = request[13];
    // The 16-bit fields of a setup packet are little-endian, low byte first.
    setup.wValue = static_cast<USHORT>(request[14] | request[15] << 8);
    setup.wIndex = static_cast<USHORT>(request[16] | request[17] << 8);
    setup.wLength = static_cast<USHORT>(request[18] | request[19] << 8);
    // Bit 7 of bmRequestType gives the direction: set means device to host.
    const bool in = (setup.bmRequestType & 0x80) != 0;
    // A read carries no data, so its size is exactly 20 whatever wLength says; a write carries
    // wLength bytes, so with wLength 4 the size must be 24.
    if (size != kSetupPacket + (in ? 0u : setup.wLength)) {
        amp.protocolError("a control packet message whose size and wLength disagree");
        return kBadArgument;
    }
    // The room is checked before the amp acts, so a refused read has no effect on it. With wLength
    // 8 the reply needs 12 + 8 = 20 bytes.
    if (in && (reply == nullptr || replySize < kHeader + setup.wLength)) {
        amp.protocolError("a control packet read with no room for its reply");
        return kBadArgument;
    }
    std::vector<std::uint8_t> data;
    // For a write data holds the bytes to send; for a read it starts empty and control() fills it.
    if (!in) {
        data.assign(request + kSetupPacket, request + size);
    }
    if (!amp.control(setup, data)) {
        return kFail;
    }
    if (in) {
        // Capped at wLength, the length the reply buffer was checked for, should the amp deliver
        // more.
        const std::uint32_t received =
            std::min<std::uint32_t>(static_cast<std::uint32_t>(data.size()), setup.wLength);
        putU32(reply, kHeader + received);
        putU32(reply + 4, kMessageControlPacket);
        // The third header field comes back as the caller sent it.
        putU32(reply + 8, getU32(request + 8));
        std::copy(data.begin(), data.begin() + received, reply + kHeader);
        if (bytesReturned != nullptr) {
            *bytesReturned = kHeader + received;
        }
    }
    return kOk;
}

// Called with the lock held.
Pipe* findPipe(Library& lib, SimVaderadadoPipe handle) {
    // Compares addresses and does not dereference the handle, so an unknown or closed one gives
    // null without touching freed memory.
    auto it = std::find(lib.pipes.begin(), lib.pipes.end(), static_cast<Pipe*>(handle));
    return it == lib.pipes.end() ? nullptr : *it;
}

} // namespace

SimVaderadadoResult VaderadadoInit() {
    Library& lib = library();
    std::unique_lock<std::mutex> lock(lib.mutex);
    // The count goes up on each init, the shared ones too, so each needs its own cleanup.
    if (lib.useCount++ > 0) {
        return kShared;
    }
    lib.notifier = CreateThread(nullptr, 0, notifierMain, nullptr, 0, nullptr);
    // The machine file is read without the mutex, so other exports are not held up by it.
    lock.unlock();
    SimMachine::instance().loadMachineFileOnce();
    trace(__func__, kOk);
    return kOk;
}

SimVaderadadoResult VaderadadoCleanup() {
    Library& lib = library();
    // Waits for a callback pass under way on the notifier thread, so no pipe is deleted while a
    // callback is using it.
    EnterCriticalSection(&lib.callbackLock);
    std::unique_lock<std::mutex> lock(lib.mutex);
    if (lib.useCount == 0) {
        lock.unlock();
        LeaveCriticalSection(&lib.callbackLock);
        return kNotInitialised;
    }
    const bool last = --lib.useCount == 0;
    if (last) {
        // Pipes still open go whatever their reference counts; each listener is removed before its
        // pipe is freed.
        for (Pipe* pipe : lib.pipes) {
            listenTo(pipe->deviceId, false);
            delete pipe;
        }
        lib.pipes.clear();
        lib.callbacks.clear();
    }
    lock.unlock();
    LeaveCriticalSection(&lib.callbackLock);
    // Done after both locks are released, since the notifier may be waiting for them and could not
    // end otherwise.
    if (last) {
        lib.stopNotifier();
    }
    return kOk;
}

SimVaderadadoResult VaderadadoGetVersion(std::uint32_t* version) {
    if (version == nullptr) {
        return kBadArgument;
    }
    *version = kVersion;
    return kOk;
}

SimVaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize) {
    Library& lib = library();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        // Comes before the argument check, so null pointers before an init give kNotInitialised.
        if (lib.useCount == 0) {
            return kNotInitialised;
        }
    }
    if (count == nullptr || descriptorSize == nullptr) {
        return kBadArgument;
    }
    *count = static_cast<std::uint32_t>(servedDevices().size());
    *descriptorSize = kDescriptorSize;
    return kOk;
}

SimVaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer, std::uint32_t byteLength) {
    Library& lib = library();
    {
        std::lock_guard<std::mutex> lock(lib.mutex);
        if (lib.useCount == 0) {
            return kNotInitialised;
        }
    }
    // The list is read afresh, so it may differ from the one just counted; a device attached in
    // between can make the buffer too small.
    const std::vector<SimMachine::Device> devices = servedDevices();
    // Tested before the buffer, so an empty machine gives kNothingToCopy even for a null buffer.
    if (devices.empty()) {
        return kNothingToCopy;
    }
    // All or nothing: two devices need 1064 bytes, and with 1063 none is written.
    if (buffer == nullptr || byteLength < devices.size() * kDescriptorSize) {
        return kBadArgument;
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        writeDescriptor(buffer + i * kDescriptorSize, static_cast<std::uint32_t>(i), devices[i]);
    }
    return kOk;
}

SimVaderadadoResult VaderadadoOpenPipe(std::uint32_t index, SimVaderadadoPipe* pipe) {
    if (pipe == nullptr) {
        return kBadArgument;
    }
    *pipe = nullptr;
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.useCount == 0) {
        return kNotInitialised;
    }
    // The index refers to the list as it is now; an unplug since the descriptors were read can
    // have moved the devices.
    const std::vector<SimMachine::Device> devices = servedDevices();
    if (index >= devices.size()) {
        return kNotFound;
    }
    const int deviceId = devices[index].id;
    // An open pipe is matched by device id, which stays with the device while its index shifts.
    for (Pipe* open : lib.pipes) {
        if (open->deviceId == deviceId) {
            ++open->references;
            *pipe = open;
            return kShared;
        }
    }
    // The first open starts with one reference and attaches the listener; later opens share both.
    auto* opened = new Pipe{deviceId, 1, lib.nextApplicationId++};
    lib.pipes.push_back(opened);
    noteHostCall(deviceId, "pipe open");
    listenTo(deviceId, true);
    *pipe = opened;
    return kOk;
}

SimVaderadadoResult VaderadadoClosePipe(SimVaderadadoPipe handle) {
    Library& lib = library();
    // Taken before mutex, as the notifier does; the reverse order could deadlock with it. Once
    // this returns from the last close, no callback of the pipe is running on the notifier thread.
    EnterCriticalSection(&lib.callbackLock);
    std::lock_guard<std::mutex> lock(lib.mutex);
    Pipe* pipe = findPipe(lib, handle);
    if (pipe == nullptr) {
        LeaveCriticalSection(&lib.callbackLock);
        return kBadArgument;
    }
    // Earlier closes just drop a reference, and the handle stays valid for the other openers.
    if (--pipe->references == 0) {
        noteHostCall(pipe->deviceId, "pipe close");
        listenTo(pipe->deviceId, false);
        // Removed before the pipe is deleted, because the notifier reads the device id through
        // callback.pipe.
        lib.callbacks.erase(std::remove_if(lib.callbacks.begin(), lib.callbacks.end(),
                                           [pipe](const Callback& c) { return c.pipe == pipe; }),
                            lib.callbacks.end());
        lib.pipes.erase(std::find(lib.pipes.begin(), lib.pipes.end(), pipe));
        delete pipe;
    }
    LeaveCriticalSection(&lib.callbackLock);
    return kOk;
}

SimVaderadadoResult VaderadadoGetApplicationId(SimVaderadadoPipe handle, std::uint32_t* appId) {
    Library& lib = library();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Needs no live device: the id belongs to the pipe and is the same for all its openers.
    Pipe* pipe = findPipe(lib, handle);
    if (pipe == nullptr || appId == nullptr) {
        return kBadArgument;
    }
    *appId = pipe->applicationId;
    noteHostCall(pipe->deviceId, "application id");
    return kOk;
}

// The capability calls answer kNotSupported whatever the arguments, even before an init.
SimVaderadadoResult VaderadadoGetDevCapsSize(SimVaderadadoPipe, std::uint32_t*) {
    return kNotSupported;
}

SimVaderadadoResult VaderadadoGetDevCaps(SimVaderadadoPipe, std::uint8_t*, std::uint32_t) {
    return kNotSupported;
}

// The caller holds callbackLock, so the list does not change under a running callback pass.
static SimVaderadadoResult registerLocked(Library& lib, SimVaderadadoPipe handle,
                                          SimVaderadadoCallback function, void* user, std::int32_t type,
                                          std::uint32_t key) {
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (lib.useCount == 0) {
        return kNotInitialised;
    }
    // The connect notices need no pipe, yet the export refuses a null one, as the real one does.
    Pipe* pipe = findPipe(lib, handle);
    if (pipe == nullptr || type < 0 || type >= kCallbackTypeLimit ||
        (type != kCallbackData && type != kCallbackConnect)) {
        return kBadArgument;
    }
    // An entry with the same pipe, type and key goes first, so registering again replaces it and a
    // null function just unregisters it.
    lib.callbacks.erase(
        std::remove_if(lib.callbacks.begin(), lib.callbacks.end(),
                       [&](const Callback& c) { return c.pipe == pipe && c.type == type && c.key == key; }),
        lib.callbacks.end());
    if (function != nullptr) {
        lib.callbacks.push_back(Callback{pipe, function, user, type, key});
    }
    if (type == kCallbackData) {
        noteHostCall(pipe->deviceId, function != nullptr ? "data callback" : "data callback removed");
    }
    return kOk;
}

SimVaderadadoResult VaderadadoRegisterCallback(SimVaderadadoPipe handle, SimVaderadadoCallback function,
                                               void* user, std::int32_t type, std::uint32_t key) {
    Library& lib = library();
    // Blocks while callbacks run on the notifier thread; after an unregister returns to another
    // thread, its user data can be freed.
    EnterCriticalSection(&lib.callbackLock);
    const SimVaderadadoResult result = registerLocked(lib, handle, function, user, type, key);
    LeaveCriticalSection(&lib.callbackLock);
    return result;
}

SimVaderadadoResult VaderadadoMessage(SimVaderadadoPipe handle, const std::uint8_t* request,
                                      std::uint8_t* reply, std::uint32_t replySize,
                                      std::uint32_t* bytesReturned) {
    Library& lib = library();
    int deviceId = 0;
    {
        // Held for the lookup alone. The device id is copied out because another thread may close
        // the pipe while the message is handled.
        std::lock_guard<std::mutex> lock(lib.mutex);
        Pipe* pipe = findPipe(lib, handle);
        if (pipe == nullptr || request == nullptr) {
            return kBadArgument;
        }
        deviceId = pipe->deviceId;
    }
    // Cleared up front, so the failures below report 0 bytes.
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    // The length comes from the message itself, so the request buffer must really hold that many
    // bytes.
    const std::uint32_t size = getU32(request);
    if (size < kHeader) {
        return kBadArgument;
    }
    // A device with an amp control takes its own message set; the others are handled as floor
    // units.
    if (const std::shared_ptr<SimAmpControl> amp = SimMachine::instance().ampControl(deviceId)) {
        return ampMessage(*amp, request, reply, replySize, bytesReturned);
    }
    // A removed unit answers nothing.
    std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(deviceId);
    if (!unit) {
        return kFail;
    }
    const std::uint32_t code = getU32(request + 4);
    std::uint32_t mtu = 0;
    // Asked for before the switch because raw writes and reads also need the MTU, as their upper
    // limit.
    const bool mtuKnown = unit->mtuQuery(mtu);
    switch (code) {
    case kMessageMtuQuery:
        // The reply is the 12-byte header and the MTU as a 32-bit value.
        if (reply == nullptr || replySize < 16) {
            return kBadArgument;
        }
        unit->noteHostCall("mtu");
        if (!mtuKnown) {
            return kFail;
        }
        putU32(reply, 16);
        putU32(reply + 4, kMessageMtuQuery);
        putU32(reply + 8, 0);
        putU32(reply + 12, mtu);
        if (bytesReturned != nullptr) {
            *bytesReturned = 16;
        }
        return kOk;
    case kMessageBlockAudio:
        unit->countBlockAudio();
        return kOk;
    case kMessageBspRaw:
        break;
    default:
        return kNotImplemented;
    }
    // Bit 0 of the third header field gives the direction: clear for a write, set for a read.
    if ((getU32(request + 8) & 1) == 0) {
        // One OUT transfer, padded with zeros to 4 bytes as the driver sends it.
        const std::uint32_t payload = size - kHeader;
        // The limit applies to the payload before padding.
        if (payload == 0 || payload > mtu) {
            return kBadArgument;
        }
        std::vector<std::uint8_t> transfer(request + kHeader, request + size);
        // Rounds up to a multiple of 4: 25 bytes become (25 + 3) & ~3 = 28.
        transfer.resize((transfer.size() + 3) & ~std::size_t{3}, 0);
        unit->receiveFromHost(transfer.data(), transfer.size());
        return kOk;
    }
    if (reply == nullptr || replySize < kHeader) {
        return kBadArgument;
    }
    // At most one IN transfer; one that does not fit the reply waits for a larger one.
    std::vector<std::uint8_t> transfer;
    // The room left behind the header, at most the MTU: a 31-byte reply buffer with an MTU of 256
    // leaves 19.
    const std::size_t room = std::min<std::size_t>(mtu, replySize - kHeader);
    unit->takeInbound(room, transfer);
    // With nothing to take, transfer stays empty and the result is kOk with a total of 12, which
    // tells the caller to stop reading.
    const std::uint32_t total = kHeader + static_cast<std::uint32_t>(transfer.size());
    putU32(reply, total);
    putU32(reply + 4, kMessageBspRaw);
    putU32(reply + 8, 1);
    std::copy(transfer.begin(), transfer.end(), reply + kHeader);
    if (bytesReturned != nullptr) {
        *bytesReturned = total;
    }
    return kOk;
}
