// The ASIO area's layout (createBuffers, disposeBuffers) and the stream on the multimedia timer
// (start, stop, the input pump, the buffer switch, the sample position and the device's notices).

#include "asio/AsioVaderadado.h"
#include "asio/AsioZeVadezideruDrv.h"
#include "asio/KxAsioHostPrefs.h"
#include "asio/KxAsioNames.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinMultimediaTimer.h"
#include "vaderadado/common/AsioHostBufferRecord.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Header = AsioSharedBufferHeader;

// Rows are packets per quantum 1 to 6, columns are buffer sizes 64, 128 and so on up to 4096
// frames. idleTime halves an entry before start uses it as the timer period in milliseconds.
constexpr std::uint32_t kIdleTable[6][7] = {
    {1, 2, 5, 10, 20, 40, 80}, {2, 2, 4, 10, 20, 40, 80}, {3, 3, 3, 9, 21, 42, 84},
    {4, 4, 4, 8, 20, 40, 80},  {5, 5, 5, 5, 20, 40, 80},  {6, 6, 6, 6, 12, 30, 60},
};

// Host record fields (AsioHostBufferRecord).
constexpr std::uint32_t kRecordBuffer0At = 8;
// Length in bytes of one half of the host's double buffer. The pump also uses it as its largest
// chunk.
constexpr std::uint32_t kRecordBytesPerHalfAt = 28;
// Byte position in the double buffer where the next input goes. It runs over both halves, from 0
// up to but not including twice the half length, so a value below the half length means half 0 is
// being filled.
constexpr std::uint32_t kRecordFillAt = 36;
// Descriptor fields (AsioSharedChannelDescriptor): the ring of either direction.
constexpr std::uint32_t kInputRingSizeAt = 40;
// Ring offsets count from the start of the area, not from the descriptor that holds them.
constexpr std::uint32_t kInputRingOffsetAt = 44;
constexpr std::uint32_t kOutputRingSizeAt = 24;
constexpr std::uint32_t kOutputRingOffsetAt = 28;

// Records hold buffer addresses as 64-bit numbers whatever the pointer size of the process, so
// they are narrowed through uintptr_t here.
std::uint8_t* pointerAt(const std::uint8_t* bytes) {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(vaderadadoLoadU64(bytes)));
}

void trace(const char* method, const std::string& text) {
    OutputDebugStringA((std::string("AsioZeVadezideruDrv::") + method + "() - " + text + "\n").c_str());
}

} // namespace

namespace kxasio {

// Both arguments are forced into the table: 0 packets uses the first row and 9 the last. A size
// between two columns takes the larger, so 300 frames reads the 512 column, and anything above
// 4096 stays in the last one.
std::uint32_t idleTableEntry(std::uint32_t packetsPerQuantum, std::uint32_t bufferFrames) {
    const std::uint32_t row = std::min<std::uint32_t>(std::max<std::uint32_t>(packetsPerQuantum, 1), 6) - 1;
    // The column of the power of two from 64 to 4096 at or above the size.
    std::uint32_t column = 0;
    while (column < 6 && (64u << column) < bufferFrames) {
        ++column;
    }
    return kIdleTable[row][column];
}

// The division drops the remainder and can give 0: one packet with 64 frames is 1 / 2 = 0, while
// 256 frames gives 5 / 2 = 2. A caller must raise the 0 before using it as a timer period, as
// start does with the device minimum.
std::uint32_t idleTime(std::uint32_t packetsPerQuantum, std::uint32_t bufferFrames) {
    return idleTableEntry(packetsPerQuantum, bufferFrames) / 2;
}

} // namespace kxasio

// The area is shared with the kernel driver, so header words are read with acquire order: ring
// data published before an offset was stored is visible once that offset is read.
std::uint32_t AsioInputPump::word(std::uint32_t at) const {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(m_area + at), __ATOMIC_ACQUIRE);
}

// Release order makes the copies done before this store visible to the other side no later than
// the new value.
void AsioInputPump::setWord(std::uint32_t at, std::uint32_t value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(m_area + at), value, __ATOMIC_RELEASE);
}

