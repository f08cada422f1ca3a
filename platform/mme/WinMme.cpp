/*
 * Implements the midiIn and midiOut functions over a list of registered devices, with one worker
 * thread doing the deliveries. Calls check their arguments and change the queues under gMutex,
 * then post work with a clock deadline, which workThread runs with the mutex released. Input bytes
 * go from send into a handle's pending queue, and drain moves them into the host's buffers. Output
 * headers wait in inFlight until their deadline or a reset. Posted work keeps its handle or device
 * alive through a shared pointer. Where an input's delivery mutex and gMutex are both needed,
 * delivery comes first.
 */
#include "platform/mme/WinMme.h"

#include "platform/mme/MmeMidiSystem.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

namespace {

// Shared by the list and the open handles, so it outlives its removal from gDevices; `present` is
// how those handles learn of it. The two open flags are separate, so a device can have one input
// and one output handle at the same time.
struct MidiDevice {
    std::uint64_t key = 0;
    std::u16string name;
    std::shared_ptr<MmeMidiSystem::Endpoint> endpoint;
    bool present = true;
    bool inputOpen = false;
    bool outputOpen = false;
};

// What both directions' handles hold.
struct Handle {
    std::shared_ptr<MidiDevice> device;
    MIDICALLBACK callback = nullptr;
    DWORD_PTR instance = 0;
};

// `pending` is empty while `started` is false: send adds only to started inputs, and both stop and
// reset clear it. `buffers` holds the host's own headers, filled in the order they were added.
struct InHandle : Handle {
    bool started = false;
    bool closed = false;
    std::uint64_t startedAt = 0;
    std::deque<MIDIHDR*> buffers;
    std::deque<std::uint8_t> pending;
    // Held while buffers go back to the callback, so a reset or close waits for a delivery.
    std::recursive_mutex delivery;
};

struct OutHandle : Handle {
    // Headers sent by the host and not yet returned. Whoever takes a header out of here, the
    // posted completion or a reset, is the one that hands it back.
    std::vector<MIDIHDR*> inFlight;
};

// Guards everything below; never held while calling a callback or an endpoint. The containers
// are never destroyed: the stand-in's thread runs until the process ends, past static destruction.
std::mutex gMutex;
auto& gDevices = *new std::vector<std::shared_ptr<MidiDevice>>();
// The key is the handle value, which is the entry's own address. Lookups only compare it and never
// dereference it, so a null or closed handle is simply not found.
auto& gInputs = *new std::map<void*, std::shared_ptr<InHandle>>();
auto& gOutputs = *new std::map<void*, std::shared_ptr<OutHandle>>();
std::uint64_t gNextKey = 1;

// The stand-in's thread: work at clock deadlines, in order of deadline and then of posting.
auto& gWork = *new std::multimap<std::uint64_t, std::function<void()>>();
HANDLE gWake = nullptr;
HANDLE gThread = nullptr;

DWORD workThread(LPVOID) {
    for (;;) {
        std::unique_lock<std::mutex> lock(gMutex);
        const std::uint64_t now = KxClock::now();
        if (!gWork.empty() && gWork.begin()->first <= now) {
            // Taken out of the queue and run unlocked, because work such as drain and send locks
            // gMutex itself and may post more.
            std::function<void()> next = std::move(gWork.begin()->second);
            gWork.erase(gWork.begin());
            lock.unlock();
            next();
            continue;
        }
        DWORD wait = INFINITE;
        if (!gWork.empty()) {
            // Nanoseconds to milliseconds, rounded up: a deadline 1,500,000 ns ahead waits 2 ms.
            // Rounded down, a deadline less than 1 ms away would give a wait of 0 and make the
            // loop spin.
            wait = static_cast<DWORD>((gWork.begin()->first - now + 999999) / 1000000);
        }
        lock.unlock();
        // gWake stays set until a wait consumes it, so work posted between the unlock and this
        // wait still wakes the thread.
        WaitForSingleObject(gWake, wait);
    }
}

// With gMutex held.
void postAt(std::uint64_t deadline, std::function<void()> work) {
    // Started on first use. The new thread blocks on gMutex until the caller lets go, so it finds
    // the work added below.
    if (gThread == nullptr) {
        gWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        gThread = CreateThread(nullptr, 0, workThread, nullptr, 0, nullptr);
    }
    // A multimap inserts behind equal keys, which keeps work with the same deadline in posting
    // order.
    gWork.emplace(deadline, std::move(work));
    SetEvent(gWake);
}

// With gMutex held: the device at a system id.
std::shared_ptr<MidiDevice> deviceAt(UINT_PTR id) {
    // Ids are positions, so removing a device moves every later one down by one: without device 0,
    // the former id 1 answers to 0. An id past the end gives null.
    std::size_t index = 0;
    for (const std::shared_ptr<MidiDevice>& device : gDevices) {
        if (index++ == id) {
            return device;
        }
    }
    return nullptr;
}

void copyName(const std::u16string& name, WCHAR* out) {
    // A longer name is cut to leave room for the terminating zero.
    const std::size_t length = std::min<std::size_t>(name.size(), MAXPNAMELEN - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), out);
    out[length] = 0;
}

