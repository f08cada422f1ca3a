/*
 * Finds registered ASIO drivers, loads one and drives it through its buffer switches while
 * recording what it does. The calls run open, createBuffers, start, waitForSwitches, stop,
 * disposeBuffers and close. The driver's callbacks are static functions that reach the open host
 * through gHost and, for a switch, end in onSwitch. The recorded switches, inputs and rates are
 * shared between the driver's thread and the caller under m_lock, and the m_switched event wakes a
 * waiting caller.
 */
#include "platform/asio/KxAsioHost.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinRegistry.h"
#include "platform/win32/WinSync.h"

#include <cstdio>
#include <cstring>

namespace {

// The host that receives the callbacks, or null. open claims it by compare-and-exchange, so two
// hosts cannot both hold it.
std::atomic<KxAsioHost*> gHost{nullptr};

// Reads the braced registry form of a class id and leaves guid untouched on failure. The last two
// groups are read byte by byte: "{00000000-0000-0000-C000-000000000046}" gives b[0] = C0, b[1] =
// 00 and b[7] = 46, the Data4 of IID_IUnknown.
bool parseGuid(const char* text, GUID& guid) {
    unsigned int d1 = 0;
    unsigned int d2 = 0;
    unsigned int d3 = 0;
    unsigned int b[8] = {};
    // The field widths keep each value within its target, so the narrowing casts below lose no
    // bits. All 11 conversions must succeed.
    if (std::sscanf(text, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11) {
        return false;
    }
    guid.Data1 = d1;
    guid.Data2 = static_cast<WORD>(d2);
    guid.Data3 = static_cast<WORD>(d3);
    for (int i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<BYTE>(b[i]);
    }
    return true;
}

std::string queryText(HKEY key, const char* name) {
    char text[256] = {};
    // One byte is held back from the 256, so the text stays zero-terminated even when the stored
    // value has no terminator of its own.
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
        ERROR_SUCCESS) {
        // A missing value and one too long for the buffer both come back as an empty string, which
        // parseGuid then rejects for a class id.
        return std::string();
    }
    return text;
}

} // namespace