// The pending periods only decide whether there is work; the amount comes from the distance
// between the ring's write and read offsets. One tick can therefore complete several halves and
// call onSwitch several times.
void AsioInputPump::run() {
    // Reading and clearing in one atomic step keeps a period that the kernel adds meanwhile: it
    // stays in the word for the next tick.
    const std::uint32_t periods = __atomic_exchange_n(
        reinterpret_cast<std::uint32_t*>(m_area + Header::kPendingPeriodsAt), 0u, __ATOMIC_ACQ_REL);
    if (static_cast<std::int32_t>(periods) <= 0) {
        return;
    }
    std::uint8_t* records = m_area + word(Header::kHostRecordsOffsetAt);
    const std::uint32_t inputCount = word(Header::kInputCountAt);
    const std::uint8_t* descriptors = m_area + word(Header::kInputDescriptorsOffsetAt);
    // The first channel's ring size and half length stand for all inputs, so every input must be
    // laid out with the same values.
    const std::uint32_t ringSize = vaderadadoLoadU32(descriptors + kInputRingSizeAt);
    const std::uint32_t write = word(Header::kInputWriteOffsetAt);
    std::uint32_t read = word(Header::kInputReadOffsetAt);
    // Equal offsets mean an empty ring. When the writer has wrapped, both pieces are added: size
    // 1024, read 896 and write 128 give 1024 - 896 + 128 = 256 bytes.
    std::uint32_t available = write >= read ? write - read : ringSize - read + write;
    const std::uint32_t half = vaderadadoLoadU32(records + kRecordBytesPerHalfAt);
    while (available > 0) {
        // A chunk never exceeds one half, which copyToHost relies on: a longer one could pass the
        // end of the double buffer. With halves of 256 bytes, 600 available bytes go as 256, 256
        // and 88.
        const std::uint32_t chunk = std::min(available, half);
        // Loaded again for each chunk because the last channel moved the shared offset in the
        // previous pass. The local copy then stays fixed, so all channels of this chunk read from
        // the same place.
        read = word(Header::kInputReadOffsetAt);
        for (std::uint32_t i = 0; i < inputCount; ++i) {
            const bool last = i + 1 == inputCount;
            const std::uint8_t* descriptor = descriptors + i * AsioSharedChannelDescriptor::kSize;
            const std::uint8_t* ring = m_area + vaderadadoLoadU32(descriptor + kInputRingOffsetAt);
            std::uint8_t* record = records + i * AsioHostBufferRecord::kSize;
            // All channels share one read offset, which the last one moves.
            const std::uint32_t toEnd = ringSize - read;
            // The chunk fits before the ring's end. When it ends exactly there the offset goes
            // back to 0, since an offset equal to the ring size would be out of range.
            if (toEnd >= chunk) {
                copyToHost(record, ring + read, chunk, last);
                if (last) {
                    setWord(Header::kInputReadOffsetAt, toEnd == chunk ? 0 : read + chunk);
                }
            } else {
                // The chunk crosses the ring's end and is copied in two pieces. With size 1024,
                // read 896 and a chunk of 256, the first 128 bytes come from the end, the other
                // 128 from the start, and the read offset ends at 128.
                copyToHost(record, ring + read, toEnd, last);
                if (last) {
                    setWord(Header::kInputReadOffsetAt, 0);
                }
                copyToHost(record, ring, chunk - toEnd, last);
                if (last) {
                    setWord(Header::kInputReadOffsetAt, chunk - toEnd);
                }
            }
        }
        available -= chunk;
    }
}