// With gMutex held. The returned shared pointer keeps the entry usable after the lock is released,
// even if the handle is closed meanwhile.
std::shared_ptr<InHandle> inputOf(HMIDIIN handle) {
    auto found = gInputs.find(handle);
    return found == gInputs.end() ? nullptr : found->second;
}

std::shared_ptr<OutHandle> outputOf(HMIDIOUT handle) {
    auto found = gOutputs.find(handle);
    return found == gOutputs.end() ? nullptr : found->second;
}

// Fills queued buffers from the pending bytes, one system-exclusive message (or a buffer's worth)
// each, and hands them back.
void drain(const std::shared_ptr<InHandle>& input) {
    // Recursive, so the callback may reset or close this input on the same thread, while other
    // threads wait for the delivery to end.
    std::lock_guard<std::recursive_mutex> delivery(input->delivery);
    for (;;) {
        std::unique_lock<std::mutex> lock(gMutex);
        // Looked at afresh for every buffer, since the callback runs unlocked and may have stopped
        // or closed the input or added buffers.
        if (input->closed || !input->started || input->pending.empty() || input->buffers.empty()) {
            return;
        }
        MIDIHDR* header = input->buffers.front();
        input->buffers.pop_front();
        DWORD count = 0;
        // With F0 01 F7 F0 02 F7 pending and 8-byte buffers, two buffers go back with 3 bytes
        // each. If the first has only 2 bytes, it takes F0 01 and the next gets F7 alone. When the
        // bytes run out before an F7, the part so far is handed back.
        while (count < header->dwBufferLength && !input->pending.empty()) {
            const std::uint8_t byte = input->pending.front();
            input->pending.pop_front();
            header->lpData[count++] = static_cast<char>(byte);
            if (byte == 0xF7) {
                break;
            }
        }
        header->dwBytesRecorded = count;
        // Count and flags are final before the callback, because the host may unprepare the header
        // or queue it again from there.
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        // Milliseconds since the input was started.
        const DWORD_PTR stamp = static_cast<DWORD_PTR>((KxClock::now() - input->startedAt) / 1000000);
        lock.unlock();
        if (input->callback != nullptr) {
            input->callback(input.get(), MIM_LONGDATA, input->instance, reinterpret_cast<DWORD_PTR>(header),
                            stamp);
        }
    }
}

bool validHeader(const MIDIHDR* header, UINT size) {
    return header != nullptr && size >= sizeof(MIDIHDR) && header->lpData != nullptr;
}

// With gMutex held, as deviceAt needs it. Only a function callback or none is accepted; the
// window, thread and event kinds are refused with MMSYSERR_INVALFLAG. `device` is left alone when
// the flags are refused.
MMRESULT openCheck(UINT deviceId, DWORD_PTR callback, DWORD flags, std::shared_ptr<MidiDevice>& device) {
    if ((flags & ~CALLBACK_FUNCTION) != 0 || (flags == CALLBACK_FUNCTION && callback == 0)) {
        return MMSYSERR_INVALFLAG;
    }
    device = deviceAt(deviceId);
    return device == nullptr ? MMSYSERR_BADDEVICEID : MMSYSERR_NOERROR;
}

// Hands the headers back as done, on the calling thread.
void giveBack(void* handle, MIDICALLBACK callback, DWORD_PTR instance, UINT message,
              const std::vector<MIDIHDR*>& headers) {
    // Callers have already set the flags and let go of gMutex, so the callback may unprepare the
    // header or send it again.
    for (MIDIHDR* header : headers) {
        if (callback != nullptr) {
            callback(handle, message, instance, reinterpret_cast<DWORD_PTR>(header), 0);
        }
    }
}