std::vector<KxAsioDriverEntry> KxAsioListDrivers() {
    std::vector<KxAsioDriverEntry> drivers;
    HKEY root = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\ASIO", &root) != ERROR_SUCCESS) {
        return drivers;
    }
    char name[256];
    for (DWORD index = 0; RegEnumKeyA(root, index, name, sizeof name) == ERROR_SUCCESS; ++index) {
        HKEY key = nullptr;
        if (RegOpenKeyA(root, name, &key) != ERROR_SUCCESS) {
            // Skips only this entry; the loop still advances index, so the enumeration goes on.
            continue;
        }
        KxAsioDriverEntry entry;
        entry.name = name;
        entry.description = queryText(key, "Description");
        if (parseGuid(queryText(key, "CLSID").c_str(), entry.clsid)) {
            drivers.push_back(entry);
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return drivers;
}

KxAsioHost::KxAsioHost() {
    // Manual reset and initially unsignalled: the event stays set until start or waitForSwitches
    // resets it, so a signal sent before the wait begins is not lost.
    m_switched = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_callbacks.bufferSwitch = &KxAsioHost::bufferSwitch;
    m_callbacks.sampleRateDidChange = &KxAsioHost::sampleRateDidChange;
    m_callbacks.asioMessage = &KxAsioHost::asioMessage;
    m_callbacks.bufferSwitchTimeInfo = &KxAsioHost::bufferSwitchTimeInfo;
}

KxAsioHost::~KxAsioHost() {
    // The driver goes first, because a switch still running could signal the event that is closed
    // next.
    close();
    CloseHandle(m_switched);
}

bool KxAsioHost::open(const std::string& driverName) {
    // Drops this host's earlier driver and its claim on gHost, so the same object can be opened
    // again.
    close();
    KxAsioHost* none = nullptr;
    // Succeeds only when gHost was null; otherwise none receives the current holder.
    if (!gHost.compare_exchange_strong(none, this) && none != this) {
        m_error = "another host is open";
        return false;
    }
    for (const KxAsioDriverEntry& entry : KxAsioListDrivers()) {
        if (!driverName.empty() && entry.name != driverName) {
            continue;
        }
        // An ASIO driver answers its own class id with the interface.
        const HRESULT result = m_object.create(entry.clsid, entry.clsid);
        // A driver that matches but cannot be created ends the search; with an empty name the next
        // entry is not tried.
        if (FAILED(result)) {
            char text[64];
            std::snprintf(text, sizeof text, "create failed (0x%08X)", static_cast<unsigned>(result));
            m_error = text;
            gHost = nullptr;
            return false;
        }
        m_driver = m_object.as<IASIO>();
        if (m_driver->init(nullptr) != ASIOTrue) {
            m_error = "init failed";
            return false;
        }
        return true;
    }
    m_error = "no such driver";
    gHost = nullptr;
    return false;
}

std::uint32_t KxAsioHost::bytesPerSample() const {
    return bytesPerSample(m_type);
}

std::uint32_t KxAsioHost::bytesPerSample(ASIOSampleType type) {
    // Covers the sample types this host handles: 2 bytes for 16-bit, 3 for packed 24-bit and 4
    // otherwise. The result is also the stride between frames.
    return type == ASIOSTInt16LSB ? 2 : type == ASIOSTInt24LSB ? 3 : 4;
}

void KxAsioHost::storeSample(void* half, std::int32_t frame, ASIOSampleType type, std::int32_t value) {
    const std::uint32_t width = bytesPerSample(type);
    auto* at = static_cast<std::uint8_t*>(half) + static_cast<std::size_t>(frame) * width;
    for (std::uint32_t i = 0; i < width; ++i) {
        // Writes the low byte first, whatever the machine's byte order. In 24 bits, -2 is stored
        // as FE FF FF; bits above the width are dropped.
        at[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
}

std::int32_t KxAsioHost::loadSample(const void* half, std::int32_t frame, ASIOSampleType type) {
    const std::uint32_t width = bytesPerSample(type);
    const auto* at = static_cast<const std::uint8_t*>(half) + static_cast<std::size_t>(frame) * width;
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < width; ++i) {
        word |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    }
    const std::uint32_t unused = 32 - 8 * width;
    // Moves the sample's sign bit up to bit 31, then shifts back arithmetically to extend it. For
    // FE FF FF, word is 0x00FFFFFE, the left shift by 8 gives 0xFFFFFE00 and the right shift gives
    // -2.
    return static_cast<std::int32_t>(word << unused) >> unused;
}

ASIOError KxAsioHost::createBuffers(const Options& options) {
    if (m_driver == nullptr) {
        return ASE_NotPresent;
    }
    m_options = options;
    std::int32_t minimum = 0;
    std::int32_t maximum = 0;
    std::int32_t preferred = 0;
    std::int32_t granularity = 0;
    ASIOError result = m_driver->getBufferSize(&minimum, &maximum, &preferred, &granularity);
    if (result != ASE_OK) {
        return result;
    }
    m_frames = options.bufferFrames != 0 ? options.bufferFrames : preferred;
    ASIOChannelInfo info{};
    info.channel = 0;
    // Channel 0 of one direction, the inputs if there are any, sets the sample type used for all
    // buffers of this host.
    info.isInput = options.inputs > 0 ? ASIOTrue : ASIOFalse;
    result = m_driver->getChannelInfo(&info);
    if (result != ASE_OK) {
        return result;
    }
    m_type = info.type;
    m_buffers.clear();
    for (std::int32_t i = 0; i < options.inputs; ++i) {
        // Inputs come first, then outputs, each numbered from 0 within its direction: 8 and 8 make
        // 16 records. The driver writes its half pointers into these records.
        m_buffers.push_back(ASIOBufferInfo{ASIOTrue, i, {nullptr, nullptr}});
    }
    for (std::int32_t i = 0; i < options.outputs; ++i) {
        m_buffers.push_back(ASIOBufferInfo{ASIOFalse, i, {nullptr, nullptr}});
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_switches.clear();
        // One stream per input channel must exist before the first switch, since onSwitch indexes
        // m_inputs by channel number.
        m_inputs.assign(static_cast<std::size_t>(options.inputs), {});
        m_rates.clear();
    }
    m_resets = 0;
    m_latencyChanges = 0;
    return m_driver->createBuffers(m_buffers.data(), static_cast<std::int32_t>(m_buffers.size()), m_frames,
                                   &m_callbacks);
}

ASIOError KxAsioHost::start() {
    if (m_driver == nullptr) {
        return ASE_NotPresent;
    }
    // Clears a signal left from an earlier run before new switches can arrive.
    ResetEvent(m_switched);
    return m_driver->start();
}

bool KxAsioHost::waitForSwitches(std::uint64_t count, DWORD timeoutMs) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first switch is counted as start's own, so a count of 10 waits until 11 switches are
        // recorded since createBuffers.
        m_waitFor = count + 1;
        if (m_switches.size() >= m_waitFor) {
            return true;
        }
        // Reset under the lock that onSwitch records under: a switch that reaches the count after
        // the check above can signal only after this reset, so its wake-up is kept.
        ResetEvent(m_switched);
    }
    WaitForSingleObject(m_switched, timeoutMs);
    std::lock_guard<std::mutex> lock(m_lock);
    // The answer comes from the recorded count, not from the wait's result, so a switch that lands
    // just as the time runs out still counts.
    return m_switches.size() >= m_waitFor;
}

ASIOError KxAsioHost::stop() {
    return m_driver != nullptr ? m_driver->stop() : ASE_NotPresent;
}

ASIOError KxAsioHost::disposeBuffers() {
    return m_driver != nullptr ? m_driver->disposeBuffers() : ASE_NotPresent;
}

bool KxAsioHost::close() {
    // With nothing open there is no module to unload, so the answer is false. Stopping and
    // disposing are separate calls that belong before this one.
    if (m_driver == nullptr && gHost.load() != this) {
        return false;
    }
    m_driver = nullptr;
    const bool unloaded = m_object.release();
    KxAsioHost* self = this;
    // Clears gHost only if this host holds it, so another host's claim survives.
    gHost.compare_exchange_strong(self, nullptr);
    return unloaded;
}