// Appends len bytes at the record's fill offset, treating the two halves as one continuous block
// starting at buffer 0; half 1 must directly follow half 0. Only the last channel may report a
// completed half, because by then the other inputs have already received the same chunk.
void AsioInputPump::copyToHost(std::uint8_t* record, const std::uint8_t* source, std::uint32_t len,
                               bool last) {
    std::uint8_t* buffer = pointerAt(record + kRecordBuffer0At);
    const std::uint32_t half = vaderadadoLoadU32(record + kRecordBytesPerHalfAt);
    std::uint32_t fill = vaderadadoLoadU32(record + kRecordFillAt);
    bool completes = false;
    if (fill < half) {
        setWord(Header::kCurrentHalfAt, 0);
        // The copy may run on into half 1. With halves of 256, a fill of 192 and 128 bytes, 64
        // complete half 0, 64 open half 1, and the fill becomes 320. As len is at most one half,
        // the end of half 1 is not reached here.
        std::memcpy(buffer + fill, source, len);
        completes = last && half - fill <= len;
        fill += len;
    } else {
        setWord(Header::kCurrentHalfAt, 1);
        // Bytes left up to the end of half 1. A fill of 448 with halves of 256 leaves 64.
        const std::uint32_t room = 2 * half - fill;
        if (len == room) {
            std::memcpy(buffer + fill, source, len);
            completes = last;
            fill = 0;
        } else if (len < room) {
            std::memcpy(buffer + fill, source, len);
            fill += len;
        } else {
            // Half 1 is topped up and the rest opens half 0 again: with 64 bytes of room and 256
            // to copy, 192 land at the front and the fill becomes 192.
            std::memcpy(buffer + fill, source, room);
            std::memcpy(buffer, source + room, len - room);
            completes = last;
            fill = len - room;
        }
    }
    // The fill is stored before onSwitch runs, so the record is already up to date while the
    // host's callback executes.
    vaderadadoStoreU32(record + kRecordFillAt, fill);
    if (completes) {
        setWord(Header::kSwitchCountAt, word(Header::kSwitchCountAt) + 1);
        // kCurrentHalfAt was set from the fill offset before the copy, so it names the half just
        // completed, even if the copy has spilled into the other one.
        m_onSwitch(word(Header::kCurrentHalfAt));
    }
}

std::uint32_t AsioZeVadezideruDrv::headerWord(std::uint32_t at) const {
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(m_header + at), __ATOMIC_ACQUIRE);
}

void AsioZeVadezideruDrv::setHeaderWord(std::uint32_t at, std::uint32_t value) {
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(m_header + at), value, __ATOMIC_RELEASE);
}

// The null test comes first, so this can be asked before createBuffers and after disposeBuffers;
// both cases count as inactive.
bool AsioZeVadezideruDrv::kernelActive() const {
    return m_header != nullptr && headerWord(Header::kKernelActiveAt) != 0;
}