template <class Caps> MMRESULT capsOf(UINT_PTR deviceId, Caps* caps, UINT size, WORD technology) {
    if (caps == nullptr || size < sizeof(Caps)) {
        return MMSYSERR_INVALPARAM;
    }
    std::lock_guard<std::mutex> lock(gMutex);
    const std::shared_ptr<MidiDevice> device = deviceAt(deviceId);
    if (device == nullptr) {
        return MMSYSERR_BADDEVICEID;
    }
    *caps = Caps{};
    caps->wMid = 0xFFFF;
    // Only the output structure has these two fields, so the branch is compiled for that type
    // alone.
    if constexpr (std::is_same_v<Caps, MIDIOUTCAPSW>) {
        caps->wTechnology = technology;
        caps->wChannelMask = 0xFFFF;
    }
    copyName(device->name, caps->szPname);
    return MMSYSERR_NOERROR;
}

// One open handle per direction of a device, as the system's drivers allow.
template <class Entry>
MMRESULT openHandle(std::map<void*, std::shared_ptr<Entry>>& table, bool MidiDevice::*open, UINT openMessage,
                    void** handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    if (handle == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        std::shared_ptr<MidiDevice> device;
        const MMRESULT checked = openCheck(deviceId, callback, flags, device);
        if (checked != MMSYSERR_NOERROR) {
            return checked;
        }
        // `open` selects inputOpen or outputOpen, so an open input does not stand in the way of
        // opening the output.
        if ((*device).*open) {
            return MMSYSERR_ALLOCATED;
        }
        (*device).*open = true;
        entry = std::make_shared<Entry>();
        entry->device = device;
        entry->callback = reinterpret_cast<MIDICALLBACK>(callback);
        entry->instance = instance;
        // The table's shared pointer owns the entry until close, and the entry's address becomes
        // the handle.
        table[entry.get()] = entry;
    }
    *handle = entry.get();
    // By now the caller's handle variable is filled and gMutex is free, so the callback can
    // already use the handle.
    if (entry->callback != nullptr) {
        entry->callback(entry.get(), openMessage, instance, 0, 0);
    }
    return MMSYSERR_NOERROR;
}

// Preparing marks the header; unpreparing one still queued is refused.
template <class Entry>
MMRESULT markPrepared(const std::map<void*, std::shared_ptr<Entry>>& table, void* handle, MIDIHDR* header,
                      UINT size, bool prepared) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (table.find(handle) == table.end()) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!validHeader(header, size)) {
        return MMSYSERR_INVALPARAM;
    }
    // A queued header is still going to be filled or read by the worker, so the host has to wait
    // for it or reset the handle first.
    if (!prepared && (header->dwFlags & MHDR_INQUEUE) != 0) {
        return MIDIERR_STILLPLAYING;
    }
    // Only the prepared mark changes; a header that is done keeps MHDR_DONE.
    header->dwFlags = prepared ? header->dwFlags | MHDR_PREPARED : header->dwFlags & ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

} // namespace

std::uint64_t MmeMidiSystem::addDevice(const std::u16string& name, std::shared_ptr<Endpoint> endpoint) {
    std::lock_guard<std::mutex> lock(gMutex);
    auto device = std::make_shared<MidiDevice>();
    device->key = gNextKey++;
    device->name = name;
    device->endpoint = std::move(endpoint);
    // Added at the end, so the ids of the devices already listed stay the same.
    gDevices.push_back(device);
    return device->key;
}

void MmeMidiSystem::removeDevice(std::uint64_t key) {
    std::lock_guard<std::mutex> lock(gMutex);
    for (auto it = gDevices.begin(); it != gDevices.end(); ++it) {
        if ((*it)->key == key) {
            (*it)->present = false;
            gDevices.erase(it);
            break;
        }
    }
    // Only undelivered bytes are dropped. Queued buffers stay with the handle, and the host gets
    // them back through midiInReset, which does not ask whether the device is present.
    for (auto& entry : gInputs) {
        if (entry.second->device->key == key) {
            entry.second->pending.clear();
        }
    }
}