std::vector<KxAsioHost::Switch> KxAsioHost::switches() const {
    std::lock_guard<std::mutex> lock(m_lock);
    // Returns a copy made under the lock, because the driver's thread may append while the caller
    // reads.
    return m_switches;
}

std::vector<std::uint8_t> KxAsioHost::inputStream(std::int32_t channel) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return channel >= 0 && static_cast<std::size_t>(channel) < m_inputs.size() ? m_inputs[channel]
                                                                               : std::vector<std::uint8_t>();
}

std::vector<double> KxAsioHost::rateChanges() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rates;
}

// Does the work of one switch on the thread the driver calls from. It records time and inputs
// under the lock, then runs the option callbacks and signals last.
void KxAsioHost::onSwitch(std::int32_t index, const ASIOTime* time) {
    Switch entry;
    entry.index = index;
    if (time != nullptr) {
        entry.samplePosition = static_cast<double>(time->timeInfo.samplePosition.hi) * 4294967296.0 +
                               time->timeInfo.samplePosition.lo;
        entry.systemTimeNs =
            static_cast<std::uint64_t>(time->timeInfo.systemTime.hi) << 32 | time->timeInfo.systemTime.lo;
    } else if (m_driver != nullptr) {
        ASIOSamples position{};
        ASIOTimeStamp stamp{};
        // Without a time record the position is asked from the driver. Both structures start
        // zeroed, so a driver that writes nothing leaves zeros in the entry.
        m_driver->getSamplePosition(&position, &stamp);
        entry.samplePosition = static_cast<double>(position.hi) * 4294967296.0 + position.lo;
        entry.systemTimeNs = static_cast<std::uint64_t>(stamp.hi) << 32 | stamp.lo;
    }
    // Bytes in one half of one channel: 512 frames of 24-bit samples take 512 * 3 = 1536.
    const std::size_t half = static_cast<std::size_t>(m_frames) * bytesPerSample();
    std::uint64_t k = 0;
    bool reached = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Taken before the push, so the first switch after createBuffers has k = 0.
        k = m_switches.size();
        for (const ASIOBufferInfo& buffer : m_buffers) {
            if (buffer.isInput && m_options.keepInputs) {
                const auto* bytes = static_cast<const std::uint8_t*>(buffer.buffers[index]);
                std::vector<std::uint8_t>& stream = m_inputs[static_cast<std::size_t>(buffer.channelNum)];
                stream.insert(stream.end(), bytes, bytes + half);
            }
        }
        m_switches.push_back(entry);
        reached = m_waitFor != 0 && m_switches.size() >= m_waitFor;
    }
    // Runs outside the lock: a callback may call switches or inputStream, which take the same
    // non-recursive mutex and would otherwise deadlock.
    if (m_options.writeOutput) {
        for (const ASIOBufferInfo& buffer : m_buffers) {
            if (!buffer.isInput) {
                m_options.writeOutput(k, buffer.channelNum, buffer.buffers[index], m_frames, m_type);
            }
        }
    }
    if (m_options.onSwitch) {
        m_options.onSwitch(k);
    }
    if (reached) {
        // Signalled after the callbacks, so a caller woken by this event finds the outputs of this
        // switch already written.
        SetEvent(m_switched);
    }
}

void KxAsioHost::bufferSwitch(std::int32_t index, ASIOBool) {
    if (KxAsioHost* host = gHost.load()) {
        host->onSwitch(index, nullptr);
    }
}

ASIOTime* KxAsioHost::bufferSwitchTimeInfo(ASIOTime* time, std::int32_t index, ASIOBool) {
    if (KxAsioHost* host = gHost.load()) {
        host->onSwitch(index, time);
    }
    return nullptr;
}

void KxAsioHost::sampleRateDidChange(ASIOSampleRate rate) {
    if (KxAsioHost* host = gHost.load()) {
        std::lock_guard<std::mutex> lock(host->m_lock);
        host->m_rates.push_back(rate);
    }
}

std::int32_t KxAsioHost::asioMessage(std::int32_t selector, std::int32_t value, void*, double*) {
    KxAsioHost* host = gHost.load();
    if (host == nullptr) {
        return 0;
    }
    switch (selector) {
    case kAsioSelectorSupported:
        // This list must match the cases below, since a driver may ask here before it sends a
        // selector. Time info is listed even when the option is off; its own case then answers 0.
        return value == kAsioResetRequest || value == kAsioLatenciesChanged || value == kAsioEngineVersion ||
                       value == kAsioSupportsTimeInfo
                   ? 1
                   : 0;
    case kAsioEngineVersion:
        return 2;
    case kAsioSupportsTimeInfo:
        return host->m_options.timeInfo ? 1 : 0;
    case kAsioResetRequest:
        // The request is only counted and acknowledged; the caller reads resetRequests and decides
        // what to do. The counter is atomic, so no lock is needed here.
        ++host->m_resets;
        return 1;
    case kAsioLatenciesChanged:
        ++host->m_latencyChanges;
        return 1;
    default:
        return 0;
    }
}