// Checks the request, obtains the area from the device, has the layout writer fill it, hands the
// resulting half addresses to the host, and then tells the device the area is ready. The order
// matters: the device must not be told before the header, records and descriptors are written.
ASIOError AsioZeVadezideruDrv::createBuffers(ASIOBufferInfo* bufferInfos, std::int32_t numChannels,
                                             std::int32_t bufferSize, ASIOCallbacks* callbacks) {
    // Read on each call, so a changed preference takes effect the next time buffers are created.
    m_debugFlags = static_cast<std::uint32_t>(kxasio::readHostPref("DebugFlags", 0, m_config->driverName));
    if (bufferInfos == nullptr || numChannels <= 0 || bufferSize <= 0 || callbacks == nullptr) {
        return ASE_InvalidParameter;
    }
    // Every channel number must exist in its direction and be asked once: the active flags and
    // the area hold only the configured channels.
    bool asked[2][AsioDriverConfig::kNameSlots] = {};
    for (std::int32_t i = 0; i < numChannels; ++i) {
        const bool input = bufferInfos[i].isInput != 0;
        const std::int32_t channel = bufferInfos[i].channelNum;
        const std::uint32_t count = input ? m_config->inputCount : m_config->outputCount;
        if (channel < 0 || static_cast<std::uint32_t>(channel) >= count || asked[input][channel]) {
            return ASE_InvalidParameter;
        }
        asked[input][channel] = true;
    }
    m_callbacks = callbacks;
    // The result of readFormat is not tested here; a rate still at 0 is caught together with the
    // bounds request below.
    if (m_sampleRate == 0) {
        readFormat();
    }
    std::uint8_t bounds[24] = {};
    if (!exchange(IM_ASIO_GET_BUFFER_BOUNDS, {}, bounds, sizeof bounds, false) || m_sampleRate == 0) {
        return ASE_HWMalfunction;
    }
    const std::uint32_t maximumFrames = vaderadadoLoadU32(bounds + 16);
    std::uint8_t shared[24] = {};
    if (!exchange(IM_ASIO_GET_SHARED_BUFFER, {0, 0, 0}, shared, sizeof shared, false)) {
        return ASE_NoMemory;
    }
    m_areaSize = vaderadadoLoadU32(shared + 12);
    m_areaAddress = vaderadadoLoadU64(shared + 16);
    // A null address cannot carry the layout.
    if (m_areaSize < Header::kAreaSize || m_areaAddress == 0) {
        return ASE_NoMemory;
    }
    exchange(IM_GET_DRIVER_DASHBOARD, {0, 0, 0}, nullptr, 0, false);

    // A channel count equal to the capacity is refused too; it must stay strictly below what the
    // writer reports for the largest buffer size.
    if (static_cast<std::uint32_t>(numChannels) >= AsioSharedLayoutWriter::channelCapacity(maximumFrames)) {
        m_areaAddress = 0;
        return ASE_NoMemory;
    }
    auto* area = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(m_areaAddress));
    // Everything the writer leaves untouched reads as 0, including the host buffers, which
    // therefore begin as silence.
    std::memset(area, 0, m_areaSize);
    std::vector<AsioSharedLayoutWriter::HostBuffer> buffers(static_cast<std::size_t>(numChannels));
    for (std::int32_t i = 0; i < numChannels; ++i) {
        buffers[i].isInput = bufferInfos[i].isInput != 0;
        buffers[i].channelNum = static_cast<std::uint32_t>(bufferInfos[i].channelNum);
    }
    AsioSharedLayoutWriter::Format format;
    format.bufferFrames = static_cast<std::uint32_t>(bufferSize);
    format.bitsPerSample = m_bitDepth;
    format.sampleRate = static_cast<std::uint32_t>(m_sampleRate);
    format.maxBufferFrames = maximumFrames;
    AsioSharedLayoutWriter::HostBuffer hidden;
    if (!AsioSharedLayoutWriter::write(area, m_areaSize, m_areaAddress, buffers, format, &hidden)) {
        m_areaAddress = 0;
        return ASE_NoMemory;
    }
    // The header pointer is set only after the writer succeeded, as kernelActive, start and the
    // pump all work through it.
    m_header = area;
    m_hostRecords = area + vaderadadoLoadU32(area + Header::kHostRecordsOffsetAt);
    for (std::int32_t i = 0; i < numChannels; ++i) {
        bufferInfos[i].buffers[0] =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(buffers[i].buffers[0]));
        bufferInfos[i].buffers[1] =
            reinterpret_cast<void*>(static_cast<std::uintptr_t>(buffers[i].buffers[1]));
    }
    m_hiddenInput = ASIOBufferInfo{ASIOTrue, 0, {nullptr, nullptr}};
    m_hiddenInput.buffers[0] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(hidden.buffers[0]));
    m_hiddenInput.buffers[1] = reinterpret_cast<void*>(static_cast<std::uintptr_t>(hidden.buffers[1]));
    const std::uint32_t inputCount = vaderadadoLoadU32(area + Header::kInputCountAt);
    // Records are stored one after another with the inputs first, so the second input is one
    // record size in. With fewer than two inputs the pointer stays null and bufferSwitch skips the
    // debug mark.
    m_secondInputRecord = inputCount >= 2 ? m_hostRecords + AsioHostBufferRecord::kSize : nullptr;

    // The host is asked once, here, and the answer holds for the stream. Any reply other than 1,
    // or no asioMessage function, selects the plain bufferSwitch call.
    m_timeInfo = callbacks->asioMessage != nullptr &&
                 callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
    std::memset(&m_hostTime, 0, sizeof m_hostTime);
    if (m_timeInfo) {
        m_hostTime.timeInfo.sampleRate = m_sampleRate;
        m_hostTime.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
    }
    if (!exchange(IM_ASIO_SHARED_BUFFER_READY, {}, nullptr, 0, false)) {
        return ASE_HWMalfunction;
    }
    // The flags are raised only after the device accepted the area, so a failed call adds no
    // active channels.
    for (std::int32_t i = 0; i < numChannels; ++i) {
        (bufferInfos[i].isInput ? m_inputActive : m_outputActive)[bufferInfos[i].channelNum] = true;
    }
    return ASE_OK;
}