void MmeMidiSystem::send(std::uint64_t key, const std::uint8_t* bytes, std::size_t length,
                         std::uint32_t delayMs) {
    std::lock_guard<std::mutex> lock(gMutex);
    if (delayMs > 0) {
        // Copied, because the caller's memory need only last for this call. The inputs are looked
        // up again when the delay is over, so one stopped by then gets nothing.
        std::vector<std::uint8_t> later(bytes, bytes + length);
        postAt(KxClock::now() + std::uint64_t(delayMs) * 1000000,
               [key, later] { MmeMidiSystem::send(key, later.data(), later.size()); });
        return;
    }
    for (auto& entry : gInputs) {
        const std::shared_ptr<InHandle> input = entry.second;
        // Bytes reach only inputs that are started at this moment. A started input without buffers
        // keeps them pending until midiInAddBuffer posts another drain.
        if (input->device->key != key || !input->device->present || !input->started) {
            continue;
        }
        input->pending.insert(input->pending.end(), bytes, bytes + length);
        // Posted instead of called: drain locks gMutex, which is held here, and the callback
        // belongs on the worker thread.
        postAt(KxClock::now(), [input] { drain(input); });
    }
}

UINT midiInGetNumDevs() {
    std::lock_guard<std::mutex> lock(gMutex);
    return static_cast<UINT>(gDevices.size());
}

MMRESULT midiInGetDevCapsW(UINT_PTR deviceId, MIDIINCAPSW* caps, UINT size) {
    return capsOf(deviceId, caps, size, 0);
}

MMRESULT midiInOpen(HMIDIIN* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    return openHandle(gInputs, &MidiDevice::inputOpen, MIM_OPEN, handle, deviceId, callback, instance, flags);
}