// The stream is stopped before the pointers are cleared, because the timer's pump works through
// m_header and m_hostRecords. The clearing happens even if the device refuses the stop, and that
// refusal is what the host gets back.
ASIOError AsioZeVadezideruDrv::disposeBuffers() {
    const ASIOError result = stop();
    m_callbacks = nullptr;
    m_areaAddress = 0;
    m_areaSize = 0;
    m_header = nullptr;
    m_hostRecords = nullptr;
    m_secondInputRecord = nullptr;
    std::memset(m_inputActive, 0, sizeof m_inputActive);
    std::memset(m_outputActive, 0, sizeof m_outputActive);
    return result;
}

// Needs callbacks, an open pipe and an area the kernel has marked active. It resets the position
// and the shared counters, picks the timer period, gives the host a first switch, arms the timer,
// and asks the device to start last.
ASIOError AsioZeVadezideruDrv::start() {
    // A running stream keeps its timer: forgetting its id here would leave it ticking past stop.
    if (m_running) {
        return ASE_OK;
    }
    // A timer left armed by a start the device refused is ended before a new one begins.
    if (m_timerId != 0) {
        timeKillEvent(m_timerId);
        timeEndPeriod(m_timerPeriod);
    }
    m_timerPeriod = 1;
    m_timerId = 0;
    if (m_callbacks == nullptr || m_pipe == nullptr || !kernelActive()) {
        return ASE_NotPresent;
    }
    m_running = false;
    // One packet per quantum is the fallback when the device does not answer the query.
    m_packetsPerQuantum = 1;
    std::uint8_t ppq[16] = {};
    if (exchange(IM_AUDIO_GET_PPQ, {0}, ppq, sizeof ppq, true)) {
        m_packetsPerQuantum = vaderadadoLoadU32(ppq + 12);
    }
    m_samplePosition = 0;
    m_systemTimeHigh = 0;
    m_systemTimeLow = 0;
    m_hostTime.timeInfo.samplePosition = ASIOSamples{0, 0};
    m_hostTime.timeInfo.systemTime = ASIOTimeStamp{0, 0};
    // Cleared before the device starts, so that neither side continues from an earlier run. Read
    // and write offsets both at 0 make the input ring empty.
    for (std::uint32_t at : {Header::kCurrentHalfAt, Header::kSwitchCountAt, Header::kInputReadOffsetAt,
                             Header::kOutputsFilledAt, Header::kInputWriteOffsetAt, Header::kKernelWord96At,
                             Header::kKernelWord100At}) {
        setHeaderWord(at, 0);
    }
    const std::uint32_t idle = kxasio::idleTime(m_packetsPerQuantum, headerWord(Header::kBufferFramesAt));
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) != TIMERR_NOERROR) {
        return ASE_NotPresent;
    }
    // The idle time is held within what the system timer supports. An idle time of 0 becomes the
    // minimum period.
    const UINT period = std::min(std::max<UINT>(idle, caps.wPeriodMin), caps.wPeriodMax);
    m_timerPeriod = period;
    // Each timeBeginPeriod needs a timeEndPeriod with the same value, which is why the period is
    // kept in m_timerPeriod.
    timeBeginPeriod(period);
    kxasio::writeHostPref("CalculatedIdleTime", static_cast<int>(idle), m_config->driverName);
    kxasio::writeHostPref("tc.wPeriodMin", static_cast<int>(caps.wPeriodMin), m_config->driverName);
    kxasio::writeHostPref("tc.wPeriodMax", static_cast<int>(caps.wPeriodMax), m_config->driverName);

    // Must be set before the first switch, since bufferSwitch returns at once when the stream is
    // not running.
    m_running = true;
    bufferSwitch(headerWord(Header::kCurrentHalfAt), true);
    // TIME_KILL_SYNCHRONOUS makes timeKillEvent wait for a running callback, so no tick arrives
    // after the kill returns and before the object's pointers go away.
    m_timerId = timeSetEvent(period, period, &AsioZeVadezideruDrv::timerProcedure,
                             reinterpret_cast<DWORD_PTR>(this), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    if (m_timerId == 0) {
        timeEndPeriod(period);
        m_running = false;
        return ASE_NotPresent;
    }
    // On refusal m_timerId keeps its value, so stop or the next start can end the timer. Until
    // then m_running at false keeps its ticks from reaching the host.
    if (!exchange(IM_ASIO_START, {}, nullptr, 0, false)) {
        m_running = false;
        return ASE_HWMalfunction;
    }
    return ASE_OK;
}

// Ends the timer first and then tells the device, so no tick is pumping while the stop request is
// sent. Without a pipe the timer is still ended, but the result is ASE_NotPresent.
ASIOError AsioZeVadezideruDrv::stop() {
    if (m_timerId != 0) {
        timeKillEvent(m_timerId);
    }
    ASIOError result = ASE_NotPresent;
    if (m_pipe != nullptr) {
        result = exchange(IM_ASIO_STOP, {}, nullptr, 0, false) ? ASE_OK : ASE_HWMalfunction;
    }
    const bool wasRunning = m_running || m_timerId != 0;
    m_running = false;
    // The period is ended once per begin: a second stop finds the timer gone.
    if (wasRunning) {
        timeEndPeriod(m_timerPeriod);
        m_timerId = 0;
    }
    return result;
}

// Reports the position and time recorded at the latest switch and does not estimate progress since
// then. Between two switches, repeated calls return the same pair.
ASIOError AsioZeVadezideruDrv::getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) {
    if (sPos == nullptr || tStamp == nullptr) {
        return ASE_InvalidParameter;
    }
    tStamp->hi = m_systemTimeHigh;
    tStamp->lo = m_systemTimeLow;
    *sPos = kxasio::samplesToWords(m_samplePosition);
    return ASE_OK;
}

void AsioZeVadezideruDrv::timerProcedure(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    reinterpret_cast<AsioZeVadezideruDrv*>(user)->pump();
}

// When the kernel has cleared its active word, the rings are left alone and the host is asked for
// a reset, again on each tick while that lasts.
void AsioZeVadezideruDrv::pump() {
    if (!kernelActive()) {
        ASIOCallbacks* callbacks = m_callbacks.load();
        if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
        return;
    }
    AsioInputPump(m_header, [this](std::uint32_t index) { bufferSwitch(index, false); }).run();
}