MMRESULT midiInStart(HMIDIIN handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::shared_ptr<InHandle> input = inputOf(handle);
    if (input == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!input->device->present) {
        return MIDIERR_NODEVICE;
    }
    // Starting twice leaves startedAt alone, so time stamps go on counting from the first start.
    // No drain is needed, since nothing can be pending before a start.
    if (!input->started) {
        input->started = true;
        input->startedAt = KxClock::now();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::shared_ptr<InHandle> input = inputOf(handle);
    if (input == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // Queued buffers stay for a later start; midiInReset is the call that returns them.
    input->started = false;
    input->pending.clear();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    std::shared_ptr<InHandle> input;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        input = inputOf(handle);
    }
    if (input == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // Taken only after gMutex has been released: drain holds `delivery` while it locks gMutex, so
    // the opposite order could deadlock. Once it is held, no other thread is delivering to this
    // input.
    std::lock_guard<std::recursive_mutex> delivery(input->delivery);
    std::vector<MIDIHDR*> returned;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        input->started = false;
        input->pending.clear();
        for (MIDIHDR* header : input->buffers) {
            // A count of 0 tells the host that the buffer comes back empty.
            header->dwBytesRecorded = 0;
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
            returned.push_back(header);
        }
        input->buffers.clear();
    }
    giveBack(input.get(), input->callback, input->instance, MIM_LONGDATA, returned);
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
    std::shared_ptr<InHandle> input;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        input = inputOf(handle);
    }
    if (input == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // Same lock order as in midiInReset, so MIM_CLOSE cannot overtake a delivery running on
    // another thread.
    std::lock_guard<std::recursive_mutex> delivery(input->delivery);
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The host has to take its buffers back with midiInReset before closing.
        if (!input->buffers.empty()) {
            return MIDIERR_STILLPLAYING;
        }
        // A drain posted earlier still holds this entry, and the flag makes it return without
        // calling the host.
        input->closed = true;
        input->device->inputOpen = false;
        gInputs.erase(handle);
    }
    if (input->callback != nullptr) {
        input->callback(input.get(), MIM_CLOSE, input->instance, 0, 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size) {
    return markPrepared(gInputs, handle, header, size, true);
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, UINT size) {
    return markPrepared(gInputs, handle, header, size, false);
}

MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, UINT size) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::shared_ptr<InHandle> input = inputOf(handle);
    if (input == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    // drain could put nothing into a buffer of length 0 and would hand it back without consuming a
    // byte.
    if (!validHeader(header, size) || header->dwBufferLength == 0) {
        return MMSYSERR_INVALPARAM;
    }
    if ((header->dwFlags & MHDR_PREPARED) == 0) {
        return MIDIERR_UNPREPARED;
    }
    if ((header->dwFlags & MHDR_INQUEUE) != 0) {
        return MIDIERR_STILLPLAYING;
    }
    if (!input->device->present) {
        return MIDIERR_NODEVICE;
    }
    header->dwBytesRecorded = 0;
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    input->buffers.push_back(header);
    // Bytes that arrived while no buffer was queued have been waiting for this one.
    if (!input->pending.empty()) {
        postAt(KxClock::now(), [input] { drain(input); });
    }
    return MMSYSERR_NOERROR;
}

UINT midiOutGetNumDevs() {
    // Every device counts as one input and one output, so both directions have the same number.
    return midiInGetNumDevs();
}

MMRESULT midiOutGetDevCapsW(UINT_PTR deviceId, MIDIOUTCAPSW* caps, UINT size) {
    return capsOf(deviceId, caps, size, MOD_MIDIPORT);
}

MMRESULT midiOutOpen(HMIDIOUT* handle, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
    return openHandle(gOutputs, &MidiDevice::outputOpen, MOM_OPEN, handle, deviceId, callback, instance,
                      flags);
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, DWORD message) {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::shared_ptr<OutHandle> output = outputOf(handle);
    if (output == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    if (!output->device->present) {
        return MIDIERR_NODEVICE;
    }
    const std::shared_ptr<MidiDevice> device = output->device;
    postAt(KxClock::now(), [device, message] {
        // Asked again when the work runs, since the device may have been removed after the call
        // returned.
        if (device->present) {
            device->endpoint->shortMessage(message);
        }
    });
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    std::shared_ptr<OutHandle> output;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        output = outputOf(handle);
        if (output == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!validHeader(header, size) || header->dwBufferLength == 0) {
            return MMSYSERR_INVALPARAM;
        }
        if ((header->dwFlags & MHDR_PREPARED) == 0) {
            return MIDIERR_UNPREPARED;
        }
        if ((header->dwFlags & MHDR_INQUEUE) != 0) {
            return MIDIERR_STILLPLAYING;
        }
        if (!output->device->present) {
            return MIDIERR_NODEVICE;
        }
    }
    // Asked outside the lock: the endpoint is the provider's code.
    const bool held = output->device->endpoint->holdsCompletions();
    std::lock_guard<std::mutex> lock(gMutex);
    header->dwFlags = (header->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
    output->inFlight.push_back(header);
    // No completion is posted for a held header: its bytes do not reach longMessage, and it stays
    // in inFlight until midiOutReset.
    if (held) {
        return MMSYSERR_NOERROR;
    }
    // Rounded up to whole milliseconds: 1 byte takes 1 ms, 7 bytes take 3 ms and so do 9.
    const std::uint64_t paceMs = (header->dwBufferLength + 2) / 3;
    postAt(KxClock::now() + paceMs * 1000000, [output, header] {
        std::vector<std::uint8_t> bytes;
        {
            std::lock_guard<std::mutex> inner(gMutex);
            // Only the pointer value is compared until it is found, because after a reset the host
            // may have freed the header.
            auto found = std::find(output->inFlight.begin(), output->inFlight.end(), header);
            if (found == output->inFlight.end()) {
                return;
            }
            output->inFlight.erase(found);
            // Copied under the lock, so that longMessage can run unlocked without relying on the
            // host's buffer.
            bytes.assign(header->lpData, header->lpData + header->dwBufferLength);
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        }
        // The endpoint gets the message before the host hears MOM_DONE. If the device has been
        // removed the bytes are dropped, but the header still goes back.
        if (output->device->present) {
            output->device->endpoint->longMessage(bytes.data(), bytes.size());
        }
        if (output->callback != nullptr) {
            output->callback(output.get(), MOM_DONE, output->instance, reinterpret_cast<DWORD_PTR>(header),
                             0);
        }
    });
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    return markPrepared(gOutputs, handle, header, size, true);
}

MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, UINT size) {
    return markPrepared(gOutputs, handle, header, size, false);
}

MMRESULT midiOutReset(HMIDIOUT handle) {
    std::shared_ptr<OutHandle> output;
    std::vector<MIDIHDR*> returned;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        output = outputOf(handle);
        if (output == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        // Emptying inFlight also calls off the posted completions, which return when they do not
        // find their header there. The endpoint does not receive those messages.
        returned.swap(output->inFlight);
        for (MIDIHDR* header : returned) {
            header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        }
    }
    giveBack(output.get(), output->callback, output->instance, MOM_DONE, returned);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
    std::shared_ptr<OutHandle> output;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        output = outputOf(handle);
        if (output == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        // Headers in flight have to complete or be reset first, held ones included.
        if (!output->inFlight.empty()) {
            return MIDIERR_STILLPLAYING;
        }
        output->device->outputOpen = false;
        // The local shared pointer keeps the entry alive for the callback below.
        gOutputs.erase(handle);
    }
    if (output->callback != nullptr) {
        output->callback(output.get(), MOM_CLOSE, output->instance, 0, 0);
    }
    return MMSYSERR_NOERROR;
}