// Runs the host for one half and then moves output to the rings. The first call, made by start,
// only lets the host prepare: the position stays at 0 and no output is copied. With 256 frames the
// following switches report 256, 512 and so on.
void AsioZeVadezideruDrv::bufferSwitch(std::uint32_t index, bool first) {
    ASIOCallbacks* callbacks = m_callbacks.load();
    if (!m_running || callbacks == nullptr || callbacks->bufferSwitch == nullptr || !kernelActive()) {
        return;
    }
    const ASIOTimeStamp now = kxasio::currentSystemTime();
    m_systemTimeHigh = now.hi;
    m_systemTimeLow = now.lo;
    if (!first) {
        m_samplePosition += headerWord(Header::kBufferFramesAt);
    }
    m_hostTime.timeInfo.samplePosition = kxasio::samplesToWords(m_samplePosition);
    m_hostTime.timeInfo.systemTime = now;
    if (!first && (m_debugFlags & kxasio::kDebugMarkSecondInput) != 0 && m_secondInputRecord != nullptr) {
        // The record holds the two half addresses side by side, 8 bytes each. The mark overwrites
        // the start of the completed input half before the host reads it, with a different third
        // byte for each half.
        std::uint8_t* mark = pointerAt(m_secondInputRecord + kRecordBuffer0At + 8 * index);
        mark[0] = 0;
        mark[1] = 0;
        mark[2] = index == 0 ? 0x40 : 0xC0;
    }
    if (m_timeInfo && callbacks->bufferSwitchTimeInfo != nullptr) {
        callbacks->bufferSwitchTimeInfo(&m_hostTime, static_cast<std::int32_t>(index), ASIOTrue);
        // The change flags are meant for a single switch, so they are dropped once the host has
        // seen them.
        m_hostTime.timeInfo.flags &= ~static_cast<std::uint32_t>(kSampleRateChanged | kClockSourceChanged);
    } else {
        callbacks->bufferSwitch(static_cast<std::int32_t>(index), ASIOTrue);
    }
    // The header is tested again because the host's callback has run since the first check, and
    // disposeBuffers sets it to null.
    if (first || m_header == nullptr) {
        return;
    }
    const std::uint32_t inputCount = headerWord(Header::kInputCountAt);
    const std::uint32_t outputCount = headerWord(Header::kOutputCountAt);
    std::uint8_t* descriptors = m_header + headerWord(Header::kOutputDescriptorsOffsetAt);
    const bool silenceLast =
        (m_debugFlags & (kxasio::kDebugMarkSecondInput | kxasio::kDebugSilenceLastOutput)) != 0;
    for (std::uint32_t k = 0; k < outputCount; ++k) {
        std::uint8_t* descriptor = descriptors + k * AsioSharedChannelDescriptor::kSize;
        // Output records follow all input records: with two inputs, output 0 uses record 2.
        const std::uint8_t* record = m_hostRecords + (inputCount + k) * AsioHostBufferRecord::kSize;
        const std::uint32_t half = vaderadadoLoadU32(record + kRecordBytesPerHalfAt);
        // Output comes from the half that was not handed to the host in this switch: index 0 sends
        // half 1, and index 1 sends half 0.
        const std::uint8_t* other = pointerAt(record + kRecordBuffer0At + 8 * (1 - index));
        const std::uint32_t ringSize = vaderadadoLoadU32(descriptor + kOutputRingSizeAt);
        std::uint8_t* ring = m_header + vaderadadoLoadU32(descriptor + kOutputRingOffsetAt);
        auto* writeOffset = reinterpret_cast<std::uint32_t*>(
            descriptor + AsioSharedChannelDescriptor::kOutputRingWriteOffsetAt);
        const std::uint32_t at = __atomic_load_n(writeOffset, __ATOMIC_ACQUIRE);
        std::memcpy(ring + at, other, half);
        if (silenceLast && k + 1 == outputCount) {
            std::memset(ring + at, 0, half);
        }
        // The half is copied in one piece, so the ring size must be a multiple of it. In a ring of
        // 1024 with halves of 256, writing at 768 brings the offset back to 0.
        const std::uint32_t next = at + half >= ringSize ? 0 : at + half;
        // Stored after the copy with release order, so the kernel does not see the new offset
        // ahead of the samples.
        __atomic_store_n(writeOffset, next, __ATOMIC_RELEASE);
    }
    // Counts switches that have delivered output and stays at 2 from then on.
    const std::uint32_t filled = headerWord(Header::kOutputsFilledAt);
    if (filled < 2) {
        setHeaderWord(Header::kOutputsFilledAt, filled + 1);
    }
}

void AsioZeVadezideruDrv::vaderadadoCallback(void* user, const std::uint8_t* message) {
    if (user == nullptr || message == nullptr) {
        return;
    }
    static_cast<AsioZeVadezideruDrv*>(user)->notice(vaderadadoLoadU32(message + 12));
}

// Turns a device notice into the matching host message. The callbacks pointer is loaded once and
// used throughout, because disposeBuffers can clear the member on the host's thread in the
// meantime.
void AsioZeVadezideruDrv::notice(std::uint32_t value) {
    ASIOCallbacks* callbacks = m_callbacks.load();
    if (callbacks == nullptr) {
        return;
    }
    if (value >= 1 && value <= 4) {
        if (callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    } else if (value == 5) {
        if (callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioLatenciesChanged, 0, nullptr, nullptr);
        }
    } else if (value == 6) {
        // The old rate is kept because readFormat replaces m_sampleRate. A different rate, such as
        // 44100 becoming 48000, is reported as a rate change; an unchanged one leads to a reset
        // request instead.
        const double rate = m_sampleRate;
        if (readFormat() != ASE_OK) {
            return;
        }
        if (m_sampleRate != rate) {
            if (callbacks->sampleRateDidChange != nullptr) {
                callbacks->sampleRateDidChange(m_sampleRate);
            }
        } else if (callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    }
    trace("notice", "value " + std::to_string(value));
}
